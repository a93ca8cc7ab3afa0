// Calls run on a thread with a small stack of known size, and how much of it they touched.
#ifndef PC_SMALL_STACK_H
#define PC_SMALL_STACK_H

#include <cstddef>
#include <functional>

namespace pctest {

// The stack size that every thread calling the library must be able to do with.
constexpr size_t kSmallStack = size_t{64} << 10;

// The most stack that the deepest call may touch beyond the static thread-local data: the
// thread's descriptor, the thread's start and the call (docs/security.md). The budget is for
// optimised builds, the ones that ship; a build without optimisation keeps every local in a
// stack slot of its own, so its frames are larger and it is held to twice the budget.
#ifdef __OPTIMIZE__
constexpr size_t kCallStackBudget = size_t{24} << 10;
#else
constexpr size_t kCallStackBudget = size_t{48} << 10;
#endif

struct StackRun {
    int error = 0;     // pthread_create's error (the stack is too small to start), else 0
    size_t size = 0;   // bytes of stack the thread could reach
    size_t given = 0;  // bytes of stack the C library was told of (at least its minimum)
    size_t peak = 0;   // bytes of it touched, counted from its top
};

// Runs fn on a new thread whose stack is a fresh mapping of `size` bytes (a whole number of
// pages), with an inaccessible page below it so that an overflow faults rather than writes
// elsewhere. Where the C library's minimum stack is larger (128 KiB on powerpc and mips),
// the thread is given the minimum, all of it below the top `size` bytes inaccessible. The
// stack is painted with a pattern before the thread starts; the peak is the distance from
// the top of the stack to the deepest byte that lost the pattern. It counts what the C
// library puts at the top of a stack it is given: the thread's descriptor and the static
// thread-local data of every loaded library.
StackRun run_on_stack(size_t size, const std::function<void()> &fn);

// Bytes of static thread-local data of every loaded object together.
size_t thread_local_total();

}  // namespace pctest

#endif
