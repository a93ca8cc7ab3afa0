// Tracked allocator stand-in: every live block carries a header linked into one list, so that
// a free can be matched without reading memory that is not ours.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_internal.h"

namespace pchost {
namespace {

// Serves allocations from malloc with a header in front of each payload, and keeps counts that
// tests can read back. An allocation pushes its header onto the front of a doubly linked list; a
// free looks its pointer up in that list before it unlinks and releases the block. A reset clears
// the counts but leaves the list alone, so older blocks can still be found and are told apart by
// their generation. List and counts are plain globals without a lock, so calls must not overlap.
struct alignas(alignof(std::max_align_t)) Block {
    Block *prev;
    Block *next;
    uint32_t comp;
    uint32_t type;
    uint32_t size;
    uint32_t generation;  // reset count when allocated: older blocks no longer count
};

Block *g_live;  // most recent first
uint32_t g_generation;
uint32_t g_fail_countdown;
pc_host_alloc_stats_t g_stats;

void *payload_of(Block *b) {
    return reinterpret_cast<unsigned char *>(b) + sizeof(Block);
}

// Only the exact payload start matches; an address inside a block gives null. The walk is linear
// in the number of live blocks.
Block *find_live(const void *p) {
    for (Block *b = g_live; b != nullptr; b = b->next) {
        if (payload_of(b) == p) {
            return b;
        }
    }
    return nullptr;
}

bool counted(const Block *b) {
    return b->generation == g_generation;
}

}  // namespace

void reset_alloc() {
    std::memset(&g_stats, 0, sizeof g_stats);
    g_fail_countdown = 0;
    // Without this step, freeing a block from before the reset would take the zeroed outstanding
    // count below 0 and wrap it to 4294967295.
    ++g_generation;
}

}  // namespace pchost

using namespace pchost;

extern "C" {

void *allocmon_alloc(uint32_t comp, uint32_t type, uint32_t size) {
    g_stats.last_comp = comp;
    g_stats.last_type = type;
    g_stats.last_size = size;
    bool refuse = false;
    // Only the step from 1 to 0 refuses. Armed with 2, the next call succeeds (2 to 1), the one
    // after is refused (1 to 0), and at 0 the test stays off.
    if (g_fail_countdown != 0 && --g_fail_countdown == 0) {
        refuse = true;
    }
    // On a 32-bit target the header can push a size near 4 GiB past SIZE_MAX.
    Block *b = nullptr;
    const size_t total = sizeof(Block) + size;
    // A wrapped sum comes out below size: in 32 bits, a 32-byte header plus 0xFFFFFFF0 gives 0x10,
    // and malloc is skipped.
    if (!refuse && total >= size) {
        b = static_cast<Block *>(std::malloc(total));
    }
    if (b == nullptr) {
        ++g_stats.failed;
        return nullptr;
    }
    b->prev = nullptr;
    b->next = g_live;
    if (g_live != nullptr) {
        g_live->prev = b;
    }
    g_live = b;
    b->comp = comp;
    b->type = type;
    b->size = size;
    b->generation = g_generation;
    void *p = payload_of(b);
    std::memset(p, PC_HOST_ALLOC_FILL, size);
    ++g_stats.allocs;
    ++g_stats.outstanding;
    g_stats.outstanding_bytes += size;
    if (type < PC_HOST_ALLOC_TYPES) {
        ++g_stats.outstanding_by_type[type];
    }
    return p;
}

void allocmon_free(void *buffer) {
    if (buffer == nullptr) {
        return;
    }
    Block *b = find_live(buffer);
    if (b == nullptr) {
        ++g_stats.bad_frees;
        std::fprintf(stderr, "allocmon_free: %p is not a live tracked block\n", buffer);
        return;
    }
    if (b->prev != nullptr) {
        b->prev->next = b->next;
    } else {
        g_live = b->next;
    }
    if (b->next != nullptr) {
        b->next->prev = b->prev;
    }
    if (counted(b)) {
        ++g_stats.frees;
        --g_stats.outstanding;
        g_stats.outstanding_bytes -= b->size;
        if (b->type < PC_HOST_ALLOC_TYPES) {
            --g_stats.outstanding_by_type[b->type];
        }
    }
    std::free(b);
}

const pc_host_alloc_stats_t *pc_host_alloc_stats(void) {
    return &g_stats;
}

void pc_host_alloc_fail_nth(uint32_t n) {
    g_fail_countdown = n;
}

uint32_t pc_host_alloc_leak_report(FILE *out) {
    if (out == nullptr) {
        out = stderr;
    }
    uint32_t n = 0;
    for (const Block *b = g_live; b != nullptr; b = b->next) {
        if (counted(b)) {
            ++n;
        }
    }
    std::fprintf(out, "allocmon: %u block(s) outstanding\n", n);
    // Oldest first, as they were allocated.
    const Block *last = g_live;
    // New blocks go in at the head, so the oldest is the tail; from there the prev links lead
    // back. An empty list leaves last null and prints only the count.
    while (last != nullptr && last->next != nullptr) {
        last = last->next;
    }
    for (const Block *b = last; b != nullptr; b = b->prev) {
        if (counted(b)) {
            std::fprintf(out, "  %p comp %u type %u size %u\n", payload_of(const_cast<Block *>(b)),
                         b->comp, b->type, b->size);
        }
    }
    return n;
}

}  // extern "C"
