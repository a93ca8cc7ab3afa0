/*
 * Diagnostic commands of the port client: port numbering between the user's CLI ports
 * (counted from 1) and the hardware ports (counted from 0), the shell handlers that send
 * debug requests to the port client process, and the per-port event log displays.
 *
 * The shell parses a command into a cli_parsed_cmd_t and calls a handler with it. The
 * handlers read the record and never write it (except that port_client_cli_cmd splits its
 * argument string in place); they return 0 on success and 1 on any failure. Messages go to
 * standard output; the one message on standard error is a failed reply-queue bind.
 *
 * The shell's records are native structures in host byte order. Their byte offsets are
 * those of the 32-bit target and hold on a 64-bit host as well.
 *
 * Robustness beyond the shell's contract:
 * - A command whose port-list parameter names more than PC_DEBUG_PORT_MAX ports is refused
 *   with "[Error] Port list names more than 256 ports\n" and result 1 as soon as the 257th
 *   port is reached; the rest of the ranges is not walked and nothing is sent.
 * - A null entry in params, or a null value where a handler reads the value, is refused
 *   with "[Error] Null parameter %d\n" (its 0-based index) and result 1 before any queue is
 *   bound.
 * - The numbering operations return 0x40E50003 for a null result pointer.
 */
#ifndef PC_CLI_H
#define PC_CLI_H

#include <stddef.h>
#include <stdint.h>

#include "pc_codec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Port numbering ----
 * Status results: 0 on success; 0x40E50002 when the breakout record cannot be allocated;
 * 0x40E50003 when a CLI port is greater than the number of CLI ports; 1 when the
 * interface-index utilities refuse the port; otherwise the card-information status.
 * Counts and ports handed back are the low 8 bits of the platform's values. */
#define PC_CLI_E_NO_MEMORY 0x40E50002u
#define PC_CLI_E_INVALID 0x40E50003u

/* Number of hardware ports of the card. The count is written only on success. */
PC_API uint32_t port_client_get_max_hw_port(uint8_t *count);
/* Number of CLI ports: the breakout configuration's, else the card's hardware ports. */
PC_API uint32_t port_client_get_max_cli_port(uint8_t *count);
/* Hardware port of CLI port `cli`. *hw is set to cli - 1 before anything else and keeps it
 * when the card has no broken-out ports; it is meaningful when the status is 0. */
PC_API uint32_t port_client_get_hw_port_from_cli_port_num(uint32_t cli, uint8_t *hw);

/* ---- The shell's parsed-command record ---- */

#define CLI_PARAM_TYPE_STRING 1u
#define CLI_PARAM_TYPE_INTEGER 0x40100001u
#define CLI_PARAM_TYPE_PORT_RANGE 0x40100008u

/* One port range: ports first to last inclusive; first > last names no port. */
typedef struct cli_port_range {
    uint32_t first;
    uint32_t last;
} cli_port_range_t;

/* A list of port ranges: range_count ranges follow at byte offset 8. */
typedef struct cli_port_range_list {
    uint32_t reserved; /* the shell's, not read */
    uint32_t range_count;
    cli_port_range_t ranges[];
} cli_port_range_list_t;

/* One parsed parameter. value points to a NUL-terminated writable string (STRING), a
 * 32-bit integer (INTEGER) or a cli_port_range_list_t (PORT_RANGE). */
typedef struct cli_cmd_param {
    uint32_t param_id;
    uint32_t param_type;
    uint8_t reserved[8]; /* the shell's, not read */
    void *value;         /* byte offset 16 */
} cli_cmd_param_t;

/* param_count is 8-bit, so the array has room for every count the record can state. */
#define CLI_PARSED_CMD_MAX_PARAMS 255u

typedef struct cli_parsed_cmd {
    uint8_t param_count;
    uint8_t reserved0[27];
    uint32_t bind_selector; /* 1: bind mode 1; anything else: bind mode 2 */
    uint8_t reserved1[8];
    int32_t reply_qhandle; /* the shell's reply queue, -1 when it has none */
    uint32_t cmd_id;
    uint8_t reserved2[792];
    cli_cmd_param_t *params[CLI_PARSED_CMD_MAX_PARAMS]; /* byte offset 840 */
} cli_parsed_cmd_t;

/* ---- Debug requests ---- */

PC_API uint32_t port_client_cli_show_memstats(cli_parsed_cmd_t *cmd);
PC_API uint32_t port_client_cli_show_logging_level(cli_parsed_cmd_t *cmd);
PC_API uint32_t port_client_cli_debug_trace_lvl(cli_parsed_cmd_t *cmd);
PC_API uint32_t port_client_cli_debug_show_hw_all(cli_parsed_cmd_t *cmd);
PC_API uint32_t port_client_cli_debug_show_all(cli_parsed_cmd_t *cmd);

/* ---- Port command debug requests ---- */

#define PC_DEBUG_PORT_MAX 256u
#define PC_DEBUG_ARG_MAX 10u

/* Parameter block of the port command debug requests: 32-bit words in host byte order. */
typedef struct pc_debug_port_req {
    uint32_t sub_cmd;
    uint32_t port_count;
    uint32_t ports[PC_DEBUG_PORT_MAX]; /* hardware ports, counted from 0 */
    uint32_t option;
    uint32_t arg_count;
    int32_t args[PC_DEBUG_ARG_MAX];
} pc_debug_port_req_t;

PC_API uint32_t port_client_cli_debug_hw_fcot(cli_parsed_cmd_t *cmd);
PC_API uint32_t port_client_cli_debug_fcot(cli_parsed_cmd_t *cmd);
PC_API uint32_t port_client_cli_ude(cli_parsed_cmd_t *cmd);
PC_API uint32_t port_client_cli_cmd(cli_parsed_cmd_t *cmd);

/* ---- Per-port event logs ---- */

#define PC_EVENT_LOG_ETH_BUF 0x20000u
#define PC_EVENT_LOG_OPAL_BUF 0x80020000u

PC_API uint32_t port_client_cli_debug_show_event_log_hw_opal(cli_parsed_cmd_t *cmd);
PC_API uint32_t port_client_cli_debug_show_event_log_hw_eth(cli_parsed_cmd_t *cmd);
PC_API uint32_t port_client_cli_debug_show_event_log_opal(cli_parsed_cmd_t *cmd);
PC_API uint32_t port_client_cli_debug_show_event_log_eth(cli_parsed_cmd_t *cmd);
PC_API uint32_t port_client_cli_debug_show_event_hw_opal_all(cli_parsed_cmd_t *cmd);
PC_API uint32_t port_client_cli_debug_show_event_log_hw_eth_all(cli_parsed_cmd_t *cmd);
PC_API uint32_t port_client_cli_debug_show_event_log_opal_all(cli_parsed_cmd_t *cmd);
PC_API uint32_t port_client_cli_debug_show_event_log_eth_all(cli_parsed_cmd_t *cmd);

#ifdef __cplusplus
}
#endif

#endif /* PC_CLI_H */
