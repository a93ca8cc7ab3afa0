// The engine's generic walker is the definition of the format; its fast paths (prepared
// plans, their vector form, list copies of arrays of flat records, user-defined fields
// resolved to the carried record's plan, arrays of such fields taken in runs) must never
// change a result. Every case of the
// table below runs with the walker alone and then with all fast paths and with each one
// switched off, and each run must give the walker's statuses, sizes, bytes written, free
// counts taken, consumed counts, fault offsets, decoded bytes and printed reports: for good
// input, longer input, every truncation, every one-byte corruption and every free count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "codex.h"
#include "codex_switches.h"
#include "pc_bytes.h"
#include "pc_capture.h"
#include "pc_fcot.h"
#include "pc_port_cmd.h"
#include "pc_port_cmd_records.h"
#include "pc_table.h"
#include "pc_zel.h"
#include "test_port_cmd_fixtures.h"

namespace {

using pctest::Bytes;

// What a run of operations gave, labelled for the report, and all it printed on stderr.
struct trace {
    std::vector<std::string> labels;
    std::vector<Bytes> values;
    std::string printed;

    void add(const std::string &label, const Bytes &bytes) {
        labels.push_back(label);
        values.push_back(bytes);
    }
    void add(const std::string &label, uint32_t v) {
        Bytes b(4);
        pc::store_be32(b.data(), v);
        add(label, b);
    }
};

// The fast paths switched on in each run that is compared with the walker's.
struct config {
    const char *name;
    uint32_t on;
};
const config kConfigs[] = {
    {"all fast paths", codex::kFastAll},
    {"without plans", codex::kFastAll & ~codex::kFastPlans},
    {"without the vector form", codex::kFastAll & ~codex::kFastVectors},
    {"without list copies", codex::kFastAll & ~codex::kFastArrays},
    {"without resolvers", codex::kFastAll & ~codex::kFastResolvers},
    {"without whole-list copies", codex::kFastAll & ~codex::kFastLists},
    {"without held runs", codex::kFastAll & ~codex::kFastHeldRuns},
    {"with 16-byte vectors only", codex::kFastAll & ~codex::kFastWide},
    {"without the list checks' vector form", codex::kFastAll & ~codex::kFastListChecks},
    {"without the list copies' vector form", codex::kFastAll & ~codex::kFastListCopies},
};

template <typename Ops>
trace run_with(uint32_t on, Ops &ops) {
    const codex::seam::fast_paths_scope scope(on);
    trace t;
    pctest::Capture err(2);
    ops(t);
    t.printed = err.take();
    return t;
}

// Runs ops with the walker alone and in every configuration; each must agree with it.
template <typename Ops>
void expect_paths_agree(const std::string &where, Ops &&ops) {
    const trace ref = run_with(0, ops);
    for (const config &c : kConfigs) {
        const trace t = run_with(c.on, ops);
        ASSERT_EQ(t.labels, ref.labels) << where << ", " << c.name;
        for (size_t i = 0; i < t.values.size(); ++i) {
            if (t.values[i] != ref.values[i]) {
                ADD_FAILURE() << where << ", " << c.name << ": " << t.labels[i] << " is "
                              << ::testing::PrintToString(t.values[i]) << ", the walker's "
                              << ::testing::PrintToString(ref.values[i]);
                break;
            }
        }
        EXPECT_EQ(t.printed, ref.printed) << where << ", " << c.name;
    }
}

// ---- the operations -----------------------------------------------------------------------

// Size, and encode at every free count from 0 to past the size (or only around the size).
void encode_ops(trace &t, const pc_tlv_tbl_t *tbl, const Bytes &rec, bool every_room) {
    const uint32_t size = codex_table_size(tbl, rec.data());
    t.add("size", size);
    std::vector<uint32_t> rooms;
    for (uint32_t room = every_room ? 0 : (size == 0 ? 0 : size - 1); room <= size + 2; ++room) {
        rooms.push_back(room);
    }
    for (const uint32_t room : rooms) {
        Bytes out(size + 24, 0xEE);
        uint8_t *cursor = out.data();
        uint32_t free_count = room;
        uint32_t written = 0xDEAD;
        const std::string r = "room " + std::to_string(room);
        t.add(r, codex_table_convert_struct_to_tlv(&cursor, &free_count, tbl, rec.data(), 0,
                                                   &written, 1));
        t.add(r + " written", written);
        t.add(r + " free count", free_count);
        t.add(r + " cursor", static_cast<uint32_t>(cursor - out.data()));
        t.add(r + " out", out);
    }
}

// Every decoding operation on tlv into records of rec_room bytes (filled beforehand); the
// sizing call without a length only on input known to be whole.
void decode_ops(trace &t, const pc_tlv_tbl_t *tbl, const Bytes &tlv, uint32_t rec_room,
                bool whole) {
    const auto len = static_cast<uint32_t>(tlv.size());
    Bytes rec(rec_room + 16, 0xCC);
    void *dest = rec.data();
    t.add("to_struct", codex_table_convert_tlv_to_struct(&dest, tlv.data(), len, tbl, 1));
    t.add("to_struct record", rec);

    Bytes ex(rec_room + 16, 0xCC);
    dest = ex.data();
    uint32_t consumed = 0xDEAD;
    uint32_t fault = 0xDEAD;
    t.add("decode_ex", codex_decode_ex(&dest, tlv.data(), len, tbl, &consumed, &fault));
    t.add("decode_ex consumed", consumed);
    t.add("decode_ex fault", fault);
    t.add("decode_ex record", ex);
    if (len != 0) {
        uint32_t size = 0xDEAD;
        t.add("struct size", codex_table_get_struct_size_from_tlv(&size, tlv.data(), len, tbl));
        t.add("struct size value", size);
    }
    if (whole) {
        uint32_t size = 0xDEAD;
        t.add("struct size unbounded",
              codex_table_get_struct_size_from_tlv(&size, tlv.data(), 0, tbl));
        t.add("struct size unbounded value", size);
    }
}

Bytes encoding_of(const pc_tlv_tbl_t *tbl, const Bytes &rec) {
    const uint32_t size = codex_table_size(tbl, rec.data());
    Bytes out(size);
    uint8_t *cursor = out.data();
    uint32_t free_count = size;
    uint32_t written = 0;
    EXPECT_EQ(
        codex_table_convert_struct_to_tlv(&cursor, &free_count, tbl, rec.data(), 0, &written, 1),
        0u);
    EXPECT_EQ(written, size);
    return out;
}

// One record case: its table, its record, the room its decodes get, whether every
// mutation of its encoding is run (else good and longer input only), and whether the record
// encodes at all (else only its failing size and encode are compared).
struct record_case {
    std::string name;
    const pc_tlv_tbl_t *tbl;
    Bytes rec;
    uint32_t rec_room;
    bool mutate;
    bool encodes = true;
};

// The whole case: encode at every free count, then decode the good encoding, the encoding
// with bytes after it, every truncation and every one-byte corruption.
void run_case(const record_case &c) {
    SCOPED_TRACE(c.name);
    expect_paths_agree(c.name + " encode",
                       [&](trace &t) { encode_ops(t, c.tbl, c.rec, c.mutate); });
    if (!c.encodes) {
        return;
    }
    const Bytes tlv = encoding_of(c.tbl, c.rec);
    ASSERT_FALSE(tlv.empty());
    {
        // The walker decodes its own encoding, consuming all of it.
        const codex::seam::fast_paths_scope walker(0);
        Bytes back(c.rec_room, 0);
        void *dest = back.data();
        uint32_t consumed = 0;
        ASSERT_EQ(codex_decode_ex(&dest, tlv.data(), static_cast<uint32_t>(tlv.size()), c.tbl,
                                  &consumed, nullptr),
                  0u);
        EXPECT_EQ(consumed, tlv.size());
    }
    expect_paths_agree(c.name + " good",
                       [&](trace &t) { decode_ops(t, c.tbl, tlv, c.rec_room, true); });
    Bytes longer = tlv;
    longer.resize(tlv.size() + 5, 0x5A);
    expect_paths_agree(c.name + " longer",
                       [&](trace &t) { decode_ops(t, c.tbl, longer, c.rec_room, true); });
    if (!c.mutate) {
        return;
    }
    for (size_t n = 1; n < tlv.size(); ++n) {  // 0 bytes: a null pointer
        const Bytes cut(tlv.begin(), tlv.begin() + static_cast<long>(n));
        expect_paths_agree(c.name + " cut at " + std::to_string(n),
                           [&](trace &t) { decode_ops(t, c.tbl, cut, c.rec_room, false); });
    }
    for (size_t i = 0; i < tlv.size(); ++i) {
        for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
            Bytes bad = tlv;
            bad[i] ^= flip;
            expect_paths_agree(c.name + " byte " + std::to_string(i) + " ^ " + std::to_string(flip),
                               [&](trace &t) { decode_ops(t, c.tbl, bad, c.rec_room, false); });
        }
    }
}

Bytes varied(size_t n, uint8_t seed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(seed + 37 * i + 1);
    }
    return v;
}

// ---- flat tables, in read-only memory (prepared) and their writable twins (not) ------------

// pair: tag 1, 2 bytes at 4; tag 2, 4 bytes at 0 (offset order differs from row order).
// flat: 1, 2, 4 and 8-byte values, a 16-byte fixed array of bytes, a nested pair, tag 7 in
// two rows. list: a count and a counted array of pairs (flat records in a table that is not
// flat). wide: a value and a 64-byte array (field bytes outweigh headers). gappy: record
// bytes 4 to 7 and 20 to 23 carried by no row, and a 40-byte array that a later row
// overlaps (the later row's bytes stand). spread: neighbouring elements whose fields lie far
// apart in the record, in both orders.
#define FLAT_ROWS(PAIR)                                                                     \
    pc::field(7, 4, 0), pc::field(3, 1, 4), pc::nested(9, 6, 5, PAIR), pc::field(4, 8, 11), \
        pc::fixed_array(5, 1, 19, 16), pc::field(6, 2, 35), pc::field(7, 4, 0),             \
        pc::field(8, 1, 37)
#define GAPPY_ROWS                                                                              \
    pc::field(1, 4, 0), pc::field(2, 4, 8), pc::field(3, 8, 12), pc::fixed_array(4, 1, 24, 40), \
        pc::field(5, 2, 30), pc::field(6, 4, 64), pc::field(7, 2, 68)
#define SPREAD_ROWS                                                                    \
    pc::field(1, 2, 0), pc::field(2, 2, 30), pc::field(3, 4, 60), pc::field(4, 1, 95), \
        pc::field(5, 4, 2), pc::fixed_array(6, 1, 70, 20), pc::field(7, 8, 6),         \
        pc::field(8, 2, 90), pc::fixed_array(9, 1, 32, 28), pc::field(10, 8, 14),      \
        pc::field(11, 8, 22)

uint32_t count_at_0(const void *record) {
    return record == nullptr ? 0 : pc::load_be32(record);
}

constexpr uint32_t kPairSize = 6;
constinit const auto ro_pair =
    pc::make_table(kPairSize, "pair_t", nullptr, pc::field(1, 2, 4), pc::field(2, 4, 0));
constinit const auto ro_flat = pc::make_table(38, "flat_t", nullptr, FLAT_ROWS(&ro_pair.hdr));
constinit const auto ro_list =
    pc::make_table(4, "list_t", nullptr, pc::field(1, 4, 0),
                   pc::counted(2, kPairSize, 4, count_at_0, &ro_pair.hdr));
constinit const auto ro_wide =
    pc::make_table(68, "wide_t", nullptr, pc::field(1, 4, 0), pc::fixed_array(2, 1, 4, 64));
constinit const auto ro_gappy = pc::make_table(70, "gappy_t", nullptr, GAPPY_ROWS);
// thousand: an array of 1,000 bytes between two values, so that its whole copies run past a round
// of sixteen 32-byte blocks and end with a part block.
constexpr uint32_t kLongArray = 1000;
constinit const auto ro_thousand =
    pc::make_table(kLongArray + 6, "thousand_t", nullptr, pc::field(1, 4, 0),
                   pc::fixed_array(2, 1, 4, kLongArray), pc::field(3, 2, 4 + kLongArray));
// short: a 16-byte array alone, so that the encoding (24 bytes) is shorter than two pieces.
constinit const auto ro_short =
    pc::make_table(16, "short_t", nullptr, pc::fixed_array(1, 1, 0, 16));
constinit const auto ro_spread = pc::make_table(96, "spread_t", nullptr, SPREAD_ROWS);
// same: two rows of one width storing the same record bytes, next to each other in the
// encoding, and a third of that width: copies of one width that must keep the rows' order
// (the later row's bytes stand).
constinit const auto ro_same = pc::make_table(8, "same_t", nullptr, pc::field(1, 4, 0),
                                              pc::field(2, 4, 0), pc::field(3, 4, 4));
// odd: values of every width that the field copies move in two overlapping moves or in groups
// (3 to 33 bytes; five 1-byte values, a group of four and one more), a nested record whose
// first row is a nested record (two headers in a row), and two rows that overlap earlier ones
// (the later row's bytes stand). long: arrays of 64 to 257 bytes, at the widths where the
// copies change from two moves of 64 bytes to 128-byte moves. longer: arrays of 256 to 513
// bytes, at the widths where the 128-byte moves change from two to three, to four and to a
// loop.
constinit const auto ro_wrap =
    pc::make_table(kPairSize, "wrap_t", nullptr, pc::nested(1, kPairSize, 0, &ro_pair.hdr));
constexpr uint32_t kOddRec = 158;
constinit const auto ro_odd = pc::make_table(
    kOddRec, "odd_t", nullptr, pc::field(1, 3, 0), pc::field(2, 3, 3), pc::field(3, 5, 6),
    pc::field(4, 6, 11), pc::field(5, 7, 17), pc::field(6, 9, 24), pc::field(7, 13, 33),
    pc::field(8, 15, 46), pc::fixed_array(9, 1, 61, 16), pc::fixed_array(10, 1, 77, 17),
    pc::fixed_array(11, 1, 94, 33), pc::nested(12, kPairSize, 127, &ro_wrap.hdr),
    pc::field(13, 1, 133), pc::field(14, 1, 134), pc::field(15, 1, 135), pc::field(16, 1, 136),
    pc::field(17, 1, 137), pc::field(18, 8, 138), pc::field(19, 8, 146), pc::field(20, 2, 154),
    pc::field(21, 2, 156), pc::field(22, 7, 2), pc::field(23, 3, 150));
constexpr uint32_t kLongRec = 647;
constinit const auto ro_long = pc::make_table(
    kLongRec, "long_t", nullptr, pc::fixed_array(1, 1, 0, 64), pc::fixed_array(2, 1, 64, 65),
    pc::fixed_array(3, 1, 129, 128), pc::fixed_array(4, 1, 257, 129),
    pc::fixed_array(5, 1, 386, 257), pc::field(6, 4, 643));
constexpr uint32_t kLongerRec = 2054;
constinit const auto ro_longer = pc::make_table(
    kLongerRec, "longer_t", nullptr, pc::fixed_array(1, 1, 0, 256), pc::fixed_array(2, 1, 256, 384),
    pc::fixed_array(3, 1, 640, 385), pc::fixed_array(4, 1, 1025, 512),
    pc::fixed_array(5, 1, 1537, 513), pc::field(6, 4, 2050));
// A fixed array of flat records beside a counted one.
constinit const auto ro_arrays = pc::make_table(
    4 + 2 * kPairSize, "arrays_t", nullptr, pc::field(1, 4, 0),
    pc::make_row(2, kPairSize, 4, PC_TLV_KIND_FIXED, 2 * kPairSize, nullptr, &ro_pair.hdr),
    pc::counted(3, kPairSize, 4 + 2 * kPairSize, count_at_0, &ro_pair.hdr));

// mixed: the count of pairs, a 2-byte value, a fixed array of 2-byte integers, the pairs.
// vals: a count and a counted array of 2-byte integers. tight: records of a 2-byte value at 0
// and a 4-byte value at 2, placed 4 bytes apart, so that each one's second value reaches into
// the next one's first (the later one stands). wides: records larger than a plan compares
// at once. huge: records too large for the scratch room in which a record is sized from its
// encoding.
#define MIXED_ROWS(PAIR)                                                 \
    pc::field(1, 4, 0), pc::field(2, 2, 4), pc::fixed_array(3, 2, 6, 6), \
        pc::counted(4, kPairSize, 12, count_at_0, PAIR)
#define TIGHT_ROWS(RPAIR) pc::field(1, 4, 0), pc::counted(2, 4, 4, count_at_0, RPAIR)
constexpr uint32_t kWideRec = 304;
constexpr uint32_t kHugeRec = 20000;
constinit const auto ro_mixed = pc::make_table(12, "mixed_t", nullptr, MIXED_ROWS(&ro_pair.hdr));
constinit const auto ro_vals =
    pc::make_table(4, "vals_t", nullptr, pc::field(1, 4, 0), pc::counted(2, 2, 4, count_at_0));
constinit const auto ro_rpair =
    pc::make_table(kPairSize, "rpair_t", nullptr, pc::field(1, 2, 0), pc::field(2, 4, 2));
constinit const auto ro_tight = pc::make_table(4, "tight_t", nullptr, TIGHT_ROWS(&ro_rpair.hdr));
constinit const auto ro_wide_rec = pc::make_table(
    kWideRec, "wide_rec_t", nullptr, pc::field(1, 4, 0), pc::fixed_array(2, 1, 4, kWideRec - 4));
// trip: three values, so that an element (39 bytes) takes two 32-byte or three 16-byte
// compares.
constinit const auto ro_trip = pc::make_table(7, "trip_t", nullptr, pc::field(1, 4, 0),
                                              pc::field(2, 2, 4), pc::field(3, 1, 6));
constinit const auto ro_trips = pc::make_table(4, "trips_t", nullptr, pc::field(1, 4, 0),
                                               pc::counted(2, 7, 4, count_at_0, &ro_trip.hdr));
// tail: a 64-byte array and a value after it, so that the value's header lies only in the
// last of an element's (92 bytes) six 16-byte compares.
constinit const auto ro_tail =
    pc::make_table(68, "tail_t", nullptr, pc::fixed_array(1, 1, 0, 64), pc::field(2, 4, 64));
constinit const auto ro_tails = pc::make_table(4, "tails_t", nullptr, pc::field(1, 4, 0),
                                               pc::counted(2, 68, 4, count_at_0, &ro_tail.hdr));
constinit const auto ro_wides =
    pc::make_table(4, "wides_t", nullptr, pc::field(1, 4, 0),
                   pc::counted(2, kWideRec, 4, count_at_0, &ro_wide_rec.hdr));
// Records of 8 to 16 bytes whose field bytes are one run, as the list copies' vector form
// gathers them from windows of each element. queue: fields out of offset order, a gap at 9 to
// 11, the last field's window moved back to end at the element's end (three windows). quad:
// four 4-byte values and a later row over bytes 6 and 7 (the later row's bytes stand). duo:
// seven 2-byte values from byte 2 (a gap before them), last offset first (four windows).
// nine: eight such values from byte 0 and a later row over bytes 7 and 8 (five windows, which
// the vector form declines).
constinit const auto ro_queue =
    pc::make_table(12, "queue_t", nullptr, pc::field(1, 2, 0), pc::field(2, 2, 2),
                   pc::field(3, 1, 6), pc::field(4, 2, 4), pc::field(5, 1, 7), pc::field(6, 1, 8));
constinit const auto ro_quad =
    pc::make_table(16, "quad_t", nullptr, pc::field(1, 4, 0), pc::field(2, 4, 4),
                   pc::field(3, 4, 8), pc::field(4, 4, 12), pc::field(5, 2, 6));
constinit const auto ro_duo = pc::make_table(
    16, "duo_t", nullptr, pc::field(1, 2, 14), pc::field(2, 2, 12), pc::field(3, 2, 10),
    pc::field(4, 2, 8), pc::field(5, 2, 6), pc::field(6, 2, 4), pc::field(7, 2, 2));
constinit const auto ro_nine =
    pc::make_table(16, "nine_t", nullptr, pc::field(1, 2, 14), pc::field(2, 2, 12),
                   pc::field(3, 2, 10), pc::field(4, 2, 8), pc::field(5, 2, 6), pc::field(6, 2, 4),
                   pc::field(7, 2, 2), pc::field(8, 2, 0), pc::field(9, 2, 7));
constinit const auto ro_queues = pc::make_table(4, "queues_t", nullptr, pc::field(1, 4, 0),
                                                pc::counted(2, 12, 4, count_at_0, &ro_queue.hdr));
constinit const auto ro_quads = pc::make_table(4, "quads_t", nullptr, pc::field(1, 4, 0),
                                               pc::counted(2, 16, 4, count_at_0, &ro_quad.hdr));
constinit const auto ro_duos = pc::make_table(4, "duos_t", nullptr, pc::field(1, 4, 0),
                                              pc::counted(2, 16, 4, count_at_0, &ro_duo.hdr));
constinit const auto ro_nines = pc::make_table(4, "nines_t", nullptr, pc::field(1, 4, 0),
                                               pc::counted(2, 16, 4, count_at_0, &ro_nine.hdr));
constinit const auto ro_huge_rec =
    pc::make_table(kHugeRec, "huge_rec_t", nullptr, pc::fixed_array(1, 1, 0, kHugeRec));
constinit const auto ro_huge =
    pc::make_table(4, "huge_t", nullptr, pc::field(1, 4, 0),
                   pc::counted(2, kHugeRec, 4, count_at_0, &ro_huge_rec.hdr));

auto rw_pair = pc::make_table(kPairSize, "pair_t", nullptr, pc::field(1, 2, 4), pc::field(2, 4, 0));
auto rw_flat = pc::make_table(38, "flat_t", nullptr, FLAT_ROWS(&rw_pair.hdr));
auto rw_list = pc::make_table(4, "list_t", nullptr, pc::field(1, 4, 0),
                              pc::counted(2, kPairSize, 4, count_at_0, &rw_pair.hdr));
auto rw_gappy = pc::make_table(70, "gappy_t", nullptr, GAPPY_ROWS);
auto rw_rpair =
    pc::make_table(kPairSize, "rpair_t", nullptr, pc::field(1, 2, 0), pc::field(2, 4, 2));
auto rw_tight = pc::make_table(4, "tight_t", nullptr, TIGHT_ROWS(&rw_rpair.hdr));

// The writable twins take the generic path: the engine's test seam refuses them a plan.
[[maybe_unused]] const bool g_flat_twins_denied = [] {
    for (const pc_tlv_tbl_t *t :
         {&rw_pair.hdr, &rw_flat.hdr, &rw_list.hdr, &rw_gappy.hdr, &rw_rpair.hdr, &rw_tight.hdr}) {
        codex_seam_deny_plan(t);
    }
    return true;
}();

// A record of 4 bytes holding `count`, then `count` elements of `each` bytes.
Bytes counted_record(uint32_t count, uint32_t each, uint8_t seed) {
    Bytes r = varied(4 + size_t{count} * each, seed);
    pc::store_be32(r.data(), count);
    return r;
}

Bytes list_of_pairs(uint32_t n, uint8_t seed) {
    Bytes r = varied(4 + n * kPairSize, seed);
    pc::store_be32(r.data(), n);
    return r;
}

Bytes arrays_record(uint32_t n) {
    Bytes r = varied(4 + (2 + n) * kPairSize, 13);
    pc::store_be32(r.data(), n);
    return r;
}

std::vector<record_case> flat_cases() {
    std::vector<record_case> cases;
    for (const bool ro : {true, false}) {
        const std::string m = ro ? " (read-only)" : " (writable)";
        cases.push_back(
            {"pair" + m, ro ? &ro_pair.hdr : &rw_pair.hdr, varied(kPairSize, 1), kPairSize, true});
        cases.push_back({"flat" + m, ro ? &ro_flat.hdr : &rw_flat.hdr, varied(38, 5), 38, true});
        cases.push_back({"gappy" + m, ro ? &ro_gappy.hdr : &rw_gappy.hdr, varied(70, 7), 70, true});
        // 11: a round of eight elements and three more, as the whole-list checks and copies
        // take them.
        for (const uint32_t n : {0u, 1u, 3u, 11u}) {
            cases.push_back({"list of " + std::to_string(n) + " pairs" + m,
                             ro ? &ro_list.hdr : &rw_list.hdr, list_of_pairs(n, 9),
                             4 + n * kPairSize, true});
        }
        for (const uint32_t n : {1u, 3u}) {
            // The last record's value reaches 2 bytes past the elements, into the record's
            // tail.
            Bytes tight = counted_record(n, 4, 15);
            tight.resize(tight.size() + 2, 0x3C);
            cases.push_back({"tight list of " + std::to_string(n) + m,
                             ro ? &ro_tight.hdr : &rw_tight.hdr, tight, 4 + n * 4 + 2, true});
        }
    }
    cases.push_back({"wide", &ro_wide.hdr, varied(68, 3), 68, true});
    cases.push_back({"array of 1,000 bytes", &ro_thousand.hdr, varied(kLongArray + 6, 33),
                     kLongArray + 6, false});
    cases.push_back({"short", &ro_short.hdr, varied(16, 27), 16, true});
    cases.push_back({"same", &ro_same.hdr, varied(8, 31), 8, true});
    cases.push_back({"spread", &ro_spread.hdr, varied(96, 11), 96, true});
    cases.push_back({"odd widths", &ro_odd.hdr, varied(kOddRec, 33), kOddRec, true});
    cases.push_back({"long arrays", &ro_long.hdr, varied(kLongRec, 35), kLongRec, false});
    cases.push_back({"longer arrays", &ro_longer.hdr, varied(kLongerRec, 37), kLongerRec, false});
    for (const uint32_t n : {0u, 2u}) {
        cases.push_back({"fixed and counted arrays of " + std::to_string(n), &ro_arrays.hdr,
                         arrays_record(n), 4 + (2 + n) * kPairSize, true});
    }
    cases.push_back(
        {"list of 256 pairs", &ro_list.hdr, list_of_pairs(256, 17), 4 + 256 * kPairSize, false});
    for (const uint32_t n : {0u, 2u}) {
        Bytes mixed = varied(12 + n * kPairSize, 19);
        pc::store_be32(mixed.data(), n);
        cases.push_back({"values and pairs, " + std::to_string(n) + " pairs", &ro_mixed.hdr, mixed,
                         12 + n * kPairSize, true});
    }
    for (const uint32_t n : {0u, 1u, 5u}) {
        cases.push_back({"list of " + std::to_string(n) + " 2-byte integers", &ro_vals.hdr,
                         counted_record(n, 2, 21), 4 + n * 2, true});
    }
    cases.push_back(
        {"list of 11 triples", &ro_trips.hdr, counted_record(11, 7, 29), 4 + 11 * 7, true});
    cases.push_back(
        {"list of 3 tails", &ro_tails.hdr, counted_record(3, 68, 31), 4 + 3 * 68, true});
    // 3: fewer than the vector form takes; 4: two rounds of two; 11: an odd last one.
    struct short_list {
        const char *name;
        const pc_tlv_tbl_t *tbl;
        uint32_t each;
    };
    for (const short_list &l :
         {short_list{"queue entries", &ro_queues.hdr, 12}, short_list{"quads", &ro_quads.hdr, 16},
          short_list{"duos", &ro_duos.hdr, 16}, short_list{"nines", &ro_nines.hdr, 16}}) {
        for (const uint32_t n : {3u, 4u, 11u}) {
            cases.push_back({"list of " + std::to_string(n) + " " + l.name, l.tbl,
                             counted_record(n, l.each, static_cast<uint8_t>(41 + n)),
                             4 + n * l.each, true});
        }
    }
    cases.push_back({"list of 2 wide records", &ro_wides.hdr, counted_record(2, kWideRec, 23),
                     4 + 2 * kWideRec, true});
    cases.push_back({"list of 1 huge record", &ro_huge.hdr, counted_record(1, kHugeRec, 25),
                     4 + kHugeRec, false});
    return cases;
}

TEST(EnginePaths, FlatTablesAndArraysOfFlatRecords) {
    for (const record_case &c : flat_cases()) {
        run_case(c);
    }
}

// A prepared record whose fast paths apply hands nothing to the walker: on good input its
// size, its encode, its decode and the record size of its encoding come from its plan (by the
// vector form where the processor has one, by the field copies otherwise). A fast path that
// declines on good input still gives the walker's results, so only this count shows it. With
// plans switched off, each of the four calls walks once.
TEST(EnginePaths, PreparedRecordsTakeNoWalkOnGoodInput) {
    struct table_case {
        const char *name;
        const pc_tlv_tbl_t *tbl;
        uint32_t size;
    };
    const table_case kTables[] = {
        {"pair", &ro_pair.hdr, kPairSize},
        {"flat", &ro_flat.hdr, 38},
        {"gappy", &ro_gappy.hdr, 70},
        {"wide", &ro_wide.hdr, 68},
        {"array of 1,000 bytes", &ro_thousand.hdr, kLongArray + 6},
        {"short", &ro_short.hdr, 16},
        {"same", &ro_same.hdr, 8},
        {"spread", &ro_spread.hdr, 96},
        {"odd widths", &ro_odd.hdr, kOddRec},
        {"long arrays", &ro_long.hdr, kLongRec},
        {"longer arrays", &ro_longer.hdr, kLongerRec},
        {"transceiver entry", &eth_port_fcot_info_tbl, ETH_PORT_FCOT_INFO_SIZE},
        {"link notification", &eth_port_link_status_notif_tbl, 30},
    };
    struct run_case {
        const char *name;
        uint32_t on;
        uint32_t walks;  // of the four calls
    };
    const run_case kRuns[] = {
        {"all fast paths", codex::kFastAll, 0},
        {"without the vector form", codex::kFastAll & ~codex::kFastVectors, 0},
        {"with 16-byte vectors only", codex::kFastAll & ~codex::kFastWide, 0},
        {"without plans", codex::kFastAll & ~codex::kFastPlans, 4},
    };
    // The four calls on one record; false when one of them fails.
    const auto four_calls = [](const table_case &t, const Bytes &rec) {
        const uint32_t size = codex_table_size(t.tbl, rec.data());
        Bytes tlv(size, 0);
        uint8_t *cursor = tlv.data();
        uint32_t free_count = size;
        uint32_t written = 0;
        Bytes back(t.size, 0);
        void *dest = back.data();
        uint32_t extent = 0;
        return size != 0 &&
               codex_table_convert_struct_to_tlv(&cursor, &free_count, t.tbl, rec.data(), 0,
                                                 &written, 1) == 0 &&
               written == size &&
               codex_table_convert_tlv_to_struct(&dest, tlv.data(), size, t.tbl, 0) == 0 &&
               codex_table_get_struct_size_from_tlv(&extent, tlv.data(), size, t.tbl) == 0 &&
               extent == t.size;
    };
    for (const run_case &run : kRuns) {
        const codex::seam::fast_paths_scope scope(run.on);
        for (const table_case &t : kTables) {
            const Bytes rec = varied(t.size, 3);
            ASSERT_TRUE(four_calls(t, rec)) << t.name << ", " << run.name;  // builds the plan
            const uint32_t before = codex_seam_walks();
            ASSERT_TRUE(four_calls(t, rec)) << t.name << ", " << run.name;
            EXPECT_EQ(codex_seam_walks() - before, run.walks) << t.name << ", " << run.name;
        }
    }
}

// ---- user-defined fields with a registered resolver ---------------------------------------

// rec: tag 1, 4 bytes at 0 (its kind); tag 2, 2 bytes at 4. Kind 1 is the read-only table
// (it has a plan), kind 2 its writable twin (no plan), kind 4 a read-only record of the same
// size with one more level (its 2 bytes are a nested record), any other kind carries no
// record. Encoded, kind 5 is read as kind 1's record, although a field of kind 5 has none.
constexpr uint32_t kRecSize = 6;
constinit const auto ro_rec =
    pc::make_table(kRecSize, "rec_t", nullptr, pc::field(1, 4, 0), pc::field(2, 2, 4));
auto rw_rec = pc::make_table(kRecSize, "rec_t", nullptr, pc::field(1, 4, 0), pc::field(2, 2, 4));
constinit const auto ro_inner = pc::make_table(2, "inner_t", nullptr, pc::field(4, 2, 0));
constinit const auto ro_deep = pc::make_table(kRecSize, "deep_t", nullptr, pc::field(1, 4, 0),
                                              pc::nested(3, 2, 4, &ro_inner.hdr));

const pc_tlv_tbl_t *table_of_kind(uint32_t kind) {
    switch (kind) {
        case 1:
            return &ro_rec.hdr;
        case 2:
            return &rw_rec.hdr;
        case 4:
            return &ro_deep.hdr;
        default:
            return nullptr;
    }
}

const pc_tlv_tbl_t *table_of_encoded_kind(uint32_t kind) {
    return kind == 5 ? &ro_rec.hdr : table_of_kind(kind);
}

uint32_t rec_encode(void *field, uint32_t, uint8_t **cursor_ptr, uint32_t *written_ptr,
                    uint32_t *handled_ptr) {
    const pc_tlv_tbl_t *tbl = table_of_kind(pc::load_be32(field));
    if (tbl == nullptr) {
        std::fprintf(stderr, "rec_encode: no record\n");
        return 0x77;
    }
    const uint32_t st =
        codex_table_convert_struct_to_tlv(cursor_ptr, nullptr, tbl, field, 0, written_ptr, 0);
    if (st == 0) {
        *handled_ptr = 1;
    }
    return st;
}

uint32_t rec_decode(void *field, const uint8_t *tlv, uint32_t length, uint32_t a4) {
    // The kind is the contents of the first inner element.
    const pc_tlv_tbl_t *tbl =
        length >= 12 ? table_of_encoded_kind(pc::load_be32(tlv + 8)) : nullptr;
    if (tbl == nullptr) {
        std::fprintf(stderr, "rec_decode: no record\n");
        return 0x78;
    }
    return codex_table_convert_tlv_to_struct(&field, tlv, length, tbl, a4);
}

uint32_t rec_size(const void *field) {
    const pc_tlv_tbl_t *tbl = table_of_kind(pc::load_be32(field));
    return tbl == nullptr ? 0 : codex_table_size(tbl, field);
}

const pc_tlv_tbl_t *rec_of_field(const void *field) {
    return table_of_kind(pc::load_be32(field));
}

const pc_tlv_tbl_t *rec_of_contents(const uint8_t *contents, uint32_t length) {
    return length >= 12 ? table_of_encoded_kind(pc::load_be32(contents + 8)) : nullptr;
}

constexpr codex_user_resolver_t kRecResolver{rec_encode, rec_decode, rec_size, rec_of_field,
                                             rec_of_contents};

// holder: tag 5, 4 bytes at 0; the user-defined field (tag 6) at 4.
constexpr uint32_t kHolderSize = 4 + kRecSize;
constexpr auto kUserAt4 = pc::user_defined(6, kRecSize, 4, rec_encode, rec_decode, rec_size);
constinit const auto ro_holder =
    pc::make_table(kHolderSize, "holder_t", nullptr, pc::field(5, 4, 0), kUserAt4);

// Cells: one user-defined row (tag 6) at offset 0, or at offset 2 behind two bytes that no
// row carries, or at 0 with two bytes after it; read-only, or writable.
constexpr auto kUser0 = pc::user_defined(6, kRecSize, 0, rec_encode, rec_decode, rec_size);
constexpr auto kUser2 = pc::user_defined(6, kRecSize, 2, rec_encode, rec_decode, rec_size);
constinit const auto ro_cell = pc::make_table(kRecSize, "cell_t", nullptr, kUser0);
constinit const auto ro_cell_at2 = pc::make_table(kRecSize + 2, "cell2_t", nullptr, kUser2);
constinit const auto ro_cell_padded = pc::make_table(kRecSize + 2, "cellpad_t", nullptr, kUser0);
auto rw_cell = pc::make_table(kRecSize, "cell_t", nullptr, kUser0);

// Lists: tag 5, the count (4 bytes at 0); tag 7, the cells from offset 4.
constinit const auto ro_cells =
    pc::make_table(4, "cells_t", nullptr, pc::field(5, 4, 0),
                   pc::counted(7, kRecSize, 4, count_at_0, &ro_cell.hdr));
constinit const auto ro_cells_at2 =
    pc::make_table(4, "cells2_t", nullptr, pc::field(5, 4, 0),
                   pc::counted(7, kRecSize + 2, 4, count_at_0, &ro_cell_at2.hdr));
constinit const auto ro_cells_padded =
    pc::make_table(4, "cellspad_t", nullptr, pc::field(5, 4, 0),
                   pc::counted(7, kRecSize, 4, count_at_0, &ro_cell_padded.hdr));
auto rw_cells = pc::make_table(4, "cells_t", nullptr, pc::field(5, 4, 0),
                               pc::counted(7, kRecSize, 4, count_at_0, &rw_cell.hdr));

// The writable twins take the generic path: the engine's test seam refuses them a plan.
[[maybe_unused]] const bool g_user_twins_denied = [] {
    for (const pc_tlv_tbl_t *t : {&rw_rec.hdr, &rw_cell.hdr, &rw_cells.hdr}) {
        codex_seam_deny_plan(t);
    }
    return true;
}();

struct cell_list {
    const char *name;
    const pc_tlv_tbl_t *tbl;
    uint32_t cell_size;
    uint32_t user_at;
    uint32_t tail;  // bytes that the last cell's record extends past the list's cells
};
const cell_list kCellLists[] = {
    {"read-only cells", &ro_cells.hdr, kRecSize, 0, 0},
    {"cells at 2", &ro_cells_at2.hdr, kRecSize + 2, 2, 0},
    {"cells wider than their stride", &ro_cells_padded.hdr, kRecSize, 0, 2},
    {"writable cells", &rw_cells.hdr, kRecSize, 0, 0}};

Bytes cells_record(const cell_list &l, size_t n, std::initializer_list<uint32_t> cycle) {
    const std::vector<uint32_t> kinds(cycle);
    Bytes r(4 + n * l.cell_size, 0);
    pc::store_be32(r.data(), static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        uint8_t *cell = r.data() + 4 + i * l.cell_size;
        pc::store_be32(cell + l.user_at, kinds[i % kinds.size()]);
        pc::store_be16(cell + l.user_at + 4, static_cast<uint16_t>(0x0101 * (i + 3)));
    }
    return r;
}

Bytes holder_record(uint32_t kind) {
    Bytes h = pctest::pattern(kHolderSize, 41);
    pc::store_be32(h.data() + 4, kind);
    return h;
}

class EngineUserPaths : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(codex_register_user_resolver(&kRecResolver), 0u); }
};

TEST_F(EngineUserPaths, HoldersAndListsOfCells) {
    std::vector<record_case> cases;
    for (const uint32_t kind : {1u, 2u, 4u}) {
        cases.push_back({"holder of kind " + std::to_string(kind), &ro_holder.hdr,
                         holder_record(kind), kHolderSize, true});
    }
    for (const cell_list &l : kCellLists) {
        for (const size_t n : {0u, 1u, 3u}) {
            const Bytes rec = cells_record(l, n, {1, 2, 4});
            cases.push_back({std::string(l.name) + ", " + std::to_string(n) + " cells", l.tbl, rec,
                             static_cast<uint32_t>(rec.size()) + l.tail, true});
        }
        const Bytes many = cells_record(l, 256, {1, 1, 2, 4});
        cases.push_back({std::string(l.name) + ", 256 cells", l.tbl, many,
                         static_cast<uint32_t>(many.size()) + l.tail, false});
    }
    for (const record_case &c : cases) {
        run_case(c);
    }
}

TEST_F(EngineUserPaths, FieldsWithoutARecordOrWithAnotherKind) {
    // A field of kind 3 carries no record: its callbacks fail and print, whatever the path.
    const Bytes none = holder_record(3);
    expect_paths_agree("holder without a record",
                       [&](trace &t) { encode_ops(t, &ro_holder.hdr, none, true); });
    // Encodings whose inner element says kind 5: the resolver names kind 1's table for them,
    // and the decoded field then sizes to what a kind 5 field sizes to. In a holder, and in
    // one cell of a list, the others decoded before and after it.
    struct patched {
        std::string name;
        const pc_tlv_tbl_t *tbl;
        Bytes rec;
        uint32_t room;
    };
    std::vector<patched> cases{{"holder", &ro_holder.hdr, holder_record(1), kHolderSize}};
    for (const cell_list &l : kCellLists) {
        const Bytes rec = cells_record(l, 3, {1, 2, 1});
        cases.push_back({l.name, l.tbl, rec, static_cast<uint32_t>(rec.size()) + l.tail});
    }
    for (const patched &c : cases) {
        const Bytes tlv = encoding_of(c.tbl, c.rec);
        for (size_t at = 8; at + 12 <= tlv.size(); ++at) {
            if (pc::load_be32(tlv.data() + at) == 1) {
                Bytes other = tlv;
                pc::store_be32(other.data() + at, 5);
                expect_paths_agree(c.name + ", kind 5 at " + std::to_string(at),
                                   [&](trace &t) { decode_ops(t, c.tbl, other, c.room, false); });
            }
        }
    }
}

// Tables nested K records deep around a list of cells (each level a record whose only row
// is the level below), so that the cells' records reach and pass the depth limit.
template <int K>
struct nest {
    static constexpr auto def =
        pc::make_table(4, "nest_t", nullptr, pc::nested(1, 4, 0, &nest<K - 1>::def.hdr));
    static const pc_tlv_tbl_t *tbl() { return &def.hdr; }
};
template <>
struct nest<0> {
    static constexpr const auto &def = ro_cells;
    static const pc_tlv_tbl_t *tbl() { return &ro_cells.hdr; }
};
template <int... K>
std::vector<const pc_tlv_tbl_t *> nests(std::integer_sequence<int, K...>) {
    return {nest<K>::tbl()...};
}

TEST_F(EngineUserPaths, DepthLimit) {
    static_assert(CODEX_MAX_DEPTH == 16);
    const std::vector<const pc_tlv_tbl_t *> tables = nests(std::make_integer_sequence<int, 17>{});
    const Bytes rec = cells_record(kCellLists[0], 3, {1, 2, 4});
    for (size_t k = 0; k < tables.size(); ++k) {
        const std::string where = "depth " + std::to_string(k);
        expect_paths_agree(where + " encode",
                           [&](trace &t) { encode_ops(t, tables[k], rec, false); });
        // The list's encoding inside k record elements.
        Bytes nested = [&] {
            const codex::seam::fast_paths_scope walker(0);
            return encoding_of(tables[0], rec);
        }();
        for (size_t i = 0; i < k; ++i) {
            Bytes outer(8, 0);
            pc::store_be32(outer.data(), static_cast<uint32_t>(nested.size()));
            pc::store_be16(outer.data() + 4, 1);
            outer[6] = CODEX_FMT_RECORD;
            outer.insert(outer.end(), nested.begin(), nested.end());
            nested = outer;
        }
        expect_paths_agree(where + " decode", [&](trace &t) {
            decode_ops(t, tables[k], nested, static_cast<uint32_t>(rec.size()), true);
        });
        // The limit itself, with every fast path and with none: the list sits at level
        // k + 1, its cells at k + 2, their records at k + 3 (the kind-4 record and its
        // nested record one and two deeper). Up to k = 12 everything fits; at 13 and 14 the
        // kind-4 cell's data size callback cannot size its record (0 bytes, so the cell is
        // a bare header), at 14 no cell's callback can; from 15 the cells themselves are too
        // deep.
        for (const uint32_t on : {uint32_t{codex::kFastAll}, uint32_t{0}}) {
            const codex::seam::fast_paths_scope scope(on);
            const std::string w = where + (on != 0 ? ", fast paths" : ", walker");
            uint32_t records[3];  // the cells' records of kinds 1, 2 and 4, sized at the top
            for (uint32_t c = 0; c < 3; ++c) {
                const uint8_t *field = rec.data() + 4 + c * kRecSize;
                records[c] = codex_table_size(table_of_kind(pc::load_be32(field)), field);
            }
            const uint32_t whole =
                codex_table_size(tables[0], rec.data()) + 8 * static_cast<uint32_t>(k);
            const uint32_t want = k <= 12   ? whole
                                  : k == 13 ? whole - records[2]
                                  : k == 14 ? whole - records[0] - records[1] - records[2]
                                            : 0;
            EXPECT_EQ(codex_table_size(tables[k], rec.data()), want) << w;
            uint32_t size = 0;
            EXPECT_EQ(codex_table_get_struct_size_from_tlv(
                          &size, nested.data(), static_cast<uint32_t>(nested.size()), tables[k]),
                      k <= 12 ? 0u : CODEX_E_TOO_DEEP)
                << w;
        }
    }
}

// A holder as a per-record call's own record: one user-defined row whose field carries a
// flat chain of K nested records around a 4-byte integer (a plan of K + 1 levels), so that
// the carried record reaches the depth limit below the holder's own level. The chain that
// the fields carry is chosen by the test.
template <int K>
struct chain {
    static constexpr auto def =
        pc::make_table(4, "chain_t", nullptr, pc::nested(1, 4, 0, &chain<K - 1>::def.hdr));
};
template <>
struct chain<0> {
    static constexpr auto def = pc::make_table(4, "chain_t", nullptr, pc::field(1, 4, 0));
};
template <int... K>
std::vector<const pc_tlv_tbl_t *> chains(std::integer_sequence<int, K...>) {
    return {&chain<K>::def.hdr...};
}

const pc_tlv_tbl_t *g_carried_chain = &chain<0>::def.hdr;

uint32_t chain_encode(void *field, uint32_t, uint8_t **cursor_ptr, uint32_t *written_ptr,
                      uint32_t *handled_ptr) {
    const uint32_t st = codex_table_convert_struct_to_tlv(cursor_ptr, nullptr, g_carried_chain,
                                                          field, 0, written_ptr, 0);
    if (st == 0) {
        *handled_ptr = 1;
    }
    return st;
}
uint32_t chain_decode(void *field, const uint8_t *tlv, uint32_t length, uint32_t a4) {
    return codex_table_convert_tlv_to_struct(&field, tlv, length, g_carried_chain, a4);
}
uint32_t chain_size(const void *field) {
    return codex_table_size(g_carried_chain, field);
}
const pc_tlv_tbl_t *chain_of_field(const void *) {
    return g_carried_chain;
}
const pc_tlv_tbl_t *chain_of_contents(const uint8_t *, uint32_t) {
    return g_carried_chain;
}
constexpr codex_user_resolver_t kChainResolver{chain_encode, chain_decode, chain_size,
                                               chain_of_field, chain_of_contents};
constinit const auto ro_chain_holder =
    pc::make_table(4, "chain_holder_t", nullptr,
                   pc::user_defined(6, 4, 0, chain_encode, chain_decode, chain_size));

TEST_F(EngineUserPaths, TopLevelHolderCarryingRecordsAtTheDepthLimit) {
    static_assert(CODEX_MAX_DEPTH == 16);
    ASSERT_EQ(codex_register_user_resolver(&kChainResolver), 0u);
    const std::vector<const pc_tlv_tbl_t *> tables = chains(std::make_integer_sequence<int, 16>{});
    const Bytes rec = pctest::pattern(4, 53);
    // The holder is level 1, so its carried chain may have 15 levels: chains of 13 and 14
    // nested records encode and decode, a chain of 15 is one level too deep.
    for (const size_t k : {13u, 14u, 15u}) {
        g_carried_chain = tables[k];
        const std::string where = "chain of " + std::to_string(k);
        expect_paths_agree(where + " encode",
                           [&](trace &t) { encode_ops(t, &ro_chain_holder.hdr, rec, true); });
        // The chain's own encoding (it fits as a top-level record), as the field's contents.
        const Bytes contents = [&] {
            const codex::seam::fast_paths_scope walker(0);
            return encoding_of(tables[k], rec);
        }();
        Bytes tlv(8 + contents.size(), 0);
        pc::store_be32(tlv.data(), static_cast<uint32_t>(contents.size()));
        pc::store_be16(tlv.data() + 4, 6);
        tlv[6] = CODEX_FMT_USER;
        std::copy(contents.begin(), contents.end(), tlv.begin() + 8);
        expect_paths_agree(where + " decode",
                           [&](trace &t) { decode_ops(t, &ro_chain_holder.hdr, tlv, 4, true); });
        // With every fast path: the chains that fit give that encoding and decode back.
        Bytes out(tlv.size() + 8, 0);
        uint8_t *cursor = out.data();
        uint32_t free_count = static_cast<uint32_t>(out.size());
        uint32_t written = 0;
        const uint32_t st = codex_table_convert_struct_to_tlv(
            &cursor, &free_count, &ro_chain_holder.hdr, rec.data(), 0, &written, 1);
        Bytes back(4, 0);
        void *dest = back.data();
        const uint32_t back_st = codex_table_convert_tlv_to_struct(
            &dest, tlv.data(), static_cast<uint32_t>(tlv.size()), &ro_chain_holder.hdr, 1);
        if (k <= 14) {
            EXPECT_EQ(st, 0u) << where;
            EXPECT_EQ(Bytes(out.begin(), out.begin() + written), tlv) << where;
            EXPECT_EQ(back_st, 0u) << where;
            EXPECT_EQ(back, rec) << where;
        } else {
            EXPECT_NE(st, 0u) << where;
            EXPECT_NE(back_st, 0u) << where;
        }
    }
}

// ---- the library's tables -------------------------------------------------------------------

uint32_t command_record_size(uint32_t id) {
    const pc::port_cmd::record_ops *r = pc::port_cmd::record_for_cmd(id);
    return r == nullptr ? PORT_CFG_CMD_SIZE : r->size;
}

// One port command of each record shape, the ends of the id ranges, ids without a record.
const uint32_t kCommandIds[] = {1,
                                7,
                                PORT_CMD_SUPPRESS,
                                PORT_CMD_MATCH_ADDR,
                                20,
                                31,
                                0,
                                32,
                                41,
                                PORT_CMD_GET_TDR,
                                PORT_CMD_SRC_MAC_ADDR,
                                93,
                                107,
                                108,
                                110,
                                117,
                                PORT_CMD_MICRO_BURST,
                                118,
                                119,
                                121,
                                124,
                                125,
                                0xFFFFFFFF};

// A record of `tbl` from varied bytes: whatever one round trip through the walker keeps.
Bytes canonical(const pc_tlv_tbl_t *tbl, size_t size, uint8_t seed) {
    const codex::seam::fast_paths_scope walker(0);
    const Bytes raw = varied(size, seed);
    const Bytes tlv = encoding_of(tbl, raw);
    Bytes rec(size, 0);
    void *dest = rec.data();
    EXPECT_EQ(codex_table_convert_tlv_to_struct(&dest, tlv.data(),
                                                static_cast<uint32_t>(tlv.size()), tbl, 1),
              0u);
    return rec;
}

TEST(EngineLibraryPaths, PortCommandsEntriesAndPayloadRecords) {
    std::vector<record_case> cases;
    for (const uint32_t id : kCommandIds) {
        cases.push_back({"port command " + std::to_string(id), &port_cfg_cmd_tbl,
                         pctest::cfg_cmd(id, command_record_size(id), static_cast<uint8_t>(id)),
                         PORT_CFG_CMD_SIZE, id == 1 || id == PORT_CMD_MATCH_ADDR,
                         pc::port_cmd::record_for_cmd(id) != nullptr});
    }
    // Interface configuration entries: a counted array of commands (holders of port
    // command records).
    for (const size_t n : {0u, 2u, 8u}) {
        Bytes e;
        pctest::put32(e, 0x11223344);
        pctest::put32(e, 0x55667788);
        pctest::put32(e, static_cast<uint32_t>(n));
        const uint32_t ids[] = {1,
                                PORT_CMD_SUPPRESS,
                                PORT_CMD_MATCH_ADDR,
                                PORT_CMD_MICRO_BURST,
                                PORT_CMD_GET_TDR,
                                107,
                                118,
                                7};
        for (size_t i = 0; i < n; ++i) {
            const uint32_t id = ids[i % std::size(ids)];
            const Bytes c = pctest::cfg_cmd(id, command_record_size(id), static_cast<uint8_t>(i));
            e.insert(e.end(), c.begin(), c.end());
        }
        cases.push_back({"interface configuration entry of " + std::to_string(n),
                         &port_cmd_if_cfg_intf_entry_tbl, e, static_cast<uint32_t>(e.size()),
                         n == 2});
    }
    cases.push_back({"security-tag interface record", &zel_dev_cfg_intf_tbl,
                     canonical(&zel_dev_cfg_intf_tbl, zel_dev_cfg_intf_tbl.struct_size, 3),
                     zel_dev_cfg_intf_tbl.struct_size, true});
    cases.push_back({"transceiver entry", &eth_port_fcot_info_tbl,
                     canonical(&eth_port_fcot_info_tbl, eth_port_fcot_info_tbl.struct_size, 5),
                     eth_port_fcot_info_tbl.struct_size, true});
    cases.push_back(
        {"remote transceiver entry", &rim_eth_port_fcot_info_tbl,
         canonical(&rim_eth_port_fcot_info_tbl, rim_eth_port_fcot_info_tbl.struct_size, 7),
         rim_eth_port_fcot_info_tbl.struct_size, true});
    for (const record_case &c : cases) {
        run_case(c);
    }
}

TEST(EngineLibraryPaths, PortCommandEncodingsCarryingAnotherId) {
    // The command id sits in the contents of the id element: user (8), header record (8),
    // id element header (8). Another shape's id, or an id without a record, makes the
    // resolved record disagree with the bytes or gives no record at all.
    constexpr size_t kIdAt = 24;
    for (const uint32_t from : {uint32_t{1}, uint32_t{PORT_CMD_SUPPRESS},
                                uint32_t{PORT_CMD_MICRO_BURST}, uint32_t{PORT_CMD_GET_TDR}}) {
        const Bytes tlv =
            encoding_of(&port_cfg_cmd_tbl, pctest::cfg_cmd(from, command_record_size(from), 3));
        ASSERT_EQ(pc::load_be32(tlv.data() + kIdAt), from);
        for (const uint32_t to : kCommandIds) {
            Bytes patched = tlv;
            pc::store_be32(patched.data() + kIdAt, to);
            expect_paths_agree(
                "id " + std::to_string(from) + " as " + std::to_string(to), [&](trace &t) {
                    decode_ops(t, &port_cfg_cmd_tbl, patched, PORT_CFG_CMD_SIZE, false);
                });
        }
    }
}

// ---- interface configuration payloads, through the library --------------------------------

const uint32_t kShapes[] = {
    1, PORT_CMD_SUPPRESS, PORT_CMD_MATCH_ADDR, PORT_CMD_MICRO_BURST, PORT_CMD_GET_TDR, 107, 118, 7};

std::vector<Bytes> commands(size_t n, uint8_t seed) {
    std::vector<Bytes> cmds;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t id = kShapes[i % std::size(kShapes)];
        cmds.push_back(
            pctest::cfg_cmd(id, command_record_size(id), static_cast<uint8_t>(seed + i)));
    }
    return cmds;
}

Bytes request_of(size_t commands_in_entry) {
    return pctest::if_cfg_request(
        0x01020304, {{0x51, 0x52, commands(commands_in_entry, 9)}, {0x61, 0x62, commands(2, 40)}},
        {3, 4});
}

// Every size and encode of a request, into lengths around its payload size.
void if_cfg_encode_ops(trace &t, const Bytes &request) {
    for (const uint32_t verify : {0u, 1u}) {
        const std::string v = verify != 0 ? "verify " : "plain ";
        const uint32_t size = pc_port_cmd_if_cfg_get_all_tlv_size(request.data(), verify);
        t.add(v + "tlv size", size);
        for (uint32_t len = size < 2 ? 0 : size - 2; len <= size + 1; ++len) {
            Bytes out(size + 16, 0xEE);
            uint8_t *p = out.data();
            uint32_t n = len;
            const std::string l = v + "length " + std::to_string(len);
            t.add(l, pc_port_cmd_if_cfg_all_struct_to_payload(request.data(), 0, &p, &n, verify));
            t.add(l + " length", n);
            t.add(l + " out", out);
        }
    }
}

// Both request sizes and decodes of a payload, into a buffer of `room` bytes.
void if_cfg_decode_ops(trace &t, const Bytes &payload, uint32_t room) {
    const auto len = static_cast<uint32_t>(payload.size());
    for (const uint32_t verify : {0u, 1u}) {
        const std::string v = verify != 0 ? "verify " : "plain ";
        t.add(v + "struct size",
              pc_port_cmd_if_cfg_get_all_struct_size(payload.data(), len, verify));
        Bytes req(room + 16, 0xCC);
        uint8_t *p = req.data();
        uint32_t req_len = room;
        t.add(v + "decode",
              pc_port_cmd_if_cfg_all_payload_to_struct(payload.data(), len, &p, &req_len, verify));
        t.add(v + "decode length", req_len);
        t.add(v + "decoded", req);
    }
}

Bytes payload_of(const Bytes &request) {
    const uint32_t size = pc_port_cmd_if_cfg_verify_get_tlv_size(request.data());
    Bytes payload(size);
    uint8_t *p = payload.data();
    uint32_t n = size;
    EXPECT_EQ(pc_port_cmd_if_cfg_verify_struct_to_payload(request.data(), 0, &p, &n), 0u);
    return payload;
}

TEST(EnginePayloadPaths, InterfaceConfigurationForEveryCommandCount) {
    for (const size_t count : {size_t{0}, size_t{1}, size_t{8}, size_t{256}}) {
        const Bytes request = request_of(count);
        const std::string where = std::to_string(count) + " commands";
        expect_paths_agree(where + " encode", [&](trace &t) { if_cfg_encode_ops(t, request); });
        const Bytes payload = payload_of(request);
        const auto len = static_cast<uint32_t>(payload.size());
        const uint32_t need = pc_port_cmd_if_cfg_verify_get_struct_size(payload.data(), len);
        ASSERT_EQ(need, request.size()) << where;
        {
            const codex::seam::fast_paths_scope walker(0);
            Bytes back(need);
            uint8_t *p = back.data();
            uint32_t n = need;
            EXPECT_EQ(pc_port_cmd_if_cfg_verify_payload_to_struct(payload.data(), len, &p, &n), 0u);
            EXPECT_EQ(back, request) << where;
        }
        expect_paths_agree(where + " decode", [&](trace &t) {
            for (uint32_t room = need - 2; room <= need + 1; ++room) {
                if_cfg_decode_ops(t, payload, room);
            }
        });
    }
}

TEST(EnginePayloadPaths, InterfaceConfigurationCommandsWithoutRecord) {
    // An id without a record in an entry's commands: its encode is refused by the callbacks,
    // and, put into a payload, the decode finds no record for it.
    for (const uint32_t id : {0u, 32u, 41u, 93u, 0xFFFFFFFFu}) {
        for (const size_t at : {size_t{0}, size_t{5}, size_t{7}}) {
            Bytes request = request_of(8);
            const size_t cmd =
                PC_PORT_CMD_IF_CFG_HEAD + PORT_CMD_IF_CFG_INTF_ENTRY_HEAD + at * PORT_CFG_CMD_SIZE;
            pc::store_be32(request.data() + cmd, id);
            expect_paths_agree("id " + std::to_string(id) + " at " + std::to_string(at),
                               [&](trace &t) { if_cfg_encode_ops(t, request); });
        }
        // In a payload: the id element's contents of the first entry's sixth command.
        const Bytes request = request_of(8);
        Bytes payload = payload_of(request);
        size_t pos = PC_PORT_CMD_IF_CFG_HEAD + 3 * 12 + 8;  // the first command
        for (int skip = 0; skip < 5; ++skip) {
            pos += 8 + pc::load_be32(payload.data() + pos);
        }
        ASSERT_EQ(pc::load_be16(payload.data() + pos + 4), 46u);
        const size_t id_at = pos + 4 * 8;
        ASSERT_EQ(pc::load_be32(payload.data() + id_at), kShapes[5]);
        pc::store_be32(payload.data() + id_at, id);
        expect_paths_agree("id " + std::to_string(id) + " in payload", [&](trace &t) {
            if_cfg_decode_ops(t, payload, static_cast<uint32_t>(request.size()));
        });
    }
}

TEST(EnginePayloadPaths, InterfaceConfigurationCorruptionsAndTruncations) {
    const Bytes request =
        pctest::if_cfg_request(7, {{0x51, 0x52, commands(8, 21)}, {0x61, 0x62, {}}}, {5});
    const Bytes payload = payload_of(request);
    const auto need = static_cast<uint32_t>(request.size());
    expect_paths_agree("corrupted", [&](trace &t) {
        for (size_t i = 0; i < payload.size(); ++i) {
            for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
                Bytes bad = payload;
                bad[i] ^= flip;
                t.add("byte " + std::to_string(i), flip);
                if_cfg_decode_ops(t, bad, need);
            }
        }
    });
    expect_paths_agree("truncated", [&](trace &t) {
        for (size_t cut = 8; cut < payload.size(); ++cut) {
            t.add("cut", static_cast<uint32_t>(cut));
            if_cfg_decode_ops(t, Bytes(payload.begin(), payload.begin() + static_cast<long>(cut)),
                              need);
        }
    });
}

}  // namespace
