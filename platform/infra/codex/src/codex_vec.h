// Vector form of a flat table's plan. A flat record's encoding is a fixed permutation of its
// field bytes with constant header bytes in between, so it can be written 16 bytes at a time:
// each 16-byte piece of the encoding is a byte shuffle of one or a few 16-byte windows of the
// record, or-ed with the header bytes that the piece holds. Decoding is the same in the
// other direction: the headers are compared 16 bytes at a time under a mask, and each 16-byte
// piece of the record is a shuffle of windows of the encoding.
//
// The vector form is built with the plan where the processor has a byte shuffle (SSSE3 on
// x86; checked once at run time) and the record is wide enough for it; otherwise, and while
// it is switched off (codex_prepared_vectors), the plan's field copies are used. Both give
// the same bytes: the windows read only bytes between the first and the last field byte of
// the record (encode) or inside the record's encoding (decode), and the pieces write only
// bytes of the encoding (encode) or field bytes of the record (decode).
#ifndef CODEX_VEC_H
#define CODEX_VEC_H

#include <atomic>
#include <cstdint>

#include "codex_plan.h"

namespace codex {

struct vec_plan;

// Builds the vector form of a plan from its headers and its field copies (in encoding
// order, with their widths), or gives null: no shuffle on this processor, a record or
// encoding too small or too large for it, or the plan memory is spent. `builder` is the
// plan cache's builder (below kPlanBuilders) that the calling thread holds: its staging is
// this build's alone. The form lives in memory taken with plan_claim.
const vec_plan *build_vec_plan(uint32_t builder, const plan_hdr *hdrs, uint32_t hdr_count,
                               const plan_copy *copies, const uint32_t *widths, uint32_t copy_count,
                               uint32_t encoded);

// Whether vector forms are used (on unless switched off).
extern std::atomic<bool> g_vec_on;
inline bool vec_on() {
    return g_vec_on.load(std::memory_order_relaxed);
}

// The encoding of `rec` at `out` (all of the plan's encoded bytes).
void vec_encode(const vec_plan &v, const uint8_t *rec, uint8_t *out);

// Whether every header of the encoding at `p` (all of its bytes present) is the prepared
// one.
bool vec_headers_match(const vec_plan &v, const uint8_t *p);

// Whether vec_decode can store the record (its field bytes are contiguous); otherwise the
// plan's field copies store it.
bool vec_decodes(const vec_plan &v);

// The record's field bytes from the encoding at `p`, whose headers have matched.
void vec_decode(const vec_plan &v, uint8_t *rec, const uint8_t *p);

}  // namespace codex

#endif  // CODEX_VEC_H
