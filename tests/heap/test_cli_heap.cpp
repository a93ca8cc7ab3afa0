// Port numbering and the handlers that use it, with the heap counted: the breakout record is
// released on every path, and a failed allocation of it is reported and refused.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>

#include "pc_capture.h"
#include "pc_cli.h"
#include "pc_heapcheck.h"
#include "pc_host.h"

namespace {

namespace heap = pctest::heap;

struct Counted {
    uint32_t result;
    std::string out;
    heap::Stats stats;
};

// Runs fn with the heap counted (and its n-th allocation failed when fail_nth is not 0) and
// standard output captured; the capture's own allocations stay outside the count.
Counted counted(const std::function<uint32_t()> &fn, uint32_t fail_nth = 0) {
    pctest::Capture out(1);
    heap::arm();
    heap::fail_nth(fail_nth);
    const uint32_t result = fn();
    // Disarmed before the counters are read and the output is taken, so the snapshot holds only
    // what fn did; the counters have to survive disarm().
    heap::disarm();
    const heap::Stats stats = heap::stats();
    return Counted{result, out.take(), stats};
}

// A parsed command with integer or port-list parameters.
class Cmd {
  public:
    explicit Cmd(uint32_t cmd_id) {
        // Zeroes param_count too, so that add() begins at slot 0.
        std::memset(&rec_, 0, sizeof rec_);
        rec_.cmd_id = cmd_id;
        rec_.reply_qhandle = -1;
    }
    Cmd &integer(uint32_t v) {
        ints_.push_back(v);
        return add(CLI_PARAM_TYPE_INTEGER, &ints_.back());
    }
    Cmd &ports(uint32_t first, uint32_t last) {
        lists_.push_back({0, 1, first, last});
        return add(CLI_PARAM_TYPE_PORT_RANGE, lists_.back().data());
    }
    // Valid as long as this object lives. A copy of a Cmd would still point at the parameters of
    // the original, so pass the object by reference.
    cli_parsed_cmd_t *get() { return &rec_; }

  private:
    Cmd &add(uint32_t type, void *value) {
        params_.push_back(cli_cmd_param_t{});
        params_.back().param_type = type;
        params_.back().value = value;
        rec_.params[rec_.param_count++] = &params_.back();
        return *this;
    }
    cli_parsed_cmd_t rec_;
    // Deques, because push_back leaves references to the existing elements valid. A vector could
    // move them as it grows, and rec_.params and the parameter values would dangle.
    std::deque<cli_cmd_param_t> params_;
    std::deque<uint32_t> ints_;
    std::deque<std::array<uint32_t, 4>> lists_;
};

class CliHeap : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!heap::available) {
            GTEST_SKIP() << "heap interposer not linked (sanitizer build)";
        }
        pc_host_reset();
        // The first print sets up stdio's own buffer: let that happen before counting.
        pctest::Capture warm(1);
        // Left to happen in a counted run, that buffer would show up as an extra allocation and
        // break the exact counts the tests expect.
        std::printf("warm\n");
        (void)warm.take();
    }
    // Undoes what a test may leave set, whichever way it ended: an armed heap, a breakout or an
    // injected host failure.
    void TearDown() override {
        heap::disarm();
        pc_host_reset();
    }
};

// Expected messages take the error text from kfault2str itself, so the tests do not spell that
// text out.
std::string fault(uint32_t code) {
    return kfault2str(code);
}

// Each path must end with exactly one allocation and one free, whether the count comes from the
// breakout or the card and wherever a step is made to fail.
TEST_F(CliHeap, BreakoutRecordIsReleasedOnEveryPath) {
    struct Case {
        const char *what;
        std::function<void()> setup;
        std::function<uint32_t()> call;
        uint32_t result;
    };
    uint8_t v = 0;
    // Status injected into the host calls. A card failure passes it on unchanged, while a failure
    // of an index call comes back as 1.
    const uint32_t e = 0x40E80011u;
    // With breakout 4, 48 there are 48 CLI ports, so port 5 is in range and port 49 is the first
    // one above it, refused with 0x40E50003.
    const Case cases[] = {
        {"cli count from breakout", [] { pc_host_set_bkout(4, 48); },
         [&] { return port_client_get_max_cli_port(&v); }, 0},
        {"cli count from the card", [] {}, [&] { return port_client_get_max_cli_port(&v); }, 0},
        {"cli count, card failure", [=] { pc_host_fail(PC_HOST_FN_CARD_INFO, e); },
         [&] { return port_client_get_max_cli_port(&v); }, e},
        {"map without breakout", [] {},
         [&] { return port_client_get_hw_port_from_cli_port_num(5, &v); }, 0},
        {"map with breakout count 1", [] { pc_host_set_bkout(1, 48); },
         [&] { return port_client_get_hw_port_from_cli_port_num(5, &v); }, 0},
        {"map through the index utilities", [] { pc_host_set_bkout(4, 48); },
         [&] { return port_client_get_hw_port_from_cli_port_num(5, &v); }, 0},
        {"map above the CLI ports", [] { pc_host_set_bkout(4, 48); },
         [&] { return port_client_get_hw_port_from_cli_port_num(49, &v); }, 0x40E50003u},
        {"map, card failure",
         [=] {
             pc_host_set_bkout(4, 48);
             pc_host_fail(PC_HOST_FN_CARD_INFO, e);
         },
         [&] { return port_client_get_hw_port_from_cli_port_num(5, &v); }, e},
        {"map, index refused",
         [=] {
             pc_host_set_bkout(4, 48);
             pc_host_fail(PC_HOST_FN_IF_CLI_INIT, e);
         },
         [&] { return port_client_get_hw_port_from_cli_port_num(5, &v); }, 1},
        {"map, port of the index refused",
         [=] {
             pc_host_set_bkout(4, 48);
             pc_host_fail(PC_HOST_FN_IF_GET_PORT, e);
         },
         [&] { return port_client_get_hw_port_from_cli_port_num(5, &v); }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pc_host_reset();
        c.setup();
        const Counted r = counted(c.call);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.stats.allocs, 1u);
        EXPECT_EQ(r.stats.frees, 1u);
        EXPECT_EQ(r.stats.outstanding, 0u);
    }
}

TEST_F(CliHeap, FailedAllocationOfTheBreakoutRecord) {
    // Has no newline, so the handler's own message follows on the same output line.
    const std::string malloc_failure = "[Error] malloc failure";
    const std::string no_memory = fault(0x40E50002u);
    struct Case {
        const char *what;
        std::function<uint32_t()> call;
        uint32_t fail_nth;
        uint32_t result;
        std::string out;
    };
    // A value unlike the expected results, which shows at the end whether each call wrote its
    // output: count keeps 0x77, hw becomes 5 - 1 = 4.
    uint8_t count = 0x77;
    uint8_t hw = 0x77;
    Cmd show_all(4);
    show_all.integer(5);
    Cmd fcot(2);
    // Ports 1 to 3 are mapped one after another with one allocation each. Refusing the second
    // therefore lets port 1 through and fails on port 2, which the expected message names.
    fcot.ports(1, 3);
    Cmd eth(4);
    eth.integer(9);
    Cmd opal_all(0);
    const Case cases[] = {
        {"cli count", [&] { return port_client_get_max_cli_port(&count); }, 1, 0x40E50002u,
         malloc_failure},
        {"map", [&] { return port_client_get_hw_port_from_cli_port_num(5, &hw); }, 1, 0x40E50002u,
         malloc_failure},
        {"print-all by CLI port", [&] { return port_client_cli_debug_show_all(show_all.get()); }, 1,
         1, malloc_failure + "[Error] Invalid port num: 5 Err: " + no_memory + "\n"},
        {"CLI port list, second port", [&] { return port_client_cli_debug_fcot(fcot.get()); }, 2, 1,
         malloc_failure + "[Error] Invalid port num: 2 Err: " + no_memory + "\n"},
        {"one port log", [&] { return port_client_cli_debug_show_event_log_eth(eth.get()); }, 1, 1,
         malloc_failure + "[Error] Invalid port num: 9 Err: " + no_memory + "\n"},
        {"all port logs, the count",
         [&] { return port_client_cli_debug_show_event_log_opal_all(opal_all.get()); }, 1, 1,
         malloc_failure + "[Error] Could not fetch max cli port. Err: " + no_memory + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pc_host_reset();
        pc_host_set_bkout(4, 48);
        const Counted r = counted(c.call, c.fail_nth);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.stats.failed, 1u);
        EXPECT_EQ(r.stats.outstanding, 0u);
        // For the port list, port 1 was already mapped when port 2 failed; these zeros show that
        // it was not acted on either, so a command is refused as a whole.
        EXPECT_EQ(pc_host_dump_count(), 0u);
        EXPECT_EQ(pc_host_qbus_stats()->binds, 0u);
        EXPECT_EQ(pc_host_show_count(), 0u);
    }
    EXPECT_EQ(count, 0x77);  // not written
    EXPECT_EQ(hw, 4);        // cli - 1 was stored first
}

}  // namespace
