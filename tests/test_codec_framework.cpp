// The codec framework: table layout and row constructors, the eight-member family bound to
// a table (what it passes to the engine and how it reports failures), the shared init
// function and the count getters.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pc_capture.h"
#include "pc_codec.h"

#define TT_DEFINE_TABLES
#include "test_codex_tables.h"

namespace {

using bytes = std::vector<uint8_t>;

// The table as the engine sees it: through a pointer whose object the compiler cannot see
// (the declared header alone is smaller than the table).
__attribute__((noinline)) const pc_tlv_tbl_t *opaque(const pc_tlv_tbl_t *t) {
    // The empty asm claims to read and rewrite t, so the compiler must treat the result as an
    // unknown pointer. Without it, reads of the rows could be judged against the size of the bare
    // header object.
    asm volatile("" : "+r"(t));
    return t;
}

TEST(TableLayout, HeaderIsFollowedByRowsAndOneTerminator) {
    EXPECT_EQ(tt_pair_tbl.struct_size, 6u);
    EXPECT_STREQ(tt_pair_tbl.type_name, "tt_pair_t");
    EXPECT_EQ(tt_pair_tbl.init, &tt_pair_init);
    EXPECT_EQ(tt_pair_tbl.reserved, 0u);
    const pc_tlv_tbl_t *tbl = opaque(&tt_pair_tbl);
    const pc_tlv_row_t *rows = pc_tlv_tbl_rows(tbl);
    // The rows begin at the first byte after the header with no padding, so a table can be laid
    // out as one block and walked by pointer.
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(rows),
              reinterpret_cast<const uint8_t *>(tbl) + sizeof(pc_tlv_tbl_t));
    EXPECT_EQ(rows[0].tag, 1u);
    EXPECT_EQ(rows[1].tag, 2u);
    // The pair has two rows, so index 2 must already be the terminator. Testing row 1 as well
    // rules out a predicate that is true for everything.
    EXPECT_TRUE(pc_tlv_row_is_end(&rows[2]));
    EXPECT_FALSE(pc_tlv_row_is_end(&rows[1]));
    // These sizes hold for 4-byte pointers: four words in the header and twelve in a row, five of
    // which are pointers. With wider pointers both structs grow, so the check is skipped.
    if (sizeof(void *) == 4) {
        EXPECT_EQ(sizeof(pc_tlv_tbl_t), 16u);
        EXPECT_EQ(sizeof(pc_tlv_row_t), 48u);
    }
}

TEST(TableLayout, RowConstructorsFillEveryWord) {
    struct expect_row {
        const char *name;
        pc_tlv_row_t row;
        uint32_t tag, width, offset, kind, total;
        bool callbacks, getter, sub;
    };
    // The total is in bytes and depends on the kind. A single field or a user-defined one repeats
    // its width, the fixed array gives 1024 (256 elements of 4), and the counted array gives 0
    // because its length comes from the getter at run time.
    const expect_row cases[] = {
        {"field", pc::field(3, 4, 8), 3, 4, 8, 1, 4, false, false, false},
        {"nested", pc::nested(11, 6, 4, &tt_pair_tbl), 11, 6, 4, 1, 6, false, false, true},
        {"fixed_array", pc::fixed_array(59, 4, 8, 1024), 59, 4, 8, 3, 1024, false, false, false},
        {"counted", pc::counted(22, 6, 4, tt_list_get_sz, &tt_pair_tbl), 22, 6, 4, 5, 0, false,
         true, true},
        {"user_defined",
         pc::user_defined(47, 8, 0, tt_cmd_usr_encode, tt_cmd_usr_decode, tt_cmd_usr_size), 47, 8,
         0, 9, 8, true, false, false},
    };
    for (const expect_row &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.row.tag, c.tag);
        EXPECT_EQ(c.row.elem_size, c.width);
        EXPECT_EQ(c.row.offset, c.offset);
        EXPECT_EQ(c.row.kind, c.kind);
        EXPECT_EQ(c.row.total, c.total);
        EXPECT_EQ(c.row.reserved, 0u);
        EXPECT_EQ(c.row.all_ones, 0xFFFFFFFFu);
        // One flag covers the three callbacks, since a user-defined row carries encode, decode and
        // size together and the other kinds carry none.
        EXPECT_EQ(c.row.encode != nullptr, c.callbacks);
        EXPECT_EQ(c.row.decode != nullptr, c.callbacks);
        EXPECT_EQ(c.row.data_size != nullptr, c.callbacks);
        EXPECT_EQ(c.row.count != nullptr, c.getter);
        EXPECT_EQ(c.row.sub_tbl != nullptr, c.sub);
    }
    // The terminator differs from an ordinary row in its reserved word too: all ones here, 0
    // there. Its kind is 0, and its tag is beyond the 16 bits that an element header can hold.
    const pc_tlv_row_t &end = pc::end_row;
    EXPECT_EQ(end.tag, 0xFFFFFFFFu);
    EXPECT_EQ(end.elem_size, 0xFFFFFFFFu);
    EXPECT_EQ(end.offset, 0xFFFFFFFFu);
    EXPECT_EQ(end.kind, 0u);
    EXPECT_EQ(end.reserved, 0xFFFFFFFFu);
    EXPECT_EQ(end.total, 0xFFFFFFFFu);
    EXPECT_EQ(end.all_ones, 0xFFFFFFFFu);
    EXPECT_EQ(end.encode, nullptr);
    EXPECT_EQ(end.count, nullptr);
    EXPECT_EQ(end.sub_tbl, nullptr);
}

TEST(FamilyInit, ZeroesExactlySizeBytesAndReturnsZero) {
    // A table's own init and the shared one must behave alike, so both run through the same steps.
    // The 0xA5 fill shows which bytes were touched: with size 6, six become zero and the other ten
    // stay.
    for (pc_tlv_init_fn init : {&tt_pair_init, &pc_tlv_gen_init}) {
        bytes rec(16, 0xA5);
        EXPECT_EQ(init(rec.data(), 0), 0u);
        EXPECT_EQ(rec, bytes(16, 0xA5)) << "size 0 writes nothing";
        EXPECT_EQ(init(rec.data(), 6), 0u);
        EXPECT_EQ(rec, (bytes{0, 0, 0, 0, 0, 0, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5,
                              0xA5, 0xA5}));
    }
    // With size 0 the pointer is not used, so null is accepted.
    EXPECT_EQ(tt_pair_init(nullptr, 0), 0u);
}

// Sizes the record first and then encodes into a buffer of exactly that many bytes, so a sizing
// result that is too small fails as lack of space and one that is too large fails the comparison
// with written.
bytes encode_list(uint16_t n) {
    const bytes rec = tt::make_list(n, 1);
    bytes out(tt_list_get_tlv_sz(rec.data()));
    uint8_t *cursor = out.data();
    uint32_t room = static_cast<uint32_t>(out.size());
    uint32_t written = 0;
    EXPECT_EQ(tt_list_to_tlv(rec.data(), &cursor, &room, 0, &written, 1), 0u);
    EXPECT_EQ(written, out.size());
    return out;
}

TEST(FamilySizes, GetStructSzGivesTheDecodedSizeSilently) {
    const bytes tlv = encode_list(3);
    // Three pairs of 6 bytes follow a 4-byte fixed part, which gives 22.
    std::string err =
        pctest::capture_stderr([&] { EXPECT_EQ(tt_list_get_struct_sz(tlv.data()), 4 + 6 * 3); });
    EXPECT_EQ(err, "");
    // Nested tail past the parent's fixed part.
    const bytes entry = tt::make_entry(2, 1);
    bytes etlv(tt_entry_get_tlv_sz(entry.data()));
    uint8_t *cursor = etlv.data();
    uint32_t room = static_cast<uint32_t>(etlv.size());
    uint32_t written = 0;
    ASSERT_EQ(tt_entry_to_tlv(entry.data(), &cursor, &room, 0, &written, 1), 0u);
    // The expected value is 135: a 33-byte entry plus two tail items of 51 bytes.
    EXPECT_EQ(tt_entry_get_struct_sz(etlv.data()), 33 + 2 * 51);
}

TEST(FamilySizes, GetStructSzFailurePrintsItsNameAndReturnsMinusOne) {
    bytes bad = encode_list(1);
    // An element starts with a 4-byte length and a 2-byte big-endian tag, so byte 5 is the low
    // half of the tag. Tag 21 becomes 99, which the list's first row does not accept.
    bad[5] = 99;  // first tag
    std::string err =
        pctest::capture_stderr([&] { EXPECT_EQ(tt_list_get_struct_sz(bad.data()), -1); });
    // The return value is just -1, so the printed line is where the engine's status can be seen.
    EXPECT_EQ(err, "tt_list_get_struct_sz: ERR 0x40e70004\n");
}

TEST(FamilySizes, GetTlvSzIsTheEngineSizeUnchanged) {
    // A count of 0 is included because an empty list still has its fixed fields to encode.
    for (uint16_t n : {0, 1, 4}) {
        const bytes rec = tt::make_list(n, 2);
        EXPECT_EQ(tt_list_get_tlv_sz(rec.data()), codex_table_size(&tt_list_tbl, rec.data()));
    }
    EXPECT_EQ(tt_list_get_tlv_sz(nullptr), 0u);
}

TEST(FamilyCodec, ToTlvAndToStructRoundTripSilently) {
    const bytes rec = tt::make_batch(2, 5);
    bytes tlv(tt_batch_get_tlv_sz(rec.data()));
    bytes back(rec.size(), 0);
    std::string err = pctest::capture_stderr([&] {
        uint8_t *cursor = tlv.data();
        uint32_t room = static_cast<uint32_t>(tlv.size());
        uint32_t written = 0;
        EXPECT_EQ(tt_batch_to_tlv(rec.data(), &cursor, &room, 0, &written, 1), 0u);
        EXPECT_EQ(written, tlv.size());
        void *dest = back.data();
        // The decoder gets the number of bytes written as its length, and a destination that the
        // caller has already sized for the whole record, tail included.
        EXPECT_EQ(tt_batch_to_struct(&dest, tlv.data(), written, 1), 0u);
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(back, rec);
}

TEST(FamilyCodec, FailuresPrintTheMemberNameAndReturnTheEngineStatus) {
    const bytes rec = tt::make_list(2, 3);
    const bytes tlv = encode_list(2);
    bytes out(tlv.size());
    struct {
        const char *expected;
        uint32_t status;
        // Each lambda has its own type, so std::function lets them share one array. They run
        // later, inside the capture, and refer to rec, tlv and out by reference.
        std::function<uint32_t()> call;
    } cases[] = {
        {"tt_list_to_tlv: ERR 0x40e70009\n", CODEX_E_NO_SPACE,
         [&] {
             uint8_t *cursor = out.data();
             // The buffer really has room for the whole list; just the announced count is one byte
             // short.
             uint32_t room = static_cast<uint32_t>(tlv.size() - 1);
             uint32_t written = 0;
             return tt_list_to_tlv(rec.data(), &cursor, &room, 0, &written, 1);
         }},
        {"tt_list_to_struct: ERR 0x40e70003\n", CODEX_E_TRUNCATED,
         [&] {
             void *dest = out.data();
             return tt_list_to_struct(&dest, tlv.data(), static_cast<uint32_t>(tlv.size() - 1), 1);
         }},
        {"tt_list_to_struct: ERR 0x40e70001\n", CODEX_E_NULL_ARG,
         [&] { return tt_list_to_struct(nullptr, tlv.data(), 8, 1); }},
        // A user-defined callback's own status reaches the caller unchanged.
        {"tt_cmd_to_tlv: ERR 0x49\n", tt::kStatusNoCmd,
         [&] {
             // Id 3 has no command, so the callback fails with 0x49, a value outside the engine's
             // own 0x40e7 codes.
             const bytes cmd = tt::make_cmd(3, 1);
             uint8_t *cursor = out.data();
             uint32_t room = static_cast<uint32_t>(out.size());
             uint32_t written = 0;
             return tt_cmd_to_tlv(cmd.data(), &cursor, &room, 0, &written, 1);
         }},
    };
    for (const auto &c : cases) {
        uint32_t st = 0;
        std::string err = pctest::capture_stderr([&] { st = c.call(); });
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(err, c.expected);
    }
}

TEST(FamilyWalk, MembersPassTheirArgumentsToTheEngine) {
    const bytes tlv = encode_list(2);
    const uint32_t len = static_cast<uint32_t>(tlv.size());
    codex_field_itr_t mine;
    codex_field_itr_t engine;
    // Both iterators start from the same fill, so padding and members that init leaves alone
    // compare equal in the memcmp of the whole struct.
    std::memset(&mine, 0x11, sizeof mine);
    std::memset(&engine, 0x11, sizeof engine);
    ASSERT_EQ(tt_list_field_itr_init(&mine, tlv.data(), len, CODEX_ITR_FLAT, 0),
              codex_field_itr_init(&engine, tlv.data(), len, &tt_list_tbl, CODEX_ITR_FLAT, 0));
    EXPECT_EQ(0, std::memcmp(&mine, &engine, sizeof mine));
    // The two walks advance in lockstep, and the first nonzero status must be the normal end, not
    // an error that both happen to share.
    for (;;) {
        codex_field_t a{};
        codex_field_t b{};
        const uint32_t sa = tt_list_field_get_next(&mine, &a);
        const uint32_t sb = codex_field_itr_get_next(&engine, &b);
        ASSERT_EQ(sa, sb);
        if (sa != 0) {
            EXPECT_EQ(sa, CODEX_ITR_DONE);
            break;
        }
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    }
    codex_field_t a{};
    codex_field_t b{};
    // Tag 20, occurrence 0 is the list's count field.
    EXPECT_EQ(tt_list_get_field(tlv.data(), len, 20, 0, &a),
              codex_get_field(tlv.data(), len, 20, 0, &b, &tt_list_tbl));
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    // Bad arguments reach the engine unchanged and are not reported by the member.
    std::string err = pctest::capture_stderr([&] {
        // Unlike the encode and decode members, the walk and lookup members print nothing on
        // failure; the status is the whole report.
        EXPECT_EQ(tt_list_field_itr_init(nullptr, tlv.data(), len, 0, 0), CODEX_E_NULL_ARG);
        EXPECT_EQ(tt_list_get_field(tlv.data(), len, 20, 0, nullptr), CODEX_E_NULL_ARG);
        EXPECT_EQ(tt_list_field_get_next(nullptr, &a), CODEX_E_NULL_ARG);
    });
    EXPECT_EQ(err, "");
}

TEST(ErrorPrint, WritesTheFormattedTextToStandardError) {
    std::string out;
    std::string err = pctest::capture_stderr([&] {
        // The captures are nested so that text sent to the wrong stream shows up in out.
        out = pctest::capture_stdout(
            [] { codex_error_print("%s: ERR 0x%x\n", "x_to_tlv", 0x40e70003u); });
    });
    EXPECT_EQ(err, "x_to_tlv: ERR 0x40e70003\n");
    EXPECT_EQ(out, "");
}

TEST(CountGetters, ReadTheirBigEndianWordAndGiveZeroForNull) {
    uint8_t rec[12];
    for (uint32_t i = 0; i < sizeof rec; ++i) {
        // Bytes run from 0x10 to 0x1B with no repeats, so a wrong offset or byte order gives a
        // different number. Offset 4, for example, must read 0x14151617, and offset 8 uses the
        // last four bytes.
        rec[i] = static_cast<uint8_t>(0x10 + i);
    }
    struct {
        const char *name;
        pc_tlv_count_fn fn;
        uint32_t offset;
        bool null_ok;
    } cases[] = {
        {"port_cfg_aff_intf_list_get_sz", port_cfg_aff_intf_list_get_sz, 0, true},
        {"port_cmd_if_cfg_intf_entry_get_sz", port_cmd_if_cfg_intf_entry_get_sz, 8, false},
        {"vqi_map_info_get_sz", vqi_map_info_get_sz, 4, true},
        {"if_index_vqi_map_info_get_sz", if_index_vqi_map_info_get_sz, 0, true},
        {"port_storm_suppress_aff_intf_list_get_sz", port_storm_suppress_aff_intf_list_get_sz, 4,
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.fn(rec), pc::load_be32(rec + c.offset));
        // A getter marked false is not called with null; its caller has to supply a record.
        if (c.null_ok) {
            EXPECT_EQ(c.fn(nullptr), 0u);
        }
    }
    // Any address: records are byte strings.
    uint8_t odd[13] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04};
    // The record starts at odd + 1 and the count lies 8 bytes in, so the word read is odd[9] to
    // odd[12].
    EXPECT_EQ(port_cmd_if_cfg_intf_entry_get_sz(odd + 1), 0x01020304u);
}

}  // namespace
