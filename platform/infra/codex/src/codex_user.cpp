// Registration and withdrawal of user-defined field resolvers.
#include <mutex>

#include "codex_user.h"

static_assert(CODEX_RESOLVER_E_NULL_ARG == CODEX_E_NULL_ARG);
static_assert(CODEX_RESOLVER_E_NO_SPACE == CODEX_E_NO_SPACE);
static_assert(CODEX_RESOLVER_E_NOT_FOUND == CODEX_E_NOT_FOUND);

namespace codex {

user_slot g_user[CODEX_MAX_USER_RESOLVERS];
std::atomic<uint32_t> g_user_active{0};

namespace {

std::mutex g_user_lock;    // serialises registrations, withdrawals and the switch
uint32_t g_user_used = 0;  // one past the last slot ever used
bool g_user_enabled = true;

// The slot registered for the resolver's callbacks, or CODEX_MAX_USER_RESOLVERS.
uint32_t slot_of(const codex_user_resolver_t &r) {
    for (uint32_t i = 0; i < g_user_used; ++i) {
        const user_slot &s = g_user[i];
        if (s.encode.load(std::memory_order_relaxed) == r.encode &&
            s.decode.load(std::memory_order_relaxed) == r.decode &&
            s.data_size.load(std::memory_order_relaxed) == r.data_size) {
            return i;
        }
    }
    return CODEX_MAX_USER_RESOLVERS;
}

void publish_active() {
    g_user_active.store(g_user_enabled ? g_user_used : 0, std::memory_order_release);
}

}  // namespace

}  // namespace codex

extern "C" {

uint32_t codex_register_user_resolver(const codex_user_resolver_t *resolver) {
    if (resolver == nullptr || resolver->encode == nullptr || resolver->decode == nullptr ||
        resolver->data_size == nullptr || resolver->record_of_field == nullptr ||
        resolver->record_of_contents == nullptr) {
        return CODEX_E_NULL_ARG;
    }
    const std::lock_guard<std::mutex> lock(codex::g_user_lock);
    if (codex::slot_of(*resolver) != CODEX_MAX_USER_RESOLVERS) {
        return 0;  // the first registration of these callbacks stays
    }
    uint32_t i = 0;
    while (i < codex::g_user_used &&
           codex::g_user[i].encode.load(std::memory_order_relaxed) != nullptr) {
        ++i;
    }
    if (i == CODEX_MAX_USER_RESOLVERS) {
        return CODEX_E_NO_SPACE;
    }
    codex::user_slot &s = codex::g_user[i];
    s.resolver.store(resolver, std::memory_order_relaxed);
    s.decode.store(resolver->decode, std::memory_order_relaxed);
    s.data_size.store(resolver->data_size, std::memory_order_relaxed);
    s.encode.store(resolver->encode, std::memory_order_release);
    if (i == codex::g_user_used) {
        codex::g_user_used = i + 1;
    }
    codex::publish_active();
    return 0;
}

uint32_t codex_unregister_user_resolver(const codex_user_resolver_t *resolver) {
    if (resolver == nullptr) {
        return CODEX_E_NULL_ARG;
    }
    const std::lock_guard<std::mutex> lock(codex::g_user_lock);
    const uint32_t i = codex::slot_of(*resolver);
    if (i == CODEX_MAX_USER_RESOLVERS) {
        return CODEX_E_NOT_FOUND;
    }
    codex::user_slot &s = codex::g_user[i];
    s.encode.store(nullptr, std::memory_order_release);
    s.decode.store(nullptr, std::memory_order_relaxed);
    s.data_size.store(nullptr, std::memory_order_relaxed);
    s.resolver.store(nullptr, std::memory_order_relaxed);
    return 0;
}

int codex_set_user_resolvers_enabled(int enabled) {
    const std::lock_guard<std::mutex> lock(codex::g_user_lock);
    const bool was = codex::g_user_enabled;
    codex::g_user_enabled = enabled != 0;
    codex::publish_active();
    return was ? 1 : 0;
}

}  // extern "C"
