// Diagnostic commands end to end against the simulated line card: port numbering, the debug
// request handlers with their parameter blocks and reply queues, the port command requests and
// the per-port event log displays.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "pc_capture.h"
#include "pc_cli.h"
#include "pc_host.h"

namespace {

using Handler = uint32_t (*)(cli_parsed_cmd_t *);

// A parsed command as the shell builds it; every value lives as long as the builder.
class Cmd {
  public:
    // By default there is no queue handle from the shell (-1), which makes a request handler bind
    // a reply queue of its own. Zeroing the record first leaves it with no parameters and with
    // null parameter pointers.
    explicit Cmd(uint32_t cmd_id = 0, int32_t reply_qhandle = -1, uint32_t bind_selector = 0) {
        std::memset(&rec_, 0, sizeof rec_);
        rec_.cmd_id = cmd_id;
        rec_.reply_qhandle = reply_qhandle;
        rec_.bind_selector = bind_selector;
    }
    // A copied record would still point into the deques of the builder it was copied from.
    Cmd(const Cmd &) = delete;
    Cmd &operator=(const Cmd &) = delete;

    // The value is stored first and the parameter gets the address of the stored element, so a
    // temporary can be passed. The setters return the builder, which lets a test chain them in the
    // order in which the handler is to see the parameters.
    Cmd &integer(uint32_t v, uint32_t param_id = 0) {
        ints_.push_back(v);
        return add(param_id, CLI_PARAM_TYPE_INTEGER, &ints_.back());
    }
    // Hands out a writable copy with its terminating null, because port_client_cli_cmd splits its
    // argument string in place. A test reads the buffer back through string_bytes().
    Cmd &string(const std::string &s, uint32_t param_id = 0) {
        strings_.emplace_back(s.begin(), s.end());
        strings_.back().push_back('\0');
        return add(param_id, CLI_PARAM_TYPE_STRING, strings_.back().data());
    }
    // Lays a list out as words: a filler, the number of ranges, then the first and last port of
    // each range. {{1, 3}, {10, 10}} becomes 0xEEEEEEEE, 2, 1, 3, 10, 10. The ranges are not
    // checked, so a test can pass a reversed one such as {7, 3}, or no range.
    Cmd &ports(std::vector<std::pair<uint32_t, uint32_t>> ranges, uint32_t param_id = 0) {
        std::vector<uint32_t> words{0xEEEEEEEEu, static_cast<uint32_t>(ranges.size())};
        for (const auto &[first, last] : ranges) {
            words.push_back(first);
            words.push_back(last);
        }
        lists_.push_back(std::move(words));
        return add(param_id, CLI_PARAM_TYPE_PORT_RANGE, lists_.back().data());
    }
    // A parameter of any type and id, with a value (unless told otherwise).
    Cmd &param(uint32_t param_id, uint32_t type, bool with_value = true) {
        // The 0 is only something to point at. Without a value the parameter itself exists and its
        // value pointer is null, whereas null_entry() makes the pointer to the parameter null; the
        // handlers have to cope with both.
        ints_.push_back(0);
        return add(param_id, type, with_value ? &ints_.back() : nullptr);
    }
    // Takes up an index like any other parameter, so the parameters added after it keep their
    // places and an error message can name its position.
    Cmd &null_entry() {
        rec_.params[rec_.param_count++] = nullptr;
        return *this;
    }

    // The record lies inside the builder, so the Cmd has to outlive the handler call that is given
    // this pointer.
    cli_parsed_cmd_t *get() { return &rec_; }
    // The index counts the calls of string(), not the parameters, and at() throws for one that was
    // not made. The vector keeps its full length, so nulls written into the middle of the text can
    // be seen.
    const std::vector<char> &string_bytes(size_t i) const { return strings_.at(i); }

  private:
    // The parameter is stored in params_ before its address goes into the record, since the record
    // holds pointers only. The caller has to stay within the record's params array; the tests here
    // add at most three parameters to a command.
    Cmd &add(uint32_t param_id, uint32_t type, void *value) {
        params_.push_back(cli_cmd_param_t{});
        cli_cmd_param_t &p = params_.back();
        p.param_id = param_id;
        p.param_type = type;
        p.value = value;
        rec_.params[rec_.param_count++] = &p;
        return *this;
    }

    cli_parsed_cmd_t rec_;
    // push_back on a std::deque leaves references to existing elements valid, which a std::vector
    // does not do when it reallocates. The record points at elements of params_, and these point
    // at elements of ints_ or at the data of the vectors in strings_ and lists_, so these
    // containers must not become vectors.
    std::deque<cli_cmd_param_t> params_;
    std::deque<uint32_t> ints_;
    std::deque<std::vector<char>> strings_;
    std::deque<std::vector<uint32_t>> lists_;
};

// Result of one call with the text it printed. The two streams are kept apart because a failed
// bind is reported on standard error and the handlers' other messages on standard output.
struct Outcome {
    uint32_t result;
    std::string out;
    std::string err;
};

// Runs fn with both streams redirected and restores them before it returns; if fn throws, the
// destructors of the captures do so. A test assertion that failed inside fn would print into the
// captured text, so the checks belong after the call.
template <typename Fn>
Outcome invoke(Fn &&fn) {
    pctest::Capture err(2);
    pctest::Capture out(1);
    const uint32_t result = fn();
    Outcome r{result, out.take(), ""};
    r.err = err.take();
    return r;
}

// For handlers that take a parsed command. The lambda is a single argument, so the inner call
// picks the template and not this overload again. The command may be null, which the tests of null
// records rely on.
Outcome invoke(Handler h, cli_parsed_cmd_t *cmd) {
    return invoke([&] { return h(cmd); });
}

// The text is copied into a std::string at once, so an expected message that names two codes does
// not depend on where kfault2str keeps its result.
std::string fault(uint32_t code) {
    return kfault2str(code);
}

// Puts the values one after another in the machine's own byte order, as a struct of 32-bit fields
// lies in memory. words({2, 0x20002}) is eight bytes long and can be compared directly with a
// block that was sent.
std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
    std::vector<uint8_t> bytes(ws.size() * 4);
    size_t i = 0;
    for (uint32_t w : ws) {
        std::memcpy(&bytes[i], &w, 4);
        i += 4;
    }
    return bytes;
}

// Takes the whole struct, including the elements of ports and args beyond their counts, so a
// comparison also finds values left over in the unused part.
std::vector<uint8_t> block_of(const pc_debug_port_req_t &req) {
    std::vector<uint8_t> bytes(sizeof req);
    std::memcpy(bytes.data(), &req, sizeof req);
    return bytes;
}

// Copies what the simulated host recorded for one request. The tests assert the number of recorded
// requests before they ask for one of them.
std::vector<uint8_t> sent_block(const pc_host_dump_call_t *call) {
    return std::vector<uint8_t>(call->block, call->block + call->block_len);
}

// Builds the block expected from the fcot, ude and cmd handlers. The ports are hardware numbers as
// sent, not the numbers typed: CLI port 10 on the breakout card is given here as 110. The caller
// keeps to the sizes of the arrays, at most 256 ports and 10 arguments.
pc_debug_port_req_t port_req(uint32_t sub_cmd, std::vector<uint32_t> ports, uint32_t option = 0,
                             std::vector<int32_t> args = {}) {
    pc_debug_port_req_t req;
    // The unused elements must be zero because the block is compared byte by byte.
    std::memset(&req, 0, sizeof req);
    req.sub_cmd = sub_cmd;
    req.port_count = static_cast<uint32_t>(ports.size());
    for (size_t i = 0; i < ports.size(); ++i) {
        req.ports[i] = ports[i];
    }
    req.option = option;
    req.arg_count = static_cast<uint32_t>(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        req.args[i] = args[i];
    }
    return req;
}

// The suites below are aliases of this fixture, which gives each group its own name in the test
// output without another class. SetUp runs once for a test, so a test that loops over cases calls
// pc_host_reset() itself for each of them.
class CliTest : public ::testing::Test {
  protected:
    void SetUp() override { pc_host_reset(); }
    void TearDown() override { pc_host_reset(); }

    // Breakout card of 48 CLI ports whose map differs from cli - 1.
    static void breakout_card() {
        // CLI port n lies on hardware port 100 + n, so a result shows which way the number went:
        // CLI port 7 is 107 through the map and 6 by subtraction. The highest, 148, still fits the
        // 8 bits of a map entry.
        pc_host_set_bkout(4, 48);
        for (uint32_t cli = 1; cli <= 48; ++cli) {
            pc_host_set_bkout_map(cli, static_cast<uint8_t>(100 + cli));
        }
    }

    // A refusal has to come before the reply queue is bound, so the bind and unbind counters are
    // checked along with the requests. Counts from an earlier case would make this fail, hence the
    // reset before each case.
    static void expect_nothing_sent() {
        EXPECT_EQ(pc_host_dump_count(), 0u);
        EXPECT_EQ(pc_host_qbus_stats()->binds, 0u);
        EXPECT_EQ(pc_host_qbus_stats()->unbinds, 0u);
    }
};

// ------------------------------------------------------------------------------------------
// Port numbering
// ------------------------------------------------------------------------------------------

using NumberingTest = CliTest;

// The port count is returned in 8 bits: 300 = 256 + 44 comes back as 44 with status 0. When the
// card service fails, its status is passed on unchanged, a message is printed and the caller's
// byte keeps its old value.
TEST_F(NumberingTest, MaxHwPort) {
    struct Case {
        const char *what;
        uint32_t card_ports;
        uint32_t card_status;
        uint32_t status;
        uint8_t count;
        bool card_message;
    };
    const Case cases[] = {
        {"48 ports", 48, 0, 0, 48, false},
        {"300 cut to 8 bits", 300, 0, 0, 44, false},
        {"no ports", 0, 0, 0, 0, false},
        {"card failure", 48, 0x40E80011u, 0x40E80011u, 0x77, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pc_host_reset();
        pc_host_set_card(c.card_ports, 0);
        // This is called for the successful rows too: with status 0 the service works as usual.
        pc_host_fail(PC_HOST_FN_CARD_INFO, c.card_status);
        // The value is preset to one that no successful row expects, so a byte that was not
        // written can be told from a count of 0.
        uint8_t count = 0x77;
        const Outcome r = invoke([&] { return port_client_get_max_hw_port(&count); });
        EXPECT_EQ(r.result, c.status);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(r.out,
                  c.card_message
                      ? "[Error] lcdb_lib_get_card_info failed. Err: " + fault(c.card_status) + "\n"
                      : "");
    }
}

// With breakout set up, the count comes from the breakout configuration and the card is not asked,
// so a failing card service does no harm: the row still gives 96. Without breakout, the card's own
// port count or its failure decides. A breakout count of 1 makes no difference here, although the
// port translation tested next treats it as no breakout.
TEST_F(NumberingTest, MaxCliPort) {
    struct Case {
        const char *what;
        bool bkout;
        uint16_t bkout_count;
        uint32_t cli_ports;
        uint32_t card_ports;
        uint32_t card_status;
        uint32_t status;
        uint8_t count;
    };
    const Case cases[] = {
        {"no breakout: the card's ports", false, 0, 0, 24, 0, 0, 24},
        {"breakout", true, 4, 96, 24, 0, 0, 96},
        {"breakout count not looked at", true, 1, 20, 24, 0, 0, 20},
        {"300 CLI ports cut to 8 bits", true, 4, 300, 24, 0, 0, 44},
        {"300 card ports cut to 8 bits", false, 0, 0, 300, 0, 0, 44},
        {"breakout answers: card not asked", true, 4, 96, 24, 0x40E80011u, 0, 96},
        {"no breakout and card failure", false, 0, 0, 24, 0x40E80011u, 0x40E80011u, 0x77},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pc_host_reset();
        pc_host_set_card(c.card_ports, 0);
        // Leaving out this call is what makes a host without breakout; the row's bkout_count and
        // cli_ports are then unused.
        if (c.bkout) {
            pc_host_set_bkout(c.bkout_count, c.cli_ports);
        }
        pc_host_fail(PC_HOST_FN_CARD_INFO, c.card_status);
        uint8_t count = 0x77;
        const Outcome r = invoke([&] { return port_client_get_max_cli_port(&count); });
        EXPECT_EQ(r.result, c.status);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(r.out,
                  c.status != 0
                      ? "[Error] lcdb_lib_get_card_info failed. Err: " + fault(c.card_status) + "\n"
                      : "");
    }
}

// There are two ways to translate. If breakout is missing, cannot be read or has a count of 0 or
// 1, the result is cli - 1 cut to 8 bits with no upper limit: 0x1FF gives 0x1FE, returned as 0xFE.
// With a count of 4, the port is compared with the number of CLI ports, turned into an interface
// index and looked up in the map, and each of these steps has its own failure and message.
TEST_F(NumberingTest, HwPortFromCliPort) {
    // The digit is the breakout count given to the host. For counts 1 and 0 no map is set, and CLI
    // port 100 is accepted although the host has 48 CLI ports.
    enum Setup { kNoBkout, kBkout1, kBkout0, kBkout4 };
    struct Case {
        const char *what;
        Setup setup;
        uint32_t cli;
        pc_host_fn_t fail_fn;  // 0: nothing fails
        uint32_t fail_status;
        uint32_t status;
        // This is checked on failure too, where the byte holds cli - 1 cut to 8 bits: 48 for the
        // refused port 49, and 0xFF for 0x80000000, since 0x7FFFFFFF is cut.
        uint8_t hw;
        std::string out;
    };
    const uint32_t e = 0x40E80011u;
    // Index for slot 3 and port 7, which the expected message prints as 0x01030007.
    const uint32_t if_7 = pc_host_make_if_index(PC_HOST_IF_TYPE_ETHERNET, 3, 7);
    const std::vector<Case> cases = {
        {"no breakout: cli - 1", kNoBkout, 5, pc_host_fn_t{}, 0, 0, 4, ""},
        {"no breakout: card not consulted", kNoBkout, 5, PC_HOST_FN_CARD_INFO, e, 0, 4, ""},
        {"no breakout: no maximum", kNoBkout, 200, pc_host_fn_t{}, 0, 0, 199, ""},
        {"no breakout: CLI port 0", kNoBkout, 0, pc_host_fn_t{}, 0, 0, 255, ""},
        {"no breakout: low 8 bits", kNoBkout, 0x1FF, pc_host_fn_t{}, 0, 0, 0xFE, ""},
        {"breakout service failure", kBkout4, 9, PC_HOST_FN_BKOUT_CFG, e, 0, 8, ""},
        {"breakout count 1: not refused", kBkout1, 100, pc_host_fn_t{}, 0, 0, 99, ""},
        {"breakout count 0", kBkout0, 100, pc_host_fn_t{}, 0, 0, 99, ""},
        {"breakout: the map", kBkout4, 7, pc_host_fn_t{}, 0, 0, 107, ""},
        {"breakout: last CLI port", kBkout4, 48, pc_host_fn_t{}, 0, 0, 148, ""},
        {"breakout: above the CLI ports", kBkout4, 49, pc_host_fn_t{}, 0, 0x40E50003u, 48,
         "[Error] CLI port cannot be greater than 48\n"},
        {"breakout: above, unsigned compare", kBkout4, 0x80000000u, pc_host_fn_t{}, 0, 0x40E50003u,
         0xFF, "[Error] CLI port cannot be greater than 48\n"},
        {"breakout: card failure", kBkout4, 7, PC_HOST_FN_CARD_INFO, e, e, 6,
         "[Error] lcdb_lib_get_card_info failed. Err: " + fault(e) + "\n"},
        {"breakout: interface index refused", kBkout4, 7, PC_HOST_FN_IF_CLI_INIT, e, 1, 6,
         "[Error] Invalid port num: 7 Err: " + fault(e) + "\n"},
        {"breakout: port of the index refused", kBkout4, 7, PC_HOST_FN_IF_GET_PORT, e, 1, 6,
         "[Error] Invalid port num: 7 ifindex: 0x01030007 Err: " + fault(e) + "\n"},
        {"breakout: CLI port 0 refused by the index utilities", kBkout4, 0, pc_host_fn_t{}, 0, 1,
         255, "[Error] Invalid port num: 0 Err: " + fault(PC_HOST_E_INVALID) + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pc_host_reset();
        pc_host_set_card(48, 2);  // slot 2 from 0: the interface index names slot 3
        switch (c.setup) {
            case kNoBkout:
                break;
            case kBkout1:
                pc_host_set_bkout(1, 48);
                break;
            case kBkout0:
                pc_host_set_bkout(0, 48);
                break;
            case kBkout4:
                breakout_card();
                break;
        }
        if (c.fail_status != 0) {
            // The failure is tied to one interface index, so the row also proves which index is
            // built from the card's slot and the CLI port. With another index the call would
            // succeed and the expected message would be missing.
            if (c.fail_fn == PC_HOST_FN_IF_GET_PORT) {
                pc_host_fail_for(c.fail_fn, if_7, c.fail_status);
            } else {
                pc_host_fail(c.fail_fn, c.fail_status);
            }
        }
        uint8_t hw = 0x77;
        const Outcome r =
            invoke([&] { return port_client_get_hw_port_from_cli_port_num(c.cli, &hw); });
        EXPECT_EQ(r.result, c.status);
        if (c.fail_fn != PC_HOST_FN_IF_GET_PORT) {  // what that leaves in hw is its own
            EXPECT_EQ(hw, c.hw);
        }
        EXPECT_EQ(r.out, c.out);
    }
}

// A missing result pointer gives the same code as a CLI port above the limit. The command
// handlers, in contrast, answer a null record with 1.
TEST_F(NumberingTest, NullResultPointerIsRefused) {
    EXPECT_EQ(port_client_get_max_hw_port(nullptr), 0x40E50003u);
    EXPECT_EQ(port_client_get_max_cli_port(nullptr), 0x40E50003u);
    EXPECT_EQ(port_client_get_hw_port_from_cli_port_num(1, nullptr), 0x40E50003u);
}

// ------------------------------------------------------------------------------------------
// Every request handler: reply queue, bind failure, request failure
// ------------------------------------------------------------------------------------------

struct RequestHandler {
    const char *name;
    Handler fn;
    uint32_t cmd_id;  // one the handler accepts
    // Name under which the host records the request. It does not identify the handler, as both
    // print-all handlers use one name and both fcot handlers another.
    const char *dump;
    // The handlers differ when the request itself fails: memstats and the two print-all commands
    // still return 0, the others return 1.
    uint32_t failed_request_result;
};

// Shared by the three tests that follow. Each command id is one that sends its request without any
// parameter, so an empty Cmd is enough.
const RequestHandler kRequestHandlers[] = {
    {"memstats", port_client_cli_show_memstats, 0, "allocmon_dump_memstats", 0},
    {"show trace level", port_client_cli_show_logging_level, 0, "port_client_debug_show_trace_lvl",
     1},
    {"set trace level", port_client_cli_debug_trace_lvl, 0, "port_client_debug_cfg_trace_lvl", 1},
    {"show hw all", port_client_cli_debug_show_hw_all, 2, "port_client_debug_eng_print_all", 0},
    {"show all", port_client_cli_debug_show_all, 3, "port_client_debug_eng_print_all", 0},
    {"hw fcot", port_client_cli_debug_hw_fcot, 2, "port_client_debug_fcot", 1},
    {"fcot", port_client_cli_debug_fcot, 16, "port_client_debug_fcot", 1},
    {"ude", port_client_cli_ude, 8, "port_client_debug_ude", 1},
    {"cmd", port_client_cli_cmd, 17, "port_client_debug_cmd", 1},
};

using RequestTest = CliTest;

// A queue handle that comes from the shell goes into the request as it is, and the handler does
// not unbind it. With -1 the handler binds a queue, sends its handle and releases it afterwards.
// Selector 1 leads to bind mode 1, while 0 and 3 lead to mode 2.
TEST_F(RequestTest, ReplyQueueBoundAndReleasedOrShellQueueKept) {
    struct Queue {
        const char *what;
        int32_t reply_qhandle;
        uint32_t bind_selector;
        uint32_t mode;  // 0: no bind
    };
    const Queue queues[] = {
        {"shell's queue 7", 7, 1, 0},
        {"selector 1", -1, 1, 1},
        {"selector 0", -1, 0, 2},
        {"selector 3", -1, 3, 2},
    };
    for (const RequestHandler &h : kRequestHandlers) {
        for (const Queue &q : queues) {
            SCOPED_TRACE(std::string(h.name) + ", " + q.what);
            pc_host_reset();
            Cmd cmd(h.cmd_id, q.reply_qhandle, q.bind_selector);
            const Outcome r = invoke(h.fn, cmd.get());
            EXPECT_EQ(r.result, 0u);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
            const pc_host_qbus_stats_t *qs = pc_host_qbus_stats();
            ASSERT_EQ(pc_host_dump_count(), 1u);
            const pc_host_dump_call_t *call = pc_host_dump_call(0);
            EXPECT_STREQ(call->name, h.dump);
            EXPECT_EQ(call->target.node, 0xFE000000u);
            EXPECT_EQ(call->target.service, 181u);
            if (q.mode == 0) {
                EXPECT_EQ(qs->binds, 0u);
                EXPECT_EQ(qs->unbinds, 0u);
                EXPECT_EQ(call->qhandle, 7);
            } else {
                EXPECT_EQ(qs->binds, 1u);
                EXPECT_EQ(qs->last_mode, q.mode);
                EXPECT_STREQ(qs->last_owner, "pc_get_qbus_q_handle");
                EXPECT_EQ(call->qhandle, qs->last_bound);
                EXPECT_EQ(qs->unbinds, 1u);
                // The handle released must be the one that was bound; together with the count of
                // open queues this shows that nothing stays bound after the command.
                EXPECT_EQ(qs->last_unbound, qs->last_bound);
                EXPECT_EQ(qs->open_queues, 0);
            }
        }
    }
}

// A queue that the handler bound is released even though the request failed, while queue 7 belongs
// to the shell and is left alone. The host counts the failed request as well, so the dump count is
// 1.
TEST_F(RequestTest, FailedRequestGivesTheHandlersResultAndReleasesTheQueue) {
    for (const RequestHandler &h : kRequestHandlers) {
        for (int32_t qhandle : {-1, 7}) {
            SCOPED_TRACE(std::string(h.name) + ", queue " + std::to_string(qhandle));
            pc_host_reset();
            pc_host_fail(PC_HOST_FN_DEBUG_DUMP, 0x40E80022u);
            Cmd cmd(h.cmd_id, qhandle);
            const Outcome r = invoke(h.fn, cmd.get());
            EXPECT_EQ(r.result, h.failed_request_result);
            EXPECT_EQ(r.out, "");  // no message of the handler's own
            EXPECT_EQ(pc_host_dump_count(), 1u);
            EXPECT_EQ(pc_host_qbus_stats()->unbinds, qhandle == -1 ? 1u : 0u);
            EXPECT_EQ(pc_host_qbus_stats()->open_queues, 0);
        }
    }
}

// A failed bind does not end the command: the request goes out with queue handle -1 and the result
// is 0. The unbind is still made, with -1 as its handle. The injected failure is an errno value,
// because the message ends with the strerror text for it.
TEST_F(RequestTest, BindFailureIsReportedOnStandardErrorAndTheRequestStillGoesOut) {
    for (const RequestHandler &h : kRequestHandlers) {
        SCOPED_TRACE(h.name);
        pc_host_reset();
        pc_host_fail(PC_HOST_FN_QBUS_BIND, ENOBUFS);
        Cmd cmd(h.cmd_id);
        const Outcome r = invoke(h.fn, cmd.get());
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  std::string("pc_get_qbus_q_handle :: Bind Failed - ") + strerror(ENOBUFS) + "\n");
        ASSERT_EQ(pc_host_dump_count(), 1u);
        EXPECT_EQ(pc_host_dump_call(0)->qhandle, -1);
        EXPECT_EQ(pc_host_qbus_stats()->unbinds, 1u);
        EXPECT_EQ(pc_host_qbus_stats()->last_unbound, -1);
    }
}

// Each handler listed returns 1 before it binds, sends or shows anything, and only the ude and cmd
// handlers print a message. The four displays of all ports are not listed because they accept a
// null record, as AllPortsEdges shows.
TEST_F(RequestTest, NullRecord) {
    struct Case {
        Handler fn;
        const char *out;
    };
    const Case cases[] = {
        {port_client_cli_show_memstats, ""},
        {port_client_cli_show_logging_level, ""},
        {port_client_cli_debug_trace_lvl, ""},
        {port_client_cli_debug_show_hw_all, ""},
        {port_client_cli_debug_show_all, ""},
        {port_client_cli_debug_hw_fcot, ""},
        {port_client_cli_debug_fcot, ""},
        {port_client_cli_ude, "[Error] Debug PORT_CMD failed due to invalid/null arguments\n"},
        {port_client_cli_cmd, "[Error] Debug CLI Cmd failed due to invalid/null arguments\n"},
        {port_client_cli_debug_show_event_log_hw_opal, ""},
        {port_client_cli_debug_show_event_log_hw_eth, ""},
        {port_client_cli_debug_show_event_log_opal, ""},
        {port_client_cli_debug_show_event_log_eth, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        pc_host_reset();
        const Outcome r = invoke(c.fn, nullptr);
        EXPECT_EQ(r.result, 1u);
        EXPECT_EQ(r.out, c.out);
        expect_nothing_sent();
        EXPECT_EQ(pc_host_show_count(), 0u);
    }
}

// ------------------------------------------------------------------------------------------
// Parameter blocks
// ------------------------------------------------------------------------------------------

using BlockTest = CliTest;

// The print-all commands send two words. Id 2 gives {1, 0} and id 3 gives {3, 0}; ids 4 and 5 give
// 2 and then a word with 2 or 7 in its upper half and the hardware port in its lower half. The
// hardware command subtracts one and keeps 16 bits, so port 0 becomes 0xFFFF. The other command
// takes the low 8 bits as a CLI port: 0x105 is port 5, sent as 4 without breakout.
TEST_F(BlockTest, SmallBlocks) {
    struct Case {
        const char *what;
        Handler fn;
        uint32_t cmd_id;
        // A plain function pointer is enough for lambdas without captures. The row holds the
        // recipe and not a finished Cmd, because a Cmd cannot be copied and is built anew for each
        // case.
        void (*params)(Cmd &);
        bool breakout;
        const char *dump;
        std::vector<uint8_t> block;
    };
    // The memstats rows show that the second word depends on the param_id and not on the type or
    // the value: integer(2, 3) has the value 2 but the id 3, and the word stays 0.
    const std::vector<Case> cases = {
        {"memstats", port_client_cli_show_memstats, 0, [](Cmd &) {}, false,
         "allocmon_dump_memstats", words({0, 0, 5, 0xFFFFFFFFu})},
        {"memstats detail by param_id 2 of any type", port_client_cli_show_memstats, 9,
         [](Cmd &c) { c.param(1, 77).param(2, 77).param(3, 77); }, false, "allocmon_dump_memstats",
         words({0, 1, 5, 0xFFFFFFFFu})},
        {"memstats without param_id 2", port_client_cli_show_memstats, 0,
         [](Cmd &c) { c.integer(2, 3); }, false, "allocmon_dump_memstats",
         words({0, 0, 5, 0xFFFFFFFFu})},
        {"show trace level", port_client_cli_show_logging_level, 0, [](Cmd &c) { c.string("x"); },
         false, "port_client_debug_show_trace_lvl", words({0})},
        {"set trace level default", port_client_cli_debug_trace_lvl, 0, [](Cmd &) {}, false,
         "port_client_debug_cfg_trace_lvl", words({2})},
        {"set trace level last wins", port_client_cli_debug_trace_lvl, 0,
         [](Cmd &c) { c.integer(3).integer(5); }, false, "port_client_debug_cfg_trace_lvl",
         words({5})},
        {"hw all: id 2", port_client_cli_debug_show_hw_all, 2, [](Cmd &c) { c.integer(9); }, false,
         "port_client_debug_eng_print_all", words({1, 0})},
        {"hw all: id 3", port_client_cli_debug_show_hw_all, 3, [](Cmd &) {}, false,
         "port_client_debug_eng_print_all", words({3, 0})},
        {"hw all: id 4 port 3", port_client_cli_debug_show_hw_all, 4, [](Cmd &c) { c.integer(3); },
         false, "port_client_debug_eng_print_all", words({2, 0x20002})},
        {"hw all: id 5 port 1", port_client_cli_debug_show_hw_all, 5, [](Cmd &c) { c.integer(1); },
         false, "port_client_debug_eng_print_all", words({2, 0x70000})},
        {"hw all: id 4 port 0 cut to 16 bits", port_client_cli_debug_show_hw_all, 4,
         [](Cmd &c) { c.integer(0); }, false, "port_client_debug_eng_print_all",
         words({2, 0x2FFFF})},
        {"hw all: id 4 port 0x10005 cut to 16 bits", port_client_cli_debug_show_hw_all, 4,
         [](Cmd &c) { c.integer(0x10005); }, false, "port_client_debug_eng_print_all",
         words({2, 0x20004})},
        {"hw all: id 4 without integer", port_client_cli_debug_show_hw_all, 4,
         [](Cmd &c) {
             // Neither a string nor a port list counts as the port number. Without an integer the
             // command is still sent, with both words zero.
             c.string("3").ports({{1, 2}});
         },
         false, "port_client_debug_eng_print_all", words({0, 0})},
        {"hw all: last integer wins", port_client_cli_debug_show_hw_all, 4,
         [](Cmd &c) { c.integer(3).string("x").integer(9); }, false,
         "port_client_debug_eng_print_all", words({2, 0x20008})},
        {"all: id 4 through the breakout map", port_client_cli_debug_show_all, 4,
         [](Cmd &c) { c.integer(6); }, true, "port_client_debug_eng_print_all",
         words({2, 0x20000 | 106})},
        {"all: id 5 without breakout", port_client_cli_debug_show_all, 5,
         [](Cmd &c) { c.integer(7); }, false, "port_client_debug_eng_print_all",
         words({2, 0x70006})},
        {"all: low 8 bits of the value", port_client_cli_debug_show_all, 4,
         [](Cmd &c) { c.integer(0x105); }, false, "port_client_debug_eng_print_all",
         words({2, 0x20004})},
        {"all: id 2", port_client_cli_debug_show_all, 2, [](Cmd &c) { c.integer(0x999); }, false,
         "port_client_debug_eng_print_all", words({1, 0})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pc_host_reset();
        if (c.breakout) {
            breakout_card();
        }
        Cmd cmd(c.cmd_id);
        c.params(cmd);
        const Outcome r = invoke(c.fn, cmd.get());
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(pc_host_dump_count(), 1u);
        EXPECT_STREQ(pc_host_dump_call(0)->name, c.dump);
        // Comparing the vectors checks the length of the block along with its contents.
        EXPECT_EQ(sent_block(pc_host_dump_call(0)), c.block);
    }
}

// The sub-command each handler sends for every command id, and the refusal of the others.
TEST_F(BlockTest, CommandIdTables) {
    struct Table {
        const char *name;
        Handler fn;
        std::vector<std::pair<uint32_t, uint32_t>> ids;  // cmd_id, sub_cmd
        // Takes the id because the ude and cmd handlers print it; the two fcot handlers do not,
        // and their functions ignore it.
        std::string (*refusal)(uint32_t cmd_id);
        const char *dump;
        // Option in the block when the command carries no option parameter: 5006 from the cmd
        // handler, 0 from the others.
        uint32_t option;
    };
    // The sub-command is often the id less one, but not throughout: the fcot ids 2 and 3 send 2
    // and 1, and the cmd ids 18 and 19 send 18 and 17. The pairs are therefore written out and
    // must not be replaced by a formula.
    const Table tables[] = {
        {"hw fcot",
         port_client_cli_debug_hw_fcot,
         {{2, 2}, {3, 1}, {4, 3}, {5, 4}, {6, 5}, {7, 6}},
         [](uint32_t) {
             // The number in parentheses is part of the expected text and does not change with the
             // command id.
             return std::string("port_client_cli_debug_hw_fcot(744): unknown command id\n");
         },
         "port_client_debug_fcot",
         0},
        {"fcot",
         port_client_cli_debug_fcot,
         {{2, 2},
          {3, 1},
          {4, 3},
          {5, 4},
          {6, 5},
          {7, 6},
          {12, 11},
          {13, 12},
          {14, 13},
          {15, 14},
          {16, 15}},
         [](uint32_t) {
             return std::string("port_client_cli_debug_fcot(622): unknown command id\n");
         },
         "port_client_debug_fcot",
         0},
        {"ude",
         port_client_cli_ude,
         {{8, 7}, {9, 8}, {10, 9}, {11, 10}},
         [](uint32_t id) {
             return "port_client_cli_ude(497): Unknown UDE command id: " + std::to_string(id) +
                    "\n";
         },
         "port_client_debug_ude",
         0},
        {"cmd",
         port_client_cli_cmd,
         {{17, 16}, {18, 18}, {19, 17}},
         [](uint32_t id) {
             return "port_client_cli_cmd(369): Unknown command id: " + std::to_string(id) + "\n";
         },
         "port_client_debug_cmd",
         5006},
    };
    for (const Table &t : tables) {
        // Going from 0 to 22 covers the ids of the four tables and the gaps between them. The fcot
        // handler, for example, has to refuse 8 to 11, which belong to ude.
        for (uint32_t id = 0; id <= 22; ++id) {
            SCOPED_TRACE(std::string(t.name) + ", cmd_id " + std::to_string(id));
            pc_host_reset();
            // Zero stands for an id that the table does not have, which works because no accepted
            // id sends sub-command 0.
            uint32_t sub_cmd = 0;
            for (const auto &[cmd_id, sub] : t.ids) {
                if (cmd_id == id) {
                    sub_cmd = sub;
                }
            }
            Cmd cmd(id);
            const Outcome r = invoke(t.fn, cmd.get());
            if (sub_cmd == 0) {
                EXPECT_EQ(r.result, 1u);
                EXPECT_EQ(r.out, t.refusal(id));
                expect_nothing_sent();
                continue;
            }
            EXPECT_EQ(r.result, 0u);
            EXPECT_EQ(r.out, "");
            ASSERT_EQ(pc_host_dump_count(), 1u);
            EXPECT_STREQ(pc_host_dump_call(0)->name, t.dump);
            EXPECT_EQ(sent_block(pc_host_dump_call(0)), block_of(port_req(sub_cmd, {}, t.option)));
        }
    }
    pc_host_reset();
    // The message prints the id as a signed number, so 0xFFFFFFFF appears as -1. The small ids of
    // the loop look the same either way and cannot show this.
    Cmd far(0xFFFFFFFFu);
    EXPECT_EQ(invoke(port_client_cli_ude, far.get()).out,
              "port_client_cli_ude(497): Unknown UDE command id: -1\n");
}

// Ranges include both ends and are sent expanded, one array element for each port. The hardware
// handler sends p - 1 as a 32-bit number. The fcot, ude and cmd handlers take the low 8 bits of p
// as a CLI port and translate it: 0x102 is CLI port 2, sent as 1 without breakout and as 102 on
// the breakout card.
TEST_F(BlockTest, PortListsAndOptions) {
    struct Case {
        const char *what;
        Handler fn;
        uint32_t cmd_id;
        void (*params)(Cmd &);
        bool breakout;
        pc_debug_port_req_t block;
    };
    const std::vector<Case> cases = {
        {"hw list {1, 4}", port_client_cli_debug_hw_fcot, 3,
         [](Cmd &c) {
             c.ports({{1, 4}});
         },
         false, port_req(1, {0, 1, 2, 3})},
        {"hw list is p - 1, unsigned: 0 gives 0xFFFFFFFF, no cut", port_client_cli_debug_hw_fcot, 2,
         [](Cmd &c) {
             // 0 - 1 wraps to 0xFFFFFFFF and 0x1001 - 1 is 0x1000; neither is cut to 16 bits,
             // unlike the port in the print-all command.
             c.ports({{0, 0}, {0x1001, 0x1001}});
         },
         false, port_req(2, {0xFFFFFFFFu, 0x1000})},
        {"a range ending at 0xFFFFFFFF ends", port_client_cli_debug_hw_fcot, 2,
         [](Cmd &c) {
             // A loop that runs while p <= last does not end when last is the largest 32-bit
             // number, because p wraps to 0. The range {3, 3} after it shows that the expansion
             // gets past that point.
             c.ports({{0xFFFFFFFEu, 0xFFFFFFFFu}, {3, 3}});
         },
         false, port_req(2, {0xFFFFFFFDu, 0xFFFFFFFEu, 2})},
        {"CLI port 0xFFFFFFFF is CLI port 255", port_client_cli_debug_fcot, 2,
         [](Cmd &c) {
             // The low 8 bits are 255, and without breakout that gives hardware port 254.
             c.ports({{0xFFFFFFFFu, 0xFFFFFFFFu}});
         },
         false, port_req(2, {254})},
        {"hw list: breakout is not consulted", port_client_cli_debug_hw_fcot, 2,
         [](Cmd &c) {
             c.ports({{5, 5}});
         },
         true, port_req(2, {4})},
        {"CLI list through the breakout map", port_client_cli_debug_fcot, 2,
         [](Cmd &c) {
             // Ports 1, 2, 3 and 10 each gain 100 through the map, and the order of the ranges is
             // kept.
             c.ports({{1, 3}, {10, 10}});
         },
         true, port_req(2, {101, 102, 103, 110})},
        {"CLI list: low 8 bits of p", port_client_cli_debug_fcot, 2,
         [](Cmd &c) {
             c.ports({{0x102, 0x102}});
         },
         false, port_req(2, {1})},
        {"last list replaces earlier ones", port_client_cli_debug_fcot, 3,
         [](Cmd &c) {
             // The lists are not merged: only CLI port 5 is sent, as 105.
             c.ports({{1, 2}}).ports({{5, 5}});
         },
         true, port_req(1, {105})},
        {"empty range adds nothing", port_client_cli_debug_hw_fcot, 2,
         [](Cmd &c) {
             // A range whose first port is above its last counts as empty, not as an error.
             c.ports({{7, 3}, {2, 2}});
         },
         false, port_req(2, {1})},
        {"empty list replaces too", port_client_cli_ude, 8,
         [](Cmd &c) {
             // The second list has no ports but still replaces the first. The port elements are
             // expected to be zero again as well, not just the count.
             c.ports({{1, 2}}).ports({{7, 3}});
         },
         false, port_req(7, {})},
        {"zero ranges", port_client_cli_ude, 9, [](Cmd &c) { c.ports({}); }, false,
         port_req(8, {})},
        {"256 ports fill the block", port_client_cli_debug_hw_fcot, 2,
         [](Cmd &c) {
             // 200 + 56 = 256 ports is the largest list accepted; the refusals below begin at 257.
             c.ports({{1, 200}, {201, 256}});
         },
         false,
         [] {
             // Ports 1 to 256 as typed become hardware ports 0 to 255.
             std::vector<uint32_t> all;
             for (uint32_t p = 0; p < 256; ++p) {
                 all.push_back(p);
             }
             return port_req(2, all);
         }()},
        {"fcot option 5003", port_client_cli_debug_fcot, 16,
         [](Cmd &c) {
             // The first argument, 5003, is the param_id and becomes the option. The second is an
             // arbitrary type, which shows that an option is recognised by its id alone.
             c.ports({{2, 2}}).param(5003, 12345);
         },
         false, port_req(15, {1}, 5003)},
        {"fcot option of any type, last wins, ends inclusive", port_client_cli_debug_fcot, 2,
         [](Cmd &c) { c.param(5001, 0, false).param(5005, CLI_PARAM_TYPE_INTEGER); }, false,
         port_req(2, {}, 5005)},
        {"fcot: 5000 and 5006 are port lists", port_client_cli_debug_fcot, 2,
         [](Cmd &c) {
             // The option ids of this handler run from 5001 to 5005. Just outside them a parameter
             // is judged by its type, so both are ordinary port lists and the last one counts.
             c.ports({{1, 1}}, 5000).ports({{3, 3}}, 5006);
         },
         false, port_req(2, {2})},
        {"ude ignores option ids", port_client_cli_ude, 11,
         [](Cmd &c) {
             // This handler has no option ids, so both parameters are port lists although their
             // ids are options elsewhere. The last list gives CLI ports 4 and 5, mapped to 104 and
             // 105.
             c.ports({{4, 4}}, 5003).ports({{4, 5}}, 5006);
         },
         true, port_req(10, {104, 105})},
        {"cmd default option 5006", port_client_cli_cmd, 19,
         [](Cmd &c) {
             // Without an option parameter the block carries 5006, which is also what the table of
             // command ids expects.
             c.ports({{1, 1}});
         },
         false, port_req(17, {0}, 5006)},
        {"cmd option 5011 of any type", port_client_cli_cmd, 18, [](Cmd &c) { c.param(5011, 99); },
         false, port_req(18, {}, 5011)},
        {"cmd: list, option and arguments together", port_client_cli_cmd, 17,
         [](Cmd &c) {
             // Parameters of different kinds do not replace one another: the string fills the
             // arguments, the list gives ports 102 and 103, and id 5008 sets the option. The
             // string also makes the handler print its tokens, and the loop below does not check
             // the output.
             c.string("4;5").ports({{2, 3}}).param(5008, 0);
         },
         true, port_req(16, {102, 103}, 5008, {4, 5})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pc_host_reset();
        if (c.breakout) {
            breakout_card();
        }
        Cmd cmd(c.cmd_id);
        c.params(cmd);
        const Outcome r = invoke(c.fn, cmd.get());
        EXPECT_EQ(r.result, 0u);
        ASSERT_EQ(pc_host_dump_count(), 1u);
        // 256 ports and 10 arguments of four bytes each, with the sub-command, the option and the
        // two counts, make 1024 + 40 + 16 = 1080 bytes. The full block is sent however few ports
        // are named.
        EXPECT_EQ(pc_host_dump_call(0)->block_len, 1080u);
        EXPECT_EQ(sent_block(pc_host_dump_call(0)), block_of(c.block));
    }
}

// The text is split at semicolons, and each token is converted to a signed 32-bit number and
// echoed with its index. Empty tokens are skipped, x7 counts as 0, leading blanks and a plus sign
// are accepted, and numbers outside the range become the nearest limit. After ten tokens the rest
// is ignored.
TEST_F(BlockTest, ArgumentString) {
    struct Case {
        const char *text;
        std::vector<int32_t> args;
        std::string out;
        // The split happens in the shell's own buffer: the separator that ends a token is
        // overwritten with a null, while one skipped ahead of a token stays. That is why 10;;-20
        // keeps its second semicolon.
        std::vector<char> split;  // the shell's string afterwards
    };
    auto bytes = [](std::string s) { return std::vector<char>(s.begin(), s.end() + 1); };
    // Expected buffers with nulls inside are given with their length, since a string made from the
    // literal alone would end at the first null. In the row of twelve numbers, \0002 is the octal
    // escape \000 followed by the digit 2. Ten tokens use up ten separators, so the semicolon
    // between 11 and 12 is still there.
    const std::vector<Case> cases = {
        {"10;;-20;x7",
         {10, -20, 0},
         "Token 10, i 0\nToken -20, i 1\nToken 0, i 2\n",
         bytes(std::string("10\0;-20\0x7", 10))},
        {"", {}, "", bytes("")},
        {";;;", {}, "", bytes(";;;")},
        {"  7; +3;", {7, 3}, "Token 7, i 0\nToken 3, i 1\n", bytes(std::string("  7\0 +3\0", 8))},
        {"1;2;3;4;5;6;7;8;9;10;11;12",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         "Token 1, i 0\nToken 2, i 1\nToken 3, i 2\nToken 4, i 3\nToken 5, i 4\nToken 6, i 5\n"
         "Token 7, i 6\nToken 8, i 7\nToken 9, i 8\nToken 10, i 9\n",
         bytes(std::string("1\0002\0003\0004\0005\0006\0007\0008\0009\00010\00011;12", 26))},
        {"99999999999;-99999999999",
         {INT32_MAX, INT32_MIN},
         "Token 2147483647, i 0\nToken -2147483648, i 1\n",
         bytes(std::string("99999999999\0-99999999999", 24))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        pc_host_reset();
        Cmd cmd(17);
        cmd.string(c.text);
        const Outcome r = invoke(port_client_cli_cmd, cmd.get());
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(cmd.string_bytes(0), c.split);
        ASSERT_EQ(pc_host_dump_count(), 1u);
        EXPECT_EQ(sent_block(pc_host_dump_call(0)), block_of(port_req(16, {}, 5006, c.args)));
    }
}

// A second string overwrites from index 0 and sets the count again without clearing the rest:
// after 1;2;3 and then 9 the array holds 9, 2, 3 with a count of 1. Port lists behave differently,
// since a later list leaves nothing of the earlier one.
TEST_F(BlockTest, LaterArgumentStringStartsAgainAtIndexZero) {
    Cmd cmd(17);
    cmd.string("1;2;3").string("9");
    const Outcome r = invoke(port_client_cli_cmd, cmd.get());
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(r.out, "Token 1, i 0\nToken 2, i 1\nToken 3, i 2\nToken 9, i 0\n");
    pc_debug_port_req_t want = port_req(16, {}, 5006, {9});
    want.args[1] = 2;  // left from the first string; arg_count says they are not valid
    want.args[2] = 3;
    ASSERT_EQ(pc_host_dump_count(), 1u);
    EXPECT_EQ(sent_block(pc_host_dump_call(0)), block_of(want));
}

// ------------------------------------------------------------------------------------------
// Refusals: message, result 1, nothing bound or sent
// ------------------------------------------------------------------------------------------

TEST_F(RequestTest, Refusals) {
    struct Case {
        const char *what;
        Handler fn;
        uint32_t cmd_id;
        void (*params)(Cmd &);
        bool breakout;
        std::string out;
    };
    // The translation prints the first line by itself, as HwPortFromCliPort shows. Its caller adds
    // the second line with the code that the translation returned.
    const std::string bad49 =
        "[Error] CLI port cannot be greater than 48\n"
        "[Error] Invalid port num: 49 Err: " +
        fault(0x40E50003u) + "\n";
    const std::string too_many = "[Error] Port list names more than 256 ports\n";
    // A refusal may come after parameters that were accepted, as with the valid trace level before
    // the string, and still nothing may be sent. The value 0x131 is 305: its low 8 bits are 49,
    // which is above 48, but the message prints 305. The type 1074790401 in the messages is
    // CLI_PARAM_TYPE_INTEGER in decimal.
    const std::vector<Case> cases = {
        {"trace level: string", port_client_cli_debug_trace_lvl, 0,
         [](Cmd &c) { c.integer(3).string("4"); }, false,
         "port_client_cli_debug_trace_lvl(284): unknown param type\n"},
        {"hw all: cmd_id 6", port_client_cli_debug_show_hw_all, 6, [](Cmd &c) { c.integer(3); },
         false, ""},
        {"hw all: cmd_id 1", port_client_cli_debug_show_hw_all, 1, [](Cmd &) {}, false, ""},
        {"all: cmd_id 0", port_client_cli_debug_show_all, 0, [](Cmd &) {}, false, ""},
        {"all: port refused", port_client_cli_debug_show_all, 4, [](Cmd &c) { c.integer(49); },
         true, bad49},
        {"all: refused value is printed whole", port_client_cli_debug_show_all, 5,
         [](Cmd &c) { c.integer(0x131); }, true,
         "[Error] CLI port cannot be greater than 48\n[Error] Invalid port num: 305 Err: " +
             fault(0x40E50003u) + "\n"},
        {"hw fcot: integer", port_client_cli_debug_hw_fcot, 2,
         [](Cmd &c) {
             c.ports({{1, 1}}).integer(1);
         },
         false, "port_client_cli_debug_hw_fcot(776): unknown param type\n"},
        {"hw fcot: option id is no option", port_client_cli_debug_hw_fcot, 2,
         [](Cmd &c) { c.param(5003, CLI_PARAM_TYPE_STRING); }, false,
         "port_client_cli_debug_hw_fcot(776): unknown param type\n"},
        {"fcot: string", port_client_cli_debug_fcot, 2, [](Cmd &c) { c.string("1"); }, false,
         "port_client_cli_debug_fcot(680): unknown param type\n"},
        {"fcot: CLI port refused", port_client_cli_debug_fcot, 2,
         [](Cmd &c) {
             // Ports 47 and 48 can be translated and 49 cannot. The expansion ends there, so the
             // message appears once and port 50 is not tried.
             c.ports({{47, 50}});
         },
         true, bad49},
        {"ude: integer", port_client_cli_ude, 8, [](Cmd &c) { c.integer(1); }, false,
         "port_client_cli_ude(537): unknown param type: 1074790401, command: 8\n"},
        {"ude: string", port_client_cli_ude, 10, [](Cmd &c) { c.string("1"); }, false,
         "port_client_cli_ude(537): unknown param type: 1, command: 10\n"},
        {"ude: CLI port refused", port_client_cli_ude, 8,
         [](Cmd &c) {
             c.ports({{49, 49}});
         },
         true, bad49},
        {"cmd: integer", port_client_cli_cmd, 17, [](Cmd &c) { c.string("1").integer(1); }, false,
         "Token 1, i 0\nport_client_cli_cmd(439): unknown param type: 1074790401, "
         "command: 17\n"},
        {"cmd: CLI port refused", port_client_cli_cmd, 18,
         [](Cmd &c) {
             c.ports({{49, 49}});
         },
         true, bad49},
        {"257 ports", port_client_cli_debug_hw_fcot, 2,
         [](Cmd &c) {
             // One port more than the largest list that PortListsAndOptions expects to be
             // accepted.
             c.ports({{1, 257}});
         },
         false, too_many},
        {"257 ports over two ranges", port_client_cli_ude, 8,
         [](Cmd &c) {
             // 200 + 0 + 57 = 257: the limit applies to the sum over the ranges, and the reversed
             // range adds nothing.
             c.ports({{1, 200}, {7, 3}, {300, 356}});
         },
         false, too_many},
        {"a range to 0xFFFFFFFF answers at once", port_client_cli_debug_hw_fcot, 2,
         [](Cmd &c) {
             // The refusal has to come from the size of the range or from stopping at the limit,
             // as walking through four billion ports would hold up the shell.
             c.ports({{1, 0xFFFFFFFFu}, {5, 5}});
         },
         false, too_many},
        {"0 to 0xFFFFFFFF on CLI ports", port_client_cli_cmd, 17,
         [](Cmd &c) {
             // The range holds 0xFFFFFF00 ports and is refused for its size, even though the low 8
             // bits of each number would be a possible CLI port.
             c.ports({{0x100, 0xFFFFFFFFu}});
         },
         false, too_many},
        {"null parameter entry", port_client_cli_debug_fcot, 2,
         [](Cmd &c) {
             // The number in the message is the position of the parameter counted from 0; the
             // valid list before it makes it 1. The valid list is not sent either.
             c.ports({{1, 1}}).null_entry();
         },
         false, "[Error] Null parameter 1\n"},
        {"null port list", port_client_cli_ude, 8,
         [](Cmd &c) { c.param(0, CLI_PARAM_TYPE_PORT_RANGE, false); }, false,
         "[Error] Null parameter 0\n"},
        {"null argument string", port_client_cli_cmd, 17,
         [](Cmd &c) { c.param(0, CLI_PARAM_TYPE_STRING, false); }, false,
         "[Error] Null parameter 0\n"},
        {"null integer", port_client_cli_debug_trace_lvl, 0,
         [](Cmd &c) { c.param(0, CLI_PARAM_TYPE_INTEGER, false); }, false,
         "[Error] Null parameter 0\n"},
        {"null entry in memstats", port_client_cli_show_memstats, 0, [](Cmd &c) { c.null_entry(); },
         false, "[Error] Null parameter 0\n"},
        {"null integer in print-all", port_client_cli_debug_show_hw_all, 4,
         [](Cmd &c) { c.integer(1).param(0, CLI_PARAM_TYPE_INTEGER, false); }, false,
         "[Error] Null parameter 1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pc_host_reset();
        if (c.breakout) {
            breakout_card();
        }
        Cmd cmd(c.cmd_id);
        c.params(cmd);
        const Outcome r = invoke(c.fn, cmd.get());
        EXPECT_EQ(r.result, 1u);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        expect_nothing_sent();
    }
}

// A null value is fine where the handler does not read it.
TEST_F(RequestTest, UnreadNullValuesAreAccepted) {
    // This handler does not look at its parameters, so a null integer passes here although the
    // command that sets the level refuses one.
    Cmd show(0);
    show.param(0, CLI_PARAM_TYPE_INTEGER, false);
    EXPECT_EQ(invoke(port_client_cli_show_logging_level, show.get()).result, 0u);
    Cmd hw_all(4);
    // A string is passed over by its type before its value matters. The integer after it is still
    // used: port 2 becomes hardware port 1 in 0x20001.
    hw_all.param(0, CLI_PARAM_TYPE_STRING, false).integer(2);
    EXPECT_EQ(invoke(port_client_cli_debug_show_hw_all, hw_all.get()).result, 0u);
    // The host is not reset between the two commands, so the second request is found at index 1.
    ASSERT_EQ(pc_host_dump_count(), 2u);
    EXPECT_EQ(sent_block(pc_host_dump_call(1)), words({2, 0x20001}));
}

// ------------------------------------------------------------------------------------------
// Per-port event logs
// ------------------------------------------------------------------------------------------

using EventLogTest = CliTest;

// Stand-in printer: one line per replayed record.
uint32_t print_record(const void *payload, int32_t length, uint32_t, const vigilhist_time_t *,
                      int32_t, uint32_t) {
    // The records are added without a terminating null, so the length has to limit what is
    // printed. Going through stdio puts the text in order with the headers that the display
    // prints.
    std::printf("[%.*s]", static_cast<int>(length), static_cast<const char *>(payload));
    return 0;
}

// The record is found only if buffer_id is the one the display asks for, that is the base of the
// log combined with the hardware port. A failed assertion leaves this helper only, and the calling
// test goes on.
void add_record(uint32_t buffer_id, const std::string &text) {
    ASSERT_EQ(pc_host_hist_add(323, buffer_id, 0x1430006u, nullptr, text.data(),
                               static_cast<uint32_t>(text.size())),
              0u);
}

// Checks the i-th display request of the history service. The context must be the very command
// pointer that the handler was given, and the flag is 1 for the opal logs and 0 for the eth logs.
// The null check returns before s is used.
void expect_show(uint32_t i, void *context, uint32_t buffer_id, uint32_t flag) {
    const pc_host_show_call_t *s = pc_host_show_call(i);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->context, context);
    EXPECT_EQ(s->service.node, 0xFE000000u);
    EXPECT_EQ(s->service.service, 181u);
    EXPECT_EQ(s->comp, 323u);
    EXPECT_EQ(s->buffer_id, buffer_id);
    EXPECT_EQ(s->flag, flag);
}

// A buffer id is 0x80020000 for opal or 0x20000 for eth, with the hardware port in the low 16
// bits: port 12 of the hardware opal log is 0x8002000B. The hardware commands subtract one and
// keep 16 bits; the others translate the low 8 bits as a CLI port. The opal handlers expect
// command id 7 and the eth handlers 4, and the wrong ids tried here give 1 without a message.
TEST_F(EventLogTest, OnePort) {
    struct Case {
        const char *what;
        Handler fn;
        uint32_t cmd_id;
        void (*params)(Cmd &);
        bool breakout;
        uint32_t result;
        uint32_t buffer_id;  // shown when result is 0
        uint32_t flag;
        std::string out;
    };
    // In the row where the last integer wins, 0x10002 less one is 0x10001, cut to 1, and the
    // breakout map plays no part. In the row with ports 2 and 49 the first is valid, but the later
    // one refuses the whole command and no log is shown.
    const std::vector<Case> cases = {
        {"hw opal 12", port_client_cli_debug_show_event_log_hw_opal, 7,
         [](Cmd &c) { c.integer(12); }, false, 0, 0x8002000Bu, 1, ""},
        {"hw opal 0 cut to 16 bits", port_client_cli_debug_show_event_log_hw_opal, 7,
         [](Cmd &c) { c.integer(0); }, false, 0, 0x8002FFFFu, 1, ""},
        {"hw opal without integer", port_client_cli_debug_show_event_log_hw_opal, 7,
         [](Cmd &c) {
             // Strings and port lists are not read as the port, and the command is not refused:
             // the log of hardware port 0 is shown.
             c.string("5").ports({{1, 1}});
         },
         false, 0, 0x80020000u, 1, ""},
        {"hw opal wrong id", port_client_cli_debug_show_event_log_hw_opal, 4,
         [](Cmd &c) { c.integer(12); }, false, 1, 0, 0, ""},
        {"hw eth last integer wins", port_client_cli_debug_show_event_log_hw_eth, 4,
         [](Cmd &c) { c.integer(3).integer(0x10002); }, true, 0, 0x20001u, 0, ""},
        {"hw eth wrong id", port_client_cli_debug_show_event_log_hw_eth, 7,
         [](Cmd &c) { c.integer(3); }, false, 1, 0, 0, ""},
        {"eth CLI port through the map", port_client_cli_debug_show_event_log_eth, 4,
         [](Cmd &c) { c.integer(9); }, true, 0, 0x20000u | 109, 0, ""},
        {"eth without breakout, low 8 bits", port_client_cli_debug_show_event_log_eth, 4,
         [](Cmd &c) { c.integer(0x10A); }, false, 0, 0x20009u, 0, ""},
        {"eth wrong id", port_client_cli_debug_show_event_log_eth, 7, [](Cmd &c) { c.integer(9); },
         false, 1, 0, 0, ""},
        {"opal CLI port through the map", port_client_cli_debug_show_event_log_opal, 7,
         [](Cmd &c) { c.integer(48); }, true, 0, 0x80020000u | 148, 1, ""},
        {"opal without integer", port_client_cli_debug_show_event_log_opal, 7, [](Cmd &) {}, true,
         0, 0x80020000u, 1, ""},
        {"opal CLI port refused", port_client_cli_debug_show_event_log_opal, 7,
         [](Cmd &c) { c.integer(2).integer(49); }, true, 1, 0, 0,
         "[Error] CLI port cannot be greater than 48\n[Error] Invalid port num: 49 Err: " +
             fault(0x40E50003u) + "\n"},
        {"opal wrong id", port_client_cli_debug_show_event_log_opal, 4, [](Cmd &) {}, false, 1, 0,
         0, ""},
        {"null integer", port_client_cli_debug_show_event_log_hw_eth, 4,
         [](Cmd &c) { c.param(0, CLI_PARAM_TYPE_INTEGER, false); }, false, 1, 0, 0,
         "[Error] Null parameter 0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pc_host_reset();
        if (c.breakout) {
            breakout_card();
        }
        Cmd cmd(c.cmd_id);
        c.params(cmd);
        const Outcome r = invoke(c.fn, cmd.get());
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.out, c.out);
        // These commands go through the history service and make no debug request of their own.
        EXPECT_EQ(pc_host_dump_count(), 0u);
        if (c.result == 0) {
            ASSERT_EQ(pc_host_show_count(), 1u);
            expect_show(0, cmd.get(), c.buffer_id, c.flag);
        } else {
            EXPECT_EQ(pc_host_show_count(), 0u);
        }
    }
}

// The result stays 0 when the history service fails, for one port as well as for all ports. The
// three displays are one from the first command and two from the card with two ports, so the loop
// over the ports also goes on after a failure.
TEST_F(EventLogTest, HistoryFailureIsNotDetected) {
    pc_host_fail(PC_HOST_FN_SHOW_HIST, 0x40E80033u);
    Cmd cmd(4);
    EXPECT_EQ(invoke(port_client_cli_debug_show_event_log_hw_eth, cmd.get()).result, 0u);
    pc_host_set_card(2, 0);
    EXPECT_EQ(invoke(port_client_cli_debug_show_event_log_eth_all, cmd.get()).result, 0u);
    EXPECT_EQ(pc_host_show_count(), 3u);
}

// The number printed counts from 1 for the hardware logs too, whose buffers count from 0.
std::string header(bool opal, uint32_t port) {
    return std::string(opal ? "\nOpal Event log for Port " : "\nEvent log for Port ") +
           std::to_string(port) + " -----------------------------------\n";
}

// For each port the output is its header, the replayed records and a line end; the two eth
// handlers print the highest port number first. With CLI numbering, ports 1 to 3 lie on hardware
// ports 40 to 42, so a buffer looked up by the wrong kind of number would show no record.
TEST_F(EventLogTest, AllPorts) {
    struct Case {
        const char *what;
        Handler fn;
        bool opal;
        bool cli;
        std::string max_line;  // printed before the logs
    };
    const Case cases[] = {
        {"hw opal", port_client_cli_debug_show_event_hw_opal_all, true, false, ""},
        {"hw eth", port_client_cli_debug_show_event_log_hw_eth_all, false, false,
         "port_client_cli_debug_show_event_log_hw_eth_all(1329): hw  max_eth_port: 3\n"},
        {"opal", port_client_cli_debug_show_event_log_opal_all, true, true, ""},
        {"eth", port_client_cli_debug_show_event_log_eth_all, false, true,
         "port_client_cli_debug_show_event_log_eth_all(1291): max_eth_port: 3\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pc_host_reset();
        pc_host_hist_set_printer(323, print_record);
        // Three hardware ports; with CLI numbering three broken-out CLI ports on ports 40 to 42.
        pc_host_set_card(3, 0);
        if (c.cli) {
            pc_host_set_bkout(4, 3);
            for (uint32_t n = 1; n <= 3; ++n) {
                pc_host_set_bkout_map(n, static_cast<uint8_t>(39 + n));
            }
        }
        const uint32_t base = c.opal ? 0x80020000u : 0x20000u;
        std::string want = c.max_line;
        for (uint32_t n = 1; n <= 3; ++n) {
            // For n = 1 this is 40 with CLI numbering and 0 with hardware numbering.
            const uint32_t hw = c.cli ? 39 + n : n - 1;
            add_record(base | hw, "log" + std::to_string(n));
            // The expected text grows in display order, which also checks that each log stands
            // under its own header.
            want += header(c.opal, n) + "[log" + std::to_string(n) + "]\n";
        }
        Cmd cmd(99);  // no command id is required
        const Outcome r = invoke(c.fn, cmd.get());
        EXPECT_EQ(r.result, 0u);
        EXPECT_EQ(r.out, want);
        ASSERT_EQ(pc_host_show_count(), 3u);
        for (uint32_t n = 1; n <= 3; ++n) {
            expect_show(n - 1, cmd.get(), base | (c.cli ? 39 + n : n - 1), c.opal ? 1 : 0);
        }
    }
}

// A card without ports gives no headers and result 0, and 300 ports are displayed as 44 because
// the count has 8 bits. A failing card gives result 1 and two messages, one from the function that
// reads the count and one from the handler, and the line with the highest port is then not
// printed.
TEST_F(EventLogTest, AllPortsEdges) {
    const uint32_t e = 0x40E80011u;
    const std::string card_err = "[Error] lcdb_lib_get_card_info failed. Err: " + fault(e) + "\n";
    struct Case {
        const char *what;
        Handler fn;
        void (*setup)();
        uint32_t result;
        uint32_t shows;
        std::string out;
    };
    // This test adds no records, so only a line end follows each header.
    std::string headers_44;
    for (uint32_t n = 1; n <= 44; ++n) {
        headers_44 += header(true, n) + "\n";
    }
    const std::vector<Case> cases = {
        {"hw eth: no ports", port_client_cli_debug_show_event_log_hw_eth_all,
         [] { pc_host_set_card(0, 0); }, 0, 0,
         "port_client_cli_debug_show_event_log_hw_eth_all(1329): hw  max_eth_port: 0\n"},
        {"hw opal: no ports", port_client_cli_debug_show_event_hw_opal_all,
         [] { pc_host_set_card(0, 0); }, 0, 0, ""},
        {"hw: 300 ports cut to 44", port_client_cli_debug_show_event_hw_opal_all,
         [] { pc_host_set_card(300, 0); }, 0, 44, headers_44},
        {"hw opal: card failure", port_client_cli_debug_show_event_hw_opal_all,
         [] { pc_host_fail(PC_HOST_FN_CARD_INFO, 0x40E80011u); }, 1, 0,
         card_err + "[Error] Could not fetch max hw port. Err: " + fault(e) + "\n"},
        {"hw eth: card failure", port_client_cli_debug_show_event_log_hw_eth_all,
         [] { pc_host_fail(PC_HOST_FN_CARD_INFO, 0x40E80011u); }, 1, 0,
         card_err + "[Error] Could not fetch max hw port. Err: " + fault(e) + "\n"},
        {"cli: no breakout, card failure", port_client_cli_debug_show_event_log_opal_all,
         [] { pc_host_fail(PC_HOST_FN_CARD_INFO, 0x40E80011u); }, 1, 0,
         card_err + "[Error] Could not fetch max cli port. Err: " + fault(e) + "\n"},
        {"cli eth: no breakout uses the card", port_client_cli_debug_show_event_log_eth_all,
         [] { pc_host_set_card(2, 0); }, 0, 2,
         "port_client_cli_debug_show_event_log_eth_all(1291): max_eth_port: 2\n" +
             header(false, 1) + "\n" + header(false, 2) + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pc_host_reset();
        // The setup follows the reset so that it acts on a fresh host and is not cleared again.
        c.setup();
        const Outcome r = invoke(c.fn, nullptr);  // a null record is passed on as the context
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.out, c.out);
        ASSERT_EQ(pc_host_show_count(), c.shows);
        for (uint32_t i = 0; i < c.shows; ++i) {
            EXPECT_EQ(pc_host_show_call(i)->context, nullptr);
        }
    }
}

// The header of port 3 is printed before its number is translated, so it appears although no log
// follows. Two messages come next: the translation reports the service's code, and the handler
// reports the 1 that the translation returned. Ports 4 to 48 are not tried, and the result is 1
// even though two logs were shown.
TEST_F(EventLogTest, AllCliPortsStopAtTheFirstPortThatCannotBeMapped) {
    const uint32_t e = 0x40E80044u;
    for (Handler fn : {port_client_cli_debug_show_event_log_opal_all,
                       port_client_cli_debug_show_event_log_eth_all}) {
        const bool opal = fn == port_client_cli_debug_show_event_log_opal_all;
        SCOPED_TRACE(opal ? "opal" : "eth");
        pc_host_reset();
        pc_host_hist_set_printer(323, print_record);
        breakout_card();
        // Only CLI port 3 fails here; the ports on both sides of it could be translated.
        pc_host_fail_for(PC_HOST_FN_IF_CLI_INIT, 3, e);
        const uint32_t base = opal ? 0x80020000u : 0x20000u;
        add_record(base | 101, "a");
        add_record(base | 102, "b");
        // Port 3 has a record too, so its absence from the output comes from the failed
        // translation and not from an empty log.
        add_record(base | 103, "c");
        Cmd cmd;
        const Outcome r = invoke(fn, cmd.get());
        EXPECT_EQ(r.result, 1u);
        const std::string max =
            opal ? "" : "port_client_cli_debug_show_event_log_eth_all(1291): max_eth_port: 48\n";
        EXPECT_EQ(r.out, max + header(opal, 1) + "[a]\n" + header(opal, 2) + "[b]\n" +
                             header(opal, 3) + "[Error] Invalid port num: 3 Err: " + fault(e) +
                             "\n[Error] Invalid port num: 3 Err: " + fault(1) + "\n");
        ASSERT_EQ(pc_host_show_count(), 2u);
        expect_show(0, cmd.get(), base | 101, opal ? 1 : 0);
        expect_show(1, cmd.get(), base | 102, opal ? 1 : 0);
    }
}

// The full breakout card, where CLI ports 1 to 48 lead to buffers 0x80020065 to 0x80020094, the
// hardware ports 101 to 148. No printer or record is set up, so the output consists of headers and
// line ends.
TEST_F(EventLogTest, FortyEightCliPorts) {
    breakout_card();
    Cmd cmd;
    const Outcome r = invoke(port_client_cli_debug_show_event_log_opal_all, cmd.get());
    EXPECT_EQ(r.result, 0u);
    std::string want;
    for (uint32_t n = 1; n <= 48; ++n) {
        want += header(true, n) + "\n";
    }
    EXPECT_EQ(r.out, want);
    ASSERT_EQ(pc_host_show_count(), 48u);
    for (uint32_t n = 1; n <= 48; ++n) {
        // Display n - 1 must belong to CLI port n, which fixes the ascending order as well as the
        // number of displays.
        expect_show(n - 1, cmd.get(), 0x80020000u | (100 + n), 1);
    }
}

}  // namespace
