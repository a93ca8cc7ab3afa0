// Plans of flat tables and the cache that holds them; see codex_plan.h.
#include "codex_plan.h"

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
        const bool fixed = ph.p_type == PT_GNU_RELRO || (ph.p_type == PT_LOAD && !(ph.p_flags & PF_W));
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
// Building a plan.

constexpr uint32_t kMaxOps = 16384;
plan_op g_ops[kMaxOps];
uint32_t g_ops_used;

struct builder {
    uint32_t first;  // first op of the plan being built
    uint32_t used;   // ops taken so far (absolute index)

    plan_op *take() { return used < kMaxOps ? &g_ops[used++] : nullptr; }
};

void set_header(plan_op *op, uint64_t len, uint32_t tag, uint8_t format) {
    write_header(op->hdr, static_cast<uint32_t>(len), tag, format);
}

// Appends the ops of `tbl` at record offset `base`; false when the table is not flat or not
// read-only. Reports the encoded bytes, the decoded extent (relative to base) and the levels.
bool flatten(builder &b, const pc_tlv_tbl_t *tbl, uint64_t base, uint32_t depth,
             uint64_t *encoded, uint64_t *extent, uint32_t *levels) {
    if (depth > CODEX_MAX_DEPTH || !read_only(tbl, table_bytes(tbl))) {
        return false;
    }
    uint64_t size = 0;
    uint64_t ext = tbl->struct_size;
    uint32_t deepest = depth;
    for (const pc_tlv_row_t *row = pc_tlv_tbl_rows(tbl); !is_end(*row); ++row) {
        if (!row_ok(*row)) {
            return false;
        }
        const uint64_t off = base + row->offset;
        plan_op *op = b.take();
        if (op == nullptr || off > UINT32_MAX) {
            return false;
        }
        uint64_t end = 0;
        if (row->kind == PC_TLV_KIND_SINGLE && row->sub_tbl == nullptr) {
            set_header(op, row->elem_size, row->tag, CODEX_FMT_VALUE);
            op->width = row->elem_size;
            size += kHdr + row->elem_size;
            end = uint64_t{row->offset} + row->elem_size;
        } else if (row->kind == PC_TLV_KIND_FIXED && row->sub_tbl == nullptr) {
            set_header(op, row->total, row->tag, CODEX_FMT_VALUES);
            op->width = row->total;
            size += kHdr + row->total;
            end = uint64_t{row->offset} + row->total;
        } else if (row->kind == PC_TLV_KIND_SINGLE) {
            uint64_t inner = 0;
            uint64_t inner_ext = 0;
            uint32_t inner_levels = 0;
            if (!flatten(b, row->sub_tbl, off, depth + 1, &inner, &inner_ext, &inner_levels)) {
                return false;
            }
            if (inner > UINT32_MAX) {
                return false;
            }
            set_header(op, inner, row->tag, CODEX_FMT_RECORD);
            op->width = 0;
            size += kHdr + inner;
            end = uint64_t{row->offset} + inner_ext;
            deepest = inner_levels > deepest ? inner_levels : deepest;
        } else {
            return false;  // counted arrays, arrays of records, user-defined fields
        }
        op->rec_off = static_cast<uint32_t>(off);
        ext = end > ext ? end : ext;
        if (size > UINT32_MAX || ext > UINT32_MAX) {
            return false;
        }
    }
    *encoded = size;
    *extent = ext;
    *levels = deepest;
    return true;
}

// ---------------------------------------------------------------------------------------
// The cache: open addressing on the table's address. A slot's table is published last, so a
// reader that sees it sees the whole entry; a slot without a plan marks a table that has
// none.

constexpr uint32_t kSlots = 512;  // a power of two
struct slot {
    std::atomic<const pc_tlv_tbl_t *> tbl;
    const plan *p;
};
slot g_slots[kSlots];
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
    builder b{g_ops_used, g_ops_used};
    uint64_t encoded = 0;
    uint64_t extent = 0;
    uint32_t levels = 0;
    if (g_plans_used == kSlots || !flatten(b, tbl, 0, 1, &encoded, &extent, &levels)) {
        return nullptr;  // the ops taken are given back
    }
    plan &p = g_plans[g_plans_used++];
    p = plan{&g_ops[b.first], b.used - b.first, static_cast<uint32_t>(encoded),
             static_cast<uint32_t>(extent), levels};
    g_ops_used = b.used;
    return &p;
}

}  // namespace

const plan *flat_plan(const pc_tlv_tbl_t *tbl) {
    uint32_t i = home_of(tbl);
    for (uint32_t probes = 0; probes < kSlots; ++probes, i = (i + 1) & (kSlots - 1)) {
        const pc_tlv_tbl_t *key = g_slots[i].tbl.load(std::memory_order_acquire);
        if (key == tbl) {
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
