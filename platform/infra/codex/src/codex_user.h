// Registered resolvers of user-defined fields (see codex_register_user_resolver in codex.h):
// the lookup that the encoder, decoder and sizing run for a user-defined row.
#ifndef CODEX_USER_H
#define CODEX_USER_H

#include <atomic>
#include <cstdint>

#include "codex_internal.h"

namespace codex {

// Registered resolvers: a slot, once set, never changes. The first g_user_active slots are
// the ones in use: all those registered, or none while they are switched off.
extern std::atomic<const codex_user_resolver_t *> g_user[CODEX_MAX_USER_RESOLVERS];
extern std::atomic<uint32_t> g_user_active;

// The resolver registered for a user-defined row's callbacks, or null.
inline const codex_user_resolver_t *user_resolver(const pc_tlv_row_t &row) {
    const uint32_t n = g_user_active.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < n; ++i) {
        const codex_user_resolver_t *r = g_user[i].load(std::memory_order_relaxed);
        if (r->encode == row.encode && r->decode == row.decode && r->data_size == row.data_size) {
            return r;
        }
    }
    return nullptr;
}

}  // namespace codex

#endif  // CODEX_USER_H
