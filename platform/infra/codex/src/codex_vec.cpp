// x86 only: the vector forms of flat plans (SSSE3 byte shuffles, AVX2 header checks, both
// checked at run time); see codex_vec.h. Built only for x86 targets (CMakeLists.txt); every
// other processor builds codex_vec_none.cpp, where no plan has a vector form.
#include "codex_vec.h"

#include <immintrin.h>

#include <cstring>
#include <new>

#if !defined(__x86_64__) && !defined(__i386__)
#error "codex_vec.cpp is built for x86 targets only"
#endif

namespace codex {

// The output is written in 16-byte pieces, two at a time: a unit is two pieces (lanes 0 and
// 1 of a 32-byte vector), each the fixed bytes (headers; 0 elsewhere) or-ed with shuffles of
// the same number of 16-byte windows of the source. A unit of C windows is C + 1 blocks, laid
// out one after the other: the fixed bytes of both pieces, then the shuffle of each window
// pair (lane 0 takes its bytes from its piece's window, lane 1 from its own; mask byte 0x80:
// none of this window's bytes). Its offsets, also in sequence: the output byte of each
// piece, then the source byte of each window pair's two windows.
struct alignas(32) vec_block {
    uint8_t b[32];
};

// Units that draw on the same number of window pairs, stored one after the other: their
// blocks from first_block, their offsets from first_off.
struct vec_run {
    uint32_t sources;
    uint32_t count;
    uint32_t first_block;
    uint32_t first_off;
};

// A long field (32 bytes or more), copied whole once the pieces are written; the pieces
// leave its bytes to it.
struct vec_long {
    uint32_t src;
    uint32_t at;
    uint32_t len;
};

// One direction: the units, each written whole, then the long fields.
struct vec_form {
    const vec_run *runs;
    const vec_long *longs;
    uint32_t run_count;
    uint32_t long_count;
};

// 16 or 32 bytes (the plan's check width) of an encoding at `at` that hold header bytes:
// those under `mask` must equal `bytes`.
struct alignas(32) vec_check {
    uint8_t bytes[32];
    uint8_t mask[32];
    uint32_t at;
};

struct vec_plan {
    const vec_block *blocks;  // every block of both forms
    const uint32_t *offs;     // every offset of both forms
    vec_form enc;             // pieces of the encoding, windows of the record
    vec_form dec;             // pieces of the record, windows of the encoding (when `decodes`)
    const vec_check *chk;
    uint32_t chk_count;
    uint32_t chk_width;  // 32 where the processor has 32-byte integer vectors, else 16
    bool wide;           // units and long fields are run with 32-byte vectors
    bool decodes;        // the record's field bytes are contiguous
};

namespace {

constexpr uint32_t kPiece = 16;
constexpr uint32_t kLong = 32;           // fields this wide are copied whole
constexpr uint32_t kMaxVecBytes = 2048;  // largest encoding and record span given a vector form
constexpr uint32_t kMaxFormPieces = kMaxVecBytes / 16 + 1;
constexpr uint32_t kMaxFormUnits = (kMaxFormPieces + 1) / 2;
// What one plan's two forms can take at most: a unit takes one block and one per window
// pair (at most the windows of its two pieces, 16 each), units are grouped into runs by their
// number of window pairs (0 to 16), and a long field is at least kLong bytes of both forms.
constexpr uint32_t kMaxBlocks = 2 * (kMaxFormUnits + kMaxFormPieces * kPiece);
constexpr uint32_t kMaxOffs = 2 * kMaxBlocks;
constexpr uint32_t kMaxRuns = 2 * (kPiece + 1);
constexpr uint32_t kMaxLongs = 2 * (kMaxVecBytes / kLong);
constexpr uint32_t kMaxChecks = kMaxFormPieces;

// Byte maps of a build: the source byte of each output byte, or one of these.
constexpr int32_t kFixed = -1;  // a header byte (encoding) or a gap (record)
constexpr int32_t kLeft = -2;   // a long field's byte, copied whole afterwards

// A 16-byte piece of the output while it is built: its fixed bytes, its byte and its windows
// (each a source byte and the shuffle that takes its bytes to their places in the piece).
struct piece_build {
    uint8_t fixed[kPiece];
    uint32_t at;
    uint32_t count;
    uint8_t mask[kPiece][kPiece];
    uint32_t off[kPiece];
};

// What one build works in: the forms as they are built (then copied to the plan's own
// memory) and the byte maps. Each builder of the plan cache has its own.
struct vec_staging {
    vec_block blocks[kMaxBlocks];
    uint32_t offs[kMaxOffs];
    vec_run runs[kMaxRuns];
    vec_long longs[kMaxLongs];
    vec_check checks[kMaxChecks];
    int32_t from[kMaxVecBytes];  // encoding byte -> record byte
    int32_t to[kMaxVecBytes];    // record byte (from the lowest field byte) -> encoding byte
    uint8_t hdr_bytes[kMaxVecBytes];
    // One form's pieces while they are built, before they are paired into units.
    piece_build form_pieces[kMaxFormPieces];
    uint32_t order[kMaxFormPieces];  // the pieces by their number of windows
};
vec_staging g_staging[kPlanBuilders];

struct marks {
    uint32_t blocks, offs, runs, longs, checks;
};

// The pieces of output bytes [0, n) (n >= 16) for `map` (source byte, kFixed: fixed[o] or 0,
// kLeft: any), with windows inside source bytes [0, src_hi) (at least 16 bytes; every mapped
// byte lies there, and no window starts before the lowest mapped byte); `base` is added to every
// output position. The pieces are ordered by their number of windows and paired into units in
// that order (an odd last piece is paired with itself: both lanes write the same bytes); a
// lane with fewer windows than its unit reads its partner's window under a mask that takes
// none of its bytes. Units are grouped into runs by their number of window pairs. False when a
// pool is full.
bool emit_pieces(vec_staging &g, marks &m, vec_form &f, const int32_t *map, const uint8_t *fixed,
                 uint32_t n, uint32_t base, uint32_t src_hi) {
    uint32_t built = 0;
    for (uint32_t start = 0; start < n; start += kPiece) {
        const uint32_t s = start + kPiece <= n ? start : n - kPiece;
        bool any = false;
        for (uint32_t i = 0; i < kPiece; ++i) {
            any = any || map[s + i] != kLeft;
        }
        if (!any) {
            continue;  // all of it is a long field's
        }
        piece_build &p = g.form_pieces[built++];
        p.at = base + s;
        p.count = 0;
        for (uint32_t i = 0; i < kPiece; ++i) {
            p.fixed[i] = map[s + i] == kFixed && fixed != nullptr ? fixed[s + i] : 0;
        }
        bool done[kPiece] = {};
        for (uint32_t i = 0; i < kPiece; ++i) {
            if (map[s + i] < 0 || done[i]) {
                continue;
            }
            const auto first = static_cast<uint32_t>(map[s + i]);
            const uint32_t off = first < src_hi - kPiece ? first : src_hi - kPiece;
            uint8_t *mask = p.mask[p.count];
            p.off[p.count++] = off;
            std::memset(mask, 0x80, kPiece);
            for (uint32_t j = i; j < kPiece; ++j) {
                if (done[j] || map[s + j] < 0) {
                    continue;
                }
                const auto at = static_cast<uint32_t>(map[s + j]);
                if (at >= off && at < off + kPiece) {
                    mask[j] = static_cast<uint8_t>(at - off);
                    done[j] = true;
                }
            }
        }
    }
    uint32_t placed = 0;
    for (uint32_t c = 0; c <= kPiece; ++c) {
        for (uint32_t j = 0; j < built; ++j) {
            if (g.form_pieces[j].count == c) {
                g.order[placed++] = j;
            }
        }
    }
    const uint32_t first_run = m.runs;
    f.runs = g.runs + first_run;
    for (uint32_t u = 0; u < built; u += 2) {
        const piece_build &a = g.form_pieces[g.order[u]];
        const piece_build &b = g.form_pieces[g.order[u + 1 < built ? u + 1 : u]];
        const uint32_t sources = a.count > b.count ? a.count : b.count;
        if (m.runs == first_run || g.runs[m.runs - 1].sources != sources) {
            if (m.runs == kMaxRuns) {
                return false;
            }
            g.runs[m.runs++] = vec_run{sources, 0, m.blocks, m.offs};
        }
        if (kMaxBlocks - m.blocks < sources + 1 || kMaxOffs - m.offs < 2 * (sources + 1)) {
            return false;
        }
        vec_block &head = g.blocks[m.blocks++];
        std::memcpy(head.b, a.fixed, kPiece);
        std::memcpy(head.b + kPiece, b.fixed, kPiece);
        g.offs[m.offs++] = a.at;
        g.offs[m.offs++] = b.at;
        for (uint32_t k = 0; k < sources; ++k) {
            vec_block &w = g.blocks[m.blocks++];
            const bool in_a = k < a.count;
            const bool in_b = k < b.count;
            const uint32_t off_a = in_a ? a.off[k] : b.off[k];  // k is below one count
            const uint32_t off_b = in_b ? b.off[k] : off_a;
            std::memset(w.b, 0x80, sizeof w.b);
            if (in_a) {
                std::memcpy(w.b, a.mask[k], kPiece);
            }
            if (in_b) {
                std::memcpy(w.b + kPiece, b.mask[k], kPiece);
            }
            g.offs[m.offs++] = off_a;
            g.offs[m.offs++] = off_b;
        }
        ++g.runs[m.runs - 1].count;
    }
    f.run_count = m.runs - first_run;
    return true;
}

bool add_long(vec_staging &g, marks &m, uint32_t src, uint32_t at, uint32_t len) {
    if (m.longs == kMaxLongs) {
        return false;
    }
    g.longs[m.longs++] = vec_long{src, at, len};
    return true;
}

// The processor's features are read here, not left to the run time's start-up, so that a
// plan built from another object's constructor sees them too.
bool shuffle_available() {
    static const bool available = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3") != 0);
    return available;
}

bool wide_available() {
    static const bool available = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    return available;
}

}  // namespace

const vec_plan *build_vec_plan(uint32_t builder, const plan_hdr *hdrs, uint32_t hdr_count,
                               const plan_copy *copies, const uint32_t *widths, uint32_t copy_count,
                               uint32_t encoded) {
    if (!shuffle_available() || encoded < kPiece || encoded > kMaxVecBytes || copy_count == 0 ||
        builder >= kPlanBuilders) {
        return nullptr;
    }
    vec_staging &g = g_staging[builder];
    uint32_t rec_lo = UINT32_MAX;
    uint32_t rec_hi = 0;
    for (uint32_t i = 0; i < copy_count; ++i) {
        const uint64_t end = uint64_t{copies[i].rec_off} + widths[i];
        rec_lo = copies[i].rec_off < rec_lo ? copies[i].rec_off : rec_lo;
        rec_hi = end > rec_hi ? static_cast<uint32_t>(end) : rec_hi;
    }
    if (rec_hi < rec_lo + kPiece || rec_hi - rec_lo > kMaxVecBytes) {
        return nullptr;
    }
    const uint32_t span = rec_hi - rec_lo;
    for (uint32_t i = 0; i < encoded; ++i) {
        g.from[i] = kFixed;
        g.hdr_bytes[i] = 0;
    }
    for (uint32_t i = 0; i < span; ++i) {
        g.to[i] = kFixed;
    }
    for (uint32_t i = 0; i < hdr_count; ++i) {
        std::memcpy(g.hdr_bytes + hdrs[i].pos, hdrs[i].bytes, kHdr);
    }
    // In encoding order, so that where two rows store the same record bytes the later one's
    // are decoded, as the generic path stores them. A long field that shares record bytes
    // with another field is not left to a whole copy (the order of stores would change).
    for (uint32_t i = 0; i < copy_count; ++i) {
        for (uint32_t j = 0; j < widths[i]; ++j) {
            const uint32_t r = copies[i].rec_off + j - rec_lo;
            g.from[copies[i].enc_off + j] = static_cast<int32_t>(copies[i].rec_off + j);
            g.to[r] = static_cast<int32_t>(copies[i].enc_off + j);
        }
    }
    bool contiguous = true;
    for (uint32_t i = 0; i < span; ++i) {
        contiguous = contiguous && g.to[i] >= 0;
    }

    marks m{0, 0, 0, 0, 0};
    vec_plan v{};
    v.enc.longs = g.longs + m.longs;
    for (uint32_t i = 0; i < copy_count; ++i) {
        bool alone = widths[i] >= kLong;
        for (uint32_t j = 0; alone && j < widths[i]; ++j) {
            alone =
                g.to[copies[i].rec_off + j - rec_lo] == static_cast<int32_t>(copies[i].enc_off + j);
        }
        for (uint32_t k = 0; alone && k < copy_count; ++k) {  // no other field reads its bytes
            alone = k == i || copies[k].rec_off >= copies[i].rec_off + widths[i] ||
                    copies[k].rec_off + widths[k] <= copies[i].rec_off;
        }
        if (!alone) {
            continue;
        }
        if (!add_long(g, m, copies[i].rec_off, copies[i].enc_off, widths[i])) {
            return nullptr;
        }
        for (uint32_t j = 0; j < widths[i]; ++j) {
            g.from[copies[i].enc_off + j] = kLeft;
            g.to[copies[i].rec_off + j - rec_lo] = kLeft;
        }
    }
    v.enc.long_count = static_cast<uint32_t>(g.longs + m.longs - v.enc.longs);
    if (!emit_pieces(g, m, v.enc, g.from, g.hdr_bytes, encoded, 0, rec_hi)) {
        return nullptr;
    }
    v.decodes = contiguous;
    if (contiguous) {
        v.dec.longs = g.longs + m.longs;
        for (uint32_t i = 0; i < v.enc.long_count; ++i) {
            const vec_long &l = v.enc.longs[i];
            if (!add_long(g, m, l.at, l.src, l.len)) {
                return nullptr;
            }
        }
        v.dec.long_count = v.enc.long_count;
        if (!emit_pieces(g, m, v.dec, g.to, nullptr, span, rec_lo, encoded)) {
            return nullptr;
        }
    }
    v.chk = g.checks + m.checks;
    const uint32_t width = wide_available() && encoded >= 2 * kPiece ? 2 * kPiece : kPiece;
    v.chk_width = width;
    for (uint32_t start = 0; start < encoded; start += width) {
        const uint32_t s = start + width <= encoded ? start : encoded - width;
        bool any = false;
        vec_check c{};
        for (uint32_t i = 0; i < width; ++i) {
            const bool is_hdr = g.from[s + i] == kFixed;
            c.bytes[i] = is_hdr ? g.hdr_bytes[s + i] : 0;
            c.mask[i] = is_hdr ? 0xFF : 0;
            any = any || is_hdr;
        }
        if (any) {
            if (m.checks == kMaxChecks) {
                return nullptr;
            }
            c.at = s;
            g.checks[m.checks++] = c;
        }
    }
    v.chk_count = static_cast<uint32_t>(g.checks + m.checks - v.chk);
    v.wide = wide_available();
    // The plan's own memory: the form and its pools, copied from the staging.
    const size_t at_blocks = (sizeof(vec_plan) + 31u) & ~size_t{31};
    const size_t at_checks = at_blocks + size_t{m.blocks} * sizeof(vec_block);
    const size_t at_offs = at_checks + size_t{m.checks} * sizeof(vec_check);
    const size_t at_runs = at_offs + size_t{m.offs} * sizeof(uint32_t);
    const size_t at_longs = at_runs + size_t{m.runs} * sizeof(vec_run);
    const size_t bytes = at_longs + size_t{m.longs} * sizeof(vec_long);
    auto *mem = static_cast<uint8_t *>(plan_claim(bytes));
    if (mem == nullptr) {
        return nullptr;
    }
    auto *blocks = reinterpret_cast<vec_block *>(mem + at_blocks);
    auto *checks = reinterpret_cast<vec_check *>(mem + at_checks);
    auto *offs = reinterpret_cast<uint32_t *>(mem + at_offs);
    auto *runs = reinterpret_cast<vec_run *>(mem + at_runs);
    auto *longs = reinterpret_cast<vec_long *>(mem + at_longs);
    std::memcpy(blocks, g.blocks, size_t{m.blocks} * sizeof(vec_block));
    std::memcpy(checks, g.checks, size_t{m.checks} * sizeof(vec_check));
    std::memcpy(offs, g.offs, size_t{m.offs} * sizeof(uint32_t));
    std::memcpy(runs, g.runs, size_t{m.runs} * sizeof(vec_run));
    std::memcpy(longs, g.longs, size_t{m.longs} * sizeof(vec_long));
    v.blocks = blocks;
    v.offs = offs;
    v.chk = checks + (v.chk - g.checks);
    v.enc.runs = runs + (v.enc.runs - g.runs);
    v.enc.longs = longs + (v.enc.longs - g.longs);
    if (v.decodes) {
        v.dec.runs = runs + (v.dec.runs - g.runs);
        v.dec.longs = longs + (v.dec.longs - g.longs);
    }
    return new (mem) vec_plan(v);
}

namespace {

__attribute__((target("ssse3"))) inline __m128i load16(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

__attribute__((target("ssse3"))) inline __m128i load16a(const uint8_t *p) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(p));
}

// The units of one run with 16-byte vectors: each lane on its own, drawing on `C` windows
// (`c` when C is 0: a number of windows that has no loop of its own).

template <uint32_t C>
__attribute__((target("ssse3"), always_inline)) inline void run_narrow(const vec_block *b,
                                                                       const uint32_t *o,
                                                                       uint32_t n, uint32_t c,
                                                                       const uint8_t *from,
                                                                       uint8_t *to) {
    const uint32_t w = C != 0 ? C : c;
    for (const vec_block *end = b + size_t{n} * (w + 1); b != end; b += w + 1, o += 2 * (w + 1)) {
        for (uint32_t lane = 0; lane < 2; ++lane) {
            __m128i x = load16a(b[0].b + lane * kPiece);
            for (uint32_t k = 0; k < w; ++k) {
                x = _mm_or_si128(x, _mm_shuffle_epi8(load16(from + o[2 + 2 * k + lane]),
                                                     load16a(b[1 + k].b + lane * kPiece)));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + o[lane]), x);
        }
    }
}

// A long field with 16-byte copies, the last one ending at the field's end.
__attribute__((target("ssse3"), always_inline)) inline void copy_long_narrow(uint8_t *to,
                                                                             const uint8_t *from,
                                                                             uint32_t len) {
    uint32_t i = 0;
    for (; i + kPiece <= len; i += kPiece) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + i), load16(from + i));
    }
    if (i != len) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + len - kPiece),
                         load16(from + len - kPiece));
    }
}

__attribute__((target("ssse3"))) void run_form_narrow(const vec_plan &v, const vec_form &f,
                                                      const uint8_t *from, uint8_t *to) {
    for (const vec_run *r = f.runs, *end = r + f.run_count; r != end; ++r) {
        const vec_block *b = v.blocks + r->first_block;
        const uint32_t *o = v.offs + r->first_off;
        switch (r->sources) {
            case 0:
                run_narrow<0>(b, o, r->count, 0, from, to);
                break;
            case 1:
                run_narrow<1>(b, o, r->count, 1, from, to);
                break;
            case 2:
                run_narrow<2>(b, o, r->count, 2, from, to);
                break;
            case 3:
                run_narrow<3>(b, o, r->count, 3, from, to);
                break;
            default:
                run_narrow<0>(b, o, r->count, r->sources, from, to);
                break;
        }
    }
    for (const vec_long *l = f.longs, *end = l + f.long_count; l != end; ++l) {
        copy_long_narrow(to + l->at, from + l->src, l->len);
    }
}

__attribute__((target("avx2"))) inline __m256i load32a(const uint8_t *p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(p));
}

__attribute__((target("avx2"))) inline __m256i load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The units of one run with 32-byte vectors: both lanes at once, the two windows of each
// pair loaded into one vector, each lane stored at its own piece's byte.
template <uint32_t C>
__attribute__((target("avx2"), always_inline)) inline void run_wide(const vec_block *b,
                                                                    const uint32_t *o, uint32_t n,
                                                                    uint32_t c, const uint8_t *from,
                                                                    uint8_t *to) {
    const uint32_t w = C != 0 ? C : c;
    for (const vec_block *end = b + size_t{n} * (w + 1); b != end; b += w + 1, o += 2 * (w + 1)) {
        __m256i x = load32a(b[0].b);
        for (uint32_t k = 0; k < w; ++k) {
            const __m256i src =
                _mm256_inserti128_si256(_mm256_castsi128_si256(load16(from + o[2 + 2 * k])),
                                        load16(from + o[3 + 2 * k]), 1);
            x = _mm256_or_si256(x, _mm256_shuffle_epi8(src, load32a(b[1 + k].b)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + o[0]), _mm256_castsi256_si128(x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + o[1]), _mm256_extracti128_si256(x, 1));
    }
}

// A long field with 32-byte copies, the last one ending at the field's end.
__attribute__((target("avx2"), always_inline)) inline void copy_long_wide(uint8_t *to,
                                                                          const uint8_t *from,
                                                                          uint32_t len) {
    uint32_t i = 0;
    for (; i + kLong <= len; i += kLong) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + i), load32(from + i));
    }
    if (i != len) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + len - kLong),
                            load32(from + len - kLong));
    }
}

__attribute__((target("avx2"))) void run_form_wide(const vec_plan &v, const vec_form &f,
                                                   const uint8_t *from, uint8_t *to) {
    for (const vec_run *r = f.runs, *end = r + f.run_count; r != end; ++r) {
        const vec_block *b = v.blocks + r->first_block;
        const uint32_t *o = v.offs + r->first_off;
        switch (r->sources) {
            case 0:
                run_wide<0>(b, o, r->count, 0, from, to);
                break;
            case 1:
                run_wide<1>(b, o, r->count, 1, from, to);
                break;
            case 2:
                run_wide<2>(b, o, r->count, 2, from, to);
                break;
            case 3:
                run_wide<3>(b, o, r->count, 3, from, to);
                break;
            case 4:
                run_wide<4>(b, o, r->count, 4, from, to);
                break;
            case 5:
                run_wide<5>(b, o, r->count, 5, from, to);
                break;
            case 6:
                run_wide<6>(b, o, r->count, 6, from, to);
                break;
            default:
                run_wide<0>(b, o, r->count, r->sources, from, to);
                break;
        }
    }
    for (const vec_long *l = f.longs, *end = l + f.long_count; l != end; ++l) {
        copy_long_wide(to + l->at, from + l->src, l->len);
    }
}

// Writes the form's output at `to` from the source at `from`.
inline void run_form(const vec_plan &v, const vec_form &f, const uint8_t *from, uint8_t *to) {
    if (v.wide && fast(kFastWide)) {
        run_form_wide(v, f, from, to);
    } else {
        run_form_narrow(v, f, from, to);
    }
}

}  // namespace

void vec_encode(const vec_plan &v, const uint8_t *rec, uint8_t *out) {
    run_form(v, v.enc, rec, out);
}

namespace {

__attribute__((target("avx2"))) bool headers_match_wide(const vec_plan &v, const uint8_t *p) {
    __m256i diff = _mm256_setzero_si256();
    for (const vec_check *c = v.chk, *end = v.chk + v.chk_count; c != end; ++c) {
        const __m256i got = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + c->at));
        const __m256i want = _mm256_load_si256(reinterpret_cast<const __m256i *>(c->bytes));
        const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i *>(c->mask));
        diff = _mm256_or_si256(diff, _mm256_and_si256(_mm256_xor_si256(got, want), mask));
    }
    return _mm256_testz_si256(diff, diff) != 0;
}

__attribute__((target("ssse3"))) bool headers_match(const vec_plan &v, const uint8_t *p) {
    if (v.chk_width != kPiece) {
        return headers_match_wide(v, p);
    }
    __m128i diff = _mm_setzero_si128();
    for (const vec_check *c = v.chk, *end = v.chk + v.chk_count; c != end; ++c) {
        diff = _mm_or_si128(diff, _mm_and_si128(_mm_xor_si128(load16(p + c->at), load16a(c->bytes)),
                                                load16a(c->mask)));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace

vec_match vec_try_decode(const vec_plan &v, uint8_t *rec, const uint8_t *p) {
    if (!headers_match(v, p)) {
        return vec_match::differ;
    }
    if (!v.decodes) {
        return vec_match::headers_only;
    }
    run_form(v, v.dec, p, rec);
    return vec_match::decoded;
}

}  // namespace codex
