// The engine on well-formed records: round trips of every row kind, sizes, the exact bytes of
// the element format, the free count, user-defined fields, the walk and the field lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#define TT_DEFINE_TABLES
#include "test_codex_tables.h"

extern "C" {
// A const object at namespace scope has internal linkage by default. Declaring the tables extern
// first, inside extern "C", gives the definitions below external C linkage.
extern const pc_tlv_tbl_t tt_bad_tag_tbl, tt_bad_kind_tbl, tt_bad_fixed_tbl, tt_bad_count_tbl,
    tt_bad_user_tbl, tt_odd_tbl;
}

// Rows the engine cannot use are refused by every operation, never guessed at.
PC_TLV_TABLE(tt_bad_tag_tbl, 4, "tt_bad_tag_t", pc_tlv_gen_init, pc::field(0x10000, 4, 0));
// Kind 2 is what spoils this row: its width and total agree at 4.
PC_TLV_TABLE(tt_bad_kind_tbl, 4, "tt_bad_kind_t", pc_tlv_gen_init,
             pc::make_row(1, 4, 0, 2, 4, nullptr, nullptr));
// A fixed array of records must hold a whole number of them.
PC_TLV_TABLE(tt_bad_fixed_tbl, 15, "tt_bad_fixed_t", pc_tlv_gen_init,
             pc::make_row(1, 6, 0, PC_TLV_KIND_FIXED, 15, nullptr, &tt_pair_tbl));
// Without a getter the number of elements cannot be found.
PC_TLV_TABLE(tt_bad_count_tbl, 4, "tt_bad_count_t", pc_tlv_gen_init, pc::counted(1, 4, 0, nullptr));
// Encode and size are present and decode is missing, yet the encoder must refuse the row as well:
// a row is judged as a whole, not by the operation at hand.
PC_TLV_TABLE(tt_bad_user_tbl, 8, "tt_bad_user_t", pc_tlv_gen_init,
             pc::user_defined(1, 8, 0, tt_cmd_usr_encode, nullptr, tt_cmd_usr_size));

// Callbacks that misbehave in one way each; the record's first byte selects the way.
enum tt_usr_mode : uint8_t { kLiarShort = 1, kLiarLong, kFails, kUnhandled, kTrailing };

// Stands in for a container callback. It picks its behaviour from the record's first byte, which
// it can see because the row sits at offset 0. Modes without a case of their own, including 0,
// take the default branch and write a complete tt_cmd_a.
extern "C" uint32_t tt_odd_encode(void *field, uint32_t, uint8_t **cursor_ptr,
                                  uint32_t *written_ptr, uint32_t *handled_ptr) {
    const auto *f = static_cast<const uint8_t *>(field);
    uint32_t free_count = 0;
    switch (f[0]) {
        case kFails:
            return 0x12345678;
        case kUnhandled:
            *written_ptr = 0;
            // Success is returned with handled_ptr left alone, so the engine has to notice that no
            // one claimed the field. That works if the engine clears the flag before the call.
            return 0;
        default: {
            std::vector<uint8_t> a = tt::make_cmd(tt::kCmdIdA, 1);
            // The local free count is 0 and the last argument is 0, where direct calls in these
            // tests pass 1. The kLiarLong case still gets its 24 bytes written, so this count is
            // not what limits the write; the engine holds it to the announced size.
            const uint32_t st =
                tt_cmd_a_to_tlv(a.data(), cursor_ptr, &free_count, 0, written_ptr, 0);
            // The field is claimed after a successful write, so a failed one reports its own
            // status.
            if (st == 0) {
                *handled_ptr = 1;
            }
            return st;
        }
    }
}
// Announces 23, 25 or 24 bytes while the encoder's default branch produces 24, which makes the
// first two wrong by one in either direction.
extern "C" uint32_t tt_odd_size(const void *field) {
    const uint8_t mode = static_cast<const uint8_t *>(field)[0];
    const uint32_t a_size = 24;  // a tt_cmd_a
    return mode == kLiarShort ? a_size - 1 : mode == kLiarLong ? a_size + 1 : a_size;
}
extern "C" uint32_t tt_odd_decode(void *field, const uint8_t *, uint32_t, uint32_t) {
    // The mark at byte 1 proves that the callback ran. Byte 0 must stay as it is, because
    // tt_odd_size reads the mode from it again after decoding.
    static_cast<uint8_t *>(field)[1] = 0x5A;
    return static_cast<uint8_t *>(field)[0] == kFails ? 0x12345678 : 0;
}
PC_TLV_TABLE(tt_odd_tbl, 8, "tt_odd_t", pc_tlv_gen_init,
             pc::user_defined(80, 8, 0, tt_odd_encode, tt_odd_decode, tt_odd_size));

namespace {

using bytes = std::vector<uint8_t>;
using tt::record_case;
using tt::record_cases;

// Encodes into a buffer of exactly the computed size and checks that sizing and encoding agree.
// The cursor and free count are passed by address but must come back unchanged, so callers that
// write several records have to advance them by written themselves.
bytes encode(const pc_tlv_tbl_t *tbl, const bytes &rec) {
    const uint32_t size = codex_table_size(tbl, rec.data());
    bytes out(size);
    uint8_t *cursor = out.data();
    uint32_t room = size;
    uint32_t written = 0;
    EXPECT_EQ(codex_table_convert_struct_to_tlv(&cursor, &room, tbl, rec.data(), 0, &written, 1),
              0u);
    EXPECT_EQ(written, size);
    EXPECT_EQ(cursor, out.data()) << "the engine must not move the caller's cursor";
    EXPECT_EQ(room, size) << "the engine must not lower the caller's free count";
    return out;
}

// Comparing hex text makes a failed assertion print readable bytes. The buffer needs three
// characters: two digits and the terminator.
std::string hex(const bytes &b) {
    std::string s;
    char buf[4];
    for (uint8_t c : b) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        s += buf;
    }
    return s;
}

class RoundTrip : public ::testing::TestWithParam<record_case> {};

// Takes a record through encode, size and decode and back to the same bytes. Each case also
// carries its expected encoded size, so an encoder and a sizer that are wrong in the same way do
// not pass.
TEST_P(RoundTrip, DecodesToTheSameRecordAndSizesAgree) {
    const record_case &c = GetParam();
    const bytes tlv = encode(c.tbl, c.rec);
    ASSERT_EQ(tlv.size(), c.tlv_size);

    uint32_t size0 = 0;
    uint32_t sized = 0;
    // Length 0 means no bound: the elements' own lengths decide where the record ends. The next
    // call gives the exact length and must reach the same size.
    ASSERT_EQ(codex_table_get_struct_size_from_tlv(&size0, tlv.data(), 0, c.tbl), 0u);
    ASSERT_EQ(codex_table_get_struct_size_from_tlv(&sized, tlv.data(),
                                                   static_cast<uint32_t>(tlv.size()), c.tbl),
              0u);
    EXPECT_EQ(size0, c.rec.size());
    EXPECT_EQ(sized, c.rec.size());

    // Further bytes after the record are not the record's: length is only a bound.
    bytes input = tlv;
    // Nine bytes are more than one 8-byte element header, so a decoder that ran on would find a
    // full header to misread.
    input.insert(input.end(), {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
    bytes out(sized, 0);
    void *dest = out.data();
    uint32_t consumed = 0;
    // A value preset by the test shows whether the engine writes the fault offset when nothing
    // went wrong.
    uint32_t fault = 0xFFFF;
    ASSERT_EQ(codex_decode_ex(&dest, input.data(), static_cast<uint32_t>(input.size()), c.tbl,
                              &consumed, &fault),
              0u);
    EXPECT_EQ(fault, 0xFFFFu) << "fault offset is untouched on success";
    EXPECT_EQ(consumed, tlv.size());
    EXPECT_EQ(hex(out), hex(c.rec));
    // Sizing the decoded record must lead back to the byte count the decoder consumed.
    EXPECT_EQ(codex_table_size(c.tbl, out.data()), consumed);

    bytes plain(sized, 0);
    dest = plain.data();
    // This entry point reports neither the bytes consumed nor a fault offset, so it gets the exact
    // length and is judged by the record alone.
    ASSERT_EQ(codex_table_convert_tlv_to_struct(&dest, tlv.data(),
                                                static_cast<uint32_t>(tlv.size()), c.tbl, 1),
              0u);
    EXPECT_EQ(plain, c.rec);
}

// Tries each free count from 0 to one below the needed size, so the limit falls at every position
// in headers, values and nested records.
TEST_P(RoundTrip, EncodingFailsWithoutWritingPastAnyShortFreeCount) {
    const record_case &c = GetParam();
    const uint32_t size = codex_table_size(c.tbl, c.rec.data());
    for (uint32_t room = 0; room < size; ++room) {
        // The buffer is 16 bytes longer than the encoding needs, so a write beyond the limit lands
        // in the fill pattern instead of outside the vector.
        bytes out(size + 16, 0xA5);
        uint8_t *cursor = out.data();
        uint32_t free_count = room;
        // The odd starting value shows that written is reset to 0 on failure, not merely left
        // alone.
        uint32_t written = 12345;
        EXPECT_EQ(codex_table_convert_struct_to_tlv(&cursor, &free_count, c.tbl, c.rec.data(), 0,
                                                    &written, 1),
                  CODEX_E_NO_SPACE)
            << "room " << room;
        EXPECT_EQ(written, 0u);
        // Bytes below room may hold a partial encoding after a failure; those from room on must be
        // untouched.
        for (size_t i = room; i < out.size(); ++i) {
            ASSERT_EQ(out[i], 0xA5) << "room " << room << " byte " << i;
        }
    }
}

// The sizer and the decoder read the same input, so they must agree on where a record ends and on
// which status a cut one gives. Callers can then size first, allocate, and decode without meeting
// a new error.
TEST_P(RoundTrip, SizingFromTheEncodingStopsAtItsEndAndFailsAsTheDecoderDoes) {
    const record_case &c = GetParam();
    const bytes tlv = encode(c.tbl, c.rec);
    const auto len = static_cast<uint32_t>(tlv.size());
    const auto rec_size = static_cast<uint32_t>(c.rec.size());

    // Further bytes after the record are not measured.
    bytes input = tlv;
    input.insert(input.end(), {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
    uint32_t size = 0;
    ASSERT_EQ(codex_table_get_struct_size_from_tlv(&size, input.data(),
                                                   static_cast<uint32_t>(input.size()), c.tbl),
              0u);
    EXPECT_EQ(size, rec_size);

    // Every truncation (a length of 0 is no bound): the decoder's status.
    for (uint32_t n = 1; n < len; ++n) {
        bytes out(rec_size, 0);
        void *dest = out.data();
        // The decoder's own result is the reference. It must be a failure at each cut, since no
        // proper prefix is a complete record.
        const uint32_t want = codex_decode_ex(&dest, tlv.data(), n, c.tbl, nullptr, nullptr);
        ASSERT_NE(want, 0u) << "cut at " << n;
        EXPECT_EQ(codex_table_get_struct_size_from_tlv(&size, tlv.data(), n, c.tbl), want)
            << "cut at " << n;
    }
}

// Walks the whole tree and checks three things about it: each item lies inside the encoding, BEGIN
// and END items nest properly, and the top level matches the table's rows.
TEST_P(RoundTrip, WalkYieldsBalancedItemsInsideTheEncoding) {
    const record_case &c = GetParam();
    const bytes tlv = encode(c.tbl, c.rec);
    codex_field_itr_t it;
    ASSERT_EQ(codex_field_itr_init(&it, tlv.data(), static_cast<uint32_t>(tlv.size()), c.tbl, 0, 0),
              0u);
    std::vector<uint32_t> open;  // BEGIN items not yet closed
    uint32_t top_items = 0;
    codex_field_t f{};
    uint32_t st = 0;
    while ((st = codex_field_itr_get_next(&it, &f)) == 0) {
        // The sum is taken in 64 bits, because offset plus length could wrap in 32 and seem to
        // fit.
        ASSERT_LE(uint64_t{f.offset} + f.data_len, tlv.size());
        ASSERT_GE(f.data, tlv.data());
        ASSERT_LE(f.data + f.data_len, tlv.data() + tlv.size());
        ASSERT_NE(f.row, nullptr);
        EXPECT_EQ(f.tag, f.row->tag);
        if (f.depth == 0 && f.item == CODEX_ITEM_VALUE) {
            // Top-level values are the record's bytes verbatim.
            ASSERT_EQ(f.tbl, c.tbl);
            // The item's row tells where the value came from in the record, so the bytes can be
            // compared without decoding.
            EXPECT_EQ(0, std::memcmp(f.data, c.rec.data() + f.row->offset, f.width));
        }
        switch (f.item) {
            case CODEX_ITEM_RECORD_BEGIN:
            case CODEX_ITEM_ARRAY_BEGIN:
                // A BEGIN item has the depth of its parent level, so it is compared before it is
                // pushed. Its END has the same depth and is therefore compared after the pop.
                ASSERT_EQ(f.depth, open.size());
                open.push_back(f.item);
                break;
            case CODEX_ITEM_RECORD_END:
            case CODEX_ITEM_ARRAY_END:
                ASSERT_FALSE(open.empty());
                // Each END code is the matching BEGIN code plus one, so this also catches an array
                // closed as a record.
                EXPECT_EQ(open.back() + 1, f.item);
                open.pop_back();
                ASSERT_EQ(f.depth, open.size());
                break;
            default:
                EXPECT_EQ(f.depth, open.size());
                break;
        }
        // Skipping the BEGIN items counts a nested record or array once, by its END. A list gives
        // tag 21, tag 20 and the end of the array: three items for three rows.
        if (f.depth == 0 && f.item != CODEX_ITEM_RECORD_BEGIN && f.item != CODEX_ITEM_ARRAY_BEGIN) {
            ++top_items;
        }
    }
    EXPECT_EQ(st, CODEX_ITR_DONE);
    EXPECT_TRUE(open.empty());
    EXPECT_EQ(it.consumed, tlv.size());
    EXPECT_EQ(codex_field_itr_get_next(&it, &f), CODEX_ITR_DONE) << "done stays done";

    uint32_t rows = 0;
    // The row count is taken from the table itself, up to its terminator.
    for (const pc_tlv_row_t *r = pc_tlv_tbl_rows(c.tbl); r->kind != PC_TLV_KIND_END; ++r) {
        ++rows;
    }
    EXPECT_EQ(top_items, rows);

    // A flat walk yields exactly one item per row, in row order.
    ASSERT_EQ(codex_field_itr_init(&it, tlv.data(), static_cast<uint32_t>(tlv.size()), c.tbl,
                                   CODEX_ITR_FLAT, 0),
              0u);
    const pc_tlv_row_t *row = pc_tlv_tbl_rows(c.tbl);
    while ((st = codex_field_itr_get_next(&it, &f)) == 0) {
        EXPECT_EQ(f.depth, 0u);
        // The pointer moves one row per item, so a skipped, repeated or reordered row fails here.
        EXPECT_EQ(f.row, row++);
    }
    EXPECT_EQ(st, CODEX_ITR_DONE);
    // Ending on the terminator proves that no rows were left over when the walk stopped.
    EXPECT_EQ(row->kind, PC_TLV_KIND_END);
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(AllKinds, RoundTrip, ::testing::ValuesIn(record_cases()),
                         [](const auto &p) { return std::string(p.param.name); });

// The worked example of the format's documentation: a list record with one nested pair.
TEST(WireFormat, ListWithOnePairHasTheDocumentedBytes) {
    // Bytes 0-1 are tag 21, bytes 2-3 the count of 1, and the last six are the pair: 2 bytes for
    // tag 1 and 4 for tag 2.
    const bytes rec = {0x01, 0x02, 0x00, 0x01, 0x0A, 0x0B, 0x01, 0x02, 0x03, 0x04};
    // Each header is a 4-byte length, a 2-byte tag, a format byte and a zero. The length leaves
    // out its own header: the record holds 8 + 2 + 8 + 4 = 22 (0x16) bytes, and the array around
    // it 8 + 22 = 30 (0x1e).
    const std::string expected = std::string("0000000200150100") + "0102"  // tag 21
                                 + "0000000200140100" + "0001"             // tag 20: count
                                 + "0000001e00160400"                      // tag 22: array
                                 + "0000001600160200"                      //   one record
                                 + "0000000200010100" + "0a0b"             //     tag 1
                                 + "0000000400020100" + "01020304";        //     tag 2
    EXPECT_EQ(hex(encode(&tt_list_tbl, rec)), expected);
}

// The first field sits at the odd offset 3, so the engine has to copy bytes and may not assume
// alignment. Values keep the byte order they have in the record.
TEST(WireFormat, IntegersAreTheirBytesAndBlocksAreVerbatim) {
    bytes rec = tt::make_ints(0x40);
    const bytes tlv = encode(&tt_ints_tbl, rec);
    // First row: tag 5, 4 bytes at offset 3.
    EXPECT_EQ(hex(bytes(tlv.begin(), tlv.begin() + 12)),
              "0000000400050100" + hex(bytes(rec.begin() + 3, rec.begin() + 7)));
    // The 384-byte block (fifth row) follows the 1-, 8- and 2-byte rows.
    const size_t block = 12 + 9 + 16 + 10;
    // Each row ahead of the block takes 8 header bytes plus its value, which puts the block at 47.
    // Its length 0x180 is 384, in the same form as a small integer.
    EXPECT_EQ(hex(bytes(tlv.begin() + block, tlv.begin() + block + 8)), "0000018000070100");
    EXPECT_EQ(0, std::memcmp(tlv.data() + block + 8, rec.data() + 15, 384));
}

TEST(Sizes, NestedTailPastTheParentIsPartOfTheDecodedSize) {
    // 33-byte entry; its nested 21-byte config at 12 carries n x 51 bytes from byte 33 on.
    for (uint32_t n : {0u, 1u, 5u}) {
        const bytes rec = tt::make_entry(n, 3);
        const bytes tlv = encode(&tt_entry_tbl, rec);
        uint32_t size = 0;
        ASSERT_EQ(codex_table_get_struct_size_from_tlv(&size, tlv.data(), 0, &tt_entry_tbl), 0u);
        // The config ends at 12 + 21 = 33, exactly where the entry ends, so its tail begins past
        // the parent. For n = 5 the size is 33 + 255 = 288.
        EXPECT_EQ(size, 33 + 51 * n);
    }
}

TEST(Sizes, BadArgumentsAndTablesGiveZeroOrAFault) {
    const bytes rec = tt::make_list(1, 1);
    // Sizing returns the size itself and has no status, so 0 is how it reports a failure.
    EXPECT_EQ(codex_table_size(nullptr, rec.data()), 0u);
    EXPECT_EQ(codex_table_size(&tt_list_tbl, nullptr), 0u);
    // The value 7 must survive the three refused calls below, which shows that a bad argument
    // leaves the output alone.
    uint32_t size = 7;
    EXPECT_EQ(codex_table_get_struct_size_from_tlv(nullptr, rec.data(), 4, &tt_list_tbl),
              CODEX_E_NULL_ARG);
    EXPECT_EQ(codex_table_get_struct_size_from_tlv(&size, nullptr, 4, &tt_list_tbl),
              CODEX_E_NULL_ARG);
    EXPECT_EQ(codex_table_get_struct_size_from_tlv(&size, rec.data(), 4, nullptr),
              CODEX_E_NULL_ARG);
    EXPECT_EQ(size, 7u);

    uint8_t out[64];
    uint8_t *cursor = out;
    // The cursor is passed by address, so there are two nulls to refuse: the outer pointer and the
    // one it points to. The destination of the decoder has the same two.
    uint8_t *null_cursor = nullptr;
    uint32_t room = sizeof out;
    uint32_t written = 0;
    void *dest = out;
    void *null_dest = nullptr;
    EXPECT_EQ(
        codex_table_convert_struct_to_tlv(nullptr, &room, &tt_list_tbl, rec.data(), 0, &written, 1),
        CODEX_E_NULL_ARG);
    EXPECT_EQ(codex_table_convert_struct_to_tlv(&null_cursor, &room, &tt_list_tbl, rec.data(), 0,
                                                &written, 1),
              CODEX_E_NULL_ARG);
    EXPECT_EQ(codex_table_convert_struct_to_tlv(&cursor, nullptr, &tt_list_tbl, rec.data(), 0,
                                                &written, 1),
              CODEX_E_NULL_ARG);
    EXPECT_EQ(
        codex_table_convert_struct_to_tlv(&cursor, &room, &tt_list_tbl, rec.data(), 0, nullptr, 1),
        CODEX_E_NULL_ARG);
    EXPECT_EQ(codex_table_convert_tlv_to_struct(&null_dest, out, 8, &tt_list_tbl, 1),
              CODEX_E_NULL_ARG);
    EXPECT_EQ(codex_table_convert_tlv_to_struct(nullptr, out, 8, &tt_list_tbl, 1),
              CODEX_E_NULL_ARG);
    EXPECT_EQ(codex_table_convert_tlv_to_struct(&dest, nullptr, 8, &tt_list_tbl, 1),
              CODEX_E_NULL_ARG);
}

// Each table has a single row that is wrong in one way, and sizing, encoding, decoding and walking
// must all turn it down.
TEST(BadTable, EveryOperationRefusesTheRow) {
    for (const pc_tlv_tbl_t *tbl : {&tt_bad_tag_tbl, &tt_bad_kind_tbl, &tt_bad_fixed_tbl,
                                    &tt_bad_count_tbl, &tt_bad_user_tbl}) {
        SCOPED_TRACE(tbl->type_name);
        uint8_t rec[16] = {};
        // One element with length 4, tag 1 and format 1. The tag cannot match the row for 0x10000,
        // yet the answer must still be the bad table, so the row is checked before the input is
        // compared with it.
        uint8_t tlv[32] = {0, 0, 0, 4, 0, 1, 1, 0};
        uint8_t *cursor = tlv;
        uint32_t room = sizeof tlv;
        uint32_t written = 0;
        EXPECT_EQ(codex_table_size(tbl, rec), 0u);
        EXPECT_EQ(codex_table_convert_struct_to_tlv(&cursor, &room, tbl, rec, 0, &written, 1),
                  CODEX_E_BAD_TABLE);
        void *dest = rec;
        EXPECT_EQ(codex_table_convert_tlv_to_struct(&dest, tlv, sizeof tlv, tbl, 1),
                  CODEX_E_BAD_TABLE);
        uint32_t size = 0;
        EXPECT_EQ(codex_table_get_struct_size_from_tlv(&size, tlv, sizeof tlv, tbl),
                  CODEX_E_BAD_TABLE);
        codex_field_itr_t it;
        codex_field_t f;
        // Starting a walk does not look at the rows, so it succeeds; the first step reports the
        // table.
        ASSERT_EQ(codex_field_itr_init(&it, tlv, sizeof tlv, tbl, 0, 0), 0u);
        EXPECT_EQ(codex_field_itr_get_next(&it, &f), CODEX_E_BAD_TABLE);
    }
}

// ---- User-defined fields ------------------------------------------------------------------

TEST(UserDefined, CallbackFaultsAreReportedNeverOverrun) {
    struct {
        uint8_t mode;
        uint32_t status;
    } cases[] = {
        {kLiarShort, CODEX_E_NO_SPACE},  // the nested write is held to the announced room
        {kLiarLong, CODEX_E_USER_SIZE},  // wrote less than it announced
        {kFails, 0x12345678},            // the callback's own status, unchanged
        {kUnhandled, CODEX_E_UNHANDLED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int{c.mode});
        // The mode goes into byte 0, where the callbacks look for it, and the other seven bytes
        // are zero.
        uint8_t rec[8] = {c.mode};
        bytes out(64, 0xA5);
        uint8_t *cursor = out.data();
        uint32_t room = static_cast<uint32_t>(out.size());
        uint32_t written = 0;
        EXPECT_EQ(
            codex_table_convert_struct_to_tlv(&cursor, &room, &tt_odd_tbl, rec, 0, &written, 1),
            c.status);
        // The engine may use the 8-byte header plus the announced size and nothing more, although
        // 64 bytes are free. For kLiarShort that is 31, so the last byte of the 24-byte command
        // must not reach out[31].
        const uint32_t reserved = 8 + tt_odd_size(rec);
        for (size_t i = reserved; i < out.size(); ++i) {
            ASSERT_EQ(out[i], 0xA5) << i;
        }
    }
}

TEST(UserDefined, DecodeStatusPassesThroughAndSizeMustMatchTheContents) {
    // Contents of 24 bytes, which tt_odd_size announces for mode 0.
    bytes tlv = {0, 0, 0, 24, 0, 80, CODEX_FMT_USER, 0};
    // The contents are 24 zero bytes, since tt_odd_decode does not look at them.
    tlv.resize(8 + 24, 0);
    // The mode is set in the destination, not in the input. It reaches the callback because the
    // engine does not clear the record before decoding.
    uint8_t rec[8] = {kFails};
    void *dest = rec;
    EXPECT_EQ(codex_table_convert_tlv_to_struct(&dest, tlv.data(), 32, &tt_odd_tbl, 1),
              0x12345678u);
    rec[0] = 0;
    EXPECT_EQ(codex_table_convert_tlv_to_struct(&dest, tlv.data(), 32, &tt_odd_tbl, 1), 0u);
    EXPECT_EQ(rec[1], 0x5A);
    // The size check comes after the callback, against the decoded record: 25 announced and 24
    // present is an error even though decoding succeeded.
    rec[0] = kLiarLong;  // sizes itself as 25 after decoding 24 bytes
    EXPECT_EQ(codex_table_convert_tlv_to_struct(&dest, tlv.data(), 32, &tt_odd_tbl, 1),
              CODEX_E_USER_SIZE);
}

TEST(UserDefined, ContainerStatusForAnUnknownIdIsReturnedUnchanged) {
    const bytes rec = tt::make_cmd(7, 1);
    // An unknown id leaves just the 8-byte header in the size. The sizer has no status to return,
    // so the fault comes out when the record is encoded.
    EXPECT_EQ(codex_table_size(&tt_cmd_tbl, rec.data()), 8u);  // data size 0: cannot tell
    uint8_t out[64];
    uint8_t *cursor = out;
    uint32_t room = sizeof out;
    uint32_t written = 0;
    EXPECT_EQ(
        codex_table_convert_struct_to_tlv(&cursor, &room, &tt_cmd_tbl, rec.data(), 0, &written, 1),
        tt::kStatusNoCmd);
}

TEST(UserDefined, WidthOfTheRowDoesNotBoundTheContents) {
    const bytes rec = tt::make_cmd(tt::kCmdIdB, 1);
    const bytes tlv = encode(&tt_cmd_tbl, rec);
    // The length word covers the contents written by the callback. A check of user-defined
    // contents against the row's width would reject this valid record.
    EXPECT_EQ(pc::load_be32(tlv.data()), 48u);  // far more than the row's width of 8
}

// ---- Walk and lookup ----------------------------------------------------------------------

struct item_row {
    // Holds the part of a walk item that the list test compares, in the order of the columns in
    // its table.
    uint32_t item, depth, tag, index, count, offset, data_len;
};

TEST(Walk, ListItemsInOrderWithDepthsIndexesAndOffsets) {
    const bytes rec = {0x01, 0x02, 0x00, 0x02, 0x0A, 0x0B, 1, 2, 3, 4, 0x0C, 0x0D, 5, 6, 7, 8};
    const bytes tlv = encode(&tt_list_tbl, rec);
    // An offset points to an element's header, so each child starts 8 bytes after its parent: 20,
    // 28, 36. The next value is at 36 + 8 + 2 = 46, and the second record at 28 + 8 + 22 = 58. An
    // END repeats the offset and length of its BEGIN, and the count appears on the array items
    // alone.
    const item_row expected[] = {
        {CODEX_ITEM_VALUE, 0, 21, 0, 0, 0, 2},
        {CODEX_ITEM_VALUE, 0, 20, 0, 0, 10, 2},
        {CODEX_ITEM_ARRAY_BEGIN, 0, 22, 0, 2, 20, 60},
        {CODEX_ITEM_RECORD_BEGIN, 1, 22, 0, 0, 28, 22},
        {CODEX_ITEM_VALUE, 2, 1, 0, 0, 36, 2},
        {CODEX_ITEM_VALUE, 2, 2, 0, 0, 46, 4},
        {CODEX_ITEM_RECORD_END, 1, 22, 0, 0, 28, 22},
        {CODEX_ITEM_RECORD_BEGIN, 1, 22, 1, 0, 58, 22},
        {CODEX_ITEM_VALUE, 2, 1, 0, 0, 66, 2},
        {CODEX_ITEM_VALUE, 2, 2, 0, 0, 76, 4},
        {CODEX_ITEM_RECORD_END, 1, 22, 1, 0, 58, 22},
        {CODEX_ITEM_ARRAY_END, 0, 22, 0, 2, 20, 60},
    };
    codex_field_itr_t it;
    ASSERT_EQ(tt_list_field_itr_init(&it, tlv.data(), static_cast<uint32_t>(tlv.size()), 0, 0), 0u);
    codex_field_t f;
    for (const item_row &e : expected) {
        ASSERT_EQ(tt_list_field_get_next(&it, &f), 0u);
        EXPECT_EQ(f.item, e.item);
        EXPECT_EQ(f.depth, e.depth);
        EXPECT_EQ(f.tag, e.tag);
        EXPECT_EQ(f.index, e.index);
        EXPECT_EQ(f.count, e.count);
        EXPECT_EQ(f.offset, e.offset);
        EXPECT_EQ(f.data_len, e.data_len);
    }
    // The table must be complete: after its last row the walk has nothing more to give.
    EXPECT_EQ(tt_list_field_get_next(&it, &f), CODEX_ITR_DONE);
}

TEST(Walk, IntegerArraysYieldOneValuePerElement) {
    const bytes rec = tt::make_outer(2, 0x20);
    const bytes tlv = encode(&tt_outer_tbl, rec);
    codex_field_itr_t it;
    ASSERT_EQ(codex_field_itr_init(&it, tlv.data(), static_cast<uint32_t>(tlv.size()),
                                   &tt_outer_tbl, 0, 0),
              0u);
    codex_field_t f;
    std::vector<std::pair<uint32_t, uint32_t>> elements;  // (tag, value) of array elements
    while (codex_field_itr_get_next(&it, &f) == 0) {
        // Depth 1 leaves out the top-level fields, and the kind test leaves out single fields
        // inside nested records, so what remains are array elements.
        if (f.item == CODEX_ITEM_VALUE && f.depth == 1 && f.kind != PC_TLV_KIND_SINGLE) {
            ASSERT_EQ(f.data_len, f.width);
            // Integer elements have no header of their own, so offset points straight at the
            // value, unlike the offset of a whole field.
            ASSERT_EQ(f.data, tlv.data() + f.offset);
            // The element's place in the record is the row's offset plus index times width:
            // element 3 of the 2-byte array lies 6 bytes past its start.
            EXPECT_EQ(0,
                      std::memcmp(f.data, rec.data() + f.row->offset + f.index * f.width, f.width));
            // The second number stored is the element's index within its array, which the checks
            // below rely on.
            elements.emplace_back(f.tag, f.index);
        }
    }
    // The loop drops the status that ended it, so it is read back from the iterator to tell a
    // normal end from an error.
    EXPECT_EQ(it.status, CODEX_ITR_DONE);
    ASSERT_EQ(elements.size(), 4u + 6u + 2u);  // u16[4], u8[6], two counted u32
    // Positions 3, 9 and 11 are the last elements of the three arrays, at 4 - 1, 4 + 6 - 1 and 4 +
    // 6 + 2 - 1.
    EXPECT_EQ(elements[3], std::make_pair(12u, 3u));
    EXPECT_EQ(elements[9], std::make_pair(13u, 5u));
    EXPECT_EQ(elements[11], std::make_pair(14u, 1u));
}

TEST(Lookup, FindsFieldsByTagAndOccurrence) {
    const bytes rec = tt::make_ints(0x30);
    const bytes tlv = encode(&tt_ints_tbl, rec);
    const uint32_t len = static_cast<uint32_t>(tlv.size());
    codex_field_t f;
    ASSERT_EQ(tt_ints_get_field(tlv.data(), len, 5, 0, &f), 0u);
    EXPECT_EQ(0, std::memcmp(f.data, rec.data() + 3, 4));
    // Tag 5 is used by two rows, so the occurrence number selects between them. The second field
    // lies at 399, right behind the 384-byte block that starts at 15.
    ASSERT_EQ(tt_ints_get_field(tlv.data(), len, 5, 1, &f), 0u);
    EXPECT_EQ(0, std::memcmp(f.data, rec.data() + 399, 4));
    // An occurrence beyond the last gives the same status as a tag that is absent altogether.
    EXPECT_EQ(tt_ints_get_field(tlv.data(), len, 5, 2, &f), CODEX_E_NOT_FOUND);
    EXPECT_EQ(tt_ints_get_field(tlv.data(), len, 4, 0, &f), CODEX_E_NOT_FOUND);
    ASSERT_EQ(tt_ints_get_field(tlv.data(), len, 7, 0, &f), 0u);
    EXPECT_EQ(f.data_len, 384u);

    const bytes entry = encode(&tt_entry_tbl, tt::make_entry(2, 1));
    ASSERT_EQ(tt_entry_get_field(entry.data(), static_cast<uint32_t>(entry.size()), 52, 0, &f), 0u);
    // Lookup returns a nested record as one item instead of a BEGIN and END pair, with the table
    // needed to go on into its contents.
    EXPECT_EQ(f.item, CODEX_ITEM_RECORD);
    EXPECT_EQ(f.tbl, &tt_cfg_tbl);
    // The offset is that of the header, so 8 is added to reach the contents. The sum equals the
    // full size because the config is the entry's last element.
    EXPECT_EQ(f.offset + 8 + f.data_len, entry.size());

    const bytes list = encode(&tt_list_tbl, tt::make_list(3, 1));
    ASSERT_EQ(tt_list_get_field(list.data(), static_cast<uint32_t>(list.size()), 22, 0, &f), 0u);
    EXPECT_EQ(f.item, CODEX_ITEM_ARRAY);
    // The array comes back as one item too, and its count saves the caller a walk over the
    // elements.
    EXPECT_EQ(f.count, 3u);
    EXPECT_EQ(tt_list_get_field(list.data(), static_cast<uint32_t>(list.size()), 22, 0, nullptr),
              CODEX_E_NULL_ARG);
}

TEST(Lookup, UserFieldIsYieldedWithItsRawContents) {
    const bytes tlv = encode(&tt_cmd_tbl, tt::make_cmd(tt::kCmdIdB, 4));
    codex_field_t f;
    ASSERT_EQ(tt_cmd_get_field(tlv.data(), static_cast<uint32_t>(tlv.size()), 60, 0, &f), 0u);
    EXPECT_EQ(f.item, CODEX_ITEM_USER);
    // The field is the first element, so its contents begin right after the 8-byte header. The
    // engine hands them over raw, as just the callbacks know their layout.
    EXPECT_EQ(f.data, tlv.data() + 8);
    EXPECT_EQ(f.data_len, 48u);
}

TEST(Strerror, NamesEveryEngineCodeAndNoOther) {
    // Relies on the engine's codes being consecutive; a gap in the range would fail here.
    for (uint32_t code = CODEX_E_NULL_ARG; code <= CODEX_E_UNHANDLED; ++code) {
        ASSERT_NE(codex_strerror(code), nullptr) << std::hex << code;
    }
    EXPECT_STREQ(codex_strerror(CODEX_E_TRUNCATED), "truncated element");
    EXPECT_STREQ(codex_strerror(0), "ok");
    // 73 is 0x49, the status of the command callback for an unknown id. Callback statuses pass
    // through the engine unchanged, so a caller that prints them must be ready for a null name.
    for (uint32_t other : {1u, 73u, 0x40E50002u, 0x40E50003u, 0x40E5001Du, 0x40E70010u}) {
        EXPECT_EQ(codex_strerror(other), nullptr) << std::hex << other;
    }
}

}  // namespace
