// Interposer of the process heap for tests: counts malloc, calloc, realloc and free calls
// while armed, fails the n-th allocation on demand, and tells what is still outstanding.
// posix_memalign, aligned_alloc and memalign (used by aligned operator new) count too; every
// call forwards to the C library's own allocator. A realloc that moves or resizes a block
// counts as one allocation and, when the old block was allocated while armed, one free.
// Linked only into the tests under tests/heap/ and only without the sanitizers
// (PC_HEAPCHECK is then defined); those tests skip themselves otherwise.
#ifndef PC_HEAPCHECK_H
#define PC_HEAPCHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace pctest::heap {

struct Stats {
    uint32_t allocs;       // successful allocations while armed
    uint32_t frees;        // frees of blocks allocated while armed
    uint32_t failed;       // allocations refused on demand
    uint32_t outstanding;  // blocks allocated while armed and not yet freed
    size_t outstanding_bytes;
    uint32_t untracked;  // allocations while armed that did not fit the table of live
                         // blocks (counted in allocs, never in outstanding)
    size_t largest;      // the largest size asked for while armed, granted or refused
};

#ifdef PC_HEAPCHECK
inline constexpr bool available = true;

// Start counting from zero; fail_nth(0) disables failures. A failure set by fail_nth before
// arm() is kept, so both orders work.
void arm();
// Stop counting (the figures stay readable) and drop a failure that has not happened.
void disarm();
// While armed, fail the n-th allocation from now (1 = the next one), once: it returns null
// with errno ENOMEM (posix_memalign returns ENOMEM), and the allocations after it succeed.
void fail_nth(uint32_t n);
Stats stats();
// Print the blocks allocated while armed and not yet freed (address and size) to `out`
// (null: standard error); returns their number. Its own printing is not counted.
uint32_t report_leaks(std::FILE *out);
#else
// Without the interposer these do nothing, so that a heap test still links; it must skip
// itself (GTEST_SKIP when !available).
inline constexpr bool available = false;
inline void arm() {}
inline void disarm() {}
inline void fail_nth(uint32_t) {}
inline Stats stats() {
    return Stats{};
}
inline uint32_t report_leaks(std::FILE *) {
    return 0;
}
#endif

// Arms on construction, disarms on destruction.
class Scope {
  public:
    Scope() { arm(); }
    ~Scope() { disarm(); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
};

}  // namespace pctest::heap

#endif  // PC_HEAPCHECK_H
