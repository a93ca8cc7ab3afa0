// Plans of flat tables and the cache that holds them; see codex_plan.h.
#include "codex_plan.h"

#include "codex_vec.h"

#include <atomic>
#include <cstring>
#include <new>

#include "codex_seam.h"

namespace codex {
namespace {

// ---------------------------------------------------------------------------------------
// Plan memory: one fixed region, taken from the front and never given back (a published
// plan may be read by any thread at any time). Every plan, its vector form and its cache
// entry live here; when the region is spent no more plans are built.

constexpr size_t kPlanMemory = size_t{2} << 20;
alignas(64) uint8_t g_memory[kPlanMemory];
std::atomic<size_t> g_memory_used{0};
std::atomic<bool> g_memory_spent{false};

// ---------------------------------------------------------------------------------------
// Builders: the staging of one build each, taken without waiting (a taken builder is left
// alone, never waited for).

constexpr uint32_t kMaxHdrs = 16384;
constexpr uint32_t kMaxCopies = 16384;
constexpr uint32_t kMaxRuns = 4096;
constexpr uint32_t kMaxSnaps = 256;
constexpr uint32_t kMaxSnapRows = 4096;

struct build_space {
    plan_hdr hdrs[kMaxHdrs];
    plan_copy copies[kMaxCopies];
    uint32_t widths[kMaxCopies];  // width of each copy
    plan_run runs[kMaxRuns];
    table_snap snaps[kMaxSnaps];
    snap_row snap_rows[kMaxSnapRows];
};
build_space g_spaces[kPlanBuilders];
std::atomic<bool> g_taken[kPlanBuilders];

// A free builder, or kPlanBuilders when every one is taken. A taken builder is seen with a
// load, so that looking costs no write.
uint32_t take_builder() {
    for (uint32_t i = 0; i < kPlanBuilders; ++i) {
        if (!g_taken[i].load(std::memory_order_relaxed) &&
            !g_taken[i].exchange(true, std::memory_order_acquire)) {
            return i;
        }
    }
    return kPlanBuilders;
}

void give_back(uint32_t i) {
    g_taken[i].store(false, std::memory_order_release);
}

std::atomic<codex_seam_build_hook> g_build_hook{nullptr};
constexpr uint32_t kMaxDenied = 64;
std::atomic<const pc_tlv_tbl_t *> g_denied[kMaxDenied];

bool denied(const pc_tlv_tbl_t *tbl) {
    for (const auto &d : g_denied) {
        if (d.load(std::memory_order_acquire) == tbl) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// The words of a table that its plan depends on, with those of the tables nested in it:
// for each table (once, however often it is named), its size and its rows up to the
// terminator or up to the first row that a plan cannot take, which is where the build stops.

bool flat_kind(const pc_tlv_row_t &row) {
    return (row.kind == PC_TLV_KIND_SINGLE) ||
           (row.kind == PC_TLV_KIND_FIXED && row.sub_tbl == nullptr);
}

struct snapper {
    build_space &s;
    uint32_t snaps = 0;
    uint32_t rows = 0;
    bool full = false;  // the words did not all fit: no plan may be built from them
};

void snapshot(snapper &sn, const pc_tlv_tbl_t *tbl, uint32_t depth) {
    if (depth > CODEX_MAX_DEPTH || sn.full) {
        return;
    }
    for (uint32_t i = 0; i < sn.snaps; ++i) {
        if (sn.s.snaps[i].tbl == tbl) {
            return;
        }
    }
    if (sn.snaps == kMaxSnaps) {
        sn.full = true;
        return;
    }
    table_snap &t = sn.s.snaps[sn.snaps++];
    const uint32_t first = sn.rows;
    t = table_snap{tbl, &sn.s.snap_rows[first], tbl->struct_size, 0};
    for (const pc_tlv_row_t *row = pc_tlv_tbl_rows(tbl);; ++row) {
        if (sn.rows == kMaxSnapRows) {
            sn.full = true;
            break;
        }
        snap_row &r = sn.s.snap_rows[sn.rows++];
        std::memcpy(r.head, row, sizeof r.head);
        r.total = row->total;
        r.sub_tbl = row->sub_tbl;
        if (is_end(*row) || !row_ok(*row) || !flat_kind(*row)) {
            break;
        }
    }
    t.row_count = sn.rows - first;
    for (uint32_t i = first; i < first + t.row_count; ++i) {
        const pc_tlv_row_t &row = pc_tlv_tbl_rows(tbl)[i - first];
        if (row.kind == PC_TLV_KIND_SINGLE && row.sub_tbl != nullptr) {
            snapshot(sn, row.sub_tbl, depth + 1);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Building a plan in a builder's staging; the plan is then copied to plan memory.

struct builder {
    build_space &s;
    uint32_t hdrs = 0;
    uint32_t copies = 0;
    uint64_t pos = 0;  // bytes of the encoding so far

    plan_hdr *header(uint64_t len, uint32_t tag, uint8_t format) {
        if (hdrs == kMaxHdrs || pos > UINT32_MAX) {
            return nullptr;
        }
        plan_hdr *h = &s.hdrs[hdrs++];
        h->pos = static_cast<uint32_t>(pos);
        write_header(h->bytes, static_cast<uint32_t>(len), tag, format);
        pos += kHdr;
        return h;
    }
    bool copy(uint64_t rec_off, uint32_t width) {
        if (copies == kMaxCopies || rec_off > UINT32_MAX || pos > UINT32_MAX) {
            return false;
        }
        s.copies[copies] = plan_copy{static_cast<uint32_t>(rec_off), static_cast<uint32_t>(pos)};
        s.widths[copies++] = width;
        pos += width;
        return true;
    }
};

// Appends the elements of `tbl` at record offset `base`; false when the table is not flat.
// Reports the decoded extent (relative to base) and the levels.
bool flatten(builder &b, const pc_tlv_tbl_t *tbl, uint64_t base, uint32_t depth, uint64_t *extent,
             uint32_t *levels) {
    if (depth > CODEX_MAX_DEPTH) {
        return false;
    }
    if (denied(tbl)) {
        return false;
    }
    uint64_t ext = tbl->struct_size;
    uint32_t deepest = depth;
    for (const pc_tlv_row_t *row = pc_tlv_tbl_rows(tbl); !is_end(*row); ++row) {
        if (!row_ok(*row)) {
            return false;
        }
        const uint64_t off = base + row->offset;
        uint64_t end = 0;
        const bool value = row->kind == PC_TLV_KIND_SINGLE && row->sub_tbl == nullptr;
        const bool values = row->kind == PC_TLV_KIND_FIXED && row->sub_tbl == nullptr;
        if (value || values) {
            const uint32_t width = value ? row->elem_size : row->total;
            if (b.header(width, row->tag, value ? CODEX_FMT_VALUE : CODEX_FMT_VALUES) == nullptr ||
                !b.copy(off, width)) {
                return false;
            }
            end = uint64_t{row->offset} + width;
        } else if (row->kind == PC_TLV_KIND_SINGLE) {
            plan_hdr *h = b.header(0, row->tag, CODEX_FMT_RECORD);
            const uint64_t start = b.pos;
            uint64_t inner_ext = 0;
            uint32_t inner_levels = 0;
            if (h == nullptr ||
                !flatten(b, row->sub_tbl, off, depth + 1, &inner_ext, &inner_levels) ||
                b.pos - start > UINT32_MAX) {
                return false;
            }
            pc::store_be32(h->bytes, static_cast<uint32_t>(b.pos - start));
            end = uint64_t{row->offset} + inner_ext;
            deepest = inner_levels > deepest ? inner_levels : deepest;
        } else {
            return false;  // counted arrays, arrays of records, user-defined fields
        }
        ext = end > ext ? end : ext;
        if (b.pos > UINT32_MAX || ext > UINT32_MAX) {
            return false;
        }
    }
    *extent = ext;
    *levels = deepest;
    return true;
}

// Whether two of the copies store overlapping record bytes.
bool copies_overlap(const build_space &s, uint32_t first, uint32_t end) {
    for (uint32_t i = first; i < end; ++i) {
        for (uint32_t j = i + 1; j < end; ++j) {
            const uint64_t ei = uint64_t{s.copies[i].rec_off} + s.widths[i];
            const uint64_t ej = uint64_t{s.copies[j].rec_off} + s.widths[j];
            if (s.copies[i].rec_off < ej && s.copies[j].rec_off < ei) {
                return true;
            }
        }
    }
    return false;
}

// The plan's elements in encoding order at `ops` (hdrs + 1 of them), each header with the
// copy of its field (a value's contents follow its header; a nested record's header has
// none), then an op_end. Built while the copies are still in encoding order.
void order_ops(const build_space &s, uint32_t hdrs, uint32_t copies, plan_op *ops) {
    uint32_t c = 0;
    for (uint32_t i = 0; i < hdrs; ++i) {
        plan_op &op = ops[i];
        std::memcpy(op.hdr, s.hdrs[i].bytes, kHdr);
        op.enc_off = s.hdrs[i].pos + kHdr;
        if (c < copies && s.copies[c].enc_off == op.enc_off) {
            op.rec_off = s.copies[c].rec_off;
            op.width = s.widths[c];
            ++c;
        } else {
            op.rec_off = 0;
            op.width = 0;
        }
        op.kind = op_kind_of(op.width);
    }
    ops[hdrs] = plan_op{{}, 0, 0, 0, op_end, {}};
    // Consecutive elements of one fixed width, up to kOpGroup, as one group.
    for (uint32_t i = 0; i < hdrs;) {
        const uint32_t kind = ops[i].kind;
        uint32_t n = 1;
        while (op_groups(kind) && n < kOpGroup && i + n < hdrs && ops[i + n].kind == kind) {
            ++n;
        }
        ops[i].kind = kind + n - 1;
        i += n;
    }
    // Each group's code, and the end's.
    const void *const *const to_enc = op_code(false);
    const void *const *const to_rec = op_code(true);
    for (uint32_t i = 0; i <= hdrs; ++i) {
        ops[i].code[0] = to_enc[ops[i].kind];
        ops[i].code[1] = to_rec[ops[i].kind];
    }
}

// Orders the plan's copies by width (stable) and groups them into runs. Where two rows store
// the same record bytes the copies keep the rows' order, so that a decode leaves the later
// row's bytes, as the generic path does.
bool group_copies(build_space &s, uint32_t first, uint32_t end, uint32_t *runs_end) {
    const bool keep_order = copies_overlap(s, first, end);
    for (uint32_t i = first + 1; i < end && !keep_order;
         ++i) {  // insertion sort: a few hundred at most
        const plan_copy c = s.copies[i];
        const uint32_t w = s.widths[i];
        uint32_t j = i;
        for (; j > first && s.widths[j - 1] > w; --j) {
            s.copies[j] = s.copies[j - 1];
            s.widths[j] = s.widths[j - 1];
        }
        s.copies[j] = c;
        s.widths[j] = w;
    }
    uint32_t r = 0;
    for (uint32_t i = first; i < end;) {
        uint32_t j = i;
        while (j < end && s.widths[j] == s.widths[i]) {
            ++j;
        }
        if (s.widths[i] != 0) {
            if (r == kMaxRuns) {
                return false;
            }
            s.runs[r++] = plan_run{s.widths[i], i, j - i};
        }
        i = j;
    }
    *runs_end = r;
    return true;
}

void *claim(size_t bytes) {
    const size_t want = (bytes + 63u) & ~size_t{63};
    size_t used = g_memory_used.load(std::memory_order_relaxed);
    do {
        if (want > kPlanMemory - used) {
            g_memory_spent.store(true, std::memory_order_relaxed);
            return nullptr;
        }
    } while (!g_memory_used.compare_exchange_weak(used, used + want, std::memory_order_relaxed));
    return g_memory + used;
}

// The plan of `tbl` built in builder `bi`, in plan memory; null when the table is not flat
// or the memory is spent.
const plan *build_plan(uint32_t bi, const pc_tlv_tbl_t *tbl) {
    build_space &s = g_spaces[bi];
    builder b{s};
    uint64_t extent = 0;
    uint32_t levels = 0;
    uint32_t runs_end = 0;
    if (!flatten(b, tbl, 0, 1, &extent, &levels)) {
        return nullptr;
    }
    // Built while the copies are still in encoding order.
    const vec_plan *vec = build_vec_plan(bi, s.hdrs, b.hdrs, s.copies, s.widths, b.copies,
                                         static_cast<uint32_t>(b.pos));
    // The ops in plan memory of their own, while the copies are still in encoding order.
    auto *ops = static_cast<plan_op *>(claim((size_t{b.hdrs} + 1) * sizeof(plan_op)));
    if (ops == nullptr) {
        return nullptr;
    }
    order_ops(s, b.hdrs, b.copies, ops);
    if (!group_copies(s, 0, b.copies, &runs_end)) {
        return nullptr;
    }
    const size_t at_hdrs = (sizeof(plan) + 15u) & ~size_t{15};
    const size_t at_copies = at_hdrs + size_t{b.hdrs} * sizeof(plan_hdr);
    const size_t at_runs = at_copies + size_t{b.copies} * sizeof(plan_copy);
    const size_t bytes = at_runs + size_t{runs_end} * sizeof(plan_run);
    auto *mem = static_cast<uint8_t *>(claim(bytes));
    if (mem == nullptr) {
        return nullptr;
    }
    auto *hdrs = reinterpret_cast<plan_hdr *>(mem + at_hdrs);
    auto *copies = reinterpret_cast<plan_copy *>(mem + at_copies);
    auto *runs = reinterpret_cast<plan_run *>(mem + at_runs);
    std::memcpy(hdrs, s.hdrs, size_t{b.hdrs} * sizeof(plan_hdr));
    std::memcpy(copies, s.copies, size_t{b.copies} * sizeof(plan_copy));
    std::memcpy(runs, s.runs, size_t{runs_end} * sizeof(plan_run));
    // The encoding's image: headers in place, fields zero (the encoder copies them over).
    // Worth it only where headers are a good part of the bytes: the image writes the field
    // bytes twice, and long fields (fixed arrays) are better left to their own copies.
    const uint8_t *image = nullptr;
    const uint64_t hdr_bytes = uint64_t{b.hdrs} * kHdr;
    if (hdr_bytes * 2 >= b.pos) {
        if (auto *at = static_cast<uint8_t *>(claim(static_cast<size_t>(b.pos)))) {
            std::memset(at, 0, static_cast<size_t>(b.pos));
            for (uint32_t i = 0; i < b.hdrs; ++i) {
                std::memcpy(at + s.hdrs[i].pos, s.hdrs[i].bytes, kHdr);
            }
            image = at;
        }
    }
    return new (mem) plan{vec,
                          image,
                          hdrs,
                          copies,
                          runs,
                          ops,
                          b.hdrs,
                          runs_end,
                          static_cast<uint32_t>(b.pos),
                          static_cast<uint32_t>(extent),
                          levels};
}

// A cache entry for `tbl` as it is now, built aside in a free builder; null when every
// builder is taken or the plan memory is spent (the caller then takes the generic path).
const plan_entry *build_entry(const pc_tlv_tbl_t *tbl) {
    if (g_memory_spent.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    const uint32_t bi = take_builder();
    if (bi == kPlanBuilders) {
        return nullptr;
    }
    build_space &s = g_spaces[bi];
    snapper sn{s};
    snapshot(sn, tbl, 1);
    // A plan needs every word it depends on; an entry without a plan may keep fewer (it is
    // never wrong: the generic path defines every result).
    const plan *p = sn.full ? nullptr : build_plan(bi, tbl);
    if (const codex_seam_build_hook hook = g_build_hook.load(std::memory_order_acquire)) {
        hook(tbl);
    }
    const size_t at_snaps = (sizeof(plan_entry) + 15u) & ~size_t{15};
    const size_t at_rows = at_snaps + size_t{sn.snaps} * sizeof(table_snap);
    const size_t bytes = at_rows + size_t{sn.rows} * sizeof(snap_row);
    auto *mem = static_cast<uint8_t *>(claim(bytes));
    const plan_entry *e = nullptr;
    if (mem != nullptr) {
        auto *snaps = reinterpret_cast<table_snap *>(mem + at_snaps);
        auto *rows = reinterpret_cast<snap_row *>(mem + at_rows);
        std::memcpy(rows, s.snap_rows, size_t{sn.rows} * sizeof(snap_row));
        for (uint32_t i = 0; i < sn.snaps; ++i) {
            snaps[i] = s.snaps[i];
            snaps[i].rows = rows + (s.snaps[i].rows - s.snap_rows);
        }
        e = new (mem) plan_entry{tbl, p, snaps, sn.snaps};
    }
    give_back(bi);
    return e;
}

// ---------------------------------------------------------------------------------------
// The cache: open addressing on the table's address, over a few slots from the table's
// home. A slot holds the latest entry of a table; an entry whose table has changed is
// replaced in its slot (with a compare-and-swap, so that of two threads that rebuild it one
// wins and the other uses what it built or what won). Replaced entries stay in plan memory:
// a reader may still hold them.

constexpr uint32_t kSlots = 1024;  // a power of two
constexpr uint32_t kProbes = 16;
std::atomic<const plan_entry *> g_slots[kSlots];

uint32_t home_of(const pc_tlv_tbl_t *tbl) {
    uint64_t h = reinterpret_cast<uintptr_t>(tbl);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<uint32_t>(h) & (kSlots - 1);
}

}  // namespace

std::atomic<const plan_entry *> g_front[kFrontSlots];

std::atomic<bool> g_count_full_checks{false};
std::atomic<uint32_t> g_full_checks{0};

// Every table of the entry, its header and the rows it was built from, inside registered
// objects.
static bool entry_registered(const plan_entry &e) {
    for (const table_snap *s = e.snaps, *end = e.snaps + e.snap_count; s != end; ++s) {
        const size_t bytes = sizeof(pc_tlv_tbl_t) + size_t{s->row_count} * sizeof(pc_tlv_row_t);
        if (!registered_span(s->tbl, bytes)) {
            return false;
        }
    }
    return true;
}

bool entry_checked_anew(const plan_entry &e) {
    // The order is what makes trust sound: the generation is read before the registered
    // objects are looked at, and those before the table words are compared. A table that
    // is found registered is then read while its library is registered (and so loaded and
    // constant), or a withdrawal came in between and moved the generation on from the one
    // stored below. Sequentially consistent loads keep the table reads after them.
    const uint32_t epoch = g_cover_epoch.load();
    const uint32_t gen = g_trust_gen.load();
    const bool registered = entry_registered(e);
    if (!entry_current(e)) {
        return false;
    }
    if (registered) {
        if (e.trusted.load(std::memory_order_relaxed) != gen) {
            e.trusted.store(gen, std::memory_order_relaxed);
        }
    } else if (e.uncovered.load(std::memory_order_relaxed) != epoch) {
        e.uncovered.store(epoch, std::memory_order_relaxed);
    }
    return true;
}

void *plan_claim(size_t bytes) {
    return claim(bytes);
}

const plan *flat_plan_slow(const pc_tlv_tbl_t *tbl) {
    const uint32_t home = home_of(tbl);
    const plan_entry *built = nullptr;
    // Each failed swap means that another thread changed the slot; a few are enough.
    for (uint32_t probe = 0, rounds = 0; probe < kProbes && rounds < kProbes + 8; ++rounds) {
        std::atomic<const plan_entry *> &slot = g_slots[(home + probe) & (kSlots - 1)];
        const plan_entry *e = slot.load(std::memory_order_acquire);
        if (e != nullptr && e->tbl != tbl) {
            ++probe;
            continue;
        }
        if (e != nullptr && (e->trusted.load(std::memory_order_relaxed) ==
                                 g_trust_gen.load(std::memory_order_acquire) ||
                             entry_checked(*e))) {
            g_front[front_of(tbl)].store(e, std::memory_order_release);
            return e->p;
        }
        // No entry for the table yet, or one built from other words: build (once) and
        // publish.
        if (built == nullptr) {
            built = build_entry(tbl);
            if (built == nullptr) {
                return nullptr;
            }
        }
        if (slot.compare_exchange_strong(e, built, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
            g_front[front_of(tbl)].store(built, std::memory_order_release);
            return built->p;
        }
    }
    // No slot for it: what was built still describes the table as it was read.
    return built != nullptr ? built->p : nullptr;
}

}  // namespace codex

extern "C" {

void codex_seam_set_build_hook(codex_seam_build_hook hook) {
    codex::g_build_hook.store(hook, std::memory_order_release);
}

void codex_seam_deny_plan(const pc_tlv_tbl_t *table) {
    for (auto &d : codex::g_denied) {
        const pc_tlv_tbl_t *none = nullptr;
        if (d.compare_exchange_strong(none, table, std::memory_order_acq_rel)) {
            return;
        }
    }
}

uint32_t codex_seam_full_checks(void) {
    codex::g_count_full_checks.store(true, std::memory_order_relaxed);
    return codex::g_full_checks.load(std::memory_order_relaxed);
}

uint32_t codex_seam_plan_size(const pc_tlv_tbl_t *table) {
    const codex::plan *p = table != nullptr ? codex::flat_plan(table) : nullptr;
    return p != nullptr ? p->encoded : 0;
}

}  // extern "C"
