// Registration and withdrawal of user-defined field resolvers, and the segments of the
// registered objects that plans may trust (codex_user.h).
#include <link.h>
#include <sys/auxv.h>

#include <mutex>

#include "codex_user.h"

static_assert(CODEX_RESOLVER_E_NULL_ARG == CODEX_E_NULL_ARG);
static_assert(CODEX_RESOLVER_E_NO_SPACE == CODEX_E_NO_SPACE);
static_assert(CODEX_RESOLVER_E_NOT_FOUND == CODEX_E_NOT_FOUND);

namespace codex {

user_slot g_user[CODEX_MAX_USER_RESOLVERS];
std::atomic<uint32_t> g_user_active{0};
std::atomic<uint32_t> g_trust_gen{1};
std::atomic<uint32_t> g_cover_epoch{1};

namespace {

// The loadable segments of the object that holds a registration's resolver, kept beside its
// slot. Published by storing `count` last and withdrawn by storing it 0 first; every access
// is sequentially consistent, so that a reader that read the trust generation before it
// looked here either saw a withdrawal complete or holds a generation that the withdrawal
// moved on from (codex_plan.cpp relies on this order).
constexpr uint32_t kMaxSegments = 8;  // an object with more is trusted in its first eight

struct object_segments {
    std::atomic<uintptr_t> lo[kMaxSegments];
    std::atomic<uintptr_t> hi[kMaxSegments];
    std::atomic<uint32_t> count{0};
};
object_segments g_segments[CODEX_MAX_USER_RESOLVERS];

struct segment_search {
    uintptr_t at;
    uintptr_t lo[kMaxSegments];
    uintptr_t hi[kMaxSegments];
    uint32_t count;
};

// The main program's read-only memory: its loadable segments without write access and its
// relocation read-only range, learnt at the first registration and kept. The program is never
// unloaded and nothing writes there, so a table in it never changes. This is where a
// program's copies of a library's tables lie when it names them (the loader copies an object
// that a program references into the program, and the library then uses the copy), so a
// registered library's tables are trusted wherever the program put them. On a target whose
// loader leaves that range writable (no relocation read-only segment) the copies are in
// writable memory and are checked on every lookup.
object_segments g_program;
std::atomic<bool> g_program_known{false};

int find_program(dl_phdr_info *info, size_t, void *arg) {
    const auto *program = reinterpret_cast<const ElfW(Phdr) *>(getauxval(AT_PHDR));
    if (program == nullptr || info->dlpi_phdr != program) {
        return 0;
    }
    auto *s = static_cast<segment_search *>(arg);
    s->count = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && s->count < kMaxSegments; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        const bool read_only =
            (ph.p_type == PT_LOAD && (ph.p_flags & PF_W) == 0) || ph.p_type == PT_GNU_RELRO;
        if (read_only && ph.p_memsz != 0) {
            s->lo[s->count] = info->dlpi_addr + ph.p_vaddr;
            s->hi[s->count] = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
            ++s->count;
        }
    }
    return 1;
}

// dl_iterate_phdr's callback: the object whose loadable segments hold `at` gives them all.
int find_object(dl_phdr_info *info, size_t, void *arg) {
    auto *s = static_cast<segment_search *>(arg);
    bool holds = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && !holds; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        const uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
        holds = ph.p_type == PT_LOAD && s->at >= lo && s->at - lo < ph.p_memsz;
    }
    if (!holds) {
        return 0;
    }
    s->count = 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && s->count < kMaxSegments; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && ph.p_memsz != 0) {
            s->lo[s->count] = info->dlpi_addr + ph.p_vaddr;
            s->hi[s->count] = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
            ++s->count;
        }
    }
    return 1;
}

// The segments of the object that holds `resolver` (none when no loaded object holds it, say
// a resolver on the heap: its library's plans are then checked on every lookup, as an
// unregistered library's are).
segment_search segments_of(const codex_user_resolver_t *resolver) {
    segment_search s{reinterpret_cast<uintptr_t>(resolver), {}, {}, 0};
    dl_iterate_phdr(find_object, &s);
    return s;
}

void record_segments(object_segments &o, const segment_search &s) {
    for (uint32_t k = 0; k < s.count; ++k) {
        o.lo[k].store(s.lo[k]);
        o.hi[k].store(s.hi[k]);
    }
    o.count.store(s.count);
}

// Whether the bytes lie wholly in one of the object's segments.
bool in_object(const object_segments &o, uintptr_t lo, size_t bytes) {
    const uint32_t n = o.count.load();
    for (uint32_t k = 0; k < n && k < kMaxSegments; ++k) {
        const uintptr_t seg_lo = o.lo[k].load();
        const uintptr_t seg_hi = o.hi[k].load();
        if (lo >= seg_lo && lo < seg_hi && bytes <= seg_hi - lo) {
            return true;
        }
    }
    return false;
}

uint32_t next_of(uint32_t v) {
    return v + 1 != 0 ? v + 1 : 1;
}

std::mutex g_user_lock;    // serialises registrations and withdrawals
uint32_t g_user_used = 0;  // one past the last slot ever used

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
    g_user_active.store(g_user_used, std::memory_order_release);
}

}  // namespace

bool registered_span(const void *at, size_t bytes) {
    const auto lo = reinterpret_cast<uintptr_t>(at);
    for (const object_segments &o : g_segments) {
        if (in_object(o, lo, bytes)) {
            return true;
        }
    }
    return in_object(g_program, lo, bytes);
}

}  // namespace codex

extern "C" {

uint32_t codex_register_user_resolver(const codex_user_resolver_t *resolver) {
    if (resolver == nullptr || resolver->encode == nullptr || resolver->decode == nullptr ||
        resolver->data_size == nullptr || resolver->record_of_field == nullptr ||
        resolver->record_of_contents == nullptr) {
        return CODEX_E_NULL_ARG;
    }
    // Looked up before the lock: the loader's own lock is never taken while it is held.
    const codex::segment_search segments = codex::segments_of(resolver);
    codex::segment_search program{0, {}, {}, 0};
    if (!codex::g_program_known.load()) {
        dl_iterate_phdr(codex::find_program, &program);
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
    codex::record_segments(codex::g_segments[i], segments);
    if (!codex::g_program_known.load()) {
        codex::record_segments(codex::g_program, program);
        codex::g_program_known.store(true);
    }
    codex::g_cover_epoch.store(codex::next_of(codex::g_cover_epoch.load()));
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
    // The segments go first, then every plan trusted while they stood loses that trust,
    // before the library's memory can go away (it calls this from its unload).
    codex::g_segments[i].count.store(0);
    codex::g_trust_gen.store(codex::next_of(codex::g_trust_gen.load()));
    codex::g_cover_epoch.store(codex::next_of(codex::g_cover_epoch.load()));
    codex::user_slot &s = codex::g_user[i];
    s.encode.store(nullptr, std::memory_order_release);
    s.decode.store(nullptr, std::memory_order_relaxed);
    s.data_size.store(nullptr, std::memory_order_relaxed);
    s.resolver.store(nullptr, std::memory_order_relaxed);
    return 0;
}

}  // extern "C"
