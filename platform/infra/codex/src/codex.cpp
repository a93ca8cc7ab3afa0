// The table-driven TLV codec engine: sizing, encoding and decoding a record, and sizing the
// record that an encoding decodes to. The generic walker (size_rows, encode_rows, decode_rows
// and the row handlers they call: one flat pass over a table's rows with a switch on the row
// kind) is the definition of the format described in docs/wire-format.md, which lists where
// each of its rules is defined. The fast paths are private and each is reached through one
// named hook (usable_plan, array_plan, list_plan, resolver_of, held_runs, vec_on; see
// codex_internal.h); each declines without writing anything a caller can see, so the
// walker's result stands.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "codex_internal.h"
#include "codex_plan.h"
#include "codex_seam.h"
#include "codex_user.h"
#include "codex_vec.h"

namespace codex {

std::atomic<uint32_t> g_fast{kFastAll};

namespace {

constexpr uint64_t kUnbounded = ~uint64_t{0};

// What the engine keeps per thread for its calls, side by side so that a call finds both at
// one address: the records nested on this thread, across re-entry through user-defined
// callbacks; and the cache entry that this thread's per-record calls last found trusted at
// the front of the plan cache (null before the first; see last_trusted).
struct thread_calls {
    uint32_t depth;
    const plan_entry *last_trusted;
    const plan_entry *last_held;  // the same for a top-level holder's carried record
};
__attribute__((tls_model("initial-exec"))) thread_local thread_calls t_calls = {0, nullptr,
                                                                                nullptr};

class depth_guard {
  public:
    depth_guard() : ok_(++t_calls.depth <= CODEX_MAX_DEPTH) {}
    ~depth_guard() { --t_calls.depth; }
    depth_guard(const depth_guard &) = delete;
    depth_guard &operator=(const depth_guard &) = delete;
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

// Room reserved for the contents of the user-defined field that this thread is encoding. A
// nested encode without a free count (a6 = 0) that writes inside it is bounded by its end.
struct reservation {
    uintptr_t begin;
    uintptr_t end;
};
__attribute__((tls_model("initial-exec"))) thread_local reservation t_reserved = {0, 0};

// Scratch copies of fixed parts, used while sizing a record from its encoding: count getters
// and user-defined decoders need a record to work on. Taken in stack order from a thread's
// arena of kScratchBytes, of which the outermost sizing call lends the first kStackScratch
// bytes from its own stack frame; space beyond them comes from the heap for the function
// that takes it. The thread keeps only the arena's bounds and its mark.
constexpr uint32_t kScratchBytes = 16384;
constexpr uint32_t kStackScratch = 1024;
struct scratch_arena {
    uint8_t *stack;  // the outermost sizing call's kStackScratch bytes; null outside it
    uint32_t used;   // bytes of the arena in use (space on the heap included)
};
__attribute__((tls_model("initial-exec"))) thread_local scratch_arena t_scratch = {nullptr, 0};

// Space taken from the arena by one function; given back when it returns.
class scratch_frame {
  public:
    scratch_frame() = default;
    ~scratch_frame() {
        if (taken_) {
            t_scratch.used = mark_;
        }
        std::free(heap_);
    }
    scratch_frame(const scratch_frame &) = delete;
    scratch_frame &operator=(const scratch_frame &) = delete;
    // n zeroed bytes, or null when the arena is exhausted (or the heap refuses them).
    uint8_t *take(uint32_t n) {
        scratch_arena &a = t_scratch;
        if (!taken_) {
            taken_ = true;
            mark_ = a.used;
        }
        const uint32_t start = (a.used + 7u) & ~7u;
        if (start > kScratchBytes || n > kScratchBytes - start) {
            return nullptr;
        }
        uint8_t *at = nullptr;
        if (a.stack != nullptr && start <= kStackScratch && n <= kStackScratch - start) {
            at = a.stack + start;
            std::memset(at, 0, n);
        } else {
            void *more = std::calloc(n != 0 ? n : 1, 1);
            if (more == nullptr) {
                return nullptr;
            }
            std::free(heap_);
            heap_ = more;
            at = static_cast<uint8_t *>(more);
        }
        a.used = start + n;
        return at;
    }

  private:
    bool taken_ = false;
    uint32_t mark_ = 0;
    void *heap_ = nullptr;
};

// The arena's stack part, lent by the outermost sizing call on the thread for its duration.
class scratch_stack {
  public:
    scratch_stack() : lent_(t_scratch.stack == nullptr) {
        if (lent_) {
            t_scratch.stack = bytes_;
        }
    }
    ~scratch_stack() {
        if (lent_) {
            t_scratch.stack = nullptr;
        }
    }
    scratch_stack(const scratch_stack &) = delete;
    scratch_stack &operator=(const scratch_stack &) = delete;

  private:
    alignas(8) uint8_t bytes_[kStackScratch];
    bool lent_;
};

inline void copy_field(uint8_t *dst, const uint8_t *src, uint32_t n) {
    switch (n) {
        case 0:
            break;
        case 1:
            dst[0] = src[0];
            break;
        case 2:
            std::memcpy(dst, src, 2);
            break;
        case 4:
            std::memcpy(dst, src, 4);
            break;
        case 8:
            std::memcpy(dst, src, 8);
            break;
        default:
            std::memcpy(dst, src, n);
            break;
    }
}

inline uint32_t element_count(const pc_tlv_row_t &row, const uint8_t *rec) {
    return row.kind == PC_TLV_KIND_FIXED ? row.total / row.elem_size : row.count(rec);
}

// Bytes of an array's elements in the record: a fixed array of integers is its total (no
// division on the hot path), anything else count x width.
inline uint64_t array_bytes(const pc_tlv_row_t &row, uint32_t count) {
    return row.kind == PC_TLV_KIND_FIXED && row.sub_tbl == nullptr
               ? row.total
               : uint64_t{count} * row.elem_size;
}

inline uint32_t array_count(const pc_tlv_row_t &row, const uint8_t *rec) {
    return row.kind == PC_TLV_KIND_FIXED && row.sub_tbl == nullptr ? 0 : element_count(row, rec);
}

// A plan whose levels this thread may still nest (the depth rule), else null.
inline const plan *within_depth(const plan *p) {
    return p != nullptr && t_calls.depth + p->levels <= CODEX_MAX_DEPTH ? p : nullptr;
}

// Hook of the prepared plans: the plan of a flat table, when this thread may still nest its
// levels.
inline const plan *usable_plan(const pc_tlv_tbl_t *tbl) {
    return fast(kFastPlans) ? within_depth(flat_plan(tbl)) : nullptr;
}

// trusted_entry, first asked of the entry that this thread last found (a run of calls for one
// table, as a payload's entries make, then takes no look at the front of the cache). Entries
// are published once and never freed, so the one kept stays readable; it is served for its
// own table only, and only while it is trusted under the live generation, which is all that
// trusted_entry asks of the entry it finds.
inline const plan_entry *last_trusted(
    const pc_tlv_tbl_t *tbl, const plan_entry *thread_calls::*kept = &thread_calls::last_trusted) {
    if (const plan_entry *e = t_calls.*kept;
        e != nullptr && e->tbl == tbl &&
        e->trusted.load(std::memory_order_relaxed) == g_trust_gen.load(std::memory_order_acquire))
        [[likely]] {
        return e;
    }
    const plan_entry *e = trusted_entry(tbl);
    if (e != nullptr) {
        t_calls.*kept = e;
    }
    return e;
}

// The same hook when it is settled at once: with the plans switched off, or with a trusted
// entry (the one this thread kept, or the one at the front of the cache), *p is what
// usable_plan gives (null: the walker) and the answer is true. False when the full lookup
// must settle it. The per-record entry points ask this inline, with no call, and otherwise
// take their full path, which asks usable_plan.
// `bits` is the switch word as the entry point read it once for its call.
inline bool plan_at_once(uint32_t bits, const pc_tlv_tbl_t *tbl, const plan **p) {
    if ((bits & kFastPlans) == 0) [[unlikely]] {
        *p = nullptr;
        return true;
    }
    const plan_entry *e = last_trusted(tbl);
    if (e == nullptr) [[unlikely]] {
        return false;
    }
    *p = within_depth(e->p);
    return true;
}

// Whether a table's first row is a user-defined field and its only row: the shape of a
// holder (below), which is never flat, so that it has no plan to look up.
inline bool holder_shaped(const pc_tlv_tbl_t *tbl) {
    const pc_tlv_row_t *rows = pc_tlv_tbl_rows(tbl);
    return rows[0].kind == PC_TLV_KIND_USER && is_end(rows[1]);
}

// Hook of the list copies: the plan of an array's flat records, looked up once for the
// array (each element otherwise takes the record's own hook). An array of holders has none.
inline const plan *array_plan(const pc_tlv_tbl_t *sub) {
    return fast(kFastArrays) && !holder_shaped(sub) ? usable_plan(sub) : nullptr;
}

// Hook of the whole-list copies: the plan of an array's flat records (from array_plan) when
// the whole array may be handled at once, a field across all elements: every element's
// record lies inside its own element of the record (so no element writes into another's),
// and one element's encoding is small enough for a template on the stack.
constexpr uint32_t kMaxListElement = 512;
inline const plan *list_plan(const pc_tlv_row_t &row, const plan *p) {
    return p != nullptr && fast(kFastLists) && p->extent <= row.elem_size &&
                   p->encoded <= kMaxListElement - kHdr
               ? p
               : nullptr;
}

// Copies of one width for every element of a list: the field at rec_off of each record
// (`stride` bytes apart) and at enc_off of each element's contents (`step` bytes apart).
// Eight elements a round, so that the loop's own steps are paid once per eight copies.
template <bool kToRecord, uint32_t W>
inline void copy_column(const plan_copy &c, uint32_t n, uint8_t *rec, uint32_t stride, uint8_t *enc,
                        uint32_t step) {
    uint8_t *r = rec + c.rec_off;
    uint8_t *e = enc + c.enc_off;
    const size_t rs = stride;
    const size_t es = step;
    const auto one = [](uint8_t *at_rec, uint8_t *at_enc) {
        if constexpr (kToRecord) {
            std::memcpy(at_rec, at_enc, W);
        } else {
            std::memcpy(at_enc, at_rec, W);
        }
    };
    for (uint32_t k = n / 8; k != 0; --k, r += 8 * rs, e += 8 * es) {
        uint8_t *r4 = r + 4 * rs;
        uint8_t *e4 = e + 4 * es;
        one(r, e);
        one(r + rs, e + es);
        one(r + 2 * rs, e + 2 * es);
        one(r + 3 * rs, e + 3 * es);
        one(r4, e4);
        one(r4 + rs, e4 + es);
        one(r4 + 2 * rs, e4 + 2 * es);
        one(r4 + 3 * rs, e4 + 3 * es);
    }
    for (uint32_t k = n % 8; k != 0; --k, r += rs, e += es) {
        one(r, e);
    }
}

// Every field of n records (`stride` bytes apart) and of n encodings (`step` bytes apart),
// copy by copy in the plan's order, so that within each record the plan's later copy of an
// overlapping byte stands, as it does record by record.
template <bool kToRecord>
void copy_list(const plan &p, uint32_t n, uint8_t *rec, uint32_t stride, uint8_t *enc,
               uint32_t step) {
    for (const plan_run *r = p.runs, *end = p.runs + p.run_count; r != end; ++r) {
        for (const plan_copy *c = p.copies + r->first, *ce = c + r->count; c != ce; ++c) {
            switch (r->width) {
                case 1:
                    copy_column<kToRecord, 1>(*c, n, rec, stride, enc, step);
                    break;
                case 2:
                    copy_column<kToRecord, 2>(*c, n, rec, stride, enc, step);
                    break;
                case 4:
                    copy_column<kToRecord, 4>(*c, n, rec, stride, enc, step);
                    break;
                case 8:
                    copy_column<kToRecord, 8>(*c, n, rec, stride, enc, step);
                    break;
                default: {
                    uint8_t *at_rec = rec + c->rec_off;
                    uint8_t *at_enc = enc + c->enc_off;
                    for (uint32_t i = 0; i < n; ++i, at_rec += stride, at_enc += step) {
                        std::memcpy(kToRecord ? at_rec : at_enc, kToRecord ? at_enc : at_rec,
                                    r->width);
                    }
                    break;
                }
            }
        }
    }
}

// Whether every one of n elements from e (`step` bytes apart) is the element header `hdr`
// followed by the plan's headers. Bounded (every byte of the elements is known to be
// present), each element's headers are compared together; otherwise in order, stopping at
// the first that differs, so that no byte is read that the element by element path would
// not read.
// Whether the 8 bytes at `at` of each of n elements (`step` bytes apart) are `want`: their OR
// and their AND both equal it exactly when every one does (a bit set in want is set in all,
// a bit clear in want is clear in all), so each element costs one load, one OR and one AND
// (eight elements a round).
inline bool column_is(const uint8_t *want_bytes, uint32_t n, const uint8_t *at, uint32_t step) {
    uint64_t want;
    std::memcpy(&want, want_bytes, sizeof want);
    uint64_t any0 = 0;
    uint64_t any1 = 0;
    uint64_t all0 = ~uint64_t{0};
    uint64_t all1 = ~uint64_t{0};
    const auto load = [](const uint8_t *q) {
        uint64_t v;
        std::memcpy(&v, q, sizeof v);
        return v;
    };
    const size_t s = step;
    for (uint32_t k = n / 8; k != 0; --k, at += 8 * s) {
        const uint8_t *at4 = at + 4 * s;
        const uint64_t a = load(at);
        const uint64_t b = load(at + s);
        const uint64_t c = load(at + 2 * s);
        const uint64_t d = load(at + 3 * s);
        const uint64_t e = load(at4);
        const uint64_t f = load(at4 + s);
        const uint64_t g = load(at4 + 2 * s);
        const uint64_t h = load(at4 + 3 * s);
        any0 |= (a | b) | (c | d);
        all0 &= (a & b) & (c & d);
        any1 |= (e | f) | (g | h);
        all1 &= (e & f) & (g & h);
    }
    for (uint32_t k = n % 8; k != 0; --k, at += s) {
        const uint64_t a = load(at);
        any0 |= a;
        all0 &= a;
    }
    return n == 0 || ((any0 | any1) == want && (all0 & all1) == want);
}

// Hook of the whole-list header checks by the vector form (x86; elsewhere it declines and
// the column check runs).
inline bool list_checks_vec() {
    return vec_on() && fast(kFastListChecks);
}

// Hook of the whole-list field copies by the vector form, decoding (x86; elsewhere it
// declines and the column copies run).
inline bool list_copies_vec() {
    return vec_on() && fast(kFastListCopies);
}

template <bool kBounded>
bool list_matches(const plan &p, const uint8_t *hdr, uint32_t n, const uint8_t *e, uint32_t step) {
    if constexpr (kBounded) {
        if (list_checks_vec()) {
            const vec_list v = vec_list_matches(hdr, p.hdrs, p.hdr_count, step, n, e);
            if (v != vec_list::declined) {
                return v == vec_list::match;
            }
        }
        // Every byte is there, so the order does not matter: header by header across all
        // the elements.
        if (!column_is(hdr, n, e, step)) {
            return false;
        }
        for (const plan_hdr *h = p.hdrs, *end = p.hdrs + p.hdr_count; h != end; ++h) {
            if (!column_is(h->bytes, n, e + kHdr + h->pos, step)) {
                return false;
            }
        }
        return true;
    }
    uint64_t want;
    std::memcpy(&want, hdr, sizeof want);
    for (uint32_t i = 0; i < n; ++i, e += step) {
        uint64_t diff;
        std::memcpy(&diff, e, sizeof diff);
        diff ^= want;
        if (!kBounded && diff != 0) {
            return false;
        }
        const uint8_t *contents = e + kHdr;
        for (const plan_hdr *h = p.hdrs, *end = p.hdrs + p.hdr_count; h != end; ++h) {
            uint64_t got;
            uint64_t is;
            std::memcpy(&got, contents + h->pos, sizeof got);
            std::memcpy(&is, h->bytes, sizeof is);
            diff |= got ^ is;
            if (!kBounded && diff != 0) {
                return false;
            }
        }
        if (diff != 0) {
            return false;
        }
    }
    return true;
}

// Hook of the resolvers: the resolver registered for a user-defined row's callbacks.
inline const codex_user_resolver_t *resolver_of(const pc_tlv_row_t &row) {
    return fast(kFastResolvers) ? user_resolver(row) : nullptr;
}

// ---------------------------------------------------------------------------------------
// User-defined fields with a registered resolver: the carried record's plan stands in for
// the callbacks where it gives what they would give.

// The plan of the record that a user-defined field carries, when its row's callbacks have a
// resolver that names the record's table and that table has a usable plan.
inline const plan *user_field_plan(const codex_user_resolver_t *r, const uint8_t *field) {
    if (r == nullptr) {
        return nullptr;
    }
    const pc_tlv_tbl_t *tbl = r->record_of_field(field);
    return tbl != nullptr ? usable_plan(tbl) : nullptr;
}

// What the row's data size callback gives for the field: the callback sizes the carried
// record through the engine, which for a table with a usable plan is the plan's size.
inline uint32_t user_data_size(const pc_tlv_row_t &row, const codex_user_resolver_t *r,
                               const uint8_t *field) {
    if (const plan *p = user_field_plan(r, field)) {
        return p->encoded;
    }
    return row.data_size(const_cast<uint8_t *>(field));
}

// A record whose table has one row, a user-defined field with a registered resolver: an
// element of it is the record element's header, the user element's header and the carried
// record. An array of such records is handled one element at a time by the carried record's
// plan, in place of a pass of the generic loop over the one row per element; any element
// that the plan cannot confirm takes the generic loop, which then gives the exact result.
struct holder {
    const pc_tlv_row_t *row;  // the user-defined row; null when the table is no holder
    const codex_user_resolver_t *r;
    uint32_t levels;  // record levels that a carried record may have (the depth is the same
                      // for every element of an array)
};

inline holder holder_of(const pc_tlv_tbl_t *tbl) {
    const pc_tlv_row_t *rows = pc_tlv_tbl_rows(tbl);
    // Everything a holder does is by the carried record's plan: none while plans are off.
    if (!fast(kFastPlans) || rows[0].kind != PC_TLV_KIND_USER || !row_ok(rows[0]) ||
        !is_end(rows[1])) {
        return {nullptr, nullptr, 0};
    }
    const codex_user_resolver_t *r = resolver_of(rows[0]);
    // The carried record sits one level below the holder's own.
    const uint32_t below = t_calls.depth + 1;
    if (r == nullptr || below >= CODEX_MAX_DEPTH) {
        return {nullptr, nullptr, 0};
    }
    return {rows, r, CODEX_MAX_DEPTH - below};
}

// The plan of a carried record's table, as the generic loop would find it one level down
// (inside the holder's own record).
inline const plan *held_table_plan(const holder &h, const pc_tlv_tbl_t *tbl) {
    const plan *p = tbl != nullptr ? flat_plan(tbl) : nullptr;
    return p != nullptr && p->levels <= h.levels ? p : nullptr;
}

// The plan of the record that the holder at `elem` carries.
inline const plan *held_plan(const holder &h, const uint8_t *elem) {
    return held_table_plan(h, h.r->record_of_field(elem + h.row->offset));
}

// held_table_plan for a top-level holder, whose calls come one record at a time: the carried
// table's entry that this thread last found trusted is asked first (as last_trusted does for
// the per-record calls), then the cache.
inline const plan *held_table_plan_at_top(const holder &h, const pc_tlv_tbl_t *tbl) {
    if (tbl == nullptr) {
        return nullptr;
    }
    const plan_entry *e = last_trusted(tbl, &thread_calls::last_held);
    const plan *p = e != nullptr ? e->p : flat_plan(tbl);
    return p != nullptr && p->levels <= h.levels ? p : nullptr;
}

inline const plan *held_plan_at_top(const holder &h, const uint8_t *record) {
    return held_table_plan_at_top(h, h.r->record_of_field(record + h.row->offset));
}

// Hook of the held runs: whether an array of holders handles its elements in runs, each
// element by its carried record's plan with the array's invariants (the holder's row, the
// resolver, the depth, both element headers' tags) taken once for the run instead of once
// per element. A run ends at the first element that the plans do not handle; the generic
// loop handles that one, and the next run starts after it.
inline bool held_runs() {
    return fast(kFastHeldRuns);
}

// The tag, format and reserved bytes of an element header (its bytes 4 to 7).
struct header_tail {
    uint8_t bytes[4];
};

inline header_tail tail_of(uint32_t tag, uint8_t format) {
    header_tail t{};
    pc::store_be16(t.bytes, static_cast<uint16_t>(tag));
    t.bytes[2] = format;
    t.bytes[3] = 0;
    return t;
}

// Sizes of the elements from `i` of an array of holders (`stride` bytes apart from field),
// each its carried record's plan's, added to *contents while a plan gives it and the sum
// fits 32 bits; gives the first element not so sized (count when all are). The caller checks
// *contents for the overflow of the element it stopped at.
__attribute__((noinline)) uint32_t size_held_run(const holder &h, uint32_t i, uint32_t count,
                                                 const uint8_t *field, uint32_t stride,
                                                 uint64_t *contents) {
    const codex_user_resolver_t *const r = h.r;
    const holder held = h;
    const uint8_t *f = field + i * stride + held.row->offset;
    uint64_t sum = *contents;
    for (; i < count; ++i, f += stride) {
        const plan *p = held_table_plan(held, r->record_of_field(f));
        if (p == nullptr) {
            break;
        }
        sum += 2 * kHdr + p->encoded;
        if (sum > UINT32_MAX) {
            break;
        }
    }
    *contents = sum;
    return i;
}

// ---------------------------------------------------------------------------------------
// Sizing

uint32_t size_rows(const pc_tlv_tbl_t *tbl, const uint8_t *rec, uint64_t *size);

// A record's encoded size: the plan's when it has one (the hook, inlined into every caller
// so that a prepared record costs no call), else the walker's.
__attribute__((always_inline)) inline uint32_t size_record(const pc_tlv_tbl_t *tbl,
                                                           const uint8_t *rec, uint64_t *size) {
    if (const plan *p = usable_plan(tbl)) {
        *size = p->encoded;
        return 0;
    }
    return size_rows(tbl, rec, size);
}

uint32_t size_rows(const pc_tlv_tbl_t *tbl, const uint8_t *rec, uint64_t *size) {
    if (const holder held = holder_of(tbl); held.row != nullptr) {
        if (const plan *p = held_plan(held, rec)) {
            *size = kHdr + p->encoded;
            return 0;
        }
    }
    depth_guard guard;
    if (!guard.ok()) {
        return CODEX_E_TOO_DEEP;
    }
    uint64_t total = 0;
    for (const pc_tlv_row_t *row = pc_tlv_tbl_rows(tbl); !is_end(*row); ++row) {
        if (!row_ok(*row)) {
            return CODEX_E_BAD_TABLE;
        }
        const uint8_t *field = rec + row->offset;
        uint64_t contents = 0;
        switch (row->kind) {
            case PC_TLV_KIND_SINGLE:
                if (row->sub_tbl == nullptr) {
                    contents = row->elem_size;
                } else if (const uint32_t st = size_record(row->sub_tbl, field, &contents)) {
                    return st;
                }
                break;
            case PC_TLV_KIND_FIXED:
            case PC_TLV_KIND_COUNTED: {
                const uint32_t count = array_count(*row, rec);
                const uint64_t bytes = array_bytes(*row, count);
                if (bytes > UINT32_MAX) {
                    return CODEX_E_OVERFLOW;
                }
                if (row->sub_tbl == nullptr) {
                    contents = bytes;
                    break;
                }
                if (const plan *p = array_plan(row->sub_tbl)) {
                    contents = uint64_t{count} * (kHdr + p->encoded);
                    if (contents > UINT32_MAX) {
                        return CODEX_E_OVERFLOW;
                    }
                    break;
                }
                const holder held =
                    count != 0 ? holder_of(row->sub_tbl) : holder{nullptr, nullptr, 0};
                for (uint32_t i = 0; i < count; ++i) {
                    if (held.row != nullptr && held_runs()) {
                        i = size_held_run(held, i, count, field, row->elem_size, &contents);
                        if (contents > UINT32_MAX) {
                            return CODEX_E_OVERFLOW;
                        }
                        if (i == count) {
                            break;
                        }
                    }
                    uint64_t one = 0;
                    const uint8_t *elem = field + i * row->elem_size;
                    if (const plan *p = held.row != nullptr ? held_plan(held, elem) : nullptr) {
                        one = kHdr + p->encoded;
                    } else if (const uint32_t st = size_record(row->sub_tbl, elem, &one)) {
                        return st;
                    }
                    contents += kHdr + one;
                    if (contents > UINT32_MAX) {
                        return CODEX_E_OVERFLOW;
                    }
                }
                break;
            }
            default:  // PC_TLV_KIND_USER
                contents = user_data_size(*row, resolver_of(*row), field);
                break;
        }
        total += kHdr + contents;
        if (total > UINT32_MAX) {
            return CODEX_E_OVERFLOW;
        }
    }
    *size = total;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Encoding. `room` is the number of bytes that may be written at `out`; every write is
// checked against it first.

// C bytes as moves of at most 32 bytes, which every target's compiler writes inline (32-bit
// PowerPC calls memcpy for a fixed 64).
template <uint32_t C>
inline void move_block(uint8_t *dst, const uint8_t *src) {
    if constexpr (C <= 32) {
        std::memcpy(dst, src, C);
    } else {
        move_block<C / 2>(dst, src);
        move_block<C / 2>(dst + C / 2, src + C / 2);
    }
}

// A field's `n` bytes (n > C) in blocks of C bytes, the last one ending at the field's end (it
// may cover bytes that the one before it moved: the same bytes again).
template <uint32_t C>
inline void move_wide(uint8_t *dst, const uint8_t *src, uint32_t n) {
    uint8_t *const dst_end = dst + n;
    const uint8_t *const src_end = src + n;
    for (; n > C; n -= C, dst += C, src += C) {
        move_block<C>(dst, src);
    }
    move_block<C>(dst_end - C, src_end - C);
}

// K blocks of C bytes for a field of (K - 1) C < n <= K C bytes (C <= n <= 2C for two): the
// first K - 1 from its start, the last ending at its end, with no loop.
template <uint32_t C, uint32_t K = 2>
inline void move_pair(uint8_t *dst, const uint8_t *src, uint32_t n) {
    move_block<C>(dst, src);
    if constexpr (K > 2) {
        move_pair<C, K - 1>(dst + C, src + C, n - C);
    } else {
        move_block<C>(dst + n - C, src + n - C);
    }
}

// One element of fixed width W at the encoding's `enc`: its header and field bytes (encode)
// or its field bytes into the record (decode). Three bytes are two overlapping 2-byte moves.
template <bool kToRecord, uint32_t W>
inline void move_fixed(const plan_op &op, uint8_t *rec, uint8_t *enc) {
    uint8_t *const dst = kToRecord ? rec + op.rec_off : enc;
    const uint8_t *const src = kToRecord ? enc : rec + op.rec_off;
    if constexpr (W == 3) {
        move_pair<2>(dst, src, 3);
    } else if constexpr (W != 0) {
        std::memcpy(dst, src, W);
    }
    if constexpr (!kToRecord) {
        std::memcpy(enc - kHdr, op.hdr, kHdr);
    }
}

// A group of N elements of fixed width W from `op`, in order, kHdr + W bytes apart.
template <bool kToRecord, uint32_t W, uint32_t N>
inline void move_group(const plan_op *op, uint8_t *rec, uint8_t *enc) {
    uint8_t *at = enc + op->enc_off;
    for (uint32_t i = 0; i < N; ++i, at += kHdr + W) {
        move_fixed<kToRecord, W>(op[i], rec, at);
    }
}

// One element of a width that the plan's kind gives as a range.
template <bool kToRecord, typename Move>
inline void move_sized(const plan_op &op, uint8_t *rec, uint8_t *enc, Move move) {
    uint8_t *const at_rec = rec + op.rec_off;
    uint8_t *const at_enc = enc + op.enc_off;
    if constexpr (kToRecord) {
        move(at_rec, at_enc, op.width);
    } else {
        move(at_enc, at_rec, op.width);
        std::memcpy(at_enc - kHdr, op.hdr, kHdr);
    }
}

// The plan's elements one after the other, in encoding order (so that where two rows store
// the same record bytes, a decode leaves the later row's bytes, as the walker does): when
// encoding, each element's header and its field's bytes from the record; when decoding, each
// field's bytes into the record (the headers were checked before). One dispatch per group of
// elements, on a kind settled when the plan was built: each group's code jumps straight to the
// next group's (labels as values, a GNU extension that g++ and clang both have), one indirect
// jump per group and no loop around it. The first group is reached through the table of the
// kinds' code, every later one through the address that its first element holds
// (plan_op::code, that table's entry, which op_code gives when the plan is built). One copy
// of this code, never inlined or cloned, so that those addresses stay its own.
template <bool kToRecord>
#if defined(__clang__)
__attribute__((noinline))
#else
__attribute__((noinline, noclone))
#endif
void move_fields(const plan_op *op, uint8_t *rec, uint8_t *enc) {
    static_assert(kOpGroup == 4 && op_header == 1 && op_1 == 5 && op_2 == 9 && op_3 == 13 &&
                      op_4 == 17 && op_8 == 21 && op_5_7 == 25 && op_513_up == 33 &&
                      op_code_table == 34,
                  "the table below lists the kinds in order");
    static const void *const code_of[] = {
        &&end,                                           // op_end
        &&header_1, &&header_2, &&header_3, &&header_4,  // op_header
        &&w1_1,     &&w1_2,     &&w1_3,     &&w1_4,      // op_1
        &&w2_1,     &&w2_2,     &&w2_3,     &&w2_4,      // op_2
        &&w3_1,     &&w3_2,     &&w3_3,     &&w3_4,      // op_3
        &&w4_1,     &&w4_2,     &&w4_3,     &&w4_4,      // op_4
        &&w8_1,     &&w8_2,     &&w8_3,     &&w8_4,      // op_8
        &&w5_7,     &&w9_15,    &&w16_32,   &&w33_64,   &&w65_128,
        &&w129_256, &&w257_384, &&w385_512, &&w513_up,  &&code_table,
    };
    static_assert(std::size(code_of) == op_code_table + 1, "a label per kind");
#define CODEX_GROUP(LABEL, W, N)               \
    LABEL:                                     \
    move_group<kToRecord, W, N>(op, rec, enc); \
    op += N;                                   \
    goto * op->code[kToRecord];
#define CODEX_GROUPS(NAME, W)   \
    CODEX_GROUP(NAME##_1, W, 1) \
    CODEX_GROUP(NAME##_2, W, 2) \
    CODEX_GROUP(NAME##_3, W, 3) \
    CODEX_GROUP(NAME##_4, W, 4)
#define CODEX_SIZED(LABEL, MOVE)                \
    LABEL:                                      \
    move_sized<kToRecord>(*op, rec, enc, MOVE); \
    ++op;                                       \
    goto * op->code[kToRecord];
    goto *code_of[op->kind];
    CODEX_GROUPS(header, 0)
    CODEX_GROUPS(w1, 1)
    CODEX_GROUPS(w2, 2)
    CODEX_GROUPS(w3, 3)
    CODEX_GROUPS(w4, 4)
    CODEX_GROUPS(w8, 8)
    CODEX_SIZED(w5_7, move_pair<4>)
    CODEX_SIZED(w9_15, move_pair<8>)
    CODEX_SIZED(w16_32, move_pair<16>)
    CODEX_SIZED(w33_64, move_pair<32>)
    CODEX_SIZED(w65_128, move_pair<64>)
    CODEX_SIZED(w129_256, (move_pair<128, 2>))
    CODEX_SIZED(w257_384, (move_pair<128, 3>))
    CODEX_SIZED(w385_512, (move_pair<128, 4>))
    CODEX_SIZED(w513_up, move_wide<128>)
code_table : {
    const void *const *const table = code_of;
    std::memcpy(rec, &table, sizeof table);
    return;
}
end:
    return;
#undef CODEX_SIZED
#undef CODEX_GROUPS
#undef CODEX_GROUP
}

}  // namespace

const void *const *op_code(bool to_record) {
    plan_op ask{};
    ask.kind = op_code_table;
    const void *const *code = nullptr;
    if (to_record) {
        move_fields<true>(&ask, reinterpret_cast<uint8_t *>(&code), nullptr);
    } else {
        move_fields<false>(&ask, reinterpret_cast<uint8_t *>(&code), nullptr);
    }
    return code;
}

namespace {

// A flat table's encoding: every element's prepared header and its field's bytes.
__attribute__((noinline)) void encode_fields(const plan &p, const uint8_t *rec, uint8_t *out) {
    move_fields<false>(p.ops, const_cast<uint8_t *>(rec), out);
}

// The same with the switch word as the caller read it (`bits`).
inline void encode_flat(uint32_t bits, const plan &p, const uint8_t *rec, uint8_t *out) {
    if (p.vec != nullptr && (bits & kFastVectors) != 0) [[likely]] {
        vec_encode(*p.vec, rec, out);
    } else {
        encode_fields(p, rec, out);
    }
}

inline void encode_flat(const plan &p, const uint8_t *rec, uint8_t *out) {
    encode_flat(g_fast.load(std::memory_order_relaxed), p, rec, out);
}

uint32_t encode_rows(const pc_tlv_tbl_t *tbl, const uint8_t *rec, uint8_t *out, uint32_t room,
                     uint32_t *written);

// A record's encoding: the plan's when it has one and the room takes it (the hook, inlined
// into every caller), else the walker's.
__attribute__((always_inline)) inline uint32_t encode_record(const pc_tlv_tbl_t *tbl,
                                                             const uint8_t *rec, uint8_t *out,
                                                             uint32_t room, uint32_t *written) {
    if (const plan *p = usable_plan(tbl); p != nullptr && p->encoded <= room) {
        encode_flat(*p, rec, out);
        *written = p->encoded;
        return 0;
    }
    return encode_rows(tbl, rec, out, room, written);
}

// One element of an array of holders (`row` the array's row), encoded by the carried
// record's plan into the `room` bytes at out, adding its bytes to *pos; false, with nothing
// written, when the generic loop must encode it (no plan, or too little room).
inline bool encode_held(const pc_tlv_row_t &row, const holder &h, const uint8_t *elem, uint8_t *out,
                        uint32_t room, uint32_t *pos) {
    const plan *p = held_plan(h, elem);
    if (p == nullptr || room < 2 * kHdr || p->encoded > room - 2 * kHdr) {
        return false;
    }
    write_header(out, kHdr + p->encoded, row.tag, CODEX_FMT_RECORD);
    write_header(out + kHdr, p->encoded, h.row->tag, CODEX_FMT_USER);
    encode_flat(*p, elem + h.row->offset, out + 2 * kHdr);
    *pos += 2 * kHdr + p->encoded;
    return true;
}

// The elements from `i` of an array of holders (`row` the array's row), each encoded by its
// carried record's plan while a plan gives it and the `room` bytes at out take it, *pos past
// what is written; gives the first element not so encoded (count when all are), for which
// the generic loop runs, as encode_held would have declined it too.
__attribute__((noinline)) uint32_t encode_held_run(const pc_tlv_row_t &row, const holder &h,
                                                   uint32_t i, uint32_t count, const uint8_t *field,
                                                   uint8_t *out, uint32_t room, uint32_t *pos) {
    const holder held = h;
    const uint32_t stride = row.elem_size;
    const header_tail outer = tail_of(row.tag, CODEX_FMT_RECORD);
    const header_tail inner = tail_of(held.row->tag, CODEX_FMT_USER);
    const uint8_t *f = field + i * stride + held.row->offset;
    uint8_t *o = out + *pos;
    const uint8_t *const end = out + room;
    // The plans of a batch of elements are found first (the resolver is pure), so that their
    // lookups overlap instead of each waiting for the previous element's encoding.
    constexpr uint32_t kBatch = 16;
    const plan *plans[kBatch];
    while (i < count) {
        const uint32_t n = count - i < kBatch ? count - i : kBatch;
        uint32_t found = 0;
        for (const uint8_t *g = f; found < n; ++found, g += stride) {
            plans[found] = held_table_plan(held, held.r->record_of_field(g));
            if (plans[found] == nullptr) {
                break;
            }
        }
        for (uint32_t k = 0; k < found; ++k, ++i, f += stride) {
            const plan *p = plans[k];
            if (static_cast<size_t>(end - o) < size_t{2 * kHdr} + p->encoded) {
                *pos = static_cast<uint32_t>(o - out);
                return i;
            }
            pc::store_be32(o, kHdr + p->encoded);
            std::memcpy(o + 4, outer.bytes, 4);
            pc::store_be32(o + kHdr, p->encoded);
            std::memcpy(o + kHdr + 4, inner.bytes, 4);
            encode_flat(*p, f, o + 2 * kHdr);
            o += 2 * kHdr + p->encoded;
        }
        if (found < n) {
            break;  // element i has no plan
        }
    }
    *pos = static_cast<uint32_t>(o - out);
    return i;
}

// The `count` elements of an array of flat records (`all` bytes, all of which may be written
// at out): every element's header and prepared image, then each field across them all. Out of
// line, so that its template takes stack only while it runs, not in every nested array's
// frame.
__attribute__((noinline)) void encode_list(const pc_tlv_row_t &row, const plan &p, uint32_t count,
                                           const uint8_t *field, uint8_t *out, uint64_t all) {
    const uint32_t step = kHdr + p.encoded;
    uint8_t tmpl[kMaxListElement];
    write_header(tmpl, p.encoded, row.tag, CODEX_FMT_RECORD);
    if (p.image != nullptr) {
        std::memcpy(tmpl + kHdr, p.image, p.encoded);
    } else {
        std::memset(tmpl + kHdr, 0, p.encoded);
        for (const plan_hdr *h = p.hdrs, *end = p.hdrs + p.hdr_count; h != end; ++h) {
            std::memcpy(tmpl + kHdr + h->pos, h->bytes, kHdr);
        }
    }
    // The first element from the template, then the elements so far copied after them,
    // doubling: a few long copies in place of one short copy per element.
    if (count != 0) {
        std::memcpy(out, tmpl, step);
    }
    for (uint64_t done = step; done < all;) {
        const uint64_t n = std::min(done, all - done);
        std::memcpy(out + done, out, static_cast<size_t>(n));
        done += n;
    }
    copy_list<false>(p, count, const_cast<uint8_t *>(field), row.elem_size, out + kHdr, step);
}

// An array's contents (out of line, as is encode_user: the row loop of encode_rows stays
// small, with fewer registers to save, for the rows that are neither).
__attribute__((noinline)) uint32_t encode_array(const pc_tlv_row_t &row, uint32_t count,
                                                const uint8_t *field, uint8_t *out, uint32_t room,
                                                uint32_t *written) {
    const uint64_t bytes = array_bytes(row, count);
    if (bytes > UINT32_MAX) {
        return CODEX_E_OVERFLOW;
    }
    if (row.sub_tbl == nullptr) {
        if (bytes > room) {
            return CODEX_E_NO_SPACE;
        }
        std::memcpy(out, field, static_cast<size_t>(bytes));
        *written = static_cast<uint32_t>(bytes);
        return 0;
    }
    uint32_t pos = 0;
    if (const plan *p = array_plan(row.sub_tbl)) {
        // Every element is the prepared header and encoding: one lookup for the array, and
        // the room checked once for all of them.
        const uint64_t all = uint64_t{count} * (kHdr + p->encoded);
        if (const plan *lp = list_plan(row, p); lp != nullptr && all <= room) {
            encode_list(row, *lp, count, field, out, all);
            *written = static_cast<uint32_t>(all);
            return 0;
        }
        if (all <= room) {
            uint8_t hdr[kHdr];
            write_header(hdr, p->encoded, row.tag, CODEX_FMT_RECORD);
            for (uint32_t i = 0; i < count; ++i) {
                std::memcpy(out + pos, hdr, kHdr);
                encode_flat(*p, field + uint64_t{i} * row.elem_size, out + pos + kHdr);
                pos += kHdr + p->encoded;
            }
            *written = pos;
            return 0;
        }
    }
    const holder held = count != 0 ? holder_of(row.sub_tbl) : holder{nullptr, nullptr, 0};
    for (uint32_t i = 0; i < count; ++i) {
        if (held.row != nullptr && held_runs()) {
            i = encode_held_run(row, held, i, count, field, out, room, &pos);
            if (i == count) {
                break;
            }
        } else if (held.row != nullptr &&
                   encode_held(row, held, field + i * row.elem_size, out + pos, room - pos, &pos)) {
            continue;
        }
        if (room - pos < kHdr) {
            return CODEX_E_NO_SPACE;
        }
        uint32_t n = 0;
        const uint32_t st = encode_record(row.sub_tbl, field + i * row.elem_size, out + pos + kHdr,
                                          room - pos - kHdr, &n);
        if (st != 0) {
            return st;
        }
        write_header(out + pos, n, row.tag, CODEX_FMT_RECORD);
        pos += kHdr + n;
    }
    *written = pos;
    return 0;
}

__attribute__((noinline)) uint32_t encode_user(const pc_tlv_row_t &row, const uint8_t *field_bytes,
                                               uint8_t *out, uint32_t room, uint32_t *written) {
    // The carried record encoded by its plan, as the encode callback would encode it into
    // the room reserved by its data size; without room the callbacks report the fault.
    if (const plan *p = user_field_plan(resolver_of(row), field_bytes);
        p != nullptr && p->encoded <= room) {
        encode_flat(*p, field_bytes, out);
        *written = p->encoded;
        return 0;
    }
    void *field = const_cast<uint8_t *>(field_bytes);
    const uint32_t announced = row.data_size(field);
    if (announced > room) {
        return CODEX_E_NO_SPACE;
    }
    const reservation saved = t_reserved;
    t_reserved = {reinterpret_cast<uintptr_t>(out), reinterpret_cast<uintptr_t>(out) + announced};
    uint8_t *cursor = out;
    uint32_t n = 0;
    uint32_t handled = 0;
    const uint32_t st = row.encode(field, 0, &cursor, &n, &handled);
    t_reserved = saved;
    if (st != 0) {
        return st;
    }
    if (handled == 0) {
        return CODEX_E_UNHANDLED;
    }
    if (n != announced) {
        return CODEX_E_USER_SIZE;
    }
    *written = n;
    return 0;
}

uint32_t encode_rows(const pc_tlv_tbl_t *tbl, const uint8_t *rec, uint8_t *out, uint32_t room,
                     uint32_t *written) {
    // A holder: its one element, the carried record encoded by its plan.
    if (const holder held = holder_of(tbl); held.row != nullptr) {
        const plan *p = held_plan(held, rec);
        if (p != nullptr && room >= kHdr && p->encoded <= room - kHdr) {
            write_header(out, p->encoded, held.row->tag, CODEX_FMT_USER);
            encode_flat(*p, rec + held.row->offset, out + kHdr);
            *written = kHdr + p->encoded;
            return 0;
        }
    }
    depth_guard guard;
    if (!guard.ok()) {
        return CODEX_E_TOO_DEEP;
    }
    uint32_t pos = 0;
    for (const pc_tlv_row_t *row = pc_tlv_tbl_rows(tbl); !is_end(*row); ++row) {
        if (!row_ok(*row)) {
            return CODEX_E_BAD_TABLE;
        }
        if (room - pos < kHdr) {
            return CODEX_E_NO_SPACE;
        }
        uint8_t *const hdr = out + pos;
        uint8_t *const contents = hdr + kHdr;
        const uint32_t avail = room - pos - kHdr;
        const uint8_t *const field = rec + row->offset;
        uint32_t len = 0;
        uint32_t st = 0;
        switch (row->kind) {
            case PC_TLV_KIND_SINGLE:
                if (row->sub_tbl != nullptr) {
                    st = encode_record(row->sub_tbl, field, contents, avail, &len);
                } else if (row->elem_size > avail) {
                    st = CODEX_E_NO_SPACE;
                } else {
                    copy_field(contents, field, row->elem_size);
                    len = row->elem_size;
                }
                break;
            case PC_TLV_KIND_FIXED:
            case PC_TLV_KIND_COUNTED:
                st = encode_array(*row, array_count(*row, rec), field, contents, avail, &len);
                break;
            default:  // PC_TLV_KIND_USER
                st = encode_user(*row, field, contents, avail, &len);
                break;
        }
        if (st != 0) {
            return st;
        }
        write_header(hdr, len, row->tag, row_format(*row));
        pos += kHdr + len;
    }
    *written = pos;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Decoding, and sizing a record from its encoding ("measuring"). Both run the same checks.
// When measuring, `rec` is a scratch copy of the record's fixed part of `window` bytes:
// stores beyond it are skipped (array tails), but every extent is still accounted for.

struct decoder {
    const uint8_t *base;
    bool measure;
    bool bounded = true;  // false: the length trusts the elements' own lengths
    bool faulted = false;
    uint32_t fault_offset = 0;

    uint32_t fail(const uint8_t *at, uint32_t code) {
        if (!faulted) {
            faulted = true;
            fault_offset = static_cast<uint32_t>(at - base);
        }
        return code;
    }

    void store(uint8_t *rec, uint64_t window, uint32_t offset, const uint8_t *src,
               uint32_t n) const {
        if (!measure) {
            copy_field(rec + offset, src, n);
        } else if (uint64_t{offset} + n <= window) {
            std::memcpy(rec + offset, src, n);
        }
    }

    // When decoding, the window is the room of the destination: bytes [offset, end) of the
    // record may be written only when they lie inside it. Measuring skips such stores.
    bool refuses(uint64_t window, uint64_t end) const { return !measure && end > window; }
};

// Where a record of `tbl` at `offset` inside `rec` is decoded to.
struct place {
    uint8_t *rec;
    uint64_t window;
};

inline place place_sub(const decoder &d, uint8_t *rec, uint64_t window, uint64_t offset,
                       uint8_t *scratch, uint32_t scratch_size) {
    if (!d.measure) {
        return {rec + offset, window == kUnbounded ? kUnbounded : window - offset};
    }
    if (offset + scratch_size <= window) {
        return {rec + offset, window - offset};
    }
    std::memset(scratch, 0, scratch_size);
    return {scratch, scratch_size};
}

// A flat table's record from its encoding at p: every header must be the prepared one;
// then every field is copied. False, with nothing written, when a header differs. When the
// encoding's bytes are known to be present (`bounded`: the length they were checked against
// is a real bound) the headers are compared all at once by the vector form; otherwise they
// are read in order and only while the ones before matched, so no byte is read that the
// generic path would not read (an unbounded measure trusts the elements' own lengths).
// Whether every prepared header is at its place in the encoding at p. Bounded (every byte of
// the encoding is known to be present), the headers are compared four a turn into one sum of
// differences; otherwise in order, stopping at the first that differs, so that no byte is read
// that the generic path would not read.
template <bool kBounded>
inline bool headers_equal(const plan &pl, const uint8_t *p) {
    const plan_hdr *h = pl.hdrs;
    if constexpr (kBounded) {
        const auto diff = [p](const plan_hdr &x) {
            uint64_t got;
            uint64_t want;
            std::memcpy(&got, p + x.pos, sizeof got);
            std::memcpy(&want, x.bytes, sizeof want);
            return got ^ want;
        };
        uint64_t sum = 0;
        uint32_t n = pl.hdr_count;
        for (; n >= 4; n -= 4, h += 4) {
            sum |= diff(h[0]) | diff(h[1]) | diff(h[2]) | diff(h[3]);
        }
        if ((n & 2u) != 0) {
            sum |= diff(h[0]) | diff(h[1]);
            h += 2;
        }
        if ((n & 1u) != 0) {
            sum |= diff(h[0]);
        }
        return sum == 0;
    } else {
        for (const plan_hdr *const end = pl.hdrs + pl.hdr_count; h != end; ++h) {
            if (std::memcmp(p + h->pos, h->bytes, kHdr) != 0) {
                return false;
            }
        }
        return true;
    }
}

// Every prepared header compared, then every field copied.
__attribute__((noinline)) bool decode_fields(const plan &pl, uint8_t *rec, const uint8_t *p,
                                             bool bounded) {
    if (!(bounded ? headers_equal<true>(pl, p) : headers_equal<false>(pl, p))) {
        return false;
    }
    move_fields<true>(pl.ops, rec, const_cast<uint8_t *>(p));
    return true;
}

// The same with the switch word as the caller read it (`bits`).
inline bool decode_flat(uint32_t bits, const plan &pl, uint8_t *rec, const uint8_t *p,
                        bool bounded) {
    if (pl.vec != nullptr && bounded && (bits & kFastVectors) != 0) [[likely]] {
        switch (vec_try_decode(*pl.vec, rec, p)) {
            case vec_match::differ:
                return false;
            case vec_match::decoded:
                return true;
            case vec_match::headers_only:
                break;
        }
        move_fields<true>(pl.ops, rec, const_cast<uint8_t *>(p));
        return true;
    }
    return decode_fields(pl, rec, p, bounded);
}

inline bool decode_flat(const plan &pl, uint8_t *rec, const uint8_t *p, bool bounded) {
    return decode_flat(g_fast.load(std::memory_order_relaxed), pl, rec, p, bounded);
}

uint32_t decode_rows(decoder &d, const pc_tlv_tbl_t *tbl, uint8_t *rec, uint64_t window,
                     const uint8_t *p, uint32_t len, bool top, uint32_t *consumed,
                     uint64_t *extent);

// A record from its encoding: the plan's decode when it confirms the encoding (the hook,
// inlined into every caller), else the walker's.
__attribute__((always_inline)) inline uint32_t decode_record(decoder &d, const pc_tlv_tbl_t *tbl,
                                                             uint8_t *rec, uint64_t window,
                                                             const uint8_t *p, uint32_t len,
                                                             bool top, uint32_t *consumed,
                                                             uint64_t *extent) {
    // A flat table whose bytes are all there (and, inside an element, no more) and whose
    // record fits the window (when measuring, all of it is then stored as the generic path
    // would store it); anything the plan cannot confirm takes the generic path below,
    // which finds the fault and its offset.
    if (const plan *pl = usable_plan(tbl);
        pl != nullptr && (top ? len >= pl->encoded : len == pl->encoded) && pl->extent <= window &&
        decode_flat(*pl, rec, p, d.bounded)) {
        *consumed = pl->encoded;
        *extent = pl->extent;
        return 0;
    }
    return decode_rows(d, tbl, rec, window, p, len, top, consumed, extent);
}

uint32_t decode_nested(decoder &d, const pc_tlv_row_t &row, uint8_t *rec, uint64_t window,
                       const uint8_t *at, const header &h, uint64_t *end) {
    const pc_tlv_tbl_t *sub = row.sub_tbl;
    if (d.refuses(window, uint64_t{row.offset} + sub->struct_size)) {
        return d.fail(at, CODEX_E_TOO_LARGE);
    }
    scratch_frame frame;
    uint8_t *scratch = nullptr;
    if (d.measure && uint64_t{row.offset} + sub->struct_size > window) {
        scratch = frame.take(sub->struct_size);
        if (scratch == nullptr) {
            return d.fail(at, CODEX_E_TOO_LARGE);
        }
    }
    const place dst = place_sub(d, rec, window, row.offset, scratch, sub->struct_size);
    uint32_t used = 0;
    uint64_t sub_extent = 0;
    const uint32_t st =
        decode_record(d, sub, dst.rec, dst.window, at + kHdr, h.len, false, &used, &sub_extent);
    if (st != 0) {
        return st;
    }
    *end = row.offset + sub_extent;
    return 0;
}

// A holder's record from its encoding in the `len` bytes at p, decoded by the carried
// record's plan into the `window` bytes at rec as decode_record would decode it: the user
// element fills the bytes (or, at the top, lies in them), its record is the plan's, every
// header matches and the decoded field sizes back to the element. False when the generic
// loop must decode it; the field's bytes may then have been stored, as the generic loop
// stores them again.
// kAtTop: the holder is the record of a per-record call (its carried table's plan is found as
// held_table_plan_at_top finds it).
template <bool kAtTop = false>
__attribute__((always_inline)) inline bool decode_held(const decoder &d, const holder &h,
                                                       const pc_tlv_tbl_t *tbl, uint8_t *rec,
                                                       uint64_t window, const uint8_t *p,
                                                       uint32_t len, bool top, uint32_t *consumed,
                                                       uint64_t *extent) {
    const pc_tlv_row_t &row = *h.row;
    const uint64_t field_end = uint64_t{row.offset} + row.elem_size;
    if (len < kHdr || d.refuses(window, tbl->struct_size) || field_end > window) {
        return false;  // the decoder's or measure's own handling of the room
    }
    const header uh = read_header(p);
    if (uh.tag != row.tag || uh.format != CODEX_FMT_USER || uh.reserved != 0 ||
        (top ? uh.len > len - kHdr : uh.len != len - kHdr)) {
        return false;
    }
    const pc_tlv_tbl_t *carried = h.r->record_of_contents(p + kHdr, uh.len);
    const plan *pl = kAtTop ? held_table_plan_at_top(h, carried) : held_table_plan(h, carried);
    if (pl == nullptr || uh.len != pl->encoded) {
        return false;
    }
    uint8_t *field = rec + row.offset;
    const uint64_t field_room = window == kUnbounded ? kUnbounded : window - row.offset;
    if (pl->extent > field_room || !decode_flat(*pl, field, p + kHdr, d.bounded) ||
        h.r->record_of_field(field) != carried) {
        return false;
    }
    const uint64_t ext = field_end > tbl->struct_size ? field_end : tbl->struct_size;
    if (ext > UINT32_MAX) {
        return false;
    }
    *consumed = kHdr + uh.len;
    *extent = ext;
    return true;
}

// The elements from `i` of an array of holders (`row` the array's row, `sub` the holder's
// table), whose encodings lie in the `len` bytes at contents, all present (a bounded
// decode), each decoded by its carried record's plan as decode_held would decode it, into
// its place in the record (decoding, not measuring: no element needs scratch). *pos and
// *extent move past each
// element decoded; gives the first element not so decoded (count when all are), which the
// generic loop then decodes from the start (the bytes stored for it here are stored again,
// as after decode_held).
__attribute__((noinline)) uint32_t decode_held_run(const decoder &d, const pc_tlv_row_t &row,
                                                   const holder &h, const pc_tlv_tbl_t *sub,
                                                   uint32_t i, uint32_t count, uint8_t *rec,
                                                   uint64_t window, const uint8_t *contents,
                                                   uint32_t len, uint32_t *pos, uint64_t *extent) {
    const holder held = h;
    const uint32_t user_at = held.row->offset;
    const uint64_t field_end = uint64_t{user_at} + held.row->elem_size;
    const uint64_t ext = field_end > sub->struct_size ? field_end : sub->struct_size;
    if (ext > UINT32_MAX) {
        return i;
    }
    const header_tail outer = tail_of(row.tag, CODEX_FMT_RECORD);
    const header_tail inner = tail_of(held.row->tag, CODEX_FMT_USER);
    uint32_t at = *pos;
    uint64_t reach = *extent;
    for (; i < count; ++i) {
        const uint8_t *elem = contents + at;
        const uint32_t avail = len - at;
        if (avail < 2 * kHdr) {
            break;
        }
        // Both headers as check_element and decode_held confirm them: the element's tag and
        // format, the user element's, and the user element filling the element.
        const uint32_t user_len = pc::load_be32(elem + kHdr);
        if (user_len > avail - 2 * kHdr || pc::load_be32(elem) != kHdr + user_len ||
            std::memcmp(elem + 4, outer.bytes, 4) != 0 ||
            std::memcmp(elem + kHdr + 4, inner.bytes, 4) != 0) {
            break;
        }
        const pc_tlv_tbl_t *carried = held.r->record_of_contents(elem + 2 * kHdr, user_len);
        const plan *p = held_table_plan(held, carried);
        if (p == nullptr || user_len != p->encoded) {
            break;
        }
        const uint64_t elem_offset = uint64_t{row.offset} + uint64_t{i} * row.elem_size;
        const uint64_t room = window == kUnbounded ? kUnbounded : window - elem_offset;
        if (d.refuses(room, sub->struct_size) || field_end > room) {
            break;
        }
        uint8_t *field = rec + elem_offset + user_at;
        const uint64_t field_room = room == kUnbounded ? kUnbounded : room - user_at;
        if (p->extent > field_room || !decode_flat(*p, field, elem + 2 * kHdr, true) ||
            held.r->record_of_field(field) != carried) {
            break;
        }
        if (elem_offset + ext > reach) {
            reach = elem_offset + ext;
        }
        at += 2 * kHdr + user_len;
    }
    *pos = at;
    *extent = reach;
    return i;
}

// The `count` elements of an array of flat records at contents, which take exactly the
// array's bytes, each one element header and the plan's encoding: decoded at once when every
// header is the one that the element by element path would confirm. The records go where
// that path puts them: decoding, all into the record; measuring, those whose room lies in
// the window into the record, the others (whose scratch copies are seen by no one) nowhere.
// False, with nothing written, when a header differs.
bool decode_list(const decoder &d, const pc_tlv_row_t &row, const plan &pl, uint8_t *rec,
                 uint64_t window, const uint8_t *contents, uint32_t count, uint32_t elem_room) {
    const uint32_t step = kHdr + pl.encoded;
    uint8_t hdr[kHdr];
    write_header(hdr, pl.encoded, row.tag, CODEX_FMT_RECORD);
    if (!(d.bounded ? list_matches<true>(pl, hdr, count, contents, step)
                    : list_matches<false>(pl, hdr, count, contents, step))) {
        return false;
    }
    uint32_t placed = count;
    if (d.measure) {
        const uint64_t first_end = uint64_t{row.offset} + elem_room;
        placed = first_end > window ? 0
                                    : static_cast<uint32_t>(std::min<uint64_t>(
                                          count, (window - first_end) / row.elem_size + 1));
    }
    uint8_t *to = rec + row.offset;
    uint8_t *from = const_cast<uint8_t *>(contents) + kHdr;
    if (!(list_copies_vec() && vec_list_copy(pl, placed, to, row.elem_size, from, step))) {
        copy_list<true>(pl, placed, to, row.elem_size, from, step);
    }
    return true;
}

uint32_t decode_array(decoder &d, const pc_tlv_row_t &row, uint8_t *rec, uint64_t window,
                      const uint8_t *at, const header &h, uint64_t *end) {
    const uint8_t *contents = at + kHdr;
    // The count field comes earlier in row order, so it is already in the record.
    const uint32_t count = array_count(row, rec);
    const uint64_t bytes = array_bytes(row, count);
    if (bytes > UINT32_MAX) {
        return d.fail(at, CODEX_E_OVERFLOW);
    }
    if (d.refuses(window, uint64_t{row.offset} + bytes)) {
        return d.fail(at, CODEX_E_TOO_LARGE);
    }
    if (row.sub_tbl == nullptr) {
        if (h.len != bytes) {
            return d.fail(at,
                          row.kind == PC_TLV_KIND_FIXED ? CODEX_E_BAD_WIDTH : CODEX_E_BAD_COUNT);
        }
        d.store(rec, window, row.offset, contents, h.len);
        *end = uint64_t{row.offset} + bytes;
        return 0;
    }
    if (count > h.len / kHdr) {  // every record element takes at least its header
        return d.fail(at, CODEX_E_BAD_COUNT);
    }
    const pc_tlv_tbl_t *sub = row.sub_tbl;
    const uint32_t elem_room = sub->struct_size > row.elem_size ? sub->struct_size : row.elem_size;
    scratch_frame frame;
    uint8_t *scratch = nullptr;
    if (d.measure && count != 0 && uint64_t{row.offset} + bytes + elem_room > window) {
        scratch = frame.take(elem_room);
        if (scratch == nullptr) {
            return d.fail(at, CODEX_E_TOO_LARGE);
        }
    }
    uint64_t extent = uint64_t{row.offset} + bytes;
    const plan *pl = array_plan(sub);
    if (const plan *lp = list_plan(row, pl);
        lp != nullptr && count != 0 && h.len == uint64_t{count} * (kHdr + lp->encoded) &&
        decode_list(d, row, *lp, rec, window, contents, count, elem_room)) {
        // No element's record reaches past its element, so the array's extent is its bytes.
        *end = extent;
        return 0;
    }
    const holder held = pl == nullptr && count != 0 ? holder_of(sub) : holder{nullptr, nullptr, 0};
    // Runs of holders decode (a measure keeps the element by element path, with its
    // scratch), with every byte of the array present.
    const bool runs = held.row != nullptr && !d.measure && d.bounded && held_runs();
    uint32_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (runs) {
            i = decode_held_run(d, row, held, sub, i, count, rec, window, contents, h.len, &pos,
                                &extent);
            if (i == count) {
                break;
            }
        }
        const uint8_t *elem = contents + pos;
        if (pos == h.len) {
            return d.fail(elem, CODEX_E_BAD_COUNT);  // fewer records than the count
        }
        header eh{};
        if (const uint32_t st = check_element(elem, h.len - pos, row.tag, CODEX_FMT_RECORD, &eh)) {
            return d.fail(elem, st);
        }
        const uint64_t elem_offset = uint64_t{row.offset} + uint64_t{i} * row.elem_size;
        const place dst = place_sub(d, rec, window, elem_offset, scratch, elem_room);
        uint64_t sub_extent = 0;
        uint32_t used = 0;
        // What decode_record would try first, with the plan (or the holder's resolver)
        // looked up once for the array.
        if (pl != nullptr && eh.len == pl->encoded && pl->extent <= dst.window &&
            decode_flat(*pl, dst.rec, elem + kHdr, d.bounded)) {
            sub_extent = pl->extent;
        } else if (held.row == nullptr ||
                   !decode_held(d, held, sub, dst.rec, dst.window, elem + kHdr, eh.len, false,
                                &used, &sub_extent)) {
            const uint32_t st = decode_record(d, sub, dst.rec, dst.window, elem + kHdr, eh.len,
                                              false, &used, &sub_extent);
            if (st != 0) {
                return st;
            }
        }
        if (elem_offset + sub_extent > extent) {
            extent = elem_offset + sub_extent;
        }
        pos += kHdr + eh.len;
    }
    if (pos != h.len) {
        return d.fail(contents + pos, CODEX_E_BAD_COUNT);
    }
    *end = extent;
    return 0;
}

// The decode callback's work done with the plan of the record that the contents carry.
enum class user_planned { no, sized_back, size_differs };

// no, with nothing written, when the callback must run: no resolver, no table, no usable
// plan, or the plan does not confirm every header and the length. Otherwise the record is
// decoded into field (the callback would succeed, writing these very bytes) and the result
// tells whether the decoded field sizes back to len, as the decoder then checks.
user_planned decode_user_planned(const pc_tlv_row_t &row, uint8_t *field, uint64_t field_room,
                                 const uint8_t *contents, uint32_t len, bool bounded) {
    const codex_user_resolver_t *r = resolver_of(row);
    if (r == nullptr) {
        return user_planned::no;
    }
    const pc_tlv_tbl_t *tbl = r->record_of_contents(contents, len);
    if (tbl == nullptr) {
        return user_planned::no;
    }
    const plan *pl = usable_plan(tbl);
    if (pl == nullptr || len != pl->encoded || pl->extent > field_room ||
        !decode_flat(*pl, field, contents, bounded)) {
        return user_planned::no;
    }
    // The data size of the decoded field; its plan is at hand when it names the same table.
    const pc_tlv_tbl_t *sized = r->record_of_field(field);
    const uint32_t size = sized == tbl ? pl->encoded : user_data_size(row, r, field);
    return size == len ? user_planned::sized_back : user_planned::size_differs;
}

uint32_t decode_user(decoder &d, const pc_tlv_row_t &row, uint8_t *rec, uint64_t window,
                     const uint8_t *at, const header &h, uint64_t *end) {
    if (d.refuses(window, uint64_t{row.offset} + row.elem_size)) {
        return d.fail(at, CODEX_E_TOO_LARGE);
    }
    scratch_frame frame;
    uint8_t *field = nullptr;
    uint64_t field_room = row.elem_size;  // bytes that may be written at field
    if (!d.measure || uint64_t{row.offset} + row.elem_size <= window) {
        field = rec + row.offset;
        field_room = window == kUnbounded ? kUnbounded : window - row.offset;
    } else {
        field = frame.take(row.elem_size);
        if (field == nullptr) {
            return d.fail(at, CODEX_E_TOO_LARGE);
        }
    }
    switch (decode_user_planned(row, field, field_room, at + kHdr, h.len, d.bounded)) {
        case user_planned::sized_back:
            *end = uint64_t{row.offset} + row.elem_size;
            return 0;
        case user_planned::size_differs:
            return d.fail(at, CODEX_E_USER_SIZE);
        case user_planned::no:
            break;
    }
    const uint32_t st = row.decode(field, at + kHdr, h.len, 1);
    if (st != 0) {
        d.fail(at, st);
        return st;
    }
    // The field must size back to the bytes it came from, so that a decoded record's TLV
    // size equals the bytes it was decoded from.
    if (user_data_size(row, resolver_of(row), field) != h.len) {
        return d.fail(at, CODEX_E_USER_SIZE);
    }
    *end = uint64_t{row.offset} + row.elem_size;
    return 0;
}

uint32_t decode_rows(decoder &d, const pc_tlv_tbl_t *tbl, uint8_t *rec, uint64_t window,
                     const uint8_t *p, uint32_t len, bool top, uint32_t *consumed,
                     uint64_t *extent) {
    if (const holder held = holder_of(tbl);
        held.row != nullptr &&
        decode_held(d, held, tbl, rec, window, p, len, top, consumed, extent)) {
        return 0;
    }
    depth_guard guard;
    if (!guard.ok()) {
        return d.fail(p, CODEX_E_TOO_DEEP);
    }
    if (d.refuses(window, tbl->struct_size)) {
        return d.fail(p, CODEX_E_TOO_LARGE);
    }
    uint64_t ext = tbl->struct_size;
    uint32_t pos = 0;
    for (const pc_tlv_row_t *row = pc_tlv_tbl_rows(tbl); !is_end(*row); ++row) {
        const uint8_t *at = p + pos;
        if (!row_ok(*row)) {
            return d.fail(at, CODEX_E_BAD_TABLE);
        }
        header h{};
        if (const uint32_t st = check_element(at, len - pos, row->tag, row_format(*row), &h)) {
            return d.fail(at, st);
        }
        uint64_t end = 0;
        uint32_t st = 0;
        switch (row->kind) {
            case PC_TLV_KIND_SINGLE:
                if (row->sub_tbl != nullptr) {
                    st = decode_nested(d, *row, rec, window, at, h, &end);
                } else if (h.len != row->elem_size) {
                    st = d.fail(at, CODEX_E_BAD_WIDTH);
                } else if (d.refuses(window, uint64_t{row->offset} + h.len)) {
                    st = d.fail(at, CODEX_E_TOO_LARGE);
                } else {
                    d.store(rec, window, row->offset, at + kHdr, h.len);
                    end = uint64_t{row->offset} + h.len;
                }
                break;
            case PC_TLV_KIND_FIXED:
            case PC_TLV_KIND_COUNTED:
                st = decode_array(d, *row, rec, window, at, h, &end);
                break;
            default:  // PC_TLV_KIND_USER
                st = decode_user(d, *row, rec, window, at, h, &end);
                break;
        }
        if (st != 0) {
            return st;
        }
        if (end > ext) {
            ext = end;
        }
        pos += kHdr + h.len;
    }
    if (!top && pos != len) {
        return d.fail(p + pos, CODEX_E_TRAILING);
    }
    if (ext > UINT32_MAX) {
        return d.fail(p, CODEX_E_OVERFLOW);
    }
    *consumed = pos;
    *extent = ext;
    return 0;
}

__attribute__((noinline)) uint32_t decode_top(void **dest_ptr, const uint8_t *tlv, uint32_t length,
                                              const pc_tlv_tbl_t *table, uint32_t *consumed,
                                              uint32_t *fault_offset) {
    if (dest_ptr == nullptr || *dest_ptr == nullptr || tlv == nullptr || table == nullptr) {
        return CODEX_E_NULL_ARG;
    }
    decoder d{tlv, false};
    uint32_t used = 0;
    uint64_t extent = 0;
    const uint32_t st = decode_record(d, table, static_cast<uint8_t *>(*dest_ptr), kUnbounded, tlv,
                                      length, true, &used, &extent);
    if (st != 0) {
        if (fault_offset != nullptr) {
            *fault_offset = d.fault_offset;
        }
        return st;
    }
    if (consumed != nullptr) {
        *consumed = used;
    }
    return 0;
}

// Per-record calls handed to the walker, counted for the test seam once a test has asked for
// the count (codex_seam_walks); until then a walk writes nothing shared.
std::atomic<bool> g_count_walks{false};
std::atomic<uint32_t> g_walks{0};

inline void count_walk() {
    if (g_count_walks.load(std::memory_order_relaxed)) {
        g_walks.fetch_add(1, std::memory_order_relaxed);
    }
}

// The walker's part of the per-record calls, once their arguments are checked and the plan's
// hook has declined (kept out of line, so that a prepared record's call stays small).
__attribute__((noinline)) uint32_t size_walk(const pc_tlv_tbl_t *table, const uint8_t *record) {
    count_walk();
    uint64_t size = 0;
    return size_rows(table, record, &size) == 0 ? static_cast<uint32_t>(size) : 0;
}

// A top-level record without a plan of its own: a holder's carried record by its plan, as
// the walker's first step would encode it (here without the walker's frame), else the walker.
__attribute__((noinline)) uint32_t encode_walk(const pc_tlv_tbl_t *table, const uint8_t *record,
                                               uint8_t *out, uint32_t room, uint32_t *written_ptr) {
    if (const holder held = holder_of(table); held.row != nullptr) {
        const plan *p = held_plan_at_top(held, record);
        if (p != nullptr && room >= kHdr && p->encoded <= room - kHdr) {
            write_header(out, p->encoded, held.row->tag, CODEX_FMT_USER);
            encode_flat(*p, record + held.row->offset, out + kHdr);
            *written_ptr = kHdr + p->encoded;
            return 0;
        }
    }
    count_walk();
    uint32_t n = 0;
    const uint32_t st = encode_rows(table, record, out, room, &n);
    *written_ptr = st == 0 ? n : 0;
    return st;
}

// A top-level record without a plan of its own: a holder's carried record by its plan, as
// the walker's first step would decode it (here without the walker's frame), else the walker.
__attribute__((noinline)) uint32_t decode_walk(uint8_t *rec, const uint8_t *tlv, uint32_t length,
                                               const pc_tlv_tbl_t *table) {
    decoder d{tlv, false};
    uint32_t used = 0;
    uint64_t extent = 0;
    if (const holder held = holder_of(table);
        held.row != nullptr &&
        decode_held<true>(d, held, table, rec, kUnbounded, tlv, length, true, &used, &extent)) {
        return 0;
    }
    count_walk();
    return decode_rows(d, table, rec, kUnbounded, tlv, length, true, &used, &extent);
}

// A per-record decode by the plan's field copies (the vector form is off or the plan has
// none): the plan's decode declines, having written nothing, when a header differs; the
// walker then finds the fault.
__attribute__((noinline)) uint32_t decode_by_copies(const plan &p, uint8_t *rec, const uint8_t *tlv,
                                                    uint32_t length, const pc_tlv_tbl_t *table) {
    if (decode_fields(p, rec, tlv, true)) {
        return 0;
    }
    return decode_walk(rec, tlv, length, table);
}

// The rest of a per-record decode whose vector form did not finish the record: the field
// copies when only the headers matched, else the walker.
__attribute__((noinline)) uint32_t vec_declined(vec_match m, const plan &p, uint8_t *rec,
                                                const uint8_t *tlv, uint32_t length,
                                                const pc_tlv_tbl_t *table) {
    if (m == vec_match::headers_only) {
        move_fields<true>(p.ops, rec, const_cast<uint8_t *>(tlv));
        return 0;
    }
    return decode_walk(rec, tlv, length, table);
}

// Room for a nested encode without a free count (a6 = 0): what the outer encode reserved
// for the user-defined field that the cursor lies in, else no bound.
inline uint32_t reserved_room(const uint8_t *cursor) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(cursor);
    const reservation &r = t_reserved;
    if (r.begin != 0 && at >= r.begin && at <= r.end) {
        return static_cast<uint32_t>(r.end - at);
    }
    return UINT32_MAX;
}

// The bytes that sizing from an encoding may read: `length`, or with length 0 (the caller
// guarantees a whole encoding) as far as the address space goes.
inline uint32_t measure_bound(const uint8_t *tlv, uint32_t length) {
    if (length != 0) {
        return length;
    }
    const uintptr_t room = UINTPTR_MAX - reinterpret_cast<uintptr_t>(tlv);
    return room < UINT32_MAX ? static_cast<uint32_t>(room) : UINT32_MAX;
}

// Whether the walker's measure of a top-level record (outside every other engine call, so
// with the scratch arena empty) would take the plan and succeed: the scratch copy of the
// fixed part fits the arena and the plan's record fits the fixed part, the bytes are there,
// and every header is the prepared one (compared in order, reading no byte past the first
// that differs, as an unbounded measure must).
inline bool measures_by_plan(const plan &p, const pc_tlv_tbl_t *table, const uint8_t *tlv,
                             uint32_t length) {
    if (table->struct_size > kScratchBytes || p.extent > table->struct_size ||
        measure_bound(tlv, length) < p.encoded) {
        return false;
    }
    for (const plan_hdr *h = p.hdrs, *end = p.hdrs + p.hdr_count; h != end; ++h) {
        if (std::memcmp(tlv + h->pos, h->bytes, kHdr) != 0) {
            return false;
        }
    }
    return true;
}

// `try_plan`: whether the plan's measure is still to be tried (false once the entry point has
// settled that it does not apply).
__attribute__((noinline)) uint32_t measure_entry(uint32_t *size_ptr, const uint8_t *tlv,
                                                 uint32_t length, const pc_tlv_tbl_t *table,
                                                 bool try_plan) {
    if (size_ptr == nullptr || tlv == nullptr || table == nullptr) {
        return CODEX_E_NULL_ARG;
    }
    if (try_plan && t_calls.depth == 0) {
        if (const plan *p = usable_plan(table);
            p != nullptr && measures_by_plan(*p, table, tlv, length)) {
            *size_ptr = p->extent;
            return 0;
        }
    }
    count_walk();
    const uint32_t bound = measure_bound(tlv, length);
    scratch_stack stack;
    scratch_frame frame;
    uint8_t *scratch = frame.take(table->struct_size);
    if (scratch == nullptr) {
        return CODEX_E_TOO_LARGE;
    }
    decoder d{tlv, true, length != 0};
    uint32_t used = 0;
    uint64_t extent = 0;
    const uint32_t st =
        decode_record(d, table, scratch, table->struct_size, tlv, bound, true, &used, &extent);
    if (st != 0) {
        return st;
    }
    *size_ptr = static_cast<uint32_t>(extent);
    return 0;
}

// The full paths of the per-record entry points: the argument checks, the plan hook with its
// lookup and, when it declines, the walker.

__attribute__((noinline)) uint32_t size_entry(const pc_tlv_tbl_t *table, const uint8_t *rec) {
    if (table == nullptr || rec == nullptr) {
        return 0;
    }
    if (const plan *p = usable_plan(table)) {
        return p->encoded;
    }
    return size_walk(table, rec);
}

__attribute__((noinline)) uint32_t encode_entry(uint8_t **cursor_ptr, uint32_t *remaining_ptr,
                                                const pc_tlv_tbl_t *table, const uint8_t *rec,
                                                uint32_t *written_ptr, uint32_t a6) {
    if (cursor_ptr == nullptr || *cursor_ptr == nullptr || table == nullptr || rec == nullptr ||
        written_ptr == nullptr || (a6 != 0 && remaining_ptr == nullptr)) {
        return CODEX_E_NULL_ARG;
    }
    uint8_t *const out = *cursor_ptr;
    const uint32_t room = a6 != 0 ? *remaining_ptr : reserved_room(out);
    if (const plan *p = usable_plan(table); p != nullptr && p->encoded <= room) {
        encode_flat(*p, rec, out);
        *written_ptr = p->encoded;
        return 0;
    }
    return encode_walk(table, rec, out, room, written_ptr);
}

__attribute__((noinline)) uint32_t decode_entry(void **dest_ptr, const uint8_t *tlv,
                                                uint32_t length, const pc_tlv_tbl_t *table) {
    if (dest_ptr == nullptr || *dest_ptr == nullptr || tlv == nullptr || table == nullptr) {
        return CODEX_E_NULL_ARG;
    }
    auto *const rec = static_cast<uint8_t *>(*dest_ptr);
    // The plan's decode declines, having written nothing, when a header differs.
    if (const plan *p = usable_plan(table);
        p != nullptr && length >= p->encoded && decode_flat(*p, rec, tlv, true)) {
        return 0;
    }
    return decode_walk(rec, tlv, length, table);
}

}  // namespace

uint32_t thread_depth() {
    return t_calls.depth;
}

}  // namespace codex

extern "C" {

void codex_error_print(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// The per-record calls try, inline and with no call inside the engine, a prepared record
// whose plan is settled at once (the arguments present, a trusted plan kept by the thread or
// at the front of the cache, the depth rule, the room or the bytes there); anything else
// takes the full path out of line, which checks the arguments, looks the plan up and
// otherwise runs the walker. The switch word is read once per call, for the plans and the
// vector form alike.

uint32_t codex_table_size(const pc_tlv_tbl_t *table, const void *record) {
    const auto *const rec = static_cast<const uint8_t *>(record);
    const uint32_t bits = codex::g_fast.load(std::memory_order_relaxed);
    if (const codex::plan * p;
        table != nullptr && rec != nullptr && codex::plan_at_once(bits, table, &p)) [[likely]] {
        if (p != nullptr) [[likely]] {
            return p->encoded;
        }
        return codex::size_walk(table, rec);
    }
    return codex::size_entry(table, rec);
}

uint32_t codex_table_convert_struct_to_tlv(uint8_t **cursor_ptr, uint32_t *remaining_ptr,
                                           const pc_tlv_tbl_t *table, const void *record,
                                           uint32_t /*a4*/, uint32_t *written_ptr, uint32_t a6) {
    const auto *const rec = static_cast<const uint8_t *>(record);
    const uint32_t bits = codex::g_fast.load(std::memory_order_relaxed);
    if (const codex::plan * p; a6 != 0 && cursor_ptr != nullptr && *cursor_ptr != nullptr &&
                               remaining_ptr != nullptr && table != nullptr && rec != nullptr &&
                               written_ptr != nullptr && codex::plan_at_once(bits, table, &p))
        [[likely]] {
        uint8_t *const out = *cursor_ptr;
        const uint32_t room = *remaining_ptr;
        if (p != nullptr && p->encoded <= room) [[likely]] {
            codex::encode_flat(bits, *p, rec, out);
            *written_ptr = p->encoded;
            return 0;
        }
        return codex::encode_walk(table, rec, out, room, written_ptr);
    }
    return codex::encode_entry(cursor_ptr, remaining_ptr, table, rec, written_ptr, a6);
}

uint32_t codex_table_convert_tlv_to_struct(void **dest_ptr, const uint8_t *tlv, uint32_t length,
                                           const pc_tlv_tbl_t *table, uint32_t /*a5*/) {
    const uint32_t bits = codex::g_fast.load(std::memory_order_relaxed);
    if (const codex::plan * p; dest_ptr != nullptr && *dest_ptr != nullptr && tlv != nullptr &&
                               table != nullptr && codex::plan_at_once(bits, table, &p))
        [[likely]] {
        auto *const rec = static_cast<uint8_t *>(*dest_ptr);
        if (p != nullptr && length >= p->encoded && p->vec != nullptr &&
            (bits & codex::kFastVectors) != 0) [[likely]] {
            // The call's arguments wait in a frame record across the vector form's decode and
            // are read back only when it does not finish the record, so that the straight
            // path keeps no register of the caller's.
            struct frame {
                const codex::plan *p;
                uint8_t *rec;
                const uint8_t *tlv;
                const pc_tlv_tbl_t *table;
                uint32_t length;
            } f{p, rec, tlv, table, length};
            asm volatile("" : : "r"(&f) : "memory");
            const codex::vec_match m = codex::vec_try_decode(*p->vec, rec, tlv);
            if (m == codex::vec_match::decoded) [[likely]] {
                return 0;
            }
            return codex::vec_declined(m, *f.p, f.rec, f.tlv, f.length, f.table);
        }
        if (p != nullptr && length >= p->encoded) {
            return codex::decode_by_copies(*p, rec, tlv, length, table);
        }
        return codex::decode_walk(rec, tlv, length, table);
    }
    return codex::decode_entry(dest_ptr, tlv, length, table);
}

uint32_t codex_seam_walks(void) {
    codex::g_count_walks.store(true, std::memory_order_relaxed);
    return codex::g_walks.load(std::memory_order_relaxed);
}

uint32_t codex_decode_ex(void **dest_ptr, const uint8_t *tlv, uint32_t length,
                         const pc_tlv_tbl_t *table, uint32_t *consumed, uint32_t *fault_offset) {
    return codex::decode_top(dest_ptr, tlv, length, table, consumed, fault_offset);
}

uint32_t codex_table_get_struct_size_from_tlv(uint32_t *size_ptr, const uint8_t *tlv,
                                              uint32_t length, const pc_tlv_tbl_t *table) {
    bool try_plan = true;
    if (const codex::plan * p;
        size_ptr != nullptr && tlv != nullptr && table != nullptr && codex::t_calls.depth == 0 &&
        codex::plan_at_once(codex::g_fast.load(std::memory_order_relaxed), table, &p)) {
        if (p != nullptr && codex::measures_by_plan(*p, table, tlv, length)) {
            *size_ptr = p->extent;
            return 0;
        }
        try_plan = false;
    }
    return codex::measure_entry(size_ptr, tlv, length, table, try_plan);
}

const char *codex_strerror(uint32_t status) {
    switch (status) {
        case 0:
            return "ok";
        case CODEX_ITR_DONE:
            return "walk complete";
        case CODEX_E_NULL_ARG:
            return "null argument";
        case CODEX_E_BAD_TABLE:
            return "bad table row";
        case CODEX_E_TRUNCATED:
            return "truncated element";
        case CODEX_E_BAD_TAG:
            return "unexpected tag";
        case CODEX_E_BAD_WIDTH:
            return "wrong width";
        case CODEX_E_BAD_COUNT:
            return "wrong element count";
        case CODEX_E_OVERFLOW:
            return "size overflow";
        case CODEX_E_TOO_DEEP:
            return "nested too deep";
        case CODEX_E_NO_SPACE:
            return "no space";
        case CODEX_E_TRAILING:
            return "trailing bytes in element";
        case CODEX_E_USER_SIZE:
            return "user-defined field size mismatch";
        case CODEX_E_NOT_FOUND:
            return "field not found";
        case CODEX_E_BAD_FORMAT:
            return "unexpected element format";
        case CODEX_E_TOO_LARGE:
            return "record too large";
        case CODEX_E_UNHANDLED:
            return "user-defined field not handled";
        default:
            return nullptr;
    }
}

}  // extern "C"
