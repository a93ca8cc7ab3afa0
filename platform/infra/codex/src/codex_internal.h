// Pieces shared by the engine's encoder, decoder and walk: the element header and the checks
// that every operation applies to a table row.
#ifndef CODEX_INTERNAL_H
#define CODEX_INTERNAL_H

#include <atomic>
#include <cstdint>

#include "codex.h"
#include "pc_bytes.h"

namespace codex {

constexpr uint32_t kHdr = CODEX_HDR_SIZE;
constexpr uint32_t kMaxTag = 0xFFFFu;

// Format byte that a row's element carries; 0 for a row the engine cannot use.
inline uint8_t row_format(const pc_tlv_row_t &row) {
    switch (row.kind) {
        case PC_TLV_KIND_SINGLE:
            return row.sub_tbl != nullptr ? CODEX_FMT_RECORD : CODEX_FMT_VALUE;
        case PC_TLV_KIND_FIXED:
        case PC_TLV_KIND_COUNTED:
            return row.sub_tbl != nullptr ? CODEX_FMT_RECORDS : CODEX_FMT_VALUES;
        case PC_TLV_KIND_USER:
            return CODEX_FMT_USER;
        default:
            return 0;
    }
}

// Whether the engine can use a (non-terminator) row.
inline bool row_ok(const pc_tlv_row_t &row) {
    if (row.tag > kMaxTag) {
        return false;
    }
    switch (row.kind) {
        case PC_TLV_KIND_SINGLE:
            return row.sub_tbl != nullptr || row.elem_size != 0;
        case PC_TLV_KIND_FIXED:
            // An integer array is copied whole; records need a whole number of them.
            return row.elem_size != 0 && (row.sub_tbl == nullptr || row.total % row.elem_size == 0);
        case PC_TLV_KIND_COUNTED:
            return row.elem_size != 0 && row.count != nullptr;
        case PC_TLV_KIND_USER:
            return row.encode != nullptr && row.decode != nullptr && row.data_size != nullptr;
        default:
            return false;
    }
}

inline bool is_end(const pc_tlv_row_t &row) {
    return row.kind == PC_TLV_KIND_END;
}

struct header {
    uint32_t len;
    uint32_t tag;
    uint8_t format;
    uint8_t reserved;
};

// Caller has checked that 8 bytes are present at p.
inline header read_header(const uint8_t *p) {
    return header{pc::load_be32(p), pc::load_be16(p + 4), p[6], p[7]};
}

inline void write_header(uint8_t *p, uint32_t len, uint32_t tag, uint8_t format) {
    pc::store_be32(p, len);
    pc::store_be16(p + 4, static_cast<uint16_t>(tag));
    p[6] = format;
    p[7] = 0;
}

// Checks an element header at p (avail bytes present from p) against the tag and format
// that its row gives. On success the contents are h->len bytes from p + 8, all present.
inline uint32_t check_element(const uint8_t *p, uint32_t avail, uint32_t tag, uint8_t format,
                              header *h) {
    if (avail < kHdr) {
        return CODEX_E_TRUNCATED;
    }
    *h = read_header(p);
    if (h->tag != tag) {
        return CODEX_E_BAD_TAG;
    }
    if (h->format != format || h->reserved != 0) {
        return CODEX_E_BAD_FORMAT;
    }
    if (h->len > avail - kHdr) {
        return CODEX_E_TRUNCATED;
    }
    return 0;
}

// Fast paths. The generic walker (codex.cpp) is the definition of the format; each fast path
// is private to the engine, reached from the walker through a named hook, and declines
// without writing anything a caller can see, so that the walker's result stands. Every one
// is on in production; the test seam (codex_seam.h) switches them off one by one to show
// that results do not change.
enum : uint32_t {
    kFastPlans = 1u << 0,       // prepared plans of flat tables (codex_plan.h)
    kFastVectors = 1u << 1,     // the plans' vector form (codex_vec.h)
    kFastArrays = 1u << 2,      // arrays of flat records: one plan lookup and room check
    kFastResolvers = 1u << 3,   // user-defined fields by the carried record's plan
    kFastLists = 1u << 4,       // arrays of flat records copied a field across all elements
    kFastHeldRuns = 1u << 5,    // arrays of resolved user-defined fields: plans kept per array
    kFastWide = 1u << 6,        // the vector form's 32-byte vectors, where the processor has them
    kFastListChecks = 1u << 7,  // whole-list header checks by the vector form (codex_vec.h)
    kFastListCopies = 1u << 8,  // whole-list field copies by byte shuffles (codex_vec.h)
    kFastAll = (1u << 9) - 1u,
};
// The engine's shared words are declared hidden (as their definitions are), so that every
// read of them is one load relative to the code, not a load of their address first.
__attribute__((visibility("hidden"))) extern std::atomic<uint32_t> g_fast;
inline bool fast(uint32_t which) {
    return (g_fast.load(std::memory_order_relaxed) & which) != 0;
}

// Records that this thread is nesting now, across re-entry through user-defined callbacks
// (0 outside every engine call).
uint32_t thread_depth();

}  // namespace codex

#endif  // CODEX_INTERNAL_H
