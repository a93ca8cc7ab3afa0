// Vector form of a flat table's plan. A flat record's encoding is a fixed permutation of its
// field bytes with constant header bytes in between, so it can be written 16 bytes at a time:
// each 16-byte piece of the encoding is a byte shuffle of one or a few 16-byte windows of the
// record, or-ed with the header bytes that the piece holds. Decoding is the same in the
// other direction: the headers are compared 16 or 32 bytes at a time under a mask, and each
// 16-byte piece of the record is a shuffle of windows of the encoding. Pieces run two at a
// time, as the two lanes of a 32-byte vector where the processor has them (AVX2), else lane
// by lane; fields of 32 bytes or more are copied whole, 32 (or 16) bytes at a time. Each
// form's encoder and decoder are chosen when its plan is built, for the processor and the
// form's shape (a form of one run of units and at most one long field, most records, has
// runners of its own, whose last units and blocks are written with no loop), and a decoder
// compares every header before it stores the first byte of the record.
//
// The vector form is built with the plan where the processor has a byte shuffle (SSSE3 on
// x86; checked once at run time) and the record is wide enough for it; otherwise, and while
// it is switched off (the test seam), the plan's field copies are used. Both give
// the same bytes: the windows read only bytes between the first and the last field byte of
// the record (encode) or inside the record's encoding (decode), and the pieces write only
// bytes of the encoding (encode) or field bytes of the record (decode). The test seam also
// switches the 32-byte vectors off (kFastWide), so that the lane-by-lane path is compared too.
#ifndef CODEX_VEC_H
#define CODEX_VEC_H

#include <atomic>
#include <cstdint>

#include "codex_plan.h"

namespace codex {

struct vec_plan;

// Decoding by the vector form from the encoding at `p` (all of its bytes present):
//   differ        a header is not the prepared one; nothing was written;
//   headers_only  every header matched, but the record's field bytes are not contiguous, so
//                 the plan's field copies must store them; nothing was written;
//   decoded       every header matched and the record's field bytes are stored.
enum class vec_match { differ, headers_only, decoded };

using vec_encode_fn = void (*)(const vec_plan &v, const uint8_t *rec, uint8_t *out);
using vec_decode_fn = vec_match (*)(const vec_plan &v, uint8_t *rec, const uint8_t *p);

// What every vector form begins with: its encoder and its decoder, each chosen when the plan
// is built for the processor and the form's shape, so that the engine reaches the one that
// runs with a single call. The rest of the form is the x86 file's own.
struct vec_plan {
    vec_encode_fn encode;
    vec_decode_fn decode;
};

// Builds the vector form of a plan from its headers and its field copies (in encoding
// order, with their widths), or gives null: no shuffle on this processor, a record or
// encoding too small or too large for it, or the plan memory is spent. `builder` is the
// plan cache's builder (below kPlanBuilders) that the calling thread holds: its staging is
// this build's alone. The form lives in memory taken with plan_claim.
const vec_plan *build_vec_plan(uint32_t builder, const plan_hdr *hdrs, uint32_t hdr_count,
                               const plan_copy *copies, const uint32_t *widths, uint32_t copy_count,
                               uint32_t encoded);

// Whether vector forms are used (on unless the test seam switches them off).
inline bool vec_on() {
    return fast(kFastVectors);
}

// The encoding of `rec` at `out` (all of the plan's encoded bytes).
inline void vec_encode(const vec_plan &v, const uint8_t *rec, uint8_t *out) {
    v.encode(v, rec, out);
}

// Decoding by the vector form from the encoding at `p` (all of its bytes present); see
// vec_match. Every header is compared before the first byte of the record is stored.
inline vec_match vec_try_decode(const vec_plan &v, uint8_t *rec, const uint8_t *p) {
    return v.decode(v, rec, p);
}

// Whole-list header check of an array of flat records: whether each of n elements, `step`
// bytes apart from `e` (every byte present), is the element header `elem_hdr` followed by
// the plan's headers `hdrs` (at kHdr + pos). The elements are compared 16 or 32 bytes at a
// time under a mask of their header bytes, one element after the other. Reads only the n
// elements' bytes and writes nothing; `declined` where the processor has no vector form or
// an element is shorter than 16 bytes or longer than kMaxListStep, and the caller's own check
// runs.
constexpr uint32_t kMaxListStep = 512;
enum class vec_list { differ, match, declined };
vec_list vec_list_matches(const uint8_t *elem_hdr, const plan_hdr *hdrs, uint32_t hdr_count,
                          uint32_t step, uint32_t n, const uint8_t *e);

// Whole-list field copies of an array of flat records, decoding: the plan's copies from each
// of n encodings (their contents `step` bytes apart from `enc`, every byte present) into each
// of n records (`stride` bytes apart from `rec`), with the results of copy_list<true> in
// codex.cpp. Each record's field bytes are gathered from up to four 16-byte windows of its
// element's contents by byte shuffles and stored as two 8-byte moves. True when done; false,
// with nothing written, where the processor has no vector form, fewer than
// kMinListCopies elements are given, an encoding is shorter than 16 bytes, the bytes that the
// copies write are not one run of 8 to 16 bytes within the record's first 16, or the sources
// need more than four windows; the caller's own copies then run.
constexpr uint32_t kMinListCopies = 4;
bool vec_list_copy(const plan &p, uint32_t n, uint8_t *rec, uint32_t stride, const uint8_t *enc,
                   uint32_t step);

}  // namespace codex

#endif  // CODEX_VEC_H
