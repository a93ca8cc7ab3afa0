// Plans of flat tables and the cache that holds them; see codex_plan.h.
#include "codex_plan.h"

#include "codex_vec.h"

#include <link.h>

#include <atomic>
#include <cstring>

namespace codex {
namespace {

// ---------------------------------------------------------------------------------------
// Read-only memory: the segments of the loaded objects that are never writable, and their
// relocated-then-protected parts, as they were when the first plan was built. An object
// loaded later is not in the list, so its tables take the generic path.

constexpr uint32_t kMaxRanges = 128;
struct range {
    uintptr_t begin;
    uintptr_t end;
};
range g_ranges[kMaxRanges];
uint32_t g_range_count;
bool g_ranges_known;

int note_object(struct dl_phdr_info *info, size_t, void *) {
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && g_range_count < kMaxRanges; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        const bool fixed =
            ph.p_type == PT_GNU_RELRO || (ph.p_type == PT_LOAD && !(ph.p_flags & PF_W));
        if (fixed && ph.p_memsz != 0) {
            const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
            g_ranges[g_range_count++] = range{begin, begin + ph.p_memsz};
        }
    }
    return 0;
}

bool read_only(const void *p, size_t n) {
    if (!g_ranges_known) {
        g_ranges_known = true;
        dl_iterate_phdr(note_object, nullptr);
    }
    const auto at = reinterpret_cast<uintptr_t>(p);
    for (uint32_t i = 0; i < g_range_count; ++i) {
        if (at >= g_ranges[i].begin && at <= g_ranges[i].end && n <= g_ranges[i].end - at) {
            return true;
        }
    }
    return false;
}

// Bytes of a table: its header, its rows and the terminator row.
size_t table_bytes(const pc_tlv_tbl_t *tbl) {
    size_t rows = 1;
    for (const pc_tlv_row_t *row = pc_tlv_tbl_rows(tbl); !is_end(*row); ++row) {
        ++rows;
    }
    return sizeof(pc_tlv_tbl_t) + rows * sizeof(pc_tlv_row_t);
}

// ---------------------------------------------------------------------------------------
// Building a plan. Plans live in fixed pools; a build that fails or runs out of room takes
// nothing from them.

constexpr uint32_t kMaxHdrs = 16384;
constexpr uint32_t kMaxCopies = 16384;
constexpr uint32_t kMaxRuns = 4096;
plan_hdr g_hdrs[kMaxHdrs];
plan_copy g_copies[kMaxCopies];
uint32_t g_copy_width[kMaxCopies];  // width of each copy while its plan is built
plan_run g_runs[kMaxRuns];
uint32_t g_hdrs_used, g_copies_used, g_runs_used;
constexpr uint32_t kMaxImage = 256 * 1024;
alignas(16) uint8_t g_image[kMaxImage];
uint32_t g_image_used;

struct builder {
    uint32_t hdrs;  // pool marks while building
    uint32_t copies;
    uint64_t pos = 0;  // bytes of the encoding so far

    plan_hdr *header(uint64_t len, uint32_t tag, uint8_t format) {
        if (hdrs == kMaxHdrs || pos > UINT32_MAX) {
            return nullptr;
        }
        plan_hdr *h = &g_hdrs[hdrs++];
        h->pos = static_cast<uint32_t>(pos);
        write_header(h->bytes, static_cast<uint32_t>(len), tag, format);
        pos += kHdr;
        return h;
    }
    bool copy(uint64_t rec_off, uint32_t width) {
        if (copies == kMaxCopies || rec_off > UINT32_MAX || pos > UINT32_MAX) {
            return false;
        }
        g_copies[copies] = plan_copy{static_cast<uint32_t>(rec_off), static_cast<uint32_t>(pos)};
        g_copy_width[copies++] = width;
        pos += width;
        return true;
    }
};

// Appends the elements of `tbl` at record offset `base`; false when the table is not flat or
// not read-only. Reports the decoded extent (relative to base) and the levels.
bool flatten(builder &b, const pc_tlv_tbl_t *tbl, uint64_t base, uint32_t depth, uint64_t *extent,
             uint32_t *levels) {
    if (depth > CODEX_MAX_DEPTH || !read_only(tbl, table_bytes(tbl))) {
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
bool copies_overlap(uint32_t first, uint32_t end) {
    for (uint32_t i = first; i < end; ++i) {
        for (uint32_t j = i + 1; j < end; ++j) {
            const uint64_t ei = uint64_t{g_copies[i].rec_off} + g_copy_width[i];
            const uint64_t ej = uint64_t{g_copies[j].rec_off} + g_copy_width[j];
            if (g_copies[i].rec_off < ej && g_copies[j].rec_off < ei) {
                return true;
            }
        }
    }
    return false;
}

// Orders the plan's copies by width (stable) and groups them into runs. Where two rows store
// the same record bytes the copies keep the rows' order, so that a decode leaves the later
// row's bytes, as the generic path does.
bool group_copies(uint32_t first, uint32_t end, uint32_t *runs_end) {
    const bool keep_order = copies_overlap(first, end);
    for (uint32_t i = first + 1; i < end && !keep_order;
         ++i) {  // insertion sort: a few hundred at most
        const plan_copy c = g_copies[i];
        const uint32_t w = g_copy_width[i];
        uint32_t j = i;
        for (; j > first && g_copy_width[j - 1] > w; --j) {
            g_copies[j] = g_copies[j - 1];
            g_copy_width[j] = g_copy_width[j - 1];
        }
        g_copies[j] = c;
        g_copy_width[j] = w;
    }
    uint32_t r = g_runs_used;
    for (uint32_t i = first; i < end;) {
        uint32_t j = i;
        while (j < end && g_copy_width[j] == g_copy_width[i]) {
            ++j;
        }
        if (g_copy_width[i] != 0) {
            if (r == kMaxRuns) {
                return false;
            }
            g_runs[r++] = plan_run{g_copy_width[i], i, j - i};
        }
        i = j;
    }
    *runs_end = r;
    return true;
}

const plan *build_plan(const pc_tlv_tbl_t *tbl, plan *out) {
    builder b{g_hdrs_used, g_copies_used};
    uint64_t extent = 0;
    uint32_t levels = 0;
    uint32_t runs_end = 0;
    if (!flatten(b, tbl, 0, 1, &extent, &levels)) {
        return nullptr;
    }
    // Built while the copies are still in encoding order.
    const vec_plan *vec = build_vec_plan(&g_hdrs[g_hdrs_used], b.hdrs - g_hdrs_used,
                                         &g_copies[g_copies_used], &g_copy_width[g_copies_used],
                                         b.copies - g_copies_used, static_cast<uint32_t>(b.pos));
    if (!group_copies(g_copies_used, b.copies, &runs_end)) {
        return nullptr;
    }
    // The encoding's image: headers in place, fields zero (the encoder copies them over).
    // Worth it only where headers are a good part of the bytes: the image writes the field
    // bytes twice, and long fields (fixed arrays) are better left to their own copies.
    const uint8_t *image = nullptr;
    const uint64_t hdr_bytes = uint64_t{b.hdrs - g_hdrs_used} * kHdr;
    if (hdr_bytes * 2 >= b.pos && b.pos <= kMaxImage - g_image_used) {
        uint8_t *at = g_image + g_image_used;
        for (uint32_t i = g_hdrs_used; i < b.hdrs; ++i) {
            std::memcpy(at + g_hdrs[i].pos, g_hdrs[i].bytes, kHdr);
        }
        image = at;
        g_image_used += static_cast<uint32_t>((b.pos + 15u) & ~uint64_t{15});
        if (g_image_used > kMaxImage) {
            g_image_used = kMaxImage;
        }
    }
    *out = plan{vec,
                image,
                &g_hdrs[g_hdrs_used],
                g_copies,
                &g_runs[g_runs_used],
                b.hdrs - g_hdrs_used,
                runs_end - g_runs_used,
                static_cast<uint32_t>(b.pos),
                static_cast<uint32_t>(extent),
                levels};
    g_hdrs_used = b.hdrs;
    g_copies_used = b.copies;
    g_runs_used = runs_end;
    return out;
}

// ---------------------------------------------------------------------------------------
// The cache: open addressing on the table's address. A slot's table is published last, so a
// reader that sees it sees the whole entry; a slot without a plan marks a table that has
// none.

constexpr uint32_t kSlots = 512;  // a power of two
plan_slot g_slots[kSlots];
plan g_plans[kSlots];
uint32_t g_plans_used;
std::atomic_flag g_lock = ATOMIC_FLAG_INIT;

uint32_t home_of(const pc_tlv_tbl_t *tbl) {
    uint64_t h = reinterpret_cast<uintptr_t>(tbl);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<uint32_t>(h) & (kSlots - 1);
}

const plan *build(const pc_tlv_tbl_t *tbl) {
    if (g_plans_used == kSlots) {
        return nullptr;
    }
    const plan *p = build_plan(tbl, &g_plans[g_plans_used]);
    if (p != nullptr) {
        ++g_plans_used;
    }
    return p;
}

}  // namespace

std::atomic<const plan_slot *> g_front[kFrontSlots];

const plan *flat_plan_slow(const pc_tlv_tbl_t *tbl) {
    uint32_t i = home_of(tbl);
    for (uint32_t probes = 0; probes < kSlots; ++probes, i = (i + 1) & (kSlots - 1)) {
        const pc_tlv_tbl_t *key = g_slots[i].tbl.load(std::memory_order_acquire);
        if (key == tbl) {
            // Published slots never change, so the front may point at this one.
            g_front[front_of(tbl)].store(&g_slots[i], std::memory_order_release);
            return g_slots[i].p;
        }
        if (key != nullptr) {
            continue;
        }
        // An empty slot: the table is not cached. Build under the lock and publish, unless
        // another thread took the slot meanwhile.
        while (g_lock.test_and_set(std::memory_order_acquire)) {
        }
        key = g_slots[i].tbl.load(std::memory_order_relaxed);
        const plan *p = nullptr;
        if (key == nullptr) {
            p = build(tbl);
            // Only a read-only table can be remembered without a plan: any other may be
            // replaced by a flat one at the same address.
            if (p != nullptr || read_only(tbl, sizeof(pc_tlv_tbl_t))) {
                g_slots[i].p = p;
                g_slots[i].tbl.store(tbl, std::memory_order_release);
            }
        } else if (key == tbl) {
            p = g_slots[i].p;
        }
        g_lock.clear(std::memory_order_release);
        if (key == nullptr || key == tbl) {
            return p;
        }
    }
    return nullptr;
}

}  // namespace codex
