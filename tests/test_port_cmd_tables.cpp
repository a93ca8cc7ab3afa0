// Descriptor tables of the port command messages, checked row by row, and the family members
// that do not reach the engine (init functions, offsets).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc_port_cmd.h"
#include "pc_record_checks.h"

namespace {

using Row = pctest::TableRow;

// A plain field is a single element, so its total size equals its width.
Row f(uint32_t tag, uint32_t width, uint32_t offset) {
    return {tag, width, offset, PC_TLV_KIND_SINGLE, width, nullptr, nullptr};
}
// A nested record: the width is the size of the sub-table's fixed struct, for example 6 for a MAC
// address at offset 20.
Row n(uint32_t tag, uint32_t width, uint32_t offset, const pc_tlv_tbl_t *sub) {
    return {tag, width, offset, PC_TLV_KIND_SINGLE, width, sub, nullptr};
}
// The total is in bytes, not elements: a width of 4 and a total of 1024 describe 256 words.
Row arr(uint32_t tag, uint32_t width, uint32_t offset, uint32_t total) {
    return {tag, width, offset, PC_TLV_KIND_FIXED, total, nullptr, nullptr};
}
// The total is 0 because the length depends on the count function, which reads the record. In the
// tables below the offset equals the struct size, so the elements start right behind the fixed
// part. A null sub-table means plain integers.
Row cnt(uint32_t tag, uint32_t width, uint32_t offset, pc_tlv_count_fn count,
        const pc_tlv_tbl_t *sub) {
    return {tag, width, offset, PC_TLV_KIND_COUNTED, 0, sub, count};
}

// Tags, widths and offsets are written out as numbers instead of being taken from the structs, so
// a change to a table fails here until this list is changed as well.
std::vector<pctest::TableCase> expected_tables() {
    // These two rows open most of the command records and fill bytes 0 to 15, so the fields of
    // those records start at 16. The TDR record takes only the header and starts its pairs at 8: 8
    // + 4 * 10 + 2 = 50 bytes.
    const Row hdr = n(1, 8, 0, &port_cmd_hdr_tbl);
    const Row verify = n(2, 8, 8, &port_cmd_verify_info_tbl);
    // Rows follow the table's order, which need not be offset order: in the common link
    // information, offset 12 comes before 4 and 8. Fields may also be unaligned, as in the force
    // timeout record, where a byte at 16 and a word at 17 give 21 bytes in all.
    return {
        {"hdr",
         &port_cmd_hdr_tbl,
         8,
         "port_cmd_hdr_t",
         port_cmd_hdr_init,
         {f(3, 4, 0), f(4, 4, 4)}},
        {"verify",
         &port_cmd_verify_info_tbl,
         8,
         "port_cmd_verify_info_t",
         port_cmd_verify_info_init,
         {f(5, 4, 0), f(6, 4, 4)}},
        {"mac", &mac_addr_tbl, 6, "mac_t", mac_tbl_init, {arr(9, 1, 0, 6)}},
        {"tdr pair",
         &port_tdr_test_info_tbl,
         10,
         "port_tdr_test_info_t",
         port_tdr_test_info_init,
         {f(62, 2, 0), f(63, 2, 2), f(64, 2, 4), f(65, 2, 6), f(66, 2, 8)}},
        {"uint32",
         &port_cmd_uint32_tbl,
         20,
         "port_cmd_uint32_t",
         port_cmd_uint32_init,
         {hdr, verify, f(10, 4, 16)}},
        {"suppress",
         &port_cmd_suppress_tbl,
         24,
         "port_cmd_suppress_t",
         port_cmd_suppress_init,
         {hdr, verify, f(11, 4, 16), f(12, 4, 20)}},
        {"match addr",
         &port_cmd_match_addr_tbl,
         32,
         "port_cmd_match_addr_t",
         port_cmd_match_addr_init,
         {hdr, verify, f(13, 4, 16), n(14, 6, 20, &mac_addr_tbl), n(15, 6, 26, &mac_addr_tbl)}},
        {"micro burst",
         &port_cmd_micro_burst_tbl,
         48,
         "port_cmd_micro_burst_t",
         port_cmd_micro_burst_init,
         {hdr, verify, f(78, 2, 16), f(79, 2, 18), f(80, 4, 20), f(81, 4, 24), f(82, 4, 28),
          f(83, 8, 32), f(84, 8, 40)}},
        {"force timeout",
         &port_cmd_force_timeout_tbl,
         21,
         "port_cmd_force_timeout_t",
         port_cmd_force_timeout_init,
         {hdr, verify, f(73, 1, 16), f(74, 4, 17)}},
        {"speed percent",
         &port_cmd_speed_percent_tbl,
         21,
         "port_cmd_speed_percent_t",
         port_cmd_speed_percent_init,
         {hdr, verify, f(75, 1, 16), f(76, 4, 17)}},
        {"tdr",
         &port_cmd_tdr_test_info_tbl,
         50,
         "port_cmd_tdr_test_info_t",
         port_cmd_tdr_test_info_init,
         {hdr, n(67, 10, 8, &port_tdr_test_info_tbl), n(68, 10, 18, &port_tdr_test_info_tbl),
          n(69, 10, 28, &port_tdr_test_info_tbl), n(70, 10, 38, &port_tdr_test_info_tbl),
          f(71, 1, 48), f(72, 1, 49)}},
        {"intf entry",
         &port_cmd_if_cfg_intf_entry_tbl,
         12,
         "port_cmd_if_cfg_intf_entry_t",
         port_cmd_if_cfg_intf_entry_init,
         {f(43, 4, 0), f(44, 4, 4), f(45, 4, 8),
          cnt(46, 50, 12, port_cmd_if_cfg_intf_entry_get_sz, &port_cfg_cmd_tbl)}},
        {"aff list",
         &port_cfg_aff_intf_list_tbl,
         4,
         "port_cfg_aff_intf_list_t",
         port_cfg_aff_intf_list_init,
         {f(7, 4, 0), cnt(8, 4, 4, port_cfg_aff_intf_list_get_sz, nullptr)}},
        {"link cmn",
         &port_link_status_cmn_info_tbl,
         13,
         "port_link_status_cmn_info_t",
         pc_tlv_gen_init,
         {f(18, 4, 0), f(19, 1, 12), f(20, 4, 4), f(21, 4, 8)}},
        {"link notif",
         &eth_port_link_status_notif_tbl,
         30,
         "eth_port_link_status_notif_t",
         pc_tlv_gen_init,
         {n(17, 13, 0, &port_link_status_cmn_info_tbl), f(22, 4, 13), f(23, 1, 21), f(24, 2, 17),
          f(25, 2, 19), f(60, 4, 22), f(77, 4, 26)}},
        {"vqi entry",
         &vqi_map_entry_tbl,
         12,
         "vqi_map_entry_t",
         pc_tlv_gen_init,
         {f(26, 2, 0), f(27, 2, 2), f(28, 1, 6), f(29, 2, 4), f(30, 1, 7), f(31, 1, 8)}},
        {"vqi info",
         &vqi_map_info_tbl,
         8,
         "vqi_map_info_t",
         pc_tlv_gen_init,
         {f(32, 4, 4), f(38, 4, 0), cnt(33, 12, 8, vqi_map_info_get_sz, &vqi_map_entry_tbl)}},
        {"if vqi entry",
         &if_index_vqi_map_entry_tbl,
         10,
         "if_index_vqi_map_entry_t",
         if_index_vqi_map_entry_init,
         {f(34, 4, 0), f(35, 4, 4), f(36, 2, 8)}},
        {"if vqi info",
         &if_index_vqi_map_info_tbl,
         4,
         "if_index_vqi_map_info_t",
         if_index_vqi_map_info_init,
         {f(37, 4, 0), cnt(39, 10, 4, if_index_vqi_map_info_get_sz, &if_index_vqi_map_entry_tbl)}},
        {"ldi req",
         &ldi_alloc_if_vqi_map_info_tbl,
         16,
         "ldi_alloc_if_index_vqi_map_req_t",
         ldi_alloc_if_vqi_map_info_init,
         {f(40, 4, 0), n(41, 4, 4, &if_index_vqi_map_info_tbl), n(42, 8, 8, &vqi_map_info_tbl)}},
        {"storm",
         &port_storm_suppress_aff_intf_list_tbl,
         1032,
         "port_storm_suppress_aff_intf_list_t",
         port_storm_suppress_aff_intf_list_init,
         {f(57, 4, 0), f(58, 4, 4), arr(59, 4, 8, 1024)}},
    };
}

// Checks the two words of a row that carry no description of the field: one has to be zero and the
// other has to hold the all-ones constant.
void expect_unused_words(const pc_tlv_row_t &r, const std::string &where) {
    EXPECT_EQ(r.reserved, 0u) << where;
    EXPECT_EQ(r.all_ones, PC_TLV_ALL_ONES) << where;
}

TEST(PortCmdTables, HeadersAndRowsAreAsDefined) {
    for (const pctest::TableCase &t : expected_tables()) {
        pctest::expect_table(t);
    }
}

// This table is checked by hand because its row holds encode, decode and size callbacks, for which
// the Row helpers above have no place.
TEST(PortCmdTables, ContainerRowIsTheUserDefinedField) {
    EXPECT_EQ(port_cfg_cmd_tbl.struct_size, 50u);
    EXPECT_STREQ(port_cfg_cmd_tbl.type_name, "port_cfg_cmd_t");
    EXPECT_EQ(port_cfg_cmd_tbl.init, port_cfg_cmd_init);
    const pc_tlv_row_t *rows = pc_tlv_tbl_rows(&port_cfg_cmd_tbl);
    EXPECT_EQ(rows[0].tag, 47u);
    // The width and total of 8 do not describe the 50-byte command. How much data the field takes
    // comes from the data_size callback, which chooses by the command id.
    EXPECT_EQ(rows[0].elem_size, 8u);
    EXPECT_EQ(rows[0].offset, 0u);
    EXPECT_EQ(rows[0].kind, PC_TLV_KIND_USER);
    EXPECT_EQ(rows[0].total, 8u);
    EXPECT_EQ(rows[0].encode, port_cmd_usrdef_struct_to_tlv);
    EXPECT_EQ(rows[0].decode, port_cmd_usrdef_tlv_to_struct);
    EXPECT_EQ(rows[0].data_size, port_cmd_usrdef_tlv_data_sz);
    // A user-defined row has neither a count nor a sub-table, since its callbacks choose the
    // record themselves.
    EXPECT_EQ(rows[0].count, nullptr);
    EXPECT_EQ(rows[0].sub_tbl, nullptr);
    expect_unused_words(rows[0], "row 0");
    // The end marker directly after row 0 shows that the table has a single row.
    EXPECT_TRUE(pc_tlv_row_is_end(&rows[1]));
}

// Each function listed must clear as many bytes as it is told to, not the size of its own struct.
// The interface-index list has a different rule and its own test below.
TEST(PortCmdInit, InitFunctionsZeroExactlyTheGivenBytes) {
    const pc_tlv_init_fn inits[] = {
        port_cmd_hdr_init,
        port_cmd_verify_info_init,
        mac_tbl_init,
        port_tdr_test_info_init,
        port_cmd_uint32_init,
        port_cmd_suppress_init,
        port_cmd_match_addr_init,
        port_cmd_micro_burst_init,
        port_cmd_force_timeout_init,
        port_cmd_speed_percent_init,
        port_cmd_tdr_test_info_init,
        port_cfg_cmd_init,
        port_cmd_if_cfg_intf_entry_init,
        port_cfg_aff_intf_list_init,
        if_index_vqi_map_entry_init,
        ldi_alloc_if_vqi_map_info_init,
        port_storm_suppress_aff_intf_list_init,
    };
    for (pc_tlv_init_fn init : inits) {
        uint8_t buf[16];
        std::memset(buf, 0xAB, sizeof buf);
        // A length of zero is a success that leaves the buffer alone.
        EXPECT_EQ(init(buf, 0), 0u);
        for (uint8_t b : buf) {
            ASSERT_EQ(b, 0xAB);
        }
        // Starting one byte in leaves a marker on both sides of the five bytes, so clearing too
        // early or too far shows at index 0 or 6. It also gives the function an odd address.
        EXPECT_EQ(init(buf + 1, 5), 0u);
        EXPECT_EQ(buf[0], 0xAB);
        for (int i = 1; i <= 5; ++i) {
            EXPECT_EQ(buf[i], 0);
        }
        EXPECT_EQ(buf[6], 0xAB);
    }
}

// Unlike the functions above, this one clears the 4-byte count even for a length of 0. A caller
// therefore has to provide at least four bytes whatever length it passes.
TEST(PortCmdInit, InterfaceIndexListInitAlwaysClearsTheCount) {
    uint8_t buf[12];
    std::memset(buf, 0xAB, sizeof buf);
    EXPECT_EQ(if_index_vqi_map_info_init(buf, 0), 0u);
    const uint8_t after_zero[12] = {0, 0, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
    EXPECT_EQ(std::memcmp(buf, after_zero, sizeof buf), 0);
    std::memset(buf, 0xAB, sizeof buf);
    // The length includes the count: 8 clears bytes 0 to 7, not the count and eight more.
    EXPECT_EQ(if_index_vqi_map_info_init(buf, 8), 0u);
    const uint8_t after_eight[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB};
    EXPECT_EQ(std::memcmp(buf, after_eight, sizeof buf), 0);
}

// The function takes no length and clears the 30 bytes of the notification, so the caller's buffer
// must be at least that large. The last two bytes of the buffer serve as markers.
TEST(PortCmdInit, LinkStatusNotificationIsZeroedAndShowsLinkUp) {
    uint8_t buf[32];
    std::memset(buf, 0xCD, sizeof buf);
    EXPECT_EQ(pc_init_eth_link_status_notif_payload(buf), 0u);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(buf[i], 0) << i;
    }
    EXPECT_EQ(buf[30], 0xCD);
    // Byte 12 is the one-byte field of the common link information nested at offset 0. Its cleared
    // value must differ from the link-down state, so the zero fill alone is enough to show the
    // link as up.
    EXPECT_NE(buf[12], PORT_LINK_STATE_DOWN);
    EXPECT_EQ(pc_init_eth_link_status_notif_payload(nullptr), PC_PORT_CMD_E_BAD_ARG);
}

// The map starts behind the leading word, the 4-byte interface count and the 10-byte interface
// entries, so the offset is 8 + 10 * count: a count of 3 gives 38. The largest count that fits is
// 429496728, giving 4294967288; one more would need 4294967298, which is past 32 bits.
TEST(PortCmdQueueMap, OffsetOfTheMapFollowsTheInterfaceList) {
    struct Case {
        uint32_t a, offset;
    };
    // 0 marks a count whose offset would not fit 32 bits.
    const Case cases[] = {{0, 8},         {3, 38},         {1000, 10008}, {429496728, 4294967288u},
                          {429496729, 0}, {0xFFFFFFFFu, 0}};
    for (const Case &c : cases) {
        uint8_t req[9] = {};
        // The count is stored big-endian in the second word. The first word is all ones, so
        // reading the count from there would give the result 0 and fail the cases that fit.
        uint8_t rec[8] = {0xFF,
                          0xFF,
                          0xFF,
                          0xFF,
                          static_cast<uint8_t>(c.a >> 24),
                          static_cast<uint8_t>(c.a >> 16),
                          static_cast<uint8_t>(c.a >> 8),
                          static_cast<uint8_t>(c.a)};
        EXPECT_EQ(ldi_alloc_if_vqi_map_info_get_vqi_ldi_offset(rec), c.offset) << c.a;
        std::memcpy(req + 1, rec, sizeof rec);  // the same record at an odd address
        // The result must not depend on alignment, so the count cannot be read through a plain
        // 32-bit pointer on every platform.
        EXPECT_EQ(ldi_alloc_if_vqi_map_info_get_vqi_ldi_offset(req + 1), c.offset) << c.a;
    }
    // A null record gives the same 0 as a count that does not fit. Since real offsets start at 8,
    // a caller can take 0 as the failure value.
    EXPECT_EQ(ldi_alloc_if_vqi_map_info_get_vqi_ldi_offset(nullptr), 0u);
}

}  // namespace
