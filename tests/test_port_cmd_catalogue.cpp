// Port command catalogue: names, parameter sizes, command id of an encoded command, and the
// id-to-record mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc_bytes.h"
#include "pc_port_cmd.h"
#include "pc_port_cmd_records.h"

namespace {

// Looks names up by id in both directions: first against fixed pairs, then ids that must have no
// name, then a round trip through __port_cmd_type_t_str2enum over the full range.
TEST(PortCmdNames, FindByIdCoversEveryEntryAndNothingElse) {
    struct Case {
        uint32_t id;
        const char *name;
    };
    const Case cases[] = {
        {1, "PORT_CMD_RESET"},
        {2, "PORT_CMD_ENABLE"},
        {50, "PORT_CMD_OPAL_LOOPBACK"},
        {51, "PORT_CMD_OPAL_SRC_PORT_CHK"},
        {94, "PORT_CMD_GET_TDR"},
        {106, "PORT_CMD_CORE_TIMEOUT"},
        {124, "PORT_CMD_LINK_DEBOUNCE_LINKUP_TIME"},
        {125, "PORT_CMD_MAX"},
    };
    for (const Case &c : cases) {
        const char *name = __port_cmd_type_t_find(c.id);
        ASSERT_NE(name, nullptr) << c.id;
        EXPECT_STREQ(name, c.name) << c.id;
    }
    // These sit just below the first id, just above the last, and at the top of the uint32_t
    // range; a lookup that indexes without a bounds check could go wrong here.
    for (uint32_t id : {0u, 126u, 0xFFFFFFFFu}) {
        EXPECT_EQ(__port_cmd_type_t_find(id), nullptr) << id;
    }
    // Every id from 1 to 125 has a distinct name that maps back to it.
    for (uint32_t id = 1; id <= 125; ++id) {
        const char *name = __port_cmd_type_t_find(id);
        // ASSERT, not EXPECT, because it leaves the test on null; strncmp below must not receive a
        // null pointer.
        ASSERT_NE(name, nullptr) << id;
        EXPECT_EQ(std::strncmp(name, "PORT_CMD_", 9), 0) << name;
        // The round trip also proves the names distinct: if two ids shared a name, str2enum could
        // return only one of them and the other id would fail.
        EXPECT_EQ(__port_cmd_type_t_str2enum(name), id) << name;
    }
}

TEST(PortCmdNames, Str2EnumIgnoresCaseAndRejectsNearMisses) {
    struct Case {
        const char *text;
        uint32_t id;
    };
    // Matching ignores case but needs the whole string: a bare prefix, a trailing space, a missing
    // letter or an extra one all give 0. That result cannot be confused with a command, since id 0
    // has no name.
    const Case cases[] = {
        {"port_cmd_enable", 2}, {"Port_Cmd_Max", 125},
        {"PORT_CMD_MAX", 125},  {"", 0},
        {"PORT_CMD_", 0},       {"PORT_CMD_ENABLE ", 0},
        {"PORT_CMD_ENABL", 0},  {"PORT_CMD_ENABLEX", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(__port_cmd_type_t_str2enum(c.text), c.id) << '"' << c.text << '"';
    }
    EXPECT_EQ(__port_cmd_type_t_str2enum(nullptr), 0u);
}

// The parameter-size table as the catalogue lists it, written out independently of the
// record mapping the library derives it from.
uint32_t listed_param_size(uint32_t id) {
    struct Range {
        uint32_t first, last, size;
    };
    // Both ends of a range are inclusive, and an id in a gap, such as 41 or 42, falls through to
    // 34. Id 32 has size 7 here although record_for_cmd gives it no record, so the record mapping
    // alone does not settle every size.
    static const Range ranges[] = {
        {1, 7, 4},     {8, 8, 8},      {9, 18, 4},     {19, 19, 16},  {20, 31, 4},   {32, 32, 7},
        {33, 40, 4},   {43, 54, 4},    {57, 57, 4},    {60, 60, 4},   {87, 87, 4},   {92, 92, 4},
        {95, 96, 4},   {98, 102, 4},   {103, 103, 16}, {104, 106, 4}, {107, 108, 5}, {109, 109, 4},
        {111, 115, 4}, {117, 117, 32}, {118, 119, 5},  {120, 120, 4}, {123, 124, 4},
    };
    for (const Range &r : ranges) {
        if (id >= r.first && id <= r.last) {
            return r.size;
        }
    }
    return 34;
}

TEST(PortCmdParamSize, MatchesTheListedTableForEveryId) {
    // Starts at 0 and runs past 125 so that ids outside the named range are held to the default
    // size too.
    for (uint32_t id = 0; id <= 130; ++id) {
        EXPECT_EQ(port_cmd_param_size_for_cfg_cmd(id), listed_param_size(id)) << id;
    }
    struct Case {
        uint32_t id, size;
    };
    // Literal sizes that do not go through listed_param_size, so a mistake in that table cannot
    // hide here. 54 and 55 straddle the end of a range.
    const Case spot[] = {{8, 8},    {32, 7}, {94, 34}, {117, 32}, {124, 4},
                         {125, 34}, {0, 34}, {54, 4},  {55, 34},  {0xFFFFFFFFu, 34}};
    for (const Case &c : spot) {
        EXPECT_EQ(port_cmd_param_size_for_cfg_cmd(c.id), c.size) << c.id;
    }
}

TEST(PortCmdParamSize, ReadsTheIdBigEndianFromAnyAddress) {
    // The id is 00 00 00 13 at offset 1. The AA and BB guards change the value if the read starts
    // a byte early (0xAA000000) or late (0x000013BB), and either would give 34.
    uint8_t buf[8] = {0xAA, 0x00, 0x00, 0x00, 0x13, 0xBB};
    EXPECT_EQ(port_cmd_param_size(buf + 1), 16u);  // id 19, unaligned
    const uint8_t burst[4] = {0, 0, 0, 117};
    EXPECT_EQ(port_cmd_param_size(burst), 32u);
    const uint8_t high[4] = {0x01, 0, 0, 8};  // 0x01000008, not 8
    EXPECT_EQ(port_cmd_param_size(high), 34u);
}

// An element header with `tag` in bytes 4 and 5; bytes 0 to 3 are not read by the walk.
void put_header(std::vector<uint8_t> &out, uint16_t tag) {
    // The tag is stored high byte first, so 47 becomes 00 2F.
    const uint8_t h[8] = {
        0xEE, 0xEE, 0xEE, 0xEE, static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag), 0, 0};
    out.insert(out.end(), h, h + 8);
}

TEST(PortCmdGetCmd, FollowsTheContainerPathToTheCommandId) {
    struct Case {
        const char *what;
        std::vector<uint16_t> tags;
        uint32_t status;
    };
    // Tags 47 and 1 lead on to the next 8-byte header, 3 means the command id follows, and 2 or 4
    // ends the walk even if a 3 comes later. For 47, 1, 3 the headers start at 0, 8 and 16 and the
    // id is at 24. Eight containers before the 3 are accepted, a ninth is not.
    const Case cases[] = {
        {"47, 1, 3", {47, 1, 3}, 0},
        {"3 first", {3}, 0},
        {"1, 3", {1, 3}, 0},
        {"verify info first", {2}, PC_PORT_CMD_E_NO_CMD},
        {"second header word first", {4}, PC_PORT_CMD_E_NO_CMD},
        {"47 then verify info", {47, 2, 3}, PC_PORT_CMD_E_NO_CMD},
        {"eight containers", {47, 1, 47, 1, 47, 1, 47, 1, 3}, 0},
        {"nine containers", {47, 1, 47, 1, 47, 1, 47, 1, 1, 3}, PC_PORT_CMD_E_NO_CMD},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> payload;
        for (uint16_t tag : c.tags) {
            put_header(payload, tag);
        }
        // Big-endian id 12, appended in the failing cases as well, so a walk that wrongly carried
        // on to the 3 would show up as 12.
        payload.insert(payload.end(), {0x00, 0x00, 0x00, 0x0C});
        for (uint32_t third : {0u, 1u, 0xFFFFFFFFu}) {
            // Reset on each pass so the check below can tell that a failed call leaves the output
            // untouched. The third argument must not affect the outcome.
            uint32_t id = 0x5A5A5A5A;
            EXPECT_EQ(port_cmd_get_cmd(payload.data(), &id, third), c.status) << c.what;
            EXPECT_EQ(id, c.status == 0 ? 12u : 0x5A5A5A5Au) << c.what;
        }
    }
}

TEST(PortCmdGetCmd, NullArgumentsGiveNoCommand) {
    // The payload is valid by itself, so the null argument is the only cause of failure.
    std::vector<uint8_t> payload;
    put_header(payload, 3);
    payload.insert(payload.end(), {0, 0, 0, 1});
    uint32_t id = 7;
    EXPECT_EQ(port_cmd_get_cmd(nullptr, &id, 0), PC_PORT_CMD_E_NO_CMD);
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(port_cmd_get_cmd(payload.data(), nullptr, 0), PC_PORT_CMD_E_NO_CMD);
}

TEST(PortCmdRecords, MappingCoversTheListedIds) {
    namespace r = pc::port_cmd;
    struct Case {
        std::vector<uint32_t> ids;
        const r::record_ops *record;
    };
    const Case cases[] = {
        {{1,  7,  9,  12, 18,  20,  31,  33,  40,  43,  54,  57,  60, 87,
          92, 95, 96, 98, 102, 104, 106, 109, 111, 115, 120, 123, 124},
         &r::uint32_record},
        {{8}, &r::suppress_record},
        {{19, 103}, &r::match_addr_record},
        {{94}, &r::tdr_test_info_record},
        {{107, 108}, &r::force_timeout_record},
        {{117}, &r::micro_burst_record},
        {{118, 119}, &r::speed_percent_record},
        {{0,  32, 41, 42, 55,  56,  58,  59,  61,  63,  86,
          88, 91, 93, 97, 110, 116, 121, 122, 125, 126, 0xFFFFFFFFu},
         nullptr},
    };
    for (const Case &c : cases) {
        for (uint32_t id : c.ids) {
            // Compares addresses, not contents: ids of one kind must share the same record object.
            EXPECT_EQ(r::record_for_cmd(id), c.record) << id;
        }
    }
    // Each record's size, table and name agree.
    for (const r::record_ops *rec :
         {&r::uint32_record, &r::suppress_record, &r::match_addr_record, &r::tdr_test_info_record,
          &r::force_timeout_record, &r::micro_burst_record, &r::speed_percent_record}) {
        EXPECT_EQ(rec->tbl->struct_size, rec->size) << rec->type_name;
        EXPECT_STREQ(rec->tbl->type_name, rec->type_name);
    }
}

}  // namespace
