// Event history display: name lookups, show commands, the record printer's four layouts,
// and whole displays replayed by the host history store.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pc_bytes.h"
#include "pc_capture.h"
#include "pc_hist.h"
#include "pc_host.h"
#include "pc_port_cmd.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A fault text the host's overrides cannot give (longer than they hold, or none at all) for
// one armed code; every other code, and every code while none is armed, gets the host's
// text (see kfault2str below).
struct FaultTextOverride {
    // The code defaults to 0, which is also the host's success code, so kfault2str tests armed
    // before it compares codes. Without this flag, every lookup of code 0 would give an empty text
    // while nothing is armed.
    bool armed = false;
    uint32_t code = 0;
    // A std::string cannot hold a null pointer, so "no text at all" needs its own flag. An empty
    // text with null false is a different case: kfault2str then returns "".
    bool null = false;
    std::string text;
};
// One slot for the whole program: arming a second code replaces the first. The pointer kfault2str
// hands out points into this text, so it is good until the slot is next armed or cleared.
FaultTextOverride g_fault_override;

// Arms the override for the length of a scope. Clearing in the destructor means that a test left
// early by a failed ASSERT does not pass its override on to the next test.
class ArmFaultText {
  public:
    // The text is copied into the slot, so the caller's buffer need not outlive the call. A null
    // text sets the null flag and stores "" because a std::string must not be built from a null
    // pointer.
    ArmFaultText(uint32_t code, const char *text) {
        g_fault_override = {true, code, text == nullptr, text != nullptr ? text : ""};
    }
    ~ArmFaultText() { g_fault_override = {}; }
    // A copy would clear the shared slot when it is destroyed, while the original still counted on
    // it being armed.
    ArmFaultText(const ArmFaultText &) = delete;
    ArmFaultText &operator=(const ArmFaultText &) = delete;
};

}  // namespace

// Stands in for the host's fault texts in this test program; the library finds it first.
extern "C" const char *kfault2str(uint32_t code) {
    // Both conditions must hold, so a test that arms 0x99 still gets "Success" for code 0 in the
    // same row.
    if (g_fault_override.armed && code == g_fault_override.code) {
        return g_fault_override.null ? nullptr : g_fault_override.text.c_str();
    }
    using fn = const char *(*)(uint32_t);
    // RTLD_NEXT starts the search after the object that holds this function, so it finds the
    // host's definition. Calling kfault2str by name here would recurse without end. The static is
    // initialised once, on the first call that reaches it.
    static const fn host = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "kfault2str"));
    return host(code);
}

namespace {

// ---- expected texts, written from the display's formats ----

std::string sp(size_t n) {
    return std::string(n, ' ');
}

// A text left-aligned in a column of `width` characters (longer texts are not cut).
std::string col(const std::string &text, size_t width) {
    // Works like printf's "%-14s": "Ethernet2/5" has 11 characters and gets 3 blanks at width 14.
    // The size test also keeps the unsigned subtraction from wrapping when the text is longer than
    // the column.
    return text.size() >= width ? text : text + sp(width - text.size());
}

// Strings at namespace scope are initialised in the order of their definitions, so the dashes must
// stay above the banner that is built from them. The same holds for the two pairs below.
const std::string kLinkDashes =
    "----" + sp(28) + "------" + sp(8) + "-----" + sp(2) + "-----" + sp(2) + "------\n";
// The title widths add up to the row's columns: "Time" and 28 blanks make the 32 characters of the
// time text, "PortNo" and 8 make the 14 of the interface name, and "Speed" and 2 make the 7 of the
// separating blank and the 6-wide speed.
const std::string kLinkBanner = "*************** Port Client Link Events Log ***************\n" +
                                kLinkDashes + "Time" + sp(28) + "PortNo" + sp(8) + "Speed" + sp(2) +
                                "Event" + sp(2) + "Stsinfo\n" + kLinkDashes;

const std::string kCmdDashes =
    "----" + sp(28) + "------" + sp(10) + "-----------" + sp(3) + "-------\n";
// Here too the titles line up with the rows: 32 characters for the time, 6 + 10 = 16 for the
// interface, 11 + 3 = 14 for the action, and then the error text.
const std::string kCmdBanner =
    "*************** Port Client Control Commands Log ***************\n" + kCmdDashes + "Time" +
    sp(28) + "PortNo" + sp(10) + "Port Action" + sp(3) + "ErrCode\n" + kCmdDashes;

// The 10 blanks after the last title belong to the expected output, although they cannot be seen
// on a terminal. Trimming them would make every timestamp banner comparison fail.
const std::string kTsDashes = "----" + sp(28) + "---------" + sp(10) + "\n";
const std::string kTsBanner = "*************** Port Client Timestamp Log ***************\n" +
                              kTsDashes + "Time" + sp(28) + "TS Action" + sp(10) + "\n" + kTsDashes;

// 1700000000 is Tue Nov 14 22:13:20 2023 in UTC.
constexpr vigilhist_time_t kT1{1700000000u, 7u};
// This is 61 seconds after kT1, so minute and second both differ in the expected text, and its
// microseconds have six digits to show the zero fill to eight.
constexpr vigilhist_time_t kT2{1700000061u, 123456u};
// A row's time is the ctime text without its weekday and newline (20 characters), two blanks, the
// microseconds filled with zeros to eight digits, and two more blanks: 32 characters in all.
const std::string kT1Row = "Nov 14 22:13:20 2023  00000007  ";
const std::string kT2Row = "Nov 14 22:14:21 2023  00123456  ";
// The detailed header writes the microseconds without zero fill and keeps the whole ctime text,
// weekday and newline included. That newline ends the header line.
const std::string kT1Header = "at 7 usecs after Tue Nov 14 22:13:20 2023\n";
const std::string kT2Header = "at 123456 usecs after Tue Nov 14 22:14:21 2023\n";

constexpr uint32_t kBadArg = 0x40E50003u;
// At 24 characters this text is wider than the 20 of the command log's error column, and with
// "(0x40e50003)" behind it wider than the 24 of the link log's status column. Rows that show it
// therefore have no padding there.
const std::string kBadArgText = "Invalid argument or size";

// The detailed listing shows this index as 0x1020005, the number that the expected texts spell
// out.
const uint32_t kEth25 = pc_host_make_if_index(PC_HOST_IF_TYPE_ETHERNET, 2, 5);
const uint32_t kEth112 = pc_host_make_if_index(PC_HOST_IF_TYPE_ETHERNET, 1, 12);

// ---- records ----

struct LinkFields {
    // The fields stand in record order and default to 0, so a test can give just the leading ones:
    // {kEth25, 0, 2, 40000} sets interface, status, state and speed and leaves the last three at
    // 0.
    uint32_t if_index = 0;
    uint32_t status = 0;
    uint8_t state = 0;
    uint32_t speed = 0;
    uint16_t mdix = 0;
    uint16_t fc = 0;
    uint8_t duplex = 0;
};

// A full 22-byte link event; `size` cuts it short.
Bytes link_record(const LinkFields &f, size_t size = 22) {
    // The record is built whole and then cut, so a short record has the same leading bytes as the
    // full one. Fields are big-endian and packed: the state byte at 12 puts the speed at the odd
    // offset 13. A size of 13 ends just after the state, the form a down event has.
    Bytes b(22, 0);
    pc::store_be32(&b[0], f.if_index);
    pc::store_be32(&b[4], f.status);
    pc::store_be32(&b[8], 0xDEADBEEFu);  // never shown
    b[12] = f.state;
    pc::store_be32(&b[13], f.speed);
    pc::store_be16(&b[17], f.mdix);
    pc::store_be16(&b[19], f.fc);
    b[21] = f.duplex;
    b.resize(size);
    return b;
}

// The last two words are named by offset because their meaning depends on the view. The command
// table reads word4 as the interface and word8 as the error, whereas the detailed listing reads
// word4 as the status and does not show word8.
Bytes cmd_record(uint32_t cmd, uint32_t word4, uint32_t word8) {
    Bytes b(12);
    pc::store_be32(&b[0], cmd);
    pc::store_be32(&b[4], word4);
    pc::store_be32(&b[8], word8);
    return b;
}

Bytes be32_record(uint32_t v) {
    Bytes b(4);
    pc::store_be32(&b[0], v);
    return b;
}

// The terminating zero is left out, so the printer has to stop at the record's length; with
// print's exact-size block, reading on for a terminator would leave the heap block.
Bytes text_record(const char *text) {
    return Bytes(text, text + std::strlen(text));
}

// Common ground for the printer tests. instance_name_is picks the view: 4 and 7 give link events
// as table rows, 5 does so for port commands, and other combinations give the detailed listing.
// Timestamp events are rows in every view.
class Hist : public ::testing::Test {
  protected:
    void SetUp() override {
        // The host's state, the view and TZ belong to the whole process, so a value left by one
        // test would change the output of the next. TearDown restores the same state for whatever
        // runs after the fixture.
        pc_host_reset();
        instance_name_is = 0;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        pc_host_reset();
        instance_name_is = 0;
        setenv("TZ", "UTC", 1);
        tzset();
    }

    struct Printed {
        uint32_t status;
        std::string out;
    };

    // Prints `record` from a heap block of exactly its size (so that the sanitizers catch
    // any read past it), with `length` defaulting to that size.
    static Printed print(const Bytes &record, uint32_t event, int32_t position = 1,
                         const vigilhist_time_t &time = kT1) {
        return print_len(record, static_cast<int32_t>(record.size()), event, position, time);
    }
    // Takes the length apart from the bytes, so that a test can claim fewer bytes than there are,
    // or a negative number of them.
    static Printed print_len(const Bytes &record, int32_t length, uint32_t event,
                             int32_t position = 1, const vigilhist_time_t &time = kT1) {
        // The size is read once: GCC at -O3 otherwise treats the copy's size and the
        // block's as unrelated and warns of a write into a block of size 0.
        const size_t size = record.size();
        // A new-expression for 0 bytes still gives a pointer that is not null. That matters for
        // empty records: the printer refuses a null payload with status 1, while the data() of an
        // empty vector may be null.
        std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
        std::copy_n(record.data(), size, block.get());
        Printed p{};
        p.out = pctest::capture_stdout([&] {
            // The block and the time are alive throughout the call. The status is set inside the
            // captured function, so output and status come from the same print.
            p.status = pc_hist_print_event(block.get(), length, event, &time, position, 0);
        });
        return p;
    }
};

// ---- name lookups ----

struct EnumCase {
    uint32_t value;
    const char *name;
};

// The ids run without a gap from 0x1430000 to 0x143000A. The tests below use the next value,
// 0x143000B, as an id without a name, so a name added there means choosing a new unnamed id for
// them.
const EnumCase kLogEvents[] = {
    {0x1430000, "E_PC_LOG_IF_CMD"},      {0x1430001, "E_PC_LOG_IF_UP"},
    {0x1430002, "E_PC_LOG_IF_DN_START"}, {0x1430003, "E_PC_LOG_IF_DN"},
    {0x1430004, "E_PC_LOG_IF_ZEL"},      {0x1430005, "E_PC_LOG_IF_FCOT"},
    {0x1430006, "E_PC_LOG_IF_GENERAL"},  {0x1430007, "E_PC_LOG_TS_ENABLE"},
    {0x1430008, "E_PC_LOG_TS_DISABLE"},  {0x1430009, "E_PC_LOG_TS_LOAD"},
    {0x143000A, "E_PC_LOG_INFO"},
};

// The values fall into separate groups. Numbers just beside them, such as 6, 0x1F, 0x21 and
// 0x730003, serve below as values without an entry.
const EnumCase kEntryTypes[] = {
    {0, "E_INTERRUPT"},        {1, "E_IOCTL_B"},
    {2, "E_IOCTL_E"},          {3, "E_QBUS_RX"},
    {4, "E_QBUS_TX"},          {5, "E_QBUS_DR"},
    {0x20, "E_INVALID"},       {0x730000, "E_DEBUG"},
    {0x730001, "E_DEBUG_DSF"}, {0x730002, "E_DEBUG_INTERNAL"},
    {0x190000, "E_MOD_ACT"},
};

// Converts ASCII letters by hand, so the result does not depend on the locale. Digits and
// underscores stay as they are.
std::string lower(const char *s) {
    std::string r(s);
    for (char &c : r) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return r;
}

TEST(HistLookups, EveryEventIdConvertsBothWays) {
    for (const EnumCase &c : kLogEvents) {
        SCOPED_TRACE(c.name);
        // A missing entry ends the test here, under the name given by the trace, before the
        // comparisons that need a text.
        ASSERT_NE(__pc_log_event_t_find(c.value), nullptr);
        EXPECT_STREQ(__pc_log_event_t_find(c.value), c.name);
        EXPECT_EQ(__pc_log_event_t_str2enum(c.name), c.value);
        // Names are matched without regard to case: "e_pc_log_if_up" gives 0x1430001 just as the
        // capital form does.
        EXPECT_EQ(__pc_log_event_t_str2enum(lower(c.name).c_str()), c.value);
    }
}

TEST(HistLookups, EveryEntryTypeConvertsBothWays) {
    for (const EnumCase &c : kEntryTypes) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(__vigilhist_ent_t_find(c.value), nullptr);
        EXPECT_STREQ(__vigilhist_ent_t_find(c.value), c.name);
        // E_INTERRUPT has the value 0, which is also the answer for a text without a match. For
        // that one entry the find checks above are what shows that the table holds it.
        EXPECT_EQ(__vigilhist_ent_t_str2enum(c.name), c.value);
        EXPECT_EQ(__vigilhist_ent_t_str2enum(lower(c.name).c_str()), c.value);
    }
}

TEST(HistLookups, ValuesWithoutEntryGiveNull) {
    // 0x142FFFF and 0x143000B lie just outside the range of ids. 0x81430000 is the first id with
    // bit 31 set: the lookup does not strip that bit, although the printer does so before it looks
    // for a name.
    const uint32_t events[] = {0, 0x143000B, 0x142FFFF, 0x81430000u, 0xFFFFFFFFu};
    for (uint32_t v : events) {
        EXPECT_EQ(__pc_log_event_t_find(v), nullptr) << std::hex << v;
    }
    const uint32_t types[] = {6, 0x1F, 0x21, 0x730003, 0x190001, 0xFFFFFFFFu};
    for (uint32_t v : types) {
        EXPECT_EQ(__vigilhist_ent_t_find(v), nullptr) << std::hex << v;
    }
}

TEST(HistLookups, TextsWithoutMatchGiveZero) {
    // A match needs the whole text: a bare prefix, a blank at either end and a name one letter
    // short all fail. "E_DEBUG_DSF" is a real name, but of the other table.
    const char *texts[] = {
        "", "E_PC_LOG_", "E_PC_LOG_INFO ", " E_PC_LOG_INFO", "E_PC_LOG_INF", "E_DEBUG_DSF"};
    for (const char *t : texts) {
        EXPECT_EQ(__pc_log_event_t_str2enum(t), 0u) << '"' << t << '"';
    }
    // A null text is answered with 0 like any other text without a match.
    EXPECT_EQ(__pc_log_event_t_str2enum(nullptr), 0u);
    EXPECT_EQ(__vigilhist_ent_t_str2enum(""), 0u);
    EXPECT_EQ(__vigilhist_ent_t_str2enum("E_DEBUG_"), 0u);
    EXPECT_EQ(__vigilhist_ent_t_str2enum("E_PC_LOG_INFO"), 0u);
    EXPECT_EQ(__vigilhist_ent_t_str2enum(nullptr), 0u);
}

// ---- show commands ----

constexpr uint32_t kUnchanged = 0xFFFFFFFFu;

struct ShowCase {
    const char *name;
    uint32_t (*fn)(void *);
    uint32_t buffer_id;
    uint32_t instance;  // kUnchanged: instance_name_is is left alone
    // Marks the two commands that behave differently at the edges: they refuse a null context with
    // status 1 before asking the service, and they answer 0 even when the service fails.
    bool timestamps;
};

// In the first four entries the view number equals the top byte of the buffer id, such as 6 for
// 0x6000000. The timestamp commands leave the view alone, which works because their rows look the
// same in every view.
const ShowCase kShows[] = {
    {"event_hist_info", show_port_client_event_hist_info_logs, 0x6000000u, 6, false},
    {"control_cmd", show_port_client_control_cmd_logs, 0x5000000u, 5, false},
    {"opal_link", show_port_client_opal_link_event_logs, 0x7000000u, 7, false},
    {"link", show_port_client_link_event_logs, 0x4000000u, 4, false},
    {"ts_control", port_client_cli_show_ts_control, 0x3000000u, kUnchanged, true},
    {"ts_update", port_client_cli_show_ts_update, 0x2000000u, kUnchanged, true},
};

TEST_F(Hist, ShowCommandsAskForTheirBuffer) {
    int context = 0;
    for (const ShowCase &c : kShows) {
        SCOPED_TRACE(c.name);
        pc_host_reset();
        // No command sets the view to 9, so afterwards it tells a command that sets its own view
        // from one that leaves it untouched. The status starts at 99 in the same way, so a 0 must
        // come from the command.
        instance_name_is = 9;
        uint32_t status = 99;
        const std::string out = pctest::capture_stdout([&] { status = c.fn(&context); });
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(out, "");
        EXPECT_EQ(instance_name_is, c.instance == kUnchanged ? 9u : c.instance);
        // The host is reset on each pass, so the count covers this command alone. The assertion
        // has to come first because the lines below read through the call at index 0.
        ASSERT_EQ(pc_host_show_count(), 1u);
        const pc_host_show_call_t *call = pc_host_show_call(0);
        EXPECT_EQ(call->context, &context);
        EXPECT_EQ(call->service.node, 0xFE000000u);
        EXPECT_EQ(call->service.service, 181u);
        EXPECT_EQ(call->comp, 323u);
        EXPECT_EQ(call->buffer_id, c.buffer_id);
        EXPECT_EQ(call->flag, 0u);
    }
}

TEST_F(Hist, ShowCommandsWithNullContext) {
    for (const ShowCase &c : kShows) {
        SCOPED_TRACE(c.name);
        pc_host_reset();
        instance_name_is = 9;
        const uint32_t status = c.fn(nullptr);
        // The timestamp commands stop before they reach the service, so no call is recorded. The
        // other four pass the null context on and still set their view.
        if (c.timestamps) {
            EXPECT_EQ(status, 1u);
            EXPECT_EQ(pc_host_show_count(), 0u);
            EXPECT_EQ(instance_name_is, 9u);
        } else {
            EXPECT_EQ(status, 0u);
            ASSERT_EQ(pc_host_show_count(), 1u);
            EXPECT_EQ(pc_host_show_call(0)->context, nullptr);
            EXPECT_EQ(instance_name_is, c.instance);
        }
    }
}

TEST_F(Hist, ShowCommandsWhenTheServiceFails) {
    int context = 0;
    for (const ShowCase &c : kShows) {
        SCOPED_TRACE(c.name);
        pc_host_reset();
        pc_host_fail(PC_HOST_FN_SHOW_HIST, kBadArg);
        const uint32_t status = c.fn(&context);
        // Four commands hand the service's status to the caller. The timestamp commands drop it
        // and answer 0, so their callers cannot see the failure in the status.
        EXPECT_EQ(status, c.timestamps ? 0u : kBadArg);
        EXPECT_EQ(pc_host_show_count(), 1u);
    }
}

// ---- link events log ----

TEST_F(Hist, LinkUpRowWithBannerAtPositionOne) {
    instance_name_is = 4;
    // In field order: interface, status 0, state 2 (up), speed 40000, mdix 1, flow control 2,
    // duplex 1. The table shows just the first four; the rest appear in the detailed listing.
    const Bytes rec = link_record({kEth25, 0, 2, 40000, 1, 2, 1});
    const Printed p = print(rec, E_PC_LOG_IF_UP);
    EXPECT_EQ(p.status, 0u);
    EXPECT_EQ(p.out, kLinkBanner + kT1Row + col("Ethernet2/5", 14) + " " + col("40G", 6) +
                         col("UP", 7) + col("Success(0x0)", 24));
    // The title line is "Time", 28 blanks, then "PortNo".
    EXPECT_NE(p.out.find("\nTime                            PortNo"), std::string::npos);
}

TEST_F(Hist, LinkRowsWithoutBannerPastPositionOne) {
    // The banner depends on the position being exactly 1, so 0 and -1 go without it just like 2 or
    // 100. View 7 prints the same row as view 4.
    const int32_t positions[] = {2, 3, 100, 0, -1};
    instance_name_is = 7;
    const Bytes rec = link_record({kEth25, 0, 2, 10000, 0, 0, 0});
    for (int32_t pos : positions) {
        SCOPED_TRACE(pos);
        EXPECT_EQ(print(rec, E_PC_LOG_IF_UP, pos).out, kT1Row + col("Ethernet2/5", 14) + " " +
                                                           col("10G", 6) + col("UP", 7) +
                                                           col("Success(0x0)", 24));
    }
}

TEST_F(Hist, LinkUpSpeedNames) {
    // Speeds are matched exactly and not rounded to a neighbour: 40001 and 25000 give "----" just
    // as 0 does.
    struct {
        uint32_t speed;
        const char *text;
    } const cases[] = {{10, "10M"},     {100, "100M"},    {1000, "1G"},         {10000, "10G"},
                       {40000, "40G"},  {100000, "100G"}, {0, "----"},          {1, "----"},
                       {25000, "----"}, {40001, "----"},  {0xFFFFFFFFu, "----"}};
    instance_name_is = 4;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.speed);
        EXPECT_EQ(print(link_record({kEth25, 0, 0, c.speed}), E_PC_LOG_IF_UP, 2).out,
                  kT1Row + col("Ethernet2/5", 14) + " " + col(c.text, 6) + col("UP", 7) +
                      col("Success(0x0)", 24));
    }
}

TEST_F(Hist, LinkStateByteThreeIsDown) {
    // Two separate rules meet here. The state byte alone decides between UP and DOWN, so a down
    // event with state 2 reads "UP". The event alone decides whether a speed is shown, so an up
    // event with state 3 still shows "1G".
    struct {
        uint32_t event;
        uint8_t state;
        const char *speed;
        const char *text;
    } const cases[] = {
        {E_PC_LOG_IF_UP, 3, "1G", "DOWN"},       {E_PC_LOG_IF_UP, 0, "1G", "UP"},
        {E_PC_LOG_IF_UP, 255, "1G", "UP"},       {E_PC_LOG_IF_DN, 3, "----", "DOWN"},
        {E_PC_LOG_IF_DN, 2, "----", "UP"},       {E_PC_LOG_IF_DN_START, 3, "----", "DOWN"},
        {E_PC_LOG_IF_DN_START, 4, "----", "UP"},
    };
    instance_name_is = 4;
    for (const auto &c : cases) {
        // Braced to int because a uint8_t would be streamed as a character instead of a number.
        SCOPED_TRACE(testing::Message() << std::hex << c.event << " state " << int{c.state});
        EXPECT_EQ(print(link_record({kEth112, kBadArg, c.state, 1000}), c.event, 2).out,
                  kT1Row + col("Ethernet1/12", 14) + " " + col(c.speed, 6) + col(c.text, 7) +
                      kBadArgText + "(0x40e50003)");
    }
}

TEST_F(Hist, LinkDownRowsIgnoreTheSpeedBytes) {
    instance_name_is = 7;
    for (uint32_t event : {E_PC_LOG_IF_DN, E_PC_LOG_IF_DN_START}) {
        SCOPED_TRACE(event);
        // The full 22 bytes, with a known speed in them, and the 13 bytes a down event has.
        for (size_t size : {22u, 13u}) {
            // Both sizes must give the same row. With 22 bytes a valid 40000 is present, and the
            // dashes show that the event and not the missing bytes suppresses it.
            EXPECT_EQ(print(link_record({kEth25, 0, 3, 40000}, size), event, 2).out,
                      kT1Row + col("Ethernet2/5", 14) + " " + col("----", 6) + col("DOWN", 7) +
                          col("Success(0x0)", 24));
        }
    }
}

TEST_F(Hist, LinkRowStatusTextIsCutToFortyNineCharacters) {
    const std::string long_text(60, 'x');
    pc_host_set_fault_text(0x1234, long_text.c_str());
    instance_name_is = 4;
    // 60 letters and the 8 characters of "(0x1234)" make 68. The first 49 are all letters, so the
    // code is cut off entirely, and no padding follows because 49 is past the column's 24.
    const std::string status = (long_text + "(0x1234)").substr(0, 49);
    EXPECT_EQ(print(link_record({kEth25, 0x1234, 0, 100}), E_PC_LOG_IF_UP, 2).out,
              kT1Row + col("Ethernet2/5", 14) + " " + col("100M", 6) + col("UP", 7) + status);
}

TEST_F(Hist, LinkRowWithAnInterfaceWithoutName) {
    // The failure is tied to kEth25. The row is still printed, with 14 blanks where the name would
    // be, so the columns after it keep their places.
    pc_host_fail_for(PC_HOST_FN_IF_SPRINTF, kEth25, kBadArg);
    instance_name_is = 4;
    EXPECT_EQ(print(link_record({kEth25, 0, 0, 100}), E_PC_LOG_IF_UP, 2).out,
              kT1Row + sp(14) + " " + col("100M", 6) + col("UP", 7) + col("Success(0x0)", 24));
}

// ---- detailed listing of link events ----

TEST_F(Hist, LinkEventsOutsideTheLinkViewsAreDetailed) {
    // Speed 0x9c40 at 13, mdix 2 at 17, flow control 3 at 19, duplex 1 at 21.
    const Bytes up = link_record({kEth25, 0, 2, 40000, 2, 3, 1});
    // At 13 bytes the record stops after the state, so the 40000 given here is cut away. A down
    // event has no speed line in the listing in any case.
    const Bytes down = link_record({kEth25, kBadArg, 3, 40000}, 13);
    // The last line does not follow record order: duplex comes from offset 21 but is printed ahead
    // of mdix and flow control. The values 1, 2 and 3 differ so that a swapped pair would show.
    const std::string up_text = "1) Event E_PC_LOG_IF_UP length:22, " + kT1Header +
                                "  Ethernet2/5(0x1020005) Link status:UP(0x2) \n"
                                "  Stsinfo:Success(0x0)\n"
                                "  Speed:0x9c40 Duplex:0x1 Mdix:0x2 FC:0x3\n";
    const std::string down_text = "1) Event E_PC_LOG_IF_DN length:13, " + kT1Header +
                                  "  Ethernet2/5(0x1020005) Link status:DOWN(0x3) \n"
                                  "  Stsinfo:" +
                                  kBadArgText + "(0x40e50003)\n";
    // Every view other than 4 and 7 lists link events in detail. That includes 5, whose table is
    // for port commands alone, and 8, which no command sets.
    for (uint32_t view : {0u, 5u, 6u, 3u, 8u}) {
        SCOPED_TRACE(view);
        instance_name_is = view;
        EXPECT_EQ(print(up, E_PC_LOG_IF_UP).out, up_text);
        EXPECT_EQ(print(down, E_PC_LOG_IF_DN).out, down_text);
    }
    instance_name_is = 6;
    // The number in front of the header is the position passed in, here 4, and the printer keeps
    // no count of its own.
    EXPECT_EQ(print(down, E_PC_LOG_IF_DN_START, 4).out,
              "4) Event E_PC_LOG_IF_DN_START length:13, " + kT1Header +
                  "  Ethernet2/5(0x1020005) Link status:DOWN(0x3) \n"
                  "  Stsinfo:" +
                  kBadArgText + "(0x40e50003)\n");
}

// ---- control commands log ----

TEST_F(Hist, ControlCommandRows) {
    instance_name_is = 5;
    // In this view the second word is the interface and the third the error. The row drops the
    // "PORT_CMD_" prefix from the name, whereas the detailed listing keeps it.
    const Printed first = print(cmd_record(PORT_CMD_ENABLE, kEth25, 0), E_PC_LOG_IF_CMD);
    EXPECT_EQ(first.status, 0u);
    EXPECT_EQ(first.out, kCmdBanner + kT1Row + col("Ethernet2/5", 16) + col("ENABLE", 14) +
                             col("Success", 20) + " ");
    // These cover the column overflows and the unnamed codes. The 30-letter action is wider than
    // its 14 columns, so the error text follows it without a blank. PORT_CMD_MAX has a name like
    // any other command, while 0, 126 and 0xffffffff fall back to UNKNOWN with their value in hex.
    struct {
        uint32_t cmd;
        uint32_t error;
        std::string action;
        std::string error_text;
    } const cases[] = {
        {PORT_CMD_RESET, kBadArg, "RESET", kBadArgText},
        {PORT_CMD_MAX, 0, "MAX", "Success"},
        {PORT_CMD_DROP_SA_MISS_ACTIVE_AND_SHADOW, 0x777, "DROP_SA_MISS_ACTIVE_AND_SHADOW",
         "Unknown fault 0x00000777"},
        {0, 0, "UNKNOWN(0x0)", "Success"},
        {126, 0, "UNKNOWN(0x7e)", "Success"},
        {0xFFFFFFFFu, 0, "UNKNOWN(0xffffffff)", "Success"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        EXPECT_EQ(
            print(cmd_record(c.cmd, kEth112, c.error), E_PC_LOG_IF_CMD, 2).out,
            kT1Row + col("Ethernet1/12", 16) + col(c.action, 14) + col(c.error_text, 20) + " ");
    }
}

TEST_F(Hist, PortCommandsOutsideViewFiveAreDetailed) {
    for (uint32_t view : {0u, 4u, 6u, 7u}) {
        SCOPED_TRACE(view);
        instance_name_is = view;
        // The third word holds 0xABC, yet the status reads Success(0x0), because the detailed
        // listing takes it from the second word. The text ends in a newline and two blanks, so
        // whatever is printed next starts after those blanks.
        EXPECT_EQ(print(cmd_record(PORT_CMD_ENABLE, 0, 0xABC), E_PC_LOG_IF_CMD).out,
                  "1) Event E_PC_LOG_IF_CMD length:12, " + kT1Header +
                      "  Cmd:PORT_CMD_ENABLE(0x2) Status:Success(0x0)\n  ");
    }
    instance_name_is = 6;
    EXPECT_EQ(print(cmd_record(126, kBadArg, 0), E_PC_LOG_IF_CMD, 3, kT2).out,
              "3) Event E_PC_LOG_IF_CMD length:12, " + kT2Header +
                  "  Cmd:UNKNOWN(0x7e) Status:" + kBadArgText + "(0x40e50003)\n  ");
}

// ---- timestamp log ----

TEST_F(Hist, TimestampRowsInEveryView) {
    // The event alone picks this layout. Loading takes its value from the record and shows eight
    // hex digits, so 4660 becomes 00001234. Enabling and disabling do not use the record, which
    // may be empty or hold unused bytes.
    struct {
        uint32_t event;
        Bytes record;
        const char *action;
    } const cases[] = {
        {E_PC_LOG_TS_LOAD, be32_record(4660), "Update TS Value to 00001234"},
        {E_PC_LOG_TS_LOAD, be32_record(0xCAFEF00Du), "Update TS Value to cafef00d"},
        {E_PC_LOG_TS_ENABLE, {}, "Enable TS Check"},
        {E_PC_LOG_TS_DISABLE, be32_record(5), "Disable TS Check"},
    };
    for (uint32_t view : {0u, 2u, 3u, 4u, 5u, 6u, 7u}) {
        instance_name_is = view;
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << "view " << view << " " << c.action);
            // The loading text has 27 characters, so 17 blanks fill its 44 columns. A row has no
            // newline, which is why rows in the whole displays below are joined directly.
            const std::string row = kT1Row + col(c.action, 44);
            EXPECT_EQ(print(c.record, c.event, 1).out, kTsBanner + row);
            for (int32_t pos : {2, 0, -1}) {
                EXPECT_EQ(print(c.record, c.event, pos).out, row);
            }
        }
    }
}

// ---- other records: detailed header and text ----

TEST_F(Hist, TextRecordsPrintTheirBytes) {
    instance_name_is = 6;
    EXPECT_EQ(print(text_record("hello"), E_PC_LOG_INFO).out,
              "1) Event E_PC_LOG_INFO length:5, " + kT1Header + "hello\n");
    struct {
        uint32_t event;
        const char *name;
    } const kinds[] = {{E_PC_LOG_IF_ZEL, "E_PC_LOG_IF_ZEL"},
                       {E_PC_LOG_IF_FCOT, "E_PC_LOG_IF_FCOT"},
                       {E_PC_LOG_IF_GENERAL, "E_PC_LOG_IF_GENERAL"},
                       {E_PC_LOG_INFO, "E_PC_LOG_INFO"}};
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        // The table views 4 and 5 make no difference here: these four kinds are printed as header
        // and text in every view tried.
        for (uint32_t view : {0u, 4u, 5u, 7u}) {
            instance_name_is = view;
            EXPECT_EQ(
                print(text_record("sfp inserted"), k.event, 2, kT2).out,
                std::string("2) Event ") + k.name + " length:12, " + kT2Header + "sfp inserted\n");
        }
    }
}

TEST_F(Hist, TextRecordsStopAtTheirLengthOrAZeroByte) {
    instance_name_is = 6;
    // The header reports the record's length, 5, although the text ends at the zero byte after
    // "ab". The bytes behind that zero are not shown.
    const Bytes with_zero = {'a', 'b', 0, 'c', 'd'};
    EXPECT_EQ(print(with_zero, E_PC_LOG_INFO).out,
              "1) Event E_PC_LOG_INFO length:5, " + kT1Header + "ab\n");
    // A length shorter than the bytes at hand: only that many are printed.
    EXPECT_EQ(print_len(text_record("hello"), 3, E_PC_LOG_IF_GENERAL).out,
              "1) Event E_PC_LOG_IF_GENERAL length:3, " + kT1Header + "hel\n");
    // An empty record still gets its closing newline, after the one that ends the header.
    EXPECT_EQ(print(Bytes{}, E_PC_LOG_INFO).out,
              "1) Event E_PC_LOG_INFO length:0, " + kT1Header + "\n");
}

TEST_F(Hist, EventsWithoutNameGetTheHeaderAlone) {
    // Names come from the event table alone: E_DEBUG is known as an entry type but is an unknown
    // event. The record's bytes are not printed for such events, so "hello" shows up just as a
    // length of 5.
    struct {
        uint32_t event;
        const char *name;
    } const cases[] = {
        {0x143000B, "UNKNOWN(0x143000b)"}, {0x1430100, "UNKNOWN(0x1430100)"},   {0, "UNKNOWN(0x0)"},
        {E_DEBUG, "UNKNOWN(0x730000)"},    {0x7FFFFFFF, "UNKNOWN(0x7fffffff)"},
    };
    for (uint32_t view : {0u, 4u, 5u, 6u}) {
        instance_name_is = view;
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(print(text_record("hello"), c.event, 1).out,
                      std::string("1) Event ") + c.name + " length:5, " + kT1Header);
        }
    }
}

// ---- bit 31 of the event id ----

TEST_F(Hist, MarkedEventsPrintAsTheirUnmarkedSelves) {
    // One record for each layout, with the view that selects it. The last case has no name, and
    // its output has to match as well, so the mark must not appear in the UNKNOWN number either.
    struct {
        uint32_t view;
        uint32_t event;
        Bytes record;
    } const cases[] = {
        {4, E_PC_LOG_IF_UP, link_record({kEth25, 0, 2, 40000})},
        {7, E_PC_LOG_IF_DN, link_record({kEth25, 0, 3}, 13)},
        {6, E_PC_LOG_IF_DN_START, link_record({kEth25, 0, 3}, 13)},
        {6, E_PC_LOG_IF_UP, link_record({kEth25, 0, 2, 100, 1, 1, 1})},
        {5, E_PC_LOG_IF_CMD, cmd_record(PORT_CMD_SPEED, kEth25, 0)},
        {6, E_PC_LOG_IF_CMD, cmd_record(PORT_CMD_SPEED, 0, 0)},
        {0, E_PC_LOG_TS_LOAD, be32_record(0x1234)},
        {0, E_PC_LOG_TS_ENABLE, {}},
        {0, E_PC_LOG_TS_DISABLE, {}},
        {6, E_PC_LOG_INFO, text_record("note")},
        {6, 0x143000B, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.event << " view " << c.view);
        instance_name_is = c.view;
        // Position 1 covers the banners and position 2 the bare rows, so the mark must be gone
        // before either is chosen.
        for (int32_t pos : {1, 2}) {
            const Printed plain = print(c.record, c.event, pos);
            const Printed marked = print(c.record, c.event | PC_HIST_EVENT_MARK, pos);
            // Without this check two empty outputs would count as equal and the comparison would
            // prove nothing.
            EXPECT_FALSE(plain.out.empty());
            EXPECT_EQ(marked.out, plain.out);
            EXPECT_EQ(marked.status, 0u);
        }
    }
    // Compares a marked event with a written-out text, so this does not rest on the unmarked print
    // being right.
    EXPECT_EQ(print(be32_record(0x1234), E_PC_LOG_TS_LOAD | PC_HIST_EVENT_MARK, 2).out,
              kT1Row + col("Update TS Value to 00001234", 44));
}

// ---- time texts ----

TEST_F(Hist, TimeTextsFollowTheLocalZone) {
    // The seconds are unsigned: 0x80000000 is in 2038 and 0xFFFFFFFF in 2106, not before 1970.
    // Microseconds of more than eight digits widen the column instead of being cut. In a TZ value
    // the sign counts westward, so "EET-2" is two hours ahead of UTC and "XYZ+5" five hours
    // behind.
    struct {
        const char *tz;
        vigilhist_time_t time;
        const char *row;
        const char *header;
    } const cases[] = {
        {"UTC",
         {0, 7},
         "Jan  1 00:00:00 1970  00000007  ",
         "at 7 usecs after Thu Jan  1 00:00:00 1970\n"},
        {"UTC",
         {0xFFFFFFFFu, 999999},
         "Feb  7 06:28:15 2106  00999999  ",
         "at 999999 usecs after Sun Feb  7 06:28:15 2106\n"},
        {"UTC",
         {0x80000000u, 0},
         "Jan 19 03:14:08 2038  00000000  ",
         "at 0 usecs after Tue Jan 19 03:14:08 2038\n"},
        {"EET-2",
         {0, 4294967295u},
         "Jan  1 02:00:00 1970  4294967295  ",
         "at 4294967295 usecs after Thu Jan  1 02:00:00 1970\n"},
        {"XYZ+5",
         {1700000000u, 12},
         "Nov 14 17:13:20 2023  00000012  ",
         "at 12 usecs after Tue Nov 14 17:13:20 2023\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(print(be32_record(1), E_PC_LOG_TS_ENABLE, 2, c.time).out,
                  c.row + col("Enable TS Check", 44));
        instance_name_is = 6;
        // The header text already ends its line. The newline added here is the one that closes the
        // empty text record.
        EXPECT_EQ(print(Bytes{}, E_PC_LOG_IF_GENERAL, 1, c.time).out,
                  std::string("1) Event E_PC_LOG_IF_GENERAL length:0, ") + c.header + "\n");
    }
}

TEST_F(Hist, NullTimeShowsTheEpoch) {
    // The printer is called directly because print takes its time by reference and cannot pass a
    // null one. A null time is shown as second 0 and microsecond 0, and the print still succeeds.
    uint8_t value[4] = {0, 0, 0x12, 0x34};
    std::string out = pctest::capture_stdout(
        [&] { EXPECT_EQ(pc_hist_print_event(value, 4, E_PC_LOG_TS_LOAD, nullptr, 2, 0), 0u); });
    EXPECT_EQ(out, "Jan  1 00:00:00 1970  00000000  " + col("Update TS Value to 00001234", 44));
}

// ---- null payload ----

TEST_F(Hist, NullPayloadIsRefused) {
    const uint32_t events[] = {E_PC_LOG_IF_UP, E_PC_LOG_IF_CMD, E_PC_LOG_TS_LOAD, E_PC_LOG_INFO,
                               0x143000B};
    // The refusal comes before the view, the event or the position has any effect: the message is
    // the same for all of them, and no banner appears although the position is 1.
    for (uint32_t view : {0u, 4u, 5u, 6u, 7u}) {
        instance_name_is = view;
        for (uint32_t event : events) {
            SCOPED_TRACE(testing::Message() << std::hex << event << " view " << view);
            // Starts at the success value, so the 1 expected below has to come from the call.
            uint32_t status = 0;
            const std::string out = pctest::capture_stdout(
                [&] { status = pc_hist_print_event(nullptr, 22, event, &kT1, 1, 0); });
            EXPECT_EQ(status, 1u);
            EXPECT_EQ(out, "NULL buffer pointer\n");
        }
    }
}

// ---- short records: fields past the length read as 0, no byte past it is read ----

TEST_F(Hist, ShortLinkRecordsShowMissingFieldsAsZero) {
    // Each two-byte field has two different bytes, so reading them in the wrong order or from the
    // wrong offset would change the number shown.
    const Bytes full = link_record({kEth25, kBadArg, 3, 40000, 0x0102, 0x0304, 0x05});
    struct {
        size_t size;
        std::string row;
        std::string detail;
    } const cases[] = {
        {0,
         col("Interface0x00000000", 14) + " " + col("----", 6) + col("UP", 7) +
             col("Success(0x0)", 24),
         "  Interface0x00000000(0x0) Link status:UP(0x0) \n  Stsinfo:Success(0x0)\n"
         "  Speed:0x0 Duplex:0x0 Mdix:0x0 FC:0x0\n"},
        {7, col("Ethernet2/5", 14) + " " + col("----", 6) + col("UP", 7) + col("Success(0x0)", 24),
         "  Ethernet2/5(0x1020005) Link status:UP(0x0) \n  Stsinfo:Success(0x0)\n"
         "  Speed:0x0 Duplex:0x0 Mdix:0x0 FC:0x0\n"},
        {12,
         col("Ethernet2/5", 14) + " " + col("----", 6) + col("UP", 7) + kBadArgText +
             "(0x40e50003)",
         "  Ethernet2/5(0x1020005) Link status:UP(0x0) \n  Stsinfo:" + kBadArgText +
             "(0x40e50003)\n  Speed:0x0 Duplex:0x0 Mdix:0x0 FC:0x0\n"},
        {16,
         col("Ethernet2/5", 14) + " " + col("----", 6) + col("DOWN", 7) + kBadArgText +
             "(0x40e50003)",
         "  Ethernet2/5(0x1020005) Link status:DOWN(0x3) \n  Stsinfo:" + kBadArgText +
             "(0x40e50003)\n  Speed:0x0 Duplex:0x0 Mdix:0x0 FC:0x0\n"},
        {20,
         col("Ethernet2/5", 14) + " " + col("40G", 6) + col("DOWN", 7) + kBadArgText +
             "(0x40e50003)",
         "  Ethernet2/5(0x1020005) Link status:DOWN(0x3) \n  Stsinfo:" + kBadArgText +
             "(0x40e50003)\n  Speed:0x9c40 Duplex:0x0 Mdix:0x102 FC:0x0\n"},
        {21,
         col("Ethernet2/5", 14) + " " + col("40G", 6) + col("DOWN", 7) + kBadArgText +
             "(0x40e50003)",
         "  Ethernet2/5(0x1020005) Link status:DOWN(0x3) \n  Stsinfo:" + kBadArgText +
             "(0x40e50003)\n  Speed:0x9c40 Duplex:0x0 Mdix:0x102 FC:0x304\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes rec(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.size));
        instance_name_is = 4;
        EXPECT_EQ(print(rec, E_PC_LOG_IF_UP, 2).out, kT1Row + c.row);
        instance_name_is = 6;
        EXPECT_EQ(print(rec, E_PC_LOG_IF_UP).out,
                  "1) Event E_PC_LOG_IF_UP length:" + std::to_string(c.size) + ", " + kT1Header +
                      c.detail);
    }
}

TEST_F(Hist, ShortCommandAndTimestampRecords) {
    // The second and third words are both nonzero, so the views can be told apart. At 11 bytes the
    // third word is incomplete: the table shows error 0 as Success, while the detailed listing
    // takes the complete second word, the interface index 0x01020005, as its status.
    const Bytes full = cmd_record(PORT_CMD_ENABLE, kEth25, kBadArg);
    struct {
        size_t size;
        std::string row;
        std::string detail;
    } const cases[] = {
        {0, col("Interface0x00000000", 16) + col("UNKNOWN(0x0)", 14) + col("Success", 20) + " ",
         "  Cmd:UNKNOWN(0x0) Status:Success(0x0)\n  "},
        {3, col("Interface0x00000000", 16) + col("UNKNOWN(0x0)", 14) + col("Success", 20) + " ",
         "  Cmd:UNKNOWN(0x0) Status:Success(0x0)\n  "},
        {4, col("Interface0x00000000", 16) + col("ENABLE", 14) + col("Success", 20) + " ",
         "  Cmd:PORT_CMD_ENABLE(0x2) Status:Success(0x0)\n  "},
        {11, col("Ethernet2/5", 16) + col("ENABLE", 14) + col("Success", 20) + " ",
         "  Cmd:PORT_CMD_ENABLE(0x2) Status:Unknown fault 0x01020005(0x1020005)\n  "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes rec(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.size));
        instance_name_is = 5;
        EXPECT_EQ(print(rec, E_PC_LOG_IF_CMD, 2).out, kT1Row + c.row);
        instance_name_is = 6;
        EXPECT_EQ(print(rec, E_PC_LOG_IF_CMD).out,
                  "1) Event E_PC_LOG_IF_CMD length:" + std::to_string(c.size) + ", " + kT1Header +
                      c.detail);
    }
    for (size_t size : {0u, 1u, 3u}) {
        SCOPED_TRACE(size);
        // All bytes are 0xFF, so a value pieced together from the bytes present would be visible.
        // An incomplete word has to give 00000000.
        const Bytes rec(size, 0xFF);
        EXPECT_EQ(print(rec, E_PC_LOG_TS_LOAD, 2).out,
                  kT1Row + col("Update TS Value to 00000000", 44));
    }
}

TEST_F(Hist, NegativeLengthPrintsNoPayloadBytes) {
    // The bytes are there, but the length says there are none.
    const Bytes link = link_record({kEth25, kBadArg, 3, 40000, 1, 1, 1});
    const std::string zero_row = kT1Row + col("Interface0x00000000", 14) + " ";
    instance_name_is = 4;
    // A negative length must count as no bytes at all. Taken as unsigned, -1 would become
    // 4294967295 and let every field through.
    EXPECT_EQ(print_len(link, -1, E_PC_LOG_IF_UP, 2).out,
              zero_row + col("----", 6) + col("UP", 7) + col("Success(0x0)", 24));
    instance_name_is = 5;
    // INT32_MIN is the extreme case, since its negation does not fit in an int32_t.
    EXPECT_EQ(
        print_len(cmd_record(PORT_CMD_ENABLE, kEth25, kBadArg), INT32_MIN, E_PC_LOG_IF_CMD, 2).out,
        kT1Row + col("Interface0x00000000", 16) + col("UNKNOWN(0x0)", 14) + col("Success", 20) +
            " ");
    instance_name_is = 6;
    // The payload is treated as empty, but the header still shows the length exactly as it was
    // given, here -22.
    EXPECT_EQ(print_len(link, -22, E_PC_LOG_IF_DN).out,
              "1) Event E_PC_LOG_IF_DN length:-22, " + kT1Header +
                  "  Interface0x00000000(0x0) Link status:UP(0x0) \n  Stsinfo:Success(0x0)\n");
    EXPECT_EQ(print_len(text_record("hello"), -5, E_PC_LOG_INFO).out,
              "1) Event E_PC_LOG_INFO length:-5, " + kT1Header + "\n");
    EXPECT_EQ(print_len(be32_record(0x1234), -4, E_PC_LOG_TS_LOAD, 2).out,
              kT1Row + col("Update TS Value to 00000000", 44));
}

// Every kind of record at every length short of its full layout, in every view: whatever
// is shown, the sanitizer preset sees no read past the record's heap block.
TEST_F(Hist, EveryShortRecordStaysInsideItsBytes) {
    // Each record is given at its full size and the loop below cuts it, so a 22-byte up event is
    // printed 23 times in each view, from size 0 to 22.
    const struct {
        uint32_t event;
        Bytes full;
    } kinds[] = {
        {E_PC_LOG_IF_UP, link_record({kEth25, 1, 3, 40000, 1, 2, 3})},
        {E_PC_LOG_IF_DN_START, link_record({kEth25, 1, 3}, 13)},
        {E_PC_LOG_IF_DN, link_record({kEth25, 1, 3}, 13)},
        {E_PC_LOG_IF_CMD, cmd_record(PORT_CMD_ENABLE, kEth25, 1)},
        {E_PC_LOG_TS_LOAD, be32_record(0x1234)},
        {E_PC_LOG_TS_ENABLE, be32_record(1)},
        {E_PC_LOG_TS_DISABLE, be32_record(1)},
        {E_PC_LOG_IF_ZEL, text_record("zel")},
        {E_PC_LOG_IF_FCOT, text_record("fcot text")},
        {E_PC_LOG_IF_GENERAL, text_record("general")},
        {E_PC_LOG_INFO, text_record("info")},
        {0x143000B, be32_record(1)},
    };
    for (uint32_t view : {0u, 4u, 5u, 6u, 7u}) {
        instance_name_is = view;
        for (const auto &k : kinds) {
            for (size_t size = 0; size <= k.full.size(); ++size) {
                SCOPED_TRACE(testing::Message() << std::hex << k.event << std::dec << " view "
                                                << view << " size " << size);
                const Bytes rec(k.full.begin(), k.full.begin() + static_cast<std::ptrdiff_t>(size));
                // Position 1 takes the banner path as well. The checks are loose on purpose: a cut
                // record must still print something and succeed, and the exact block made by print
                // exposes any read too far.
                const Printed p = print(rec, k.event, 1);
                EXPECT_EQ(p.status, 0u);
                EXPECT_FALSE(p.out.empty());
            }
        }
    }
}

// ---- the time texts of successive records ----

// Each step sets TZ (without calling tzset: the printer must see the change itself) and
// prints a timestamp row and a detailed header for one second.
TEST_F(Hist, TimeTextsOfSuccessiveRecords) {
    // These values agree in their first 201 characters and differ in the last one. A printer that
    // compared or kept just the start of TZ would miss the change from one to the other.
    const std::string long_zone_2 = std::string(200, 'A') + "-2";
    const std::string long_zone_3 = std::string(200, 'A') + "-3";
    const std::string zone_2 = std::string(100, 'B') + "-2";
    const std::string zone_3 = std::string(100, 'B') + "-3";
    // Central European rules: the clock goes from 01:59:59 to 03:00:00 on the last Sunday in March
    // and from 02:59:59 back to 02:00:00 on the last Sunday in October. An offset remembered from
    // the previous second is therefore wrong one second later.
    const char *const cet = "CET-1CEST,M3.5.0,M10.5.0/3";
    // The order of the steps matters. Each one checks the printer against whatever it kept from
    // the step before, and a null tz continues in the zone set last.
    struct {
        const char *what;
        const char *tz;  // null: leave TZ as it is
        uint32_t sec;
        const char *text;  // ctime text without its newline
    } const steps[] = {
        {"first", "UTC", 1700000000u, "Tue Nov 14 22:13:20 2023"},
        {"same second", nullptr, 1700000000u, "Tue Nov 14 22:13:20 2023"},
        {"next second", nullptr, 1700000001u, "Tue Nov 14 22:13:21 2023"},
        {"backwards", nullptr, 1699999999u, "Tue Nov 14 22:13:19 2023"},
        {"an older second again", nullptr, 1700000001u, "Tue Nov 14 22:13:21 2023"},
        {"next day", nullptr, 1700000001u + 86400u, "Wed Nov 15 22:13:21 2023"},
        {"zone east, same second", "EET-2", 1700000001u + 86400u, "Thu Nov 16 00:13:21 2023"},
        {"zone west, same second", "XYZ+5", 1700000001u + 86400u, "Wed Nov 15 17:13:21 2023"},
        {"first zone again", "UTC", 1700000001u + 86400u, "Wed Nov 15 22:13:21 2023"},
        {"before summer time", cet, 1679792399u, "Sun Mar 26 01:59:59 2023"},
        {"summer time, one second on", nullptr, 1679792400u, "Sun Mar 26 03:00:00 2023"},
        {"end of summer time", nullptr, 1698541199u, "Sun Oct 29 02:59:59 2023"},
        {"winter time, one second on", nullptr, 1698541200u, "Sun Oct 29 02:00:00 2023"},
        {"zone value", zone_2.c_str(), 0, "Thu Jan  1 02:00:00 1970"},
        {"zone value differing only at its end", zone_3.c_str(), 0, "Thu Jan  1 03:00:00 1970"},
        {"long zone value", long_zone_2.c_str(), 0, "Thu Jan  1 02:00:00 1970"},
        {"long zone value again", nullptr, 0, "Thu Jan  1 02:00:00 1970"},
        {"long value, same start", long_zone_3.c_str(), 0, "Thu Jan  1 03:00:00 1970"},
        {"short zone after a long one", "UTC", 0, "Thu Jan  1 00:00:00 1970"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        if (step.tz != nullptr) {
            setenv("TZ", step.tz, 1);
        }
        const vigilhist_time_t time{step.sec, 42};
        const std::string text = step.text;
        instance_name_is = 4;
        // The row comes first, so it is the print that meets a changed TZ. Dropping four
        // characters removes the weekday and its blank, as in "Tue Nov 14".
        EXPECT_EQ(print(Bytes{}, E_PC_LOG_TS_ENABLE, 2, time).out,
                  text.substr(4) + "  00000042  " + col("Enable TS Check", 44));
        instance_name_is = 6;
        EXPECT_EQ(print(Bytes{}, E_PC_LOG_IF_GENERAL, 1, time).out,
                  "1) Event E_PC_LOG_IF_GENERAL length:0, at 42 usecs after " + text + "\n\n");
    }
}

// TZ rewritten in place (the same environment string, new contents) is a change too.
TEST_F(Hist, ZoneRewrittenInPlaceIsSeen) {
    // putenv places this very array in the environment instead of copying it, so it has to be
    // writable and outlive the call. setenv would not do here, as it gives the variable a new
    // value instead of changing bytes behind its back.
    static char zone[] = "TZ=EET-2";
    ASSERT_EQ(putenv(zone), 0);
    const vigilhist_time_t time{0, 1};
    EXPECT_EQ(print(Bytes{}, E_PC_LOG_TS_DISABLE, 2, time).out,
              "Jan  1 02:00:00 1970  00000001  " + col("Disable TS Check", 44));
    // Index 7 is the digit in "TZ=EET-2", so the zone becomes "EET-3". The address and the length
    // stay the same, and just the contents can reveal the change.
    zone[7] = '3';
    EXPECT_EQ(print(Bytes{}, E_PC_LOG_TS_DISABLE, 2, time).out,
              "Jan  1 03:00:00 1970  00000001  " + col("Disable TS Check", 44));
    setenv("TZ", "UTC", 1);  // before `zone` leaves the environment's hands
}

// A thread of its own that runs one call at a time for the caller, so that each keeps what
// it cached between the calls it is given.
class Worker {
  public:
    // The thread may start running before the constructor has returned. It finds pending_ false
    // and waits until the first run.
    Worker() : thread_([this] { loop(); }) {}
    ~Worker() {
        // An empty function is the signal to stop. run returns once the loop has taken it, and
        // join then waits for the thread to end before the mutex and the condition variable are
        // destroyed.
        run(nullptr);
        thread_.join();
    }
    // The thread holds a pointer to this object, so the object must stay where it was built.
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Runs fn on the worker and returns when it has finished (null ends the worker).
    void run(std::function<void()> fn) {
        // The task and the flag are set under the lock, and the wait releases it so that the
        // worker can take over. Since run returns after the task has finished, the task may refer
        // to the caller's local variables.
        std::unique_lock<std::mutex> lock(mutex_);
        task_ = std::move(fn);
        pending_ = true;
        ready_.notify_all();
        ready_.wait(lock, [this] { return !pending_; });
    }

  private:
    void loop() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            // The caller and the worker wait on the same condition variable, each with its own
            // test of pending_. That test also covers a task handed over before the worker got
            // here and wake-ups without a cause.
            ready_.wait(lock, [this] { return pending_; });
            // The task is moved into a local, which is then both called and tested for the end
            // signal. task_ is not read again before the next run assigns it.
            std::function<void()> fn = std::move(task_);
            if (fn) {
                fn();
            }
            // Cleared and announced before the end signal is acted on. Returning first would leave
            // the destructor waiting in run, and it would not get as far as join.
            pending_ = false;
            ready_.notify_all();
            if (!fn) {
                return;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::function<void()> task_;
    // True from the moment a task is handed over until it has finished. It is read and written
    // under mutex_.
    bool pending_ = false;
    // Declared last because members are initialised in the order of their declarations: the thread
    // uses all the others as soon as it starts.
    std::thread thread_;
};

// A zone loaded for one thread's record is seen by every other thread's next record: each
// step sets TZ (no tzset) and has one of three threads print, the calls never overlapping.
TEST_F(Hist, ZoneChangesAreSeenAcrossThreads) {
    // The zone that is loaded belongs to the process, not to a thread. In the third step thread 0
    // finds TZ at "UTC0" again, just as it left it, but thread 1 has loaded "JST-9" meanwhile.
    // Comparing TZ with its own last value would tell thread 0 nothing, and it would print
    // 07:13:21 instead of 22:13:21.
    struct {
        int thread;
        const char *tz;
        uint32_t sec;
        const char *text;  // ctime text without its newline
    } const steps[] = {
        {0, "UTC0", 1700000000u, "Tue Nov 14 22:13:20 2023"},
        {1, "JST-9", 1700000000u, "Wed Nov 15 07:13:20 2023"},
        {0, "UTC0", 1700000001u, "Tue Nov 14 22:13:21 2023"},
        {1, "JST-9", 1700000001u, "Wed Nov 15 07:13:21 2023"},
        {0, "UTC0", 1700000001u, "Tue Nov 14 22:13:21 2023"},
        {2, "EET-2", 1700000001u, "Wed Nov 15 00:13:21 2023"},
        {1, "JST-9", 1700000001u, "Wed Nov 15 07:13:21 2023"},
        {1, "JST-9", 1700000002u, "Wed Nov 15 07:13:22 2023"},
        {2, "JST-9", 1700000002u, "Wed Nov 15 07:13:22 2023"},
        {2, "EET-2", 1700000002u, "Wed Nov 15 00:13:22 2023"},
        {0, "EET-2", 1700000003u, "Wed Nov 15 00:13:23 2023"},
        {1, "JST-9", 1700000003u, "Wed Nov 15 07:13:23 2023"},
        {0, "EET-2", 1700000003u, "Wed Nov 15 00:13:23 2023"},
    };
    // The three threads live through all the steps, so whatever a thread has cached is still there
    // when its turn comes again.
    Worker threads[3];
    int n = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(testing::Message()
                     << "step " << ++n << ", thread " << step.thread << ", " << step.tz);
        // Changing the environment here does not race with a reader, because each run has returned
        // and the workers are all waiting.
        setenv("TZ", step.tz, 1);
        const vigilhist_time_t time{step.sec, 42};
        Printed row{};
        Printed header{};
        // The results are stored in the caller's variables and compared on the test's own thread
        // once run has returned.
        threads[step.thread].run([&] {
            instance_name_is = 4;
            row = print(Bytes{}, E_PC_LOG_TS_ENABLE, 2, time);
            instance_name_is = 6;
            header = print(Bytes{}, E_PC_LOG_IF_GENERAL, 1, time);
        });
        const std::string text = step.text;
        EXPECT_EQ(row.out, text.substr(4) + "  00000042  " + col("Enable TS Check", 44));
        EXPECT_EQ(header.out,
                  "1) Event E_PC_LOG_IF_GENERAL length:0, at 42 usecs after " + text + "\n\n");
        // after the printer's calls, so that ctime's own tzset cannot help them
        const time_t t = static_cast<time_t>(step.sec);
        EXPECT_EQ(std::string(std::ctime(&t)), text + "\n");
    }
}

// ---- rows against printf of their formats ----

// What the rows were printed with before they were built by hand: printf of the formats
// the header documents, with the ctime text of the seconds.
std::string printf_text(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string printf_text(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole text needs and not what it stored, so a text made
    // here must stay below 1024 characters. A negative result, a formatting error, becomes an
    // empty string.
    char buf[1024];
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return std::string(buf, n < 0 ? 0 : static_cast<size_t>(n));
}

std::string ctime_row(uint32_t sec) {
    const time_t t = static_cast<time_t>(sec);
    const char *full = std::ctime(&t);
    // A ctime text is 24 characters and a newline; leaving out "Tue " and the newline gives the
    // row's 20. The text is copied at once because ctime reuses its buffer on the next call.
    return full != nullptr ? std::string(full, 24).substr(4) : std::string();
}

std::string if_name(uint32_t if_index) {
    // Filled with zeros, so the result is an empty string if the naming call writes nothing.
    char name[IF_INDEX_NAME_MAX + 1] = {};
    (void)sprintf_if_index(name, if_index);
    return name;
}

// A deterministic stream of varied 32-bit values.
struct Varied {
    uint32_t state;
    // The multiplication wraps at 32 bits by design. The low bits of such a sequence repeat after
    // few steps, and callers take remainders by small numbers, so higher bits are mixed in. The
    // same seed gives the same records on every run.
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state ^ (state >> 13);
    }
    template <size_t N>
    uint32_t pick(const uint32_t (&from)[N]) {
        return from[next() % N];
    }
};

TEST_F(Hist, RowsMatchPrintfOfTheirFormats) {
    // 60 letters for one of the codes below make sure that the 49-character cut can come up in the
    // link rows too.
    pc_host_set_fault_text(0x1234, std::string(60, 'x').c_str());
    const uint32_t if_indexes[] = {kEth25,
                                   kEth112,
                                   pc_host_make_if_index(IF_INDEX_TYPE_REMOTE_UNIT, 3, 47),
                                   pc_host_make_if_index(PC_HOST_IF_TYPE_ETHERNET, 9, 999),
                                   0,
                                   0xFFFFFFFFu};
    const uint32_t faults[] = {0, kBadArg, 0x40E50002u, 0x1234, 0x777, 0xFFFFFFFFu};
    const uint32_t speeds[] = {10, 100, 1000, 10000, 40000, 100000, 0, 25000};
    const uint32_t usecs[] = {0, 7, 999999, 12345678, 123456789, 4294967295u};
    const uint32_t link_events[] = {E_PC_LOG_IF_UP, E_PC_LOG_IF_DN_START, E_PC_LOG_IF_DN};
    const uint32_t ts_events[] = {E_PC_LOG_TS_ENABLE, E_PC_LOG_TS_DISABLE, E_PC_LOG_TS_LOAD};
    for (const char *tz : {"UTC", "CET-1CEST,M3.5.0,M10.5.0/3", "XYZ+5"}) {
        setenv("TZ", tz, 1);
        // Seeded anew for each zone, so all three zones print the same 300 records and differ in
        // their time texts alone.
        Varied v{0x5eed};
        uint32_t sec = 1679700000u;
        for (int i = 0; i < 300; ++i) {
            // Mostly a few records a second, sometimes a jump either way.
            const uint32_t step = v.next() % 8;
            sec = step == 0 ? v.next() : step < 4 ? sec : sec + step * 600;
            // The reference's ctime goes only as far as this program's time_t.
            sec = sizeof(time_t) >= 8 ? sec : sec & 0x7FFFFFFFu;
            // The sum is 32 bits wide and can wrap: 4294967295 + 2 gives 1. This does no harm, as
            // the printer and the reference text both get the finished value.
            const vigilhist_time_t time{sec, v.pick(usecs) + v.next() % 3};
            const std::string when = printf_text("%-22s%08lu  ", ctime_row(time.sec).c_str(),
                                                 static_cast<unsigned long>(time.usec));
            SCOPED_TRACE(testing::Message() << tz << " record " << i << " at " << sec);

            // The members of a braced list are evaluated from left to right, so each field takes
            // its number from the stream in a fixed order. The state is between 0 and 4, which
            // lets 3, the one value shown as DOWN, come up regularly.
            const LinkFields f{v.pick(if_indexes),
                               v.pick(faults),
                               static_cast<uint8_t>(v.next() % 5),
                               v.pick(speeds),
                               static_cast<uint16_t>(v.next()),
                               static_cast<uint16_t>(v.next()),
                               static_cast<uint8_t>(v.next())};
            const uint32_t link_event = v.pick(link_events);
            // 50 bytes hold 49 characters and the terminator, so snprintf makes the same cut that
            // the printer makes in its status column.
            char status[50];
            std::snprintf(status, sizeof status, "%s(0x%x)", kfault2str(f.status), f.status);
            const char *speed = "----";
            if (link_event == E_PC_LOG_IF_UP) {
                for (const auto &[value, text] : {std::pair<uint32_t, const char *>{10, "10M"},
                                                  {100, "100M"},
                                                  {1000, "1G"},
                                                  {10000, "10G"},
                                                  {40000, "40G"},
                                                  {100000, "100G"}}) {
                    // The loop runs through all the pairs without stopping. At most one value can
                    // match, and without a match the dashes remain.
                    speed = value == f.speed ? text : speed;
                }
            }
            instance_name_is = 4;
            EXPECT_EQ(print(link_record(f), link_event, 2, time).out,
                      when + printf_text("%-14s %-6s%-7s%-24s", if_name(f.if_index).c_str(), speed,
                                         f.state == 3 ? "DOWN" : "UP", status));

            // The range 0 to 139 takes in commands with a name as well as codes without one, such
            // as 0 and 126.
            const uint32_t cmd = v.next() % 140;
            const uint32_t cmd_if = v.pick(if_indexes);
            const uint32_t error = v.pick(faults);
            const char *cmd_name = __port_cmd_type_t_find(cmd);
            // Skips the nine characters of "PORT_CMD_" and keeps at most 40 of the rest. substr
            // would throw for a name shorter than nine characters, so this relies on every name
            // having the prefix.
            const std::string action = cmd_name != nullptr ? std::string(cmd_name).substr(9, 40)
                                                           : printf_text("UNKNOWN(0x%x)", cmd);
            instance_name_is = 5;
            EXPECT_EQ(print(cmd_record(cmd, cmd_if, error), E_PC_LOG_IF_CMD, 2, time).out,
                      when + printf_text("%-16s%-14s%-20s ", if_name(cmd_if).c_str(),
                                         action.c_str(), kfault2str(error)));

            const uint32_t ts_event = v.pick(ts_events);
            // Drawn for all three events, but only the loading row shows it. The other two get the
            // same four bytes and must not print them.
            const uint32_t value = v.next();
            const std::string ts_action = ts_event == E_PC_LOG_TS_LOAD
                                              ? printf_text("Update TS Value to %08x", value)
                                          : ts_event == E_PC_LOG_TS_DISABLE ? "Disable TS Check"
                                                                            : "Enable TS Check";
            EXPECT_EQ(print(be32_record(value), ts_event, 2, time).out,
                      when + printf_text("%-44s", ts_action.c_str()));
        }
    }
}

// Texts far longer than a row usually is are written whole, in order, however they fall
// against the printer's own buffering.
TEST_F(Hist, LongFaultTextsAreWrittenWhole) {
    constexpr uint32_t kLong = 0xABCDu;
    // 19 to 21 lie around the 20-wide error column and 48 to 50 around the 49-character status
    // cut. The longer ones have to come through whole in the command row and the detailed listing.
    for (size_t len :
         {0u, 19u, 20u, 21u, 48u, 49u, 50u, 200u, 223u, 224u, 225u, 256u, 257u, 1000u, 5000u}) {
        SCOPED_TRACE(len);
        std::string text(len, '.');
        for (size_t i = 0; i < len; ++i) {
            // The letters run through the alphabet again and again, so a piece that is lost,
            // doubled or out of order changes the text, which a single repeated letter would hide.
            text[i] = static_cast<char>('a' + i % 26);
        }
        // Made anew on each pass and destroyed at the end of the loop body, so each length is
        // disarmed before the next is armed.
        const ArmFaultText arm(kLong, text.c_str());
        instance_name_is = 5;
        EXPECT_EQ(print(cmd_record(PORT_CMD_ENABLE, kEth25, kLong), E_PC_LOG_IF_CMD, 2).out,
                  kT1Row + col("Ethernet2/5", 16) + col("ENABLE", 14) + col(text, 20) + " ");
        instance_name_is = 4;
        // The link row cuts text and code together. With length 0 just "(0xabcd)" is left, padded
        // to 24; with 48 one bracket still fits; from 49 on nothing of the code remains.
        EXPECT_EQ(print(link_record({kEth25, kLong, 2, 100}), E_PC_LOG_IF_UP, 2).out,
                  kT1Row + col("Ethernet2/5", 14) + " " + col("100M", 6) + col("UP", 7) +
                      col((text + "(0xabcd)").substr(0, 49), 24));
        instance_name_is = 6;
        // The code is passed as the second word here, since that is where the detailed listing
        // finds the status. This layout does not cut the text.
        EXPECT_EQ(print(cmd_record(PORT_CMD_ENABLE, kLong, 0), E_PC_LOG_IF_CMD).out,
                  "1) Event E_PC_LOG_IF_CMD length:12, " + kT1Header +
                      "  Cmd:PORT_CMD_ENABLE(0x2) Status:" + text + "(0xabcd)\n  ");
    }
}

// The service promises a text for every code; should one give none, the printer shows
// "(null)" where the text goes, as printf's "%s" does here, rather than fail.
TEST_F(Hist, MissingFaultTextShowsAsNull) {
    const ArmFaultText arm(0x99, nullptr);
    instance_name_is = 4;
    // "(null)" is treated like any other text: the code follows it, and the 12 characters are
    // padded to the column's 24.
    EXPECT_EQ(print(link_record({kEth25, 0x99, 2, 100}), E_PC_LOG_IF_UP, 2).out,
              kT1Row + col("Ethernet2/5", 14) + " " + col("100M", 6) + col("UP", 7) +
                  col("(null)(0x99)", 24));
    instance_name_is = 5;
    EXPECT_EQ(print(cmd_record(PORT_CMD_ENABLE, kEth25, 0x99), E_PC_LOG_IF_CMD, 2).out,
              kT1Row + col("Ethernet2/5", 16) + col("ENABLE", 14) + col("(null)", 20) + " ");
    instance_name_is = 6;
    EXPECT_EQ(print(cmd_record(PORT_CMD_ENABLE, 0x99, 0), E_PC_LOG_IF_CMD).out,
              "1) Event E_PC_LOG_IF_CMD length:12, " + kT1Header +
                  "  Cmd:PORT_CMD_ENABLE(0x2) Status:(null)(0x99)\n  ");
    EXPECT_EQ(print(link_record({kEth25, 0x99, 3}, 13), E_PC_LOG_IF_DN).out,
              "1) Event E_PC_LOG_IF_DN length:13, " + kT1Header +
                  "  Ethernet2/5(0x1020005) Link status:DOWN(0x3) \n  Stsinfo:(null)(0x99)\n");
}

// ---- whole displays through the host history store ----

class HistShow : public Hist {
  protected:
    void SetUp() override {
        // The base class resets the host first, so the printer is registered on a fresh one. It is
        // registered for the same component id that add files its records under.
        Hist::SetUp();
        pc_host_hist_set_printer(PC_HIST_COMP_ID, pc_hist_print_event);
    }

    static void add(uint32_t buffer_id, uint32_t event, const Bytes &record,
                    const vigilhist_time_t &time = kT1) {
        // The order of the add calls gives the positions in a display: the first record in a
        // buffer is number 1 and decides the banner. A failed assertion leaves this function but
        // not the test that called it.
        ASSERT_EQ(pc_host_hist_add(PC_HIST_COMP_ID, buffer_id, event, &time, record.data(),
                                   static_cast<uint32_t>(record.size())),
                  0u);
    }

    static std::string show(uint32_t (*fn)(void *), uint32_t expect_status = 0) {
        // The context must not be null, as the timestamp commands would refuse it. The status
        // starts at a value that no test expects, so it has to be set by the command.
        int context = 0;
        uint32_t status = 0xFFFF;
        std::string out = pctest::capture_stdout([&] { status = fn(&context); });
        EXPECT_EQ(status, expect_status);
        return out;
    }
};

TEST_F(HistShow, LinkEventLogs) {
    struct {
        const char *name;
        uint32_t (*fn)(void *);
        uint32_t buffer_id;
    } const views[] = {
        {"link", show_port_client_link_event_logs, PC_HIST_BUF_LINK},
        {"opal link", show_port_client_opal_link_event_logs, PC_HIST_BUF_OPAL_LINK},
    };
    for (const auto &v : views) {
        SCOPED_TRACE(v.name);
        // Empties the store between the passes, as each of them also adds a record to the event
        // info buffer.
        pc_host_hist_clear();
        add(v.buffer_id, E_PC_LOG_IF_UP, link_record({kEth25, 0, 2, 40000, 1, 1, 1}));
        add(v.buffer_id, E_PC_LOG_IF_DN_START, link_record({kEth25, 0, 3}, 13), kT2);
        add(v.buffer_id, E_PC_LOG_IF_DN, link_record({kEth112, kBadArg, 3, 100}), kT2);
        // Goes into another buffer and must not turn up in the output. Its speed of 10 would show
        // as "10M" if it did.
        add(PC_HIST_BUF_EVENT_INFO, E_PC_LOG_IF_UP, link_record({kEth25, 0, 2, 10}));
        EXPECT_EQ(show(v.fn), kLinkBanner + kT1Row + col("Ethernet2/5", 14) + " " + col("40G", 6) +
                                  col("UP", 7) + col("Success(0x0)", 24) + kT2Row +
                                  col("Ethernet2/5", 14) + " " + col("----", 6) + col("DOWN", 7) +
                                  col("Success(0x0)", 24) + kT2Row + col("Ethernet1/12", 14) + " " +
                                  col("----", 6) + col("DOWN", 7) + kBadArgText + "(0x40e50003)");
    }
}

TEST_F(HistShow, ControlCommandLog) {
    add(PC_HIST_BUF_CONTROL_CMD, E_PC_LOG_IF_CMD, cmd_record(PORT_CMD_ENABLE, kEth25, 0));
    add(PC_HIST_BUF_CONTROL_CMD, E_PC_LOG_IF_CMD, cmd_record(PORT_CMD_SPEED, kEth25, kBadArg), kT2);
    // 200 has no name and is shown in hex as 0xc8.
    add(PC_HIST_BUF_CONTROL_CMD, E_PC_LOG_IF_CMD, cmd_record(200, kEth112, 0), kT2);
    EXPECT_EQ(show(show_port_client_control_cmd_logs),
              kCmdBanner + kT1Row + col("Ethernet2/5", 16) + col("ENABLE", 14) +
                  col("Success", 20) + " " + kT2Row + col("Ethernet2/5", 16) + col("SPEED", 14) +
                  kBadArgText + " " + kT2Row + col("Ethernet1/12", 16) + col("UNKNOWN(0xc8)", 14) +
                  col("Success", 20) + " ");
}

TEST_F(HistShow, DetailedListing) {
    const uint32_t buf = PC_HIST_BUF_EVENT_INFO;
    add(buf, E_PC_LOG_IF_UP, link_record({kEth25, 0, 2, 1000, 0, 1, 1}));
    add(buf, E_PC_LOG_IF_DN, link_record({kEth25, kBadArg, 3}, 13));
    add(buf, E_PC_LOG_IF_CMD, cmd_record(PORT_CMD_DISABLE, kBadArg, 0), kT2);
    add(buf, E_PC_LOG_IF_FCOT, text_record("sfp removed"), kT2);
    // Takes position 5, but its layout has no number, so the listing goes from "4)" over an
    // unnumbered row to "6)". It gets no timestamp banner either, because it is not at position 1.
    add(buf, E_PC_LOG_TS_DISABLE, {}, kT2);
    add(buf, 0x1430055, text_record("xyz"), kT2);
    EXPECT_EQ(show(show_port_client_event_hist_info_logs),
              "1) Event E_PC_LOG_IF_UP length:22, " + kT1Header +
                  "  Ethernet2/5(0x1020005) Link status:UP(0x2) \n"
                  "  Stsinfo:Success(0x0)\n"
                  "  Speed:0x3e8 Duplex:0x1 Mdix:0x0 FC:0x1\n"
                  "2) Event E_PC_LOG_IF_DN length:13, " +
                  kT1Header +
                  "  Ethernet2/5(0x1020005) Link status:DOWN(0x3) \n"
                  "  Stsinfo:" +
                  kBadArgText + "(0x40e50003)\n" + "3) Event E_PC_LOG_IF_CMD length:12, " +
                  kT2Header + "  Cmd:PORT_CMD_DISABLE(0x3) Status:" + kBadArgText +
                  "(0x40e50003)\n  " + "4) Event E_PC_LOG_IF_FCOT length:11, " + kT2Header +
                  "sfp removed\n" + kT2Row + col("Disable TS Check", 44) +
                  "6) Event UNKNOWN(0x1430055) length:3, " + kT2Header);
    // The view stays as the command set it after the display has ended.
    EXPECT_EQ(instance_name_is, 6u);
}

TEST_F(HistShow, TimestampLogs) {
    struct {
        const char *name;
        uint32_t (*fn)(void *);
        uint32_t buffer_id;
    } const views[] = {
        {"ts control", port_client_cli_show_ts_control, PC_HIST_BUF_TS_CONTROL},
        {"ts update", port_client_cli_show_ts_update, PC_HIST_BUF_TS_UPDATE},
    };
    for (const auto &v : views) {
        SCOPED_TRACE(v.name);
        pc_host_hist_clear();
        add(v.buffer_id, E_PC_LOG_TS_ENABLE, {});
        add(v.buffer_id, E_PC_LOG_TS_LOAD, be32_record(4660), kT2);
        add(v.buffer_id, E_PC_LOG_TS_DISABLE, {}, kT2);
        const std::string expected = kTsBanner + kT1Row + col("Enable TS Check", 44) + kT2Row +
                                     col("Update TS Value to 00001234", 44) + kT2Row +
                                     col("Disable TS Check", 44);
        // The view left behind by an earlier display does not change the timestamp log.
        for (uint32_t before : {0u, 4u, 5u, 6u, 7u}) {
            instance_name_is = before;
            EXPECT_EQ(show(v.fn), expected);
            EXPECT_EQ(instance_name_is, before);
        }
        // The other command reads its own buffer, which is empty. The banner is printed along with
        // the record at position 1, so a display without records prints nothing at all.
        EXPECT_EQ(show(v.fn == port_client_cli_show_ts_control ? port_client_cli_show_ts_update
                                                               : port_client_cli_show_ts_control),
                  "");
    }
}

TEST_F(HistShow, TimestampRowsInTabularBuffers) {
    // The event and not the buffer chooses the table: a timestamp record that comes first in a
    // link or command buffer brings the timestamp banner with it.
    add(PC_HIST_BUF_LINK, E_PC_LOG_TS_LOAD, be32_record(1));
    add(PC_HIST_BUF_CONTROL_CMD, E_PC_LOG_TS_ENABLE, {});
    add(PC_HIST_BUF_OPAL_LINK, E_PC_LOG_TS_DISABLE, {});
    EXPECT_EQ(show(show_port_client_link_event_logs),
              kTsBanner + kT1Row + col("Update TS Value to 00000001", 44));
    EXPECT_EQ(show(show_port_client_control_cmd_logs),
              kTsBanner + kT1Row + col("Enable TS Check", 44));
    EXPECT_EQ(show(show_port_client_opal_link_event_logs),
              kTsBanner + kT1Row + col("Disable TS Check", 44));
}

// Kinds mixed in one buffer: only the table of the record at position 1 gets its banner.
TEST_F(HistShow, MixedBuffer) {
    const uint32_t buf = PC_HIST_BUF_LINK;
    add(buf, E_PC_LOG_TS_LOAD, be32_record(0xABCD));
    add(buf, E_PC_LOG_IF_UP, link_record({kEth25, 0, 2, 100000}));
    add(buf, E_PC_LOG_IF_CMD, cmd_record(PORT_CMD_MTU, 0, 0), kT2);
    add(buf, E_PC_LOG_INFO, text_record("hello"), kT2);
    add(buf, E_PC_LOG_IF_DN | PC_HIST_EVENT_MARK, link_record({kEth112, 0, 3}, 13), kT2);
    // The link row at position 2 has no banner of its own. The command is listed in detail because
    // view 4 makes tables of link events alone, and the marked down event comes out as an ordinary
    // row.
    EXPECT_EQ(show(show_port_client_link_event_logs),
              kTsBanner + kT1Row + col("Update TS Value to 0000abcd", 44) + kT1Row +
                  col("Ethernet2/5", 14) + " " + col("100G", 6) + col("UP", 7) +
                  col("Success(0x0)", 24) + "3) Event E_PC_LOG_IF_CMD length:12, " + kT2Header +
                  "  Cmd:PORT_CMD_MTU(0x5) Status:Success(0x0)\n  " +
                  "4) Event E_PC_LOG_INFO length:5, " + kT2Header + "hello\n" + kT2Row +
                  col("Ethernet1/12", 14) + " " + col("----", 6) + col("DOWN", 7) +
                  col("Success(0x0)", 24));

    // A detailed record at position 1 prints no banner for the rows after it.
    pc_host_hist_clear();
    add(buf, E_PC_LOG_INFO, text_record("first"));
    add(buf, E_PC_LOG_IF_UP, link_record({kEth25, 0, 2, 10}), kT2);
    EXPECT_EQ(show(show_port_client_link_event_logs),
              "1) Event E_PC_LOG_INFO length:5, " + kT1Header + "first\n" + kT2Row +
                  col("Ethernet2/5", 14) + " " + col("10M", 6) + col("UP", 7) +
                  col("Success(0x0)", 24));
}

// Short records replayed from the store's own heap blocks (odd addresses, exact sizes).
TEST_F(HistShow, ShortRecordsFromTheStore) {
    // 14 bytes include the state but not the whole speed, so the row shows DOWN with dashes. The
    // next record has 5 bytes, enough for the interface alone, and its missing state reads as 0:
    // UP, even for a down event.
    add(PC_HIST_BUF_OPAL_LINK, E_PC_LOG_IF_UP, link_record({kEth25, 0, 3, 40000}, 14));
    add(PC_HIST_BUF_OPAL_LINK, E_PC_LOG_IF_DN, link_record({kEth25, 0, 3}, 5));
    EXPECT_EQ(show(show_port_client_opal_link_event_logs),
              kLinkBanner + kT1Row + col("Ethernet2/5", 14) + " " + col("----", 6) +
                  col("DOWN", 7) + col("Success(0x0)", 24) + kT1Row + col("Ethernet2/5", 14) + " " +
                  col("----", 6) + col("UP", 7) + col("Success(0x0)", 24));
    const Bytes cmd = cmd_record(PORT_CMD_ENABLE, kEth25, 0xFF);
    // 9 bytes cut into the third word, so the 0xFF in it does not count and the error shows as
    // Success.
    add(PC_HIST_BUF_CONTROL_CMD, E_PC_LOG_IF_CMD, Bytes(cmd.begin(), cmd.begin() + 9));
    EXPECT_EQ(show(show_port_client_control_cmd_logs),
              kCmdBanner + kT1Row + col("Ethernet2/5", 16) + col("ENABLE", 14) +
                  col("Success", 20) + " ");
}

// A display after TZ changed shows the new zone, with no tzset call in between.
TEST_F(HistShow, ZoneChangeBetweenDisplays) {
    // Two records with the same second: after the change of zone the second row must not bring
    // back a time text kept from the earlier display.
    add(PC_HIST_BUF_LINK, E_PC_LOG_IF_DN, link_record({kEth25, 0, 3}, 13));
    add(PC_HIST_BUF_LINK, E_PC_LOG_IF_DN, link_record({kEth25, 0, 3}, 13));
    const std::string row =
        col("Ethernet2/5", 14) + " " + col("----", 6) + col("DOWN", 7) + col("Success(0x0)", 24);
    EXPECT_EQ(show(show_port_client_link_event_logs), kLinkBanner + kT1Row + row + kT1Row + row);
    setenv("TZ", "EET-2", 1);
    // 22:13:20 in UTC is 00:13:20 on the next day two hours further east, so the date has to
    // change along with the hour.
    const std::string east = "Nov 15 00:13:20 2023  00000007  ";
    EXPECT_EQ(show(show_port_client_link_event_logs), kLinkBanner + east + row + east + row);
    setenv("TZ", "UTC", 1);
    EXPECT_EQ(show(show_port_client_link_event_logs), kLinkBanner + kT1Row + row + kT1Row + row);
}

TEST_F(HistShow, ServiceFailureShowsNothing) {
    add(PC_HIST_BUF_LINK, E_PC_LOG_IF_UP, link_record({kEth25, 0, 2, 10}));
    pc_host_fail(PC_HOST_FN_SHOW_HIST, kBadArg);
    EXPECT_EQ(show(show_port_client_link_event_logs, kBadArg), "");
    // The command sets its view even when the service then fails, so the view is 4 although
    // nothing was shown.
    EXPECT_EQ(instance_name_is, 4u);
}

}  // namespace
