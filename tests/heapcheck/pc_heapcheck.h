// Interposer of the process heap for tests: counts malloc, calloc, realloc and free calls
// while armed, fails the n-th allocation on demand, and tells what is still outstanding.
// Linked only into the tests under tests/heap/ and only without the sanitizers
// (PC_HEAPCHECK is then defined); those tests skip themselves otherwise.
#ifndef PC_HEAPCHECK_H
#define PC_HEAPCHECK_H

#include <cstddef>
#include <cstdint>

namespace pctest::heap {

struct Stats {
    uint32_t allocs;      // successful allocations while armed
    uint32_t frees;       // frees of blocks allocated while armed
    uint32_t failed;      // allocations refused on demand
    uint32_t outstanding; // blocks allocated while armed and not yet freed
    size_t outstanding_bytes;
};

// Start counting from zero; fail_nth(0) disables failures.
void arm();
// Stop counting (the figures stay readable).
void disarm();
// While armed, fail the n-th allocation from now (1 = the next one).
void fail_nth(uint32_t n);
Stats stats();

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
