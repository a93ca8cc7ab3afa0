// Room for a record decoded from outside bytes (library-internal).
//
// X_to_struct bounds what the engine reads (its length) but not what it writes: it has no
// room argument, and X_get_struct_sz takes no length at all. So a record from outside is
// decoded into room large enough for any record that its bytes can hold, and only then sized
// and placed. That bound comes from the record's table and the length alone, with two
// properties of the element format that the engine interface fixes: every element begins with
// an 8-byte header (so an array of records decoded from `length` bytes has at most
// length / 8 of them, and so have all the arrays nested in them together), and an integer's
// contents are its bytes (so an array of w-byte integers has at most length / w of them).
//
//   bound(table, length) = fixed + per_header x (length / 8) + per_byte x length
//
// `fixed` is the table's struct size. A counted array of records adds to per_header what one
// element can take (the fixed and per-header terms of its sub-table) and to per_byte the
// sub-table's per-byte term; a counted array of integers adds 1 to per_byte (its elements
// never take more bytes than they were decoded from); a nested record adds its sub-table's
// variable terms. A user-defined field adds nothing: the library's callbacks decode within
// the field's record (a port command is at most PORT_CFG_CMD_SIZE bytes, the struct size of
// its table).
#ifndef PC_ROOM_H
#define PC_ROOM_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pc_codec.h"

namespace pc::room {

inline constexpr uint32_t kHeaderBytes = 8;
// Deeper tables than this are not bounded (the engine refuses such nesting anyway).
inline constexpr uint32_t kMaxDepth = 16;
inline constexpr uint64_t kUnbounded = UINT64_MAX;

struct terms {
    uint64_t fixed;
    uint64_t per_header;
    uint64_t per_byte;
};

namespace detail {

constexpr uint64_t sat_add(uint64_t a, uint64_t b) {
    return a > kUnbounded - b ? kUnbounded : a + b;
}

constexpr uint64_t sat_mul(uint64_t a, uint64_t b) {
    return b != 0 && a > kUnbounded / b ? kUnbounded : a * b;
}

inline terms terms_at(const pc_tlv_tbl_t *tbl, uint32_t depth) {
    if (depth >= kMaxDepth) {
        return {kUnbounded, kUnbounded, kUnbounded};
    }
    terms t{tbl->struct_size, 0, 0};
    for (const pc_tlv_row_t *row = pc_tlv_tbl_rows(tbl); !pc_tlv_row_is_end(row); ++row) {
        if (row->kind == PC_TLV_KIND_COUNTED && row->sub_tbl == nullptr) {
            t.per_byte = sat_add(t.per_byte, 1);
        } else if (row->kind == PC_TLV_KIND_COUNTED) {
            const terms sub = terms_at(row->sub_tbl, depth + 1);
            t.per_header = sat_add(t.per_header, sat_add(sub.fixed, sub.per_header));
            t.per_byte = sat_add(t.per_byte, sub.per_byte);
        } else if (row->kind == PC_TLV_KIND_SINGLE && row->sub_tbl != nullptr) {
            const terms sub = terms_at(row->sub_tbl, depth + 1);
            t.per_header = sat_add(t.per_header, sub.per_header);
            t.per_byte = sat_add(t.per_byte, sub.per_byte);
        }
    }
    return t;
}

}  // namespace detail

// The terms of a table's bound.
inline terms terms_of(const pc_tlv_tbl_t *tbl) {
    return detail::terms_at(tbl, 0);
}

// Bytes that decoding a record of `tbl` from `length` bytes can write (kUnbounded when that
// does not fit 64 bits).
inline uint64_t bound(const terms &t, uint32_t length) {
    const uint64_t v = detail::sat_add(detail::sat_mul(t.per_header, length / kHeaderBytes),
                                       detail::sat_mul(t.per_byte, length));
    return detail::sat_add(t.fixed, v);
}

inline uint64_t bound(const pc_tlv_tbl_t *tbl, uint32_t length) {
    return bound(terms_of(tbl), length);
}

// Copies from `src` to `dst` the bytes of a record of `tbl` that its rows carry, and no
// other: bytes that no row describes (a gap in a record) are left as they are at `dst`, as a
// decode into `dst` would have left them. Counts are read from `src` by the rows' getters.
// The adjacent bytes of a table's plain rows are copied as one run.
class carried_copy {
  public:
    static constexpr uint32_t kMaxSpans = 16;

    // False when a table is too deep or has more separate runs than kMaxSpans.
    static bool copy(const pc_tlv_tbl_t *tbl, uint8_t *dst, const uint8_t *src,
                     uint32_t depth = 0) {
        if (depth >= kMaxDepth) {
            return false;
        }
        carried_copy plain;
        if (!plain.collect(tbl)) {
            return false;
        }
        plain.apply(dst, src);
        for (const pc_tlv_row_t *row = pc_tlv_tbl_rows(tbl); !pc_tlv_row_is_end(row); ++row) {
            if (row->kind == PC_TLV_KIND_SINGLE && row->sub_tbl != nullptr) {
                if (!copy(row->sub_tbl, dst + row->offset, src + row->offset, depth + 1)) {
                    return false;
                }
            } else if (row->kind == PC_TLV_KIND_COUNTED) {
                const uint32_t n = row->count(src);
                if (row->sub_tbl == nullptr) {
                    std::memcpy(dst + row->offset, src + row->offset, size_t{n} * row->elem_size);
                    continue;
                }
                carried_copy element;
                const bool flat = element.collect(row->sub_tbl) && element.flat_;
                for (uint32_t i = 0; i < n; ++i) {
                    const size_t at = row->offset + size_t{i} * row->elem_size;
                    if (flat) {
                        element.apply(dst + at, src + at);
                    } else if (!copy(row->sub_tbl, dst + at, src + at, depth + 1)) {
                        return false;
                    }
                }
            }
        }
        return true;
    }

  private:
    struct span {
        uint32_t begin, end;
    };

    // The merged runs of the table's plain rows (values, fixed arrays, user-defined fields);
    // flat_ when it has no other rows.
    bool collect(const pc_tlv_tbl_t *tbl) {
        for (const pc_tlv_row_t *row = pc_tlv_tbl_rows(tbl); !pc_tlv_row_is_end(row); ++row) {
            const bool plain = (row->kind == PC_TLV_KIND_SINGLE && row->sub_tbl == nullptr) ||
                               row->kind == PC_TLV_KIND_FIXED || row->kind == PC_TLV_KIND_USER;
            if (!plain) {
                flat_ = false;
                continue;
            }
            if (!add(row->offset, row->offset + row->total)) {
                return false;
            }
        }
        return true;
    }

    bool add(uint32_t begin, uint32_t end) {
        for (uint32_t i = 0; i < size_; ++i) {
            if (begin <= spans_[i].end && spans_[i].begin <= end) {
                begin = begin < spans_[i].begin ? begin : spans_[i].begin;
                end = end > spans_[i].end ? end : spans_[i].end;
                spans_[i] = spans_[--size_];  // merged: added again below
                return add(begin, end);
            }
        }
        if (size_ == kMaxSpans) {
            return false;
        }
        spans_[size_++] = {begin, end};
        return true;
    }

    void apply(uint8_t *dst, const uint8_t *src) const {
        for (uint32_t i = 0; i < size_; ++i) {
            std::memcpy(dst + spans_[i].begin, src + spans_[i].begin,
                        spans_[i].end - spans_[i].begin);
        }
    }

    span spans_[kMaxSpans];
    uint32_t size_ = 0;
    bool flat_ = true;
};

// A zeroed working area that grows on demand: on the stack up to kStackBytes, beyond that on
// the process heap (zeroed by calloc, or by the caller as far as it needs: hold), released
// when the area goes out of scope, so that no call keeps memory after it returns. The first
// `keep` bytes survive a move to the heap. Bytes past what a caller has filled stay zero, up
// to zeroed(), as long as nothing but the decoded records is written there.
class area {
  public:
    static constexpr uint32_t kStackBytes = 2048;

    area() = default;
    area(const area &) = delete;
    area &operator=(const area &) = delete;
    ~area() { std::free(heap_); }

    // At least `need` zeroed bytes, the first `keep` of them as they were; null when the
    // need does not fit 32 bits or the heap refuses it (the area is then unchanged).
    uint8_t *reserve(uint64_t need, uint32_t keep) {
        if (need > UINT32_MAX) {
            return nullptr;
        }
        const auto n = static_cast<uint32_t>(need);
        if (n <= capacity()) {
            if (n > zeroed_) {
                std::memset(data() + zeroed_, 0, n - zeroed_);
                zeroed_ = n;
            }
            return data();
        }
        // Grown by half again at least, so that a walk whose need creeps up copies little.
        const uint64_t wider = uint64_t{capacity()} + capacity() / 2;
        const uint32_t size = wider > n && wider <= UINT32_MAX ? static_cast<uint32_t>(wider) : n;
        auto *grown = static_cast<uint8_t *>(std::calloc(size, 1));
        if (grown == nullptr) {
            return nullptr;
        }
        std::memcpy(grown, data(), keep);
        std::free(heap_);
        heap_ = grown;
        heap_size_ = size;
        zeroed_ = size;
        return heap_;
    }

    // At least `need` bytes, the first `keep` of them as they were, as reserve gives them,
    // except that the bytes past zeroed() are left as the memory holds them (on the heap,
    // taken by malloc): room that a decode may write, of which the caller zeroes (zero_to)
    // only the bytes that can end up in what it builds. Null as for reserve.
    uint8_t *hold(uint64_t need, uint32_t keep) {
        if (need > UINT32_MAX) {
            return nullptr;
        }
        const auto n = static_cast<uint32_t>(need);
        if (n <= capacity()) {
            return data();
        }
        const uint64_t wider = uint64_t{capacity()} + capacity() / 2;
        const uint32_t size = wider > n && wider <= UINT32_MAX ? static_cast<uint32_t>(wider) : n;
        auto *grown = static_cast<uint8_t *>(std::malloc(size));
        if (grown == nullptr) {
            return nullptr;
        }
        std::memcpy(grown, data(), keep);
        std::free(heap_);
        heap_ = grown;
        heap_size_ = size;
        zeroed_ = keep;
        return heap_;
    }

    // Zeroes the bytes from zeroed() up to `upto` (at most the capacity).
    void zero_to(uint64_t upto) {
        const uint32_t end = upto < capacity() ? static_cast<uint32_t>(upto) : capacity();
        if (end > zeroed_) {
            std::memset(data() + zeroed_, 0, end - zeroed_);
            zeroed_ = end;
        }
    }

    // Bytes from the start that are zero or hold what was built there.
    uint32_t zeroed() const { return zeroed_; }

    uint8_t *data() { return heap_ != nullptr ? heap_ : stack_; }
    bool on_heap() const { return heap_ != nullptr; }
    uint32_t capacity() const { return heap_ != nullptr ? heap_size_ : kStackBytes; }

  private:
    alignas(8) uint8_t stack_[kStackBytes];
    uint8_t *heap_ = nullptr;
    uint32_t heap_size_ = 0;
    uint32_t zeroed_ = 0;
};

}  // namespace pc::room

#endif  // PC_ROOM_H
