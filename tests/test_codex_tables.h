// Test-only records and tables that together use every row kind the engine knows. Included by
// one test file per executable; the tables and families live in that executable.
//
//   tt_ints    integers of width 1, 2, 4 and 8 and a 384-byte block; rows in neither tag nor
//              offset order; tag 5 in two rows
//   tt_pair    a small record, nested below
//   tt_outer   a nested record, two fixed arrays and a counted array of integers
//   tt_list    a counted array of nested records, count field after another row
//   tt_entry   a 33-byte record whose last field, a nested 21-byte tt_cfg, carries a counted
//              tail of 51-byte tt_item records from byte 33 on, past tt_entry's fixed part
//   tt_cmd     a 24-byte container with one user-defined field that holds a tt_cmd_a or a
//              tt_cmd_b chosen by the id in its bytes 0-3 (status 73 for any other id)
//   tt_batch   a counted array of tt_cmd containers
#ifndef TEST_CODEX_TABLES_H
#define TEST_CODEX_TABLES_H

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "codex.h"
#include "pc_bytes.h"
#include "pc_table.h"

extern "C" {
extern const pc_tlv_tbl_t tt_ints_tbl;
extern const pc_tlv_tbl_t tt_pair_tbl;
extern const pc_tlv_tbl_t tt_outer_tbl;
extern const pc_tlv_tbl_t tt_list_tbl;
extern const pc_tlv_tbl_t tt_item_tbl;
extern const pc_tlv_tbl_t tt_cfg_tbl;
extern const pc_tlv_tbl_t tt_entry_tbl;
extern const pc_tlv_tbl_t tt_cmd_a_tbl;
extern const pc_tlv_tbl_t tt_cmd_b_tbl;
extern const pc_tlv_tbl_t tt_cmd_tbl;
extern const pc_tlv_tbl_t tt_batch_tbl;

PC_TLV_FAMILY_DECL(tt_ints);
PC_TLV_FAMILY_DECL(tt_pair);
PC_TLV_FAMILY_DECL(tt_outer);
PC_TLV_FAMILY_DECL(tt_list);
PC_TLV_FAMILY_DECL(tt_entry);
PC_TLV_FAMILY_DECL(tt_cmd_a);
PC_TLV_FAMILY_DECL(tt_cmd_b);
PC_TLV_FAMILY_DECL(tt_cmd);
PC_TLV_FAMILY_DECL(tt_batch);

uint32_t tt_outer_get_sz(const void *record);
uint32_t tt_list_get_sz(const void *record);
uint32_t tt_cfg_get_sz(const void *record);
uint32_t tt_batch_get_sz(const void *record);
uint32_t tt_cmd_usr_encode(void *field, uint32_t a2, uint8_t **cursor_ptr, uint32_t *written_ptr,
                           uint32_t *handled_ptr);
uint32_t tt_cmd_usr_decode(void *field, const uint8_t *tlv, uint32_t length, uint32_t a4);
uint32_t tt_cmd_usr_size(const void *field);
}

// Record sizes and layouts.
namespace tt {
constexpr uint32_t kIntsSize = 403;  // u8@0 u16@1 u32@3 u64@7 block[384]@15 u32@399
constexpr uint32_t kPairSize = 6;    // u16@0 u32@2
constexpr uint32_t kOuterSize = 24;  // n@0 pair@4 u16[4]@10 u8[6]@18, then n x u32 from 24
constexpr uint32_t kListSize = 4;    // u16@0 n:u16@2, then n x pair from 4
constexpr uint32_t kItemSize = 51;   // u8@0 block[50]@1
constexpr uint32_t kCfgSize = 21;    // id@0 n@4 block[13]@8, then n x item from 21
constexpr uint32_t kEntrySize = 33;  // u32@0 u64@4 cfg@12
constexpr uint32_t kCmdASize = 8;    // id@0 u32@4
constexpr uint32_t kCmdBSize = 24;   // id@0 u64@4 block[12]@12
constexpr uint32_t kCmdSize = 24;    // holds one tt_cmd_a or tt_cmd_b from offset 0
constexpr uint32_t kBatchSize = 4;   // n@0, then n x cmd from 4
constexpr uint32_t kCmdIdA = 1;
constexpr uint32_t kCmdIdB = 2;
constexpr uint32_t kStatusNoCmd = 73;

// A record buffer filled with a recognisable pattern.
inline std::vector<uint8_t> pattern(uint32_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (uint32_t i = 0; i < size; ++i) {
        v[i] = static_cast<uint8_t>(seed + i * 7u);
    }
    return v;
}

inline std::vector<uint8_t> make_ints(uint8_t seed) {
    return pattern(kIntsSize, seed);
}

inline std::vector<uint8_t> make_outer(uint32_t n, uint8_t seed) {
    auto v = pattern(kOuterSize + 4 * n, seed);
    pc::store_be32(v.data(), n);
    return v;
}

inline std::vector<uint8_t> make_list(uint16_t n, uint8_t seed) {
    auto v = pattern(kListSize + kPairSize * n, seed);
    pc::store_be16(v.data() + 2, n);
    return v;
}

inline std::vector<uint8_t> make_entry(uint32_t n, uint8_t seed) {
    auto v = pattern(kEntrySize + kItemSize * n, seed);
    pc::store_be32(v.data() + 12 + 4, n);
    return v;
}

inline std::vector<uint8_t> make_cmd(uint32_t id, uint8_t seed) {
    auto v = pattern(kCmdSize, seed);
    pc::store_be32(v.data(), id);
    if (id == kCmdIdA) {
        std::memset(v.data() + kCmdASize, 0, kCmdSize - kCmdASize);  // not part of a tt_cmd_a
    }
    return v;
}

inline std::vector<uint8_t> make_batch(uint32_t n, uint8_t seed) {
    std::vector<uint8_t> v(kBatchSize + kCmdSize * n);
    pc::store_be32(v.data(), n);
    for (uint32_t i = 0; i < n; ++i) {
        const auto cmd = make_cmd(i % 2 == 0 ? kCmdIdA : kCmdIdB, static_cast<uint8_t>(seed + i));
        std::memcpy(v.data() + kBatchSize + kCmdSize * i, cmd.data(), kCmdSize);
    }
    return v;
}
// One record of each test table (and the edge counts that matter), with the size of its
// encoding worked out by hand from the element format.
struct record_case {
    const char *name;
    const pc_tlv_tbl_t *tbl;
    std::vector<uint8_t> rec;
    uint32_t tlv_size;  // worked out by hand from the element format
};

inline void PrintTo(const record_case &c, std::ostream *os) {
    *os << c.name;
}

inline std::vector<record_case> record_cases() {
    return {
        {"ints", &tt_ints_tbl, tt::make_ints(1), 6 * 8 + 403},
        {"pair", &tt_pair_tbl, tt::pattern(tt::kPairSize, 2), 2 * 8 + 6},
        {"outer_empty", &tt_outer_tbl, tt::make_outer(0, 3), 12 + 30 + 16 + 14 + 8},
        {"outer_3", &tt_outer_tbl, tt::make_outer(3, 4), 12 + 30 + 16 + 14 + 8 + 12},
        {"list_empty", &tt_list_tbl, tt::make_list(0, 5), 10 + 10 + 8},
        {"list_2", &tt_list_tbl, tt::make_list(2, 6), 10 + 10 + 8 + 2 * 30},
        {"entry_empty", &tt_entry_tbl, tt::make_entry(0, 7), 12 + 16 + 8 + 12 + 12 + 21 + 8},
        {"entry_2", &tt_entry_tbl, tt::make_entry(2, 8),
         12 + 16 + 8 + 12 + 12 + 21 + 8 + 2 * (8 + 9 + 58)},
        {"cmd_a", &tt_cmd_tbl, tt::make_cmd(tt::kCmdIdA, 9), 8 + 24},
        {"cmd_b", &tt_cmd_tbl, tt::make_cmd(tt::kCmdIdB, 10), 8 + 48},
        {"batch_3", &tt_batch_tbl, tt::make_batch(3, 11), 12 + 8 + (8 + 32) + (8 + 56) + (8 + 32)},
    };
}

}  // namespace tt

#ifdef TT_DEFINE_TABLES

extern "C" uint32_t tt_outer_get_sz(const void *r) {
    return r == nullptr ? 0 : pc::load_be32(r);
}
extern "C" uint32_t tt_list_get_sz(const void *r) {
    return r == nullptr ? 0 : pc::load_be16(static_cast<const uint8_t *>(r) + 2);
}
extern "C" uint32_t tt_cfg_get_sz(const void *r) {
    return r == nullptr ? 0 : pc::load_be32(static_cast<const uint8_t *>(r) + 4);
}
extern "C" uint32_t tt_batch_get_sz(const void *r) {
    return r == nullptr ? 0 : pc::load_be32(r);
}

PC_TLV_TABLE(tt_ints_tbl, tt::kIntsSize, "tt_ints_t", tt_ints_init, pc::field(5, 4, 3),
             pc::field(2, 1, 0), pc::field(9, 8, 7), pc::field(3, 2, 1), pc::field(7, 384, 15),
             pc::field(5, 4, 399));
PC_TLV_TABLE(tt_pair_tbl, tt::kPairSize, "tt_pair_t", tt_pair_init, pc::field(1, 2, 0),
             pc::field(2, 4, 2));
PC_TLV_TABLE(tt_outer_tbl, tt::kOuterSize, "tt_outer_t", tt_outer_init, pc::field(10, 4, 0),
             pc::nested(11, tt::kPairSize, 4, &tt_pair_tbl), pc::fixed_array(12, 2, 10, 8),
             pc::fixed_array(13, 1, 18, 6), pc::counted(14, 4, 24, tt_outer_get_sz));
PC_TLV_TABLE(tt_list_tbl, tt::kListSize, "tt_list_t", tt_list_init, pc::field(21, 2, 0),
             pc::field(20, 2, 2), pc::counted(22, tt::kPairSize, 4, tt_list_get_sz, &tt_pair_tbl));
PC_TLV_TABLE(tt_item_tbl, tt::kItemSize, "tt_item_t", pc_tlv_gen_init, pc::field(40, 1, 0),
             pc::field(41, 50, 1));
PC_TLV_TABLE(tt_cfg_tbl, tt::kCfgSize, "tt_cfg_t", pc_tlv_gen_init, pc::field(30, 4, 0),
             pc::field(31, 4, 4), pc::field(32, 13, 8),
             pc::counted(33, tt::kItemSize, 21, tt_cfg_get_sz, &tt_item_tbl));
PC_TLV_TABLE(tt_entry_tbl, tt::kEntrySize, "tt_entry_t", tt_entry_init, pc::field(50, 4, 0),
             pc::field(51, 8, 4), pc::nested(52, tt::kCfgSize, 12, &tt_cfg_tbl));
PC_TLV_TABLE(tt_cmd_a_tbl, tt::kCmdASize, "tt_cmd_a_t", tt_cmd_a_init, pc::field(1, 4, 0),
             pc::field(2, 4, 4));
PC_TLV_TABLE(tt_cmd_b_tbl, tt::kCmdBSize, "tt_cmd_b_t", tt_cmd_b_init, pc::field(1, 4, 0),
             pc::field(3, 8, 4), pc::field(4, 12, 12));
PC_TLV_TABLE(tt_cmd_tbl, tt::kCmdSize, "tt_cmd_t", tt_cmd_init,
             pc::user_defined(60, 8, 0, tt_cmd_usr_encode, tt_cmd_usr_decode, tt_cmd_usr_size));
PC_TLV_TABLE(tt_batch_tbl, tt::kBatchSize, "tt_batch_t", tt_batch_init, pc::field(70, 4, 0),
             pc::counted(71, tt::kCmdSize, 4, tt_batch_get_sz, &tt_cmd_tbl));

PC_TLV_FAMILY(tt_ints, tt_ints_tbl)
PC_TLV_FAMILY(tt_pair, tt_pair_tbl)
PC_TLV_FAMILY(tt_outer, tt_outer_tbl)
PC_TLV_FAMILY(tt_list, tt_list_tbl)
PC_TLV_FAMILY(tt_entry, tt_entry_tbl)
PC_TLV_FAMILY(tt_cmd_a, tt_cmd_a_tbl)
PC_TLV_FAMILY(tt_cmd_b, tt_cmd_b_tbl)
PC_TLV_FAMILY(tt_cmd, tt_cmd_tbl)
PC_TLV_FAMILY(tt_batch, tt_batch_tbl)

// The container's callbacks, written as the library's real container is: pick the record by
// the id, encode it with a nested call that trusts the outer reservation (a6 = 0).
extern "C" uint32_t tt_cmd_usr_encode(void *field, uint32_t, uint8_t **cursor_ptr,
                                      uint32_t *written_ptr, uint32_t *handled_ptr) {
    if (cursor_ptr == nullptr || written_ptr == nullptr || handled_ptr == nullptr) {
        return tt::kStatusNoCmd;
    }
    uint32_t free_count = 0;
    uint32_t st = 0;
    switch (pc::load_be32(field)) {
        case tt::kCmdIdA:
            st = tt_cmd_a_to_tlv(field, cursor_ptr, &free_count, 0, written_ptr, 0);
            break;
        case tt::kCmdIdB:
            st = tt_cmd_b_to_tlv(field, cursor_ptr, &free_count, 0, written_ptr, 0);
            break;
        default:
            return tt::kStatusNoCmd;
    }
    if (st != 0) {
        return st;
    }
    *handled_ptr = 1;
    return 0;
}

// The id is the contents of the first element (tag 1, 4 bytes) of the encoded record.
extern "C" uint32_t tt_cmd_usr_decode(void *field, const uint8_t *tlv, uint32_t length, uint32_t) {
    if (field == nullptr || tlv == nullptr) {
        return tt::kStatusNoCmd;
    }
    codex_field_t id{};
    if (codex_get_field(tlv, length, 1, 0, &id, &tt_cmd_a_tbl) != 0 || id.data_len != 4) {
        return tt::kStatusNoCmd;
    }
    void *dest = field;
    switch (pc::load_be32(id.data)) {
        case tt::kCmdIdA:
            return tt_cmd_a_to_struct(&dest, tlv, length, 1);
        case tt::kCmdIdB:
            return tt_cmd_b_to_struct(&dest, tlv, length, 1);
        default:
            return tt::kStatusNoCmd;
    }
}

extern "C" uint32_t tt_cmd_usr_size(const void *field) {
    if (field == nullptr) {
        return 0;
    }
    switch (pc::load_be32(field)) {
        case tt::kCmdIdA:
            return tt_cmd_a_get_tlv_sz(field);
        case tt::kCmdIdB:
            return tt_cmd_b_get_tlv_sz(field);
        default:
            return 0;
    }
}

#endif  // TT_DEFINE_TABLES

#endif  // TEST_CODEX_TABLES_H
