// pcctl demo: the library end to end on the simulated line card. The port manager encodes an
// interface configuration request and a security-tag request, the port client process
// decodes them, carries out the commands on simulated ports and logs what happened, and the
// shell shows the logs and sends a transceiver debug request.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bytes_io.h"
#include "commands.h"
#include "payloads.h"
#include "pc_bytes.h"
#include "pc_cli.h"
#include "pc_hist.h"
#include "pc_host.h"
#include "pc_port_cmd.h"
#include "pc_zel.h"
#include "shell.h"
#include "tree.h"

namespace pcctl {

namespace {

constexpr uint32_t kSlot = 0;  // counted from 0; interface names count slots from 1
constexpr uint32_t kMaxMtu = 9216;
constexpr uint32_t kBadArg = 0x40E50003u;

struct Command {
    uint32_t id;
    uint32_t param;
};

struct Interface {
    uint32_t port;  // CLI port
    std::vector<Command> commands;
};

// CLI ports and the slot in an interface index both count from 1, so slot 0 goes in as 1. The
// requests and the printed names get their indexes from here, which keeps them in agreement.
uint32_t if_index_of(uint32_t cli_port) {
    return pc_host_make_if_index(PC_HOST_IF_TYPE_ETHERNET, kSlot + 1,
                                 static_cast<uint16_t>(cli_port));
}

// Returning a string rather than the local buffer lets callers use several names in one printf
// call.
std::string if_name(uint32_t if_index) {
    char name[IF_INDEX_NAME_MAX];
    sprintf_if_index(name, if_index);
    return name;
}

// An id without a name still gives printable text, so no caller has to deal with a null pointer.
std::string cmd_name(uint32_t id) {
    const char *n = __port_cmd_type_t_find(id);
    return n != nullptr ? n : "command " + std::to_string(id);
}

// Unlike the say in cmd_codec.cpp, which takes a std::string and writes to stderr unless quiet,
// this one writes its text to stdout as it stands, without adding a line break.
void say(const char *text) {
    std::fputs(text, stdout);
}

void step(int n, const std::string &title) {
    std::printf("\nStep %d. %s\n", n, title.c_str());
    std::printf("%s\n", std::string(title.size() + 9, '-').c_str());
}

// Shows at most the first 32 bytes, 16 a line. A 40-byte payload gives two lines, the second
// ending in " ..." because 32 is less than 40; a 20-byte one gives two lines without the mark.
void hex_head(const uint8_t *p, uint32_t len) {
    const uint32_t shown = len < 32 ? len : 32;
    std::string hex = to_hex(p, shown, 16);
    size_t pos = 0;
    while (pos < hex.size()) {
        size_t nl = hex.find('\n', pos);
        if (nl == std::string::npos) {
            nl = hex.size();
        }
        std::printf("    %s%s\n", hex.substr(pos, nl - pos).c_str(),
                    nl == hex.size() && shown < len ? " ..." : "");
        // For the last line nl is hex.size(), so pos moves past the end and the loop stops.
        pos = nl + 1;
    }
}

// The interface configuration request of the port manager: per interface its index, a
// second word, the number of commands and the port_cfg_cmd_t records.
std::vector<uint8_t> build_if_cfg(const std::vector<Interface> &intfs) {
    // The request opens with 8 bytes: the interface count in the first four, big-endian, and four
    // that stay 0.
    std::vector<uint8_t> req(8, 0);
    pc::store_be32(req.data(), static_cast<uint32_t>(intfs.size()));
    for (const Interface &i : intfs) {
        // Kept as an offset because the resize below may move the buffer; pointers into it are
        // taken only afterwards.
        const size_t at = req.size();
        // Adds one entry: 12 bytes of header and then its command records. The new bytes are zero,
        // so whatever is not written below, such as the word at offset 4 of the entry, goes out as
        // 0.
        req.resize(at + 12 + PORT_CFG_CMD_SIZE * i.commands.size(), 0);
        pc::store_be32(req.data() + at, if_index_of(i.port));
        pc::store_be32(req.data() + at + 8, static_cast<uint32_t>(i.commands.size()));
        for (size_t k = 0; k < i.commands.size(); ++k) {
            uint8_t *cmd = req.data() + at + 12 + PORT_CFG_CMD_SIZE * k;
            pc::store_be32(cmd, i.commands[k].id);          // header: command id
            pc::store_be32(cmd + 16, i.commands[k].param);  // port_cmd_uint32_t parameter
        }
    }
    req.resize(req.size() + 4, 0);  // the empty affected-interface list
    return req;
}

// One security-tag setting for an interface: command header, enable, group tag.
std::vector<uint8_t> build_zel_req(uint32_t if_index, uint16_t group_tag) {
    // Zero-filled, so that only the fields set below differ from 0. The request holds a single
    // record, which matches the count of 1 in its first word.
    std::vector<uint8_t> req(PC_ZEL_DEV_IF_CFG_REQ_HDR_SIZE + ZEL_DEV_CFG_INTF_SIZE, 0);
    pc::store_be32(req.data(), 1);
    uint8_t *rec = req.data() + PC_ZEL_DEV_IF_CFG_REQ_HDR_SIZE;
    pc::store_be32(rec + ZEL_DEV_CFG_INTF_CMD_OFF, if_index);
    pc::store_be32(rec + ZEL_DEV_CFG_INTF_CMD_OFF + 4, 1);
    rec[ZEL_DEV_CFG_INTF_ENABLE_OFF] = 1;
    // This byte sits at the tag offset and the two bytes of the group tag follow it, which is why
    // run_demo reads the tag back from the offset plus 1.
    rec[ZEL_DEV_CFG_INTF_SGT_OFF] = 1;
    pc::store_be16(rec + ZEL_DEV_CFG_INTF_SGT_OFF + 1, group_tag);
    return req;
}

// The port client process's view of a port.
struct Port {
    uint32_t if_index = 0;
    bool up = false;
    // In Mb/s, and 0 until a speed command sets it.
    uint32_t speed = 0;
};

// A simulated clock, so the logged times do not depend on when the demo runs. Each tick adds a
// quarter of a second, and the fourth carries: 750000 + 250000 reaches 1000000, so usec returns to
// 0 and sec goes up by one.
struct Clock {
    uint32_t sec = 1700000000;
    uint32_t usec = 0;
    vigilhist_time_t tick() {
        usec += 250000;
        if (usec >= 1000000) {
            usec -= 1000000;
            ++sec;
        }
        return vigilhist_time_t{sec, usec};
    }
};

// The result of the add is ignored, so a record that the store does not take leaves the demo
// running.
void log_event(uint32_t buffer, uint32_t event, const vigilhist_time_t &t, const uint8_t *p,
               uint32_t len) {
    (void)pc_host_hist_add(PC_HIST_COMP_ID, buffer, event, &t, p, len);
}

// Logs one command twice: 12 bytes with id, interface and status for the control log, and 8 bytes
// without the interface for the event information buffer. The clock ticks once, so both records
// carry the same time.
void log_command(Clock &clock, uint32_t id, uint32_t if_index, uint32_t status) {
    uint8_t rec[12];
    pc::store_be32(rec, id);
    pc::store_be32(rec + 4, if_index);
    pc::store_be32(rec + 8, status);
    const vigilhist_time_t t = clock.tick();
    log_event(PC_HIST_BUF_CONTROL_CMD, E_PC_LOG_IF_CMD, t, rec, 12);
    uint8_t detail[8];
    pc::store_be32(detail, id);
    pc::store_be32(detail + 4, status);
    log_event(PC_HIST_BUF_EVENT_INFO, E_PC_LOG_IF_CMD, t, detail, 8);
}

// The state byte is at offset 12. A link that is up gives one 30-byte event, with the speed at 13
// to 16 and the duplex byte at 21. A link that is down gives two events a quarter of a second
// apart, each cut to 13 bytes so that it ends with the state byte.
void log_link(Clock &clock, const Port &p, bool up) {
    uint8_t rec[30] = {};
    pc::store_be32(rec, p.if_index);
    rec[12] = up ? 2 : PORT_LINK_STATE_DOWN;
    if (up) {
        pc::store_be32(rec + 13, p.speed);
        rec[21] = 1;  // full duplex
        log_event(PC_HIST_BUF_LINK, E_PC_LOG_IF_UP, clock.tick(), rec, 30);
    } else {
        log_event(PC_HIST_BUF_LINK, E_PC_LOG_IF_DN_START, clock.tick(), rec, 13);
        log_event(PC_HIST_BUF_LINK, E_PC_LOG_IF_DN, clock.tick(), rec, 13);
    }
}

// Carries out one command on a simulated port; returns its status.
uint32_t carry_out(Port &p, uint32_t id, uint32_t param) {
    switch (id) {
        case PORT_CMD_ENABLE:
            p.up = true;
            return 0;
        case PORT_CMD_DISABLE:
            p.up = false;
            return 0;
        case PORT_CMD_SPEED:
            p.speed = param;
            return 0;
        case PORT_CMD_MTU:
            // The port keeps no MTU; only the limit is checked. A value of 20000 is above 9216 and
            // returns kBadArg, while 9216 itself is accepted.
            return param > kMaxMtu ? kBadArg : 0;
        // Other commands count as done and leave the port unchanged.
        default:
            return 0;
    }
}

// The port client's transceiver dump: what the framework shows the shell user.
uint32_t fcot_dump(void *, const pc_host_dump_call_t *call) {
    pc_debug_port_req_t req;
    // The block may be shorter than the structure, and then the remaining fields read as 0; a
    // longer block is cut to the structure's size.
    std::memset(&req, 0, sizeof req);
    std::memcpy(&req, call->block, call->block_len < sizeof req ? call->block_len : sizeof req);
    std::printf("    [port client] transceiver debug, sub-command %u, %u port(s):\n", req.sub_cmd,
                req.port_count);
    // The count comes from the block, so the second test limits the walk to PC_DEBUG_PORT_MAX
    // entries whatever it says.
    for (uint32_t i = 0; i < req.port_count && i < PC_DEBUG_PORT_MAX; ++i) {
        // Hardware ports count from 0 and CLI ports from 1, so hardware port 3 is named as CLI
        // port 4.
        std::printf("      hardware port %u (%s): transceiver present, diagnostics nominal\n",
                    req.ports[i], if_name(if_index_of(req.ports[i] + 1)).c_str());
    }
    return 0;
}

}  // namespace

// Each step feeds a later one: the payloads of steps 1 and 2 are decoded in step 3, the decoded
// request drives the commands of step 4, and steps 5 and 6 show the logs written there. A failed
// encode ends the demo at once, while a failed decode only leaves step 4 with less to carry out.
int run_demo() {
    pc_host_reset();
    pc_host_set_card(48, kSlot);
    pc_host_clear_bkout();
    // Registered before any request is sent, so that fcot_dump is there to answer the debug
    // request of step 7.
    pc_host_register_dump("port_client_debug_fcot", fcot_dump, nullptr);

    say("pcctl demo: the port client library on a simulated line card\n");
    say("=============================================================\n");
    std::printf(
        "The card has 48 hardware ports in slot %u and no breakout, so CLI port n is\n"
        "hardware port n - 1. The interface-index service names its ports %s to %s.\n",
        kSlot, if_name(if_index_of(1)).c_str(), if_name(if_index_of(48)).c_str());

    // With these values port 2 has its MTU command refused and port 3 ends with its link down, so
    // the logs hold a failure and both kinds of link event.
    const std::vector<Interface> intfs{
        {1, {{PORT_CMD_ENABLE, 1}, {PORT_CMD_SPEED, 10000}}},
        {2, {{PORT_CMD_ENABLE, 1}, {PORT_CMD_SPEED, 40000}, {PORT_CMD_MTU, 20000}}},
        {3, {{PORT_CMD_DISABLE, 0}}},
    };

    step(1, "The port manager encodes an interface configuration request");
    for (const Interface &i : intfs) {
        std::printf("  %s:", if_name(if_index_of(i.port)).c_str());
        for (const Command &c : i.commands) {
            // The address tells the last command from an earlier one with equal contents; this
            // works because c refers to the element itself, not to a copy.
            std::printf(" %s %u%s", cmd_name(c.id).c_str(), c.param,
                        &c == &i.commands.back() ? "" : ",");
        }
        std::printf("\n");
    }
    const std::vector<uint8_t> if_req = build_if_cfg(intfs);
    // This payload is released with std::free and the one of step 2 with allocmon_free. Each has
    // to go back to the allocator it came from.
    uint8_t *if_payload = nullptr;
    uint32_t if_len = 0;
    uint32_t st = pc_port_cmd_if_cfg_struct_to_payload(if_req.data(), 0, &if_payload, &if_len);
    std::printf(
        "  pc_port_cmd_if_cfg_struct_to_payload: status %u, a %u-byte request becomes a "
        "%u-byte payload:\n",
        st, static_cast<uint32_t>(if_req.size()), if_len);
    if (st != 0) {
        // std::free takes a null pointer, so this holds even if the failed call left if_payload
        // unset.
        std::free(if_payload);
        return fail("the interface configuration request did not encode: " + status_text(st));
    }
    hex_head(if_payload, if_len);

    step(2, "The port manager encodes a security-tag request");
    const uint32_t zel_if = if_index_of(1);
    const std::vector<uint8_t> zel_req = build_zel_req(zel_if, 100);
    std::printf("  %s: security tag enabled, group tag 100\n", if_name(zel_if).c_str());
    uint8_t *zel_payload = nullptr;
    uint32_t zel_len = 0;
    st = pc_zel_dev_if_cfg_req_struct_to_payload(
        reinterpret_cast<const pc_zel_dev_if_cfg_req_t *>(zel_req.data()), 0, &zel_payload,
        &zel_len);
    std::printf(
        "  pc_zel_dev_if_cfg_req_struct_to_payload: status %u, a %u-byte payload from "
        "the tracked allocator:\n",
        st, zel_len);
    if (st != 0) {
        std::free(if_payload);
        return fail("the security-tag request did not encode: " + status_text(st));
    }
    hex_head(zel_payload, zel_len);

    step(3, "The port client process decodes both payloads");
    uint8_t *req = nullptr;
    uint32_t req_len = 0;
    st = pc_port_cmd_if_cfg_payload_to_struct(if_payload, if_len, &req, &req_len);
    std::printf(
        "  pc_port_cmd_if_cfg_payload_to_struct: status %u, a %u-byte request of %u "
        "interfaces\n",
        st, req_len, st == 0 ? pc::load_be32(req) : 0);
    Report first;
    // A second, separate decode of the same payload, used only for the listing below. Step 4 works
    // from req.
    decode_payload("if_cfg", std::vector<uint8_t>(if_payload, if_payload + if_len), first);
    say("  Its first entry, field by field as the engine walks it (pcctl decode if_cfg):\n");
    {
        // The lines of the report from the first entry up to the second.
        const size_t from = first.text.find("entry 0");
        const size_t to = first.text.find("entry 1");
        // Backs up to the start of the line that holds "entry 0". If no line break comes before
        // it, rfind gives npos and adding 1 wraps to 0, the start of the text.
        const size_t line_start = first.text.rfind('\n', from) + 1;
        const size_t line_end =
            to == std::string::npos ? first.text.size() : first.text.rfind('\n', to) + 1;
        if (from != std::string::npos) {
            std::fputs(first.text.substr(line_start, line_end - line_start).c_str(), stdout);
        }
    }
    pc_zel_dev_if_cfg_req_t *zel = nullptr;
    uint32_t zel_size = 0;
    // The decoder is called twice on the same payload: with zel null it allocates the record, and
    // given that record it fills it in. If the first call allocates nothing, the second is skipped
    // and second_call repeats the first status.
    const uint32_t first_call =
        pc_zel_dev_if_cfg_req_payload_to_struct(&zel, &zel_size, zel_payload, zel_len);
    const uint32_t second_call = zel != nullptr ? pc_zel_dev_if_cfg_req_payload_to_struct(
                                                      &zel, &zel_size, zel_payload, zel_len)
                                                : first_call;
    std::printf(
        "  pc_zel_dev_if_cfg_req_payload_to_struct: status %u (record of %u bytes "
        "allocated), then %u (decoded)\n",
        first_call, zel_size, second_call);

    step(4, "The port client carries out the commands and logs them");
    Clock clock;
    std::vector<Port> ports(3);
    if (st == 0) {
        size_t at = 8;
        const uint32_t n = pc::load_be32(req);
        // Entries are matched to ports by position, so the loop ends at the smaller of the two
        // counts.
        for (uint32_t e = 0; e < n && e < ports.size(); ++e) {
            Port &p = ports[e];
            p.if_index = pc::load_be32(req + at);
            const uint32_t m = pc::load_be32(req + at + 8);
            for (uint32_t k = 0; k < m; ++k) {
                const uint8_t *cmd = req + at + 12 + PORT_CFG_CMD_SIZE * k;
                const uint32_t id = pc::load_be32(cmd);
                const uint32_t param = pc::load_be32(cmd + 16);
                const uint32_t result = carry_out(p, id, param);
                log_command(clock, id, p.if_index, result);
                std::printf(
                    "  %-12s %-16s %-6u %s\n", if_name(p.if_index).c_str(), cmd_name(id).c_str(),
                    param,
                    result == 0 ? "done" : (std::string("refused: ") + kfault2str(result)).c_str());
            }
            // Logged after the last command so that the event carries the final state. Port 1 is
            // enabled before its speed is set, and an event logged right after the enable would
            // show a speed of 0.
            log_link(clock, p, p.up);
            std::printf("  %-12s link %s%s\n", if_name(p.if_index).c_str(), p.up ? "up" : "down",
                        p.up ? (" at " + std::to_string(p.speed) + " Mb/s").c_str() : "");
            // Entries differ in length, so the next one is found only from this one's command
            // count: after two commands it starts 12 + 2 * PORT_CFG_CMD_SIZE bytes further on.
            at += 12 + PORT_CFG_CMD_SIZE * m;
        }
    }
    std::free(req);
    // Both tests are needed: a record may be allocated and still not decoded, and without a record
    // second_call is only a copy of the first status.
    if (zel != nullptr && second_call == 0) {
        const uint8_t *rec = zel->req[0].bytes;
        char text[96];
        std::snprintf(text, sizeof text, "security tag on %s: enable %u, group tag %u",
                      if_name(pc::load_be32(rec)).c_str(), rec[ZEL_DEV_CFG_INTF_ENABLE_OFF],
                      pc::load_be16(rec + ZEL_DEV_CFG_INTF_SGT_OFF + 1));
        // The event is logged as plain text, and its length leaves out the terminating null.
        log_event(PC_HIST_BUF_EVENT_INFO, E_PC_LOG_IF_ZEL, clock.tick(),
                  reinterpret_cast<const uint8_t *>(text),
                  static_cast<uint32_t>(std::strlen(text)));
        std::printf("  %s\n", text);
    }
    allocmon_free(zel);
    allocmon_free(zel_payload);
    std::free(if_payload);
    std::printf("  The history store now holds %u link events and %u commands.\n",
                pc_host_hist_count(PC_HIST_COMP_ID, PC_HIST_BUF_LINK),
                pc_host_hist_count(PC_HIST_COMP_ID, PC_HIST_BUF_CONTROL_CMD));

    int context = 0;
    step(5, "The shell shows the link events log (show_port_client_link_event_logs)");
    // The show function runs inside display, which hands back its output as text; it reaches
    // stdout only through this fputs.
    std::fputs(display([&] { return show_port_client_link_event_logs(&context); }).text.c_str(),
               stdout);
    step(6, "The shell shows the control commands log (show_port_client_control_cmd_logs)");
    std::fputs(display([&] { return show_port_client_control_cmd_logs(&context); }).text.c_str(),
               stdout);

    step(7, "The shell sends a transceiver debug request for ports 1-4");
    say("  port_client_cli_debug_fcot, command id 3, ports 1-4 as the user counts them:\n");
    ParsedCommand cmd(3);
    cmd.add_ranges(1, {{1, 4}});
    // Flushed before and after the handler, so that output which bypasses stdio would still fall
    // between the demo's own lines.
    std::fflush(stdout);
    const uint32_t result = port_client_cli_debug_fcot(cmd.get());
    std::fflush(stdout);
    std::printf("  handler result %u; what it sent:\n", result);
    std::fputs(describe_dumps(0).c_str(), stdout);

    say("\nThe same with pcctl's other subcommands: pcctl decode, encode, show, cli and tables.\n");
    // Only the debug request of step 7 decides the status here. Refused commands and failed
    // decodes are told in the text alone.
    return result == 0 ? 0 : 1;
}

}  // namespace pcctl
