/*
 * Event history display of the port client: the event ids that the port client process
 * logs, the generic entry types of the history service, the history buffers and the show
 * commands that display them, and the record printer that the history service calls once
 * per record.
 *
 * Views. A show command for buffer 4 to 7 stores the buffer number in `instance_name_is`
 * and asks the history service to display the buffer; the service hands each record to
 * pc_hist_print_event with its payload, length, event id, time and 1-based position. The
 * printer lays the record out as
 *   - a row of the link events log (link events, buffers 4 and 7),
 *   - a row of the control commands log (port commands, buffer 5),
 *   - a row of the timestamp log (timestamp events, any buffer), or
 *   - a detailed entry (a numbered header line and the record's fields) otherwise.
 * A table's banner is printed before the row at position 1 only. Rows end without a
 * newline. Times are shown in the process's local time zone.
 *
 * Record payloads are packed big-endian byte strings at any address:
 *   link event (E_PC_LOG_IF_UP, _DN_START, _DN): interface index at 0 (4 bytes), status
 *     fault code at 4 (4), link state at 12 (1; 3 is DOWN, anything else UP), and for
 *     E_PC_LOG_IF_UP also speed in Mb/s at 13 (4), mdix at 17 (2), flow control at 19 (2),
 *     duplex at 21 (1);
 *   port command (E_PC_LOG_IF_CMD): command id at 0 (4), then the interface index at 4 and
 *     the error code at 8 in buffer 5, or the status at 4 in the detailed entry;
 *   timestamp load (E_PC_LOG_TS_LOAD): the new value at 0 (4); the enable and disable
 *     records carry nothing that is shown;
 *   text (E_PC_LOG_IF_ZEL, _IF_FCOT, _IF_GENERAL, E_PC_LOG_INFO): text of the record's length.
 *
 * Bounds. The printer never reads a payload byte at or past the length it is given: a
 * field that does not lie wholly inside the record is shown as 0, a text record prints at
 * most its length (stopping early at a zero byte), and a negative length is treated as an
 * empty payload (the detailed header still shows the length as given).
 *
 * Names that have no entry. An event id or a command id that its lookup does not know is
 * shown as "UNKNOWN(0x<id in hex>)"; where the layout already prints the id right after
 * the name (the "Cmd:%s(0x%x)" line of a detailed port command) the name is "UNKNOWN"
 * alone. The control commands row drops the "PORT_CMD_" prefix of known names only, so an
 * unknown command shows in full there too.
 *
 * Bit 31 of an event id. It is a marker that the history facility may set on a record and
 * is not part of the event's identity: the printer clears it before every decision and
 * lookup, so an event with bit 31 set is laid out and named exactly as the same event
 * without it (its link row, its timestamp action and its detailed header alike).
 *
 * Times. A row shows the ctime text of the record's seconds (without the weekday and the
 * newline), a detailed header the whole ctime text, in the local zone. TZ is read for every
 * record, so a change of TZ shows from the next record on, with or without a tzset call, as
 * it would with ctime, whichever thread prints it. Each thread keeps the text of the last
 * second it printed and uses it again only for the same second under the same TZ value, while
 * no thread has loaded another zone since. Before converting any other second it calls tzset
 * when TZ has a value other than the one the printer, in any thread, last loaded the zone
 * for, or is unset. Assumed: nothing else in the process loads another zone and then sets TZ
 * back to that value without a tzset; with TZ unset, the system's zone file does not change
 * between two records of one second.
 *
 * Not reentrant: the printer reads the process-wide `instance_name_is`, and the C library's
 * zone state is shared by the whole process.
 */
#ifndef PC_HIST_H
#define PC_HIST_H

#include <stdint.h>

#include "pc_codec.h"
#include "pc_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Component id of the port client for the history service and its event ids. */
#define PC_HIST_COMP_ID 323u

/* Event ids of the port client: component id in the upper 16 bits, event number below. */
typedef enum pc_log_event {
    E_PC_LOG_IF_CMD = 0x1430000,      /* a port command and its result */
    E_PC_LOG_IF_UP = 0x1430001,       /* link came up */
    E_PC_LOG_IF_DN_START = 0x1430002, /* link going down */
    E_PC_LOG_IF_DN = 0x1430003,       /* link went down */
    E_PC_LOG_IF_ZEL = 0x1430004,      /* text (security-tag) */
    E_PC_LOG_IF_FCOT = 0x1430005,     /* text (transceiver) */
    E_PC_LOG_IF_GENERAL = 0x1430006,  /* text */
    E_PC_LOG_TS_ENABLE = 0x1430007,   /* timestamp check enabled */
    E_PC_LOG_TS_DISABLE = 0x1430008,  /* timestamp check disabled */
    E_PC_LOG_TS_LOAD = 0x1430009,     /* timestamp value loaded */
    E_PC_LOG_INFO = 0x143000A         /* text */
} pc_log_event_t;

/* Marker bit of an event id, ignored by the printer (see above). */
#define PC_HIST_EVENT_MARK 0x80000000u

/* Generic entry types of the history service. */
typedef enum vigilhist_ent {
    E_INTERRUPT = 0,
    E_IOCTL_B = 1,
    E_IOCTL_E = 2,
    E_QBUS_RX = 3,
    E_QBUS_TX = 4,
    E_QBUS_DR = 5,
    E_INVALID = 0x20,
    E_DEBUG = 0x730000,
    E_DEBUG_DSF = 0x730001,
    E_DEBUG_INTERNAL = 0x730002,
    E_MOD_ACT = 0x190000
} vigilhist_ent_t;

/* History buffers of the port client: the buffer number in the top byte. */
#define PC_HIST_BUF_TS_UPDATE 0x2000000u   /* timestamp log */
#define PC_HIST_BUF_TS_CONTROL 0x3000000u  /* timestamp log */
#define PC_HIST_BUF_LINK 0x4000000u        /* link events log */
#define PC_HIST_BUF_CONTROL_CMD 0x5000000u /* control commands log */
#define PC_HIST_BUF_EVENT_INFO 0x6000000u  /* detailed listing */
#define PC_HIST_BUF_OPAL_LINK 0x7000000u   /* link events log of opal links */

/* Name of an event id, or null when it has no entry. */
PC_API const char *__pc_log_event_t_find(uint32_t id);
/* Value of the first event whose name equals `text` ignoring ASCII case, or 0. */
PC_API uint32_t __pc_log_event_t_str2enum(const char *text);
/* Name of a history entry type, or null. */
PC_API const char *__vigilhist_ent_t_find(uint32_t id);
/* Value of the first entry type whose name equals `text` ignoring ASCII case, or 0; since
 * E_INTERRUPT is 0, a 0 does not tell "E_INTERRUPT" from no match. */
PC_API uint32_t __vigilhist_ent_t_str2enum(const char *text);

/*
 * Number of the tabular buffer (4 to 7) last shown, 0 before the first. Written by the four
 * tabular show commands, read by the printer; never reset.
 */
PC_API extern uint32_t instance_name_is;

/*
 * Show commands. Each passes the shell's context unchanged to the history service with the
 * port client service's address, component 323, its buffer id and flag 0. The tabular ones
 * (buffers 4 to 7) first store their buffer number in instance_name_is and return the
 * service's status. The timestamp ones (buffers 3 and 2) refuse a null context with 1 and
 * otherwise return 0 whatever the service returned; they leave instance_name_is alone.
 * None prints anything itself.
 */
PC_API uint32_t show_port_client_event_hist_info_logs(void *context);
PC_API uint32_t show_port_client_control_cmd_logs(void *context);
PC_API uint32_t show_port_client_opal_link_event_logs(void *context);
PC_API uint32_t show_port_client_link_event_logs(void *context);
PC_API uint32_t port_client_cli_show_ts_control(void *context);
PC_API uint32_t port_client_cli_show_ts_update(void *context);

/*
 * Record printer (a vigilhist_print_fn). Prints one record on standard output; returns 1
 * for a null payload pointer (after printing "NULL buffer pointer" on a line of its own)
 * and 0 otherwise. A null time is shown as {0, 0}. `extra` is ignored.
 */
PC_API uint32_t pc_hist_print_event(const void *payload, int32_t length, uint32_t event,
                                    const vigilhist_time_t *time, int32_t position, uint32_t extra);

#ifdef __cplusplus
}
#endif

#endif /* PC_HIST_H */
