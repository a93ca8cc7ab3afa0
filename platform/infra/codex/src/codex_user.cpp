// Registration of user-defined field resolvers.
#include <mutex>

#include "codex_user.h"

namespace codex {

std::atomic<const codex_user_resolver_t *> g_user[CODEX_MAX_USER_RESOLVERS] = {};
std::atomic<uint32_t> g_user_active{0};

namespace {

std::mutex g_user_lock;     // serialises registrations and the switch; lookups take no lock
uint32_t g_user_count = 0;  // slots set
bool g_user_enabled = true;

bool same_callbacks(const codex_user_resolver_t &a, const codex_user_resolver_t &b) {
    return a.encode == b.encode && a.decode == b.decode && a.data_size == b.data_size;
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
    const uint32_t n = codex::g_user_count;
    for (uint32_t i = 0; i < n; ++i) {
        if (codex::same_callbacks(*codex::g_user[i].load(std::memory_order_relaxed), *resolver)) {
            return 0;
        }
    }
    if (n == CODEX_MAX_USER_RESOLVERS) {
        return CODEX_E_NO_SPACE;
    }
    codex::g_user[n].store(resolver, std::memory_order_relaxed);
    codex::g_user_count = n + 1;
    // Publishes the slot: a reader that sees the new count sees the resolver.
    if (codex::g_user_enabled) {
        codex::g_user_active.store(n + 1, std::memory_order_release);
    }
    return 0;
}

int codex_set_user_resolvers_enabled(int enabled) {
    const std::lock_guard<std::mutex> lock(codex::g_user_lock);
    const bool was = codex::g_user_enabled;
    codex::g_user_enabled = enabled != 0;
    codex::g_user_active.store(enabled != 0 ? codex::g_user_count : 0, std::memory_order_release);
    return was ? 1 : 0;
}

}  // extern "C"
