// Interposer of the process heap. The hooks never allocate: live blocks allocated while armed
// sit in a fixed open-addressing table (linear probing, backward-shift deletion).
#ifndef PC_HEAPCHECK
#define PC_HEAPCHECK 1
#endif
#include "pc_heapcheck.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void __libc_free(void *ptr);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace pctest::heap {
namespace {

constexpr size_t kSlots = size_t{1} << 16;  // a power of two
constexpr size_t kMaxLive = kSlots / 4 * 3;

struct Slot {
    void *ptr;  // null: empty
    size_t size;
};

std::atomic<bool> g_armed{false};
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;
Stats g_stats;
uint32_t g_fail_countdown;
size_t g_live;
Slot g_table[kSlots];

class Lock {
  public:
    Lock() {
        while (g_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Lock() { g_lock.clear(std::memory_order_release); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
};

size_t home_of(const void *p) {
    uint64_t h = reinterpret_cast<uintptr_t>(p);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<size_t>(h) & (kSlots - 1);
}

void insert(void *p, size_t size) {
    ++g_stats.allocs;
    if (g_live >= kMaxLive) {
        ++g_stats.untracked;
        return;
    }
    size_t i = home_of(p);
    while (g_table[i].ptr != nullptr) {
        i = (i + 1) & (kSlots - 1);
    }
    g_table[i] = Slot{p, size};
    ++g_live;
    ++g_stats.outstanding;
    g_stats.outstanding_bytes += size;
}

// Removes p when it is a live armed block; true when it was.
bool remove(const void *p) {
    size_t i = home_of(p);
    while (g_table[i].ptr != p) {
        if (g_table[i].ptr == nullptr) {
            return false;
        }
        i = (i + 1) & (kSlots - 1);
    }
    ++g_stats.frees;
    --g_stats.outstanding;
    g_stats.outstanding_bytes -= g_table[i].size;
    --g_live;
    // Shift back the entries of the run after the hole that may no longer be reachable.
    size_t hole = i;
    for (size_t j = (i + 1) & (kSlots - 1); g_table[j].ptr != nullptr; j = (j + 1) & (kSlots - 1)) {
        const size_t home = home_of(g_table[j].ptr);
        // j's entry may move into the hole unless its home lies cyclically in (hole, j].
        const bool reachable = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!reachable) {
            g_table[hole] = g_table[j];
            hole = j;
        }
    }
    g_table[hole] = Slot{nullptr, 0};
    return true;
}

// Called with the lock held, for each allocation attempt of `size` bytes while armed.
bool refuse_now(size_t size) {
    if (size > g_stats.largest) {
        g_stats.largest = size;
    }
    if (g_fail_countdown != 0 && --g_fail_countdown == 0) {
        ++g_stats.failed;
        return true;
    }
    return false;
}

bool armed() {
    return g_armed.load(std::memory_order_acquire);
}

// memalign and its relatives.
void *aligned(size_t alignment, size_t size) {
    if (!armed()) {
        return __libc_memalign(alignment, size);
    }
    Lock lock;
    if (refuse_now(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = __libc_memalign(alignment, size);
    if (p != nullptr) {
        insert(p, size);
    }
    return p;
}

}  // namespace

void arm() {
    Lock lock;
    g_stats = Stats{};
    g_live = 0;
    std::memset(g_table, 0, sizeof g_table);
    g_armed.store(true, std::memory_order_release);
}

void disarm() {
    Lock lock;
    g_armed.store(false, std::memory_order_release);
    g_fail_countdown = 0;
}

void fail_nth(uint32_t n) {
    Lock lock;
    g_fail_countdown = n;
}

Stats stats() {
    Lock lock;
    return g_stats;
}

uint32_t report_leaks(std::FILE *out) {
    if (out == nullptr) {
        out = stderr;
    }
    // Printing may allocate: stop counting meanwhile, and take a snapshot of the figures so
    // that the table does not change under the walk.
    const bool was_armed = g_armed.exchange(false);
    uint32_t n = 0;
    std::fprintf(out, "heap: %u block(s) outstanding\n", static_cast<unsigned>(g_live));
    for (const Slot &s : g_table) {
        if (s.ptr != nullptr) {
            ++n;
            std::fprintf(out, "  %p size %zu\n", s.ptr, s.size);
        }
    }
    g_armed.store(was_armed);
    return n;
}

}  // namespace pctest::heap

namespace heap = pctest::heap;

extern "C" {

void *malloc(size_t size) noexcept {
    if (!heap::armed()) {
        return __libc_malloc(size);
    }
    heap::Lock lock;
    if (heap::refuse_now(size)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = __libc_malloc(size);
    if (p != nullptr) {
        heap::insert(p, size);
    }
    return p;
}

void *calloc(size_t count, size_t size) noexcept {
    if (!heap::armed()) {
        return __libc_calloc(count, size);
    }
    heap::Lock lock;
    const size_t asked = size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size;
    if (heap::refuse_now(asked)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = __libc_calloc(count, size);  // refuses count * size past SIZE_MAX itself
    if (p != nullptr) {
        heap::insert(p, count * size);
    }
    return p;
}

void *realloc(void *ptr, size_t size) noexcept {
    if (!heap::armed()) {
        return __libc_realloc(ptr, size);
    }
    if (ptr == nullptr) {
        return malloc(size);
    }
    heap::Lock lock;
    if (size == 0) {  // the C library frees the block and returns null
        heap::remove(ptr);
        return __libc_realloc(ptr, 0);
    }
    if (heap::refuse_now(size)) {
        errno = ENOMEM;
        return nullptr;  // the block stays as it was
    }
    void *p = __libc_realloc(ptr, size);
    if (p != nullptr) {
        heap::remove(ptr);
        heap::insert(p, size);
    }
    return p;
}

void free(void *ptr) noexcept {
    if (ptr == nullptr) {
        return;
    }
    if (heap::armed()) {
        heap::Lock lock;
        heap::remove(ptr);
    }
    __libc_free(ptr);
}

void *memalign(size_t alignment, size_t size) noexcept {
    return heap::aligned(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) noexcept {
    return heap::aligned(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) noexcept {
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) {
        return EINVAL;
    }
    const int saved = errno;
    void *p = heap::aligned(alignment, size);
    errno = saved;
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

}  // extern "C"
