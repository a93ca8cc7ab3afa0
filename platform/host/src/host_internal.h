// State shared by the host stand-ins: failure injection and the per-service resets.
// The stand-ins keep their bookkeeping in static storage, so that the services the library
// calls never allocate from the process heap (heap tests count those allocations).
#ifndef PC_HOST_INTERNAL_H
#define PC_HOST_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "pc_host.h"

namespace pchost {

// Status armed for `fn` with argument `arg` (a per-argument failure wins over a blanket
// one), or 0.
uint32_t armed_failure(pc_host_fn_t fn, uint32_t arg);
// For services without an argument to match.
uint32_t armed_failure(pc_host_fn_t fn);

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
