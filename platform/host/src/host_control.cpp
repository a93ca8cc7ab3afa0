// Reset of the simulated line card and the failures armed on demand.
#include <cstdio>
#include <cstring>

#include "host_internal.h"

namespace pchost {
namespace {

struct ArgFailure {
    uint32_t arg;
    uint32_t status;  // 0: free slot
};

struct FnFailure {
    uint32_t status;  // blanket failure, 0 when none
    uint32_t used;    // slots of by_arg ever filled since the last clear: the lookup reads only
                      // these, so a service with nothing armed costs no scan per call
    ArgFailure by_arg[PC_HOST_FAIL_FOR_MAX];
};

FnFailure g_failures[PC_HOST_FN_COUNT];

// Guards the index into g_failures. The cast to unsigned turns a negative value into a very large
// one, so the upper bound rejects it too.
bool valid_fn(pc_host_fn_t fn) {
    const auto i = static_cast<uint32_t>(fn);
    return i >= PC_HOST_FN_QBUS_BIND && i < PC_HOST_FN_COUNT;
}

bool takes_argument(pc_host_fn_t fn) {
    return fn != PC_HOST_FN_DEBUG_DUMP && fn != PC_HOST_FN_CARD_INFO && fn != PC_HOST_FN_BKOUT_CFG;
}

}  // namespace

std::atomic<bool> g_any_armed{false};

uint32_t armed_failure_lookup(pc_host_fn_t fn, uint32_t arg) {
    if (!valid_fn(fn)) {
        return 0;
    }
    const FnFailure &f = g_failures[fn];
    for (uint32_t i = 0; i < f.used; ++i) {
        // The status test skips holes: arming arguments 5, 6 and 7 and then clearing 6 leaves used
        // at 3 with a free slot at index 1 that still holds the old argument.
        if (f.by_arg[i].status != 0 && f.by_arg[i].arg == arg) {
            return f.by_arg[i].status;
        }
    }
    return f.status;
}

uint32_t armed_failure_lookup(pc_host_fn_t fn) {
    return valid_fn(fn) ? g_failures[fn].status : 0;
}

void copy_text(char *dst, std::size_t size, const char *src) {
    if (size == 0) {
        return;
    }
    std::size_t n = 0;
    if (src != nullptr) {
        // Testing n + 1 keeps one byte for the terminator: with size 4 and "abcdef", n stops at 3
        // and dst[3] takes the null.
        while (n + 1 < size && src[n] != '\0') {
            ++n;
        }
        std::memcpy(dst, src, n);
    }
    dst[n] = '\0';
}

void reset_failures() {
    std::memset(g_failures, 0, sizeof g_failures);
    g_any_armed.store(false, std::memory_order_relaxed);
}

}  // namespace pchost

extern "C" {

void pc_host_reset(void) {
    pchost::reset_failures();
    pchost::reset_transport();
    pchost::reset_debug();
    pchost::reset_history();
    pchost::reset_faults();
    pchost::reset_card();
    pchost::reset_alloc();
}

void pc_host_fail(pc_host_fn_t fn, uint32_t status) {
    if (!pchost::valid_fn(fn)) {
        std::fprintf(stderr, "pc_host_fail: unknown service %d\n", static_cast<int>(fn));
        return;
    }
    pchost::FnFailure &f = pchost::g_failures[fn];
    if (status == 0) {
        // Status 0 drops the per-argument slots along with the blanket status; a nonzero status
        // leaves those slots armed.
        std::memset(&f, 0, sizeof f);
    } else {
        f.status = status;
        pchost::g_any_armed.store(true, std::memory_order_relaxed);
    }
}

void pc_host_fail_for(pc_host_fn_t fn, uint32_t arg, uint32_t status) {
    if (!pchost::valid_fn(fn)) {
        std::fprintf(stderr, "pc_host_fail_for: unknown service %d\n", static_cast<int>(fn));
        return;
    }
    // The lookup without an argument reads only the blanket status, so a slot filled for such a
    // service would not be found.
    if (!pchost::takes_argument(fn)) {
        pc_host_fail(fn, status);
        return;
    }
    pchost::FnFailure &f = pchost::g_failures[fn];
    pchost::ArgFailure *free_slot = nullptr;
    // The scan goes on past the first free slot because the same argument may sit in a later one;
    // stopping early could arm it twice.
    for (pchost::ArgFailure &a : f.by_arg) {
        if (a.status != 0 && a.arg == arg) {
            a.status = status;  // replaced, or cleared by 0
            return;
        }
        if (a.status == 0 && free_slot == nullptr) {
            free_slot = &a;
        }
    }
    if (status == 0) {
        return;
    }
    if (free_slot == nullptr) {
        std::fprintf(stderr, "pc_host_fail_for: more than %u arguments armed\n",
                     PC_HOST_FAIL_FOR_MAX);
        return;
    }
    free_slot->arg = arg;
    free_slot->status = status;
    pchost::g_any_armed.store(true, std::memory_order_relaxed);
    const auto index = static_cast<uint32_t>(free_slot - f.by_arg);
    // Refilling a hole must not lower the mark: with used at 3, reusing index 1 leaves it at 3, so
    // index 2 is still searched.
    if (index >= f.used) {
        f.used = index + 1;
    }
}

}  // extern "C"

namespace {
// The defaults hold from load on, before any test calls pc_host_reset().
struct ResetAtLoad {
    // Not every default is zero: reset_transport fills the handle table with -1, and until then no
    // slot in it counts as free.
    ResetAtLoad() { pc_host_reset(); }
} g_reset_at_load;
}  // namespace
