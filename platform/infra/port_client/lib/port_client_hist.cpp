// Event history display: event ids and entry types with their names, the show commands of
// the history buffers, and the record printer that the history service calls.
//
// Record times are unsigned 32-bit seconds; ask for a 64-bit time_t so that the 32-bit
// target shows times after 2038 as the host does.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#ifndef _TIME_BITS
#define _TIME_BITS 64
#endif

#include "pc_hist.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "pc_bytes.h"
#include "pc_enum.h"
#include "pc_port_cmd.h"

uint32_t instance_name_is = 0;

namespace {

// Name table of pc_log_event_t, closed by {0, ""}.
constexpr pc::enum_entry pc_log_event_names[] = {
    {E_PC_LOG_IF_CMD, "E_PC_LOG_IF_CMD"},
    {E_PC_LOG_IF_UP, "E_PC_LOG_IF_UP"},
    {E_PC_LOG_IF_DN_START, "E_PC_LOG_IF_DN_START"},
    {E_PC_LOG_IF_DN, "E_PC_LOG_IF_DN"},
    {E_PC_LOG_IF_ZEL, "E_PC_LOG_IF_ZEL"},
    {E_PC_LOG_IF_FCOT, "E_PC_LOG_IF_FCOT"},
    {E_PC_LOG_IF_GENERAL, "E_PC_LOG_IF_GENERAL"},
    {E_PC_LOG_TS_ENABLE, "E_PC_LOG_TS_ENABLE"},
    {E_PC_LOG_TS_DISABLE, "E_PC_LOG_TS_DISABLE"},
    {E_PC_LOG_TS_LOAD, "E_PC_LOG_TS_LOAD"},
    {E_PC_LOG_INFO, "E_PC_LOG_INFO"},
    {0, ""},
};

// Name table of vigilhist_ent_t, in the service's order (not ascending), closed by {0, ""}.
constexpr pc::enum_entry vigilhist_ent_names[] = {
    {E_INTERRUPT, "E_INTERRUPT"}, {E_IOCTL_B, "E_IOCTL_B"},
    {E_IOCTL_E, "E_IOCTL_E"},     {E_QBUS_RX, "E_QBUS_RX"},
    {E_QBUS_TX, "E_QBUS_TX"},     {E_QBUS_DR, "E_QBUS_DR"},
    {E_INVALID, "E_INVALID"},     {E_DEBUG, "E_DEBUG"},
    {E_DEBUG_DSF, "E_DEBUG_DSF"}, {E_DEBUG_INTERNAL, "E_DEBUG_INTERNAL"},
    {E_MOD_ACT, "E_MOD_ACT"},     {0, ""},
};

// ---- show commands ----

constexpr uint32_t kPortClientNode = 0xFE000000u;
constexpr uint32_t kPortClientService = 181u;

// Transport address of the port client service, one entry per show command.
constexpr qbus_addr_t kHistServiceAddr[] = {
    {kPortClientNode, kPortClientService}, {kPortClientNode, kPortClientService},
    {kPortClientNode, kPortClientService}, {kPortClientNode, kPortClientService},
    {kPortClientNode, kPortClientService}, {kPortClientNode, kPortClientService},
};

uint32_t buffer_number(uint32_t buffer_id) {
    return buffer_id >> 24;
}

uint32_t show_tabular(void *context, uint32_t buffer_id) {
    qbus_addr_t addr = kHistServiceAddr[buffer_number(buffer_id) - 2u];
    instance_name_is = buffer_number(buffer_id);
    return vigilstub_show_hist_inst(context, &addr, PC_HIST_COMP_ID, buffer_id, 0);
}

uint32_t show_timestamps(void *context, uint32_t buffer_id) {
    if (context == nullptr) {
        return 1;
    }
    qbus_addr_t addr = kHistServiceAddr[buffer_number(buffer_id) - 2u];
    (void)vigilstub_show_hist_inst(context, &addr, PC_HIST_COMP_ID, buffer_id, 0);
    return 0;
}

// ---- record printer ----

constexpr uint32_t kLinkStateDown = 3u;

// A payload and the number of its bytes that may be read (0 for a negative length).
struct Record {
    const uint8_t *bytes;
    uint32_t size;

    Record(const void *payload, int32_t length)
        : bytes(static_cast<const uint8_t *>(payload)),
          size(length > 0 ? static_cast<uint32_t>(length) : 0u) {}

    bool holds(uint32_t offset, uint32_t width) const {
        return offset <= size && width <= size - offset;
    }
    uint32_t be32(uint32_t offset) const {
        return holds(offset, 4) ? pc::load_be32(bytes + offset) : 0;
    }
    uint32_t be16(uint32_t offset) const {
        return holds(offset, 2) ? pc::load_be16(bytes + offset) : 0;
    }
    uint32_t u8(uint32_t offset) const { return holds(offset, 1) ? bytes[offset] : 0; }
};

// Fields of a link event, laid out as the link status notification.
struct LinkEvent {
    uint32_t if_index;
    uint32_t status;
    uint32_t state;
    uint32_t speed;
    uint32_t mdix;
    uint32_t flow_control;
    uint32_t duplex;
};

LinkEvent read_link_event(const Record &r, uint32_t event) {
    LinkEvent e{};
    e.if_index = r.be32(0);
    e.status = r.be32(4);
    e.state = r.u8(12);
    if (event == E_PC_LOG_IF_UP) {
        e.speed = r.be32(13);
        e.mdix = r.be16(17);
        e.flow_control = r.be16(19);
        e.duplex = r.u8(21);
    }
    return e;
}

const char *link_state_text(uint32_t state) {
    return state == kLinkStateDown ? "DOWN" : "UP";
}

const char *speed_text(uint32_t speed) {
    switch (speed) {
        case 10:
            return "10M";
        case 100:
            return "100M";
        case 1000:
            return "1G";
        case 10000:
            return "10G";
        case 40000:
            return "40G";
        case 100000:
            return "100G";
        default:
            return "----";
    }
}

bool is_link_event(uint32_t event) {
    return event == E_PC_LOG_IF_UP || event == E_PC_LOG_IF_DN_START || event == E_PC_LOG_IF_DN;
}

bool is_timestamp_event(uint32_t event) {
    return event == E_PC_LOG_TS_ENABLE || event == E_PC_LOG_TS_DISABLE || event == E_PC_LOG_TS_LOAD;
}

bool is_text_event(uint32_t event) {
    return event == E_PC_LOG_IF_ZEL || event == E_PC_LOG_IF_FCOT || event == E_PC_LOG_IF_GENERAL ||
           event == E_PC_LOG_INFO;
}

// Name of a value, or "UNKNOWN(0x<value>)" written into `fallback`.
template <size_t N>
const char *name_or_unknown(const char *name, uint32_t value, char (&fallback)[N]) {
    if (name != nullptr) {
        return name;
    }
    std::snprintf(fallback, N, "UNKNOWN(0x%x)", value);
    return fallback;
}

struct InterfaceName {
    char text[IF_INDEX_NAME_MAX + 1];

    explicit InterfaceName(uint32_t if_index) : text{} {
        (void)sprintf_if_index(text, if_index);
        text[IF_INDEX_NAME_MAX] = '\0';
    }
};

// Row time of the tables: ctime without the weekday and the newline, 20 characters.
struct RowTime {
    char text[26];

    explicit RowTime(uint32_t sec) : text{} {
        const time_t t = static_cast<time_t>(sec);
        const char *full = std::ctime(&t);
        if (full == nullptr) {
            return;
        }
        char copy[26] = {};
        std::strncpy(copy, full, sizeof copy - 1);
        copy[24] = '\0';
        std::strncpy(text, copy + 4, sizeof text - 1);
    }
};

// Header time of the detailed listing: asctime of the local time, newline included.
const char *header_time(uint32_t sec) {
    const time_t t = static_cast<time_t>(sec);
    const struct tm *local = std::localtime(&t);
    const char *text = local != nullptr ? std::asctime(local) : nullptr;
    return text != nullptr ? text : "\n";
}

void print_detailed_header(int32_t position, uint32_t event, int32_t length,
                           const vigilhist_time_t &time) {
    char fallback[32];
    const char *name = name_or_unknown(__pc_log_event_t_find(event), event, fallback);
    std::printf("%d) Event %s length:%d, at %lu usecs after %s", position, name, length,
                static_cast<unsigned long>(time.usec), header_time(time.sec));
}

// ---- link events log ----

uint32_t pc_hist_print_link_event(const void *payload, int32_t length, uint32_t event,
                                  const vigilhist_time_t *time, int32_t position, uint32_t) {
    if (position == 1) {
        std::puts("*************** Port Client Link Events Log ***************");
        std::printf("----%28s------%8s-----%2s-----%2s------\n", " ", " ", " ", " ");
        std::printf("Time%28sPortNo%8sSpeed%2sEvent%2sStsinfo\n", " ", " ", " ", " ");
        std::printf("----%28s------%8s-----%2s-----%2s------\n", " ", " ", " ", " ");
    }
    if (!is_link_event(event)) {
        return 0;
    }
    const Record r(payload, length);
    const LinkEvent e = read_link_event(r, event);
    const RowTime row(time->sec);
    const InterfaceName ifname(e.if_index);
    char state[8];
    std::snprintf(state, sizeof state, "%s", link_state_text(e.state));
    char speed[6];
    std::snprintf(speed, sizeof speed, "%s",
                  event == E_PC_LOG_IF_UP ? speed_text(e.speed) : "----");
    char status[50];
    std::snprintf(status, sizeof status, "%s(0x%x)", kfault2str(e.status), e.status);
    std::printf("%-22s%08lu  %-14s %-6s%-7s%-24s", row.text, static_cast<unsigned long>(time->usec),
                ifname.text, speed, state, status);
    return 0;
}

void print_link_detailed(const Record &r, uint32_t event, int32_t length, int32_t position,
                         const vigilhist_time_t &time) {
    const LinkEvent e = read_link_event(r, event);
    print_detailed_header(position, event, length, time);
    const InterfaceName ifname(e.if_index);
    std::printf("  %s(0x%x) Link status:%s(0x%x) \n", ifname.text, e.if_index,
                link_state_text(e.state), e.state);
    std::printf("  Stsinfo:%s(0x%x)\n", kfault2str(e.status), e.status);
    if (event == E_PC_LOG_IF_UP) {
        std::printf("  Speed:0x%x Duplex:0x%x Mdix:0x%x FC:0x%x\n", e.speed, e.duplex, e.mdix,
                    e.flow_control);
    }
}

// ---- control commands log ----

constexpr size_t kCmdPrefixLen = 9;  // "PORT_CMD_"

void print_control_row(const Record &r, int32_t position, const vigilhist_time_t &time) {
    if (position == 1) {
        std::puts("*************** Port Client Control Commands Log ***************");
        std::printf("----%28s------%10s-----------%3s-------\n", " ", " ", " ");
        std::printf("Time%28sPortNo%10sPort Action%3sErrCode\n", " ", " ", " ");
        std::printf("----%28s------%10s-----------%3s-------\n", " ", " ", " ");
    }
    const uint32_t cmd = r.be32(0);
    const uint32_t if_index = r.be32(4);
    const uint32_t error = r.be32(8);
    const RowTime row(time.sec);
    const InterfaceName ifname(if_index);
    char action[50] = {};
    const char *shown = action;
    if (const char *name = __port_cmd_type_t_find(cmd); name != nullptr) {
        std::strncpy(action, name, sizeof action - 1);
        const size_t len = std::strlen(action);
        shown = action + (len >= kCmdPrefixLen ? kCmdPrefixLen : len);
    } else {
        std::snprintf(action, sizeof action, "UNKNOWN(0x%x)", cmd);
    }
    std::printf("%-22s%08lu  %-16s%-14s%-20s ", row.text, static_cast<unsigned long>(time.usec),
                ifname.text, shown, kfault2str(error));
}

void print_command_detailed(const Record &r, int32_t length, int32_t position,
                            const vigilhist_time_t &time) {
    const uint32_t cmd = r.be32(0);
    const uint32_t status = r.be32(4);
    print_detailed_header(position, E_PC_LOG_IF_CMD, length, time);
    const char *name = __port_cmd_type_t_find(cmd);
    std::printf("  Cmd:%s(0x%x) Status:%s(0x%x)\n  ", name != nullptr ? name : "UNKNOWN", cmd,
                kfault2str(status), status);
}

// ---- timestamp log ----

void print_timestamp_row(const Record &r, uint32_t event, int32_t position,
                         const vigilhist_time_t &time) {
    if (position == 1) {
        std::puts("*************** Port Client Timestamp Log ***************");
        std::printf("----%28s---------%10s\n", " ", " ");
        std::printf("Time%28sTS Action%10s\n", " ", " ");
        std::printf("----%28s---------%10s\n", " ", " ");
    }
    const RowTime row(time.sec);
    char action[64];
    switch (event) {
        case E_PC_LOG_TS_DISABLE:
            std::snprintf(action, sizeof action, "Disable TS Check");
            break;
        case E_PC_LOG_TS_LOAD:
            std::snprintf(action, sizeof action, "Update TS Value to %08x", r.be32(0));
            break;
        case E_PC_LOG_TS_ENABLE:
            std::snprintf(action, sizeof action, "Enable TS Check");
            break;
        default:
            std::snprintf(action, sizeof action, "Unrecognized");
            break;
    }
    std::printf("%-22s%08lu  %-44s", row.text, static_cast<unsigned long>(time.usec), action);
}

// ---- text records ----

void print_text(const Record &r) {
    const void *nul = r.size != 0 ? std::memchr(r.bytes, '\0', r.size) : nullptr;
    const size_t len =
        nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - r.bytes) : r.size;
    std::printf("%.*s\n", static_cast<int>(len), reinterpret_cast<const char *>(r.bytes));
}

}  // namespace

extern "C" {

const char *__pc_log_event_t_find(uint32_t id) {
    return pc::enum_find(pc_log_event_names, id);
}

uint32_t __pc_log_event_t_str2enum(const char *text) {
    return pc::enum_str2enum(pc_log_event_names, text);
}

const char *__vigilhist_ent_t_find(uint32_t id) {
    return pc::enum_find(vigilhist_ent_names, id);
}

uint32_t __vigilhist_ent_t_str2enum(const char *text) {
    return pc::enum_str2enum(vigilhist_ent_names, text);
}

uint32_t show_port_client_event_hist_info_logs(void *context) {
    return show_tabular(context, PC_HIST_BUF_EVENT_INFO);
}

uint32_t show_port_client_control_cmd_logs(void *context) {
    return show_tabular(context, PC_HIST_BUF_CONTROL_CMD);
}

uint32_t show_port_client_opal_link_event_logs(void *context) {
    return show_tabular(context, PC_HIST_BUF_OPAL_LINK);
}

uint32_t show_port_client_link_event_logs(void *context) {
    return show_tabular(context, PC_HIST_BUF_LINK);
}

uint32_t port_client_cli_show_ts_control(void *context) {
    return show_timestamps(context, PC_HIST_BUF_TS_CONTROL);
}

uint32_t port_client_cli_show_ts_update(void *context) {
    return show_timestamps(context, PC_HIST_BUF_TS_UPDATE);
}

uint32_t pc_hist_print_event(const void *payload, int32_t length, uint32_t event,
                             const vigilhist_time_t *time, int32_t position, uint32_t extra) {
    if (payload == nullptr) {
        std::puts("NULL buffer pointer");
        return 1;
    }
    const vigilhist_time_t when = time != nullptr ? *time : vigilhist_time_t{0, 0};
    const uint32_t k = event & ~PC_HIST_EVENT_MARK;
    const Record r(payload, length);
    if (is_timestamp_event(k)) {
        print_timestamp_row(r, k, position, when);
    } else if (is_link_event(k)) {
        if (instance_name_is == 4 || instance_name_is == 7) {
            (void)pc_hist_print_link_event(payload, length, k, &when, position, extra);
        } else {
            print_link_detailed(r, k, length, position, when);
        }
    } else if (k == E_PC_LOG_IF_CMD) {
        if (instance_name_is == 5) {
            print_control_row(r, position, when);
        } else {
            print_command_detailed(r, length, position, when);
        }
    } else {
        print_detailed_header(position, k, length, when);
        if (is_text_event(k)) {
            print_text(r);
        }
    }
    return 0;
}

}  // extern "C"
