// Two-pass decoding (codex_confirm_sized, then codex_decode_confirmed) against the engine's
// one-pass decoder (codex_decode_sized) on the same bytes: the confirming pass must confirm
// exactly the encodings that the decoder accepts whole, with the same size, and the copying
// pass must write the same bytes. Each table has a twin in writable memory, which the
// engine's test build refuses a plan, and so is never confirmed when it holds arrays of
// records. The copying pass
// is also run on bytes that were not confirmed, where it must stay inside the bytes and the
// room it was given. Encoding whole arrays (codex_encode_direct) against the engine's
// encoder: the same bytes and counts for every room it takes, nothing written otherwise.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codex.h"
#include "codex_seam.h"
#include "pc_bytes.h"
#include "pc_table.h"

namespace {

uint32_t count_at_0(const void *record) {
    return record == nullptr ? 0 : pc::load_be32(record);
}

constexpr uint32_t kPair = 6;
constexpr uint32_t kWide = 304;

// pair: a flat record (offset order differs from row order).
// list: a count and a counted array of pairs.
// mixed: the count of pairs, a 2-byte value, a fixed array of 2-byte integers, the pairs.
// vals: a count and a counted array of 2-byte integers.
// wides: a count and a counted array of flat records too large for the header mask.
// nest / user: tables of another shape (a nested record, a user-defined field).
#define PAIR_ROWS pc::field(1, 2, 4), pc::field(2, 4, 0)
#define WIDE_ROWS pc::field(1, 4, 0), pc::fixed_array(2, 1, 4, 300)
#define LIST_ROWS(PAIR) pc::field(1, 4, 0), pc::counted(2, kPair, 4, count_at_0, PAIR)
#define MIXED_ROWS(PAIR)                                                 \
    pc::field(1, 4, 0), pc::field(2, 2, 4), pc::fixed_array(3, 2, 6, 6), \
        pc::counted(4, kPair, 12, count_at_0, PAIR)
#define VALS_ROWS pc::field(1, 4, 0), pc::counted(2, 2, 4, count_at_0)
#define WIDES_ROWS(WIDE) pc::field(1, 4, 0), pc::counted(2, kWide, 4, count_at_0, WIDE)
// tight: records of a 2-byte value at 0 and a 4-byte value at 2, placed 4 bytes apart, so
// that each one's second value reaches into the next one's first (the later one stands).
#define TIGHT_ROWS(PAIR) pc::field(1, 4, 0), pc::counted(2, 4, 4, count_at_0, PAIR)
#define NEST_ROWS(PAIR) pc::field(1, 4, 0), pc::nested(2, kPair, 4, PAIR)

constinit const auto ro_pair = pc::make_table(kPair, "pair_t", nullptr, PAIR_ROWS);
constinit const auto ro_wide = pc::make_table(kWide, "wide_t", nullptr, WIDE_ROWS);
constinit const auto ro_list = pc::make_table(4, "list_t", nullptr, LIST_ROWS(&ro_pair.hdr));
constinit const auto ro_mixed = pc::make_table(12, "mixed_t", nullptr, MIXED_ROWS(&ro_pair.hdr));
constinit const auto ro_vals = pc::make_table(4, "vals_t", nullptr, VALS_ROWS);
constinit const auto ro_wides = pc::make_table(4, "wides_t", nullptr, WIDES_ROWS(&ro_wide.hdr));
constinit const auto ro_rpair =
    pc::make_table(kPair, "rpair_t", nullptr, pc::field(1, 2, 0), pc::field(2, 4, 2));
constinit const auto ro_tight = pc::make_table(4, "tight_t", nullptr, TIGHT_ROWS(&ro_rpair.hdr));
// huge: a list of records too large for the decoder's scratch room when it measures.
constexpr uint32_t kHuge = 20000;
constinit const auto ro_huge_rec =
    pc::make_table(kHuge, "huge_rec_t", nullptr, pc::fixed_array(1, 1, 0, kHuge));
constinit const auto ro_huge =
    pc::make_table(4, "huge_t", nullptr, pc::field(1, 4, 0),
                   pc::counted(2, kHuge, 4, count_at_0, &ro_huge_rec.hdr));
constinit const auto ro_nest = pc::make_table(10, "nest_t", nullptr, NEST_ROWS(&ro_pair.hdr));

auto rw_pair = pc::make_table(kPair, "pair_t", nullptr, PAIR_ROWS);
auto rw_wide = pc::make_table(kWide, "wide_t", nullptr, WIDE_ROWS);
auto rw_list = pc::make_table(4, "list_t", nullptr, LIST_ROWS(&rw_pair.hdr));
auto rw_mixed = pc::make_table(12, "mixed_t", nullptr, MIXED_ROWS(&rw_pair.hdr));
auto rw_vals = pc::make_table(4, "vals_t", nullptr, VALS_ROWS);
auto rw_wides = pc::make_table(4, "wides_t", nullptr, WIDES_ROWS(&rw_wide.hdr));
auto rw_rpair = pc::make_table(kPair, "rpair_t", nullptr, pc::field(1, 2, 0), pc::field(2, 4, 2));
auto rw_huge_rec = pc::make_table(kHuge, "huge_rec_t", nullptr, pc::fixed_array(1, 1, 0, kHuge));
auto rw_huge = pc::make_table(4, "huge_t", nullptr, pc::field(1, 4, 0),
                              pc::counted(2, kHuge, 4, count_at_0, &rw_huge_rec.hdr));
auto rw_tight = pc::make_table(4, "tight_t", nullptr, TIGHT_ROWS(&rw_rpair.hdr));

// The twins take the generic path: the engine's test build refuses them a plan.
[[maybe_unused]] const bool g_twins_denied = [] {
    for (const pc_tlv_tbl_t *t :
         {&rw_pair.hdr, &rw_wide.hdr, &rw_list.hdr, &rw_mixed.hdr, &rw_vals.hdr, &rw_wides.hdr,
          &rw_rpair.hdr, &rw_huge_rec.hdr, &rw_huge.hdr, &rw_tight.hdr}) {
        codex_seam_deny_plan(t);
    }
    return true;
}();

using Bytes = std::vector<uint8_t>;

Bytes varied(size_t n, uint8_t seed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(seed + 37 * i + 1);
    }
    return v;
}

// A record of `fixed` bytes with `count` elements of `each` bytes after it.
Bytes counted_record(uint32_t fixed, uint32_t count, uint32_t each, uint8_t seed) {
    Bytes r = varied(fixed + count * each, seed);
    pc::store_be32(r.data(), count);
    return r;
}

Bytes encode(const pc_tlv_tbl_t *tbl, const Bytes &rec) {
    const uint32_t size = codex_table_size(tbl, rec.data());
    Bytes out(size);
    uint8_t *cursor = out.data();
    uint32_t room = size;
    uint32_t written = 0;
    EXPECT_EQ(codex_table_convert_struct_to_tlv(&cursor, &room, tbl, rec.data(), 0, &written, 1),
              0u);
    EXPECT_EQ(written, size);
    return out;
}

constexpr uint8_t kFill = 0xCC;
constexpr size_t kGuard = 32;

// What one input gives on both paths. `room` is the destination's room for the decoding
// calls; the buffers have guard bytes after it.
struct outcome {
    uint32_t measure_status = 0, measure_size = 0, measure_consumed = 0;
    uint32_t sized_status = 0, sized_size = 0;
    Bytes sized_rec;
    uint32_t confirmed = 0, confirmed_size = 0;
    uint32_t copied_status = 0, copied_size = 0;
    Bytes copied_rec;
};

outcome run(const pc_tlv_tbl_t *tbl, const Bytes &tlv, uint32_t room) {
    outcome o;
    // An exact-size copy, so that a read past the bytes is caught by the sanitizer build.
    const Bytes in(tlv);
    const auto len = static_cast<uint32_t>(in.size());
    o.measure_status = codex_decode_sized(nullptr, 0, in.data(), len, tbl, &o.measure_size,
                                          &o.measure_consumed, nullptr);
    o.sized_rec.assign(room + kGuard, kFill);
    o.sized_status = codex_decode_sized(o.sized_rec.data(), room, in.data(), len, tbl,
                                        &o.sized_size, nullptr, nullptr);
    o.confirmed = codex_confirm_sized(in.data(), len, tbl, &o.confirmed_size);
    o.copied_rec.assign(room + kGuard, kFill);
    o.copied_status =
        codex_decode_confirmed(o.copied_rec.data(), room, in.data(), len, tbl, &o.copied_size);
    return o;
}

// Whether the outcome's two-pass decode agrees with its decoder; `confirmable` says whether
// the table can be confirmed at all.
void expect_consistent(const outcome &o, bool confirmable, size_t len, const std::string &where) {
    const bool whole = o.measure_status == 0 && o.measure_consumed == len;
    EXPECT_EQ(o.confirmed, whole && confirmable ? 1u : 0u) << where;
    if (o.confirmed == 1) {
        EXPECT_EQ(o.confirmed_size, o.measure_size) << where;
        // Copying a confirmed encoding: the decoder's status, size and bytes for this room.
        EXPECT_EQ(o.copied_status == 0, o.sized_status == 0) << where;
        if (o.copied_status == 0) {
            EXPECT_EQ(o.copied_size, o.sized_size) << where;
            EXPECT_EQ(o.copied_rec, o.sized_rec) << where;
        }
    } else {
        EXPECT_EQ(o.confirmed_size, 0u) << where << ": stored a size without confirming";
    }
}

// The two tables agree on `tlv` decoded into `room` bytes; the writable twin can be
// confirmed only when the table has no arrays of records (no plan needed). Returns whether
// the read-only table's encoding was confirmed.
bool expect_agree(const pc_tlv_tbl_t *ro, const pc_tlv_tbl_t *rw, bool rw_confirmable,
                  const Bytes &tlv, uint32_t room, const std::string &where) {
    const outcome a = run(ro, tlv, room);
    const outcome b = run(rw, tlv, room);
    EXPECT_EQ(a.measure_status, b.measure_status) << where;
    EXPECT_EQ(a.measure_size, b.measure_size) << where;
    EXPECT_EQ(a.measure_consumed, b.measure_consumed) << where;
    expect_consistent(a, true, tlv.size(), where + " (read-only)");
    expect_consistent(b, rw_confirmable, tlv.size(), where + " (writable)");
    // Confirmed or not, nothing is written past the room.
    for (const outcome *o : {&a, &b}) {
        const Bytes tail(o->copied_rec.begin() + room, o->copied_rec.end());
        EXPECT_EQ(tail, Bytes(kGuard, kFill)) << where << ": wrote past the room";
    }
    return a.confirmed == 1;
}

struct twin {
    const char *name;
    const pc_tlv_tbl_t *ro;
    const pc_tlv_tbl_t *rw;
    bool rw_confirmable;
    Bytes record;
};

std::vector<twin> twins() {
    Bytes tight = counted_record(4, 3, 4, 6);
    tight.resize(tight.size() + kPair - 4, 0x77);  // the last pair's record runs on
    return {
        {"list", &ro_list.hdr, &rw_list.hdr, false, counted_record(4, 3, kPair, 9)},
        {"empty list", &ro_list.hdr, &rw_list.hdr, false, counted_record(4, 0, kPair, 9)},
        // Elements are compared 32 and 8 at a time: one block of each and three more.
        {"long list", &ro_list.hdr, &rw_list.hdr, false, counted_record(4, 43, kPair, 2)},
        {"tight", &ro_tight.hdr, &rw_tight.hdr, false, tight},
        {"mixed", &ro_mixed.hdr, &rw_mixed.hdr, false, counted_record(12, 2, kPair, 4)},
        {"vals", &ro_vals.hdr, &rw_vals.hdr, true, counted_record(4, 5, 2, 7)},
        {"wides", &ro_wides.hdr, &rw_wides.hdr, false, counted_record(4, 2, kWide, 3)},
    };
}

TEST(ConfirmedDecode, AgreesWithTheDecoderOnGoodCorruptedAndTruncatedInput) {
    for (const twin &t : twins()) {
        const Bytes tlv = encode(t.rw, t.record);
        const auto size = static_cast<uint32_t>(t.record.size());
        ASSERT_TRUE(
            expect_agree(t.ro, t.rw, t.rw_confirmable, tlv, size, std::string(t.name) + " good"))
            << t.name << ": a whole encoding was not confirmed";

        // The decoded bytes are the record's.
        uint32_t got = 0;
        Bytes rec(size, 0);
        ASSERT_EQ(codex_decode_confirmed(rec.data(), size, tlv.data(),
                                         static_cast<uint32_t>(tlv.size()), t.ro, &got),
                  0u);
        EXPECT_EQ(got, size) << t.name;
        EXPECT_EQ(rec, t.record) << t.name;

        // Every room from none to more than the record: refused below its size.
        for (uint32_t room = 0; room <= size + 2; ++room) {
            expect_agree(t.ro, t.rw, t.rw_confirmable, tlv, room,
                         std::string(t.name) + " room " + std::to_string(room));
        }
        // Bytes after the record: accepted by the decoder at the top level, never confirmed.
        Bytes longer = tlv;
        longer.resize(tlv.size() + 5, 0x5A);
        EXPECT_FALSE(expect_agree(t.ro, t.rw, t.rw_confirmable, longer, size,
                                  std::string(t.name) + " longer"));

        for (size_t i = 0; i < tlv.size(); ++i) {
            for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
                Bytes bad = tlv;
                bad[i] ^= flip;
                expect_agree(t.ro, t.rw, t.rw_confirmable, bad, size,
                             std::string(t.name) + " byte " + std::to_string(i) + " ^ " +
                                 std::to_string(flip));
            }
        }
        for (size_t n = 1; n < tlv.size(); ++n) {
            const Bytes cut(tlv.begin(), tlv.begin() + static_cast<long>(n));
            EXPECT_FALSE(expect_agree(t.ro, t.rw, t.rw_confirmable, cut, size,
                                      std::string(t.name) + " cut at " + std::to_string(n)));
        }
    }
}

// Records that the decoder cannot measure in its scratch room: the measure fails, and the
// confirming pass must not succeed where it fails.
TEST(ConfirmedDecode, AgreesOnRecordsTooLargeToMeasure) {
    const Bytes rec = counted_record(4, 1, kHuge, 5);
    const Bytes tlv = encode(&rw_huge.hdr, rec);
    expect_agree(&ro_huge.hdr, &rw_huge.hdr, false, tlv, static_cast<uint32_t>(rec.size()), "huge");
}

// Encoding whole arrays at a time: the generic encoder's bytes and count for every room it
// takes, all rooms from the record's size up, and nothing written for those it does not.
TEST(DirectEncode, AgreesWithTheEncoderForEveryRoom) {
    for (const twin &t : twins()) {
        const uint32_t size = codex_table_size(t.rw, t.record.data());
        ASSERT_NE(size, 0u) << t.name;
        for (uint32_t room = 0; room <= size + 2; ++room) {
            const std::string where = std::string(t.name) + " room " + std::to_string(room);
            Bytes want(room + kGuard, kFill);
            uint8_t *cursor = want.data();
            uint32_t free_count = room;
            uint32_t want_written = 0;
            const uint32_t want_st = codex_table_convert_struct_to_tlv(
                &cursor, &free_count, t.rw, t.record.data(), 0, &want_written, 1);
            EXPECT_EQ(want_st == 0, room >= size) << where;
            for (const pc_tlv_tbl_t *tbl : {t.ro, t.rw}) {
                Bytes got(room + kGuard, kFill);
                uint32_t written = 7;
                const uint32_t taken =
                    codex_encode_direct(tbl, t.record.data(), got.data(), room, &written);
                // Records of more than 120 encoded bytes are left to the encoder.
                const bool takes =
                    room >= size && (tbl == t.ro || t.rw_confirmable) && t.ro != &ro_wides.hdr;
                EXPECT_EQ(taken, takes ? 1u : 0u) << where;
                if (taken == 1) {
                    EXPECT_EQ(written, want_written) << where;
                    EXPECT_EQ(got, want) << where;
                } else {
                    EXPECT_EQ(written, 7u) << where;
                    EXPECT_EQ(got, Bytes(room + kGuard, kFill)) << where << ": wrote";
                }
            }
        }
    }
}

// A user-defined field of 4 bytes whose decoder tries to confirm a list while the engine is
// inside the outer record.
uint32_t g_inner_confirmed = 99;
uint32_t g_inner_encoded = 99;
Bytes g_inner_list;
Bytes g_inner_record;

uint32_t user_encode(void *field, uint32_t, uint8_t **cursor, uint32_t *written,
                     uint32_t *handled) {
    std::memcpy(*cursor, field, 4);
    *written = 4;
    *handled = 1;
    return 0;
}
uint32_t user_decode(void *field, const uint8_t *tlv, uint32_t length, uint32_t) {
    uint32_t size = 0;
    g_inner_confirmed = codex_confirm_sized(
        g_inner_list.data(), static_cast<uint32_t>(g_inner_list.size()), &ro_list.hdr, &size);
    Bytes out(g_inner_list.size());
    g_inner_encoded = codex_encode_direct(&ro_list.hdr, g_inner_record.data(), out.data(),
                                          static_cast<uint32_t>(out.size()), &size);
    std::memcpy(field, tlv, length < 4 ? length : 4);
    return 0;
}
uint32_t user_size(const void *) {
    return 4;
}
constinit const auto ro_user = pc::make_table(
    4, "user_t", nullptr, pc::user_defined(1, 4, 0, user_encode, user_decode, user_size));

TEST(ConfirmedDecode, TakesOnlyTopLevelRecordsOfValuesAndFlatRecordArrays) {
    const Bytes list_rec = counted_record(4, 2, kPair, 1);
    const Bytes list = encode(&ro_list.hdr, list_rec);
    uint32_t size = 0;
    ASSERT_EQ(
        codex_confirm_sized(list.data(), static_cast<uint32_t>(list.size()), &ro_list.hdr, &size),
        1u);
    EXPECT_EQ(size, 4 + 2 * kPair);

    // Inside a user-defined field's decoder the same bytes are left to the decoder.
    g_inner_list = list;
    g_inner_record = list_rec;
    g_inner_confirmed = 99;
    g_inner_encoded = 99;
    const Bytes rec = {1, 2, 3, 4};
    const Bytes outer = encode(&ro_user.hdr, rec);
    Bytes dest(4, 0);
    void *d = dest.data();
    ASSERT_EQ(codex_decode_ex(&d, outer.data(), static_cast<uint32_t>(outer.size()), &ro_user.hdr,
                              nullptr, nullptr),
              0u);
    EXPECT_EQ(g_inner_confirmed, 0u);
    EXPECT_EQ(g_inner_encoded, 0u);
    EXPECT_EQ(dest, rec);

    // Tables of another shape and the records that hold them: never confirmed or encoded.
    Bytes nest_rec = varied(10, 2);
    const Bytes nest = encode(&ro_nest.hdr, nest_rec);
    size = 7;
    EXPECT_EQ(
        codex_confirm_sized(nest.data(), static_cast<uint32_t>(nest.size()), &ro_nest.hdr, &size),
        0u);
    EXPECT_EQ(
        codex_confirm_sized(outer.data(), static_cast<uint32_t>(outer.size()), &ro_user.hdr, &size),
        0u);
    Bytes room(64, 0);
    EXPECT_EQ(codex_encode_direct(&ro_nest.hdr, nest_rec.data(), room.data(), 64, &size), 0u);
    EXPECT_EQ(codex_encode_direct(&ro_user.hdr, rec.data(), room.data(), 64, &size), 0u);
    const Bytes pair = encode(&ro_pair.hdr, varied(kPair, 3));
    EXPECT_EQ(
        codex_confirm_sized(pair.data(), static_cast<uint32_t>(pair.size()), &ro_pair.hdr, &size),
        1u)
        << "a flat record is a record of values";
    EXPECT_EQ(size, kPair);
    size = 7;
    Bytes out(16, 0);
    EXPECT_NE(codex_decode_confirmed(out.data(), 16, nest.data(),
                                     static_cast<uint32_t>(nest.size()), &ro_nest.hdr, &size),
              0u);

    // Null arguments and no bytes.
    EXPECT_EQ(codex_confirm_sized(nullptr, 4, &ro_list.hdr, &size), 0u);
    EXPECT_EQ(codex_confirm_sized(list.data(), 0, &ro_list.hdr, &size), 0u);
    EXPECT_EQ(codex_confirm_sized(list.data(), 4, nullptr, &size), 0u);
    EXPECT_EQ(codex_confirm_sized(list.data(), 4, &ro_list.hdr, nullptr), 0u);
    EXPECT_EQ(codex_encode_direct(nullptr, list_rec.data(), room.data(), 64, &size), 0u);
    EXPECT_EQ(codex_encode_direct(&ro_list.hdr, nullptr, room.data(), 64, &size), 0u);
    EXPECT_EQ(codex_encode_direct(&ro_list.hdr, list_rec.data(), nullptr, 64, &size), 0u);
    EXPECT_EQ(codex_encode_direct(&ro_list.hdr, list_rec.data(), room.data(), 64, nullptr), 0u);
    EXPECT_EQ(size, 7u);
    const auto n = static_cast<uint32_t>(list.size());
    EXPECT_EQ(codex_decode_confirmed(nullptr, 16, list.data(), n, &ro_list.hdr, &size),
              CODEX_E_NULL_ARG);
    EXPECT_EQ(codex_decode_confirmed(out.data(), 16, nullptr, n, &ro_list.hdr, &size),
              CODEX_E_NULL_ARG);
    EXPECT_EQ(codex_decode_confirmed(out.data(), 16, list.data(), n, nullptr, &size),
              CODEX_E_NULL_ARG);
    EXPECT_EQ(codex_decode_confirmed(out.data(), 16, list.data(), n, &ro_list.hdr, nullptr),
              CODEX_E_NULL_ARG);
}

}  // namespace
