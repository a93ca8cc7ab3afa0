// Host stand-ins of the platform services and their control API.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codex.h"
#include "pc_capture.h"
#include "pc_host.h"

// The platform's native records, as the library reads them.
static_assert(offsetof(lcdb_card_info_t, num_hw_ports) == 156);
// A field that moved would be read from the wrong bytes without any error at run time, so the
// layout is pinned at compile time and a changed struct stops the build here.
static_assert(offsetof(lcdb_card_info_t, slot) == 4840);
static_assert(sizeof(lcdb_card_info_t) == LCDB_CARD_INFO_SIZE);
static_assert(sizeof(lcdb_bkout_cfg_t) == 37904);
static_assert(offsetof(lcdb_bkout_cfg_t, bkout_count) == 2);
static_assert(offsetof(lcdb_bkout_cfg_t, num_cli_ports) == 8);
static_assert(sizeof(qbus_addr_t) == 8);
static_assert(offsetof(qbus_addr_t, service) == 4);
static_assert(sizeof(vigilhist_time_t) == 8);

namespace {

// The leak-report test also spells this value out as "comp 323" in its expected text, so the two
// have to change together.
constexpr uint32_t kComp = 323;
// The dump and history tests compare the recorded address with the literals 0xFE000000 and 181, so
// a change here has to be repeated there.
const qbus_addr_t kService{0xFE000000u, 181};

class Host : public ::testing::Test {
  protected:
    void SetUp() override { pc_host_reset(); }
    void TearDown() override { pc_host_reset(); }
};

using pctest::read_all;

// ---- history printer that remembers what it is given ----
struct Seen {
    // A copy of the bytes, because the printer is handed a bare pointer and the checks run after
    // the show call has returned.
    std::vector<uint8_t> payload;
    int32_t length;
    uint32_t event;
    vigilhist_time_t time;
    int32_t position;
    uint32_t extra;
    // Kept as a number to test its parity; it is not turned back into a pointer.
    uintptr_t address;
};
// Global because a history printer gets no context pointer through which a test could pass its own
// list. pc_host_reset() does not clear it, so a test that reads it has to clear it first, as the
// History fixture does.
std::vector<Seen> g_seen;

// Reads *time without a null check. That works because a record stored with a null time reaches
// the printer with a zeroed time. A null payload is fine as long as length is 0, since the copied
// range is then empty.
uint32_t remember(const void *payload, int32_t length, uint32_t event, const vigilhist_time_t *time,
                  int32_t position, uint32_t extra) {
    const auto *p = static_cast<const uint8_t *>(payload);
    g_seen.push_back(Seen{std::vector<uint8_t>(p, p + length), length, event, *time, position,
                          extra, reinterpret_cast<uintptr_t>(payload)});
    // Being non-zero, it lets the replay test see that a printer's result does not reach the
    // caller: the show call there still returns 0.
    return 7;  // not looked at
}

// ---- simulated dump ----
struct DumpLog {
    int runs = 0;
    // The one input among the fields: a test sets it before the dump runs, and dump_fn hands it
    // back as the result of the dump.
    uint32_t status = 0;
    std::string name;
    uint32_t block_len = 0;
    std::vector<uint8_t> block;
};

// Receives as ctx the pointer given at registration, so each registered name can write to its own
// log. Its return value becomes the status of vigilwrap_debug_dump().
uint32_t dump_fn(void *ctx, const pc_host_dump_call_t *call) {
    auto *log = static_cast<DumpLog *>(ctx);
    ++log->runs;
    log->name = call->name;
    log->block_len = call->block_len;
    // block_len is the length the caller asked for and can exceed what the record holds, so the
    // copy is limited to PC_HOST_DUMP_BLOCK_MAX. Using block_len alone would read past the end of
    // the stored block.
    log->block.assign(call->block, call->block + std::min(call->block_len, PC_HOST_DUMP_BLOCK_MAX));
    return log->status;
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Reset
// ------------------------------------------------------------------------------------------

TEST_F(Host, ResetRestoresEveryDefault) {
    // The first half changes each kind of state and checks that a good part of it took hold.
    // Without those checks, the default values seen after the reset could also come from setters
    // that do nothing.
    DumpLog log;
    pc_host_set_card(12, 3);
    pc_host_set_bkout(4, 96);
    pc_host_set_bkout_map(5, 77);
    // Relies on the service numbers running without gaps from PC_HOST_FN_QBUS_BIND up to
    // PC_HOST_FN_COUNT, which is one past the last.
    for (uint32_t fn = PC_HOST_FN_QBUS_BIND; fn < PC_HOST_FN_COUNT; ++fn) {
        pc_host_fail(static_cast<pc_host_fn_t>(fn), 0x1234);
    }
    pc_host_register_dump("d", dump_fn, &log);
    pc_host_hist_set_printer(kComp, remember);
    ASSERT_EQ(pc_host_hist_add(kComp, 1, 2, nullptr, "ab", 2), 0u);
    pc_host_set_fault_text(0, "custom");
    pc_host_alloc_fail_nth(1);
    ASSERT_EQ(allocmon_alloc(kComp, 8, 4), nullptr);
    void *old = nullptr;
    // Zero disarms the failure, so the next allocation succeeds. That block stays live across the
    // reset and is freed at the very end.
    pc_host_alloc_fail_nth(0);
    old = allocmon_alloc(kComp, 8, 4);
    ASSERT_NE(old, nullptr);
    // These three calls fail, but each still leaves a trace that the reset has to erase: a counted
    // bind, a recorded dump request and a recorded show call.
    EXPECT_EQ(qbus_bind(1, -1, 0, "x"), -1);
    EXPECT_EQ(vigilwrap_debug_dump(-1, &kService, nullptr, 0, "d"), 0x1234u);
    EXPECT_EQ(vigilstub_show_hist_inst(nullptr, &kService, kComp, 1, 0), 0x1234u);

    pc_host_reset();

    lcdb_card_info_t info{};
    ASSERT_EQ(lcdb_lib_get_card_info(&info), 0u);
    EXPECT_EQ(info.num_hw_ports, 48u);
    EXPECT_EQ(info.slot, 0u);
    lcdb_bkout_cfg_t cfg{};
    // There is no breakout configuration by default, so reading it is an error until a test calls
    // pc_host_set_bkout().
    EXPECT_NE(lcdb_lib_get_bkout_cfg(&cfg), 0u);
    uint32_t ifx = 0;
    ASSERT_EQ(if_index_phy_ethernet_cli_init(&ifx, 1, 5, 0, 0), 0u);
    uint8_t hw = 0;
    // Without a map the hardware port is the CLI port less one, 5 - 1 = 4. Had the mapping from
    // above survived, this would give 77.
    ASSERT_EQ(if_index_get_port(ifx, &hw), 0u);
    EXPECT_EQ(hw, 4u);  // map dropped
    uint8_t type = 0;
    EXPECT_EQ(if_index_get_type(ifx, &type), 0u);
    char name[IF_INDEX_NAME_MAX];
    EXPECT_GT(sprintf_if_index(name, ifx), 0);

    const pc_host_qbus_stats_t *q = pc_host_qbus_stats();
    EXPECT_EQ(q->binds, 0u);
    EXPECT_EQ(q->last_bound, -1);
    EXPECT_EQ(q->open_queues, 0);
    EXPECT_EQ(qbus_bind(1, -1, 0, "x"), 100);

    EXPECT_EQ(pc_host_dump_count(), 0u);
    EXPECT_EQ(pc_host_dump_call(0), nullptr);
    EXPECT_EQ(vigilwrap_debug_dump(-1, &kService, nullptr, 0, "d"), 0u);
    EXPECT_EQ(log.runs, 0);  // registration dropped

    EXPECT_EQ(pc_host_show_count(), 0u);
    EXPECT_EQ(pc_host_hist_count(kComp, 1), 0u);
    // The list belongs to the tests, so it is emptied by hand. A fresh record is then stored, so
    // that an empty list after the show call means a missing printer and not a missing record.
    g_seen.clear();
    ASSERT_EQ(pc_host_hist_add(kComp, 1, 2, nullptr, "ab", 2), 0u);
    EXPECT_EQ(vigilstub_show_hist_inst(nullptr, &kService, kComp, 1, 0), 0u);
    EXPECT_TRUE(g_seen.empty());  // printer dropped

    EXPECT_STREQ(kfault2str(0), "Success");

    const pc_host_alloc_stats_t *a = pc_host_alloc_stats();
    EXPECT_EQ(a->allocs, 0u);
    EXPECT_EQ(a->failed, 0u);
    EXPECT_EQ(a->outstanding, 0u);
    EXPECT_EQ(a->outstanding_bytes, 0u);
    EXPECT_EQ(a->outstanding_by_type[8], 0u);
    void *fresh = allocmon_alloc(kComp, 8, 4);  // no failure armed any more
    EXPECT_NE(fresh, nullptr);
    allocmon_free(fresh);
    // A block from before the reset is still tracked: it frees without a report and without
    // touching the new counters.
    const std::string err = pctest::capture_stderr([&] { allocmon_free(old); });
    EXPECT_EQ(err, "");
    // The one free counted is that of the fresh block. The old block was counted before the reset,
    // and taking it off the new totals would push outstanding below zero.
    EXPECT_EQ(a->frees, 1u);
    EXPECT_EQ(a->bad_frees, 0u);
    EXPECT_EQ(a->outstanding, 0u);
}

// ------------------------------------------------------------------------------------------
// Failure on demand
// ------------------------------------------------------------------------------------------

namespace {

// One row per service that can be made to fail. The lambda hides the differing signatures and ways
// of reporting errors behind one status, with 0 for success, so a single loop can test them all.
struct FailCase {
    pc_host_fn_t fn;
    const char *what;
    std::function<uint32_t()> call;  // the service's status for an argument that succeeds
};

std::vector<FailCase> fail_cases() {
    return {
        {PC_HOST_FN_QBUS_BIND, "qbus_bind",
         [] {
             // Cleared first so that a bind which returns -1 without setting errno shows up as 0
             // instead of passing with a value left by an earlier call.
             errno = 0;
             const int32_t h = qbus_bind(2, -1, 0, "owner");
             return h == -1 ? static_cast<uint32_t>(errno) : 0u;
         }},
        {PC_HOST_FN_DEBUG_DUMP, "debug dump",
         [] { return vigilwrap_debug_dump(-1, &kService, "b", 1, "pc_dump"); }},
        {PC_HOST_FN_SHOW_HIST, "show hist",
         [] { return vigilstub_show_hist_inst(nullptr, &kService, kComp, 3, 0); }},
        {PC_HOST_FN_CARD_INFO, "card info",
         [] {
             lcdb_card_info_t info{};
             return lcdb_lib_get_card_info(&info);
         }},
        {PC_HOST_FN_BKOUT_CFG, "bkout cfg",
         [] {
             // Succeeds only after the test has set a breakout configuration; the other rows work
             // from the defaults.
             lcdb_bkout_cfg_t cfg{};
             return lcdb_lib_get_bkout_cfg(&cfg);
         }},
        {PC_HOST_FN_IF_CLI_INIT, "cli init",
         [] {
             uint32_t ifx = 0;
             return if_index_phy_ethernet_cli_init(&ifx, 1, 7, 0, 0);
         }},
        {PC_HOST_FN_IF_GET_PORT, "get port",
         [] {
             uint8_t hw = 0;
             return if_index_get_port(pc_host_make_if_index(1, 1, 7), &hw);
         }},
        {PC_HOST_FN_IF_GET_TYPE, "get type",
         [] {
             uint8_t type = 0;
             return if_index_get_type(pc_host_make_if_index(1, 1, 7), &type);
         }},
        {PC_HOST_FN_IF_SPRINTF, "sprintf",
         [] {
             // This function returns a length or a negative number and has no way to pass on the
             // armed status, so failure is reduced to 1.
             char name[IF_INDEX_NAME_MAX];
             return sprintf_if_index(name, pc_host_make_if_index(1, 1, 7)) < 0 ? 1u : 0u;
         }},
    };
}

}  // namespace

TEST_F(Host, EveryServiceFailsOnDemandAndRecoversWhenCleared) {
    pc_host_set_bkout(4, 48);  // so that the breakout service succeeds when not armed
    for (const FailCase &c : fail_cases()) {
        SCOPED_TRACE(c.what);
        // The call has to succeed before it is armed; otherwise a failure seen later would prove
        // nothing about the arming.
        EXPECT_EQ(c.call(), 0u);
        // The code is below 0x80000000, so in the bind row it passes through the signed errno and
        // back without changing.
        pc_host_fail(c.fn, 0x40E50003u);
        const uint32_t expected = c.fn == PC_HOST_FN_IF_SPRINTF ? 1u : 0x40E50003u;
        EXPECT_EQ(c.call(), expected);
        EXPECT_EQ(c.call(), expected);  // stays armed
        pc_host_fail(c.fn, 0);
        EXPECT_EQ(c.call(), 0u);
    }
}

TEST_F(Host, FailForMatchesOnlyItsArgument) {
    const uint32_t ifx7 = pc_host_make_if_index(1, 1, 7);
    const uint32_t ifx8 = pc_host_make_if_index(1, 1, 8);
    const uint32_t ifx9 = pc_host_make_if_index(1, 1, 9);
    // Two arguments are armed on one service at the same time with different statuses, and index 8
    // between them is left alone, so a mix-up of entries shows in the returned value.
    pc_host_fail_for(PC_HOST_FN_IF_GET_PORT, ifx7, 11);
    pc_host_fail_for(PC_HOST_FN_IF_GET_PORT, ifx9, 12);
    // A value that no successful call in this test writes, so it shows whether the output was
    // touched.
    uint8_t hw = 0xEE;
    EXPECT_EQ(if_index_get_port(ifx7, &hw), 11u);
    EXPECT_EQ(hw, 0xEEu);  // untouched on failure
    EXPECT_EQ(if_index_get_port(ifx8, &hw), 0u);
    // CLI port 8 gives hardware port 8 - 1 = 7.
    EXPECT_EQ(hw, 7u);
    EXPECT_EQ(if_index_get_port(ifx9, &hw), 12u);

    pc_host_fail_for(PC_HOST_FN_IF_GET_PORT, ifx7, 13);  // replaces
    EXPECT_EQ(if_index_get_port(ifx7, &hw), 13u);
    pc_host_fail_for(PC_HOST_FN_IF_GET_PORT, ifx7, 0);  // clears that argument only
    EXPECT_EQ(if_index_get_port(ifx7, &hw), 0u);
    EXPECT_EQ(if_index_get_port(ifx9, &hw), 12u);

    // A per-argument failure wins over a blanket one; clearing the blanket clears both.
    pc_host_fail(PC_HOST_FN_IF_GET_PORT, 20);
    // Index 8 has no entry of its own and falls back to the blanket status, while index 9 keeps
    // its 12.
    EXPECT_EQ(if_index_get_port(ifx8, &hw), 20u);
    EXPECT_EQ(if_index_get_port(ifx9, &hw), 12u);
    pc_host_fail(PC_HOST_FN_IF_GET_PORT, 0);
    EXPECT_EQ(if_index_get_port(ifx8, &hw), 0u);
    EXPECT_EQ(if_index_get_port(ifx9, &hw), 0u);

    // The CLI-port argument of the init, the index of get_type, the mode of the bind.
    pc_host_fail_for(PC_HOST_FN_IF_CLI_INIT, 3, 21);
    uint32_t ifx = 0;
    EXPECT_EQ(if_index_phy_ethernet_cli_init(&ifx, 1, 3, 0, 0), 21u);
    EXPECT_EQ(if_index_phy_ethernet_cli_init(&ifx, 1, 4, 0, 0), 0u);
    pc_host_fail_for(PC_HOST_FN_IF_GET_TYPE, ifx8, 22);
    uint8_t type = 0xEE;
    EXPECT_EQ(if_index_get_type(ifx8, &type), 22u);
    // Unlike the port lookup, a failing type lookup does write its output: the 0xEE is replaced by
    // 0.
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(if_index_get_type(ifx9, &type), 0u);
    // The type is the first argument of pc_host_make_if_index(), which is 1 for all three indexes.
    EXPECT_EQ(type, 1u);
    pc_host_fail_for(PC_HOST_FN_QBUS_BIND, 2, 23);
    EXPECT_EQ(qbus_bind(2, -1, 0, "o"), -1);
    EXPECT_EQ(errno, 23);
    // The failure was armed for mode 2, so mode 1 goes through. It gets the first handle because
    // the failed bind did not consume one.
    EXPECT_EQ(qbus_bind(1, -1, 0, "o"), 100);
    pc_host_fail_for(PC_HOST_FN_SHOW_HIST, 4, 24);
    // Show calls are matched on the buffer id, so 4 fails and 5 does not.
    EXPECT_EQ(vigilstub_show_hist_inst(nullptr, &kService, kComp, 4, 0), 24u);
    EXPECT_EQ(vigilstub_show_hist_inst(nullptr, &kService, kComp, 5, 0), 0u);
}

TEST_F(Host, FailForOnAServiceWithoutArgumentIsABlanketFailure) {
    // The card call takes nothing that could match 99, so the number is ignored and the failure
    // applies to any call. Passing status 0 in the same way lifts it again.
    pc_host_fail_for(PC_HOST_FN_CARD_INFO, 99, 31);
    lcdb_card_info_t info{};
    EXPECT_EQ(lcdb_lib_get_card_info(&info), 31u);
    pc_host_fail_for(PC_HOST_FN_CARD_INFO, 99, 0);
    EXPECT_EQ(lcdb_lib_get_card_info(&info), 0u);
}

TEST_F(Host, FailForRefusesMoreArgumentsThanItHolds) {
    // Starts at 1 because 0 is not a valid CLI port. Each port gets its own non-zero status, so
    // the check below can tell which entry answered.
    for (uint32_t i = 1; i <= PC_HOST_FAIL_FOR_MAX; ++i) {
        pc_host_fail_for(PC_HOST_FN_IF_CLI_INIT, i, 40 + i);
    }
    const std::string err = pctest::capture_stderr(
        [] { pc_host_fail_for(PC_HOST_FN_IF_CLI_INIT, PC_HOST_FAIL_FOR_MAX + 1, 1); });
    EXPECT_NE(err.find("pc_host_fail_for"), std::string::npos);
    uint32_t ifx = 0;
    // The last entry that fitted still answers with its own status, and the refused one leaves its
    // port working.
    EXPECT_EQ(if_index_phy_ethernet_cli_init(&ifx, 1, PC_HOST_FAIL_FOR_MAX, 0, 0),
              40 + PC_HOST_FAIL_FOR_MAX);
    EXPECT_EQ(if_index_phy_ethernet_cli_init(&ifx, 1, PC_HOST_FAIL_FOR_MAX + 1, 0, 0), 0u);
}

TEST_F(Host, UnknownServiceIsReportedAndIgnored) {
    const std::string err = pctest::capture_stderr([] {
        // Values just outside the valid range on both sides. The control functions return nothing,
        // so stderr is the only place where the refusal shows.
        pc_host_fail(PC_HOST_FN_COUNT, 5);
        pc_host_fail_for(static_cast<pc_host_fn_t>(0), 1, 5);
    });
    // The colon keeps the two checks apart: "pc_host_fail:" does not occur inside
    // "pc_host_fail_for:", so each message has to be printed by its own function.
    EXPECT_NE(err.find("pc_host_fail: unknown service"), std::string::npos);
    EXPECT_NE(err.find("pc_host_fail_for: unknown service"), std::string::npos);
}

// ------------------------------------------------------------------------------------------
// Message transport
// ------------------------------------------------------------------------------------------

TEST_F(Host, BindHandsOutHandlesAndTracksOpenQueues) {
    // The pointer leads to the live counters, not to a snapshot. It is fetched once, and later
    // reads through it see each bind and unbind.
    const pc_host_qbus_stats_t *q = pc_host_qbus_stats();
    EXPECT_EQ(qbus_bind(1, -1, 0, "pc_get_qbus_q_handle"), 100);
    EXPECT_EQ(qbus_bind(2, -1, 0, "second"), 101);
    EXPECT_EQ(q->binds, 2u);
    EXPECT_EQ(q->last_mode, 2u);
    EXPECT_STREQ(q->last_owner, "second");
    EXPECT_EQ(q->last_bound, 101);
    EXPECT_EQ(q->open_queues, 2);

    EXPECT_EQ(qbus_unbind(100, 0), 0u);
    EXPECT_EQ(q->unbinds, 1u);
    EXPECT_EQ(q->last_unbound, 100);
    EXPECT_EQ(q->open_queues, 1);

    // Not open: counted and recorded, but refused and not released twice.
    for (int32_t h : {100, -1, 7}) {
        // The three cases are a handle already closed, the value of a failed bind and a number
        // that was not handed out. Each leaves open_queues at 1.
        EXPECT_EQ(qbus_unbind(h, 0), PC_HOST_E_INVALID) << h;
        EXPECT_EQ(q->last_unbound, h);
    }
    // Attempts are counted, not successes: one accepted unbind plus three refused ones.
    EXPECT_EQ(q->unbinds, 4u);
    EXPECT_EQ(q->open_queues, 1);
}

TEST_F(Host, FailedBindSetsErrnoAndCounts) {
    pc_host_fail(PC_HOST_FN_QBUS_BIND, ENOMEM);
    errno = 0;
    EXPECT_EQ(qbus_bind(1, -1, 0, "pc_get_qbus_q_handle"), -1);
    EXPECT_EQ(errno, ENOMEM);
    const pc_host_qbus_stats_t *q = pc_host_qbus_stats();
    // A failed bind still counts as an attempt and records its mode and owner, but last_bound
    // becomes -1 and no queue is opened.
    EXPECT_EQ(q->binds, 1u);
    EXPECT_EQ(q->last_bound, -1);
    EXPECT_EQ(q->last_mode, 1u);
    EXPECT_STREQ(q->last_owner, "pc_get_qbus_q_handle");
    EXPECT_EQ(q->open_queues, 0);
    pc_host_fail(PC_HOST_FN_QBUS_BIND, 0);
    EXPECT_EQ(qbus_bind(1, -1, 0, nullptr), 100);  // a failure does not use up a handle
    // A null owner is recorded as an empty string, so last_owner can be read as text after any
    // bind.
    EXPECT_STREQ(q->last_owner, "");
}

TEST_F(Host, LongOwnerNameIsCut) {
    const std::string owner(200, 'o');
    qbus_bind(1, -1, 0, owner.c_str());
    // Of the 200 characters 63 remain. Comparing whole strings also shows that the cut name is
    // terminated.
    EXPECT_EQ(std::string(pc_host_qbus_stats()->last_owner), owner.substr(0, 63));
}

// ------------------------------------------------------------------------------------------
// Service-debug framework
// ------------------------------------------------------------------------------------------

TEST_F(Host, DumpIsRecordedAndRunWithTheRequest) {
    DumpLog log;
    log.status = 0x55;
    pc_host_register_dump("port_client_dump", dump_fn, &log);
    const uint8_t block[6] = {0, 1, 2, 3, 4, 5};
    // The 0x55 comes from dump_fn by way of log.status, which shows that the status of a
    // registered dump is passed through to the caller.
    EXPECT_EQ(vigilwrap_debug_dump(104, &kService, block, sizeof block, "port_client_dump"), 0x55u);
    EXPECT_EQ(log.runs, 1);
    EXPECT_EQ(log.name, "port_client_dump");
    EXPECT_EQ(log.block, std::vector<uint8_t>(block, block + 6));

    ASSERT_EQ(pc_host_dump_count(), 1u);
    const pc_host_dump_call_t *c = pc_host_dump_call(0);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "port_client_dump");
    EXPECT_EQ(c->qhandle, 104);
    EXPECT_EQ(c->target.node, 0xFE000000u);
    EXPECT_EQ(c->target.service, 181u);
    EXPECT_EQ(c->block_len, 6u);
    EXPECT_EQ(std::memcmp(c->block, block, 6), 0);
    // Indexes run from 0, and asking for one past the last request gives null instead of an empty
    // record.
    EXPECT_EQ(pc_host_dump_call(1), nullptr);

    // An unknown name succeeds and runs nothing.
    EXPECT_EQ(vigilwrap_debug_dump(-1, &kService, block, 2, "other"), 0u);
    EXPECT_EQ(log.runs, 1);
    // The request is recorded whether or not its name is registered, so a test can check what was
    // asked for without registering a dump.
    EXPECT_EQ(pc_host_dump_count(), 2u);
}

TEST_F(Host, FailedDumpIsRecordedButNotRun) {
    DumpLog log;
    pc_host_register_dump("d", dump_fn, &log);
    pc_host_fail(PC_HOST_FN_DEBUG_DUMP, 0x40E50003u);
    // The block is compared as raw bytes against this same variable, so the check holds on either
    // byte order.
    const uint32_t word = 0xA1B2C3D4u;
    EXPECT_EQ(vigilwrap_debug_dump(-1, &kService, &word, 4, "d"), 0x40E50003u);
    EXPECT_EQ(log.runs, 0);
    // The request is recorded even though the service fails, so callers can be checked for what
    // they sent on their error paths as well.
    ASSERT_EQ(pc_host_dump_count(), 1u);
    EXPECT_EQ(pc_host_dump_call(0)->qhandle, -1);
    EXPECT_EQ(pc_host_dump_call(0)->block_len, 4u);
    EXPECT_EQ(std::memcmp(pc_host_dump_call(0)->block, &word, 4), 0);
}

TEST_F(Host, DumpBlockCopyIsBoundedAndNullArgumentsAreRecordedEmpty) {
    std::vector<uint8_t> big(PC_HOST_DUMP_BLOCK_MAX + 100);
    for (size_t i = 0; i < big.size(); ++i) {
        // Multiplying by an odd number gives 256 different bytes before the pattern repeats, so a
        // copy that is shifted by a few bytes does not match.
        big[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    EXPECT_EQ(
        vigilwrap_debug_dump(-1, &kService, big.data(), static_cast<uint32_t>(big.size()), "big"),
        0u);
    const pc_host_dump_call_t *c = pc_host_dump_call(0);
    // The full requested length is kept although fewer bytes are stored. Code that reads the block
    // has to apply the limit itself, as dump_fn does.
    EXPECT_EQ(c->block_len, big.size());
    EXPECT_EQ(std::memcmp(c->block, big.data(), PC_HOST_DUMP_BLOCK_MAX), 0);

    // The length says 16 but there is nothing to copy from. The request is still accepted, and its
    // block reads as zero.
    EXPECT_EQ(vigilwrap_debug_dump(-1, nullptr, nullptr, 16, nullptr), 0u);
    c = pc_host_dump_call(1);
    EXPECT_STREQ(c->name, "");
    EXPECT_EQ(c->target.node, 0u);
    EXPECT_EQ(c->target.service, 0u);
    EXPECT_EQ(c->block_len, 16u);
    EXPECT_EQ(c->block[0], 0u);
}

TEST_F(Host, DumpRegistrationReplacesRemovesAndRefusesBadNames) {
    DumpLog first, second;
    pc_host_register_dump("d", dump_fn, &first);
    pc_host_register_dump("d", dump_fn, &second);
    vigilwrap_debug_dump(-1, &kService, nullptr, 0, "d");
    // One name has one entry, and the second registration took the place of the first instead of
    // running beside it.
    EXPECT_EQ(first.runs, 0);
    EXPECT_EQ(second.runs, 1);
    // A null function removes the entry, after which the name behaves like an unknown one.
    pc_host_register_dump("d", nullptr, nullptr);
    vigilwrap_debug_dump(-1, &kService, nullptr, 0, "d");
    EXPECT_EQ(second.runs, 1);

    // One character too long: the longest accepted name has 63, which the next registration uses.
    const std::string long_name(64, 'n');
    const std::string err = pctest::capture_stderr([&] {
        pc_host_register_dump(long_name.c_str(), dump_fn, &first);
        pc_host_register_dump(nullptr, dump_fn, &first);
    });
    EXPECT_NE(err.find("bad name"), std::string::npos);
    // A longer name that shares the first 63 characters does not reach a registration.
    pc_host_register_dump(long_name.substr(0, 63).c_str(), dump_fn, &first);
    // The lookup has to take all 64 characters into account. Comparing just the first 63 would run
    // the dump here.
    vigilwrap_debug_dump(-1, &kService, nullptr, 0, long_name.c_str());
    EXPECT_EQ(first.runs, 0);
    // The registration was made from a temporary string that no longer exists, so this match needs
    // the registry to hold its own copy of the name.
    vigilwrap_debug_dump(-1, &kService, nullptr, 0, long_name.substr(0, 63).c_str());
    EXPECT_EQ(first.runs, 1);
}

TEST_F(Host, DumpRegistryIsBounded) {
    DumpLog log;
    char name[16];
    for (uint32_t i = 0; i < PC_HOST_DUMPS_MAX; ++i) {
        std::snprintf(name, sizeof name, "d%u", i);
        pc_host_register_dump(name, dump_fn, &log);
    }
    const std::string err =
        pctest::capture_stderr([&] { pc_host_register_dump("extra", dump_fn, &log); });
    EXPECT_NE(err.find("more than"), std::string::npos);
    vigilwrap_debug_dump(-1, &kService, nullptr, 0, "extra");
    EXPECT_EQ(log.runs, 0);
    // The name is written out, so this line needs PC_HOST_DUMPS_MAX to be at least 32. With a
    // smaller limit "d31" would not be registered and nothing would run.
    vigilwrap_debug_dump(-1, &kService, nullptr, 0, "d31");
    EXPECT_EQ(log.runs, 1);
}

TEST_F(Host, OnlyTheLatestDumpRequestsAreKept) {
    const uint32_t total = PC_HOST_DUMP_CALLS_MAX + 5;
    for (uint32_t i = 0; i < total; ++i) {
        // The loop number is passed as the queue handle, so each kept record tells which request
        // it came from.
        vigilwrap_debug_dump(static_cast<int32_t>(i), &kService, nullptr, 0, "d");
    }
    EXPECT_EQ(pc_host_dump_count(), total);
    // Index numbers count from the first request since the reset and do not shift as old records
    // drop out. With five requests too many, 0 to 4 are gone and 5 is the oldest one left.
    EXPECT_EQ(pc_host_dump_call(4), nullptr);
    ASSERT_NE(pc_host_dump_call(5), nullptr);
    EXPECT_EQ(pc_host_dump_call(5)->qhandle, 5);
    EXPECT_EQ(pc_host_dump_call(total - 1)->qhandle, static_cast<int32_t>(total - 1));
    EXPECT_EQ(pc_host_dump_call(total), nullptr);
}

// ------------------------------------------------------------------------------------------
// History service
// ------------------------------------------------------------------------------------------

class History : public Host {
  protected:
    void SetUp() override {
        Host::SetUp();
        g_seen.clear();
    }
};

TEST_F(History, ReplaysTheBufferInOrderThroughTheComponentPrinter) {
    const vigilhist_time_t t1{1700000000u, 5}, t2{1700000001u, 999999u};
    const uint8_t a[3] = {1, 2, 3};
    const uint8_t b[5] = {9, 8, 7, 6, 5};
    uint8_t c[1] = {0x42};
    // Three of the five records match both the component and the buffer. The other two differ in
    // one of them, so a replay that ignores either key shows too many records.
    ASSERT_EQ(pc_host_hist_add(kComp, 2, 0x1430001u, &t1, a, 3), 0u);
    ASSERT_EQ(pc_host_hist_add(kComp, 3, 0x1430002u, &t2, b, 5), 0u);  // other buffer
    ASSERT_EQ(pc_host_hist_add(999, 2, 0x1430003u, &t2, b, 5), 0u);    // other component
    ASSERT_EQ(pc_host_hist_add(kComp, 2, 0x1430004u, &t2, c, 1), 0u);
    // A null payload is accepted when the length is 0, and a null time is stored as zero.
    ASSERT_EQ(pc_host_hist_add(kComp, 2, 0x1430005u, nullptr, nullptr, 0), 0u);
    c[0] = 0;  // the store holds a copy
    EXPECT_EQ(pc_host_hist_count(kComp, 2), 3u);
    EXPECT_EQ(pc_host_hist_count(kComp, 3), 1u);
    EXPECT_EQ(pc_host_hist_count(kComp, 4), 0u);

    pc_host_hist_set_printer(kComp, remember);
    // The address alone matters here: the show call records the pointer it was given, and it is
    // compared below.
    int context = 0;
    EXPECT_EQ(vigilstub_show_hist_inst(&context, &kService, kComp, 2, 1), 0u);
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].payload, std::vector<uint8_t>(a, a + 3));
    EXPECT_EQ(g_seen[0].length, 3);
    EXPECT_EQ(g_seen[0].event, 0x1430001u);
    EXPECT_EQ(g_seen[0].time.sec, t1.sec);
    EXPECT_EQ(g_seen[0].time.usec, t1.usec);
    EXPECT_EQ(g_seen[1].payload, std::vector<uint8_t>{0x42});
    EXPECT_EQ(g_seen[1].event, 0x1430004u);
    EXPECT_EQ(g_seen[1].time.usec, 999999u);
    EXPECT_EQ(g_seen[2].length, 0);
    EXPECT_EQ(g_seen[2].time.sec, 0u);
    for (size_t i = 0; i < g_seen.size(); ++i) {
        // Positions start at 1 and count the records shown, not the records stored. The fourth
        // record added is second in this buffer and gets position 2.
        EXPECT_EQ(g_seen[i].position, static_cast<int32_t>(i + 1));
        EXPECT_EQ(g_seen[i].extra, 0u);
    }
    // Payloads sit at odd addresses, so a multi-byte cast shows under the sanitizers.
    EXPECT_EQ(g_seen[0].address % 2, 1u);

    ASSERT_EQ(pc_host_show_count(), 1u);
    const pc_host_show_call_t *s = pc_host_show_call(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->context, &context);
    EXPECT_EQ(s->service.node, 0xFE000000u);
    EXPECT_EQ(s->service.service, 181u);
    EXPECT_EQ(s->comp, kComp);
    EXPECT_EQ(s->buffer_id, 2u);
    EXPECT_EQ(s->flag, 1u);
    EXPECT_EQ(pc_host_show_call(1), nullptr);
}

TEST_F(History, FailureOrMissingPrinterShowsNothing) {
    ASSERT_EQ(pc_host_hist_add(kComp, 2, 1, nullptr, "x", 1), 0u);
    // No printer for the component: nothing shown, success.
    pc_host_hist_set_printer(999, remember);
    EXPECT_EQ(vigilstub_show_hist_inst(nullptr, &kService, kComp, 2, 0), 0u);
    EXPECT_TRUE(g_seen.empty());

    pc_host_hist_set_printer(kComp, remember);
    pc_host_fail(PC_HOST_FN_SHOW_HIST, 0x40E50003u);
    // A printer is in place by now, so the empty list shows that an armed failure prevents the
    // replay itself. The call is recorded nonetheless, as the count of 2 confirms.
    EXPECT_EQ(vigilstub_show_hist_inst(nullptr, nullptr, kComp, 2, 0), 0x40E50003u);
    EXPECT_TRUE(g_seen.empty());
    ASSERT_EQ(pc_host_show_count(), 2u);
    EXPECT_EQ(pc_host_show_call(1)->service.node, 0u);  // null address recorded as zeros

    pc_host_hist_set_printer(kComp, nullptr);  // removed
    // The failure has to be cleared before the last call; while armed it would keep the list empty
    // even if the printer were still registered.
    pc_host_fail(PC_HOST_FN_SHOW_HIST, 0);
    EXPECT_EQ(vigilstub_show_hist_inst(nullptr, &kService, kComp, 2, 0), 0u);
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(History, AddRefusesBadRecordsAndClearDropsThem) {
    EXPECT_EQ(pc_host_hist_add(kComp, 1, 1, nullptr, nullptr, 4), PC_HOST_E_INVALID);
    // The printer receives the length as a signed 32-bit number, so 0x80000000 does not fit. It
    // must be refused before anything is copied, because "x" has only two bytes.
    EXPECT_EQ(pc_host_hist_add(kComp, 1, 1, nullptr, "x", 0x80000000u), PC_HOST_E_INVALID);
    EXPECT_EQ(pc_host_hist_count(kComp, 1), 0u);
    ASSERT_EQ(pc_host_hist_add(kComp, 1, 1, nullptr, "x", 1), 0u);
    pc_host_hist_clear();
    EXPECT_EQ(pc_host_hist_count(kComp, 1), 0u);
}

TEST_F(History, StoreIsBounded) {
    for (uint32_t i = 0; i < PC_HOST_HIST_RECORDS_MAX; ++i) {
        // The event number equals the order of adding, which lets the replay check below recognise
        // the last record.
        ASSERT_EQ(pc_host_hist_add(kComp, 1, i, nullptr, &i, sizeof i), 0u) << i;
    }
    EXPECT_EQ(pc_host_hist_add(kComp, 1, 0, nullptr, "x", 1), PC_HOST_E_INVALID);
    EXPECT_EQ(pc_host_hist_count(kComp, 1), PC_HOST_HIST_RECORDS_MAX);
    pc_host_hist_set_printer(kComp, remember);
    vigilstub_show_hist_inst(nullptr, &kService, kComp, 1, 0);
    ASSERT_EQ(g_seen.size(), PC_HOST_HIST_RECORDS_MAX);
    EXPECT_EQ(g_seen.back().position, static_cast<int32_t>(PC_HOST_HIST_RECORDS_MAX));
    // Events count from 0 and positions from 1, so the last record has an event one below its
    // position. It also shows that the refused record did not overwrite a stored one.
    EXPECT_EQ(g_seen.back().event, PC_HOST_HIST_RECORDS_MAX - 1);
}

TEST_F(History, PrintersPerComponent) {
    // A lambda converts to a plain function pointer only if it captures nothing, and a static
    // variable can be used without a capture. Since it outlives the test, it is cleared before
    // use.
    static std::vector<uint32_t> other_events;
    other_events.clear();
    const vigilhist_print_fn other = [](const void *, int32_t, uint32_t event,
                                        const vigilhist_time_t *, int32_t, uint32_t) -> uint32_t {
        other_events.push_back(event);
        return 0;
    };
    pc_host_hist_set_printer(kComp, remember);
    pc_host_hist_set_printer(50, other);
    ASSERT_EQ(pc_host_hist_add(kComp, 1, 10, nullptr, nullptr, 0), 0u);
    ASSERT_EQ(pc_host_hist_add(50, 1, 20, nullptr, nullptr, 0), 0u);
    vigilstub_show_hist_inst(nullptr, &kService, 50, 1, 0);
    vigilstub_show_hist_inst(nullptr, &kService, kComp, 1, 0);
    EXPECT_EQ(other_events, std::vector<uint32_t>{20});
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].event, 10u);
    pc_host_hist_set_printer(kComp, other);  // replaces
    vigilstub_show_hist_inst(nullptr, &kService, kComp, 1, 0);
    EXPECT_EQ(other_events, (std::vector<uint32_t>{20, 10}));
    // The count is unchanged, so the replaced printer was not called a second time.
    EXPECT_EQ(g_seen.size(), 1u);
}

TEST_F(History, OnlyTheLatestShowCallsAreKept) {
    const uint32_t total = PC_HOST_SHOW_CALLS_MAX + 3;
    for (uint32_t i = 0; i < total; ++i) {
        // The buffer id serves as a serial number. No record or printer is needed, because a call
        // is recorded even when there is nothing to show.
        vigilstub_show_hist_inst(nullptr, &kService, kComp, i, 0);
    }
    EXPECT_EQ(pc_host_show_count(), total);
    EXPECT_EQ(pc_host_show_call(2), nullptr);
    ASSERT_NE(pc_host_show_call(3), nullptr);
    // As with dump requests, the index counts from the first call: three calls too many push out
    // 0, 1 and 2.
    EXPECT_EQ(pc_host_show_call(3)->buffer_id, 3u);
    EXPECT_EQ(pc_host_show_call(total - 1)->buffer_id, total - 1);
}

// ------------------------------------------------------------------------------------------
// Fault texts
// ------------------------------------------------------------------------------------------

TEST_F(Host, FaultTextsOfKnownCodes) {
    EXPECT_STREQ(kfault2str(0), "Success");
    const uint32_t own[] = {1u,
                            73u,
                            0x40E50002u,
                            0x40E50003u,
                            0x40E5001Du,
                            PC_HOST_E_INVALID,
                            PC_HOST_E_NO_CONFIG,
                            CODEX_E_NULL_ARG,
                            CODEX_E_BAD_TABLE,
                            CODEX_E_TRUNCATED,
                            CODEX_E_BAD_TAG,
                            CODEX_E_BAD_WIDTH,
                            CODEX_E_BAD_COUNT,
                            CODEX_E_OVERFLOW,
                            CODEX_E_TOO_DEEP,
                            CODEX_E_NO_SPACE,
                            CODEX_E_TRAILING,
                            CODEX_E_USER_SIZE,
                            CODEX_E_NOT_FOUND};
    std::vector<std::string> seen;
    for (uint32_t code : own) {
        const char *text = kfault2str(code);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_GT(std::strlen(text), 0u) << code;
        EXPECT_EQ(std::string(text).find("Unknown fault"), std::string::npos) << code;
        // This compares the two pointers, not the characters, so a known code has to return the
        // same storage on each lookup.
        EXPECT_EQ(kfault2str(code), text) << "a known text is one static string";
        for (const std::string &s : seen) {
            // Here the contents are compared, since one side is a std::string. A text copied from
            // one code to another fails the test.
            EXPECT_NE(s, text) << "two codes share a text";
        }
        seen.emplace_back(text);
    }
}

TEST_F(Host, UnknownFaultTextsStayValidTogether) {
    struct Case {
        uint32_t code;
        const char *text;
    };
    // Unknown codes are printed as eight lower-case hex digits with leading zeros.
    const Case cases[] = {
        {2, "Unknown fault 0x00000002"},
        {0x40E50004u, "Unknown fault 0x40e50004"},
        {0xFFFFFFFFu, "Unknown fault 0xffffffff"},
        {0x40E7FFFFu, "Unknown fault 0x40e7ffff"},  // engine range, not an engine code
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(kfault2str(c.code), c.text);
    }
    // Several texts in one printf.
    char line[256];
    // All three lookups finish before snprintf reads any of the texts, so one shared buffer would
    // print the same code three times.
    std::snprintf(line, sizeof line, "%s|%s|%s", kfault2str(2), kfault2str(3), kfault2str(4));
    EXPECT_STREQ(line,
                 "Unknown fault 0x00000002|Unknown fault 0x00000003|Unknown fault 0x00000004");
    // Exactly PC_HOST_FAULT_RING texts are held at once and compared only after the last lookup.
    // Nothing is checked beyond that number, so callers should not rely on older texts.
    const char *held[PC_HOST_FAULT_RING];
    for (uint32_t i = 0; i < PC_HOST_FAULT_RING; ++i) {
        held[i] = kfault2str(0x100 + i);
    }
    for (uint32_t i = 0; i < PC_HOST_FAULT_RING; ++i) {
        char want[32];
        std::snprintf(want, sizeof want, "Unknown fault 0x%08x", 0x100 + i);
        EXPECT_STREQ(held[i], want);
    }
}

TEST_F(Host, FaultTextOverrides) {
    pc_host_set_fault_text(0x40E50003u, "bad size");
    pc_host_set_fault_text(12345, "mine");
    EXPECT_STREQ(kfault2str(0x40E50003u), "bad size");
    EXPECT_STREQ(kfault2str(12345), "mine");
    pc_host_set_fault_text(12345, "again");  // replaces
    EXPECT_STREQ(kfault2str(12345), "again");

    char text[16] = "copied";
    pc_host_set_fault_text(5, text);
    // Changing the caller's buffer must not change the stored text, so the override has to be a
    // copy.
    text[0] = 'X';
    EXPECT_STREQ(kfault2str(5), "copied");

    const std::string long_text(300, 't');
    pc_host_set_fault_text(6, long_text.c_str());
    // Longer texts are cut to 127 characters without a report, unlike an override that finds no
    // free slot.
    EXPECT_EQ(std::string(kfault2str(6)), long_text.substr(0, 127));

    // A null text removes the override. A code with a text of its own goes back to that one, and
    // 12345 goes back to the generic form, where it reads 0x3039.
    pc_host_set_fault_text(0x40E50003u, nullptr);
    pc_host_set_fault_text(12345, nullptr);
    EXPECT_STREQ(kfault2str(0x40E50003u), kfault2str(0x40E50003u));
    EXPECT_STRNE(kfault2str(0x40E50003u), "bad size");
    EXPECT_STREQ(kfault2str(12345), "Unknown fault 0x00003039");
}

TEST_F(Host, FaultTextOverridesAreBounded) {
    // The number of override slots is written here as a plain 64, so this loop has to follow if
    // the limit changes.
    for (uint32_t i = 0; i < 64; ++i) {
        pc_host_set_fault_text(1000 + i, "o");
    }
    const std::string err = pctest::capture_stderr([] { pc_host_set_fault_text(2000, "x"); });
    EXPECT_NE(err.find("more than"), std::string::npos);
    // The refused override left no trace: 2000 is 0x7d0 and still gets the generic text.
    EXPECT_STREQ(kfault2str(2000), "Unknown fault 0x000007d0");
    pc_host_set_fault_text(1000, nullptr);  // frees a slot
    pc_host_set_fault_text(2000, "x");
    EXPECT_STREQ(kfault2str(2000), "x");
}

// ------------------------------------------------------------------------------------------
// Card configuration
// ------------------------------------------------------------------------------------------

TEST_F(Host, CardRecordCarriesTheSetValues) {
    pc_host_set_card(300, 2);
    lcdb_card_info_t info;
    // Fills the record with a known byte so that anything the service writes beyond its two fields
    // would show.
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(lcdb_lib_get_card_info(&info), 0u);
    EXPECT_EQ(info.num_hw_ports, 300u);
    EXPECT_EQ(info.slot, 2u);
    EXPECT_EQ(info.head[0], 0x5Au);  // only the two fields are written
    EXPECT_EQ(info.tail[0], 0x5Au);
    EXPECT_EQ(lcdb_lib_get_card_info(nullptr), PC_HOST_E_INVALID);
}

TEST_F(Host, FailedServicesWriteNothing) {
    // A configuration is set first; otherwise the breakout call would fail for lack of one and the
    // armed status would not be what is tested.
    pc_host_set_bkout(4, 96);
    pc_host_fail(PC_HOST_FN_CARD_INFO, 0x40E50003u);
    pc_host_fail(PC_HOST_FN_BKOUT_CFG, 0x40E50004u);
    lcdb_card_info_t info;
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(lcdb_lib_get_card_info(&info), 0x40E50003u);
    // Four filler bytes read as one number, meaning that the field was not written.
    EXPECT_EQ(info.num_hw_ports, 0x5A5A5A5Au);
    EXPECT_EQ(info.slot, 0x5A5A5A5Au);
    // The record is 37904 bytes, and static keeps it off the stack. It also keeps its contents
    // between runs, hence the memset.
    static lcdb_bkout_cfg_t cfg;
    std::memset(&cfg, 0, sizeof cfg);
    EXPECT_EQ(lcdb_lib_get_bkout_cfg(&cfg), 0x40E50004u);
    EXPECT_EQ(cfg.bkout_count, 0u);
    EXPECT_EQ(cfg.num_cli_ports, 0u);
}

TEST_F(Host, BreakoutRecordWhenSetAndFailureOtherwise) {
    static lcdb_bkout_cfg_t cfg;
    std::memset(&cfg, 0, sizeof cfg);
    // Having no configuration has its own status, separate from the one for a null argument, so a
    // caller can tell the two apart.
    EXPECT_EQ(lcdb_lib_get_bkout_cfg(&cfg), PC_HOST_E_NO_CONFIG);
    EXPECT_EQ(cfg.num_cli_ports, 0u);

    pc_host_set_bkout(4, 192);
    ASSERT_EQ(lcdb_lib_get_bkout_cfg(&cfg), 0u);
    EXPECT_EQ(cfg.bkout_count, 4u);
    EXPECT_EQ(cfg.num_cli_ports, 192u);
    EXPECT_EQ(cfg.reserved0, 0u);
    EXPECT_EQ(cfg.reserved1, 0u);
    EXPECT_EQ(cfg.rest[0], 0u);
    EXPECT_EQ(lcdb_lib_get_bkout_cfg(nullptr), PC_HOST_E_INVALID);

    pc_host_clear_bkout();
    EXPECT_EQ(lcdb_lib_get_bkout_cfg(&cfg), PC_HOST_E_NO_CONFIG);
}

// ------------------------------------------------------------------------------------------
// Interface indexes
// ------------------------------------------------------------------------------------------

TEST_F(Host, EthernetIndexFromSlotAndCliPort) {
    struct Case {
        uint32_t slot, cli, status, ifx;
    };
    // The type takes the top byte, the slot the next one and the CLI port the low 16 bits: type 1,
    // slot 3, port 5 gives 0x01030005. Slots run from 1 to 255 and ports from 1 to 65535. One more
    // would spill into the neighbouring field, so 256 and 0x10000 are refused.
    const Case cases[] = {
        {1, 1, 0, 0x01010001u},
        {3, 5, 0, 0x01030005u},
        {255, 0xFFFF, 0, 0x01FFFFFFu},
        {0, 5, PC_HOST_E_INVALID, 0},
        {256, 5, PC_HOST_E_INVALID, 0},
        {1, 0, PC_HOST_E_INVALID, 0},
        {1, 0x10000, PC_HOST_E_INVALID, 0},
    };
    for (const Case &c : cases) {
        // A start value that shows whether a refused call left the output alone.
        uint32_t ifx = 0xDEADBEEFu;
        EXPECT_EQ(if_index_phy_ethernet_cli_init(&ifx, c.slot, c.cli, 0, 0), c.status)
            << c.slot << "/" << c.cli;
        EXPECT_EQ(ifx, c.status == 0 ? c.ifx : 0xDEADBEEFu) << c.slot << "/" << c.cli;
        if (c.status == 0) {
            // Checks the result against the builder the other tests use. The narrowing casts lose
            // nothing, because a row with status 0 is within range.
            EXPECT_EQ(ifx, pc_host_make_if_index(1, static_cast<uint8_t>(c.slot),
                                                 static_cast<uint16_t>(c.cli)));
        }
    }
    EXPECT_EQ(if_index_phy_ethernet_cli_init(nullptr, 1, 1, 0, 0), PC_HOST_E_INVALID);
}

TEST_F(Host, HardwarePortOfAnIndex) {
    // The map is keyed by CLI port alone; no slot is given, and the rows below look it up through
    // slot 2.
    pc_host_set_bkout_map(5, 40);
    pc_host_set_bkout_map(300, 2);
    struct Case {
        uint32_t ifx, status;
        uint8_t hw;
    };
    // A mapped port gives its mapped value; otherwise the result is the port less one in 8 bits.
    // For 301 that is 300, or 0x12C, which leaves 0x2C = 44. Types 1 and 31 are accepted here,
    // port 0 and the other types tried are refused, and a refusal leaves the output as it was.
    const Case cases[] = {
        {pc_host_make_if_index(1, 1, 1), 0, 0},
        {pc_host_make_if_index(1, 1, 4), 0, 3},
        {pc_host_make_if_index(1, 2, 5), 0, 40},    // mapped
        {pc_host_make_if_index(1, 2, 300), 0, 2},   // mapped
        {pc_host_make_if_index(1, 2, 301), 0, 44},  // (301 - 1) cut to 8 bits
        {pc_host_make_if_index(31, 1, 5), 0, 4},    // remote unit: the map does not apply
        {pc_host_make_if_index(1, 1, 0), PC_HOST_E_INVALID, 0xEE},
        {pc_host_make_if_index(31, 1, 0), PC_HOST_E_INVALID, 0xEE},
        {pc_host_make_if_index(2, 1, 5), PC_HOST_E_INVALID, 0xEE},
        {0, PC_HOST_E_INVALID, 0xEE},
    };
    for (const Case &c : cases) {
        uint8_t hw = 0xEE;
        EXPECT_EQ(if_index_get_port(c.ifx, &hw), c.status) << std::hex << c.ifx;
        EXPECT_EQ(hw, c.hw) << std::hex << c.ifx;
    }
    EXPECT_EQ(if_index_get_port(pc_host_make_if_index(1, 1, 1), nullptr), PC_HOST_E_INVALID);

    const std::string err = pctest::capture_stderr([] {
        pc_host_set_bkout_map(0, 1);
        pc_host_set_bkout_map(0x10000, 1);
    });
    EXPECT_NE(err.find("out of range"), std::string::npos);
}

TEST_F(Host, TypeOfAnIndex) {
    // The type lookup just hands back the top byte and does not judge it, so values such as 0 and
    // 255 succeed although the port lookup refuses other types.
    for (uint32_t t : {0u, 1u, 31u, 255u}) {
        uint8_t type = 0xEE;
        EXPECT_EQ(if_index_get_type(pc_host_make_if_index(static_cast<uint8_t>(t), 1, 1), &type),
                  0u);
        EXPECT_EQ(type, t);
    }
    EXPECT_EQ(if_index_get_type(1, nullptr), PC_HOST_E_INVALID);
}

TEST_F(Host, InterfaceNames) {
    struct Case {
        uint32_t ifx;
        const char *name;
    };
    const Case cases[] = {
        {pc_host_make_if_index(1, 2, 5), "Ethernet2/5"},
        {pc_host_make_if_index(1, 255, 65535), "Ethernet255/65535"},
        {pc_host_make_if_index(31, 1, 12), "RemoteEthernet1/12"},
        {pc_host_make_if_index(2, 1, 1), "Interface0x02010001"},
        {0, "Interface0x00000000"},
    };
    for (const Case &c : cases) {
        // The eight extra bytes act as a guard area behind the size that callers are told to
        // provide.
        char buf[IF_INDEX_NAME_MAX + 8];
        std::memset(buf, 0x7F, sizeof buf);
        const int32_t n = sprintf_if_index(buf, c.ifx);
        EXPECT_STREQ(buf, c.name);
        // The result is the length without the terminator, as with sprintf.
        EXPECT_EQ(n, static_cast<int32_t>(std::strlen(c.name)));
        EXPECT_EQ(buf[IF_INDEX_NAME_MAX], 0x7F);  // nothing written past the name's buffer
    }
    EXPECT_EQ(sprintf_if_index(nullptr, 1), -1);

    pc_host_fail_for(PC_HOST_FN_IF_SPRINTF, pc_host_make_if_index(1, 2, 5), 1);
    // The old text must be gone after a failure, so a caller that ignores the result prints an
    // empty name and not the previous one.
    char buf[IF_INDEX_NAME_MAX] = "stale";
    EXPECT_EQ(sprintf_if_index(buf, pc_host_make_if_index(1, 2, 5)), -1);
    EXPECT_STREQ(buf, "");
    // "Ethernet2/6" has 11 characters. The failure was armed for port 5 alone, so this index is
    // unaffected.
    EXPECT_EQ(sprintf_if_index(buf, pc_host_make_if_index(1, 2, 6)), 11);
}

// ------------------------------------------------------------------------------------------
// Tracked allocator
// ------------------------------------------------------------------------------------------

TEST_F(Host, AllocatorTracksBlocksPerType) {
    const pc_host_alloc_stats_t *s = pc_host_alloc_stats();
    auto *a = static_cast<uint8_t *>(allocmon_alloc(kComp, 8, 100));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(s->last_comp, kComp);
    EXPECT_EQ(s->last_type, 8u);
    EXPECT_EQ(s->last_size, 100u);
    for (int i = 0; i < 100; ++i) {
        // New memory holds a fill byte, so code that reads a block before setting it does not
        // happen to find zeros.
        ASSERT_EQ(a[i], PC_HOST_ALLOC_FILL) << "not zeroed: callers must zero it";
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(std::max_align_t), 0u);
    void *b = allocmon_alloc(kComp, 9, 4);
    // A size of 0 still gives a real, tracked block that has to be freed.
    void *c = allocmon_alloc(7, 9, 0);
    // This type is one past the end of outstanding_by_type, so it must not be used as an index
    // into it.
    void *d = allocmon_alloc(kComp, PC_HOST_ALLOC_TYPES, 10);  // counts only in the totals
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(s->allocs, 4u);
    EXPECT_EQ(s->outstanding, 4u);
    // 100 + 4 + 0 + 10 = 114 bytes, including the block whose type has no counter of its own.
    EXPECT_EQ(s->outstanding_bytes, 114u);
    EXPECT_EQ(s->outstanding_by_type[8], 1u);
    // Blocks are grouped by type across components: b and c belong to different components but
    // both count under 9.
    EXPECT_EQ(s->outstanding_by_type[9], 2u);

    allocmon_free(b);
    allocmon_free(d);
    EXPECT_EQ(s->frees, 2u);
    EXPECT_EQ(s->outstanding, 2u);
    EXPECT_EQ(s->outstanding_bytes, 100u);
    EXPECT_EQ(s->outstanding_by_type[9], 1u);
    allocmon_free(a);
    allocmon_free(c);
    // Freeing null is allowed and does not count as a bad free.
    allocmon_free(nullptr);
    EXPECT_EQ(s->outstanding, 0u);
    EXPECT_EQ(s->outstanding_bytes, 0u);
    EXPECT_EQ(s->outstanding_by_type[8], 0u);
    EXPECT_EQ(s->outstanding_by_type[9], 0u);
    EXPECT_EQ(s->bad_frees, 0u);
}

TEST_F(Host, AllocatorFailsTheNthCallOnce) {
    const pc_host_alloc_stats_t *s = pc_host_alloc_stats();
    // Calls are counted from here on, whatever their type. The third one fails and the fourth
    // succeeds without any clearing.
    pc_host_alloc_fail_nth(3);
    void *p1 = allocmon_alloc(kComp, 8, 1);
    void *p2 = allocmon_alloc(kComp, 8, 2);
    void *p3 = allocmon_alloc(kComp, 9, 3);
    void *p4 = allocmon_alloc(kComp, 8, 4);
    EXPECT_NE(p1, nullptr);
    EXPECT_NE(p2, nullptr);
    EXPECT_EQ(p3, nullptr);
    EXPECT_NE(p4, nullptr);
    EXPECT_EQ(s->failed, 1u);
    // A failed call is counted in failed and not in allocs, so four calls give 3 and 1.
    EXPECT_EQ(s->allocs, 3u);
    EXPECT_EQ(s->outstanding_by_type[9], 0u);
    allocmon_free(p1);
    allocmon_free(p2);
    allocmon_free(p4);

    pc_host_alloc_fail_nth(1);
    pc_host_alloc_fail_nth(0);  // disabled again
    void *p5 = allocmon_alloc(kComp, 8, 4);
    EXPECT_NE(p5, nullptr);
    allocmon_free(p5);
    // On a 64-bit build the sum does not wrap, and the call would ask for nearly 4 GiB, so the
    // check is compiled for 32-bit pointers alone.
    if constexpr (sizeof(void *) == 4) {
        // The block header would wrap a 32-bit size: refused, not a short block.
        EXPECT_EQ(allocmon_alloc(kComp, 8, 0xFFFFFFF8u), nullptr);
        EXPECT_EQ(s->failed, 2u);
    }
}

TEST_F(Host, FreeOfAnUntrackedPointerIsReportedAndIgnored) {
    const pc_host_alloc_stats_t *s = pc_host_alloc_stats();
    void *p = allocmon_alloc(kComp, 8, 16);
    ASSERT_NE(p, nullptr);
    int local = 0;
    std::string err = pctest::capture_stderr([&] {
        // A stack address has no block header, so the allocator has to recognise its blocks before
        // it touches any memory around the pointer.
        allocmon_free(&local);
        allocmon_free(static_cast<uint8_t *>(p) + 1);  // inside a block, not its start
    });
    EXPECT_NE(err.find("allocmon_free"), std::string::npos);
    EXPECT_EQ(s->bad_frees, 2u);
    EXPECT_EQ(s->outstanding, 1u);
    allocmon_free(p);
    // After the first free the block has left the tracking, so the second one is reported like any
    // unknown pointer.
    err = pctest::capture_stderr([&] { allocmon_free(p); });  // twice
    EXPECT_NE(err.find("not a live tracked block"), std::string::npos);
    EXPECT_EQ(s->bad_frees, 3u);
    // Refused frees are kept out of this counter, so allocs less frees still matches the blocks
    // outstanding.
    EXPECT_EQ(s->frees, 1u);
    EXPECT_EQ(s->outstanding, 0u);
}

TEST_F(Host, LeakReportListsTheLiveBlocks) {
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pc_host_alloc_leak_report(f), 0u);
    EXPECT_EQ(read_all(f), "allocmon: 0 block(s) outstanding\n");

    void *before = allocmon_alloc(kComp, 3, 1);
    pc_host_reset();  // an older block is no longer reported
    void *a = allocmon_alloc(kComp, 8, 24);
    void *b = allocmon_alloc(11, 9, 7);
    void *c = allocmon_alloc(kComp, 8, 1);
    allocmon_free(c);
    std::fclose(f);
    // A new file for the second report, so that what is read back does not include the first one.
    f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(pc_host_alloc_leak_report(f), 2u);
    char want[256];
    // Blocks are listed in the order of allocation, without the freed one and the one from before
    // the reset. The addresses are printed with %p here too, because their format depends on the C
    // library.
    std::snprintf(want, sizeof want,
                  "allocmon: 2 block(s) outstanding\n  %p comp 323 type 8 size 24\n"
                  "  %p comp 11 type 9 size 7\n",
                  a, b);
    EXPECT_EQ(read_all(f), want);
    std::fclose(f);
    allocmon_free(a);
    allocmon_free(b);
    allocmon_free(before);
    // Starts at a value the report cannot return here, so the 0 below has to come from the call.
    uint32_t n = 99;
    // With a null file the report goes to stderr.
    const std::string err = pctest::capture_stderr([&] { n = pc_host_alloc_leak_report(nullptr); });
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(err, "allocmon: 0 block(s) outstanding\n");
}
