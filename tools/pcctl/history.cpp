/*
 * Turns the text form of a history into records and files them in the simulated host's store.
 * parse_history reads one record from a line, handing the event, time, buffer and payload to a
 * helper each, and stops at the first bad line with its number in the message. load_history then
 * passes the records on in the order given. The built-in sample is written in the same syntax and
 * takes the same path as a file. The event and buffer helpers are also offered to outside callers
 * through thin wrappers.
 */
#include "history.h"

#include <sstream>

#include "bytes_io.h"
#include "numbers.h"
#include "pc_hist.h"
#include "pc_host.h"

namespace pcctl {

namespace {

// load_history files every record under this component, whatever its buffer or event.
constexpr uint32_t kComponent = 323;

// A number is tried before a name. The name lookup's 0 is taken as unknown, so event 0 can be
// given as a number but not by name. After a failure *event holds 0.
bool parse_event(const std::string &s, uint32_t *event) {
    uint64_t v = 0;
    if (parse_unsigned(s, 0xFFFFFFFFu, &v)) {
        *event = static_cast<uint32_t>(v);
        return true;
    }
    *event = __pc_log_event_t_str2enum(s.c_str());
    return *event != 0;
}

// SECONDS[.FRACTION], the fraction in decimal up to microseconds.
bool parse_time(const std::string &s, uint32_t *sec, uint32_t *usec) {
    const size_t dot = s.find('.');
    uint64_t whole = 0;
    // Without a dot, find gives npos and substr(0, npos) is the whole string, so one call covers
    // both forms.
    if (!parse_unsigned(s.substr(0, dot), 0xFFFFFFFFu, &whole)) {
        return false;
    }
    *sec = static_cast<uint32_t>(whole);
    *usec = 0;
    if (dot == std::string::npos) {
        return true;
    }
    const std::string frac = s.substr(dot + 1);
    // More than six digits are refused rather than rounded, and a dot with nothing after it is an
    // error.
    if (frac.empty() || frac.size() > 6) {
        return false;
    }
    uint32_t u = 0;
    for (size_t i = 0; i < 6; ++i) {
        // Short fractions are filled with zeros on the right, so the digits keep their decimal
        // place: ".25" becomes 250000 microseconds, while ".000125" becomes 125.
        const char c = i < frac.size() ? frac[i] : '0';
        if (c < '0' || c > '9') {
            return false;
        }
        u = u * 10 + static_cast<uint32_t>(c - '0');
    }
    *usec = u;
    return true;
}

struct BufferName {
    const char *name;
    uint32_t id;
};

// Each id is a buffer number shifted left by 24 bits, so parse_buffer reaches the same ids from
// the bare numbers 2 to 7: 4 gives 0x4000000, as "link-events" does. A new name here needs that
// range checked too.
constexpr BufferName kBuffers[] = {
    {"ts-update", 0x2000000},    {"ts-control", 0x3000000}, {"link-events", 0x4000000},
    {"control-cmds", 0x5000000}, {"detailed", 0x6000000},   {"opal-link-events", 0x7000000},
};

// Tries the fixed names, then LOG:PORT, then a plain number. *id is written only on success.
bool parse_buffer(const std::string &s, uint32_t *id) {
    for (const BufferName &b : kBuffers) {
        if (s == b.name) {
            *id = b.id;
            return true;
        }
    }
    uint64_t v = 0;
    const size_t colon = s.find(':');
    // Once there is a colon the text must be eth:N or opal:N with N up to 0xFFFF; it is not tried
    // as a number afterwards. "eth:1" becomes eth_log_buffer(1).
    if (colon != std::string::npos) {
        const std::string log = s.substr(0, colon);
        if ((log != "eth" && log != "opal") || !parse_unsigned(s.substr(colon + 1), 0xFFFF, &v)) {
            return false;
        }
        *id = log == "eth" ? eth_log_buffer(static_cast<uint32_t>(v))
                           : opal_log_buffer(static_cast<uint32_t>(v));
        return true;
    }
    if (!parse_unsigned(s, 0xFFFFFFFFu, &v)) {
        return false;
    }
    // A buffer number 2 to 7, or a whole buffer id.
    *id = v >= 2 && v <= 7 ? static_cast<uint32_t>(v) << 24 : static_cast<uint32_t>(v);
    return true;
}

// Text in double quotes with \\, \" and \n escapes.
bool parse_text(const std::string &s, std::vector<uint8_t> *out) {
    // The length test rejects a lone quote, which would otherwise count as both the opening and
    // the closing one.
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') {
        return false;
    }
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        char c = s[i];
        if (c == '\\') {
            // A backslash just before the last quote would escape that quote and leave the text
            // unclosed. In the four characters "a\" the backslash is at index 2, and 2 + 2 >= 4
            // refuses it.
            if (i + 2 >= s.size()) {
                return false;
            }
            c = s[++i];
            if (c == 'n') {
                c = '\n';
            } else if (c != '\\' && c != '"') {
                return false;
            }
        }
        out->push_back(static_cast<uint8_t>(c));
    }
    return true;
}

}  // namespace

bool parse_history_event(const std::string &text, uint32_t *event) {
    return parse_event(text, event);
}

bool parse_history_buffer(const std::string &text, uint32_t *buffer_id) {
    return parse_buffer(text, buffer_id);
}

bool parse_history(const std::string &text, const std::string &name, std::vector<HistRecord> &out,
                   std::string *error) {
    // Records are appended to out, which is not cleared first. After a failure it still holds
    // those from the lines before the bad one, so callers should go by the return value.
    std::istringstream in(text);
    std::string raw;
    int lineno = 0;
    // lineno is captured by reference, so the message names the line being read when the lambda is
    // called, not when it was made.
    auto fail = [&](const std::string &what) {
        if (error != nullptr) {
            *error = name + ":" + std::to_string(lineno) + ": " + what;
        }
        return false;
    };
    while (std::getline(in, raw)) {
        ++lineno;
        std::istringstream words(raw);
        std::string event, time, buffer;
        // A comment is recognised by its first character that is not a blank. A "#" further along
        // a line is part of that field.
        if (!(words >> event) || event[0] == '#') {
            continue;
        }
        if (!(words >> time >> buffer)) {
            return fail("expected EVENT TIME BUFFER PAYLOAD");
        }
        HistRecord r;
        if (!parse_event(event, &r.event)) {
            return fail("unknown event \"" + event + "\"");
        }
        if (!parse_time(time, &r.sec, &r.usec)) {
            return fail("bad time \"" + time + "\" (SECONDS or SECONDS.MICROSECONDS)");
        }
        if (!parse_buffer(buffer, &r.buffer_id)) {
            return fail("bad buffer \"" + buffer + "\"");
        }
        std::string rest;
        // The payload is the whole rest of the line, because both hex groups and quoted text may
        // contain blanks.
        std::getline(words, rest);
        const size_t first = rest.find_first_not_of(" \t");
        rest = first == std::string::npos ? "" : rest.substr(first);
        // Trailing blanks and the carriage return of a CR LF file have to go, since parse_text
        // expects the closing quote to be the very last character.
        while (!rest.empty() &&
               (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) {
            rest.pop_back();
        }
        // An empty payload must be written as "-", so a forgotten one is reported instead of
        // passing as empty.
        if (rest.empty()) {
            return fail("missing payload (use - for an empty one)");
        }
        if (rest == "-") {
            // empty payload
        } else if (rest[0] == '"') {
            if (!parse_text(rest, &r.payload)) {
                return fail("bad text payload");
            }
        } else {
            std::string err;
            auto bytes = parse_hex(rest, &err);
            if (!bytes) {
                return fail("bad payload: " + err);
            }
            r.payload = std::move(*bytes);
        }
        out.push_back(std::move(r));
    }
    return true;
}

bool load_history(const std::vector<HistRecord> &records, std::string *error) {
    // The host history store keeps PC_HOST_HIST_RECORDS_MAX records, all buffers together:
    // say so rather than let it refuse one.
    if (records.size() > PC_HOST_HIST_RECORDS_MAX) {
        if (error != nullptr) {
            *error = "the history holds " + std::to_string(records.size()) +
                     " records; the history store keeps at most " +
                     std::to_string(PC_HOST_HIST_RECORDS_MAX) + " (all buffers together)";
        }
        return false;
    }
    // Records that were added before a refusal stay in the store; nothing here takes them out
    // again. The number in the message counts records from 1 and is not a line number of the
    // history text.
    for (size_t i = 0; i < records.size(); ++i) {
        const HistRecord &r = records[i];
        const vigilhist_time_t t{r.sec, r.usec};
        // An empty payload is passed as a null pointer with length 0, rather than whatever data()
        // gives for an empty vector.
        const uint32_t st = pc_host_hist_add(kComponent, r.buffer_id, r.event, &t,
                                             r.payload.empty() ? nullptr : r.payload.data(),
                                             static_cast<uint32_t>(r.payload.size()));
        if (st != 0) {
            if (error != nullptr) {
                *error = "the history store refused record " + std::to_string(i + 1) + ": " +
                         kfault2str(st);
            }
            return false;
        }
    }
    return true;
}

// The text is built on the first call and lives until the program ends, so the reference stays
// valid. Speeds are hex words in Mb/s: 00002710 is 10000, 00009c40 is 40000 and 000186a0 is
// 100000. Records are grouped by buffer, not sorted by time, which parse_history does not check.
const std::string &sample_history() {
    // Link event payloads: interface index, status, third word, link state, speed, mdix,
    // flow control, duplex, sixth and seventh words. Interface 0x0101000N is Ethernet1/N.
    static const std::string text = R"(# pcctl sample history of a line card in slot 0
# EVENT                TIME               BUFFER           PAYLOAD
E_PC_LOG_IF_UP         1700000000.000125  link-events      01010001 00000000 00000000 02 00002710 0001 0000 01 00000000 00000000
E_PC_LOG_IF_UP         1700000003.250000  link-events      01010002 00000000 00000000 02 00009c40 0000 0001 01 00000000 00000000
E_PC_LOG_IF_DN_START   1700000100.000007  link-events      01010002 40e50003 00000000 03
E_PC_LOG_IF_DN         1700000100.500000  link-events      01010002 40e50003 00000000 03
E_PC_LOG_IF_UP         1700000200.000000  opal-link-events 01010003 00000000 00000000 02 000186a0 0000 0000 01 00000000 00000000
E_PC_LOG_IF_CMD        1700000001.000000  control-cmds     00000002 01010001 00000000
E_PC_LOG_IF_CMD        1700000001.000500  control-cmds     0000000c 01010001 00000000
E_PC_LOG_IF_CMD        1700000002.000000  control-cmds     00000009 01010002 40e50003
E_PC_LOG_IF_CMD        1700000001.000000  detailed         00000002 00000000
E_PC_LOG_IF_UP         1700000003.250000  detailed         01010002 00000000 00000000 02 00009c40 0000 0001 01 00000000 00000000
E_PC_LOG_IF_DN         1700000100.500000  detailed         01010002 40e50003 00000000 03
E_PC_LOG_INFO          1700000150.000000  detailed         "port client ready"
E_PC_LOG_TS_ENABLE     1700000010.000000  ts-control       -
E_PC_LOG_TS_DISABLE    1700000020.000000  ts-control       -
E_PC_LOG_TS_LOAD       1700000015.000000  ts-update        00001234
E_PC_LOG_IF_UP         1700000000.000125  eth:0            01010001 00000000 00000000 02 00002710 0001 0000 01 00000000 00000000
E_PC_LOG_IF_CMD        1700000001.000000  eth:0            00000002 00000000
E_PC_LOG_IF_UP         1700000003.250000  eth:1            01010002 00000000 00000000 02 00009c40 0000 0001 01 00000000 00000000
E_PC_LOG_IF_DN         1700000100.500000  eth:1            01010002 40e50003 00000000 03
E_PC_LOG_IF_UP         1700000200.000000  opal:2           01010003 00000000 00000000 02 000186a0 0000 0000 01 00000000 00000000
)";
    return text;
}

}  // namespace pcctl
