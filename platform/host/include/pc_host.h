/*
 * Control API of the host stand-ins for the platform services: a simulated line card that
 * tests and tools program. The port client library never includes this header.
 *
 * Every setting survives until pc_host_reset(), which restores the defaults listed below.
 */
#ifndef PC_HOST_H
#define PC_HOST_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "pc_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Restore every stand-in to its defaults and drop recorded calls and history records. */
PC_API void pc_host_reset(void);

/* Which service function fails on demand (pc_host_fail). */
typedef enum pc_host_fn {
    PC_HOST_FN_QBUS_BIND = 1, /* status is used as errno; qbus_bind returns -1 */
    PC_HOST_FN_DEBUG_DUMP,    /* vigilwrap_debug_dump returns status */
    PC_HOST_FN_SHOW_HIST,     /* vigilstub_show_hist_inst returns status, shows nothing */
    PC_HOST_FN_CARD_INFO,     /* lcdb_lib_get_card_info returns status */
    PC_HOST_FN_BKOUT_CFG,     /* lcdb_lib_get_bkout_cfg returns status */
    PC_HOST_FN_IF_CLI_INIT,   /* if_index_phy_ethernet_cli_init returns status */
    PC_HOST_FN_IF_GET_PORT,   /* if_index_get_port returns status */
    PC_HOST_FN_IF_GET_TYPE,   /* if_index_get_type returns status, writes type 0 */
    PC_HOST_FN_IF_SPRINTF,    /* sprintf_if_index writes an empty name and returns -1 */
    PC_HOST_FN_COUNT
} pc_host_fn_t;

/* Make `fn` fail with `status` on every call (0 clears every failure of `fn`, including those
 * set by pc_host_fail_for). */
PC_API void pc_host_fail(pc_host_fn_t fn, uint32_t status);
/* Make `fn` fail only for this argument (CLI port for IF_CLI_INIT, interface index for
 * IF_GET_PORT, IF_GET_TYPE and IF_SPRINTF, mode for QBUS_BIND, buffer id for SHOW_HIST);
 * other arguments succeed. Several arguments can be armed at once (up to
 * PC_HOST_FAIL_FOR_MAX per function); 0 status clears that argument. DEBUG_DUMP, CARD_INFO
 * and BKOUT_CFG take no argument to match: for them this is pc_host_fail. */
#define PC_HOST_FAIL_FOR_MAX 16u
PC_API void pc_host_fail_for(pc_host_fn_t fn, uint32_t arg, uint32_t status);

/* Fault status used by the stand-ins when they fail on their own (bad arguments). */
#define PC_HOST_E_INVALID 0x40E8FFFFu
/* Status of lcdb_lib_get_bkout_cfg while no breakout record is set. */
#define PC_HOST_E_NO_CONFIG 0x40E8FFFEu

/* ---- card configuration (defaults: 48 hardware ports, slot 0, no breakout) ---- */
PC_API void pc_host_set_card(uint32_t num_hw_ports, uint32_t slot);
/* Breakout record: breakout count and number of CLI ports; the service succeeds. It writes
 * only these two fields (the caller zero-fills the record), as lcdb_lib_get_card_info
 * writes only the hardware port count and the slot. */
PC_API void pc_host_set_bkout(uint16_t bkout_count, uint32_t num_cli_ports);
/* No breakout configuration available (the default): lcdb_lib_get_bkout_cfg fails. */
PC_API void pc_host_clear_bkout(void);
/* Hardware port (from 0) of a CLI port (from 1 to 0xFFFF) for the interface-index utilities;
 * without an entry a CLI port maps to cli - 1. */
PC_API void pc_host_set_bkout_map(uint32_t cli_port, uint8_t hw_port);

/* ---- interface indexes ----
 * Encoding: type in bits 24-31, slot (from 1) in bits 16-23, port in bits 0-15 (the CLI port
 * for Ethernet ports). if_index_phy_ethernet_cli_init builds type 1 (Ethernet) and refuses
 * slot 0, a slot above 255, CLI port 0 and a CLI port above 0xFFFF with PC_HOST_E_INVALID.
 * if_index_get_port gives, for type 1, the breakout map's hardware port of the CLI port, else
 * port - 1; for type 31, port - 1; other types and port 0 are refused with PC_HOST_E_INVALID
 * (hw untouched).
 * Names: "Ethernet<slot>/<port>" for type 1, "RemoteEthernet<slot>/<port>" for type 31,
 * "Interface0x%08x" for anything else. */
#define PC_HOST_IF_TYPE_ETHERNET 1u
PC_API uint32_t pc_host_make_if_index(uint8_t type, uint8_t slot, uint16_t port);

/* ---- message transport ----
 * qbus_bind hands out handles from 100 upward (from 100 again after a reset); qbus_unbind of
 * a handle that is not open returns PC_HOST_E_INVALID. */
typedef struct pc_host_qbus_stats_s {
    uint32_t binds; /* successful and failed qbus_bind calls */
    uint32_t unbinds;
    uint32_t last_mode;   /* mode of the last qbus_bind */
    int32_t last_bound;   /* handle returned by the last qbus_bind */
    int32_t last_unbound; /* handle given to the last qbus_unbind */
    char last_owner[64];  /* owner name of the last qbus_bind */
    int32_t open_queues;  /* bound and not yet released */
} pc_host_qbus_stats_t;
PC_API const pc_host_qbus_stats_t *pc_host_qbus_stats(void);

/* ---- service-debug framework ----
 * Each request is recorded, even one that fails; a dump registered under its name is then run
 * with the recorded request and its status returned. The last PC_HOST_DUMP_CALLS_MAX requests
 * are kept. */
#define PC_HOST_DUMP_BLOCK_MAX 2048u
#define PC_HOST_DUMP_CALLS_MAX 256u
#define PC_HOST_DUMPS_MAX 32u
typedef struct pc_host_dump_call_s {
    char name[64];
    int32_t qhandle;
    qbus_addr_t target;
    uint32_t block_len;
    uint8_t block[PC_HOST_DUMP_BLOCK_MAX]; /* the first PC_HOST_DUMP_BLOCK_MAX bytes */
} pc_host_dump_call_t;
typedef uint32_t (*pc_host_dump_fn)(void *ctx, const pc_host_dump_call_t *call);
/* Register a simulated dump (null fn removes it; a name takes up to 63 characters, at most
 * PC_HOST_DUMPS_MAX names). Unknown names succeed and run nothing. */
PC_API void pc_host_register_dump(const char *name, pc_host_dump_fn fn, void *ctx);
PC_API uint32_t pc_host_dump_count(void);
/* The i-th request since the last reset (0-based), or null (also for a request that is
 * no longer kept). */
PC_API const pc_host_dump_call_t *pc_host_dump_call(uint32_t i);

/* ---- history service ----
 * vigilstub_show_hist_inst records each call, then replays the records of (comp, buffer id) in
 * the order they were added through the component's printer with (payload, length, event,
 * time, 1-based position, 0) and returns 0; the printer's own status is not looked at. Each
 * payload sits in a heap block of its own, at an odd address, so that a printer reading past
 * its length or through a multi-byte cast is caught by the sanitizers. */
#define PC_HOST_HIST_RECORDS_MAX 4096u
#define PC_HOST_SHOW_CALLS_MAX 1024u
typedef struct pc_host_show_call_s {
    void *context;
    qbus_addr_t service;
    uint32_t comp;
    uint32_t buffer_id;
    uint32_t flag;
} pc_host_show_call_t;
/* The printer that replays the records of `comp` (none until set; tests and tools set the
 * library's pc_hist_print_event for 323). */
PC_API void pc_host_hist_set_printer(uint32_t comp, vigilhist_print_fn fn);
/* Append a record to buffer `buffer_id` of component `comp` (null time: {0, 0}). Returns 0;
 * PC_HOST_E_INVALID for a null payload with a length, a length above INT32_MAX or a full
 * store; 0x40E50002 when the payload copy cannot be allocated. */
PC_API uint32_t pc_host_hist_add(uint32_t comp, uint32_t buffer_id, uint32_t event,
                                 const vigilhist_time_t *time, const void *payload,
                                 uint32_t length);
PC_API void pc_host_hist_clear(void); /* drops every record */
PC_API uint32_t pc_host_hist_count(uint32_t comp, uint32_t buffer_id);
PC_API uint32_t pc_host_show_count(void);
/* The i-th call since the last reset (0-based, the last PC_HOST_SHOW_CALLS_MAX kept), or null. */
PC_API const pc_host_show_call_t *pc_host_show_call(uint32_t i);

/* ---- fault texts ----
 * 0 gives "Success"; the library's and the engine's codes have their own texts; any other
 * code gives "Unknown fault 0x%08x". */
/* Texts of unknown codes are formatted into a ring of PC_HOST_FAULT_RING static buffers, so
 * that that many of them stay valid at once (enough for one printf). */
#define PC_HOST_FAULT_RING 8u
/* Override the text of `code` (copied, up to 127 characters; up to 64 codes); null drops. */
PC_API void pc_host_set_fault_text(uint32_t code, const char *text);

/* ---- tracked allocator ----
 * allocmon_alloc fills each block with PC_HOST_ALLOC_FILL (it does not zero it). Types from
 * PC_HOST_ALLOC_TYPES up count only in the totals. allocmon_free of a pointer that is not a
 * live block (never allocated, already freed) is reported on standard error and ignored;
 * allocmon_free(null) does nothing. Blocks allocated before a reset can still be freed but no
 * longer count. */
#define PC_HOST_ALLOC_FILL 0xA5u
#define PC_HOST_ALLOC_TYPES 16u
typedef struct pc_host_alloc_stats_s {
    uint32_t allocs; /* successful allocations since reset */
    uint32_t frees;
    uint32_t failed;      /* refused allocations */
    uint32_t outstanding; /* blocks not yet freed */
    uint64_t outstanding_bytes;
    uint32_t outstanding_by_type[PC_HOST_ALLOC_TYPES];
    uint32_t last_comp, last_type, last_size; /* arguments of the last allocmon_alloc */
    uint32_t bad_frees;                       /* allocmon_free of a pointer not tracked */
} pc_host_alloc_stats_t;
PC_API const pc_host_alloc_stats_t *pc_host_alloc_stats(void);
/* Fail the n-th allocmon_alloc call from now (1 = the next), once; 0 disables. */
PC_API void pc_host_alloc_fail_nth(uint32_t n);
/* Print the blocks allocated since the reset and not yet freed to `out` (null: standard
 * error); returns their number. */
PC_API uint32_t pc_host_alloc_leak_report(FILE *out);

#ifdef __cplusplus
}
#endif

#endif /* PC_HOST_H */
