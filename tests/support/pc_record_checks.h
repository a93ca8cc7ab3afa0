// Checks shared by the record tests: expected descriptor tables compared row by row, a codec
// family taken through a round trip, test patterns and the hex layout of dump_bytes.
#ifndef PC_RECORD_CHECKS_H
#define PC_RECORD_CHECKS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pc_codec.h"
#include "pc_host.h"
#include "pc_zel.h"

namespace pctest {

using Bytes = std::vector<uint8_t>;

// Every byte set, none zero, and different from its neighbours.
inline Bytes spread_pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(((seed + i * 37) % 255) + 1);
    }
    return b;
}

// The bytes as dump_bytes prints them: a line end, then 16 "%2x " a line.
inline std::string hex_dump(const uint8_t *p, size_t n) {
    std::string s;
    char buf[8];
    for (size_t i = 0; i < n; ++i) {
        if (i % 16 == 0) {
            s += "\n";
        }
        std::snprintf(buf, sizeof buf, "%2x ", p[i]);
        s += buf;
    }
    return s + "\n";
}

// ---- Descriptor tables ----

struct TableRow {
    uint32_t tag, width, offset, kind, total;
    const pc_tlv_tbl_t *sub;
    pc_tlv_count_fn count = nullptr;
};

struct TableCase {
    const char *name;
    const pc_tlv_tbl_t *tbl;
    uint32_t struct_size;
    const char *type_name;
    pc_tlv_init_fn init;
    std::vector<TableRow> rows;
};

// The header, every row (no callbacks, unused words as defined) and the terminator.
inline void expect_table(const TableCase &c) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.tbl->struct_size, c.struct_size);
    EXPECT_STREQ(c.tbl->type_name, c.type_name);
    EXPECT_EQ(c.tbl->init, c.init);
    EXPECT_EQ(c.tbl->reserved, 0u);
    const pc_tlv_row_t *rows = pc_tlv_tbl_rows(c.tbl);
    for (size_t i = 0; i < c.rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const TableRow &want = c.rows[i];
        EXPECT_EQ(rows[i].tag, want.tag);
        EXPECT_EQ(rows[i].elem_size, want.width);
        EXPECT_EQ(rows[i].offset, want.offset);
        EXPECT_EQ(rows[i].kind, want.kind);
        EXPECT_EQ(rows[i].total, want.total);
        EXPECT_EQ(rows[i].sub_tbl, want.sub);
        EXPECT_EQ(rows[i].count, want.count);
        EXPECT_EQ(rows[i].encode, nullptr);
        EXPECT_EQ(rows[i].decode, nullptr);
        EXPECT_EQ(rows[i].data_size, nullptr);
        EXPECT_EQ(rows[i].reserved, 0u);
        EXPECT_EQ(rows[i].all_ones, PC_TLV_ALL_ONES);
    }
    EXPECT_TRUE(pc_tlv_row_is_end(&rows[c.rows.size()])) << "terminator";
    EXPECT_EQ(rows[c.rows.size()].sub_tbl, nullptr) << "terminator";
}

// ---- Codec families ----

struct Family {
    const char *prefix;
    uint32_t size;
    uint32_t (*init)(void *, uint32_t);
    int32_t (*get_struct_sz)(const uint8_t *);
    uint32_t (*get_tlv_sz)(const void *);
    uint32_t (*to_tlv)(const void *, uint8_t **, uint32_t *, uint32_t, uint32_t *, uint32_t);
    uint32_t (*to_struct)(void **, const uint8_t *, uint32_t, uint32_t);
    // {offset, length} of the bytes that no row carries: zero after a round trip.
    std::vector<std::pair<uint32_t, uint32_t>> uncarried;
};

// The family of prefix X with the init function INIT and records of SIZE bytes, followed
// by the {offset, length} ranges that no row carries.
#define PCTEST_FAMILY(X, INIT, SIZE, ...)                                               \
    ::pctest::Family {                                                                  \
#X, SIZE, INIT, X##_get_struct_sz, X##_get_tlv_sz, X##_to_tlv, X##_to_struct, { \
            __VA_ARGS__                                                                 \
        }                                                                               \
    }

// The record's encoding, made in a buffer of exactly the family's size for it.
inline Bytes encode(const Family &f, const Bytes &rec) {
    const uint32_t size = f.get_tlv_sz(rec.data());
    Bytes tlv(size);
    uint8_t *cursor = tlv.data();
    uint32_t remaining = size;
    uint32_t written = 0;
    EXPECT_EQ(f.to_tlv(rec.data(), &cursor, &remaining, 0, &written, 1), 0u);
    EXPECT_EQ(written, size);
    tlv.resize(written);
    return tlv;
}

// Encodes `rec`, sizes the encoding and decodes it: the record comes back with its
// uncarried bytes zero, and re-encodes to the same size.
inline void expect_round_trip(const Family &f, const Bytes &rec) {
    const Bytes tlv = encode(f, rec);
    ASSERT_FALSE(tlv.empty());
    EXPECT_EQ(f.get_struct_sz(tlv.data()), static_cast<int32_t>(f.size));
    Bytes out(f.size, 0);
    void *dest = out.data();
    ASSERT_EQ(f.to_struct(&dest, tlv.data(), static_cast<uint32_t>(tlv.size()), 1), 0u);
    EXPECT_EQ(f.get_tlv_sz(out.data()), tlv.size());
    Bytes want = rec;
    for (auto [off, len] : f.uncarried) {
        std::memset(want.data() + off, 0, len);
    }
    EXPECT_EQ(out, want);
}

// Each test starts and ends with a fresh simulated line card and debug printing off.
class RecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pc_host_reset();
        dont_use_pc_debug_printf();
    }
    void TearDown() override {
        dont_use_pc_debug_printf();
        pc_host_reset();
    }
};

}  // namespace pctest

#endif  // PC_RECORD_CHECKS_H
