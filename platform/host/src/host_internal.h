// State shared by the host stand-ins: failure injection and the per-service resets.
// The stand-ins keep their bookkeeping in static storage, so that the services the library
// calls never allocate from the process heap (heap tests count those allocations).
#ifndef PC_HOST_INTERNAL_H
#define PC_HOST_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "pc_host.h"

namespace pchost {

// Whether any failure has been armed since the last reset (cleared only by the reset, so
// that it may stay set after every failure has been disarmed): while it is clear, a service
// costs no lookup of its failures per call. Hidden, as its definition is: one load relative
// to the code, not a load of its address first.
__attribute__((visibility("hidden"))) extern std::atomic<bool> g_any_armed;

// The lookups behind armed_failure.
uint32_t armed_failure_lookup(pc_host_fn_t fn, uint32_t arg);
uint32_t armed_failure_lookup(pc_host_fn_t fn);

// Status armed for `fn` with argument `arg` (a per-argument failure wins over a blanket
// one), or 0.
inline uint32_t armed_failure(pc_host_fn_t fn, uint32_t arg) {
    return g_any_armed.load(std::memory_order_relaxed) ? armed_failure_lookup(fn, arg) : 0;
}
// For services without an argument to match.
inline uint32_t armed_failure(pc_host_fn_t fn) {
    return g_any_armed.load(std::memory_order_relaxed) ? armed_failure_lookup(fn) : 0;
}

// Copies at most size - 1 bytes of src (null: "") into dst and terminates it.
void copy_text(char *dst, std::size_t size, const char *src);

void reset_failures();
void reset_transport();
void reset_debug();
void reset_history();
void reset_faults();
void reset_card();
void reset_alloc();

}  // namespace pchost

#endif  // PC_HOST_INTERNAL_H
