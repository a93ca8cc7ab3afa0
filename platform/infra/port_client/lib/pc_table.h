// Building blocks of descriptor tables and per-record codec families (library-internal).
//
// A table reads like its definition:
//
//   PC_TLV_TABLE(port_cmd_hdr_tbl, 8, "port_cmd_hdr_t", port_cmd_hdr_init,
//                pc::field(3, 4, 0),
//                pc::field(4, 4, 4));
//
// and a record's family is one line:
//
//   PC_TLV_FAMILY(port_cmd_hdr, port_cmd_hdr_tbl)
#ifndef PC_TABLE_H
#define PC_TABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pc_platform.h"

namespace pc {

template <std::size_t N>
struct table_def {
    pc_tlv_tbl_t hdr;
    pc_tlv_row_t rows[N];
};

static_assert(offsetof(table_def<1>, rows) == sizeof(pc_tlv_tbl_t), "rows follow the header");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(pc_tlv_tbl_t) == 16, "table header is four words");
static_assert(sizeof(pc_tlv_row_t) == 48, "field row is twelve words");
#endif

constexpr pc_tlv_row_t make_row(uint32_t tag, uint32_t width, uint32_t offset, uint32_t kind,
                                uint32_t total, pc_tlv_count_fn count,
                                const pc_tlv_tbl_t *sub) {
    return pc_tlv_row_t{tag,     width,   offset, kind, nullptr, nullptr, nullptr,
                        count,   0,       total,  PC_TLV_ALL_ONES, sub};
}

// Kind 1: an integer (or block) of `width` bytes.
constexpr pc_tlv_row_t field(uint32_t tag, uint32_t width, uint32_t offset) {
    return make_row(tag, width, offset, PC_TLV_KIND_SINGLE, width, nullptr, nullptr);
}

// Kind 1 with a sub-table: a nested record of `width` bytes (the sub-table's struct size).
constexpr pc_tlv_row_t nested(uint32_t tag, uint32_t width, uint32_t offset,
                              const pc_tlv_tbl_t *sub) {
    return make_row(tag, width, offset, PC_TLV_KIND_SINGLE, width, nullptr, sub);
}

// Kind 3: a fixed array of `total` bytes in elements of `width` bytes.
constexpr pc_tlv_row_t fixed_array(uint32_t tag, uint32_t width, uint32_t offset,
                                   uint32_t total) {
    return make_row(tag, width, offset, PC_TLV_KIND_FIXED, total, nullptr, nullptr);
}

// Kind 5: a counted array of elements of `width` bytes, integers or records of `sub`.
constexpr pc_tlv_row_t counted(uint32_t tag, uint32_t width, uint32_t offset,
                               pc_tlv_count_fn count, const pc_tlv_tbl_t *sub = nullptr) {
    return make_row(tag, width, offset, PC_TLV_KIND_COUNTED, 0, count, sub);
}

// Kind 9: a user-defined field with its three callbacks.
constexpr pc_tlv_row_t user_defined(uint32_t tag, uint32_t width, uint32_t offset,
                                    pc_tlv_usr_encode_fn enc, pc_tlv_usr_decode_fn dec,
                                    pc_tlv_usr_size_fn size) {
    return pc_tlv_row_t{tag,     width, offset, PC_TLV_KIND_USER, enc,   dec,
                        size,    nullptr, 0,    width,            PC_TLV_ALL_ONES, nullptr};
}

// The terminator row closing every table.
inline constexpr pc_tlv_row_t end_row{PC_TLV_ALL_ONES, PC_TLV_ALL_ONES, PC_TLV_ALL_ONES,
                                      PC_TLV_KIND_END, nullptr,         nullptr,
                                      nullptr,         nullptr,         PC_TLV_ALL_ONES,
                                      PC_TLV_ALL_ONES, PC_TLV_ALL_ONES, nullptr};

template <typename... Rows>
constexpr table_def<sizeof...(Rows) + 1> make_table(uint32_t struct_size, const char *type_name,
                                                    pc_tlv_init_fn init, Rows... rows) {
    return table_def<sizeof...(Rows) + 1>{{struct_size, type_name, init, 0}, {rows..., end_row}};
}

// The family's one error report. Inline, so that a family defined outside the library (a
// test's own table) reports exactly as the library's families do.
inline void report_failure(const char *function, uint32_t status) {
    codex_error_print("%s: ERR 0x%x\n", function, status);
}

// Zero `size` bytes of `record` (nothing for 0).
inline uint32_t zero_record(void *record, uint32_t size) {
    if (size != 0) {
        std::memset(record, 0, size);
    }
    return 0;
}

}  // namespace pc

// Defines the exported table NAME (declared in a public header as a pc_tlv_tbl_t) as one
// constant object: the header followed by the rows and the terminator row.
#define PC_TLV_TABLE(NAME, SIZE, TYPE_NAME, INIT, ...)                                        \
    extern const decltype(::pc::make_table(SIZE, TYPE_NAME, INIT, __VA_ARGS__)) NAME##_def_  \
        __asm__(#NAME) __attribute__((visibility("default")));                              \
    constinit const decltype(::pc::make_table(SIZE, TYPE_NAME, INIT, __VA_ARGS__))           \
        NAME##_def_ = ::pc::make_table(SIZE, TYPE_NAME, INIT, __VA_ARGS__)

// Defines an init function: zero `size` bytes, return 0.
#define PC_TLV_INIT(NAME) \
    extern "C" uint32_t NAME(void *record, uint32_t size) { return ::pc::zero_record(record, size); }

// Defines members 2 to 8 of the family of prefix X bound to table TBL.
#define PC_TLV_FAMILY_NO_INIT(X, TBL)                                                        \
    extern "C" uint32_t X##_field_itr_init(codex_field_itr_t *itr, const void *tlv,         \
                                           uint32_t length, uint32_t flags,                 \
                                           uint32_t reserved) {                             \
        return codex_field_itr_init(itr, tlv, length, &TBL, flags, reserved);               \
    }                                                                                        \
    extern "C" uint32_t X##_field_get_next(codex_field_itr_t *itr, codex_field_t *out) {    \
        return codex_field_itr_get_next(itr, out);                                          \
    }                                                                                        \
    extern "C" uint32_t X##_get_field(const void *tlv, uint32_t length, uint32_t tag,       \
                                      uint32_t occurrence, codex_field_t *out) {            \
        return codex_get_field(tlv, length, tag, occurrence, out, &TBL);                    \
    }                                                                                        \
    extern "C" int32_t X##_get_struct_sz(const uint8_t *tlv) {                              \
        uint32_t size = 0;                                                                   \
        const uint32_t status = codex_table_get_struct_size_from_tlv(&size, tlv, 0, &TBL);  \
        if (status != 0) {                                                                   \
            ::pc::report_failure(#X "_get_struct_sz", status);                              \
            return -1;                                                                       \
        }                                                                                    \
        return static_cast<int32_t>(size);                                                   \
    }                                                                                        \
    extern "C" uint32_t X##_get_tlv_sz(const void *record) {                                \
        return codex_table_size(&TBL, record);                                              \
    }                                                                                        \
    extern "C" uint32_t X##_to_tlv(const void *record, uint8_t **cursor_ptr,                \
                                   uint32_t *remaining_ptr, uint32_t a4,                    \
                                   uint32_t *written_ptr, uint32_t a6) {                    \
        const uint32_t status = codex_table_convert_struct_to_tlv(                          \
            cursor_ptr, remaining_ptr, &TBL, record, a4, written_ptr, a6);                  \
        if (status != 0) {                                                                   \
            ::pc::report_failure(#X "_to_tlv", status);                                     \
        }                                                                                    \
        return status;                                                                       \
    }                                                                                        \
    extern "C" uint32_t X##_to_struct(void **dest_ptr, const uint8_t *tlv, uint32_t length, \
                                      uint32_t a4) {                                         \
        const uint32_t status = codex_table_convert_tlv_to_struct(dest_ptr, tlv, length,    \
                                                                  &TBL, a4);                \
        if (status != 0) {                                                                   \
            ::pc::report_failure(#X "_to_struct", status);                                  \
        }                                                                                    \
        return status;                                                                       \
    }

// Defines the whole family of prefix X, with its init function X_init.
#define PC_TLV_FAMILY(X, TBL) \
    PC_TLV_INIT(X##_init)     \
    PC_TLV_FAMILY_NO_INIT(X, TBL)

#endif  // PC_TABLE_H
