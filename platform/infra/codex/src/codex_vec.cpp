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

// A 16-byte piece of the output at byte `at`: the fixed bytes (headers; 0 elsewhere) or-ed
// with shuffles of 16-byte windows of the source.
struct alignas(16) vec_piece {
    uint8_t fixed[16];
    uint32_t at;
};

// A window of the source at byte `off` and the shuffle that takes its bytes to their places
// in a piece (mask byte 0x80: none of this window's bytes).
struct alignas(16) vec_src {
    uint8_t mask[16];
    uint32_t off;
};

// Pieces that draw on the same number of windows: piece j's windows are
// srcs[first_src + j * sources ...].
struct vec_run {
    uint32_t sources;
    uint32_t count;
    uint32_t first_piece;
    uint32_t first_src;
};

// A long field (32 bytes or more), copied whole once the pieces are written; the pieces
// leave its bytes to it.
struct vec_long {
    uint32_t src;
    uint32_t at;
    uint32_t len;
};

// One direction: the pieces, each written whole, then the long fields.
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
    const vec_piece *pieces;  // every piece of both forms
    const vec_src *srcs;      // every window of both forms
    vec_form enc;             // pieces of the encoding, windows of the record
    vec_form dec;             // pieces of the record, windows of the encoding (when `decodes`)
    const vec_check *chk;
    uint32_t chk_count;
    uint32_t chk_width;  // 32 where the processor has 32-byte integer vectors, else 16
    bool decodes;        // the record's field bytes are contiguous
};

namespace {

constexpr uint32_t kPiece = 16;
constexpr uint32_t kLong = 32;           // fields this wide are copied whole
constexpr uint32_t kMaxVecBytes = 2048;  // largest encoding and record span given a vector form
constexpr uint32_t kMaxFormPieces = kMaxVecBytes / 16 + 1;
// What one plan's two forms can take at most: pieces are grouped into runs by their number
// of windows (0 to 16), and a long field is at least kLong bytes of both forms.
constexpr uint32_t kMaxPieces = 2 * kMaxFormPieces;
constexpr uint32_t kMaxSrcs = kMaxPieces * kPiece;
constexpr uint32_t kMaxRuns = 2 * (kPiece + 1);
constexpr uint32_t kMaxLongs = 2 * (kMaxVecBytes / kLong);
constexpr uint32_t kMaxChecks = kMaxFormPieces;

// Byte maps of a build: the source byte of each output byte, or one of these.
constexpr int32_t kFixed = -1;  // a header byte (encoding) or a gap (record)
constexpr int32_t kLeft = -2;   // a long field's byte, copied whole afterwards

// What one build works in: the forms as they are built (then copied to the plan's own
// memory) and the byte maps. Each builder of the plan cache has its own.
struct vec_staging {
    vec_piece pieces[kMaxPieces];
    vec_src srcs[kMaxSrcs];
    vec_run runs[kMaxRuns];
    vec_long longs[kMaxLongs];
    vec_check checks[kMaxChecks];
    int32_t from[kMaxVecBytes];  // encoding byte -> record byte
    int32_t to[kMaxVecBytes];    // record byte (from the lowest field byte) -> encoding byte
    uint8_t hdr_bytes[kMaxVecBytes];
    // One form's pieces while they are built, before they are grouped into runs.
    vec_piece form_pieces[kMaxFormPieces];
    vec_src form_srcs[kMaxFormPieces][16];
    uint32_t form_counts[kMaxFormPieces];
};
vec_staging g_staging[kPlanBuilders];

struct marks {
    uint32_t pieces, srcs, runs, longs, checks;
};

// The pieces of output bytes [0, n) (n >= 16) for `map` (source byte, kFixed: fixed[o] or 0,
// kLeft: any), with windows inside source bytes [0, src_hi) (at least 16 bytes; every mapped
// byte lies there, and no window starts before the lowest mapped byte); `base` is added to every
// output position. The pieces are grouped into runs by their number of windows. False when a pool
// is full.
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
        vec_piece &p = g.form_pieces[built];
        uint32_t &count = g.form_counts[built];
        vec_src *srcs = g.form_srcs[built];
        ++built;
        p.at = base + s;
        count = 0;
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
            vec_src &w = srcs[count++];
            std::memset(w.mask, 0x80, sizeof w.mask);
            w.off = off;
            for (uint32_t j = i; j < kPiece; ++j) {
                if (done[j] || map[s + j] < 0) {
                    continue;
                }
                const auto at = static_cast<uint32_t>(map[s + j]);
                if (at >= off && at < off + kPiece) {
                    w.mask[j] = static_cast<uint8_t>(at - off);
                    done[j] = true;
                }
            }
        }
    }
    // Pieces of header bytes only join those of one window, under a mask that takes none of
    // its bytes, so that a small record is one run.
    bool one_window = false;
    for (uint32_t j = 0; j < built; ++j) {
        one_window = one_window || g.form_counts[j] == 1;
    }
    for (uint32_t j = 0; j < built && one_window; ++j) {
        if (g.form_counts[j] == 0) {
            vec_src &w = g.form_srcs[j][0];
            std::memset(w.mask, 0x80, sizeof w.mask);
            w.off = src_hi - kPiece;
            g.form_counts[j] = 1;
        }
    }
    f.runs = g.runs + m.runs;
    for (uint32_t sources = 0; sources <= kPiece; ++sources) {
        uint32_t in_run = 0;
        for (uint32_t j = 0; j < built; ++j) {
            if (g.form_counts[j] != sources) {
                continue;
            }
            if (in_run == 0) {
                if (m.runs == kMaxRuns) {
                    return false;
                }
                g.runs[m.runs++] = vec_run{sources, 0, m.pieces, m.srcs};
            }
            if (m.pieces == kMaxPieces || kMaxSrcs - m.srcs < sources) {
                return false;
            }
            g.pieces[m.pieces++] = g.form_pieces[j];
            for (uint32_t k = 0; k < sources; ++k) {
                g.srcs[m.srcs++] = g.form_srcs[j][k];
            }
            ++in_run;
            ++g.runs[m.runs - 1].count;
        }
    }
    f.run_count = static_cast<uint32_t>(g.runs + m.runs - f.runs);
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
    // The plan's own memory: the form and its pools, copied from the staging.
    const size_t at_pieces = (sizeof(vec_plan) + 31u) & ~size_t{31};
    const size_t at_srcs = at_pieces + size_t{m.pieces} * sizeof(vec_piece);
    const size_t at_checks = (at_srcs + size_t{m.srcs} * sizeof(vec_src) + 31u) & ~size_t{31};
    const size_t at_runs = at_checks + size_t{m.checks} * sizeof(vec_check);
    const size_t at_longs = at_runs + size_t{m.runs} * sizeof(vec_run);
    const size_t bytes = at_longs + size_t{m.longs} * sizeof(vec_long);
    auto *mem = static_cast<uint8_t *>(plan_claim(bytes));
    if (mem == nullptr) {
        return nullptr;
    }
    auto *pieces = reinterpret_cast<vec_piece *>(mem + at_pieces);
    auto *srcs = reinterpret_cast<vec_src *>(mem + at_srcs);
    auto *checks = reinterpret_cast<vec_check *>(mem + at_checks);
    auto *runs = reinterpret_cast<vec_run *>(mem + at_runs);
    auto *longs = reinterpret_cast<vec_long *>(mem + at_longs);
    std::memcpy(pieces, g.pieces, size_t{m.pieces} * sizeof(vec_piece));
    std::memcpy(srcs, g.srcs, size_t{m.srcs} * sizeof(vec_src));
    std::memcpy(checks, g.checks, size_t{m.checks} * sizeof(vec_check));
    std::memcpy(runs, g.runs, size_t{m.runs} * sizeof(vec_run));
    std::memcpy(longs, g.longs, size_t{m.longs} * sizeof(vec_long));
    v.pieces = pieces;
    v.srcs = srcs;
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

// The pieces of one run, each drawing on `C` windows.
template <uint32_t C>
__attribute__((target("ssse3"))) void run_pieces(const vec_plan &v, const vec_run &r,
                                                 const uint8_t *from, uint8_t *to) {
    const vec_src *s = v.srcs + r.first_src;
    for (const vec_piece *p = v.pieces + r.first_piece, *end = p + r.count; p != end; ++p) {
        __m128i x = load16a(p->fixed);
        for (uint32_t k = 0; k < C; ++k, ++s) {
            x = _mm_or_si128(x, _mm_shuffle_epi8(load16(from + s->off), load16a(s->mask)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + p->at), x);
    }
}

__attribute__((target("ssse3"))) void run_pieces_n(const vec_plan &v, const vec_run &r,
                                                   const uint8_t *from, uint8_t *to) {
    const vec_src *s = v.srcs + r.first_src;
    for (const vec_piece *p = v.pieces + r.first_piece, *end = p + r.count; p != end; ++p) {
        __m128i x = load16a(p->fixed);
        for (uint32_t k = 0; k < r.sources; ++k, ++s) {
            x = _mm_or_si128(x, _mm_shuffle_epi8(load16(from + s->off), load16a(s->mask)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + p->at), x);
    }
}

// Writes the form's output at `to` from the source at `from`.
inline void run_form(const vec_plan &v, const vec_form &f, const uint8_t *from, uint8_t *to) {
    for (const vec_run *r = f.runs, *end = r + f.run_count; r != end; ++r) {
        switch (r->sources) {
            case 0:
                run_pieces<0>(v, *r, from, to);
                break;
            case 1:
                run_pieces<1>(v, *r, from, to);
                break;
            case 2:
                run_pieces<2>(v, *r, from, to);
                break;
            case 3:
                run_pieces<3>(v, *r, from, to);
                break;
            case 4:
                run_pieces<4>(v, *r, from, to);
                break;
            case 5:
                run_pieces<5>(v, *r, from, to);
                break;
            case 6:
                run_pieces<6>(v, *r, from, to);
                break;
            default:
                run_pieces_n(v, *r, from, to);
                break;
        }
    }
    for (const vec_long *l = f.longs, *end = l + f.long_count; l != end; ++l) {
        std::memcpy(to + l->at, from + l->src, l->len);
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
