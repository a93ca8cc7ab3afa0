// The engine's plan cache: a plan is served only for the table it was built from (a table
// unloaded and replaced, or changed in place, gets a plan of its own), and no call waits on
// another thread (a build paused midway holds up nobody; two real-time threads on one CPU
// both progress).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codex.h"
#include "codex_resolver.h"
#include "codex_seam.h"
#include "pc_bytes.h"
#include "pc_small_stack.h"
#include "pc_table.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint8_t seed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(seed + 29 * i + 3);
    }
    return v;
}

// The encoding of a record of `fields` single values of `width` bytes at consecutive offsets,
// tags 1 up.
Bytes expected_encoding(const Bytes &rec, uint32_t fields, uint32_t width) {
    Bytes out;
    for (uint32_t i = 0; i < fields; ++i) {
        const uint8_t hdr[8] = {
            0, 0, 0, static_cast<uint8_t>(width), 0, static_cast<uint8_t>(i + 1), CODEX_FMT_VALUE,
            0};
        out.insert(out.end(), hdr, hdr + 8);
        out.insert(out.end(), rec.begin() + i * width, rec.begin() + (i + 1) * width);
    }
    return out;
}

// Encodes and decodes `rec` with `tbl` through buffers of exactly the sizes the table gives,
// so that a plan built for a wider table overruns them (caught by the sanitizer build) and
// gives the wrong bytes (caught here).
void expect_round_trip(const pc_tlv_tbl_t *tbl, const Bytes &rec, const Bytes &want,
                       const std::string &where) {
    ASSERT_EQ(codex_table_size(tbl, rec.data()), want.size()) << where;
    auto *out = new uint8_t[want.size()];
    uint8_t *cursor = out;
    auto room = static_cast<uint32_t>(want.size());
    uint32_t written = 0;
    EXPECT_EQ(codex_table_convert_struct_to_tlv(&cursor, &room, tbl, rec.data(), 0, &written, 1),
              0u)
        << where;
    EXPECT_EQ(Bytes(out, out + written), want) << where;
    auto *back = new uint8_t[rec.size()];
    std::memset(back, 0xCC, rec.size());
    void *dest = back;
    EXPECT_EQ(codex_table_convert_tlv_to_struct(&dest, out, written, tbl, 0), 0u) << where;
    EXPECT_EQ(Bytes(back, back + rec.size()), rec) << where;
    uint32_t size = 0;
    EXPECT_EQ(codex_table_get_struct_size_from_tlv(&size, out, written, tbl), 0u) << where;
    EXPECT_EQ(size, rec.size()) << where;
    delete[] back;
    delete[] out;
}

// ---------------------------------------------------------------------------------------
// Tables that go away or change.

TEST(PlanCache, EachLoadOfAPluginGetsThePlanOfItsOwnTable) {
    struct build {
        const char *path;
        uint32_t width;
    } const loads[] = {{PLUGIN_WIDE, 8}, {PLUGIN_NARROW, 1}, {PLUGIN_WIDE, 8}, {PLUGIN_NARROW, 1}};
    const void *first_at = nullptr;
    bool reused = false;
    for (const build &b : loads) {
        const std::string where = std::string(b.path) + " (" + std::to_string(b.width) + ")";
        void *h = dlopen(b.path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << dlerror();
        auto *get = reinterpret_cast<const pc_tlv_tbl_t *(*)()>(dlsym(h, "plugin_table"));
        ASSERT_NE(get, nullptr) << where;
        const pc_tlv_tbl_t *tbl = get();
        ASSERT_EQ(tbl->struct_size, 8 * b.width) << where;
        if (first_at == nullptr) {
            first_at = tbl;
        } else {
            reused = reused || tbl == first_at;
        }
        const Bytes rec = pattern(8 * b.width, static_cast<uint8_t>(b.width));
        const Bytes want = expected_encoding(rec, 8, b.width);
        // A constant table gets its plan wherever the loader put it, and the plan is its own.
        EXPECT_EQ(codex_seam_plan_size(tbl), want.size()) << where;
        expect_round_trip(tbl, rec, want, where);
        ASSERT_EQ(dlclose(h), 0) << where;
    }
    if (!reused) {
        std::printf(
            "note: the loader never put a later build's table where the first one was; "
            "each table was still checked to get its own plan\n");
    }
}

// A table in writable memory changed in place, in each of the words a plan depends on,
// directly or in a nested table: the next call sees the change.
TEST(PlanCache, ATableChangedInPlaceGetsANewPlan) {
    auto inner = pc::make_table(4, "inner_t", nullptr, pc::field(1, 2, 0), pc::field(2, 2, 2));
    auto outer = pc::make_table(8, "outer_t", nullptr, pc::field(1, 4, 0),
                                pc::nested(2, 4, 4, &inner.hdr), pc::end_row);
    // The spare row (a second terminator) lets a case add a row in place.
    pc_tlv_row_t *rows = const_cast<pc_tlv_row_t *>(pc_tlv_tbl_rows(&outer.hdr));
    pc_tlv_row_t *inner_rows = const_cast<pc_tlv_row_t *>(pc_tlv_tbl_rows(&inner.hdr));
    const Bytes rec = pattern(16, 7);
    struct change {
        const char *name;
        void (*apply)(pc_tlv_tbl_t *o, pc_tlv_row_t *r, pc_tlv_tbl_t *i, pc_tlv_row_t *ir);
        uint32_t size;  // of the encoding after the change
    } const changes[] = {
        {"as built", [](pc_tlv_tbl_t *, pc_tlv_row_t *, pc_tlv_tbl_t *, pc_tlv_row_t *) {}, 40},
        {"a wider field",
         [](pc_tlv_tbl_t *o, pc_tlv_row_t *r, pc_tlv_tbl_t *, pc_tlv_row_t *) {
             o->struct_size = 12;
             r[0].elem_size = r[0].total = 8;
             r[1].offset = 8;
         },
         44},
        {"a tag",
         [](pc_tlv_tbl_t *, pc_tlv_row_t *r, pc_tlv_tbl_t *, pc_tlv_row_t *) { r[0].tag = 9; }, 44},
        {"a field in the nested table",
         [](pc_tlv_tbl_t *, pc_tlv_row_t *, pc_tlv_tbl_t *, pc_tlv_row_t *ir) {
             ir[1].elem_size = ir[1].total = 1;
         },
         43},
        {"a row added",
         [](pc_tlv_tbl_t *o, pc_tlv_row_t *r, pc_tlv_tbl_t *, pc_tlv_row_t *) {
             o->struct_size = 16;
             r[2] = pc::field(3, 4, 12);
         },
         55},
        {"a row made an array",
         [](pc_tlv_tbl_t *, pc_tlv_row_t *r, pc_tlv_tbl_t *, pc_tlv_row_t *) {
             r[2] = pc::fixed_array(3, 2, 12, 4);
             r[2].tag = 3;
         },
         55},
        {"an array shorter",
         [](pc_tlv_tbl_t *, pc_tlv_row_t *r, pc_tlv_tbl_t *, pc_tlv_row_t *) { r[2].total = 2; },
         53},
    };
    for (const change &c : changes) {
        c.apply(&outer.hdr, rows, &inner.hdr, inner_rows);
        EXPECT_EQ(codex_table_size(&outer.hdr, rec.data()), c.size) << c.name;
        EXPECT_EQ(codex_seam_plan_size(&outer.hdr), c.size) << c.name;
    }
    // Counted rows take no plan: the generic path's size, and no plan served.
    rows[2] = pc::counted(
        3, 2, 12, [](const void *) -> uint32_t { return 1; }, nullptr);
    EXPECT_EQ(codex_seam_plan_size(&outer.hdr), 0u);
    EXPECT_EQ(codex_table_size(&outer.hdr, rec.data()), 43u + 8 + 2);
}

// ---------------------------------------------------------------------------------------
// Registration as a lifetime hint: a table that lies in a registered object is checked once
// after the registration and then served without a check; a withdrawal puts every plan back
// to full checks. Full checks are counted through the test seam.

// Full checks made by `calls` calls of codex_table_size on `tbl`, each of which must give
// `want`, after two calls: one that may build the plan, one that may check and trust it.
uint32_t checks_over(const pc_tlv_tbl_t *tbl, const Bytes &rec, uint32_t want, int calls,
                     const std::string &where) {
    EXPECT_EQ(codex_table_size(tbl, rec.data()), want) << where;
    EXPECT_EQ(codex_table_size(tbl, rec.data()), want) << where;
    const uint32_t before = codex_seam_full_checks();
    uint32_t wrong = 0;
    for (int i = 0; i < calls; ++i) {
        wrong += codex_table_size(tbl, rec.data()) != want ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u) << where;
    return codex_seam_full_checks() - before;
}

constexpr int kTrustCalls = 200;

// A plug-in registered, used, withdrawn and unloaded, then replaced by the other build, whose
// table may come at the same address: every load gets the plan of its own table (exact
// buffers, so that a stale plan overruns them under the sanitizers), trusted only while it
// is registered, and checked on every call otherwise.
TEST(PlanTrust, ARegisteredPluginReplacedByAnotherBuildGetsItsOwnPlan) {
    struct load {
        const char *path;
        uint32_t width;
        bool registers;
    } const loads[] = {{PLUGIN_WIDE, 8, true},
                       {PLUGIN_NARROW, 1, true},
                       {PLUGIN_WIDE, 8, false},
                       {PLUGIN_NARROW, 1, false},
                       {PLUGIN_WIDE, 8, true}};
    const void *first_at = nullptr;
    bool reused = false;
    for (const load &l : loads) {
        const std::string where = std::string(l.path) + (l.registers ? " registered" : "");
        void *h = dlopen(l.path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << dlerror();
        auto *get = reinterpret_cast<const pc_tlv_tbl_t *(*)()>(dlsym(h, "plugin_table"));
        auto *get_resolver =
            reinterpret_cast<const codex_user_resolver_t *(*)()>(dlsym(h, "plugin_resolver"));
        ASSERT_NE(get, nullptr) << where;
        ASSERT_NE(get_resolver, nullptr) << where;
        const pc_tlv_tbl_t *tbl = get();
        if (first_at == nullptr) {
            first_at = tbl;
        } else {
            reused = reused || tbl == first_at;
        }
        if (l.registers) {
            ASSERT_EQ(codex_register_user_resolver(get_resolver()), 0u) << where;
        }
        const Bytes rec = pattern(8 * l.width, static_cast<uint8_t>(l.width));
        const Bytes want = expected_encoding(rec, 8, l.width);
        const auto size = static_cast<uint32_t>(want.size());
        EXPECT_EQ(codex_seam_plan_size(tbl), size) << where;
        expect_round_trip(tbl, rec, want, where);
        const uint32_t checks = checks_over(tbl, rec, size, kTrustCalls, where);
        if (l.registers) {
            EXPECT_EQ(checks, 0u) << where << ": a trusted plan was checked";
            ASSERT_EQ(codex_unregister_user_resolver(get_resolver()), 0u) << where;
            // Withdrawn while still loaded: back to a check on every call.
            EXPECT_GE(checks_over(tbl, rec, size, kTrustCalls, where + ", withdrawn"),
                      uint32_t{kTrustCalls})
                << where;
        } else {
            EXPECT_GE(checks, uint32_t{kTrustCalls}) << where << ": an unregistered table";
        }
        ASSERT_EQ(dlclose(h), 0) << where;
    }
    if (!reused) {
        std::printf(
            "note: the loader never put a later build's table where the first one was; "
            "each table was still checked to get its own plan\n");
    }
}

// The program's own read-only memory holds its constant tables and the copies it makes of a
// library's tables when it names them: once any library has registered, a table there is
// trusted (the program is never unloaded and that memory is never written), while the
// program's writable tables and tables on the heap are checked on every call.
constinit const auto program_const =
    pc::make_table(4, "program_const_t", nullptr, pc::field(1, 2, 0), pc::field(2, 2, 2));
auto program_writable =
    pc::make_table(4, "program_writable_t", nullptr, pc::field(1, 2, 0), pc::field(2, 2, 2));

// Whether `p` lies in memory of the program that is never written after start-up: a loadable
// segment without write access, or its read-only-after-relocation range. Some targets' loaders
// leave that range out (no RELRO segment), and then the program's constant tables lie in
// writable memory.
bool in_program_read_only_memory(const void *p) {
    struct query {
        uintptr_t address;
        bool found;
    } q{reinterpret_cast<uintptr_t>(p), false};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *qq = static_cast<query *>(data);
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &ph = info->dlpi_phdr[i];
                const bool read_only =
                    (ph.p_type == PT_LOAD && (ph.p_flags & PF_W) == 0) || ph.p_type == PT_GNU_RELRO;
                const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
                if (read_only && qq->address >= start && qq->address < start + ph.p_memsz) {
                    qq->found = true;
                }
            }
            return 1;  // the program is the first object
        },
        &q);
    return q.found;
}

TEST(PlanTrust, TheProgramsReadOnlyTablesAreTrustedOnceALibraryRegisters) {
    void *h = dlopen(PLUGIN_WIDE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto *get_resolver =
        reinterpret_cast<const codex_user_resolver_t *(*)()>(dlsym(h, "plugin_resolver"));
    ASSERT_NE(get_resolver, nullptr);
    ASSERT_EQ(codex_register_user_resolver(get_resolver()), 0u);
    auto heap = std::make_unique<decltype(program_writable)>(program_writable);
    const Bytes rec = pattern(4, 2);
    struct table_case {
        const char *name;
        const pc_tlv_tbl_t *tbl;
        bool trusted;
    } const cases[] = {
        {"constant", &program_const.hdr, in_program_read_only_memory(&program_const)},
        {"writable", &program_writable.hdr, false},
        {"heap", &heap->hdr, false}};
    if (!cases[0].trusted) {
        std::printf(
            "note: this target's loader leaves the program's constant tables in "
            "writable memory, so they are checked on every call\n");
    }
    for (const table_case &c : cases) {
        const uint32_t checks = checks_over(c.tbl, rec, 20, kTrustCalls, c.name);
        if (c.trusted) {
            EXPECT_EQ(checks, 0u) << c.name;
        } else {
            EXPECT_GE(checks, uint32_t{kTrustCalls}) << c.name;
        }
    }
    // A change to a writable table shows on the next call.
    pc_tlv_row_t *rows = const_cast<pc_tlv_row_t *>(pc_tlv_tbl_rows(&program_writable.hdr));
    rows[1].elem_size = rows[1].total = 1;
    EXPECT_EQ(codex_table_size(&program_writable.hdr, rec.data()), 19u);
    rows[1].elem_size = rows[1].total = 2;
    ASSERT_EQ(codex_unregister_user_resolver(get_resolver()), 0u);
    ASSERT_EQ(dlclose(h), 0);
}

// Tables of the test program itself, trusted while the program registers a resolver object
// of its own. The outer table nests either a table of the program or one on the heap, which
// no registration covers.
uint32_t own_encode(void *, uint32_t, uint8_t **, uint32_t *, uint32_t *) {
    return 1;
}
uint32_t own_decode(void *, const uint8_t *, uint32_t, uint32_t) {
    return 1;
}
uint32_t own_size(const void *) {
    return 0;
}
const pc_tlv_tbl_t *own_no_record(const void *) {
    return nullptr;
}
const pc_tlv_tbl_t *own_no_contents(const uint8_t *, uint32_t) {
    return nullptr;
}
const codex_user_resolver_t kOwnResolver = {own_encode, own_decode, own_size, own_no_record,
                                            own_no_contents};

auto own_inner = pc::make_table(4, "own_inner_t", nullptr, pc::field(1, 2, 0), pc::field(2, 2, 2));
// Its nested row is pointed at the heap table below before the resolver is registered.
auto own_outer_heap = pc::make_table(8, "own_outer_heap_t", nullptr, pc::field(1, 4, 0),
                                     pc::nested(2, 4, 4, &own_inner.hdr));
auto own_outer = pc::make_table(8, "own_outer_t", nullptr, pc::field(1, 4, 0),
                                pc::nested(2, 4, 4, &own_inner.hdr));

TEST(PlanTrust, OnlyPlansWhoseTablesAllLieInRegisteredObjectsAreTrusted) {
    auto heap_inner = std::make_unique<decltype(own_inner)>(
        pc::make_table(4, "heap_inner_t", nullptr, pc::field(1, 2, 0), pc::field(2, 2, 2)));
    const_cast<pc_tlv_row_t *>(pc_tlv_tbl_rows(&own_outer_heap.hdr))[1].sub_tbl = &heap_inner->hdr;
    pc_tlv_row_t *heap_rows = const_cast<pc_tlv_row_t *>(pc_tlv_tbl_rows(&heap_inner->hdr));
    const Bytes rec = pattern(8, 9);
    // Unregistered: every call checks, whichever table.
    EXPECT_GE(checks_over(&own_outer.hdr, rec, 40, kTrustCalls, "unregistered"),
              uint32_t{kTrustCalls});
    ASSERT_EQ(codex_register_user_resolver(&kOwnResolver), 0u);
    EXPECT_EQ(checks_over(&own_outer.hdr, rec, 40, kTrustCalls, "registered"), 0u);
    // A nested table outside the registered object keeps its outer table checked, and a
    // change to it shows on the next call.
    EXPECT_GE(checks_over(&own_outer_heap.hdr, rec, 40, kTrustCalls, "heap inner"),
              uint32_t{kTrustCalls});
    heap_rows[1].elem_size = heap_rows[1].total = 1;
    EXPECT_EQ(codex_table_size(&own_outer_heap.hdr, rec.data()), 39u);
    EXPECT_EQ(codex_seam_plan_size(&own_outer_heap.hdr), 39u);
    // A table on the heap is checked, registered program or not.
    auto heap_only = std::make_unique<decltype(own_inner)>(
        pc::make_table(4, "heap_only_t", nullptr, pc::field(1, 2, 0), pc::field(2, 2, 2)));
    EXPECT_GE(checks_over(&heap_only->hdr, rec, 20, kTrustCalls, "heap table"),
              uint32_t{kTrustCalls});
    ASSERT_EQ(codex_unregister_user_resolver(&kOwnResolver), 0u);
    EXPECT_GE(checks_over(&own_outer.hdr, rec, 40, kTrustCalls, "withdrawn"),
              uint32_t{kTrustCalls});
    // Registered again: trusted again after one check (before the count).
    ASSERT_EQ(codex_register_user_resolver(&kOwnResolver), 0u);
    EXPECT_EQ(checks_over(&own_outer.hdr, rec, 40, kTrustCalls, "registered again"), 0u);
    ASSERT_EQ(codex_unregister_user_resolver(&kOwnResolver), 0u);
}

// ---------------------------------------------------------------------------------------
// Nobody waits for a build.

struct pause_point {
    std::mutex m;
    std::condition_variable cv;
    const pc_tlv_tbl_t *table = nullptr;  // the table whose first build pauses
    bool paused = false;
    bool released = false;
};
pause_point g_pause;

void pause_build(const pc_tlv_tbl_t *tbl) {
    std::unique_lock<std::mutex> lock(g_pause.m);
    if (tbl != g_pause.table || g_pause.paused) {
        return;
    }
    g_pause.paused = true;
    g_pause.cv.notify_all();
    // Bounded, so that a fault shows as a failed test rather than a hung one.
    g_pause.cv.wait_for(lock, std::chrono::seconds(60), [] { return g_pause.released; });
}

auto paused_tbl = pc::make_table(6, "paused_t", nullptr, pc::field(1, 4, 0), pc::field(2, 2, 4));
auto other_a = pc::make_table(4, "other_a_t", nullptr, pc::field(1, 4, 0));
auto other_b = pc::make_table(3, "other_b_t", nullptr, pc::field(1, 1, 0), pc::field(2, 2, 1));

TEST(PlanCache, APausedBuildHoldsUpNoCallOnTheSameOrOtherTables) {
    codex_seam_set_build_hook(pause_build);
    g_pause.table = &paused_tbl.hdr;
    const Bytes rec = pattern(8, 1);
    std::thread builder([&] { EXPECT_EQ(codex_table_size(&paused_tbl.hdr, rec.data()), 22u); });
    {
        std::unique_lock<std::mutex> lock(g_pause.m);
        ASSERT_TRUE(
            g_pause.cv.wait_for(lock, std::chrono::seconds(30), [] { return g_pause.paused; }));
    }
    struct caller {
        const pc_tlv_tbl_t *tbl;
        uint32_t size;
    } const callers[] = {
        {&paused_tbl.hdr, 22}, {&other_a.hdr, 12}, {&other_b.hdr, 19}, {&paused_tbl.hdr, 22}};
    constexpr int kCalls = 20000;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (const caller &c : callers) {
        threads.emplace_back([&finished, &rec, c] {
            uint32_t wrong = 0;
            for (int i = 0; i < kCalls; ++i) {
                wrong += codex_table_size(c.tbl, rec.data()) != c.size ? 1 : 0;
            }
            EXPECT_EQ(wrong, 0u);
            finished.fetch_add(1);
        });
    }
    // Liveness, not speed: every caller finishes while the build is still paused.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finished.load() < static_cast<int>(threads.size()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int done = finished.load();
    {
        std::lock_guard<std::mutex> lock(g_pause.m);
        EXPECT_FALSE(g_pause.released);
    }
    EXPECT_EQ(done, static_cast<int>(threads.size())) << "callers held up by a paused build";
    // The other tables got their plans while one build was paused.
    EXPECT_EQ(codex_seam_plan_size(&other_a.hdr), 12u);
    EXPECT_EQ(codex_seam_plan_size(&other_b.hdr), 19u);
    {
        std::lock_guard<std::mutex> lock(g_pause.m);
        g_pause.released = true;
    }
    g_pause.cv.notify_all();
    if (done != static_cast<int>(threads.size())) {
        std::fflush(nullptr);
        std::_Exit(1);  // the held-up threads cannot be joined
    }
    for (std::thread &t : threads) {
        t.join();
    }
    builder.join();
    codex_seam_set_build_hook(nullptr);
    EXPECT_EQ(codex_seam_plan_size(&paused_tbl.hdr), 22u);
}

// Two SCHED_FIFO threads on one CPU: the low one builds plans all the time (its table changes
// between calls), the high one wakes often and calls on tables in writable memory, its own and
// a new one each time. Neither may wait for the other.
struct rt_state {
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> high_calls{0};
    std::atomic<uint32_t> low_calls{0};
    std::atomic<uint32_t> wrong{0};
};

constexpr uint32_t kHighCalls = 500;
auto rt_shared = pc::make_table(8, "rt_shared_t", nullptr, pc::field(1, 4, 0), pc::field(2, 4, 4));

void *rt_low(void *arg) {
    auto *st = static_cast<rt_state *>(arg);
    auto own = pc::make_table(8, "rt_low_t", nullptr, pc::field(1, 4, 0), pc::field(2, 4, 4));
    pc_tlv_row_t *rows = const_cast<pc_tlv_row_t *>(pc_tlv_tbl_rows(&own.hdr));
    const Bytes rec = pattern(8, 3);
    for (uint32_t i = 0; !st->stop.load(std::memory_order_relaxed); ++i) {
        rows[1].elem_size = rows[1].total = (i & 1) != 0 ? 2 : 4;  // a new build each call
        const uint32_t want = (i & 1) != 0 ? 8 + 4 + 8 + 2 : 24;
        st->wrong += codex_table_size(&own.hdr, rec.data()) != want ? 1 : 0;
        st->wrong += codex_table_size(&rt_shared.hdr, rec.data()) != 24 ? 1 : 0;
        st->low_calls.fetch_add(1, std::memory_order_relaxed);
    }
    return nullptr;
}

void *rt_high(void *arg) {
    auto *st = static_cast<rt_state *>(arg);
    const Bytes rec = pattern(8, 5);
    std::vector<decltype(pc::make_table(4, "", nullptr, pc::field(1, 4, 0)))> fresh(
        kHighCalls, pc::make_table(4, "rt_fresh_t", nullptr, pc::field(1, 4, 0)));
    for (uint32_t i = 0; i < kHighCalls; ++i) {
        const timespec nap{0, 200 * 1000};
        nanosleep(&nap, nullptr);
        st->wrong += codex_table_size(&rt_shared.hdr, rec.data()) != 24 ? 1 : 0;
        st->wrong += codex_table_size(&fresh[i].hdr, rec.data()) != 12 ? 1 : 0;
        st->high_calls.fetch_add(1, std::memory_order_relaxed);
    }
    return nullptr;
}

TEST(PlanCache, TwoRealTimeThreadsOnOneCpuBothProgress) {
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &mine)) {
        ++cpu;
    }
    ASSERT_LT(cpu, CPU_SETSIZE);
    rt_state st;
    pthread_t threads[2];
    struct rt_thread {
        void *(*fn)(void *);
        int priority;
    } const rt_threads[] = {{rt_low, 10}, {rt_high, 50}};
    int started = 0;
    for (const rt_thread &s : rt_threads) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
        sched_param param{};
        param.sched_priority = s.priority;
        pthread_attr_setschedparam(&attr, &param);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_attr_setaffinity_np(&attr, sizeof one, &one);
        const int rc = pthread_create(&threads[started], &attr, s.fn, &st);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            st.stop = true;
            for (int i = 0; i < started; ++i) {
                pthread_join(threads[i], nullptr);
            }
            GTEST_SKIP() << "this process may not run SCHED_FIFO threads pinned to a CPU: "
                         << std::strerror(rc);
        }
        ++started;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (st.high_calls.load() < kHighCalls && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const uint32_t high = st.high_calls.load();
    const uint32_t low = st.low_calls.load();
    st.stop = true;
    EXPECT_EQ(high, kHighCalls) << "the high-priority thread was held up (low made " << low
                                << " calls)";
    EXPECT_GT(low, 0u);
    if (high != kHighCalls) {
        std::fflush(nullptr);
        std::_Exit(1);  // a thread that waits for ever cannot be joined
    }
    for (pthread_t &t : threads) {
        pthread_join(t, nullptr);
    }
    EXPECT_EQ(st.wrong.load(), 0u);
}

// ---------------------------------------------------------------------------------------
// The deepest calls on a small stack. Records nested 16 levels, each level a count and a
// counted array of one record of the next level, so that every level takes the generic path
// and sizing from the encoding takes scratch at every level; a failing record (a wrong tag
// at the deepest level) reports through the engine's error print. Run by the suites' small-
// stack runner (tests/support/pc_small_stack.h): a painted 64 KiB stack with a guard page
// below it (on powerpc and mips, whose C library takes no stack below 128 KiB, only the top
// 64 KiB of it reachable), so that the peak is measured.

#if defined(__SANITIZE_ADDRESS__)
#define PLAN_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLAN_TEST_SANITIZED 1
#endif
#endif

#ifdef PLAN_TEST_SANITIZED
TEST(EngineStack, DeepestCallsFitTheBudgetOnASmallStack) {
    GTEST_SKIP() << "the sanitizers' frames are larger; the budget holds for normal builds";
}
#else
// What the deepest call may take of the stack, thread start-up and thread-local data
// included: the budget that docs/security.md states.
constexpr size_t kStackBudget = pctest::kCallStackBudget;

uint32_t count_at_0(const void *rec) {
    return pc::load_be32(static_cast<const uint8_t *>(rec));
}

pc::table_def<3> g_levels[CODEX_MAX_DEPTH];

struct deep_result {
    uint32_t size_status = 1, size = 0, bad_status = 0, decode_status = 1;
    Bytes decoded;
};

void deepest_calls(deep_result *r) {
    const Bytes rec = [] {
        Bytes v(4 * CODEX_MAX_DEPTH);
        for (uint32_t i = 0; i + 1 < CODEX_MAX_DEPTH; ++i) {
            pc::store_be32(v.data() + 4 * i, 1);
        }
        pc::store_be32(v.data() + 4 * (CODEX_MAX_DEPTH - 1), 0x0A0B0C0D);
        return v;
    }();
    const pc_tlv_tbl_t *top = &g_levels[0].hdr;
    const uint32_t n = codex_table_size(top, rec.data());
    Bytes tlv(n);
    uint8_t *cursor = tlv.data();
    uint32_t room = n;
    uint32_t written = 0;
    if (n == 0 ||
        codex_table_convert_struct_to_tlv(&cursor, &room, top, rec.data(), 0, &written, 1) != 0) {
        return;
    }
    r->size_status = codex_table_get_struct_size_from_tlv(&r->size, tlv.data(), written, top);
    r->decoded.assign(rec.size(), 0xCC);
    void *dest = r->decoded.data();
    r->decode_status = codex_table_convert_tlv_to_struct(&dest, tlv.data(), written, top, 0);
    Bytes bad(tlv);
    bad[written - 4 - 8 + 5] ^= 0x40;  // the tag of the deepest field
    uint32_t size = 0;
    r->bad_status = codex_table_get_struct_size_from_tlv(&size, bad.data(), written, top);
    codex_error_print("deepest record: %s (0x%08x) at depth %u\n", codex_strerror(r->bad_status),
                      r->bad_status, CODEX_MAX_DEPTH);
}

TEST(EngineStack, DeepestCallsFitTheBudgetOnASmallStack) {
    for (uint32_t i = 0; i < CODEX_MAX_DEPTH; ++i) {
        if (i + 1 < CODEX_MAX_DEPTH) {
            g_levels[i] = pc::make_table(4, "level_t", nullptr, pc::field(1, 4, 0),
                                         pc::counted(2, 4, 4, count_at_0, &g_levels[i + 1].hdr));
        } else {
            g_levels[i] = pc::make_table(4, "leaf_t", nullptr, pc::field(1, 4, 0), pc::end_row);
        }
    }
    deep_result r;
    const pctest::StackRun run =
        pctest::run_on_stack(pctest::kSmallStack, [&r] { deepest_calls(&r); });
    ASSERT_EQ(run.error, 0) << "no thread on a " << run.size << "-byte stack";
    const size_t peak = run.peak;  // thread start-up and thread-local data too
    std::printf("stack peak of the deepest calls: %zu bytes of %zu (stack given %zu)\n", peak,
                run.size, run.given);
    RecordProperty("stack_peak_bytes", static_cast<int>(peak));
    EXPECT_EQ(r.size_status, 0u);
    EXPECT_EQ(r.size, 4u * CODEX_MAX_DEPTH);
    EXPECT_EQ(r.decode_status, 0u);
    EXPECT_EQ(r.bad_status, CODEX_E_BAD_TAG);
    EXPECT_LT(peak, kStackBudget);
}
#endif

}  // namespace
