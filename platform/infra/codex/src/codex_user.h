// Registered resolvers of user-defined fields (see codex_resolver.h): the lookup that the
// encoder, decoder and sizing run for a user-defined row.
#ifndef CODEX_USER_H
#define CODEX_USER_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "codex_internal.h"

namespace codex {

// One registration: the engine's own copy of the callbacks that rows are matched against,
// and the resolver (read only once a row of its library matched). A free slot has all null.
// Registration stores the resolver and the other callbacks before `encode` (release);
// withdrawal clears `encode` first, so that a lookup that matches all three sees either the
// registration it matched or nothing.
struct user_slot {
    std::atomic<pc_tlv_usr_encode_fn> encode{nullptr};
    std::atomic<pc_tlv_usr_decode_fn> decode{nullptr};
    std::atomic<pc_tlv_usr_size_fn> data_size{nullptr};
    std::atomic<const codex_user_resolver_t *> resolver{nullptr};
};

__attribute__((visibility("hidden"))) extern user_slot g_user[CODEX_MAX_USER_RESOLVERS];
// Slots to look at: one past the last slot ever used.
__attribute__((visibility("hidden"))) extern std::atomic<uint32_t> g_user_active;

// The resolver registered for a user-defined row's callbacks, or null.
inline const codex_user_resolver_t *user_resolver(const pc_tlv_row_t &row) {
    if (row.encode == nullptr) {
        return nullptr;
    }
    const uint32_t n = g_user_active.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < n; ++i) {
        const user_slot &s = g_user[i];
        if (s.encode.load(std::memory_order_acquire) == row.encode &&
            s.decode.load(std::memory_order_relaxed) == row.decode &&
            s.data_size.load(std::memory_order_relaxed) == row.data_size) {
            return s.resolver.load(std::memory_order_relaxed);
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Registration as a lifetime hint for plans (codex_plan.h). A registering library promises
// that its tables stay constant for as long as it stays registered (codex_resolver.h), so
// registration records where the library lies: the loadable segments of the object that
// holds the registered resolver object, learnt once when it registers. Withdrawal removes
// them and moves the trust generation on, so that every plan trusted before it is checked
// against its tables again.

// Moved on by every withdrawal (never 0): a plan trusted under an older value is checked
// again. Read on the hot path of a trusted plan, with one compare.
__attribute__((visibility("hidden"))) extern std::atomic<uint32_t> g_trust_gen;
// Moved on by every registration and withdrawal (never 0): a plan found outside every
// registered object under an older value looks at the registered objects again.
__attribute__((visibility("hidden"))) extern std::atomic<uint32_t> g_cover_epoch;

// Whether the `bytes` bytes at `at` lie wholly in one segment of a registered object, as the
// registrations stand when it is called, or in the main program's read-only memory (learnt
// at the first registration: where the program's copies of a library's tables lie).
// Lock-free: it reads the published segments only.
bool registered_span(const void *at, size_t bytes);

}  // namespace codex

#endif  // CODEX_USER_H
