// x86 only: the vector forms of flat plans (SSSE3 byte shuffles; AVX2 units of two pieces,
// long field copies and header checks; both checked at run time); see codex_vec.h. Built only for
// x86 targets (CMakeLists.txt); every other processor builds codex_vec_none.cpp, where no plan has
// a vector form.
#include "codex_vec.h"

#include <immintrin.h>

#include <cstring>
#include <new>
#include <type_traits>

#if !defined(__x86_64__) && !defined(__i386__)
#error "codex_vec.cpp is built for x86 targets only"
#endif

namespace codex {

// The output is written in 16-byte pieces, two at a time: a unit is two pieces (lanes 0 and
// 1 of a 32-byte vector; normally neighbours, so that the unit is one 32-byte store), each the
// fixed bytes (headers; 0 elsewhere) or-ed with shuffles of 16-byte windows of the source. A
// unit of C window pairs is C + 1 blocks, laid out one after the other: the fixed bytes of
// both pieces, then the shuffle of each window pair (lane 0 takes its bytes from its own
// window, lane 1 from its own; mask byte 0x80: none of this window's bytes). Where one window
// serves both lanes ("shared") it is loaded once into both. Its offsets, also in sequence: the
// output byte of the unit (of each piece, unless they are neighbours), then the source byte
// of each window pair (of each of its two windows, unless shared).
struct alignas(32) vec_block {
    uint8_t b[32];
};

// Units of one kind (number of window pairs, shared windows or not, neighbouring pieces or
// not), stored one after the other: their blocks from first_block, their offsets from
// first_off.
struct vec_run {
    uint32_t sources;
    uint32_t count;
    uint32_t first_block;
    uint32_t first_off;
    bool shared;
    bool next;  // the two pieces are neighbours: one 32-byte store
};

// A long field (32 bytes or more), copied whole once the pieces are written; the pieces
// leave its bytes to it.
struct vec_long {
    uint32_t src;
    uint32_t at;
    uint32_t len;
};

// One direction: the units, each written whole, then the long fields. `units` and `offs` are
// the blocks and offsets of the first run, `unit_count` its number of units and `first_long`
// the first long field (what a form of one run and at most one long field reads, without
// looking at its run or its list of long fields).
struct vec_form {
    const vec_run *runs;
    const vec_long *longs;
    const vec_block *units;
    const uint32_t *offs;
    uint32_t unit_count;
    uint32_t run_count;
    uint32_t long_count;
    vec_long first_long;
};

// 16 or 32 bytes (the plan's check width) of an encoding at `at` that hold header bytes:
// those under `mask` must equal `bytes`.
struct alignas(32) vec_check {
    uint8_t bytes[32];
    uint8_t mask[32];
    uint32_t at;
};

// The whole form: its runners (vec_plan, codex_vec.h), then what they read.
struct vec_body : vec_plan {
    const vec_block *blocks;  // every block of both forms
    const uint32_t *offs;     // every offset of both forms
    vec_form enc;             // pieces of the encoding, windows of the record
    vec_form dec;             // pieces of the record, windows of the encoding (when `decodes`)
    const vec_check *chk;
    uint32_t chk_count;  // even, at least two
    uint32_t chk_width;  // 32 where the processor has 32-byte integer vectors, else 16
    bool wide;           // units and long fields are run with 32-byte vectors
    bool decodes;        // the record's field bytes are contiguous
};

inline const vec_body &body_of(const vec_plan &v) {
    return static_cast<const vec_body &>(v);
}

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
constexpr uint32_t kMaxRuns = 2 * 4 * (kPiece + 1);
constexpr uint32_t kMaxLongs = 2 * (kMaxVecBytes / kLong);
constexpr uint32_t kMaxChecks = kMaxFormPieces;

// Byte maps of a build: the source byte of each output byte, or one of these.
constexpr int32_t kFixed = -1;  // a header byte (encoding) or a gap (record)
constexpr int32_t kLeft = -2;   // a long field's byte, copied whole afterwards

// A 16-byte piece of the output while it is built: its fixed bytes, its byte, the source byte
// of each of its output bytes (kFixed / kLeft: none) and its windows (each a source byte and
// the shuffle that takes its bytes to their places in the piece).
struct piece_build {
    uint8_t fixed[kPiece];
    int32_t src[kPiece];
    uint32_t at;
    uint32_t count;
    uint8_t mask[kPiece][kPiece];
    uint32_t off[kPiece];
};

// A unit while it is built: its two pieces, and whether one window list serves both.
struct unit_build {
    piece_build lane[2];
    uint32_t sources;
    bool shared;
    bool next;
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
    // One form's units while they are built, before they are grouped into runs: by place and
    // by number of windows, the pieces of the latter, and a unit's pieces with one window
    // list for both.
    unit_build by_place[kMaxFormUnits];
    unit_build by_count[kMaxFormUnits];
    piece_build pieces[kMaxFormPieces];
    uint32_t order[kMaxFormPieces];
    piece_build trial[2];
};
vec_staging g_staging[kPlanBuilders];

struct marks {
    uint32_t blocks, offs, runs, longs, checks;
};

// The windows of the pieces `lanes` (one or two) cover their source bytes, taken in order:
// a window starts at the first byte not yet covered (no later than src_hi - 16) and takes
// every byte of every lane that lies in it. With one lane each piece gets its own windows;
// with two, one window list serves both. False when more than 16 windows are needed.
bool cover(piece_build *const *lanes, uint32_t n_lanes, uint32_t src_hi, uint32_t *count,
           uint32_t *offs) {
    bool done[2][kPiece] = {};
    *count = 0;
    for (uint32_t l = 0; l < n_lanes; ++l) {
        for (uint32_t i = 0; i < kPiece; ++i) {
            if (lanes[l]->src[i] < 0 || done[l][i]) {
                continue;
            }
            if (*count == kPiece) {
                return false;
            }
            const auto first = static_cast<uint32_t>(lanes[l]->src[i]);
            const uint32_t off = first < src_hi - kPiece ? first : src_hi - kPiece;
            const uint32_t k = (*count)++;
            offs[k] = off;
            for (uint32_t t = 0; t < n_lanes; ++t) {
                std::memset(lanes[t]->mask[k], 0x80, kPiece);
                for (uint32_t j = 0; j < kPiece; ++j) {
                    const int32_t at = lanes[t]->src[j];
                    if (!done[t][j] && at >= 0 && static_cast<uint32_t>(at) >= off &&
                        static_cast<uint32_t>(at) < off + kPiece) {
                        lanes[t]->mask[k][j] =
                            static_cast<uint8_t>(static_cast<uint32_t>(at) - off);
                        done[t][j] = true;
                    }
                }
            }
        }
    }
    return true;
}

// A piece of output bytes [s, s + 16) for `map`, `base` added to its position.
void make_piece(piece_build &p, const int32_t *map, const uint8_t *fixed, uint32_t s,
                uint32_t base) {
    p.at = base + s;
    for (uint32_t i = 0; i < kPiece; ++i) {
        p.fixed[i] = map[s + i] == kFixed && fixed != nullptr ? fixed[s + i] : 0;
        p.src[i] = map[s + i] >= 0 ? map[s + i] : kFixed;
    }
}

// Covers a unit's two pieces with windows: each its own list, or one list for both when that
// takes no more windows. False when a piece needs more than 16 windows.
bool finish_unit(vec_staging &g, unit_build &u, uint32_t src_hi) {
    uint32_t own = 0;
    for (piece_build *p : {&u.lane[0], &u.lane[1]}) {
        if (!cover(&p, 1, src_hi, &p->count, p->off)) {
            return false;
        }
        own = p->count > own ? p->count : own;
    }
    uint32_t joint = 0;
    uint32_t offs[kPiece];
    g.trial[0] = u.lane[0];
    g.trial[1] = u.lane[1];
    piece_build *tried[2] = {&g.trial[0], &g.trial[1]};
    u.shared = cover(tried, 2, src_hi, &joint, offs) && joint <= own;
    if (u.shared) {
        for (uint32_t l = 0; l < 2; ++l) {
            u.lane[l] = g.trial[l];
            u.lane[l].count = joint;
            std::memcpy(u.lane[l].off, offs, sizeof offs);
        }
    }
    u.sources = u.shared ? joint : own;
    return true;
}

// Whether output bytes [s, s + len) hold anything but long fields' bytes.
bool needed(const int32_t *map, uint32_t s, uint32_t len) {
    bool any = false;
    for (uint32_t i = s; i < s + len; ++i) {
        any = any || map[i] != kLeft;
    }
    return any;
}

// Units by place: each is 32 neighbouring bytes (the last one ending at byte n), or, when n is
// below 32, the pieces at 0 and n - 16. Gives the number of units, or kMaxFormUnits + 1 when a
// piece cannot be covered.
uint32_t units_by_place(vec_staging &g, const int32_t *map, const uint8_t *fixed, uint32_t n,
                        uint32_t base, uint32_t src_hi) {
    uint32_t built = 0;
    const uint32_t step = n >= 2 * kPiece ? 2 * kPiece : n;
    for (uint32_t start = 0; start < n; start += step) {
        const uint32_t s = n < 2 * kPiece ? 0 : start + 2 * kPiece <= n ? start : n - 2 * kPiece;
        const uint32_t s_hi = n < 2 * kPiece ? n - kPiece : s + kPiece;
        if (!needed(map, s, s_hi + kPiece - s)) {
            continue;  // all of it is long fields'
        }
        unit_build &u = g.by_place[built++];
        make_piece(u.lane[0], map, fixed, s, base);
        make_piece(u.lane[1], map, fixed, s_hi, base);
        u.next = s_hi == s + kPiece;
        if (!finish_unit(g, u, src_hi)) {
            return kMaxFormUnits + 1;
        }
    }
    return built;
}

// Units by number of windows: the 16-byte pieces (the last one ending at byte n), ordered by
// their number of windows and paired in that order (an odd last piece with itself: both lanes
// write the same bytes), so that few lanes read windows they do not need.
uint32_t units_by_count(vec_staging &g, const int32_t *map, const uint8_t *fixed, uint32_t n,
                        uint32_t base, uint32_t src_hi) {
    uint32_t built = 0;
    for (uint32_t start = 0; start < n; start += kPiece) {
        const uint32_t s = start + kPiece <= n ? start : n - kPiece;
        if (!needed(map, s, kPiece)) {
            continue;
        }
        piece_build *p = &g.pieces[built++];
        make_piece(*p, map, fixed, s, base);
        if (!cover(&p, 1, src_hi, &p->count, p->off)) {
            return kMaxFormUnits + 1;
        }
    }
    uint32_t placed = 0;
    for (uint32_t c = 0; c <= kPiece; ++c) {
        for (uint32_t j = 0; j < built; ++j) {
            if (g.pieces[j].count == c) {
                g.order[placed++] = j;
            }
        }
    }
    uint32_t units = 0;
    for (uint32_t i = 0; i < built; i += 2) {
        unit_build &u = g.by_count[units++];
        u.lane[0] = g.pieces[g.order[i]];
        u.lane[1] = g.pieces[g.order[i + 1 < built ? i + 1 : i]];
        u.next = u.lane[1].at == u.lane[0].at + kPiece;
        if (!finish_unit(g, u, src_hi)) {
            return kMaxFormUnits + 1;
        }
    }
    return units;
}

// The largest number of window pairs of n units, and whether all of them are shared and all
// neighbours.
struct units_shape {
    uint32_t sources;
    bool shared;
    bool next;
};

units_shape shape_of(const unit_build *units, uint32_t n) {
    units_shape sh{0, true, true};
    for (uint32_t i = 0; i < n; ++i) {
        sh.sources = units[i].sources > sh.sources ? units[i].sources : sh.sources;
        sh.shared = sh.shared && units[i].shared;
        sh.next = sh.next && units[i].next;
    }
    return sh;
}

// Window pairs up to this many have a loop of their own; a form of one run of them (and at
// most one long field) has runners of its own (no loop over runs).
constexpr uint32_t kShaped = 6;

// Roughly the instructions that running n units takes (per unit, per window pair, per run),
// as they are or (`uniform`) all made of the largest number of window pairs, shared only when
// all are and neighbours only when all are: one run.
uint32_t units_cost(const unit_build *units, uint32_t n, bool longs, bool uniform) {
    const units_shape sh = shape_of(units, n);
    uint32_t cost = 0;
    uint32_t kinds = 0;
    bool seen[kPiece + 1][2][2] = {};
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t w = uniform ? sh.sources : units[i].sources;
        const bool shared = uniform ? sh.shared : units[i].shared;
        const bool next = uniform ? sh.next : units[i].next;
        cost += (next ? 7 : 9) + w * ((shared ? 3 : 5) + (w > kShaped ? 3 : 0));
        bool &kind = seen[w][shared ? 1 : 0][next ? 1 : 0];
        kinds += kind ? 0 : 1;
        kind = true;
    }
    const bool own = kinds == 1 && sh.sources >= 1 && sh.sources <= kShaped;
    return cost + (own ? 12 : 25 + 25 * kinds) + (longs ? 5 : 0);
}

// Makes the units uniform (see units_cost).
void make_uniform(unit_build *units, uint32_t n) {
    const units_shape sh = shape_of(units, n);
    for (uint32_t i = 0; i < n; ++i) {
        units[i].sources = sh.sources;
        units[i].shared = sh.shared;
        units[i].next = sh.next;
    }
}

// The units of output bytes [0, n) (n >= 16) for `map` (source byte, kFixed: fixed[o] or 0,
// kLeft: any), with windows inside source bytes [0, src_hi) (at least 16 bytes; every mapped
// byte lies there, and no window starts before the lowest mapped byte); `base` is added to every
// output position. Units by place or by number of windows, whichever runs cheaper; a unit that
// holds only long fields' bytes is left out. Units are grouped into runs by kind. False when a
// pool is full.
bool emit_pieces(vec_staging &g, marks &m, vec_form &f, const int32_t *map, const uint8_t *fixed,
                 uint32_t n, uint32_t base, uint32_t src_hi) {
    const uint32_t n_place = units_by_place(g, map, fixed, n, base, src_hi);
    const uint32_t n_count = units_by_count(g, map, fixed, n, base, src_hi);
    if (n_place > kMaxFormUnits || n_count > kMaxFormUnits) {
        return false;
    }
    // The cheapest of: by place, by count, either made uniform.
    const bool longs = f.long_count != 0;
    uint32_t best = UINT32_MAX;
    unit_build *units = g.by_place;
    uint32_t built = n_place;
    bool uniform = false;
    for (const bool by_place : {true, false}) {
        for (const bool made_uniform : {false, true}) {
            unit_build *u = by_place ? g.by_place : g.by_count;
            const uint32_t nu = by_place ? n_place : n_count;
            const uint32_t cost = units_cost(u, nu, longs, made_uniform);
            if (cost < best) {
                best = cost;
                units = u;
                built = nu;
                uniform = made_uniform;
            }
        }
    }
    if (uniform) {
        make_uniform(units, built);
    }
    const uint32_t first_run = m.runs;
    f.runs = g.runs + first_run;
    for (uint32_t sources = 0; sources <= kPiece; ++sources) {
        for (const bool shared : {true, false}) {
            for (const bool next : {true, false}) {
                bool opened = false;
                for (uint32_t i = 0; i < built; ++i) {
                    const unit_build &u = units[i];
                    if (u.sources != sources || u.shared != shared || u.next != next) {
                        continue;
                    }
                    if (!opened) {
                        if (m.runs == kMaxRuns) {
                            return false;
                        }
                        g.runs[m.runs++] = vec_run{sources, 0, m.blocks, m.offs, shared, next};
                        opened = true;
                    }
                    if (kMaxBlocks - m.blocks < sources + 1 ||
                        kMaxOffs - m.offs < 2 * (sources + 1)) {
                        return false;
                    }
                    const piece_build &a = u.lane[0];
                    const piece_build &b = u.lane[1];
                    vec_block &head = g.blocks[m.blocks++];
                    std::memcpy(head.b, a.fixed, kPiece);
                    std::memcpy(head.b + kPiece, b.fixed, kPiece);
                    g.offs[m.offs++] = a.at;
                    if (!next) {
                        g.offs[m.offs++] = b.at;
                    }
                    for (uint32_t k = 0; k < sources; ++k) {
                        // A lane with fewer windows reads its partner's under a mask that
                        // takes none of its bytes.
                        vec_block &w = g.blocks[m.blocks++];
                        const bool in_a = k < a.count;
                        const bool in_b = k < b.count;
                        std::memset(w.b, 0x80, sizeof w.b);
                        if (in_a) {
                            std::memcpy(w.b, a.mask[k], kPiece);
                        }
                        if (in_b) {
                            std::memcpy(w.b + kPiece, b.mask[k], kPiece);
                        }
                        // Beyond both counts (a uniform run), any window of the pair.
                        const uint32_t spare = a.count != 0   ? a.off[0]
                                               : b.count != 0 ? b.off[0]
                                                              : src_hi - kPiece;
                        const uint32_t off_a = in_a ? a.off[k] : in_b ? b.off[k] : spare;
                        g.offs[m.offs++] = off_a;
                        if (!shared) {
                            g.offs[m.offs++] = in_b ? b.off[k] : off_a;
                        }
                    }
                    ++g.runs[m.runs - 1].count;
                }
            }
        }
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

// The runners of a form of the given shape (its runs still in the staging).
vec_encode_fn pick_encoder(const vec_body &v);
vec_decode_fn pick_decoder(const vec_body &v);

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
    vec_body v{};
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
    // An even number of checks, run two at a time: the last one again when it is odd.
    if ((m.checks - static_cast<uint32_t>(v.chk - g.checks)) % 2 != 0) {
        if (m.checks == kMaxChecks) {
            return nullptr;
        }
        g.checks[m.checks] = g.checks[m.checks - 1];
        ++m.checks;
    }
    v.chk_count = static_cast<uint32_t>(g.checks + m.checks - v.chk);
    if (v.chk_count == 0) {
        return nullptr;  // every flat record has a header; the decoders compare at least one
    }
    v.wide = wide_available();
    v.encode = pick_encoder(v);
    v.decode = pick_decoder(v);
    // The plan's own memory: the form and its pools, copied from the staging.
    const size_t at_blocks = (sizeof(vec_body) + 31u) & ~size_t{31};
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
    for (vec_form *f : {&v.enc, &v.dec}) {
        if (f->run_count != 0) {
            f->units = blocks + f->runs[0].first_block;
            f->offs = offs + f->runs[0].first_off;
            f->unit_count = f->runs[0].count;
        }
        if (f->long_count != 0) {
            f->first_long = f->longs[0];
        }
    }
    return new (mem) vec_body(v);
}

namespace {

__attribute__((target("ssse3"))) inline __m128i load16(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

__attribute__((target("ssse3"))) inline __m128i load16a(const uint8_t *p) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(p));
}

// Offsets of a unit of `w` window pairs of a run's kind.
constexpr uint32_t unit_offs(uint32_t w, bool shared, bool next) {
    return (next ? 1 : 2) + w * (shared ? 1 : 2);
}

// ---- 16-byte vectors (SSSE3) -----------------------------------------------------------------

// The units of one run with 16-byte vectors: each lane on its own.
__attribute__((target("ssse3"), always_inline)) inline void run_narrow(
    const vec_run &r, const vec_block *b, const uint32_t *o, const uint8_t *from, uint8_t *to) {
    const uint32_t w = r.sources;
    const uint32_t at_hi = r.next ? 0 : 1;
    const uint32_t first = r.next ? 1 : 2;
    const uint32_t per = r.shared ? 1 : 2;
    const uint32_t step = unit_offs(w, r.shared, r.next);
    for (const vec_block *end = b + size_t{r.count} * (w + 1); b != end; b += w + 1, o += step) {
        for (uint32_t lane = 0; lane < 2; ++lane) {
            __m128i x = load16a(b[0].b + lane * kPiece);
            for (uint32_t k = 0; k < w; ++k) {
                const uint32_t off = o[first + per * k + (r.shared ? 0 : lane)];
                x = _mm_or_si128(
                    x, _mm_shuffle_epi8(load16(from + off), load16a(b[1 + k].b + lane * kPiece)));
            }
            const uint32_t at = lane == 0 ? o[0] : r.next ? o[0] + kPiece : o[at_hi];
            _mm_storeu_si128(reinterpret_cast<__m128i *>(to + at), x);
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

__attribute__((target("ssse3"))) void run_form_narrow(const vec_body &v, const vec_form &f,
                                                      const uint8_t *from, uint8_t *to) {
    for (const vec_run *r = f.runs, *end = r + f.run_count; r != end; ++r) {
        run_narrow(*r, v.blocks + r->first_block, v.offs + r->first_off, from, to);
    }
    for (const vec_long *l = f.longs, *end = l + f.long_count; l != end; ++l) {
        copy_long_narrow(to + l->at, from + l->src, l->len);
    }
}

// Every check with 16-byte vectors: each check's 16 bytes, or both halves of its 32.
__attribute__((target("ssse3"))) bool headers_match_narrow(const vec_body &v, const uint8_t *p) {
    __m128i diff0 = _mm_setzero_si128();
    __m128i diff1 = _mm_setzero_si128();
    for (uint32_t half = 0; half < v.chk_width; half += kPiece) {
        for (const vec_check *c = v.chk, *end = v.chk + v.chk_count; c != end; c += 2) {
            diff0 = _mm_or_si128(diff0, _mm_and_si128(_mm_xor_si128(load16(p + c[0].at + half),
                                                                    load16a(c[0].bytes + half)),
                                                      load16a(c[0].mask + half)));
            diff1 = _mm_or_si128(diff1, _mm_and_si128(_mm_xor_si128(load16(p + c[1].at + half),
                                                                    load16a(c[1].bytes + half)),
                                                      load16a(c[1].mask + half)));
        }
    }
    diff0 = _mm_or_si128(diff0, diff1);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff0, _mm_setzero_si128())) == 0xFFFF;
}

// The runners without 32-byte vectors (the processor has none, or the test seam switched
// them off). Out of line, so that the 32-byte runners that fall back on them stay small.
__attribute__((target("ssse3"), noinline)) void encode_narrow(const vec_plan &p, const uint8_t *rec,
                                                              uint8_t *out) {
    const vec_body &v = body_of(p);
    run_form_narrow(v, v.enc, rec, out);
}

__attribute__((target("ssse3"), noinline)) vec_match decode_narrow(const vec_plan &p, uint8_t *rec,
                                                                   const uint8_t *at) {
    const vec_body &v = body_of(p);
    if (!headers_match_narrow(v, at)) {
        return vec_match::differ;
    }
    if (!v.decodes) {
        return vec_match::headers_only;
    }
    run_form_narrow(v, v.dec, at, rec);
    return vec_match::decoded;
}

// ---- 32-byte vectors (AVX2) ------------------------------------------------------------------

__attribute__((target("avx2"))) inline __m256i load32a(const uint8_t *p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(p));
}

__attribute__((target("avx2"))) inline __m256i load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// One unit with 32-byte vectors: both lanes at once, the windows of each pair loaded into one
// vector (one window into both lanes when shared), stored in one piece when the pieces are
// neighbours, else each lane at its own piece's byte; `w` window pairs.
template <bool S, bool N>
__attribute__((target("avx2"), always_inline)) inline void unit_wide(const vec_block *b,
                                                                     const uint32_t *o, uint32_t w,
                                                                     const uint8_t *from,
                                                                     uint8_t *to) {
    constexpr uint32_t first = N ? 1 : 2;
    constexpr uint32_t per = S ? 1 : 2;
    __m256i x = load32a(b[0].b);
    for (uint32_t k = 0; k < w; ++k) {
        __m256i src;
        if constexpr (S) {
            src = _mm256_broadcastsi128_si256(load16(from + o[first + k]));
        } else {
            src = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(from + o[first + per * k])),
                                          load16(from + o[first + per * k + 1]), 1);
        }
        x = _mm256_or_si256(x, _mm256_shuffle_epi8(src, load32a(b[1 + k].b)));
    }
    if constexpr (N) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + o[0]), x);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + o[0]), _mm256_castsi256_si128(x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + o[1]), _mm256_extracti128_si256(x, 1));
    }
}

// Window pairs up to this many per unit have their last four units written out with no loop:
// their per-unit work is a handful of instructions, so a loop's compare and branch would be a
// good part of it.
constexpr uint32_t kStraight = 3;

// The n units of one run with 32-byte vectors, `C` window pairs each (`c` when C is 0: a
// number that has no code of its own). Units write bytes of their own pieces only (two
// units may share bytes, and write the same values to them), so their order is free.
template <uint32_t C, bool S, bool N>
__attribute__((target("avx2"), always_inline)) inline void run_wide(const vec_block *b,
                                                                    const uint32_t *o, uint32_t n,
                                                                    uint32_t c, const uint8_t *from,
                                                                    uint8_t *to) {
    const uint32_t w = C != 0 ? C : c;
    const uint32_t step = unit_offs(w, S, N);
    if constexpr (C != 0 && C <= kStraight) {
        constexpr uint32_t bs = C + 1;
        constexpr uint32_t os = unit_offs(C, S, N);
        for (; n > 4; --n, b += bs, o += os) {
            unit_wide<S, N>(b, o, C, from, to);
        }
        switch (n) {
            case 4:
                unit_wide<S, N>(b + 3 * bs, o + 3 * os, C, from, to);
                [[fallthrough]];
            case 3:
                unit_wide<S, N>(b + 2 * bs, o + 2 * os, C, from, to);
                [[fallthrough]];
            case 2:
                unit_wide<S, N>(b + bs, o + os, C, from, to);
                [[fallthrough]];
            case 1:
                unit_wide<S, N>(b, o, C, from, to);
                break;
            default:
                break;
        }
    } else {
        for (const vec_block *end = b + size_t{n} * (w + 1); b != end; b += w + 1, o += step) {
            unit_wide<S, N>(b, o, w, from, to);
        }
    }
}

// One run of any kind with 32-byte vectors.
template <uint32_t C>
__attribute__((target("avx2"), always_inline)) inline void run_wide_kind(
    const vec_run &r, const vec_block *b, const uint32_t *o, const uint8_t *from, uint8_t *to) {
    if (r.shared) {
        if (r.next) {
            run_wide<C, true, true>(b, o, r.count, r.sources, from, to);
        } else {
            run_wide<C, true, false>(b, o, r.count, r.sources, from, to);
        }
    } else if (r.next) {
        run_wide<C, false, true>(b, o, r.count, r.sources, from, to);
    } else {
        run_wide<C, false, false>(b, o, r.count, r.sources, from, to);
    }
}

// 32 bytes from `from` to `to`, `k` 32-byte blocks in.
__attribute__((target("avx2"), always_inline)) inline void copy_block(uint8_t *to,
                                                                      const uint8_t *from,
                                                                      uint32_t k) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + k * kLong), load32(from + k * kLong));
}

// A long field with 32-byte copies, each a plain load and store: the part past the last whole
// block first (one copy ending at the field's end), then the blocks, sixteen a round and the
// last ones with no loop. The source and the destination do not overlap (a record and an
// encoding), so the order of the copies does not matter. Inlined into the decoders of one long
// field (a call there costs a good part of a short field's copy); one copy out of line
// (copy_long_wide) serves every other runner.
__attribute__((target("avx2"), always_inline)) inline void copy_long_body(uint8_t *to,
                                                                          const uint8_t *from,
                                                                          uint32_t len) {
    if (len % kLong != 0) {
        copy_block(to + len - kLong, from + len - kLong, 0);
    }
    uint32_t n = len / kLong;
    for (; n > 16; n -= 16, to += 16 * kLong, from += 16 * kLong) {
        for (uint32_t k = 0; k < 16; ++k) {
            copy_block(to, from, k);
        }
    }
    switch (n) {
        case 16:
            copy_block(to, from, 15);
            [[fallthrough]];
        case 15:
            copy_block(to, from, 14);
            [[fallthrough]];
        case 14:
            copy_block(to, from, 13);
            [[fallthrough]];
        case 13:
            copy_block(to, from, 12);
            [[fallthrough]];
        case 12:
            copy_block(to, from, 11);
            [[fallthrough]];
        case 11:
            copy_block(to, from, 10);
            [[fallthrough]];
        case 10:
            copy_block(to, from, 9);
            [[fallthrough]];
        case 9:
            copy_block(to, from, 8);
            [[fallthrough]];
        case 8:
            copy_block(to, from, 7);
            [[fallthrough]];
        case 7:
            copy_block(to, from, 6);
            [[fallthrough]];
        case 6:
            copy_block(to, from, 5);
            [[fallthrough]];
        case 5:
            copy_block(to, from, 4);
            [[fallthrough]];
        case 4:
            copy_block(to, from, 3);
            [[fallthrough]];
        case 3:
            copy_block(to, from, 2);
            [[fallthrough]];
        case 2:
            copy_block(to, from, 1);
            [[fallthrough]];
        case 1:
            copy_block(to, from, 0);
            break;
        default:
            __builtin_unreachable();  // 1 to 16 blocks are left: a long field is 32 bytes or more
    }
}

__attribute__((target("avx2"), noinline)) void copy_long_wide(uint8_t *to, const uint8_t *from,
                                                              uint32_t len) {
    copy_long_body(to, from, len);
}

__attribute__((target("avx2"), always_inline)) inline void copy_longs_wide(const vec_form &f,
                                                                           const uint8_t *from,
                                                                           uint8_t *to) {
    for (const vec_long *l = f.longs, *end = l + f.long_count; l != end; ++l) {
        copy_long_wide(to + l->at, from + l->src, l->len);
    }
}

// Any form with 32-byte vectors.
__attribute__((target("avx2"))) void run_form_wide(const vec_body &v, const vec_form &f,
                                                   const uint8_t *from, uint8_t *to) {
    for (const vec_run *r = f.runs, *end = r + f.run_count; r != end; ++r) {
        const vec_block *b = v.blocks + r->first_block;
        const uint32_t *o = v.offs + r->first_off;
        switch (r->sources) {
            case 1:
                run_wide_kind<1>(*r, b, o, from, to);
                break;
            case 2:
                run_wide_kind<2>(*r, b, o, from, to);
                break;
            case 3:
                run_wide_kind<3>(*r, b, o, from, to);
                break;
            case 4:
                run_wide_kind<4>(*r, b, o, from, to);
                break;
            case 5:
                run_wide_kind<5>(*r, b, o, from, to);
                break;
            case 6:
                run_wide_kind<6>(*r, b, o, from, to);
                break;
            default:
                run_wide_kind<0>(*r, b, o, from, to);
                break;
        }
    }
    copy_longs_wide(f, from, to);
}

// A form of one run of units of C window pairs (most records) and one long field (`L`) or
// none, with 32-byte vectors: no loop over runs or long fields. `I`: the long field's copy
// inlined.
template <uint32_t C, bool S, bool N, bool L, bool I>
__attribute__((target("avx2"), always_inline)) inline void run_form_wide_one(const vec_form &f,
                                                                             const uint8_t *from,
                                                                             uint8_t *to) {
    run_wide<C, S, N>(f.units, f.offs, f.unit_count, C, from, to);
    if constexpr (L && I) {
        copy_long_body(to + f.first_long.at, from + f.first_long.src, f.first_long.len);
    } else if constexpr (L) {
        copy_long_wide(to + f.first_long.at, from + f.first_long.src, f.first_long.len);
    }
}

// Every check (an even number of them, at least two), two at a time into one sum of
// differences.
__attribute__((target("avx2"), always_inline)) inline __m256i check_diff(const vec_check &c,
                                                                         const uint8_t *p) {
    return _mm256_and_si256(_mm256_xor_si256(load32(p + c.at), load32a(c.bytes)), load32a(c.mask));
}

__attribute__((target("avx2"), always_inline)) inline bool headers_match_wide(const vec_body &v,
                                                                              const uint8_t *p) {
    const vec_check *c = v.chk;
    const vec_check *const end = v.chk + v.chk_count;
    __m256i diff = _mm256_or_si256(check_diff(c[0], p), check_diff(c[1], p));
    for (c += 2; c != end; c += 2) {
        diff = _mm256_or_si256(diff, _mm256_or_si256(check_diff(c[0], p), check_diff(c[1], p)));
    }
    return _mm256_testz_si256(diff, diff) != 0;
}

// The runners with 32-byte vectors. Each one reads the test seam's switch first and, while it
// is off, runs the 16-byte form. A decoder compares every header before it stores the first
// byte of the record.
__attribute__((target("avx2"))) void encode_wide(const vec_plan &p, const uint8_t *rec,
                                                 uint8_t *out) {
    if (!fast(kFastWide)) {
        encode_narrow(p, rec, out);
        return;
    }
    const vec_body &v = body_of(p);
    run_form_wide(v, v.enc, rec, out);
}

template <uint32_t C, bool S, bool N, bool L>
__attribute__((target("avx2"))) void encode_wide_one(const vec_plan &p, const uint8_t *rec,
                                                     uint8_t *out) {
    if (!fast(kFastWide)) {
        encode_narrow(p, rec, out);
        return;
    }
    run_form_wide_one<C, S, N, L, false>(body_of(p).enc, rec, out);
}

// Units and long fields with 32-byte vectors; headers compared 32 bytes at a time (kWideCheck:
// the plan's check width is 32) or 16 (an encoding shorter than 32 bytes).
template <bool kWideCheck>
__attribute__((target("avx2"))) vec_match decode_wide(const vec_plan &p, uint8_t *rec,
                                                      const uint8_t *at) {
    if (!fast(kFastWide)) {
        return decode_narrow(p, rec, at);
    }
    const vec_body &v = body_of(p);
    if (!(kWideCheck ? headers_match_wide(v, at) : headers_match_narrow(v, at))) {
        return vec_match::differ;
    }
    if (!v.decodes) {
        return vec_match::headers_only;
    }
    run_form_wide(v, v.dec, at, rec);
    return vec_match::decoded;
}

template <uint32_t C, bool S, bool N, bool L>
__attribute__((target("avx2"))) vec_match decode_wide_one(const vec_plan &p, uint8_t *rec,
                                                          const uint8_t *at) {
    if (!fast(kFastWide)) {
        return decode_narrow(p, rec, at);
    }
    const vec_body &v = body_of(p);
    if (!headers_match_wide(v, at)) {
        return vec_match::differ;
    }
    run_form_wide_one<C, S, N, L, true>(v.dec, at, rec);
    return vec_match::decoded;
}

// The runners of a form of one run of C window pairs, by its shape.
struct runner_pair {
    vec_encode_fn encode;
    vec_decode_fn decode;
};

template <uint32_t C, bool S, bool N, bool L>
constexpr runner_pair one_of() {
    return {encode_wide_one<C, S, N, L>, decode_wide_one<C, S, N, L>};
}

template <uint32_t C>
runner_pair pick_one(const vec_form &f) {
    const vec_run &r = f.runs[0];
    const uint32_t shape =
        (r.shared ? 4u : 0u) | (r.next ? 2u : 0u) | (f.long_count == 1 ? 1u : 0u);
    switch (shape) {
        case 0:
            return one_of<C, false, false, false>();
        case 1:
            return one_of<C, false, false, true>();
        case 2:
            return one_of<C, false, true, false>();
        case 3:
            return one_of<C, false, true, true>();
        case 4:
            return one_of<C, true, false, false>();
        case 5:
            return one_of<C, true, false, true>();
        case 6:
            return one_of<C, true, true, false>();
        default:
            return one_of<C, true, true, true>();
    }
}

// The runners of a form of one run and at most one long field, or nulls when it has more
// (or no run) or its units have more window pairs than have code of their own.
runner_pair pick_shaped(const vec_form &f) {
    if (f.run_count != 1 || f.long_count > 1) {
        return {nullptr, nullptr};
    }
    switch (f.runs[0].sources) {
        case 1:
            return pick_one<1>(f);
        case 2:
            return pick_one<2>(f);
        case 3:
            return pick_one<3>(f);
        case 4:
            return pick_one<4>(f);
        case 5:
            return pick_one<5>(f);
        case 6:
            return pick_one<6>(f);
        default:
            return {nullptr, nullptr};
    }
}

vec_encode_fn pick_encoder(const vec_body &v) {
    if (!v.wide) {
        return encode_narrow;
    }
    const vec_encode_fn one = pick_shaped(v.enc).encode;
    return one != nullptr ? one : encode_wide;
}

vec_decode_fn pick_decoder(const vec_body &v) {
    if (!v.wide) {
        return decode_narrow;
    }
    if (v.chk_width != 2 * kPiece) {
        return decode_wide<false>;
    }
    const vec_decode_fn one = v.decodes ? pick_shaped(v.dec).decode : nullptr;
    return one != nullptr ? one : decode_wide<true>;
}

}  // namespace

namespace {

// An element's expected bytes and the mask of its header bytes, and the offsets of the
// vectors that cover its header bytes: every `width` bytes from 0 up to the end of its last
// header, the last one ending there or, where that is past the element's end, at the end
// (overlapping its neighbour where the element is not a multiple of the width). The field
// bytes after the last header have no vector of their own.
struct alignas(32) list_form {
    uint8_t want[kMaxListStep];
    uint8_t mask[kMaxListStep];
    uint32_t at[kMaxListStep / kPiece];
    uint32_t chunks;
    uint32_t step;
};

// Vectors of W bytes in the compiler's generic form: list_columns is only ever inlined into
// the functions below, whose targets choose the instructions.
template <uint32_t W>
struct lanes {
    typedef uint64_t V __attribute__((vector_size(W)));
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <uint32_t W>
__attribute__((always_inline)) inline typename lanes<W>::V vload(const uint8_t *p) {
    typename lanes<W>::V v;
    std::memcpy(&v, p, W);
    return v;
}

// Whether the bytes of a under m are those of w.
template <uint32_t W>
__attribute__((always_inline)) inline bool vsame(typename lanes<W>::V a, typename lanes<W>::V w,
                                                 typename lanes<W>::V m) {
    const typename lanes<W>::V d = (a ^ w) & m;
    uint64_t any = 0;
    for (uint32_t i = 0; i < W / 8; ++i) {
        any |= d[i];
    }
    return any == 0;
}

// The OR and the AND of every element's vector at each of the element's offsets: a header
// byte matches in every element exactly when both equal it (a bit set in the header is set
// in all, a bit clear is clear in all), so each vector of each element costs one load, one OR
// and one AND. K (1 to 4) vectors per element, at 0, W, 2W and the last one at f.at[K - 1],
// accumulated in registers, two elements a round; K = 0: every one of f.chunks in turn.
template <uint32_t W, uint32_t K>
__attribute__((always_inline)) inline bool list_columns(const list_form &f, uint32_t n,
                                                        const uint8_t *e) {
    using V = typename lanes<W>::V;
    if constexpr (K != 0) {
        V any[K];
        V all[K];
        for (uint32_t k = 0; k < K; ++k) {
            any[k] = V{} ^ V {};
            all[k] = ~any[k];
        }
        const size_t step = f.step;
        const size_t last = f.at[K - 1];
        const auto one = [&](const uint8_t *at) __attribute__((always_inline)) {
            for (uint32_t k = 0; k + 1 < K; ++k) {
                const V v = vload<W>(at + k * W);
                any[k] |= v;
                all[k] &= v;
            }
            const V v = vload<W>(at + last);
            any[K - 1] |= v;
            all[K - 1] &= v;
        };
        for (uint32_t i = n / 2; i != 0; --i, e += 2 * step) {
            one(e);
            one(e + step);
        }
        if ((n & 1) != 0) {
            one(e);
        }
        for (uint32_t k = 0; k < K; ++k) {
            const uint32_t at = f.at[k];
            const V want = vload<W>(f.want + at);
            const V mask = vload<W>(f.mask + at);
            if (!vsame<W>(any[k], want, mask) || !vsame<W>(all[k], want, mask)) {
                return false;
            }
        }
        return true;
    } else {
        for (uint32_t k = 0; k < f.chunks; ++k) {
            V any = V{} ^ V {};
            V all = ~any;
            const uint8_t *at = e + f.at[k];
            for (uint32_t i = 0; i < n; ++i, at += f.step) {
                const V v = vload<W>(at);
                any |= v;
                all &= v;
            }
            const V want = vload<W>(f.want + f.at[k]);
            const V mask = vload<W>(f.mask + f.at[k]);
            if (!vsame<W>(any, want, mask) || !vsame<W>(all, want, mask)) {
                return false;
            }
        }
        return true;
    }
}
#pragma GCC diagnostic pop

template <uint32_t K>
__attribute__((target("ssse3"))) bool list_narrow(const list_form &f, uint32_t n,
                                                  const uint8_t *e) {
    return list_columns<16, K>(f, n, e);
}

template <uint32_t K>
__attribute__((target("avx2"))) bool list_wide(const list_form &f, uint32_t n, const uint8_t *e) {
    return list_columns<32, K>(f, n, e);
}

}  // namespace

// Out of line, so that its form is on the stack only while it runs.
__attribute__((noinline)) vec_list vec_list_matches(const uint8_t *elem_hdr, const plan_hdr *hdrs,
                                                    uint32_t hdr_count, uint32_t step, uint32_t n,
                                                    const uint8_t *e) {
    if (!shuffle_available() || step < kPiece || step > kMaxListStep) {
        return vec_list::declined;
    }
    const bool wide = step >= 2 * kPiece && wide_available() && fast(kFastWide);
    const uint32_t width = wide ? 2 * kPiece : kPiece;
    list_form f;
    std::memset(f.want, 0, step);
    std::memset(f.mask, 0, step);
    std::memcpy(f.want, elem_hdr, kHdr);
    std::memset(f.mask, 0xFF, kHdr);
    uint32_t hi = kHdr;  // the end of the last header
    for (const plan_hdr *h = hdrs, *end = hdrs + hdr_count; h != end; ++h) {
        std::memcpy(f.want + kHdr + h->pos, h->bytes, kHdr);
        std::memset(f.mask + kHdr + h->pos, 0xFF, kHdr);
        hi = kHdr + h->pos + kHdr > hi ? kHdr + h->pos + kHdr : hi;
    }
    f.step = step;
    f.chunks = 0;
    for (uint32_t at = 0; at + width < hi; at += width) {
        f.at[f.chunks++] = at;
    }
    const uint32_t last = f.chunks * width;
    f.at[f.chunks++] = last + width <= step ? last : step - width;
    // The check of K vectors per element (0: any number), in the width chosen above.
    const auto check = [&](auto vectors) {
        constexpr uint32_t K = decltype(vectors)::value;
        return wide ? list_wide<K>(f, n, e) : list_narrow<K>(f, n, e);
    };
    bool same = false;
    switch (f.chunks) {
        case 1:
            same = check(std::integral_constant<uint32_t, 1>{});
            break;
        case 2:
            same = check(std::integral_constant<uint32_t, 2>{});
            break;
        case 3:
            same = check(std::integral_constant<uint32_t, 3>{});
            break;
        case 4:
            same = check(std::integral_constant<uint32_t, 4>{});
            break;
        default:
            same = check(std::integral_constant<uint32_t, 0>{});
            break;
    }
    return same ? vec_list::match : vec_list::differ;
}

namespace {

// The shuffles of a whole list's field copies: window k of an element's contents starts at
// at[k]; mask[k] gathers from it, into lanes 0 to 7, the record's bytes lo to lo + 7 and,
// into lanes 8 to 15, its bytes hi - 8 to hi - 1 (0x80: a byte of another window), so that
// the two halves are stored at lo and at hi - 8 (overlapping inside the run when it is
// shorter than 16 bytes).
constexpr uint32_t kListWindows = 4;
struct alignas(16) list_copy_form {
    uint8_t mask[kListWindows][kPiece];
    uint32_t at[kListWindows];
    uint32_t windows;
    uint32_t lo, hi;
};

// The form of the plan's copies, or false where they do not fit it (see vec_list_copy).
// Built for each list decoded, so in a few steps per copy: the copies in encoding order
// open the windows (each copy inside one), then each lane takes its byte from the plan's
// last copy of it (copy_list's order: run by run, copy by copy).
bool build_list_copy(const plan &p, list_copy_form *f) {
    if (p.encoded < kPiece) {
        return false;
    }
    struct copy_at {
        uint32_t rec_off, enc_off, width;
    };
    copy_at c[kPiece];
    uint32_t count = 0;
    uint32_t written = 0;  // a bit for each record byte that a copy writes
    for (const plan_run *r = p.runs, *end = p.runs + p.run_count; r != end; ++r) {
        for (const plan_copy *pc = p.copies + r->first, *ce = pc + r->count; pc != ce; ++pc) {
            if (count == kPiece || r->width == 0 || pc->rec_off > kPiece ||
                r->width > kPiece - pc->rec_off) {
                return false;
            }
            c[count++] = {pc->rec_off, pc->enc_off, r->width};
            written |= ((1u << r->width) - 1u) << pc->rec_off;
        }
    }
    if (written == 0) {
        return false;
    }
    const uint32_t lo = static_cast<uint32_t>(__builtin_ctz(written));
    const uint32_t hi = 32u - static_cast<uint32_t>(__builtin_clz(written));
    if (hi - lo < 8 || written != ((1u << hi) - 1u) - ((1u << lo) - 1u)) {
        return false;  // fewer than 8 bytes, or more than one run
    }
    uint32_t order[kPiece];
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t j = i;
        for (; j != 0 && c[order[j - 1]].enc_off > c[i].enc_off; --j) {
            order[j] = order[j - 1];
        }
        order[j] = i;
    }
    uint32_t window[kPiece];
    uint32_t window_end = 0;
    f->windows = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const copy_at &x = c[order[i]];
        if (f->windows == 0 || x.enc_off + x.width > window_end) {
            if (f->windows == kListWindows) {
                return false;
            }
            // Moved back so as to end within the element's contents.
            const uint32_t at = x.enc_off + kPiece <= p.encoded ? x.enc_off : p.encoded - kPiece;
            f->at[f->windows++] = at;
            window_end = at + kPiece;
        }
        window[order[i]] = f->windows - 1;
    }
    uint8_t lane_window[kPiece];
    uint8_t lane_byte[kPiece];
    const auto take = [&](uint32_t lane, uint32_t k, uint32_t src) {
        lane_window[lane] = static_cast<uint8_t>(k);
        lane_byte[lane] = static_cast<uint8_t>(src - f->at[k]);
    };
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t k = window[i];
        for (uint32_t b = 0; b < c[i].width; ++b) {
            const uint32_t at = c[i].rec_off + b;  // lanes 0-7: lo + lane; 8-15: hi - 16 + lane
            if (at - lo < 8) {
                take(at - lo, k, c[i].enc_off + b);
            }
            if (at + 8 >= hi) {
                take(at + kPiece - hi, k, c[i].enc_off + b);
            }
        }
    }
    std::memset(f->mask, 0x80, sizeof f->mask);
    for (uint32_t l = 0; l < kPiece; ++l) {
        f->mask[lane_window[l]][l] = lane_byte[l];
    }
    f->lo = lo;
    f->hi = hi;
    return true;
}

// One record of a list: its bytes gathered from its element's K windows, then stored.
template <uint32_t K>
__attribute__((target("ssse3"), always_inline)) inline void list_copy_one(
    const __m128i *m, const uint8_t *const *from, size_t e_at, uint8_t *to_lo, uint8_t *to_hi) {
    __m128i v = _mm_shuffle_epi8(load16(from[0] + e_at), m[0]);
    for (uint32_t k = 1; k < K; ++k) {
        v = _mm_or_si128(v, _mm_shuffle_epi8(load16(from[k] + e_at), m[k]));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i *>(to_lo), v);
    _mm_storeh_pi(reinterpret_cast<__m64 *>(to_hi), _mm_castsi128_ps(v));  // no alignment
}

// Two records a round.
template <uint32_t K>
__attribute__((target("ssse3"))) void list_copy_run(const list_copy_form &f, uint32_t n,
                                                    uint8_t *rec, uint32_t stride,
                                                    const uint8_t *enc, uint32_t step) {
    __m128i m[K];
    const uint8_t *from[K];
    for (uint32_t k = 0; k < K; ++k) {
        m[k] = load16a(f.mask[k]);
        from[k] = enc + f.at[k];
    }
    uint8_t *to_lo = rec + f.lo;
    uint8_t *to_hi = rec + f.hi - 8;
    const size_t rs = stride;
    const size_t es = step;
    size_t e_at = 0;
    for (uint32_t i = n / 2; i != 0; --i, e_at += 2 * es, to_lo += 2 * rs, to_hi += 2 * rs) {
        list_copy_one<K>(m, from, e_at, to_lo, to_hi);
        list_copy_one<K>(m, from, e_at + es, to_lo + rs, to_hi + rs);
    }
    if ((n & 1) != 0) {
        list_copy_one<K>(m, from, e_at, to_lo, to_hi);
    }
}

}  // namespace

namespace {

// The forms of the lists decoded so far. A plan is never freed nor changed once published
// (codex_plan.cpp), so its form, once built, stands for the rest of the process: a slot is
// claimed once (its key from 0 to kFilling), filled, then published with the plan's address
// (release; a reader's acquire of the key sees the form). A plan whose slots are all taken
// or being filled has its form built on the caller's stack, each call.
constexpr uint32_t kFormSlots = 64;
constexpr uint32_t kFormProbes = 8;
constexpr uintptr_t kFilling = 1;
struct form_slot {
    std::atomic<uintptr_t> key;
    bool fits;
    list_copy_form form;
};
form_slot g_forms[kFormSlots];

// The form of the plan's copies, or null where they do not fit it; `local` is the room for a
// form that has no slot.
const list_copy_form *list_copy_form_of(const plan &p, list_copy_form *local) {
    const auto key = reinterpret_cast<uintptr_t>(&p);
    uint32_t at = static_cast<uint32_t>((key >> 4) * 0x9E3779B1u) % kFormSlots;
    for (uint32_t probe = 0; probe < kFormProbes; ++probe, at = (at + 1) % kFormSlots) {
        form_slot &s = g_forms[at];
        uintptr_t k = s.key.load(std::memory_order_acquire);
        if (k == key) {
            return s.fits ? &s.form : nullptr;
        }
        if (k == 0 && s.key.compare_exchange_strong(k, kFilling, std::memory_order_relaxed)) {
            s.fits = build_list_copy(p, &s.form);
            s.key.store(key, std::memory_order_release);
            return s.fits ? &s.form : nullptr;
        }
        if (k == kFilling) {
            break;
        }
    }
    return build_list_copy(p, local) ? local : nullptr;
}

}  // namespace

bool vec_list_copy(const plan &p, uint32_t n, uint8_t *rec, uint32_t stride, const uint8_t *enc,
                   uint32_t step) {
    if (!shuffle_available() || n < kMinListCopies) {
        return false;
    }
    list_copy_form local;
    const list_copy_form *form = list_copy_form_of(p, &local);
    if (form == nullptr) {
        return false;
    }
    const list_copy_form &f = *form;
    switch (f.windows) {
        case 1:
            list_copy_run<1>(f, n, rec, stride, enc, step);
            break;
        case 2:
            list_copy_run<2>(f, n, rec, stride, enc, step);
            break;
        case 3:
            list_copy_run<3>(f, n, rec, stride, enc, step);
            break;
        default:
            list_copy_run<4>(f, n, rec, stride, enc, step);
            break;
    }
    return true;
}

}  // namespace codex
