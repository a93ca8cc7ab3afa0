// Prepared encodings of flat tables. A table whose rows (and those of every table nested in
// it) are single values, fixed integer arrays and nested records encodes every record to the
// same sequence of element headers: only the field bytes differ. Such a table's plan holds
// every header with its position in the encoding, and its elements in encoding order, each
// header with the copy of its field (plan_op), so that encoding is an 8-byte store per header
// and a fixed-width copy per field, decoding a compare of the headers and a fixed-width copy
// per field, and sizing a constant. The copies grouped by width (plan_run) serve the arrays
// of such records, a field across all elements.
//
// Plans are kept per table, built on first use, whatever memory the table lies in. A plan
// cannot outlive its table: it keeps a copy of every table word it was built from (the
// table's size and the rows' tags, widths, offsets, kinds, totals and nested tables, of the
// table and of every table nested in it), and a lookup serves it only while the live table
// still holds those words; otherwise the plan is built again. A table that is not flat takes
// the engine's generic path, which stays the definition of the format: every plan gives the
// generic path's bytes and results, and a decode that the plan cannot confirm is handed to
// the generic path.
//
// Checking a plan's words costs a compare per row on every lookup. A table that lies in a
// library registered with the engine (codex_resolver.h) is constant for as long as that
// library stays registered, so a plan of such a table (and of every table nested in it)
// that has been checked once since the registration is trusted: while no registration has
// been withdrawn since, a lookup serves it on one compare of the trust generation
// (codex_user.h), with no row compare. A withdrawal moves the generation on, and every
// trusted plan is checked again (and trusted again, with one shared write, when a
// registration still covers its tables and its words still match). A table outside every
// registered object is checked on every lookup.
//
// No lookup waits for another thread: a plan is built aside by the thread that needs it, in
// a builder of its own, and published with one compare-and-swap; a thread that finds every
// builder taken, or the plan memory spent, takes the generic path for that call. Published
// plans are never changed or freed, so a reader never sees one go away; the memory they take
// is a fixed region, which bounds what the cache holds (docs/security.md).
#ifndef CODEX_PLAN_H
#define CODEX_PLAN_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codex_internal.h"
#include "codex_user.h"

namespace codex {

// An element header at a byte position of the encoding.
struct plan_hdr {
    uint32_t pos;
    uint8_t bytes[kHdr];
};

// A field's bytes: where they lie in the record and in the encoding.
struct plan_copy {
    uint32_t rec_off;
    uint32_t enc_off;
};

// One element of the encoding, in encoding order: its header and the field bytes (if any)
// that follow it. Encoding an op stores the header at enc_off - kHdr and copies `width` bytes
// of the record from rec_off to enc_off; decoding copies them back (the headers are checked
// beforehand, from the plan's headers). Each element's header follows the bytes of the one
// before it, so a group of consecutive elements of one fixed width lies kHdr + width bytes
// apart. The first op of a group carries its `kind`: the copy that the width takes and, for
// fixed widths, how many elements of that width follow (up to kOpGroup), settled when the plan
// is built, so that one dispatch moves the group with fixed-width moves and fixed steps; any
// other width is two overlapping moves of a fixed size, or an inline loop of 128-byte moves.
constexpr uint32_t kOpGroup = 4;
enum plan_op_kind : uint32_t {
    op_end,  // after the last element: no header, no copy
    // Fixed widths, each for groups of 1 to kOpGroup elements (the kind + n - 1).
    op_header,  // a nested record's header, or a value of no bytes: the header alone
    op_1 = op_header + kOpGroup,
    op_2 = op_1 + kOpGroup,
    op_3 = op_2 + kOpGroup,  // two 2-byte moves (the second ending at the field's end)
    op_4 = op_3 + kOpGroup,
    op_8 = op_4 + kOpGroup,
    // One element each: two moves of C bytes (the second ending at the field's end) for
    // C < width < 2C, or C <= width <= 2C for the wider ones; then two, three or four moves of
    // 128 bytes (the last ending at the field's end), with no loop, and a loop of 128-byte
    // moves (the last ending at the field's end) above.
    op_5_7 = op_8 + kOpGroup,  // C = 4
    op_9_15,                   // C = 8
    op_16_32,                  // C = 16
    op_33_64,                  // C = 32
    op_65_128,                 // C = 64
    op_129_256,                // C = 128
    op_257_384,                // three moves of 128 bytes
    op_385_512,                // four
    op_513_up,
    // Not an element: handed alone to the copies' code, it has them give their table of code
    // (op_code below).
    op_code_table,
};

struct plan_op {
    uint8_t hdr[kHdr];
    uint32_t rec_off;
    uint32_t enc_off;  // of the contents; the header lies just before
    uint32_t width;
    uint32_t kind;  // the group's kind on its first op
    // On the first op of a group, the address of its kind's code in the encode's copies
    // ([0]) and in the decode's ([1]), from op_code when the plan is built: the group before
    // it jumps there with no look at a table.
    const void *code[2];
};

// The copies' table of code by kind: the encode's (to_record false) or the decode's.
const void *const *op_code(bool to_record);

// The kind of copy for a field of `width` bytes (for a fixed width, that of a group of one).
constexpr uint32_t op_kind_of(uint32_t width) {
    return width == 0     ? op_header
           : width == 1   ? op_1
           : width == 2   ? op_2
           : width == 3   ? op_3
           : width == 4   ? op_4
           : width < 8    ? op_5_7
           : width == 8   ? op_8
           : width < 16   ? op_9_15
           : width <= 32  ? op_16_32
           : width <= 64  ? op_33_64
           : width <= 128 ? op_65_128
           : width <= 256 ? op_129_256
           : width <= 384 ? op_257_384
           : width <= 512 ? op_385_512
                          : op_513_up;
}

// Whether elements of a kind (of a group of one) are taken in groups.
constexpr bool op_groups(uint32_t kind) {
    return kind >= op_header && kind < op_5_7;
}

// Consecutive copies of one width.
struct plan_run {
    uint32_t width;
    uint32_t first;  // index into copies
    uint32_t count;
};

struct vec_plan;

struct plan {
    const vec_plan *vec;   // the vector form (codex_vec.h), or null
    const uint8_t *image;  // the encoding with every header in place and every field zero, or
                           // null when the image pool was full
    const plan_hdr *hdrs;  // every element header, in encoding order
    const plan_copy *copies;
    const plan_run *runs;  // the copies grouped by width
    const plan_op *ops;    // every element in encoding order, then an op_end
    uint32_t hdr_count;
    uint32_t run_count;
    uint32_t encoded;  // bytes of the encoding
    uint32_t extent;   // decoded size of the record
    uint32_t levels;   // record levels, the table's own included
};

// What a table held when a cache entry was built from it: its size and, for each row up to
// the terminator (or up to the first row that made the table unflat), the words a plan
// depends on.
struct snap_row {
    uint64_t head[2];  // tag, elem_size, offset and kind, as the row holds them
    uint32_t total;
    const pc_tlv_tbl_t *sub_tbl;
};

struct table_snap {
    const pc_tlv_tbl_t *tbl;
    const snap_row *rows;
    uint32_t struct_size;
    uint32_t row_count;
};

// A table known to the cache and its plan (null when it has none). Published once, never
// freed; only its two hints change afterwards, each one relaxed word that any thread may
// store (a hint never decides a result on its own: a plan is served without a check only
// while `trusted` equals the live trust generation).
struct plan_entry {
    const pc_tlv_tbl_t *tbl;
    const plan *p;
    const table_snap *snaps;  // the table's first, then the nested ones, each after the row
                              // that names it
    uint32_t snap_count;
    // The trust generation under which the entry was checked with all its tables inside
    // registered objects; 0: never.
    mutable std::atomic<uint32_t> trusted{0};
    // The cover epoch (codex_user.h) under which some table of the entry was found outside
    // every registered object; 0: never.
    mutable std::atomic<uint32_t> uncovered{0};
};

// Full checks of an entry's words against its tables, counted for the test seam once a test
// has asked for the count (codex_seam_full_checks); until then a check writes nothing shared.
extern std::atomic<bool> g_count_full_checks;
extern std::atomic<uint32_t> g_full_checks;

// One compare per row: the row's first four words are loaded as two 8-byte halves.
inline bool same_row(const pc_tlv_row_t &live, const snap_row &was) {
    static_assert(offsetof(pc_tlv_row_t, kind) == 12, "tag, elem_size, offset, kind lead");
    uint64_t head[2];
    std::memcpy(head, &live, sizeof head);
    return ((head[0] ^ was.head[0]) | (head[1] ^ was.head[1]) | (live.total ^ was.total) |
            (reinterpret_cast<uintptr_t>(live.sub_tbl) ^
             reinterpret_cast<uintptr_t>(was.sub_tbl))) == 0;
}

// Whether the live tables still hold the words the entry was built from. Rows are compared
// in order and the compare stops at the first difference, so it reads no row past the live
// table's terminator and no nested table that the live rows do not name.
inline bool entry_current(const plan_entry &e) {
    if (g_count_full_checks.load(std::memory_order_relaxed)) {
        g_full_checks.fetch_add(1, std::memory_order_relaxed);
    }
    for (const table_snap *s = e.snaps, *end = e.snaps + e.snap_count; s != end; ++s) {
        if (s->tbl->struct_size != s->struct_size) {
            return false;
        }
        const pc_tlv_row_t *live = pc_tlv_tbl_rows(s->tbl);
        for (uint32_t i = 0; i < s->row_count; ++i) {
            if (!same_row(live[i], s->rows[i])) {
                return false;
            }
        }
    }
    return true;
}

// entry_checked's path when the registered objects may have changed since the entry last
// looked at them: checks the entry's words and trusts it when every table it was built from
// lies in a registered object.
bool entry_checked_anew(const plan_entry &e);

// Whether the live tables still hold the entry's words, for an entry that is not trusted
// under the live generation: checked in full, and trusted on the way when its tables came to
// lie in registered objects since it last looked.
inline bool entry_checked(const plan_entry &e) {
    if (e.uncovered.load(std::memory_order_relaxed) ==
        g_cover_epoch.load(std::memory_order_relaxed)) {
        return entry_current(e);
    }
    return entry_checked_anew(e);
}

// The plan of `tbl` from the cache behind the front array, building it when the table is
// new or has changed.
const plan *flat_plan_slow(const pc_tlv_tbl_t *tbl);

// Front of the cache: direct-mapped on the table's address, each entry the last one found
// there. A hit is one load, one compare and either the compare of the trust generation (a
// trusted entry) or the check of the table's words.
constexpr uint32_t kFrontSlots = 256;  // a power of two
__attribute__((visibility("hidden"))) extern std::atomic<const plan_entry *> g_front[kFrontSlots];

inline uint32_t front_of(const pc_tlv_tbl_t *tbl) {
    const auto a = reinterpret_cast<uintptr_t>(tbl);
    return static_cast<uint32_t>((a >> 3) ^ (a >> 11)) & (kFrontSlots - 1);
}

// The entry of `tbl` at the front of the cache when it is trusted under the live generation
// (its plan, or its having none, then stands with no further check): one load, one compare
// and the compare of the trust generation, with no call. Null for anything else (a miss, an
// entry not trusted under the live generation), which flat_plan then settles.
inline const plan_entry *trusted_entry(const pc_tlv_tbl_t *tbl) {
    const plan_entry *e = g_front[front_of(tbl)].load(std::memory_order_acquire);
    if (e != nullptr && e->tbl == tbl &&
        e->trusted.load(std::memory_order_relaxed) == g_trust_gen.load(std::memory_order_acquire)) {
        return e;
    }
    return nullptr;
}

// The plan of `tbl`, or null when the table has none (not flat, or no room to build it).
inline const plan *flat_plan(const pc_tlv_tbl_t *tbl) {
    const plan_entry *e = g_front[front_of(tbl)].load(std::memory_order_acquire);
    if (e != nullptr && e->tbl == tbl) {
        if (e->trusted.load(std::memory_order_relaxed) ==
                g_trust_gen.load(std::memory_order_acquire) ||
            entry_checked(*e)) {
            return e->p;
        }
    }
    return flat_plan_slow(tbl);
}

// Builders: a thread builds a plan in one of these, taken without waiting.
constexpr uint32_t kPlanBuilders = 3;

// `bytes` of plan memory (aligned to 64), never given back; null when it is spent.
void *plan_claim(size_t bytes);

}  // namespace codex

#endif  // CODEX_PLAN_H
