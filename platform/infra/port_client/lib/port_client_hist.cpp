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

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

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

// Texts of the link state and the speed: literals, so their data() ends in a NUL.
std::string_view link_state_text(uint32_t state) {
    return state == kLinkStateDown ? "DOWN" : "UP";
}

std::string_view speed_text(uint32_t speed) {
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

// A fault text as printf's "%s" shows it; the service promises never to return null.
const char *fault_text(uint32_t code) {
    const char *text = kfault2str(code);
    return text != nullptr ? text : "(null)";
}

// ---- output ----

// A text being built in a fixed array, cut to the array's size as snprintf cuts it.
template <size_t N>
class CutText {
  public:
    CutText() { text_[0] = '\0'; }
    void put(const char *s, size_t n) {
        const size_t room = N - 1 - len_;
        const size_t take = n < room ? n : room;
        std::memcpy(text_ + len_, s, take);
        len_ += take;
        text_[len_] = '\0';
    }
    void put(const char *s) { put(s, std::strlen(s)); }
    const char *c_str() const { return text_; }
    size_t size() const { return len_; }

  private:
    char text_[N];
    size_t len_ = 0;
};

// "%0<min_digits>u" (decimal) or "%0<min_digits>x" (lower-case hex) of a 32-bit value.
template <uint32_t Base>
class Digits {
  public:
    Digits(uint32_t value, size_t min_digits) {
        do {
            text_[--start_] = "0123456789abcdef"[value % Base];
            value /= Base;
        } while (value != 0);
        while (start_ > 0 && sizeof text_ - start_ < min_digits) {
            text_[--start_] = '0';
        }
    }
    const char *data() const { return text_ + start_; }
    size_t size() const { return sizeof text_ - start_; }

  private:
    char text_[10];  // any 32-bit value in either base
    size_t start_ = sizeof text_;
};

// One table row built in a local buffer and written to standard output with one fwrite
// (more if a long text overflows the buffer), in the bytes printf would have written.
class Row {
  public:
    Row() = default;
    Row(const Row &) = delete;
    Row &operator=(const Row &) = delete;
    ~Row() { flush(); }

    void put(const char *s, size_t n) {
        if (n > sizeof buf_ - len_) {
            flush();
            if (n > sizeof buf_) {
                (void)std::fwrite(s, 1, n, stdout);
                return;
            }
        }
        std::memcpy(buf_ + len_, s, n);
        len_ += n;
    }
    void put(const char *s) { put(s, std::strlen(s)); }
    // "%-<width>s" of a text of n characters
    void put_left(const char *s, size_t n, size_t width) {
        put(s, n);
        if (n < width) {
            pad(width - n);
        }
    }
    void put_left(const char *s, size_t width) { put_left(s, std::strlen(s), width); }
    void put_left(std::string_view s, size_t width) { put_left(s.data(), s.size(), width); }
    // "%0<width>lu" of a 32-bit value
    void put_zero_padded(uint32_t value, size_t width) {
        const Digits<10> digits(value, width);
        put(digits.data(), digits.size());
    }

  private:
    void pad(size_t n) {
        while (n > 0) {
            if (len_ == sizeof buf_) {
                flush();
            }
            const size_t room = sizeof buf_ - len_;
            const size_t take = n < room ? n : room;
            std::memset(buf_ + len_, ' ', take);
            len_ += take;
            n -= take;
        }
    }
    void flush() {
        if (len_ != 0) {
            (void)std::fwrite(buf_, 1, len_, stdout);
            len_ = 0;
        }
    }

    char buf_[256];
    size_t len_ = 0;
};

// ---- time texts ----
//
// Every record shows its time as the ctime text of its seconds in the local zone. ctime
// reads TZ on every call and loads the zone again when the value differs from the one it
// last loaded (and, with TZ unset, checks the system's zone file). Converting and
// formatting cost more than the rest of a row, and the records of a display come mostly
// in order, several in one second, so:
//   - the process keeps the TZ value under which the printer last called tzset, with a
//     generation that changes whenever that value changes. The zone that tzset loads is
//     the process's, so a thread may skip tzset only while TZ holds that value, which no
//     other thread has replaced since: each thread keeps a copy of the value and the
//     generation it was seen at. While TZ keeps the value, byte for byte, and the
//     generation stands, a conversion goes straight to localtime_r; anything else, or TZ
//     unset, goes to the process's copy, and calls tzset when TZ differs from it (or is
//     unset, which checks the system's zone file);
//   - each thread keeps the texts of the last second it converted, used again for the
//     same second while its copy of the zone holds.
// So a change of TZ shows from the next record on, as with ctime, whichever thread prints
// it. Taken on trust: nothing else in the process loads another zone and then sets TZ back
// to the value seen here without a tzset; records printed at the same time as TZ changes
// may show either zone; and with TZ unset, the system's zone file does not change between
// two records of the same second.

constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// "Www Mmm dd hh:mm:ss yyyy\n", as asctime writes it for a time of 1000 to 9999; asctime
// itself for anything else. Returns the text's length, 0 when there is none.
size_t format_clock(const struct tm &tm, char (&out)[64]) {
    static constexpr char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const bool plain = tm.tm_wday >= 0 && tm.tm_wday <= 6 && tm.tm_mon >= 0 && tm.tm_mon <= 11 &&
                       tm.tm_mday >= 1 && tm.tm_mday <= 31 && tm.tm_hour >= 0 && tm.tm_hour <= 23 &&
                       tm.tm_min >= 0 && tm.tm_min <= 59 && tm.tm_sec >= 0 && tm.tm_sec <= 60 &&
                       tm.tm_year >= 1000 - 1900 && tm.tm_year <= 9999 - 1900;
    if (!plain) {
        const char *text = std::asctime(&tm);
        if (text == nullptr) {
            return 0;
        }
        std::strncpy(out, text, sizeof out - 1);
        out[sizeof out - 1] = '\0';
        return std::strlen(out);
    }
    const auto two = [](char *p, int v) { std::memcpy(p, kTwoDigits + 2 * v, 2); };
    std::memcpy(out, kDays[tm.tm_wday], 3);
    out[3] = ' ';
    std::memcpy(out + 4, kMonths[tm.tm_mon], 3);
    out[7] = ' ';
    two(out + 8, tm.tm_mday);
    if (out[8] == '0') {
        out[8] = ' ';
    }
    out[10] = ' ';
    two(out + 11, tm.tm_hour);
    out[13] = ':';
    two(out + 14, tm.tm_min);
    out[16] = ':';
    two(out + 17, tm.tm_sec);
    out[19] = ' ';
    const int year = tm.tm_year + 1900;
    two(out + 20, year / 100);
    two(out + 22, year % 100);
    out[24] = '\n';
    out[25] = '\0';
    return 25;
}

constexpr size_t kZoneTextMax = 128;  // longer TZ values are loaded on every record

// A TZ value: known (it fits here, or TZ is unset) or not.
struct ZoneValue {
    bool known = false;
    bool set = false;              // TZ set or not
    char text[kZoneTextMax] = {};  // and its value

    bool holds(const char *tz) const {
        if (!known) {
            return false;
        }
        if (tz == nullptr) {
            return !set;
        }
        return set && std::strcmp(tz, text) == 0;
    }
    void take(const char *tz) {
        known = false;
        set = tz != nullptr;
        text[0] = '\0';
        if (tz != nullptr) {
            const size_t n = std::strlen(tz);
            if (n >= sizeof text) {
                return;
            }
            std::memcpy(text, tz, n + 1);
        }
        known = true;
    }
};

// The TZ value under which the printer last called tzset, for the whole process.
struct LoadedZone {
    std::mutex lock;
    ZoneValue value;                      // guarded by lock
    std::atomic<uint32_t> generation{1};  // changes whenever value does; 0 is never used
};

LoadedZone g_loaded_zone;

struct TimeTexts {
    uint32_t generation;  // of the process's zone when `zone` was copied from it (0: never)
    ZoneValue zone;       // the process's zone value at that generation
    bool cached;          // the texts below are those of `sec` in that zone
    uint32_t sec;
    char full[64];   // ctime text (header time), "\n" when there is none
    size_t row_len;  // the row form is full[4 .. 4 + row_len): no weekday, no newline

    std::string_view row() const { return {full + 4, row_len}; }
};

thread_local TimeTexts t_times;

// Makes the process's zone that of `tz`, calling tzset unless the printer last called it
// under this very value, and copies the process's value and generation into `c`.
void load_zone(TimeTexts &c, const char *tz) {
    LoadedZone &z = g_loaded_zone;
    const std::lock_guard<std::mutex> hold(z.lock);
    if (tz == nullptr || !z.value.holds(tz)) {
        tzset();
        if (!z.value.holds(tz)) {
            z.value.take(tz);
            uint32_t next = z.generation.load(std::memory_order_relaxed) + 1u;
            next = next != 0 ? next : 1u;
            z.generation.store(next, std::memory_order_release);
        }
    }
    c.zone = z.value;
    c.generation = z.generation.load(std::memory_order_relaxed);
}

// Time texts of `sec` in the local zone, from this thread's cache when it holds them.
const TimeTexts &time_texts(uint32_t sec) {
    TimeTexts &c = t_times;
    const char *tz = std::getenv("TZ");
    const bool zone_same =
        c.generation == g_loaded_zone.generation.load(std::memory_order_acquire) &&
        c.zone.holds(tz);
    if (zone_same && c.cached && c.sec == sec) {
        return c;
    }
    if (!zone_same || tz == nullptr) {
        load_zone(c, tz);
    }
    c.cached = false;
    c.row_len = 0;
    const time_t t = static_cast<time_t>(sec);
    struct tm tm {};
    size_t n = localtime_r(&t, &tm) != nullptr ? format_clock(tm, c.full) : 0;
    if (n == 0) {
        c.full[0] = '\n';
        c.full[1] = '\0';
        return c;
    }
    // The row form: the first 24 characters of the text, from the 5th on.
    n = n < 24 ? n : 24;
    c.row_len = n > 4 ? n - 4 : 0;
    c.sec = sec;
    c.cached = c.zone.known;
    return c;
}

// Start of every table row: "%-22s%08lu  " of the row time and the microseconds.
void put_row_time(Row &out, const vigilhist_time_t &time) {
    const TimeTexts &texts = time_texts(time.sec);
    out.put_left(texts.row(), 22);
    out.put_zero_padded(time.usec, 8);
    out.put("  ", 2);
}

void print_detailed_header(int32_t position, uint32_t event, int32_t length,
                           const vigilhist_time_t &time) {
    char fallback[32];
    const char *name = name_or_unknown(__pc_log_event_t_find(event), event, fallback);
    std::printf("%d) Event %s length:%d, at %lu usecs after %s", position, name, length,
                static_cast<unsigned long>(time.usec), time_texts(time.sec).full);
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
    Row out;
    put_row_time(out, *time);
    const InterfaceName ifname(e.if_index);
    const std::string_view state = link_state_text(e.state);
    const std::string_view speed = event == E_PC_LOG_IF_UP ? speed_text(e.speed) : "----";
    // snprintf into 50 bytes of "%s(0x%x)"
    CutText<50> status;
    status.put(fault_text(e.status));
    const Digits<16> hex(e.status, 1);
    status.put("(0x", 3);
    status.put(hex.data(), hex.size());
    status.put(")", 1);
    // "%-22s%08lu  %-14s %-6s%-7s%-24s"
    out.put_left(ifname.text, 14);
    out.put(" ", 1);
    out.put_left(speed, 6);
    out.put_left(state, 7);
    out.put_left(status.c_str(), status.size(), 24);
    return 0;
}

void print_link_detailed(const Record &r, uint32_t event, int32_t length, int32_t position,
                         const vigilhist_time_t &time) {
    const LinkEvent e = read_link_event(r, event);
    print_detailed_header(position, event, length, time);
    const InterfaceName ifname(e.if_index);
    std::printf("  %s(0x%x) Link status:%s(0x%x) \n", ifname.text, e.if_index,
                link_state_text(e.state).data(), e.state);
    std::printf("  Stsinfo:%s(0x%x)\n", fault_text(e.status), e.status);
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
    Row out;
    put_row_time(out, time);
    const InterfaceName ifname(if_index);
    // The name cut to 49 characters, without its first 9.
    char unknown[50];
    std::string_view shown;
    if (const char *name = __port_cmd_type_t_find(cmd); name != nullptr) {
        const size_t len = strnlen(name, sizeof unknown - 1);
        const size_t skip = len >= kCmdPrefixLen ? kCmdPrefixLen : len;
        shown = std::string_view(name + skip, len - skip);
    } else {
        std::snprintf(unknown, sizeof unknown, "UNKNOWN(0x%x)", cmd);
        shown = unknown;
    }
    // "%-22s%08lu  %-16s%-14s%-20s "
    out.put_left(ifname.text, 16);
    out.put_left(shown, 14);
    out.put_left(fault_text(error), 20);
    out.put(" ", 1);
}

void print_command_detailed(const Record &r, int32_t length, int32_t position,
                            const vigilhist_time_t &time) {
    const uint32_t cmd = r.be32(0);
    const uint32_t status = r.be32(4);
    print_detailed_header(position, E_PC_LOG_IF_CMD, length, time);
    const char *name = __port_cmd_type_t_find(cmd);
    std::printf("  Cmd:%s(0x%x) Status:%s(0x%x)\n  ", name != nullptr ? name : "UNKNOWN", cmd,
                fault_text(status), status);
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
    Row out;
    put_row_time(out, time);
    // snprintf into 64 bytes; no action text comes near that
    CutText<64> action;
    switch (event) {
        case E_PC_LOG_TS_DISABLE:
            action.put("Disable TS Check");
            break;
        case E_PC_LOG_TS_LOAD: {
            const Digits<16> hex(r.be32(0), 8);
            action.put("Update TS Value to ");
            action.put(hex.data(), hex.size());
            break;
        }
        case E_PC_LOG_TS_ENABLE:
            action.put("Enable TS Check");
            break;
        default:
            action.put("Unrecognized");
            break;
    }
    // "%-22s%08lu  %-44s"
    out.put_left(action.c_str(), action.size(), 44);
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
