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
    PC_HOST_FN_QBUS_BIND = 1,     /* status is used as errno; qbus_bind returns -1 */
    PC_HOST_FN_DEBUG_DUMP,        /* vigilwrap_debug_dump returns status */
    PC_HOST_FN_SHOW_HIST,         /* vigilstub_show_hist_inst returns status, shows nothing */
    PC_HOST_FN_CARD_INFO,         /* lcdb_lib_get_card_info returns status */
    PC_HOST_FN_BKOUT_CFG,         /* lcdb_lib_get_bkout_cfg returns status */
    PC_HOST_FN_IF_CLI_INIT,       /* if_index_phy_ethernet_cli_init returns status */
    PC_HOST_FN_IF_GET_PORT,       /* if_index_get_port returns status */
    PC_HOST_FN_IF_GET_TYPE,       /* if_index_get_type returns status, writes type 0 */
    PC_HOST_FN_COUNT
} pc_host_fn_t;

/* Make `fn` fail with `status` (0 clears the failure). */
PC_API void pc_host_fail(pc_host_fn_t fn, uint32_t status);
/* Make `fn` fail only for this argument (CLI port for IF_CLI_INIT, interface index for
 * IF_GET_PORT and IF_GET_TYPE); other arguments succeed. 0 status clears. */
PC_API void pc_host_fail_for(pc_host_fn_t fn, uint32_t arg, uint32_t status);

/* Fault status used by the stand-ins when they fail on their own (bad arguments). */
#define PC_HOST_E_INVALID 0x40E8FFFFu

/* ---- card configuration (defaults: 48 hardware ports, slot 0, no breakout) ---- */
PC_API void pc_host_set_card(uint32_t num_hw_ports, uint32_t slot);
/* Breakout record: breakout count and number of CLI ports; the service succeeds. */
PC_API void pc_host_set_bkout(uint16_t bkout_count, uint32_t num_cli_ports);
/* No breakout configuration available (the default): lcdb_lib_get_bkout_cfg fails. */
PC_API void pc_host_clear_bkout(void);
/* Hardware port (from 0) of a CLI port (from 1) for the interface-index utilities; without
 * an entry a CLI port maps to cli - 1. */
PC_API void pc_host_set_bkout_map(uint32_t cli_port, uint8_t hw_port);

/* ---- interface indexes ----
 * Encoding: type in bits 24-31, slot (from 1) in bits 16-23, port in bits 0-15 (the CLI port
 * for Ethernet ports). if_index_phy_ethernet_cli_init builds type 1 (Ethernet).
 * Names: "Ethernet<slot>/<port>" for type 1, "RemoteEthernet<slot>/<port>" for type 31,
 * "Interface0x%08x" for anything else. */
#define PC_HOST_IF_TYPE_ETHERNET 1u
PC_API uint32_t pc_host_make_if_index(uint8_t type, uint8_t slot, uint16_t port);

/* ---- message transport ---- */
typedef struct pc_host_qbus_stats_s {
    uint32_t binds;        /* successful and failed qbus_bind calls */
    uint32_t unbinds;
    uint32_t last_mode;    /* mode of the last qbus_bind */
    int32_t last_bound;    /* handle returned by the last qbus_bind */
    int32_t last_unbound;  /* handle given to the last qbus_unbind */
    char last_owner[64];   /* owner name of the last qbus_bind */
    int32_t open_queues;   /* bound and not yet released */
} pc_host_qbus_stats_t;
PC_API const pc_host_qbus_stats_t *pc_host_qbus_stats(void);

/* ---- service-debug framework ----
 * Each request is recorded; a dump registered under its name is then run with the block. */
#define PC_HOST_DUMP_BLOCK_MAX 2048u
typedef struct pc_host_dump_call_s {
    char name[64];
    int32_t qhandle;
    qbus_addr_t target;
    uint32_t block_len;
    uint8_t block[PC_HOST_DUMP_BLOCK_MAX]; /* the first PC_HOST_DUMP_BLOCK_MAX bytes */
} pc_host_dump_call_t;
typedef uint32_t (*pc_host_dump_fn)(void *ctx, const pc_host_dump_call_t *call);
/* Register a simulated dump (null fn removes it). Unknown names succeed and run nothing. */
PC_API void pc_host_register_dump(const char *name, pc_host_dump_fn fn, void *ctx);
PC_API uint32_t pc_host_dump_count(void);
/* The i-th request since the last reset (0-based), or null. */
PC_API const pc_host_dump_call_t *pc_host_dump_call(uint32_t i);

/* ---- history service ---- */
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
/* Append a record to buffer `buffer_id` of component `comp`. */
PC_API uint32_t pc_host_hist_add(uint32_t comp, uint32_t buffer_id, uint32_t event,
                                 const vigilhist_time_t *time, const void *payload,
                                 uint32_t length);
PC_API void pc_host_hist_clear(void);
PC_API uint32_t pc_host_hist_count(uint32_t comp, uint32_t buffer_id);
PC_API uint32_t pc_host_show_count(void);
PC_API const pc_host_show_call_t *pc_host_show_call(uint32_t i);

/* ---- fault texts ----
 * 0 gives "Success"; the library's and the engine's codes have their own texts; any other
 * code gives "Unknown fault 0x%08x". */
PC_API void pc_host_set_fault_text(uint32_t code, const char *text); /* override, null drops */

/* ---- tracked allocator ---- */
#define PC_HOST_ALLOC_TYPES 16u
typedef struct pc_host_alloc_stats_s {
    uint32_t allocs;                         /* successful allocations since reset */
    uint32_t frees;
    uint32_t failed;                         /* refused allocations */
    uint32_t outstanding;                    /* blocks not yet freed */
    uint64_t outstanding_bytes;
    uint32_t outstanding_by_type[PC_HOST_ALLOC_TYPES];
    uint32_t last_comp, last_type, last_size; /* arguments of the last allocmon_alloc */
} pc_host_alloc_stats_t;
PC_API const pc_host_alloc_stats_t *pc_host_alloc_stats(void);
/* Fail the n-th allocmon_alloc call from now (1 = the next); 0 disables. */
PC_API void pc_host_alloc_fail_nth(uint32_t n);
/* Print the blocks not yet freed to `out`; returns their number. */
PC_API uint32_t pc_host_alloc_leak_report(FILE *out);

#ifdef __cplusplus
}
#endif

#endif /* PC_HOST_H */
