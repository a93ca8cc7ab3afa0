// Prepared encodings of flat tables. A table whose rows (and those of every table nested in
// it) are single values, fixed integer arrays and nested records encodes every record to the
// same sequence of element headers: only the field bytes differ. Such a table's plan lists,
// in encoding order, each element's 8 header bytes and the field that follows it, so that
// encoding is a copy per element, decoding a compare of 8 bytes and a copy, and sizing a
// constant.
//
// Plans are kept per table, built on first use. Only tables that lie in read-only memory
// (with every table nested in them) get a plan, since only those cannot change under the
// cache; any other table, and any table that is not flat, takes the engine's generic path,
// which stays the definition of the format: every plan gives the generic path's bytes and
// results, and a decode that the plan cannot confirm is handed to the generic path.
#ifndef CODEX_PLAN_H
#define CODEX_PLAN_H

#include <cstdint>

#include "codex_internal.h"

namespace codex {

struct plan_op {
    uint8_t hdr[kHdr];  // the element header as it is encoded
    uint32_t rec_off;   // offset of the field in the record
    uint32_t width;     // bytes copied after the header; 0 for a nested record's header
};

struct plan {
    const plan_op *ops;
    uint32_t count;    // number of ops
    uint32_t encoded;  // bytes of the encoding
    uint32_t extent;   // decoded size of the record
    uint32_t levels;   // record levels, the table's own included
};

// The plan of `tbl`, or null when the table has none (not flat, not read-only, or the
// cache is full).
const plan *flat_plan(const pc_tlv_tbl_t *tbl);

}  // namespace codex

#endif  // CODEX_PLAN_H
