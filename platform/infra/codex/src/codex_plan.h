// Prepared encodings of flat tables. A table whose rows (and those of every table nested in
// it) are single values, fixed integer arrays and nested records encodes every record to the
// same sequence of element headers: only the field bytes differ. Such a table's plan holds
// every header with its position in the encoding, and the field copies grouped by width, so
// that encoding is an 8-byte store per header and a fixed-width copy per field, decoding a
// compare of the headers and a fixed-width copy per field, and sizing a constant.
//
// Plans are kept per table, built on first use. Only tables that lie in read-only memory
// (with every table nested in them) get a plan, since only those cannot change under the
// cache; any other table, and any table that is not flat, takes the engine's generic path,
// which stays the definition of the format: every plan gives the generic path's bytes and
// results, and a decode that the plan cannot confirm is handed to the generic path.
#ifndef CODEX_PLAN_H
#define CODEX_PLAN_H

#include <atomic>
#include <cstdint>

#include "codex_internal.h"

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
    uint32_t hdr_count;
    uint32_t run_count;
    uint32_t encoded;  // bytes of the encoding
    uint32_t extent;   // decoded size of the record
    uint32_t levels;   // record levels, the table's own included
};

// A table known to the cache and its plan (null when it has none). Published once, never
// changed afterwards.
struct plan_slot {
    std::atomic<const pc_tlv_tbl_t *> tbl;
    const plan *p;
};

// The plan of `tbl` from the cache behind the front array, building it on first use.
const plan *flat_plan_slow(const pc_tlv_tbl_t *tbl);

// Front of the cache: direct-mapped on the table's address, each entry the last slot found
// there. A hit is one load and one compare, without hashing or probing.
constexpr uint32_t kFrontSlots = 256;  // a power of two
extern std::atomic<const plan_slot *> g_front[kFrontSlots];

inline uint32_t front_of(const pc_tlv_tbl_t *tbl) {
    const auto a = reinterpret_cast<uintptr_t>(tbl);
    return static_cast<uint32_t>((a >> 3) ^ (a >> 11)) & (kFrontSlots - 1);
}

// The plan of `tbl`, or null when the table has none (not flat, not read-only, or the
// cache is full).
inline const plan *flat_plan(const pc_tlv_tbl_t *tbl) {
    const plan_slot *s = g_front[front_of(tbl)].load(std::memory_order_acquire);
    if (s != nullptr && s->tbl.load(std::memory_order_relaxed) == tbl) {
        return s->p;
    }
    return flat_plan_slow(tbl);
}

}  // namespace codex

#endif  // CODEX_PLAN_H
