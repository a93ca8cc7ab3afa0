/*
 * Builds parsed commands from values or text, runs the port client's show handlers on them, and
 * turns their printed output and the host's recorded dump calls into readable text. A
 * ParsedCommand owns the buffers that its raw pointers refer to, so it must outlive the handler
 * call. display() captures stdout while a handler runs, and a printer hook marks where each
 * history record ends so that lay_out can tidy the text. The active capture and the marks are
 * file-level state, so displays must run one at a time, not nested or in parallel.
 */
#include "shell.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "capture.h"
#include "numbers.h"
#include "pc_hist.h"
#include "pc_host.h"

namespace pcctl {

ParsedCommand::ParsedCommand(uint32_t cmd_id, int32_t reply_q, uint32_t bind_selector) {
    cmd_.cmd_id = cmd_id;
    cmd_.reply_qhandle = reply_q;
    cmd_.bind_selector = bind_selector;
}

void ParsedCommand::add(uint32_t id, uint32_t type, void *value) {
    auto p = std::make_unique<cli_cmd_param_t>();
    std::memset(p.get(), 0, sizeof *p);
    p->param_id = id;
    p->param_type = type;
    p->value = value;
    // The params array has a fixed size, and this test keeps the write inside it. A parameter
    // beyond the limit is still kept in params_ but is not visible through cmd_.
    if (cmd_.param_count < CLI_PARSED_CMD_MAX_PARAMS) {
        cmd_.params[cmd_.param_count++] = p.get();
    }
    params_.push_back(std::move(p));
}

void ParsedCommand::add_int(uint32_t id, int32_t value) {
    auto v = std::make_unique<uint8_t[]>(sizeof(int32_t));
    std::memcpy(v.get(), &value, sizeof value);
    add(id, CLI_PARAM_TYPE_INTEGER, v.get());
    // Moving the unique_ptr changes the owner, not the address, so the pointer already stored by
    // add() remains good. The same holds for strings and ranges.
    values_.push_back(std::move(v));
}

void ParsedCommand::add_string(uint32_t id, const std::string &value) {
    auto v = std::make_unique<uint8_t[]>(value.size() + 1);
    // The extra byte copies the terminator, so a handler can read the value as a C string.
    std::memcpy(v.get(), value.c_str(), value.size() + 1);
    add(id, CLI_PARAM_TYPE_STRING, v.get());
    values_.push_back(std::move(v));
}

void ParsedCommand::add_ranges(uint32_t id, const std::vector<cli_port_range_t> &ranges) {
    // The ranges lie directly behind the list header in one block, hence the header size plus one
    // element for each range. An empty vector gives a list whose range_count is 0.
    const size_t bytes = sizeof(cli_port_range_list_t) + ranges.size() * sizeof(cli_port_range_t);
    auto v = std::make_unique<uint8_t[]>(bytes);
    std::memset(v.get(), 0, bytes);
    auto *list = reinterpret_cast<cli_port_range_list_t *>(v.get());
    list->range_count = static_cast<uint32_t>(ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
        list->ranges[i] = ranges[i];
    }
    add(id, CLI_PARAM_TYPE_PORT_RANGE, v.get());
    values_.push_back(std::move(v));
}

namespace {

bool to_u32(const std::string &s, uint32_t *out) {
    uint64_t v = 0;
    // The limit passed here makes the narrowing cast below lossless. *out is written only on
    // success.
    if (!parse_unsigned(s, 0xFFFFFFFFu, &v)) {
        return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

// Accepts a 32-bit value in signed or unsigned spelling: "-1" and "0xFFFFFFFF" both give -1. Base
// 0 lets strtoll take hexadecimal with 0x and octal with a leading 0, so "010" is 8.
bool to_i32(const std::string &s, int32_t *out) {
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), &end, 0);
    // The empty test is needed because strtoll leaves end at the terminator for an empty string,
    // which would otherwise pass as 0. The range test is needed because long long is wider than
    // the result.
    if (s.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > UINT32_MAX) {
        return false;
    }
    *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

}  // namespace

bool ParsedCommand::add_param(const std::string &param_text, std::string *error) {
    const size_t c1 = param_text.find(':');
    // Only the first two colons separate fields, so a string value may contain more: "5:str:a:b"
    // has id 5 and value "a:b". A missing first colon carries npos into c2, which lets one test
    // below catch both cases.
    const size_t c2 = c1 == std::string::npos ? c1 : param_text.find(':', c1 + 1);
    // Returns false so that each error can be reported and returned in one statement. The add_
    // calls come after all parsing of their value, so a failed text leaves the command unchanged.
    auto fail = [&](const std::string &what) {
        if (error != nullptr) {
            *error = "--param " + param_text + ": " + what;
        }
        return false;
    };
    if (c2 == std::string::npos) {
        return fail("expected ID:TYPE:VALUE");
    }
    uint32_t id = 0;
    if (!to_u32(param_text.substr(0, c1), &id)) {
        return fail("the parameter id is not a number");
    }
    const std::string type = param_text.substr(c1 + 1, c2 - c1 - 1);
    const std::string value = param_text.substr(c2 + 1);
    if (type == "int") {
        int32_t v = 0;
        if (!to_i32(value, &v)) {
            return fail("not a 32-bit integer: " + value);
        }
        add_int(id, v);
    } else if (type == "str") {
        add_string(id, value);
    } else if (type == "range") {
        std::vector<cli_port_range_t> ranges;
        std::istringstream in(value);
        // "1-4,7" gives the ranges {1, 4} and {7, 7}. An empty value runs no iteration and adds an
        // empty list.
        for (std::string part; std::getline(in, part, ',');) {
            const size_t dash = part.find('-');
            cli_port_range_t r{};
            // Without a dash, substr(0, npos) is the whole part, and the same text then serves as
            // both first and last.
            if (!to_u32(part.substr(0, dash), &r.first) ||
                !to_u32(dash == std::string::npos ? part.substr(0, dash) : part.substr(dash + 1),
                        &r.last)) {
                return fail("a range is FIRST-LAST or PORT: " + part);
            }
            ranges.push_back(r);
        }
        add_ranges(id, ranges);
    } else {
        return fail("TYPE is int, str or range");
    }
    return true;
}

// The list is static, so the pointers that find_handler returns into it stay valid. Each name is
// the handler's own function name, and find_handler needs an exact match.
const std::vector<Handler> &handlers() {
    static const std::vector<Handler> list{
        {"port_client_cli_show_memstats", port_client_cli_show_memstats,
         "memory statistics (param id 2: detailed)"},
        {"port_client_cli_show_logging_level", port_client_cli_show_logging_level,
         "show the trace level"},
        {"port_client_cli_debug_trace_lvl", port_client_cli_debug_trace_lvl,
         "set the trace level (int parameter)"},
        {"port_client_cli_debug_show_hw_all", port_client_cli_debug_show_hw_all,
         "engine print-all, cmd id 2-5 (int: hardware port from 1)"},
        {"port_client_cli_debug_show_all", port_client_cli_debug_show_all,
         "engine print-all, cmd id 2-5 (int: CLI port)"},
        {"port_client_cli_debug_hw_fcot", port_client_cli_debug_hw_fcot,
         "transceiver debug, cmd id 2-7 (range: hardware ports from 1)"},
        {"port_client_cli_debug_fcot", port_client_cli_debug_fcot,
         "transceiver debug, cmd id 2-7, 12-16 (range: CLI ports; ids 5001-5005: option)"},
        {"port_client_cli_ude", port_client_cli_ude, "UDE debug, cmd id 8-11 (range: CLI ports)"},
        {"port_client_cli_cmd", port_client_cli_cmd,
         "port command debug, cmd id 17-19 (range: CLI ports; str: \"1;2\" arguments)"},
        {"port_client_cli_debug_show_event_log_hw_opal",
         port_client_cli_debug_show_event_log_hw_opal, "opal log of one port, cmd id 7 (int: hw)"},
        {"port_client_cli_debug_show_event_log_hw_eth", port_client_cli_debug_show_event_log_hw_eth,
         "Ethernet log of one port, cmd id 4 (int: hardware port from 1)"},
        {"port_client_cli_debug_show_event_log_opal", port_client_cli_debug_show_event_log_opal,
         "opal log of one port, cmd id 7 (int: CLI port)"},
        {"port_client_cli_debug_show_event_log_eth", port_client_cli_debug_show_event_log_eth,
         "Ethernet log of one port, cmd id 4 (int: CLI port)"},
        {"port_client_cli_debug_show_event_hw_opal_all",
         port_client_cli_debug_show_event_hw_opal_all, "opal logs of all hardware ports"},
        {"port_client_cli_debug_show_event_log_hw_eth_all",
         port_client_cli_debug_show_event_log_hw_eth_all, "Ethernet logs of all hardware ports"},
        {"port_client_cli_debug_show_event_log_opal_all",
         port_client_cli_debug_show_event_log_opal_all, "opal logs of all CLI ports"},
        {"port_client_cli_debug_show_event_log_eth_all",
         port_client_cli_debug_show_event_log_eth_all, "Ethernet logs of all CLI ports"},
    };
    return list;
}

const Handler *find_handler(const std::string &name) {
    for (const Handler &h : handlers()) {
        if (name == h.name) {
            return &h;
        }
    }
    return nullptr;
}

namespace {

uint32_t word_at(const pc_host_dump_call_t &c, size_t i) {
    uint32_t w = 0;
    // Checks the word's end against both the stated length and the storage, so a word that does
    // not fit completely reads as 0. With a block_len of 10, words 0 and 1 are read, but word 2
    // would end at byte 12 and gives 0.
    if ((i + 1) * 4 <= c.block_len && (i + 1) * 4 <= sizeof c.block) {
        std::memcpy(&w, c.block + i * 4, 4);
    }
    return w;
}

DumpField word(const char *name, uint32_t v, bool hex = false) {
    DumpField f;
    f.name = name;
    f.hex = hex;
    f.values.push_back(v);
    return f;
}

// Reads up to n consecutive words starting at word index first. The count comes from the block
// itself, so max stops a large count from running into the fields behind the array.
DumpField word_list(const char *name, const pc_host_dump_call_t &c, size_t first, uint32_t n,
                    uint32_t max, bool is_signed) {
    DumpField f;
    f.name = name;
    f.list = true;
    f.is_signed = is_signed;
    for (uint32_t i = 0; i < n && i < max; ++i) {
        const uint32_t w = word_at(c, first + i);
        // The cast through int32_t extends the sign: 0xFFFFFFFF becomes -1 in a signed list and
        // 4294967295 in an unsigned one.
        f.values.push_back(is_signed ? int64_t{static_cast<int32_t>(w)} : int64_t{w});
    }
    return f;
}

void print_field(std::string &out, const DumpField &f) {
    char buf[96];
    // A single value takes one line, in hex or decimal, and a field without a value prints as 0. A
    // list is appended value by value, so its length is not bound by buf.
    if (!f.list) {
        const auto v = static_cast<uint32_t>(f.values.empty() ? 0 : f.values.front());
        if (f.hex) {
            std::snprintf(buf, sizeof buf, "    %-12s 0x%08x\n", f.name.c_str(), v);
        } else {
            std::snprintf(buf, sizeof buf, "    %-12s %u\n", f.name.c_str(), v);
        }
        out += buf;
        return;
    }
    std::snprintf(buf, sizeof buf, "    %-12s", f.name.c_str());
    out += buf;
    if (f.values.empty()) {
        out += " (none)";
    }
    for (int64_t v : f.values) {
        if (f.is_signed) {
            std::snprintf(buf, sizeof buf, " %d", static_cast<int>(v));
        } else {
            std::snprintf(buf, sizeof buf, " %u", static_cast<uint32_t>(v));
        }
        out += buf;
    }
    out += '\n';
}

}  // namespace

// Picks a layout by dump name and block length together. A known name with another length falls
// through to the plain word listing, so its data is not shown under wrong labels.
std::vector<DumpField> dump_fields(const pc_host_dump_call_t &c) {
    std::vector<DumpField> out;
    const std::string name = c.name;
    if (name == "allocmon_dump_memstats" && c.block_len == 16) {
        out.push_back(word("word 0", word_at(c, 0)));
        out.push_back(word("detail", word_at(c, 1)));
        out.push_back(word("word 2", word_at(c, 2)));
        out.push_back(word("word 3", word_at(c, 3), true));
    } else if (name == "port_client_debug_show_trace_lvl" && c.block_len == 4) {
        out.push_back(word("word 0", word_at(c, 0)));
    } else if (name == "port_client_debug_cfg_trace_lvl" && c.block_len == 4) {
        out.push_back(word("level", word_at(c, 0)));
    } else if (name == "port_client_debug_eng_print_all" && c.block_len == 8) {
        out.push_back(word("mode", word_at(c, 0)));
        out.push_back(word("target", word_at(c, 1), true));
    } else if ((name == "port_client_debug_fcot" || name == "port_client_debug_ude" ||
                name == "port_client_debug_cmd") &&
               c.block_len == sizeof(pc_debug_port_req_t)) {
        // The port array takes all PC_DEBUG_PORT_MAX slots whatever the count, so the option is at
        // word 2 + PC_DEBUG_PORT_MAX, followed by the argument count and the arguments. The counts
        // are printed as found, while word_list caps the number of values listed.
        const uint32_t count = word_at(c, 1);
        out.push_back(word("sub_cmd", word_at(c, 0)));
        out.push_back(word("port_count", count));
        out.push_back(word_list("ports", c, 2, count, PC_DEBUG_PORT_MAX, false));
        out.push_back(word("option", word_at(c, 2 + PC_DEBUG_PORT_MAX)));
        const uint32_t args = word_at(c, 3 + PC_DEBUG_PORT_MAX);
        out.push_back(word("arg_count", args));
        out.push_back(word_list("args", c, 4 + PC_DEBUG_PORT_MAX, args, PC_DEBUG_ARG_MAX, true));
    } else {
        // Any other block is listed as numbered hex words, bounded by both its length and the
        // storage. An empty block gives no fields.
        for (size_t i = 0; i * 4 < c.block_len && i * 4 < sizeof c.block; ++i) {
            const std::string label = "word " + std::to_string(i);
            out.push_back(word(label.c_str(), word_at(c, i), true));
        }
    }
    return out;
}

namespace {

void describe_block(std::string &out, const pc_host_dump_call_t &c) {
    for (const DumpField &f : dump_fields(c)) {
        print_field(out, f);
    }
}

}  // namespace

// Reports the recorded calls from index first onwards. A caller can note pc_host_dump_count()
// before running a handler and pass it here to see just the calls added since; a value at or past
// the count gives an empty string.
std::string describe_dumps(uint32_t first) {
    std::string out;
    const uint32_t n = pc_host_dump_count();
    for (uint32_t i = first; i < n; ++i) {
        const pc_host_dump_call_t *c = pc_host_dump_call(i);
        if (c == nullptr) {
            continue;
        }
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "  dump \"%s\" to {0x%08x, %u} on queue %d, %u-byte block:\n", c->name,
                      c->target.node, c->target.service, c->qhandle, c->block_len);
        out += buf;
        describe_block(out, *c);
    }
    return out;
}

namespace {

// Non-null only while display() is running a handler. It tells print_and_mark whether there is a
// capture to take marks from.
StdoutCapture *g_capture = nullptr;
std::vector<size_t> g_marks;

uint32_t print_and_mark(const void *payload, int32_t length, uint32_t event,
                        const vigilhist_time_t *time, int32_t position, uint32_t extra) {
    // The record must be printed before the mark is taken, because the mark stands for the end of
    // its output. The printer's result is passed back unchanged.
    const uint32_t r = pc_hist_print_event(payload, length, event, time, position, extra);
    if (g_capture != nullptr) {
        g_marks.push_back(g_capture->mark());
    }
    return r;
}

// Each record's output ends on a line end, without trailing blanks.
std::string lay_out(const std::string &raw, const std::vector<size_t> &marks) {
    std::string out;
    size_t from = 0;
    for (size_t mark : marks) {
        // Skips a mark that goes backwards or lies past the text. This keeps from <= mark <=
        // raw.size(), which the substr calls rely on.
        if (mark < from || mark > raw.size()) {
            continue;
        }
        // Example: "a  b\nc" with marks 3 and 5 is cut into "a  ", "b\n" and the tail "c", and
        // comes out as "a\nb\nc".
        std::string seg = raw.substr(from, mark - from);
        while (!seg.empty() && (seg.back() == ' ' || seg.back() == '\t')) {
            seg.pop_back();
        }
        // A segment of nothing but blanks is empty by now and adds no line. One that already ends
        // in a line end does not get a second.
        if (!seg.empty() && seg.back() != '\n') {
            seg += '\n';
        }
        out += seg;
        from = mark;
    }
    // Text after the last mark is kept as it is, so output without any marks passes through
    // unchanged.
    out += raw.substr(from);
    return out;
}

}  // namespace

// The hook may stay installed between displays: with no active capture, print_and_mark just
// forwards to pc_hist_print_event.
void install_printer() {
    pc_host_hist_set_printer(PC_HIST_COMP_ID, print_and_mark);
}

Display display(const std::function<uint32_t()> &show) {
    install_printer();
    Display d;
    StdoutCapture cap;
    g_capture = &cap;
    // Marks from an earlier display are offsets into other text and must go before the handler
    // prints.
    g_marks.clear();
    d.status = show();
    // Cleared before the capture is taken and destroyed, so a record printed later cannot reach a
    // dead local object.
    g_capture = nullptr;
    const std::string raw = cap.take();
    d.text = lay_out(raw, g_marks);
    return d;
}

namespace {

struct CardLog {
    const char *name;
    uint32_t (*show)(void *);
};

// show_log looks names up here and log_names lists them from here, so a new entry reaches both.
constexpr CardLog kCardLogs[] = {
    {"link-events", show_port_client_link_event_logs},
    {"opal-link-events", show_port_client_opal_link_event_logs},
    {"control-cmds", show_port_client_control_cmd_logs},
    {"detailed", show_port_client_event_hist_info_logs},
    {"ts-update", port_client_cli_show_ts_update},
    {"ts-control", port_client_cli_show_ts_control},
};

// Shell command ids of the one-port event log displays.
constexpr uint32_t kEthLogCmd = 4;
constexpr uint32_t kOpalLogCmd = 7;

// Picks one of eight handlers by log kind, one port or all, and hardware or CLI numbering. For
// example, opal with one false and hw true gives port_client_cli_debug_show_event_hw_opal_all.
handler_fn port_log_handler(bool opal, bool one, bool hw) {
    if (opal) {
        return one ? (hw ? port_client_cli_debug_show_event_log_hw_opal
                         : port_client_cli_debug_show_event_log_opal)
                   : (hw ? port_client_cli_debug_show_event_hw_opal_all
                         : port_client_cli_debug_show_event_log_opal_all);
    }
    return one ? (hw ? port_client_cli_debug_show_event_log_hw_eth
                     : port_client_cli_debug_show_event_log_eth)
               : (hw ? port_client_cli_debug_show_event_log_hw_eth_all
                     : port_client_cli_debug_show_event_log_eth_all);
}

}  // namespace

const std::vector<std::string> &log_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const CardLog &l : kCardLogs) {
            v.emplace_back(l.name);
        }
        // These two are not in kCardLogs because they need a parsed command. show_log compares
        // against the same literals, so a change here must be made there too.
        v.emplace_back("eth-log");
        v.emplace_back("opal-log");
        return v;
    }();
    return names;
}

// Checks the whole request before anything runs, so on failure *out is untouched and *error, if
// given, holds the reason. The port's range is not checked here; log_port_on_card does that.
bool show_log(const std::string &log, bool has_port, uint32_t port, bool hw, Display *out,
              std::string *error) {
    const CardLog *card_log = nullptr;
    for (const CardLog &l : kCardLogs) {
        if (log == l.name) {
            card_log = &l;
        }
    }
    const bool port_log = log == "eth-log" || log == "opal-log";
    if (card_log == nullptr && !port_log) {
        if (error != nullptr) {
            *error = "unknown LOG " + log;
        }
        return false;
    }
    // The card-wide displays have no way to receive a port or a numbering choice, so such a
    // request is refused rather than having its options ignored.
    if (card_log != nullptr && (has_port || hw)) {
        if (error != nullptr) {
            *error = "a port and hardware numbering apply to eth-log and opal-log only";
        }
        return false;
    }
    if (card_log != nullptr) {
        // The card displays take a void pointer, so they get the address of a local that nothing
        // here reads back.
        int context = 0;
        *out = display([&] { return card_log->show(&context); });
        return true;
    }
    const bool opal = log == "opal-log";
    ParsedCommand cmd(opal ? kOpalLogCmd : kEthLogCmd);
    if (has_port) {
        // The port travels as integer parameter 1. Without a port the command has no parameters,
        // and has_port selects an all-ports handler below.
        cmd.add_int(1, static_cast<int32_t>(port));
    }
    // display() runs the function before it returns, so capturing fn and cmd by reference is
    // sound: both outlive the call.
    const handler_fn fn = port_log_handler(opal, has_port, hw);
    *out = display([&] { return fn(cmd.get()); });
    return true;
}

bool log_port_on_card(const Card &card, uint32_t port, bool hw, std::string *error) {
    // CLI numbering has its own count only on a card in breakout with more than one port per
    // hardware port; otherwise hw_ports is the limit for both. With breakout, bkout_count 4,
    // hw_ports 48 and cli_ports 192, port 100 passes as a CLI port but not as a hardware port.
    const uint32_t ports =
        !hw && card.breakout && card.bkout_count > 1 ? card.cli_ports : card.hw_ports;
    // Ports count from 1, so 0 is rejected, and a card with a count of 0 accepts no port.
    if (port == 0 || port > ports) {
        if (error != nullptr) {
            *error = std::to_string(port) + ": the card has " + (hw ? "hardware" : "CLI") +
                     " ports 1 to " + std::to_string(ports);
        }
        return false;
    }
    return true;
}

}  // namespace pcctl
