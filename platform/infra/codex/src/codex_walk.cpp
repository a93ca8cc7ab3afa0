// Field walk over an encoded record by its table: an explicit stack of frames (one per record
// or array being walked) so that a tool can print any payload item by item. It applies the
// decoder's framing checks; having no record, it takes array counts from the bytes.
#include <cstddef>
#include <cstring>

#include "codex_internal.h"

namespace codex {
namespace {

// One mode per kind of open frame. A kModeRows frame follows the rows of a record's table, a
// kModeValues frame hands out the bare elements of an array, and a kModeRecords frame opens a
// kModeRows frame for each element of an array of records. codex_field_itr_get_next picks the step
// function by the mode of the deepest frame, and a step yields one item, fails or ends the walk.
enum : uint32_t { kModeRows = 1, kModeValues = 2, kModeRecords = 3 };

using frame_t = codex_field_itr_frame_t;

// Makes a failure final: the status stays in the iterator and codex_field_itr_get_next returns it
// from then on, so the steps need not leave their frames in a state that could be resumed.
uint32_t fail(codex_field_itr_t *it, uint32_t offset, uint32_t code) {
    it->status = code;
    it->fault_offset = offset;
    return code;
}

// The item borrows its data and its row: both pointers lead into the caller's buffer and the
// table, which must outlive it.
codex_field_t make_item(uint32_t item, uint32_t depth, const pc_tlv_row_t &row, uint32_t offset,
                        const uint8_t *data, uint32_t len, const pc_tlv_tbl_t *tbl) {
    codex_field_t f{};
    f.item = item;
    f.depth = depth;
    f.tag = row.tag;
    f.kind = row.kind;
    f.width = row.elem_size;
    f.offset = offset;
    f.data = data;
    f.data_len = len;
    f.tbl = tbl;
    f.row = &row;
    return f;
}

// Opens a frame one level below the current one.
uint32_t push(codex_field_itr_t *it, uint32_t mode, const pc_tlv_tbl_t *tbl,
              const pc_tlv_row_t *opener, uint32_t hdr_off, uint32_t len, uint32_t count,
              uint32_t index) {
    // Two limits apply. This one counts open records only, the outermost included; array frames
    // count only against the frame limit below.
    if (mode == kModeRows && it->records >= CODEX_ITR_MAX_DEPTH) {
        return fail(it, hdr_off, CODEX_E_TOO_DEEP);
    }
    // depth is the index of the current frame, so the new frame takes depth + 1, at most
    // CODEX_ITR_MAX_FRAMES - 1.
    if (it->depth + 1 >= CODEX_ITR_MAX_FRAMES) {
        return fail(it, hdr_off, CODEX_E_TOO_DEEP);
    }
    if (mode == kModeRows) {
        ++it->records;
    }
    frame_t &f = it->frames[++it->depth];
    f.tbl = tbl;
    // An array of plain values comes with a null tbl, so the rows may be looked up for a record
    // frame only.
    f.row = mode == kModeRows ? pc_tlv_tbl_rows(tbl) : nullptr;
    f.opener = opener;
    f.pos = hdr_off + kHdr;
    f.end = hdr_off + kHdr + len;
    f.hdr_off = hdr_off;
    f.count = count;
    f.next_index = 0;
    f.index = index;
    f.mode = mode;
    return 0;
}

// Counts the record elements of an array's contents, checking each header.
uint32_t count_records(codex_field_itr_t *it, const pc_tlv_row_t &row, uint32_t start, uint32_t len,
                       uint32_t *count) {
    // Empty contents give a count of 0 and no error. The headers are checked here for the whole
    // array, so a bad element header is reported before the array's begin item is yielded.
    uint32_t pos = 0;
    uint32_t n = 0;
    while (pos < len) {
        header h{};
        const uint32_t st =
            check_element(it->base + start + pos, len - pos, row.tag, CODEX_FMT_RECORD, &h);
        if (st != 0) {
            return fail(it, start + pos, st);
        }
        pos += kHdr + h.len;
        ++n;
    }
    *count = n;
    return 0;
}

// End item of the frame at the current depth, which is then closed.
codex_field_t close_frame(codex_field_itr_t *it) {
    // Needs a depth of at least 1: it reads the frame below and the opener, and the outermost
    // frame has neither. step_rows ends that frame itself.
    const frame_t &f = it->frames[it->depth];
    const pc_tlv_tbl_t *parent_tbl = it->frames[it->depth - 1].tbl;
    const bool record = f.mode == kModeRows;
    // The depth is that of the row that opened the frame, so begin and end items carry the same
    // one.
    codex_field_t out = make_item(record ? CODEX_ITEM_RECORD_END : CODEX_ITEM_ARRAY_END,
                                  it->depth - 1, *f.opener, f.hdr_off, it->base + f.hdr_off + kHdr,
                                  f.end - f.hdr_off - kHdr, record ? f.tbl : parent_tbl);
    out.index = record ? f.index : 0;
    out.count = record ? 0 : f.count;
    if (record) {
        --it->records;
    }
    --it->depth;
    return out;
}

uint32_t step_rows(codex_field_itr_t *it, codex_field_t *out) {
    frame_t &f = it->frames[it->depth];
    if (is_end(*f.row)) {
        // The outermost record may be followed by other bytes: consumed tells the caller where it
        // ended. A nested record must fill its element exactly.
        if (it->depth == 0) {
            it->consumed = f.pos;
            it->status = CODEX_ITR_DONE;
            return CODEX_ITR_DONE;
        }
        if (f.pos != f.end) {
            return fail(it, f.pos, CODEX_E_TRAILING);
        }
        *out = close_frame(it);
        return 0;
    }
    const pc_tlv_row_t &row = *f.row;
    const uint32_t at = f.pos;
    if (!row_ok(row)) {
        return fail(it, at, CODEX_E_BAD_TABLE);
    }
    header h{};
    if (const uint32_t st =
            check_element(it->base + at, f.end - at, row.tag, row_format(row), &h)) {
        return fail(it, at, st);
    }
    const uint32_t depth = it->depth;
    const pc_tlv_tbl_t *tbl = f.tbl;
    // The frame moves past this element before any push, so that it resumes at the next row once
    // the nested frame is closed.
    ++f.row;
    f.pos = at + kHdr + h.len;
    const uint8_t *contents = it->base + at + kHdr;
    switch (row.kind) {
        case PC_TLV_KIND_SINGLE:
            if (row.sub_tbl == nullptr) {
                if (h.len != row.elem_size) {
                    return fail(it, at, CODEX_E_BAD_WIDTH);
                }
                *out = make_item(CODEX_ITEM_VALUE, depth, row, at, contents, h.len, tbl);
                return 0;
            }
            if (const uint32_t st = push(it, kModeRows, row.sub_tbl, &row, at, h.len, 0, 0)) {
                return st;
            }
            *out = make_item(CODEX_ITEM_RECORD_BEGIN, depth, row, at, contents, h.len, row.sub_tbl);
            return 0;
        case PC_TLV_KIND_FIXED:
        case PC_TLV_KIND_COUNTED: {
            uint32_t count = 0;
            uint32_t mode = kModeValues;
            if (row.sub_tbl == nullptr) {
                // A fixed array must have its full length, a counted one any whole number of
                // elements. With elem_size 4 and total 16, a length of 12 fails as a width when
                // fixed but gives 3 elements when counted; a length of 10 fails for both.
                if (row.kind == PC_TLV_KIND_FIXED && h.len != row.total) {
                    return fail(it, at, CODEX_E_BAD_WIDTH);
                }
                if (h.len % row.elem_size != 0) {
                    return fail(it, at, CODEX_E_BAD_COUNT);
                }
                count = h.len / row.elem_size;
            } else {
                mode = kModeRecords;
                if (const uint32_t st = count_records(it, row, at + kHdr, h.len, &count)) {
                    return st;
                }
                // For records the encoded length says nothing about the number, so elements are
                // compared: total 48 and elem_size 16 require exactly 3.
                if (row.kind == PC_TLV_KIND_FIXED && count != row.total / row.elem_size) {
                    return fail(it, at, CODEX_E_BAD_COUNT);
                }
            }
            if (const uint32_t st = push(it, mode, row.sub_tbl, &row, at, h.len, count, 0)) {
                return st;
            }
            *out = make_item(CODEX_ITEM_ARRAY_BEGIN, depth, row, at, contents, h.len, tbl);
            out->count = count;
            return 0;
        }
        // The contents are yielded as raw bytes; the row's callbacks are not called and the length
        // is not compared with the row.
        default:  // PC_TLV_KIND_USER
            *out = make_item(CODEX_ITEM_USER, depth, row, at, contents, h.len, tbl);
            return 0;
    }
}

// Elements have no headers of their own. Reads stay inside the array because step_rows took count
// from a length that elem_size divides; a count of 0 goes straight to the end item.
uint32_t step_values(codex_field_itr_t *it, codex_field_t *out) {
    frame_t &f = it->frames[it->depth];
    if (f.next_index == f.count) {
        *out = close_frame(it);
        return 0;
    }
    const pc_tlv_row_t &row = *f.opener;
    *out = make_item(CODEX_ITEM_VALUE, it->depth, row, f.pos, it->base + f.pos, row.elem_size,
                     it->frames[it->depth - 1].tbl);
    out->index = f.next_index++;
    f.pos += row.elem_size;
    return 0;
}

uint32_t step_records(codex_field_itr_t *it, codex_field_t *out) {
    frame_t &f = it->frames[it->depth];
    if (f.next_index == f.count) {
        if (f.pos != f.end) {
            return fail(it, f.pos, CODEX_E_BAD_COUNT);
        }
        *out = close_frame(it);
        return 0;
    }
    const pc_tlv_row_t &row = *f.opener;
    const uint32_t at = f.pos;
    header h{};
    if (const uint32_t st =
            check_element(it->base + at, f.end - at, row.tag, CODEX_FMT_RECORD, &h)) {
        return fail(it, at, st);
    }
    // The index goes into the pushed frame as well, so that the record's end item can repeat it.
    const uint32_t index = f.next_index++;
    const uint32_t depth = it->depth;
    f.pos = at + kHdr + h.len;
    if (const uint32_t st = push(it, kModeRows, row.sub_tbl, &row, at, h.len, 0, index)) {
        return st;
    }
    *out = make_item(CODEX_ITEM_RECORD_BEGIN, depth, row, at, it->base + at + kHdr, h.len,
                     row.sub_tbl);
    out->index = index;
    return 0;
}

}  // namespace
}  // namespace codex

extern "C" {

// The encoding is not copied, so it must stay in place for the whole walk. A null argument leaves
// the iterator untouched.
uint32_t codex_field_itr_init(codex_field_itr_t *itr, const void *tlv, uint32_t length,
                              const pc_tlv_tbl_t *table, uint32_t flags, uint32_t /*reserved*/) {
    if (itr == nullptr || tlv == nullptr || table == nullptr) {
        return CODEX_E_NULL_ARG;
    }
    // Only the header and the first frame: deeper frames are set up when they are opened.
    std::memset(itr, 0, offsetof(codex_field_itr_t, frames) + sizeof(codex_field_itr_frame_t));
    itr->base = static_cast<const uint8_t *>(tlv);
    itr->length = length;
    itr->flags = flags;
    codex_field_itr_frame_t &top = itr->frames[0];
    top.tbl = table;
    top.row = pc_tlv_tbl_rows(table);
    top.end = length;
    top.mode = codex::kModeRows;
    // push counts nested records only, so the outermost one is counted here.
    itr->records = 1;
    return 0;
}

uint32_t codex_field_itr_get_next(codex_field_itr_t *itr, codex_field_t *out) {
    if (itr == nullptr) {
        return CODEX_E_NULL_ARG;
    }
    if (itr->status != 0) {
        return itr->status;
    }
    // A null out does not touch the status, so the walk can go on with a later call.
    if (out == nullptr) {
        return CODEX_E_NULL_ARG;
    }
    const bool flat = (itr->flags & CODEX_ITR_FLAT) != 0;
    for (;;) {
        // Steps fill a local item, so the caller's out is written only when an item is really
        // yielded.
        codex_field_t item{};
        uint32_t st = 0;
        switch (itr->frames[itr->depth].mode) {
            case codex::kModeRows:
                st = codex::step_rows(itr, &item);
                break;
            case codex::kModeValues:
                st = codex::step_values(itr, &item);
                break;
            default:
                st = codex::step_records(itr, &item);
                break;
        }
        if (st != 0) {
            return st;
        }
        if (flat) {
            // Everything inside a top-level element is still checked, but only the
            // element itself is yielded, once its contents have passed.
            if (item.depth != 0 || item.item == CODEX_ITEM_RECORD_BEGIN ||
                item.item == CODEX_ITEM_ARRAY_BEGIN) {
                continue;
            }
            // The end item stands for the whole element: a top-level record of two values takes
            // four steps, of which the begin item and both values are skipped and the end item
            // comes out as CODEX_ITEM_RECORD.
            if (item.item == CODEX_ITEM_RECORD_END) {
                item.item = CODEX_ITEM_RECORD;
            } else if (item.item == CODEX_ITEM_ARRAY_END) {
                item.item = CODEX_ITEM_ARRAY;
            }
        }
        *out = item;
        return 0;
    }
}

// Finds a top-level element only, as the walk is flat. Elements ahead of it must pass their
// checks, else their error is returned; those after it are not looked at.
uint32_t codex_get_field(const void *tlv, uint32_t length, uint32_t tag, uint32_t occurrence,
                         codex_field_t *out, const pc_tlv_tbl_t *table) {
    if (out == nullptr) {
        return CODEX_E_NULL_ARG;
    }
    codex_field_itr_t it;
    if (const uint32_t st = codex_field_itr_init(&it, tlv, length, table, CODEX_ITR_FLAT, 0)) {
        return st;
    }
    uint32_t seen = 0;
    for (;;) {
        codex_field_t f{};
        const uint32_t st = codex_field_itr_get_next(&it, &f);
        if (st == CODEX_ITR_DONE) {
            return CODEX_E_NOT_FOUND;
        }
        if (st != 0) {
            return st;
        }
        // seen advances on matching tags only, so occurrence counts from 0: 1 asks for the second
        // element with this tag.
        if (f.tag == tag && seen++ == occurrence) {
            *out = f;
            return 0;
        }
    }
}

}  // extern "C"
