// The room that a record decoded from outside bytes may take (pc_room.h): the bound of every
// table that a payload decodes, the arithmetic at its edges, the working area that holds it,
// and the copy that places a decoded record without touching the bytes no row carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pc_bytes.h"
#include "pc_fcot.h"
#include "pc_port_cmd.h"
#include "pc_room.h"
#include "pc_table.h"
#include "pc_zel.h"

extern "C" uint32_t room_test_count(const void *record) {
    return record == nullptr ? 0 : pc::load_be32(record);
}

extern "C" const pc_tlv_tbl_t room_test_inner_tbl, room_test_outer_tbl, room_test_gap_tbl,
    room_test_list_tbl, room_test_run1_tbl, room_test_run3_tbl, room_test_run5_tbl,
    room_test_run17_tbl, room_test_run1_list_tbl, room_test_run3_list_tbl, room_test_run5_list_tbl,
    room_test_run17_list_tbl;

// A record whose counted array holds records that hold a counted array of integers, so that
// every term of the bound comes from a sub-table.
// clang-format off
PC_TLV_TABLE(room_test_inner_tbl, 4, "room_test_inner_t", pc_tlv_gen_init,
             pc::field(1, 4, 0),
             pc::counted(2, 2, 4, room_test_count));
PC_TLV_TABLE(room_test_outer_tbl, 8, "room_test_outer_t", pc_tlv_gen_init,
             pc::field(1, 4, 0),
             pc::nested(2, 4, 4, &room_test_inner_tbl),
             pc::counted(3, 4, 8, room_test_count, &room_test_inner_tbl));
// A record of plain rows with a gap (bytes 2 and 3) and a counted array of such records.
PC_TLV_TABLE(room_test_gap_tbl, 6, "room_test_gap_t", pc_tlv_gen_init,
             pc::field(1, 1, 1),
             pc::field(2, 1, 0),
             pc::field(3, 2, 4));
PC_TLV_TABLE(room_test_list_tbl, 4, "room_test_list_t", pc_tlv_gen_init,
             pc::field(1, 4, 0),
             pc::counted(2, 6, 4, room_test_count, &room_test_gap_tbl));
// Records whose rows carry one run of 1, 3, 5 and 17 bytes, with bytes outside it, and lists
// of them.
PC_TLV_TABLE(room_test_run1_tbl, 2, "room_test_run1_t", pc_tlv_gen_init,
             pc::field(1, 1, 1));
PC_TLV_TABLE(room_test_run3_tbl, 4, "room_test_run3_t", pc_tlv_gen_init,
             pc::field(1, 2, 0),
             pc::field(2, 1, 2));
PC_TLV_TABLE(room_test_run5_tbl, 7, "room_test_run5_t", pc_tlv_gen_init,
             pc::field(1, 4, 1),
             pc::field(2, 1, 5));
PC_TLV_TABLE(room_test_run17_tbl, 20, "room_test_run17_t", pc_tlv_gen_init,
             pc::field(1, 8, 2),
             pc::field(2, 8, 10),
             pc::field(3, 1, 18));
PC_TLV_TABLE(room_test_run1_list_tbl, 4, "room_test_run1_list_t", pc_tlv_gen_init,
             pc::field(1, 4, 0),
             pc::counted(2, 2, 4, room_test_count, &room_test_run1_tbl));
PC_TLV_TABLE(room_test_run3_list_tbl, 4, "room_test_run3_list_t", pc_tlv_gen_init,
             pc::field(1, 4, 0),
             pc::counted(2, 4, 4, room_test_count, &room_test_run3_tbl));
PC_TLV_TABLE(room_test_run5_list_tbl, 4, "room_test_run5_list_t", pc_tlv_gen_init,
             pc::field(1, 4, 0),
             pc::counted(2, 7, 4, room_test_count, &room_test_run5_tbl));
PC_TLV_TABLE(room_test_run17_list_tbl, 4, "room_test_run17_list_t", pc_tlv_gen_init,
             pc::field(1, 4, 0),
             pc::counted(2, 20, 4, room_test_count, &room_test_run17_tbl));
// clang-format on

namespace {

namespace room = pc::room;

TEST(RoomBound, TermsOfTheTablesThatPayloadsDecode) {
    struct Case {
        const char *name;
        const pc_tlv_tbl_t *table;
        room::terms want;
    };
    const Case cases[] = {
        // An entry: 12 bytes, then one 50-byte command per 8-byte element header.
        {"interface configuration entry", &port_cmd_if_cfg_intf_entry_tbl, {12, 50, 0}},
        // A list of 4-byte integers: never more bytes than it was decoded from.
        {"affected-interface list", &port_cfg_aff_intf_list_tbl, {4, 0, 1}},
        {"interface-index list", &if_index_vqi_map_info_tbl, {4, 10, 0}},
        {"queue-index map", &vqi_map_info_tbl, {8, 12, 0}},
        {"queue-index map request", &ldi_alloc_if_vqi_map_info_tbl, {16, 22, 0}},
        // Tables without a counted array take their struct size whatever the bytes.
        {"security-tag record", &zel_dev_cfg_intf_tbl, {100, 0, 0}},
        {"transceiver entry", &eth_port_fcot_info_tbl, {420, 0, 0}},
        {"transceiver entry, remote unit", &rim_eth_port_fcot_info_tbl, {420, 0, 0}},
        {"port command", &port_cfg_cmd_tbl, {50, 0, 0}},
        {"security-tag configuration (counted SPI list)", &zel_dev_cfg_tbl, {21, 51, 0}},
        // Nested and counted records: 8 + the inner record's per-byte term twice (once nested,
        // once per array element), and 4 per header for each inner record of the array.
        {"test outer", &room_test_outer_tbl, {8, 4, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const room::terms t = room::terms_of(c.table);
        EXPECT_EQ(t.fixed, c.want.fixed);
        EXPECT_EQ(t.per_header, c.want.per_header);
        EXPECT_EQ(t.per_byte, c.want.per_byte);
    }
}

TEST(RoomBound, BoundAtTheEdgesOfTheLength) {
    struct Case {
        room::terms t;
        uint32_t length;
        uint64_t want;
    };
    const Case cases[] = {
        {{12, 50, 0}, 0, 12},
        {{12, 50, 0}, 7, 12},  // fewer bytes than one header: no element
        {{12, 50, 0}, 8, 62},
        {{12, 50, 0}, 1000, 12 + 50 * 125},
        {{12, 50, 0}, UINT32_MAX, 12 + 50 * uint64_t{UINT32_MAX / 8}},
        {{4, 0, 1}, UINT32_MAX, 4 + uint64_t{UINT32_MAX}},
        {{420, 0, 0}, UINT32_MAX, 420},
        // Terms that do not fit: the bound saturates rather than wraps.
        {{1, room::kUnbounded, 0}, 8, room::kUnbounded},
        {{room::kUnbounded, 0, 0}, 0, room::kUnbounded},
        {{room::kUnbounded - 1, 0, 1}, 2, room::kUnbounded},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(room::bound(c.t, c.length), c.want);
    }
}

TEST(RoomArea, AsWrittenKeepsItsPrefixWhenItGrows) {
    room::area a(room::area::fill::as_written);
    uint8_t *p = a.reserve(16, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(a.on_heap());
    for (uint32_t i = 0; i < 16; ++i) {
        p[i] = static_cast<uint8_t>(i + 1);
    }
    p = a.reserve(uint64_t{room::area::kStackBytes} * 3, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(a.on_heap());
    EXPECT_GE(a.capacity(), room::area::kStackBytes * 3);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(p[i], i + 1);
    }
    p[a.capacity() - 1] = 0x5A;  // every byte reserved may be written
    EXPECT_EQ(a.reserve(uint64_t{UINT32_MAX} + 1, 16), nullptr);
    EXPECT_EQ(a.data(), p);
}

TEST(RoomArea, StaysZeroedAndKeepsItsPrefixWhenItGrows) {
    room::area a;
    uint8_t *p = a.reserve(16, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(a.on_heap());
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(p[i], 0);
        p[i] = static_cast<uint8_t>(i + 1);
    }
    // Within the stack part: the bytes written stay, the new ones are zero.
    p = a.reserve(room::area::kStackBytes, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[15], 16);
    EXPECT_EQ(p[room::area::kStackBytes - 1], 0);
    // Beyond it: on the heap, the kept prefix copied, the rest of the need zero.
    const uint32_t need = room::area::kStackBytes + 1;
    p = a.reserve(need, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(a.on_heap());
    EXPECT_GE(a.capacity(), need);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(p[i], i + 1);
    }
    for (uint32_t i = 16; i < need; ++i) {
        ASSERT_EQ(p[i], 0) << i;
    }
    // A need past 32 bits is refused and leaves the area as it was.
    EXPECT_EQ(a.reserve(uint64_t{UINT32_MAX} + 1, 16), nullptr);
    EXPECT_EQ(a.data(), p);
}

TEST(RoomArea, ZeroesOnlyAsFarAsAsked) {
    // A large room whose records are accepted only up to 64 bytes: zeroed that far. Every byte
    // of the need is writable; bytes written after they were zeroed are kept, and asking for
    // zeroes further on clears only what was never zeroed.
    room::area a;
    const uint32_t need = 4 * room::area::kStackBytes;
    uint8_t *p = a.reserve(need, 0, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(a.on_heap());
    for (uint32_t i = 0; i < 64; ++i) {
        ASSERT_EQ(p[i], 0) << i;
    }
    std::memset(p, 0xAB, need);
    p = a.reserve(need, 0, 128);
    for (uint32_t i = 0; i < need; ++i) {
        ASSERT_EQ(p[i], i >= 64 && i < 128 ? 0 : 0xAB) << i;
    }
    // Growing keeps the prefix and zeroes from there to the new mark, not beyond.
    p = a.reserve(uint64_t{2} * need, 32, 96);
    ASSERT_NE(p, nullptr);
    for (uint32_t i = 0; i < 96; ++i) {
        ASSERT_EQ(p[i], i < 32 ? 0xAB : 0) << i;
    }
}

TEST(RoomCarriedCopy, CopiesTheRowsBytesAndLeavesTheGaps) {
    // Two elements of 6 bytes; bytes 2 and 3 of each are carried by no row.
    std::vector<uint8_t> src(4 + 2 * 6);
    pc::store_be32(src.data(), 2);
    for (size_t i = 4; i < src.size(); ++i) {
        src[i] = static_cast<uint8_t>(0x10 + i);
    }
    std::vector<uint8_t> dst(src.size() + 4, 0xEE);
    ASSERT_TRUE(room::carried_copy::copy(&room_test_list_tbl, dst.data(), src.data()));
    std::vector<uint8_t> want(dst.size(), 0xEE);
    std::copy(src.begin(), src.end(), want.begin());
    for (size_t e : {4u, 10u}) {
        want[e + 2] = want[e + 3] = 0xEE;
    }
    EXPECT_EQ(dst, want);
}

TEST(RoomCarriedCopy, ListsOfRecordsWithOneRunEach) {
    // Each element's rows carry one run (a part of the element, or all of it); only the run
    // is copied, element by element, and nothing past the list.
    struct Case {
        const char *name;
        const pc_tlv_tbl_t *list;
        uint32_t head, stride, begin, end;  // the run is [begin, end) of each element
    };
    const Case cases[] = {
        {"1 of 2 bytes", &room_test_run1_list_tbl, 4, 2, 1, 2},
        {"3 of 4 bytes", &room_test_run3_list_tbl, 4, 4, 0, 3},
        {"5 of 7 bytes", &room_test_run5_list_tbl, 4, 7, 1, 6},
        {"9 of 12 bytes (queue-index map)", &vqi_map_info_tbl, 8, 12, 0, 9},
        {"17 of 20 bytes", &room_test_run17_list_tbl, 4, 20, 2, 19},
        {"all 10 bytes (interface-index list)", &if_index_vqi_map_info_tbl, 4, 10, 0, 10},
    };
    for (const Case &c : cases) {
        for (const uint32_t n : {0u, 1u, 5u}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " elements");
            std::vector<uint8_t> src(c.head + size_t{n} * c.stride);
            for (size_t i = 0; i < src.size(); ++i) {
                src[i] = static_cast<uint8_t>(0x21 + 7 * i);
            }
            // The count getter of each list reads its count where the list keeps it.
            pc::store_be32(src.data() + (c.head == 8 ? 4 : 0), n);
            std::vector<uint8_t> dst(src.size() + 8, 0xEE);
            ASSERT_TRUE(room::carried_copy::copy(c.list, dst.data(), src.data()));
            std::vector<uint8_t> want(dst.size(), 0xEE);
            std::copy(src.begin(), src.begin() + c.head, want.begin());
            for (uint32_t e = 0; e < n; ++e) {
                const size_t at = c.head + size_t{e} * c.stride;
                std::copy(src.begin() + at + c.begin, src.begin() + at + c.end,
                          want.begin() + at + c.begin);
            }
            EXPECT_EQ(dst, want);
        }
    }
}

}  // namespace
