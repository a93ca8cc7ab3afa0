// Version node CODEX_EXTRAS_0: calls that the library's payload code still makes, to be
// deleted with this file once it reaches the engine through the record families alone.
//
// Records made of values and arrays of flat records, whole arrays at a time. Decoding in two
// passes: a confirming pass that checks every element header and stores nothing but the few
// fields it needs for array counts, and a copying pass that stores the fields of a confirmed
// encoding. Encoding: the prepared bytes of eight elements at a time, then each field across
// the array. See codex.h.
//
// The passes follow the generic decoder's row walk (codex.cpp) step by step and take only
// the cases where its result is certain: on anything else the confirming pass answers "not
// confirmed" and the encoder "not taken", and the caller then takes the generic entry point,
// which gives the fault, its code and its offset.
#include <cstring>

#include "codex_internal.h"
#include "codex_plan.h"

namespace codex {
namespace {

// Largest fixed part kept on the stack while confirming, and largest array element whose
// headers are compared through a mask.
constexpr uint32_t kMaxFixed = 256;
constexpr uint32_t kMaxMasked = 128;

// The kinds of rows the two passes take.
enum class row_shape { value, values, records, other };

row_shape shape_of(const pc_tlv_row_t &row) {
    if (!row_ok(row)) {
        return row_shape::other;
    }
    switch (row.kind) {
        case PC_TLV_KIND_SINGLE:
            return row.sub_tbl == nullptr ? row_shape::value : row_shape::other;
        case PC_TLV_KIND_FIXED:
        case PC_TLV_KIND_COUNTED:
            return row.sub_tbl == nullptr ? row_shape::values : row_shape::records;
        default:
            return row_shape::other;
    }
}

// Elements of an array row, as the generic decoder counts them (a fixed array of integers
// is copied whole and has none).
uint32_t elements_of(const pc_tlv_row_t &row, const uint8_t *rec) {
    if (row.kind == PC_TLV_KIND_FIXED) {
        return row.sub_tbl == nullptr ? 0 : row.total / row.elem_size;
    }
    return row.count(rec);
}

// Bytes of an array's elements in the record.
uint64_t bytes_of(const pc_tlv_row_t &row, uint32_t count) {
    return row.kind == PC_TLV_KIND_FIXED && row.sub_tbl == nullptr
               ? row.total
               : uint64_t{count} * row.elem_size;
}

// Largest room of an array element taken here. Measuring, the generic decoder stores the
// elements of an array in its scratch arena (16 KiB a thread, shared with the outer record's
// fixed part), and fails when one does not fit; larger elements are left to it.
constexpr uint32_t kMaxElementRoom = 8192;

// The plan that the generic decoder would use for every element of an array of records
// decoded at top level: the record level of the outer table takes one level of the depth.
const plan *element_plan(const pc_tlv_row_t &row) {
    const uint32_t room =
        row.sub_tbl->struct_size > row.elem_size ? row.sub_tbl->struct_size : row.elem_size;
    if (room > kMaxElementRoom) {
        return nullptr;
    }
    const plan *p = flat_plan(row.sub_tbl);
    return p != nullptr && 1 + p->levels <= CODEX_MAX_DEPTH ? p : nullptr;
}

// Array elements as they must be: each its own header and the plan's headers (mask 0xFF),
// the field bytes free (mask 0). Eight elements take a whole number of 8-byte words (the
// element's size in bytes), so a block of eight is compared word by word with nothing left
// over; a last word overlapping the one before serves a single element.
struct element_mask {
    uint32_t size;  // 8 + the plan's encoding
    uint64_t image[kMaxMasked];
    uint64_t mask[kMaxMasked];
    uint64_t tail_image, tail_mask;  // of a single element's last 8 bytes
};

inline uint64_t word_at(const uint8_t *p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// One element's bytes as every record encodes to them, its field bytes zero, into
// image[0, 8 + p.encoded); with mask, 0xFF over its header bytes and 0 over its field bytes.
void element_image(const plan &p, uint32_t tag, uint8_t *image, uint8_t *mask) {
    const uint32_t size = kHdr + p.encoded;
    std::memset(image, 0, size);
    write_header(image, p.encoded, tag, CODEX_FMT_RECORD);
    for (uint32_t i = 0; i < p.hdr_count; ++i) {
        std::memcpy(image + kHdr + p.hdrs[i].pos, p.hdrs[i].bytes, kHdr);
    }
    if (mask != nullptr) {
        std::memset(mask, 0, size);
        std::memset(mask, 0xFF, kHdr);
        for (uint32_t i = 0; i < p.hdr_count; ++i) {
            std::memset(mask + kHdr + p.hdrs[i].pos, 0xFF, kHdr);
        }
    }
}

// Copies the first `size` bytes at b after them, so that they are there `times` times.
void repeat(uint8_t *b, uint32_t size, uint32_t times) {
    for (uint32_t e = 1; e < times; ++e) {
        std::memcpy(b + e * size, b, size);
    }
}

void build_mask(const plan &p, uint32_t tag, element_mask *m) {
    const uint32_t size = kHdr + p.encoded;
    m->size = size;
    alignas(8) uint8_t image[8 * kMaxMasked];
    alignas(8) uint8_t mask[8 * kMaxMasked];
    element_image(p, tag, image, mask);
    repeat(image, size, 8);
    repeat(mask, size, 8);
    for (uint32_t w = 0; w < size; ++w) {
        m->image[w] = word_at(image + 8 * w);
        m->mask[w] = word_at(mask + 8 * w);
    }
    m->tail_image = word_at(image + size - 8);
    m->tail_mask = word_at(mask + size - 8);
}

// Whether the `words` words at e carry the masked words of the image: the differences or-ed
// together, one test at the end.
inline bool words_match(const uint64_t *image, const uint64_t *mask, uint32_t words,
                        const uint8_t *e) {
    uint64_t diff = 0;
    for (uint32_t w = 0; w < words; ++w) {
        diff |= (word_at(e + 8 * w) ^ image[w]) & mask[w];
    }
    return diff == 0;
}

// Eight elements from e.
bool block_matches(const element_mask &m, const uint8_t *e) {
    return words_match(m.image, m.mask, m.size, e);
}

// Thirty-two elements from e: four blocks of eight against each word of the image and mask,
// so that each word of them is loaded once for four.
bool blocks_match(const element_mask &m, const uint8_t *e) {
    const uint32_t block = 8 * m.size;
    uint64_t diff = 0;
    for (uint32_t w = 0; w < m.size; ++w) {
        const uint8_t *at = e + 8 * w;
        const uint64_t image = m.image[w];
        diff |= ((word_at(at) ^ image) | (word_at(at + block) ^ image) |
                 (word_at(at + 2 * block) ^ image) | (word_at(at + 3 * block) ^ image)) &
                m.mask[w];
    }
    return diff == 0;
}

// One element at e: its whole words, then its last 8 bytes when a part word is left.
bool element_matches(const element_mask &m, const uint8_t *e) {
    const uint32_t words = m.size / 8;
    if (!words_match(m.image, m.mask, words, e)) {
        return false;
    }
    return m.size % 8 == 0 || ((word_at(e + m.size - 8) ^ m.tail_image) & m.tail_mask) == 0;
}

// Whether the plan's headers are all in place in the encoding at e (after its element
// header), compared one by one: for short lists and elements too large for a mask.
bool headers_match(const plan &p, const uint8_t *e) {
    for (uint32_t i = 0; i < p.hdr_count; ++i) {
        if (std::memcmp(e + p.hdrs[i].pos, p.hdrs[i].bytes, kHdr) != 0) {
            return false;
        }
    }
    return true;
}

// The checks of the generic decoder's element header, without a fault code.
bool element_ok(const uint8_t *at, uint32_t avail, const pc_tlv_row_t &row, header *h) {
    return check_element(at, avail, row.tag, row_format(row), h) == 0;
}

// Confirms the array of flat records of `row` with `count` elements in the contents
// (h.len bytes at c). Reports the end of the last element's decoded bytes.
bool confirm_records(const pc_tlv_row_t &row, const plan &p, uint32_t count, const uint8_t *c,
                     uint32_t len, uint64_t *end) {
    const uint64_t each = uint64_t{kHdr} + p.encoded;
    if (uint64_t{count} * each != len) {
        return false;  // the generic decoder refuses it, or decodes some element generically
    }
    if (each <= kMaxMasked && count >= 8) {
        // All reads lie inside the list's contents, whose length was checked. (The mask
        // costs more to build than a few elements take to check header by header.)
        element_mask m;
        build_mask(p, row.tag, &m);
        uint32_t i = 0;
        for (; i + 32 <= count; i += 32) {
            if (!blocks_match(m, c + uint64_t{i} * each)) {
                return false;
            }
        }
        for (; i + 8 <= count; i += 8) {
            if (!block_matches(m, c + uint64_t{i} * each)) {
                return false;
            }
        }
        for (; i < count; ++i) {
            if (!element_matches(m, c + uint64_t{i} * each)) {
                return false;
            }
        }
    } else {
        uint8_t hdr[kHdr];
        write_header(hdr, p.encoded, row.tag, CODEX_FMT_RECORD);
        for (uint32_t i = 0; i < count; ++i) {  // in order, each header only past the last
            const uint8_t *e = c + uint64_t{i} * each;
            if (std::memcmp(e, hdr, kHdr) != 0 || !headers_match(p, e + kHdr)) {
                return false;
            }
        }
    }
    *end = count == 0 ? 0 : uint64_t{row.offset} + uint64_t{count - 1} * row.elem_size + p.extent;
    return true;
}

template <uint32_t W>
inline void copy_width(const plan_copy *c, uint32_t n, uint8_t *rec, const uint8_t *enc) {
    for (const plan_copy *end = c + n; c != end; ++c) {
        std::memcpy(rec + c->rec_off, enc + c->enc_off, W);
    }
}

// Stores one element's fields: the plan's copies, in runs of one width.
inline void copy_element(const plan &p, uint8_t *rec, const uint8_t *enc) {
    for (const plan_run *r = p.runs, *end = p.runs + p.run_count; r != end; ++r) {
        const plan_copy *c = p.copies + r->first;
        switch (r->width) {
            case 1:
                copy_width<1>(c, r->count, rec, enc);
                break;
            case 2:
                copy_width<2>(c, r->count, rec, enc);
                break;
            case 4:
                copy_width<4>(c, r->count, rec, enc);
                break;
            case 8:
                copy_width<8>(c, r->count, rec, enc);
                break;
            default:
                for (uint32_t i = 0; i < r->count; ++i) {
                    std::memcpy(rec + c[i].rec_off, enc + c[i].enc_off, r->width);
                }
                break;
        }
    }
}

// One field of every element: `count` copies of W bytes, `dst_step` apart at dst and
// `src_step` apart at src. Its offsets stay in registers for the whole array.
template <uint32_t W>
inline void copy_column(uint8_t *dst, const uint8_t *src, uint32_t count, uint32_t dst_step,
                        uint32_t src_step) {
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        std::memcpy(dst, src, W);
        std::memcpy(dst + dst_step, src + src_step, W);
        std::memcpy(dst + 2 * dst_step, src + 2 * src_step, W);
        std::memcpy(dst + 3 * dst_step, src + 3 * src_step, W);
        dst += 4 * dst_step;
        src += 4 * src_step;
    }
    for (; i < count; ++i) {
        std::memcpy(dst, src, W);
        dst += dst_step;
        src += src_step;
    }
}

// Every field of `count` elements, field by field across the array: element i's record at
// rec + i x rec_step and its encoding at enc + i x enc_step; into the records (kToRecord)
// or into the encodings.
template <bool kToRecord>
void copy_columns(const plan &p, uint8_t *rec, uint8_t *enc, uint32_t count, uint32_t rec_step,
                  uint32_t enc_step) {
    const uint32_t dst_step = kToRecord ? rec_step : enc_step;
    const uint32_t src_step = kToRecord ? enc_step : rec_step;
    for (const plan_run *r = p.runs, *end = p.runs + p.run_count; r != end; ++r) {
        for (uint32_t k = 0; k < r->count; ++k) {
            const plan_copy &c = p.copies[r->first + k];
            uint8_t *d = kToRecord ? rec + c.rec_off : enc + c.enc_off;
            const uint8_t *s = kToRecord ? enc + c.enc_off : rec + c.rec_off;
            switch (r->width) {
                case 1:
                    copy_column<1>(d, s, count, dst_step, src_step);
                    break;
                case 2:
                    copy_column<2>(d, s, count, dst_step, src_step);
                    break;
                case 4:
                    copy_column<4>(d, s, count, dst_step, src_step);
                    break;
                case 8:
                    copy_column<8>(d, s, count, dst_step, src_step);
                    break;
                default:
                    for (uint32_t i = 0; i < count; ++i) {
                        std::memcpy(d + uint64_t{i} * dst_step, s + uint64_t{i} * src_step,
                                    r->width);
                    }
                    break;
            }
        }
    }
}

// Stores the fields of `count` elements, element i's record at rec + i x to and its
// encoding at enc + i x from. When no element's record reaches into the next one, the
// copies go field by field across the array (the bytes stored are the same); otherwise
// element by element, in the decoder's order, since a later element overwrites.
void copy_elements(const plan &p, uint8_t *rec, const uint8_t *enc, uint32_t count, uint32_t to,
                   uint32_t from) {
    if (p.extent > to) {
        for (uint32_t i = 0; i < count; ++i) {
            copy_element(p, rec + uint64_t{i} * to, enc + uint64_t{i} * from);
        }
        return;
    }
    copy_columns<true>(p, rec, const_cast<uint8_t *>(enc), count, to, from);
}

bool confirm(const uint8_t *tlv, uint32_t length, const pc_tlv_tbl_t *tbl, uint32_t *size) {
    if (thread_depth() != 0 || tbl->struct_size > kMaxFixed || length == 0) {
        return false;  // inside another record, or nothing to confirm
    }
    // The generic measure's scratch record: fields land in it only where they fit whole.
    alignas(8) uint8_t rec[kMaxFixed];
    const uint32_t window = tbl->struct_size;
    std::memset(rec, 0, window);
    uint64_t ext = window;
    uint32_t pos = 0;
    for (const pc_tlv_row_t *row = pc_tlv_tbl_rows(tbl); !is_end(*row); ++row) {
        const row_shape shape = shape_of(*row);
        header h{};
        if (shape == row_shape::other || !element_ok(tlv + pos, length - pos, *row, &h)) {
            return false;
        }
        const uint8_t *contents = tlv + pos + kHdr;
        uint64_t end = 0;
        if (shape == row_shape::value) {
            if (h.len != row->elem_size) {
                return false;
            }
            if (uint64_t{row->offset} + h.len <= window) {
                std::memcpy(rec + row->offset, contents, h.len);
            }
            end = uint64_t{row->offset} + h.len;
        } else {
            const uint32_t count = elements_of(*row, rec);
            const uint64_t bytes = bytes_of(*row, count);
            if (bytes > UINT32_MAX) {
                return false;
            }
            end = uint64_t{row->offset} + bytes;
            if (shape == row_shape::values) {
                if (h.len != bytes) {
                    return false;
                }
                if (end <= window) {
                    std::memcpy(rec + row->offset, contents, h.len);
                }
            } else {
                const plan *p = element_plan(*row);
                uint64_t last = 0;
                if (p == nullptr || !confirm_records(*row, *p, count, contents, h.len, &last)) {
                    return false;
                }
                end = last > end ? last : end;
            }
        }
        ext = end > ext ? end : ext;
        pos += kHdr + h.len;
    }
    if (pos != length || ext > UINT32_MAX) {
        return false;  // bytes left over: the caller's checks decide what that means
    }
    *size = static_cast<uint32_t>(ext);
    return true;
}

uint32_t copy_confirmed(uint8_t *dest, uint32_t room, const uint8_t *tlv, uint32_t length,
                        const pc_tlv_tbl_t *tbl, uint32_t *size) {
    if (room < tbl->struct_size) {
        return CODEX_E_TOO_LARGE;
    }
    uint64_t ext = tbl->struct_size;
    uint32_t pos = 0;
    for (const pc_tlv_row_t *row = pc_tlv_tbl_rows(tbl); !is_end(*row); ++row) {
        const row_shape shape = shape_of(*row);
        if (shape == row_shape::other) {
            return CODEX_E_BAD_TABLE;
        }
        // Each length is checked against the bytes once more, so that an encoding that was
        // not confirmed is never read or written out of bounds.
        if (length - pos < kHdr) {
            return CODEX_E_TRUNCATED;
        }
        const uint32_t len = pc::load_be32(tlv + pos);
        if (len > length - pos - kHdr) {
            return CODEX_E_TRUNCATED;
        }
        const uint8_t *contents = tlv + pos + kHdr;
        uint64_t end = 0;
        if (shape == row_shape::value) {
            end = uint64_t{row->offset} + row->elem_size;
            if (len != row->elem_size || end > room) {
                return CODEX_E_BAD_WIDTH;
            }
            std::memcpy(dest + row->offset, contents, len);
        } else {
            const uint32_t count = elements_of(*row, dest);
            const uint64_t bytes = bytes_of(*row, count);
            end = uint64_t{row->offset} + bytes;
            if (end > room) {
                return CODEX_E_TOO_LARGE;
            }
            if (shape == row_shape::values) {
                if (len != bytes) {
                    return CODEX_E_BAD_COUNT;
                }
                std::memcpy(dest + row->offset, contents, len);
            } else {
                const plan *p = element_plan(*row);
                if (p == nullptr) {
                    return CODEX_E_BAD_TABLE;
                }
                const uint64_t each = uint64_t{kHdr} + p->encoded;
                if (uint64_t{count} * each != len) {
                    return CODEX_E_BAD_COUNT;
                }
                if (count != 0) {
                    const uint64_t last =
                        uint64_t{row->offset} + uint64_t{count - 1} * row->elem_size + p->extent;
                    if (last > room) {
                        return CODEX_E_TOO_LARGE;
                    }
                    end = last > end ? last : end;
                }
                copy_elements(*p, dest + row->offset, contents + kHdr, count, row->elem_size,
                              static_cast<uint32_t>(each));
            }
        }
        ext = end > ext ? end : ext;
        pos += kHdr + len;
    }
    if (pos != length) {
        return CODEX_E_TRAILING;
    }
    *size = static_cast<uint32_t>(ext);
    return 0;
}

// Rows of a table that encode_direct takes, with what its sizing found for each.
constexpr uint32_t kMaxRows = 16;
struct row_plan {
    row_shape shape;
    uint32_t count;     // elements of an array
    uint32_t contents;  // bytes after the row's header
    const plan *p;      // of an array's records
};

// The whole encoding of a record into `room` bytes at out, or false, with nothing written,
// when it is not taken. The sizes are found first, as the generic encoder's sizing finds
// them, so that nothing is written unless all of it fits.
bool encode_direct(const pc_tlv_tbl_t *tbl, const uint8_t *rec, uint8_t *out, uint32_t room,
                   uint32_t *written) {
    if (thread_depth() != 0) {
        return false;
    }
    row_plan rows[kMaxRows];
    uint32_t n = 0;
    uint64_t total = 0;
    for (const pc_tlv_row_t *row = pc_tlv_tbl_rows(tbl); !is_end(*row); ++row, ++n) {
        if (n == kMaxRows) {
            return false;
        }
        row_plan &rp = rows[n];
        rp = row_plan{shape_of(*row), 0, 0, nullptr};
        uint64_t contents = 0;
        switch (rp.shape) {
            case row_shape::value:
                contents = row->elem_size;
                break;
            case row_shape::values:
                rp.count = elements_of(*row, rec);
                contents = bytes_of(*row, rp.count);
                break;
            case row_shape::records:
                rp.p = element_plan(*row);
                if (rp.p == nullptr || kHdr + rp.p->encoded > kMaxMasked) {
                    return false;
                }
                rp.count = elements_of(*row, rec);
                if (bytes_of(*row, rp.count) > UINT32_MAX) {
                    return false;
                }
                contents = uint64_t{rp.count} * (kHdr + rp.p->encoded);
                break;
            default:
                return false;
        }
        if (contents > UINT32_MAX) {
            return false;
        }
        rp.contents = static_cast<uint32_t>(contents);
        total += kHdr + contents;
    }
    if (total > room) {
        return false;  // also when it would overflow 32 bits
    }
    uint8_t *at = out;
    uint32_t i = 0;
    for (const pc_tlv_row_t *row = pc_tlv_tbl_rows(tbl); !is_end(*row); ++row, ++i) {
        const row_plan &rp = rows[i];
        write_header(at, rp.contents, row->tag, row_format(*row));
        at += kHdr;
        if (rp.shape != row_shape::records) {
            std::memcpy(at, rec + row->offset, rp.contents);
            at += rp.contents;
            continue;
        }
        // Eight elements' prepared bytes at a time, then every field across the array. A few
        // elements get their headers one by one (every byte of an element is a header byte
        // or a field byte, so nothing is left unwritten).
        const uint32_t each = kHdr + rp.p->encoded;
        if (rp.count < 8) {
            for (uint32_t k = 0; k < rp.count; ++k) {
                uint8_t *e = at + k * each;
                write_header(e, rp.p->encoded, row->tag, CODEX_FMT_RECORD);
                for (uint32_t h = 0; h < rp.p->hdr_count; ++h) {
                    std::memcpy(e + kHdr + rp.p->hdrs[h].pos, rp.p->hdrs[h].bytes, kHdr);
                }
            }
        } else {
            alignas(8) uint8_t image[8 * kMaxMasked];
            element_image(*rp.p, row->tag, image, nullptr);
            repeat(image, each, 8);
            uint32_t k = 0;
            for (; k + 8 <= rp.count; k += 8) {
                std::memcpy(at + uint64_t{k} * each, image, 8 * each);
            }
            std::memcpy(at + uint64_t{k} * each, image, uint64_t{rp.count - k} * each);
        }
        copy_columns<false>(*rp.p, const_cast<uint8_t *>(rec + row->offset), at + kHdr, rp.count,
                            row->elem_size, each);
        at += rp.contents;
    }
    *written = static_cast<uint32_t>(total);
    return true;
}

}  // namespace
}  // namespace codex

extern "C" {

uint32_t codex_confirm_sized(const uint8_t *tlv, uint32_t length, const pc_tlv_tbl_t *table,
                             uint32_t *size) {
    if (tlv == nullptr || table == nullptr || size == nullptr) {
        return 0;
    }
    return codex::confirm(tlv, length, table, size) ? 1 : 0;
}

uint32_t codex_decode_confirmed(void *dest, uint32_t room, const uint8_t *tlv, uint32_t length,
                                const pc_tlv_tbl_t *table, uint32_t *size) {
    if (dest == nullptr || tlv == nullptr || table == nullptr || size == nullptr) {
        return CODEX_E_NULL_ARG;
    }
    return codex::copy_confirmed(static_cast<uint8_t *>(dest), room, tlv, length, table, size);
}

uint32_t codex_encode_direct(const pc_tlv_tbl_t *table, const void *record, uint8_t *out,
                             uint32_t room, uint32_t *written) {
    if (table == nullptr || record == nullptr || out == nullptr || written == nullptr) {
        return 0;
    }
    return codex::encode_direct(table, static_cast<const uint8_t *>(record), out, room, written)
               ? 1
               : 0;
}

}  // extern "C"
