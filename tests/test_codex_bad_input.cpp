// The engine on malformed input: every truncation and every one-byte corruption of each test
// table's encoding, hand-made faults with their codes and offsets, and depth limits (also
// across re-entry through a user-defined callback).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#define TT_DEFINE_TABLES
#include "test_codex_tables.h"

namespace {

using bytes = std::vector<uint8_t>;

// One element: header and contents; `len` overrides the stated content length.
bytes el(uint32_t tag, uint8_t format, const bytes &contents, uint32_t len = UINT32_MAX) {
    // Made at its whole size and written into: growing a vector in place makes GCC 12 at -O3
    // lose track of its size and warn of writes past the old one.
    bytes out(8 + contents.size());
    pc::store_be32(out.data(), len == UINT32_MAX ? static_cast<uint32_t>(contents.size()) : len);
    pc::store_be16(out.data() + 4, static_cast<uint16_t>(tag));
    out[6] = format;
    std::copy(contents.begin(), contents.end(), out.begin() + 8);
    return out;
}

bytes cat(std::initializer_list<bytes> parts) {
    size_t size = 0;
    for (const bytes &p : parts) {
        size += p.size();
    }
    bytes out(size);
    size_t at = 0;
    for (const bytes &p : parts) {
        std::copy(p.begin(), p.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        at += p.size();
    }
    return out;
}

bytes be32(uint32_t v) {
    bytes b(4);
    pc::store_be32(b.data(), v);
    return b;
}

// Sizes the record first and gives the encoder a buffer of exactly that many bytes, so sizing and
// encoding have to agree for it to succeed. A failure is recorded but does not stop the caller,
// which still gets the buffer back.
bytes encode(const pc_tlv_tbl_t *tbl, const bytes &rec) {
    bytes out(codex_table_size(tbl, rec.data()));
    uint8_t *cursor = out.data();
    uint32_t room = static_cast<uint32_t>(out.size());
    uint32_t written = 0;
    EXPECT_EQ(codex_table_convert_struct_to_tlv(&cursor, &room, tbl, rec.data(), 0, &written, 1),
              0u);
    return out;
}

// A copy on the heap of exactly its size, so that the sanitizer sees any read past it.
struct exact {
    // For n = 0 one byte is still allocated while `size` stays 0, so empty input has a real
    // pointer to hand to the engine.
    explicit exact(const uint8_t *p, size_t n) : size(n), data(new uint8_t[n ? n : 1]) {
        std::memcpy(data.get(), p, n);
    }
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};

// Everything the engine says about one input must hang together: sizing succeeds exactly
// when decoding does; a decoded record fits the size, sizes back to the bytes it took, and
// encodes back to those bytes; the walk agrees on the bytes taken.
void check_consistent(const pc_tlv_tbl_t *tbl, const uint8_t *input, uint32_t len,
                      size_t record_hint) {
    // Sizing takes a length of 0 as "no limit", so this check is meant for input that is not
    // empty. The ASSERTs leave only this helper, not the test that called it.
    const exact in(input, len);
    uint32_t size = 0;
    const uint32_t sized = codex_table_get_struct_size_from_tlv(&size, in.data.get(), len, tbl);

    // The walk runs before sizing's verdict is looked at, so its bounds are checked on refused
    // input as well. How it ended is compared only after a successful decode: without a record it
    // cannot see a wrong count, so it may finish where decoding fails.
    codex_field_itr_t it;
    ASSERT_EQ(codex_field_itr_init(&it, in.data.get(), len, tbl, 0, 0), 0u);
    codex_field_t f;
    uint32_t walk = 0;
    for (uint32_t guard = 0; (walk = codex_field_itr_get_next(&it, &f)) == 0; ++guard) {
        // The sum is taken in 64 bits because it could wrap in 32: offset 16 with a length of
        // 0xFFFFFFF8 would come out as 8 and pass.
        ASSERT_LE(uint64_t{f.offset} + f.data_len, len);
        // Turns a walk that never ends into a failure instead of a hang.
        ASSERT_LT(guard, 100000u);
    }

    if (sized != 0) {
        // Decoding must fail too, and stay inside a generous buffer while doing so.
        std::unique_ptr<uint8_t[]> out(new uint8_t[record_hint * 4 + 4096]());
        void *dest = out.get();
        // Starts at a value above any `len` used here, so a decoder that fails without reporting
        // an offset is caught by the comparison below.
        uint32_t fault = UINT32_MAX;
        EXPECT_NE(codex_decode_ex(&dest, in.data.get(), len, tbl, nullptr, &fault), 0u);
        EXPECT_LE(fault, len);
        return;
    }
    // The buffer has just the size that sizing announced, so a decoder that writes more than that
    // runs off the heap block, where the sanitizer sees it.
    std::unique_ptr<uint8_t[]> out(new uint8_t[size ? size : 1]());
    void *dest = out.get();
    uint32_t consumed = 0;
    // `consumed` may be less than `len`, so the comparisons below use only the first `consumed`
    // bytes of the input.
    ASSERT_EQ(codex_decode_ex(&dest, in.data.get(), len, tbl, &consumed, nullptr), 0u);
    ASSERT_LE(consumed, len);
    EXPECT_EQ(codex_table_size(tbl, out.get()), consumed);
    // Encoding back also proves that no accepted byte was ignored. If a changed byte decodes
    // without trouble, it must have reached the record, or the new encoding would differ from the
    // input here.
    const bytes again = encode(tbl, bytes(out.get(), out.get() + size));
    EXPECT_EQ(again, bytes(input, input + consumed));
    EXPECT_EQ(walk, CODEX_ITR_DONE);
    EXPECT_EQ(it.consumed, consumed);
}

class Malformed : public ::testing::TestWithParam<tt::record_case> {};

// Cuts the encoding at each length from 0 to one byte short of the whole, and expects the decoder
// and the walk to fail on every prefix. The whole encoding is checked once after the loop, which
// shows that the failures come from the cut and not from the case itself.
TEST_P(Malformed, EveryTruncationFailsInsideTheBytesGiven) {
    const tt::record_case &c = GetParam();
    const bytes tlv = encode(c.tbl, c.rec);
    for (uint32_t len = 0; len < tlv.size(); ++len) {
        SCOPED_TRACE(len);
        const exact in(tlv.data(), len);
        // No larger than the true record, so a decoder that writes too much before it notices the
        // cut leaves the block.
        bytes out(c.rec.size(), 0);
        void *dest = out.data();
        uint32_t fault = UINT32_MAX;
        EXPECT_NE(codex_decode_ex(&dest, in.data.get(), len, c.tbl, nullptr, &fault), 0u);
        EXPECT_LE(fault, len);
        uint32_t size = 0;
        if (len != 0) {  // length 0 asks the engine to trust the elements' own lengths
            EXPECT_NE(codex_table_get_struct_size_from_tlv(&size, in.data.get(), len, c.tbl), 0u);
        }
        codex_field_itr_t it;
        codex_field_t f;
        // Starting a walk succeeds even on zero bytes; the fault has to come from the first step.
        // Unlike sizing, the walk must not take length 0 as permission to read on.
        ASSERT_EQ(codex_field_itr_init(&it, in.data.get(), len, c.tbl, 0, 0), 0u);
        uint32_t st = 0;
        while ((st = codex_field_itr_get_next(&it, &f)) == 0) {
        }
        EXPECT_NE(st, CODEX_ITR_DONE);
        EXPECT_LE(it.fault_offset, len);
    }
    check_consistent(c.tbl, tlv.data(), static_cast<uint32_t>(tlv.size()), c.rec.size());
}

TEST_P(Malformed, EveryOneByteCorruptionIsRefusedOrDecodesConsistently) {
    const tt::record_case &c = GetParam();
    const bytes tlv = encode(c.tbl, c.rec);
    for (size_t i = 0; i < tlv.size(); ++i) {
        const uint8_t b = tlv[i];
        // Two extremes and two single-bit flips, which reach lengths, tags, formats, reserved
        // bytes and values alike. A value equal to the original is skipped: for b = 0x00 that
        // leaves 0xFF, 0x01 and 0x80.
        for (uint8_t v : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t(b ^ 0x01), uint8_t(b ^ 0x80)}) {
            if (v == b) {
                continue;
            }
            SCOPED_TRACE(std::to_string(i) + " := " + std::to_string(v));
            bytes bad = tlv;
            bad[i] = v;
            check_consistent(c.tbl, bad.data(), static_cast<uint32_t>(bad.size()), c.rec.size());
        }
    }
}

// The case name becomes part of the test name, so it must be unique within the list and hold only
// characters that GoogleTest accepts in names.
INSTANTIATE_TEST_SUITE_P(AllKinds, Malformed, ::testing::ValuesIn(tt::record_cases()),
                         [](const auto &p) { return std::string(p.param.name); });

// ---- Hand-made faults ------------------------------------------------------------------

constexpr uint8_t V = CODEX_FMT_VALUE;
constexpr uint8_t R = CODEX_FMT_RECORD;
constexpr uint8_t VS = CODEX_FMT_VALUES;
constexpr uint8_t RS = CODEX_FMT_RECORDS;

// 22 bytes: the first element takes 8 + 2, so the second starts at offset 10 and takes 8 + 4. Many
// expected offsets below are built from these numbers.
const bytes kPair = cat({el(1, V, {0x12, 0x34}), el(2, V, {1, 2, 3, 4})});

// tt_outer with n = 1 except for the parts a case replaces.
bytes outer(const bytes &nested, const bytes &counted, uint32_t n = 1) {
    // With a well-formed nested pair the elements start at 0, 12, 42, 58 and 72, so `counted` is
    // at 12 + 30 + 16 + 14. `n` is only what the count field claims; nothing here makes `counted`
    // match it, which is how the count cases are made.
    return cat(
        {el(10, V, be32(n)), nested, el(12, VS, bytes(8, 0xAB)), el(13, VS, bytes(6, 1)), counted});
}

bytes item() {
    return cat({el(40, V, {7}), el(41, V, bytes(50, 9))});
}

bytes entry(uint32_t n, const bytes &items) {
    // Element 52 starts at 12 + 16 = 28 and its contents at 36. Its list, element 33, follows
    // fields of 12, 12 and 21 bytes and so starts at 81. `n` is the claimed number of records in
    // `items`, which must already carry their own headers.
    return cat({el(50, V, be32(1)), el(51, V, bytes(8, 2)),
                el(52, R,
                   cat({el(30, V, be32(3)), el(31, V, be32(n)), el(32, V, bytes(13, 4)),
                        el(33, RS, items)}))});
}

struct fault_case {
    const char *name;
    const pc_tlv_tbl_t *tbl;
    bytes input;
    uint32_t status;
    uint32_t offset;  // of the element where decoding fails
};

// Offsets are written as sums of the whole elements and enclosing headers before the fault. A
// missing element is reported where it would have begun: after a lone 10-byte element the offset
// is 10. With a count of 2 and one record present the fault is at 58, just past that record, but a
// count of 0x00100000 is refused at the list's own header, 81.
std::vector<fault_case> fault_cases() {
    const bytes good_nested = el(11, R, kPair);
    // One 4-byte entry, matching a count of 1. Claiming 0x40000000 entries of that width needs
    // 2^32 bytes, which wraps to 0 in 32 bits, so that case must report overflow and not a bad
    // count.
    const bytes good_counted = el(14, VS, be32(5));
    bytes reserved = kPair;
    // Byte 7 is the last header byte of the first element, which `el` leaves zero.
    reserved[7] = 1;
    bytes long_second = kPair;
    // Rewrites the length of the second element, at offset 10, from 4 to 5. Its contents would
    // then end at 10 + 8 + 5 = 23, one past the 22 bytes there are.
    pc::store_be32(long_second.data() + 10, 5);
    return {
        {"header_cut", &tt_pair_tbl, bytes(kPair.begin(), kPair.begin() + 7), CODEX_E_TRUNCATED, 0},
        {"length_past_end", &tt_pair_tbl, cat({el(1, V, {1, 2}, 0xFFFFFFF0u), el(2, V, {})}),
         CODEX_E_TRUNCATED, 0},
        {"second_length_past_end", &tt_pair_tbl, long_second, CODEX_E_TRUNCATED, 10},
        {"last_row_missing", &tt_pair_tbl, el(1, V, {1, 2}), CODEX_E_TRUNCATED, 10},
        {"wrong_tag", &tt_pair_tbl, cat({el(3, V, {1, 2}), el(2, V, {1, 2, 3, 4})}),
         CODEX_E_BAD_TAG, 0},
        {"rows_swapped", &tt_pair_tbl, cat({el(2, V, {1, 2, 3, 4}), el(1, V, {1, 2})}),
         CODEX_E_BAD_TAG, 0},
        {"wrong_width", &tt_pair_tbl, cat({el(1, V, {1, 2, 3}), el(2, V, {1, 2, 3, 4})}),
         CODEX_E_BAD_WIDTH, 0},
        {"wrong_format", &tt_pair_tbl, cat({el(1, R, {1, 2}), el(2, V, {1, 2, 3, 4})}),
         CODEX_E_BAD_FORMAT, 0},
        {"reserved_byte_set", &tt_pair_tbl, reserved, CODEX_E_BAD_FORMAT, 0},
        {"repeated_tag_only_once", &tt_ints_tbl,
         cat({el(5, V, be32(1)), el(2, V, {1}), el(9, V, bytes(8)), el(3, V, {1, 2}),
              el(7, V, bytes(384)), el(4, V, be32(1))}),
         CODEX_E_BAD_TAG, 12 + 9 + 16 + 10 + 392},
        {"block_short", &tt_ints_tbl,
         cat({el(5, V, be32(1)), el(2, V, {1}), el(9, V, bytes(8)), el(3, V, {1, 2}),
              el(7, V, bytes(383))}),
         CODEX_E_BAD_WIDTH, 12 + 9 + 16 + 10},
        {"nested_trailing_byte", &tt_outer_tbl,
         outer(el(11, R, cat({kPair, bytes{0}})), good_counted), CODEX_E_TRAILING, 12 + 8 + 22},
        {"nested_field_missing", &tt_outer_tbl, outer(el(11, R, el(1, V, {1, 2})), good_counted),
         CODEX_E_TRUNCATED, 12 + 8 + 10},
        {"nested_length_past_parent", &tt_outer_tbl,
         outer(el(11, R, cat({el(1, V, {1, 2}), el(2, V, {1, 2, 3, 4}, 5)})), good_counted),
         CODEX_E_TRUNCATED, 12 + 8 + 10},
        {"fixed_array_short", &tt_outer_tbl,
         cat({el(10, V, be32(0)), good_nested, el(12, VS, bytes(7)), el(13, VS, bytes(6)),
              el(14, VS, {})}),
         CODEX_E_BAD_WIDTH, 12 + 30},
        {"counted_fewer_than_count", &tt_outer_tbl, outer(good_nested, el(14, VS, be32(5)), 2),
         CODEX_E_BAD_COUNT, 12 + 30 + 16 + 14},
        {"count_times_width_overflows", &tt_outer_tbl,
         outer(good_nested, el(14, VS, be32(5)), 0x40000000u), CODEX_E_OVERFLOW, 12 + 30 + 16 + 14},
        {"records_fewer_than_count", &tt_list_tbl,
         cat({el(21, V, {0, 0}), el(20, V, {0, 2}), el(22, RS, el(22, R, kPair))}),
         CODEX_E_BAD_COUNT, 20 + 8 + 30},
        {"records_more_than_count", &tt_list_tbl,
         cat({el(21, V, {0, 0}), el(20, V, {0, 1}),
              el(22, RS, cat({el(22, R, kPair), el(22, R, kPair)}))}),
         CODEX_E_BAD_COUNT, 20 + 8 + 30},
        {"record_element_wrong_tag", &tt_list_tbl,
         cat({el(21, V, {0, 0}), el(20, V, {0, 1}), el(22, RS, el(23, R, kPair))}), CODEX_E_BAD_TAG,
         28},
        {"record_count_past_bytes", &tt_entry_tbl, entry(0x00100000u, cat({el(33, R, item())})),
         CODEX_E_BAD_COUNT, 28 + 8 + 12 + 12 + 21},
        {"record_count_times_width_overflows", &tt_entry_tbl,
         entry(0x40000000u, cat({el(33, R, item())})), CODEX_E_OVERFLOW, 28 + 8 + 12 + 12 + 21},
        {"user_contents_trailing", &tt_cmd_tbl,
         el(60, CODEX_FMT_USER, cat({el(1, V, be32(tt::kCmdIdA)), el(2, V, be32(9)), bytes{0}})),
         CODEX_E_USER_SIZE, 0},
        {"user_unknown_id", &tt_cmd_tbl,
         el(60, CODEX_FMT_USER, cat({el(1, V, be32(5)), el(2, V, be32(9))})), tt::kStatusNoCmd, 0},
    };
}

// GoogleTest finds this overload by argument type and prints the name; otherwise it would dump the
// raw bytes of the struct.
void PrintTo(const fault_case &c, std::ostream *os) {
    *os << c.name;
}

class Fault : public ::testing::TestWithParam<fault_case> {};

// Holds the two decoding calls and sizing to the same status, so a caller that sizes first learns
// the same reason as one that decodes at once. Only `codex_decode_ex` also reports the offset.
TEST_P(Fault, DecodingAndSizingRefuseWithTheCodeAtTheElement) {
    const fault_case &c = GetParam();
    const exact in(c.input.data(), c.input.size());
    const uint32_t len = static_cast<uint32_t>(c.input.size());
    std::unique_ptr<uint8_t[]> out(new uint8_t[4096]());
    void *dest = out.get();
    uint32_t fault = UINT32_MAX;
    EXPECT_EQ(codex_decode_ex(&dest, in.data.get(), len, c.tbl, nullptr, &fault), c.status);
    EXPECT_EQ(fault, c.offset);
    uint32_t size = 0;
    EXPECT_EQ(codex_table_get_struct_size_from_tlv(&size, in.data.get(), len, c.tbl), c.status);
    EXPECT_EQ(codex_table_convert_tlv_to_struct(&dest, in.data.get(), len, c.tbl, 1), c.status);
}

INSTANTIATE_TEST_SUITE_P(Cases, Fault, ::testing::ValuesIn(fault_cases()),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(Fault, WalkReportsFramingFaultsWithTheirOffsets) {
    // The walk has no record, so it sees framing faults (not counts against count fields).
    for (const fault_case &c : fault_cases()) {
        // Counts and overflow depend on the value of a count field, and the `tt_cmd_tbl` cases
        // have their fault inside the contents of a user element. What remains can be found from
        // headers and rows alone, so the walk must give the same status and offset as decoding.
        if (c.status == CODEX_E_BAD_COUNT || c.status == CODEX_E_OVERFLOW || c.tbl == &tt_cmd_tbl) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const exact in(c.input.data(), c.input.size());
        codex_field_itr_t it;
        codex_field_t f;
        ASSERT_EQ(
            codex_field_itr_init(&it, in.data.get(), static_cast<uint32_t>(in.size), c.tbl, 0, 0),
            0u);
        uint32_t st = 0;
        while ((st = codex_field_itr_get_next(&it, &f)) == 0) {
        }
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(it.fault_offset, c.offset);
        EXPECT_EQ(codex_field_itr_get_next(&it, &f), c.status) << "a failed walk stays failed";
    }
}

TEST(Fault, SizeFromTlvWithoutLengthStillChecksEveryElement) {
    // Length 0: the element lengths alone bound the reads, so a nested length past its
    // parent is still refused.
    const bytes bad =
        outer(el(11, R, cat({el(1, V, {1, 2}), el(2, V, {1, 2, 3, 4}, 5)})), el(14, VS, be32(5)));
    uint32_t size = 0;
    // The inner element starts at 30 and claims to end at 30 + 8 + 5 = 43, while its parent ends
    // at 42. The byte at 42 exists, as the start of the next element, so only the parent's bound
    // can refuse it.
    EXPECT_EQ(codex_table_get_struct_size_from_tlv(&size, bad.data(), 0, &tt_outer_tbl),
              CODEX_E_TRUNCATED);
}

// ---- Depth ---------------------------------------------------------------------------------

// A chain of n one-byte records, each nesting the next; the last holds a byte.
class chain {
  public:
    // Each table but the last points at the header of the one after it, so the vector gets its
    // full size at once and must not grow later. A copied chain would still point into the
    // original. `n` must be at least 1, since `top` takes the first table.
    explicit chain(size_t n) : tables_(n) {
        for (size_t i = 0; i < n; ++i) {
            tables_[i].hdr = {1, "tt_chain_t", pc_tlv_gen_init, 0};
            tables_[i].rows[0] =
                i + 1 < n ? pc::nested(1, 1, 0, &tables_[i + 1].hdr) : pc::field(1, 1, 0);
            tables_[i].rows[1] = pc::end_row;
        }
    }
    const pc_tlv_tbl_t *top() const { return &tables_[0].hdr; }
    // Works from the inside out: the innermost value takes 9 bytes and each further level adds an
    // 8-byte header, so 16 levels give 9 + 15 * 8 = 129 bytes.
    bytes encoding() const {
        bytes b = el(1, V, {0x5C});
        for (size_t i = 1; i < tables_.size(); ++i) {
            b = el(1, R, b);
        }
        return b;
    }

  private:
    std::vector<pc::table_def<2>> tables_;
};

TEST(Depth, SixteenLevelsWorkAndSeventeenAreRefusedEverywhere) {
    for (size_t n : {size_t{16}, size_t{17}}) {
        SCOPED_TRACE(n);
        const chain ch(n);
        // The two sizes must lie on either side of CODEX_MAX_DEPTH; if that limit changes, the
        // list above has to change with it.
        const uint32_t expect = n <= CODEX_MAX_DEPTH ? 0u : CODEX_E_TOO_DEEP;
        const bytes tlv = ch.encoding();
        const uint32_t len = static_cast<uint32_t>(tlv.size());
        uint8_t rec = 0x5C;
        // `codex_table_size` has no status to return, so 0 stands for failure.
        EXPECT_EQ(codex_table_size(ch.top(), &rec), expect == 0 ? len : 0u);
        // Has room to spare, so a refusal at 17 levels can only be about depth.
        bytes out(len + 8);
        uint8_t *cursor = out.data();
        uint32_t room = static_cast<uint32_t>(out.size());
        uint32_t written = 0;
        EXPECT_EQ(codex_table_convert_struct_to_tlv(&cursor, &room, ch.top(), &rec, 0, &written, 1),
                  expect);
        uint8_t back = 0;
        void *dest = &back;
        EXPECT_EQ(codex_table_convert_tlv_to_struct(&dest, tlv.data(), len, ch.top(), 1), expect);
        // On refusal the byte must still be 0: the value sits at the innermost level, which the
        // decoder may not reach.
        EXPECT_EQ(back, expect == 0 ? 0x5C : 0);
        uint32_t size = 0;
        EXPECT_EQ(codex_table_get_struct_size_from_tlv(&size, tlv.data(), len, ch.top()), expect);
        codex_field_itr_t it;
        codex_field_t f;
        ASSERT_EQ(codex_field_itr_init(&it, tlv.data(), len, ch.top(), 0, 0), 0u);
        uint32_t st = 0;
        while ((st = codex_field_itr_get_next(&it, &f)) == 0) {
        }
        EXPECT_EQ(st, expect == 0 ? CODEX_ITR_DONE : CODEX_E_TOO_DEEP);
    }
}

TEST(Depth, SelfNestingTableStopsInsteadOfRecursingForever) {
    pc::table_def<2> self{};
    self.hdr = {4, "tt_self_t", pc_tlv_gen_init, 0};
    // The table nests itself at offset 0 with its own size, so each level describes the same 4
    // bytes and never leaves `rec`. Only the depth limit can end the descent. `self` must stay
    // where it is, as the row holds its address.
    self.rows[0] = pc::nested(1, 4, 0, &self.hdr);
    self.rows[1] = pc::end_row;
    uint8_t rec[4] = {};
    // Far more than the 8-byte headers of the permitted levels need, so the encoder reaches the
    // depth limit before it could run out of space.
    uint8_t out[512];
    uint8_t *cursor = out;
    uint32_t room = sizeof out;
    uint32_t written = 0;
    EXPECT_EQ(codex_table_size(&self.hdr, rec), 0u);
    EXPECT_EQ(codex_table_convert_struct_to_tlv(&cursor, &room, &self.hdr, rec, 0, &written, 0),
              CODEX_E_TOO_DEEP);
}

// A user-defined field whose callbacks encode and decode a chain through the engine again:
// the depth counts across that re-entry.
const pc_tlv_tbl_t *g_inner = nullptr;

// The callbacks receive no table, so they take it from `g_inner`, which must be set before the
// engine is called with the outer table. Each passes the engine's status straight back, so a depth
// error from the inner call can reach the outer caller.
extern "C" uint32_t tt_reenter_encode(void *field, uint32_t, uint8_t **cursor_ptr,
                                      uint32_t *written_ptr, uint32_t *handled_ptr) {
    uint32_t free_count = 0;
    const uint32_t st = codex_table_convert_struct_to_tlv(cursor_ptr, &free_count, g_inner, field,
                                                          0, written_ptr, 0);
    if (st == 0) {
        *handled_ptr = 1;
    }
    return st;
}
extern "C" uint32_t tt_reenter_decode(void *field, const uint8_t *tlv, uint32_t length, uint32_t) {
    void *dest = field;
    return codex_table_convert_tlv_to_struct(&dest, tlv, length, g_inner, 1);
}
// Passes on the 0 that means failure, as there is no other way to report it from here.
extern "C" uint32_t tt_reenter_size(const void *field) {
    return codex_table_size(g_inner, field);
}

TEST(Depth, CountsAcrossReentryThroughCallbacks) {
    // The outer table counts as one level. With a limit of 16, a chain of 15 just fits, while a
    // chain of 16 makes 17 and must be refused, although on its own it would pass. If the inner
    // call began counting afresh, the second case would wrongly succeed.
    for (size_t n : {size_t{CODEX_MAX_DEPTH} - 1, size_t{CODEX_MAX_DEPTH}}) {
        SCOPED_TRACE(n);
        const chain ch(n);
        g_inner = ch.top();
        pc::table_def<2> outer_tbl{};
        outer_tbl.hdr = {1, "tt_reenter_t", pc_tlv_gen_init, 0};
        outer_tbl.rows[0] =
            pc::user_defined(9, 1, 0, tt_reenter_encode, tt_reenter_decode, tt_reenter_size);
        outer_tbl.rows[1] = pc::end_row;
        const uint32_t expect = 1 + n <= CODEX_MAX_DEPTH ? 0u : CODEX_E_TOO_DEEP;

        const bytes tlv = el(9, CODEX_FMT_USER, ch.encoding());
        uint8_t back = 0;
        void *dest = &back;
        EXPECT_EQ(codex_table_convert_tlv_to_struct(
                      &dest, tlv.data(), static_cast<uint32_t>(tlv.size()), &outer_tbl.hdr, 1),
                  expect);
        uint8_t rec = 0x5C;
        bytes out(tlv.size() + 8);
        uint8_t *cursor = out.data();
        uint32_t room = static_cast<uint32_t>(out.size());
        uint32_t written = 0;
        if (expect == 0) {
            ASSERT_EQ(codex_table_convert_struct_to_tlv(&cursor, &room, &outer_tbl.hdr, &rec, 0,
                                                        &written, 1),
                      0u);
            // `out` is 8 bytes longer than the encoding, so only the part reported as written is
            // compared.
            EXPECT_EQ(bytes(out.begin(), out.begin() + written), tlv);
            EXPECT_EQ(back, 0x5C);
        } else {
            // Sizing inside the callback already fails, so it announces nothing.
            EXPECT_NE(codex_table_convert_struct_to_tlv(&cursor, &room, &outer_tbl.hdr, &rec, 0,
                                                        &written, 1),
                      0u);
        }
        // The chain is destroyed at the end of this pass, so the global must not go on pointing at
        // its tables.
        g_inner = nullptr;
    }
}

}  // namespace
