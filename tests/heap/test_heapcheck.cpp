// The heap interposer that the heap tests rely on: counting, failure of the n-th allocation,
// realloc, the aligned allocators, many live blocks, and what reaches shared libraries.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "pc_capture.h"
#include "pc_heapcheck.h"
#include "pc_host.h"

namespace {

namespace heap = pctest::heap;

// Called through volatile pointers so that the compiler cannot pair and drop the calls.
void *(*volatile do_malloc)(size_t) = std::malloc;
void *(*volatile do_calloc)(size_t, size_t) = std::calloc;
void *(*volatile do_realloc)(void *, size_t) = std::realloc;
void (*volatile do_free)(void *) = std::free;
void *(*volatile do_aligned_alloc)(size_t, size_t) = aligned_alloc;
int (*volatile do_posix_memalign)(void **, size_t, size_t) = posix_memalign;

// The interposer's state is process-wide, so a test that leaves it armed would affect whatever
// runs next.
class Heap : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!heap::available) {
            GTEST_SKIP() << "heap interposer not linked (sanitizer build)";
        }
        pc_host_reset();
    }
    // A failed ASSERT returns from the test body early, possibly while still armed. Disarming here
    // stops the counting and drops any pending failure before the next test.
    void TearDown() override { heap::disarm(); }
};

using pctest::read_all;

}  // namespace

TEST_F(Heap, CountsBlocksAllocatedWhileArmed) {
    void *before = do_malloc(8);
    ASSERT_NE(before, nullptr);
    heap::arm();
    void *a = do_malloc(10);
    void *b = do_calloc(3, 4);
    // stats() returns a copy, so the frees further down do not change these figures until s is
    // read again.
    heap::Stats s = heap::stats();
    EXPECT_EQ(s.allocs, 2u);
    EXPECT_EQ(s.outstanding, 2u);
    // 10 bytes from malloc plus 3 * 4 from calloc.
    EXPECT_EQ(s.outstanding_bytes, 22u);
    ASSERT_NE(b, nullptr);
    const auto *bytes = static_cast<const uint8_t *>(b);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(bytes[i], 0u);
    }
    do_free(a);
    do_free(before);  // allocated before arming: not one of ours
    // The hook returns on null before it looks at the table, so frees stays at 1.
    do_free(nullptr);
    s = heap::stats();
    EXPECT_EQ(s.frees, 1u);
    EXPECT_EQ(s.outstanding, 1u);
    EXPECT_EQ(s.outstanding_bytes, 12u);
    heap::disarm();
    void *after = do_malloc(5);  // not counted once disarmed
    do_free(after);
    // With the hooks disarmed, free() gives b back without touching the table. That is why
    // outstanding still reads 1 below although the block is gone.
    do_free(b);
    s = heap::stats();  // the figures stay readable
    EXPECT_EQ(s.allocs, 2u);
    EXPECT_EQ(s.frees, 1u);
    EXPECT_EQ(s.outstanding, 1u);

    // Arming also clears the table, which still holds the entry of b.
    heap::arm();  // starts from zero
    s = heap::stats();
    EXPECT_EQ(s.allocs, 0u);
    EXPECT_EQ(s.outstanding, 0u);
}

TEST_F(Heap, ScopeArmsAndDisarms) {
    {
        heap::Scope scope;
        do_free(do_malloc(1));
    }
    do_free(do_malloc(1));
    const heap::Stats s = heap::stats();
    EXPECT_EQ(s.allocs, 1u);
    EXPECT_EQ(s.frees, 1u);
}

namespace {

struct Allocator {
    const char *name;
    std::function<void *()> alloc;  // null on failure, errno ENOMEM where the call sets it
    // False for posix_memalign, which reports through its return code while the hook restores the
    // caller's errno.
    bool sets_errno;
    bool exact;  // false: the failure path allocates too (operator new throws and catches
                 // std::bad_alloc, whose exception object comes from the heap)
};

std::vector<Allocator> allocators() {
    return {
        {"malloc", [] { return do_malloc(16); }, true, true},
        {"calloc", [] { return do_calloc(4, 4); }, true, true},
        {"realloc of null", [] { return do_realloc(nullptr, 16); }, true, true},
        {"aligned_alloc", [] { return do_aligned_alloc(64, 128); }, true, true},
        {"posix_memalign",
         [] {
             void *p = nullptr;
             const int rc = do_posix_memalign(&p, 32, 16);
             // ENOMEM becomes null like the other allocators' failure. Another error such as
             // EINVAL becomes a non-null marker, so it cannot pass for the refusal the test
             // expects.
             return rc == 0 ? p : (rc == ENOMEM ? nullptr : reinterpret_cast<void *>(1));
         },
         false, true},
        {"operator new", [] { return static_cast<void *>(new (std::nothrow) char[16]); }, true,
         false},
    };
}

// Memory from new[] must go back through delete[], the rest through free. The choice hangs on the
// name, so renaming that entry in allocators() means changing the string here too.
void release(const Allocator &a, void *p) {
    if (std::strcmp(a.name, "operator new") == 0) {
        delete[] static_cast<char *>(p);
    } else {
        do_free(p);
    }
}

}  // namespace

TEST_F(Heap, FailsTheNthAllocationOnceForEveryAllocator) {
    for (const Allocator &a : allocators()) {
        SCOPED_TRACE(a.name);
        // Armed after the allocator list and the trace exist, so that their own heap use neither
        // counts nor uses up the failure countdown.
        heap::Scope scope;
        // The countdown goes 2, 1, 0: the first call passes, the second reaches 0 and is refused,
        // and the third finds it at 0, which means no failure is pending.
        heap::fail_nth(2);
        void *first = a.alloc();
        errno = 0;
        void *second = a.alloc();
        // Saved at once, because the third allocation and the checks may overwrite errno.
        const int err = errno;
        void *third = a.alloc();
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(second, nullptr);
        if (a.sets_errno) {
            EXPECT_EQ(err, ENOMEM);
        }
        EXPECT_NE(third, nullptr);
        release(a, first);
        release(a, third);
        const heap::Stats s = heap::stats();
        EXPECT_EQ(s.failed, 1u);
        if (a.exact) {
            EXPECT_EQ(s.allocs, 2u);
        } else {
            EXPECT_GE(s.allocs, 2u);
        }
        // Holds for operator new as well: its exception object is allocated and freed inside the
        // scope, adding one to both sides.
        EXPECT_EQ(s.frees, s.allocs);
        EXPECT_EQ(s.outstanding, 0u);
    }
}

TEST_F(Heap, AlignedAllocatorsKeepTheirAlignment) {
    heap::Scope scope;
    void *a = do_aligned_alloc(256, 256);
    void *b = nullptr;
    ASSERT_EQ(do_posix_memalign(&b, 128, 10), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 256, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 128, 0u);
    // A recognisable non-null value, to show that a rejected call leaves the output pointer alone.
    void *c = reinterpret_cast<void *>(1);
    // The alignment is checked before the allocation path is entered, so this call is not counted
    // and outstanding stays at 2.
    EXPECT_EQ(do_posix_memalign(&c, 3, 10), EINVAL);  // not a power of two
    EXPECT_EQ(c, reinterpret_cast<void *>(1));
    EXPECT_EQ(heap::stats().outstanding, 2u);
    do_free(a);
    do_free(b);
    EXPECT_EQ(heap::stats().outstanding, 0u);
}

TEST_F(Heap, FailureSetBeforeArmingIsKeptAndDisarmDropsAPendingOne) {
    // arm() resets the figures and the table but not the countdown, so the first malloc in the
    // scope below is the one refused.
    heap::fail_nth(1);
    {
        heap::Scope scope;
        EXPECT_EQ(do_malloc(4), nullptr);
        // Leaves a countdown of 5 behind when the scope closes; disarm() sets it back to 0.
        heap::fail_nth(5);  // never reached
    }
    heap::Scope scope;
    void *p = do_malloc(4);
    EXPECT_NE(p, nullptr);
    do_free(p);
    // The refusal in the first scope is gone from the figures, since arming again zeroed them.
    EXPECT_EQ(heap::stats().failed, 0u);
}

TEST_F(Heap, ReallocMovesTheTrackedBlock) {
    heap::Scope scope;
    auto *p = static_cast<char *>(do_malloc(8));
    ASSERT_NE(p, nullptr);
    // Seven letters and the terminator fill the 8 bytes exactly, so the string checks below cover
    // the whole old block.
    std::memcpy(p, "abcdefg", 8);
    auto *q = static_cast<char *>(do_realloc(p, 4096));
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "abcdefg");
    heap::Stats s = heap::stats();
    // The malloc and the realloc count as one allocation each, and the realloc also counts as the
    // free of the 8-byte block.
    EXPECT_EQ(s.allocs, 2u);
    EXPECT_EQ(s.frees, 1u);
    EXPECT_EQ(s.outstanding, 1u);
    EXPECT_EQ(s.outstanding_bytes, 4096u);

    heap::fail_nth(1);
    errno = 0;
    // The refusal comes before the C library is called, so q remains valid and keeps its table
    // entry of 4096 bytes.
    EXPECT_EQ(do_realloc(q, 1 << 20), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_STREQ(q, "abcdefg");  // the block is untouched and still ours
    s = heap::stats();
    EXPECT_EQ(s.failed, 1u);
    EXPECT_EQ(s.outstanding, 1u);
    EXPECT_EQ(s.outstanding_bytes, 4096u);
    do_free(q);
    EXPECT_EQ(heap::stats().outstanding, 0u);
}

TEST_F(Heap, ReallocOfABlockFromBeforeArmingCountsOnlyTheNewBlock) {
    void *p = do_malloc(8);
    heap::Scope scope;
    // The address of p is not in the table, so removing it changes no figure and just the 64-byte
    // block is entered.
    void *q = do_realloc(p, 64);
    ASSERT_NE(q, nullptr);
    heap::Stats s = heap::stats();
    EXPECT_EQ(s.allocs, 1u);
    EXPECT_EQ(s.frees, 0u);
    EXPECT_EQ(s.outstanding, 1u);
    do_free(q);
    EXPECT_EQ(heap::stats().outstanding, 0u);
}

TEST_F(Heap, ManyLiveBlocksFreedInAnyOrder) {
    // Below the table's limit of 49152 live blocks (three quarters of 65536 slots), so untracked
    // must stay 0.
    constexpr uint32_t kBlocks = 20000;
    // Static keeps the pointer array off the stack, and off the heap that is being counted.
    static void *blocks[kBlocks];
    heap::Scope scope;
    for (uint32_t i = 0; i < kBlocks; ++i) {
        blocks[i] = do_malloc(1 + i % 64);
        ASSERT_NE(blocks[i], nullptr);
    }
    EXPECT_EQ(heap::stats().outstanding, kBlocks);
    // A stride coprime with the count visits every block once, out of allocation order.
    for (uint32_t k = 0; k < kBlocks; ++k) {
        // 7919 is prime and does not divide 20000, so the indexes run 0, 7919, 15838, 3757 and so
        // on without repeating. The largest product, 19999 * 7919, still fits in 32 bits.
        do_free(blocks[(k * 7919u) % kBlocks]);
    }
    const heap::Stats s = heap::stats();
    // Each removal shifts later entries of its probe run back. If that broke a run, a later free
    // would miss its block and this count would fall short.
    EXPECT_EQ(s.frees, kBlocks);
    EXPECT_EQ(s.outstanding, 0u);
    EXPECT_EQ(s.outstanding_bytes, 0u);
    EXPECT_EQ(s.untracked, 0u);
}

TEST_F(Heap, BlocksPastTheTableAreCountedAsUntracked) {
    constexpr uint32_t kBlocks = 50000;  // more than the table keeps
    static void *blocks[kBlocks];
    heap::Scope scope;
    for (uint32_t i = 0; i < kBlocks; ++i) {
        blocks[i] = do_malloc(4);
    }
    heap::Stats s = heap::stats();
    EXPECT_EQ(s.allocs, kBlocks);
    EXPECT_GT(s.untracked, 0u);
    // The first 49152 blocks fill the table and the remaining 848 are untracked; together they
    // make 50000.
    EXPECT_EQ(s.outstanding + s.untracked, kBlocks);
    for (void *b : blocks) {
        do_free(b);
    }
    s = heap::stats();
    EXPECT_EQ(s.outstanding, 0u);
    // Freeing an untracked block releases it but finds no entry, so it never reaches frees.
    EXPECT_EQ(s.frees + s.untracked, kBlocks);
}

TEST_F(Heap, LeakReportListsOutstandingBlocks) {
    // Both files are opened before arming and closed after it, so the stream objects do not show
    // up as blocks in the report.
    FILE *one = std::tmpfile();
    FILE *none = std::tmpfile();
    ASSERT_NE(one, nullptr);
    ASSERT_NE(none, nullptr);
    void *p = nullptr;
    uint32_t n_one = 0, n_none = 0;
    heap::Stats s{};
    {
        heap::Scope scope;
        p = do_malloc(33);
        n_one = heap::report_leaks(one);
        s = heap::stats();  // the report's own printing is not counted
        do_free(p);
        n_none = heap::report_leaks(none);
    }
    EXPECT_EQ(n_one, 1u);
    EXPECT_EQ(s.allocs, 1u);
    char want[128];
    // Formatted after the scope, from the pointer's value alone; the block itself is already
    // freed.
    std::snprintf(want, sizeof want, "heap: 1 block(s) outstanding\n  %p size 33\n", p);
    EXPECT_EQ(read_all(one), want);
    EXPECT_EQ(n_none, 0u);
    EXPECT_EQ(read_all(none), "heap: 0 block(s) outstanding\n");
    std::fclose(one);
    std::fclose(none);
}

TEST_F(Heap, ReachesAllocationsInsideSharedLibraries) {
    // The tracked allocator of libpcplatform.so takes its blocks from the process heap.
    heap::Scope scope;
    void *p = allocmon_alloc(323, 8, 40);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(heap::stats().allocs, 1u);
    allocmon_free(p);
    EXPECT_EQ(heap::stats().outstanding, 0u);
    heap::fail_nth(1);
    EXPECT_EQ(allocmon_alloc(323, 8, 40), nullptr);
    // The library's own failure count must agree with the refusal made underneath it.
    EXPECT_EQ(pc_host_alloc_stats()->failed, 1u);
}

TEST_F(Heap, ServicesThatTheLibraryCallsDoNotAllocate) {
    const qbus_addr_t service{0xFE000000u, 181};
    pc_host_set_bkout(4, 48);
    pc_host_set_bkout_map(3, 9);
    ASSERT_EQ(pc_host_hist_add(323, 1, 2, nullptr, "ab", 2), 0u);
    pc_host_hist_set_printer(323,
                             [](const void *, int32_t, uint32_t, const vigilhist_time_t *, int32_t,
                                uint32_t) -> uint32_t { return 0; });
    static lcdb_bkout_cfg_t cfg;
    // The setup above may allocate, so arming waits until it is done; everything from here to the
    // last check must run without the heap.
    heap::Scope scope;
    const int32_t h = qbus_bind(1, -1, 0, "pc_get_qbus_q_handle");
    const uint8_t block[4] = {1, 2, 3, 4};
    EXPECT_EQ(vigilwrap_debug_dump(h, &service, block, 4, "d"), 0u);
    qbus_unbind(h, 0);
    EXPECT_EQ(vigilstub_show_hist_inst(nullptr, &service, 323, 1, 0), 0u);
    EXPECT_NE(kfault2str(0x12345678u), nullptr);
    lcdb_card_info_t info;
    EXPECT_EQ(lcdb_lib_get_card_info(&info), 0u);
    EXPECT_EQ(lcdb_lib_get_bkout_cfg(&cfg), 0u);
    uint32_t ifx = 0;
    EXPECT_EQ(if_index_phy_ethernet_cli_init(&ifx, 1, 3, 0, 0), 0u);
    uint8_t hw = 0, type = 0;
    EXPECT_EQ(if_index_get_port(ifx, &hw), 0u);
    EXPECT_EQ(if_index_get_type(ifx, &type), 0u);
    char name[IF_INDEX_NAME_MAX];
    EXPECT_GT(sprintf_if_index(name, ifx), 0);
    // The checks in the scope are counted too. One that fails allocates its message, so look at
    // the earliest failure before trusting this one.
    EXPECT_EQ(heap::stats().allocs, 0u);
}
