// The engine prepares the element headers of flat tables and takes its generic path for any
// other table. Each table here has a twin with the same rows in writable memory, which the
// engine's test build refuses a plan, so that only the generic path handles it: the two must
// agree on every byte
// written and every status, size, fault offset and decoded byte, for good input, for every
// single-byte corruption, every truncation and every free count. Where the processor has a
// byte shuffle the prepared tables also have a vector form: each case runs with it and with
// the field-by-field form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "codex.h"
#include "codex_seam.h"
#include "pc_bytes.h"
#include "pc_table.h"

namespace {

// pair: tag 1, 2 bytes at 4; tag 2, 4 bytes at 0 (offset order differs from row order).
// flat: 1, 2, 4 and 8-byte values, a 16-byte fixed array of bytes, a nested pair, tag 7 in
// two rows; 38 bytes.
// list: a count at 0 and a counted array of pairs from 4 (flat records inside a table that
// is not flat).
// wide: a value and a 64-byte fixed array, so that its field bytes outweigh its headers
// (encoded header by header rather than from a prepared image of all of them; the vector
// form copies the long array whole).
// gappy: fields that leave record bytes 4 to 7 and 20 to 23 to no row, and a 40-byte array
// that another field overlaps (the decoder keeps the last row's bytes).
// spread: neighbouring elements whose fields lie far apart in the record, in both orders.
#define FLAT_ROWS(PAIR)                                                                     \
    pc::field(7, 4, 0), pc::field(3, 1, 4), pc::nested(9, 6, 5, PAIR), pc::field(4, 8, 11), \
        pc::fixed_array(5, 1, 19, 16), pc::field(6, 2, 35), pc::field(7, 4, 0),             \
        pc::field(8, 1, 37)

uint32_t list_count(const void *record) {
    return record == nullptr ? 0 : pc::load_be32(record);
}

constexpr uint32_t kPairSize = 6;
constexpr uint32_t kFlatSize = 38;
constexpr uint32_t kWideSize = 68;
constexpr uint32_t kGappySize = 70;
constexpr uint32_t kSpreadSize = 96;

#define GAPPY_ROWS                                                                              \
    pc::field(1, 4, 0), pc::field(2, 4, 8), pc::field(3, 8, 12), pc::fixed_array(4, 1, 24, 40), \
        pc::field(5, 2, 30), pc::field(6, 4, 64), pc::field(7, 2, 68)
#define SPREAD_ROWS                                                                    \
    pc::field(1, 2, 0), pc::field(2, 2, 30), pc::field(3, 4, 60), pc::field(4, 1, 95), \
        pc::field(5, 4, 2), pc::fixed_array(6, 1, 70, 20), pc::field(7, 8, 6),         \
        pc::field(8, 2, 90), pc::fixed_array(9, 1, 32, 28), pc::field(10, 8, 14),      \
        pc::field(11, 8, 22)

constinit const auto ro_pair =
    pc::make_table(kPairSize, "pair_t", nullptr, pc::field(1, 2, 4), pc::field(2, 4, 0));
constinit const auto ro_flat =
    pc::make_table(kFlatSize, "flat_t", nullptr, FLAT_ROWS(&ro_pair.hdr));
constinit const auto ro_list =
    pc::make_table(4, "list_t", nullptr, pc::field(1, 4, 0),
                   pc::counted(2, kPairSize, 4, list_count, &ro_pair.hdr));
constinit const auto ro_wide =
    pc::make_table(kWideSize, "wide_t", nullptr, pc::field(1, 4, 0), pc::fixed_array(2, 1, 4, 64));
constinit const auto ro_gappy = pc::make_table(kGappySize, "gappy_t", nullptr, GAPPY_ROWS);
constinit const auto ro_spread = pc::make_table(kSpreadSize, "spread_t", nullptr, SPREAD_ROWS);

// The writable twins.
auto rw_pair = pc::make_table(kPairSize, "pair_t", nullptr, pc::field(1, 2, 4), pc::field(2, 4, 0));
auto rw_flat = pc::make_table(kFlatSize, "flat_t", nullptr, FLAT_ROWS(&rw_pair.hdr));
auto rw_list = pc::make_table(4, "list_t", nullptr, pc::field(1, 4, 0),
                              pc::counted(2, kPairSize, 4, list_count, &rw_pair.hdr));
auto rw_wide =
    pc::make_table(kWideSize, "wide_t", nullptr, pc::field(1, 4, 0), pc::fixed_array(2, 1, 4, 64));
auto rw_gappy = pc::make_table(kGappySize, "gappy_t", nullptr, GAPPY_ROWS);
auto rw_spread = pc::make_table(kSpreadSize, "spread_t", nullptr, SPREAD_ROWS);

// The twins take the generic path: the engine's test build refuses them a plan.
[[maybe_unused]] const bool g_twins_denied = [] {
    for (const pc_tlv_tbl_t *t :
         {&rw_pair.hdr, &rw_flat.hdr, &rw_list.hdr, &rw_wide.hdr, &rw_gappy.hdr, &rw_spread.hdr}) {
        codex_seam_deny_plan(t);
    }
    return true;
}();

struct twin {
    const char *name;
    const pc_tlv_tbl_t *ro;
    const pc_tlv_tbl_t *rw;
    std::vector<uint8_t> record;
};

std::vector<uint8_t> varied(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(seed + 37 * i + 1);
    }
    return v;
}

// Record bytes that no row carries hold the decoder's fill (0xCC), so that a decoded
// record can be compared with the whole of the original.
std::vector<uint8_t> with_gaps(std::vector<uint8_t> v,
                               std::initializer_list<std::pair<size_t, size_t>> gaps) {
    for (const auto &[begin, end] : gaps) {
        std::fill(v.begin() + static_cast<long>(begin), v.begin() + static_cast<long>(end), 0xCC);
    }
    return v;
}

std::vector<twin> twins() {
    std::vector<uint8_t> list = varied(4 + 3 * kPairSize, 9);
    pc::store_be32(list.data(), 3);
    return {
        {"pair", &ro_pair.hdr, &rw_pair.hdr, varied(kPairSize, 1)},
        {"flat", &ro_flat.hdr, &rw_flat.hdr, varied(kFlatSize, 5)},
        {"list", &ro_list.hdr, &rw_list.hdr, list},
        {"wide", &ro_wide.hdr, &rw_wide.hdr, varied(kWideSize, 3)},
        {"gappy", &ro_gappy.hdr, &rw_gappy.hdr,
         with_gaps(varied(kGappySize, 7), {{4, 8}, {20, 24}})},
        {"spread", &ro_spread.hdr, &rw_spread.hdr,
         with_gaps(varied(kSpreadSize, 11), {{64, 70}, {92, 95}})},
    };
}

// Runs `body` with the vector forms on and then off (as "vector" / "fields"), leaving them on.
template <typename Body>
void for_each_form(Body body) {
    for (const int on : {1, 0}) {
        codex_prepared_vectors(on);
        body(on != 0 ? " (vector)" : " (fields)");
    }
    codex_prepared_vectors(1);
}

struct encoded {
    uint32_t status;
    uint32_t written;
    std::vector<uint8_t> out;
};

encoded encode(const pc_tlv_tbl_t *tbl, const std::vector<uint8_t> &rec, uint32_t room) {
    encoded e{0, 0, std::vector<uint8_t>(room + 16, 0xEE)};
    uint8_t *cursor = e.out.data();
    e.status = codex_table_convert_struct_to_tlv(&cursor, &room, tbl, rec.data(), 0, &e.written, 1);
    return e;
}

struct decoded {
    uint32_t status;
    uint32_t consumed;
    uint32_t fault_offset;
    std::vector<uint8_t> rec;
    uint32_t size_status;
    uint32_t size;
    // The one-pass form, measuring and decoding into room for the record.
    uint32_t measure_status, measure_size, measure_consumed, measure_fault;
    uint32_t sized_status, sized_size, sized_consumed, sized_fault;
    std::vector<uint8_t> sized_rec;
};

decoded decode(const pc_tlv_tbl_t *tbl, const std::vector<uint8_t> &tlv, size_t record_size) {
    decoded d{0, 0, 0, std::vector<uint8_t>(record_size + 64, 0xCC), 0, 0, 0, 0, 0, 0, 0,
              0, 0, 0, std::vector<uint8_t>(record_size + 64, 0xCC)};
    void *dest = d.rec.data();
    const auto len = static_cast<uint32_t>(tlv.size());
    d.status = codex_decode_ex(&dest, tlv.data(), len, tbl, &d.consumed, &d.fault_offset);
    d.measure_status = codex_decode_sized(nullptr, 0, tlv.data(), len, tbl, &d.measure_size,
                                          &d.measure_consumed, &d.measure_fault);
    d.sized_status =
        codex_decode_sized(d.sized_rec.data(), static_cast<uint32_t>(record_size), tlv.data(), len,
                           tbl, &d.sized_size, &d.sized_consumed, &d.sized_fault);
    if (len != 0) {  // 0 would mean "unbounded" to the sizing call
        d.size_status = codex_table_get_struct_size_from_tlv(&d.size, tlv.data(), len, tbl);
    }
    return d;
}

void expect_same(const decoded &a, const decoded &b, const std::string &where) {
    EXPECT_EQ(a.status, b.status) << where;
    EXPECT_EQ(a.consumed, b.consumed) << where;
    EXPECT_EQ(a.fault_offset, b.fault_offset) << where;
    EXPECT_EQ(a.rec, b.rec) << where;
    EXPECT_EQ(a.size_status, b.size_status) << where;
    EXPECT_EQ(a.size, b.size) << where;
    EXPECT_EQ(a.measure_status, b.measure_status) << where;
    EXPECT_EQ(a.measure_size, b.measure_size) << where;
    EXPECT_EQ(a.measure_consumed, b.measure_consumed) << where;
    EXPECT_EQ(a.measure_fault, b.measure_fault) << where;
    EXPECT_EQ(a.sized_status, b.sized_status) << where;
    EXPECT_EQ(a.sized_size, b.sized_size) << where;
    EXPECT_EQ(a.sized_consumed, b.sized_consumed) << where;
    EXPECT_EQ(a.sized_fault, b.sized_fault) << where;
    EXPECT_EQ(a.sized_rec, b.sized_rec) << where;
    // The one-pass form agrees with the decoder and the sizing call on every input, but for
    // a corruption that makes the record larger than its room: that is refused first.
    EXPECT_EQ(a.measure_status, a.status) << where;
    if (a.sized_status == CODEX_E_TOO_LARGE) {
        EXPECT_TRUE(a.status != 0 || a.size > a.rec.size() - 64) << where;
    } else {
        EXPECT_EQ(a.sized_status, a.status) << where;
    }
    if (a.status == 0) {
        EXPECT_EQ(a.measure_consumed, a.consumed) << where;
        EXPECT_EQ(a.sized_consumed, a.consumed) << where;
        EXPECT_EQ(a.sized_rec, a.rec) << where;
        if (a.size_status == 0) {
            EXPECT_EQ(a.measure_size, a.size) << where;
            EXPECT_EQ(a.sized_size, a.size) << where;
        }
    } else {
        EXPECT_EQ(a.measure_fault, a.fault_offset) << where;
        if (a.sized_status == a.status) {
            EXPECT_EQ(a.sized_fault, a.fault_offset) << where;
        }
    }
}

TEST(PreparedTables, EncodeAndSizeAgreeWithTheGenericPath) {
    for_each_form([](const std::string &form) {
        for (const twin &t : twins()) {
            const uint32_t size = codex_table_size(t.rw, t.record.data());
            ASSERT_NE(size, 0u) << t.name;
            EXPECT_EQ(codex_table_size(t.ro, t.record.data()), size) << t.name;
            // Every free count from none to more than enough: the same bytes and statuses.
            for (uint32_t room = 0; room <= size + 1; ++room) {
                const encoded a = encode(t.ro, t.record, room);
                const encoded b = encode(t.rw, t.record, room);
                const std::string where =
                    std::string(t.name) + form + " room " + std::to_string(room);
                EXPECT_EQ(a.status, b.status) << where;
                EXPECT_EQ(a.written, b.written) << where;
                EXPECT_EQ(a.out, b.out) << where;
                EXPECT_EQ(a.status == 0, room >= size) << where;
            }
        }
    });
}

TEST(PreparedTables, DecodeAgreesOnGoodCorruptedAndTruncatedInput) {
    for_each_form([](const std::string &form) {
        for (const twin &t : twins()) {
            const uint32_t size = codex_table_size(t.rw, t.record.data());
            const encoded e = encode(t.rw, t.record, size);
            ASSERT_EQ(e.status, 0u) << t.name;
            std::vector<uint8_t> tlv(e.out.begin(), e.out.begin() + size);

            const decoded good = decode(t.ro, tlv, t.record.size());
            expect_same(good, decode(t.rw, tlv, t.record.size()),
                        std::string(t.name) + form + " good");
            EXPECT_EQ(good.status, 0u) << t.name;
            EXPECT_EQ(good.consumed, size) << t.name;
            EXPECT_EQ(good.size, t.record.size()) << t.name;
            EXPECT_EQ(0, std::memcmp(good.rec.data(), t.record.data(), t.record.size())) << t.name;

            // Further bytes after the record are only bounded by the length at the top level.
            std::vector<uint8_t> longer = tlv;
            longer.resize(tlv.size() + 5, 0x5A);
            expect_same(decode(t.ro, longer, t.record.size()),
                        decode(t.rw, longer, t.record.size()),
                        std::string(t.name) + form + " longer");

            for (size_t i = 0; i < tlv.size(); ++i) {
                for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
                    std::vector<uint8_t> bad = tlv;
                    bad[i] ^= flip;
                    const std::string where = std::string(t.name) + form + " byte " +
                                              std::to_string(i) + " ^ " + std::to_string(flip);
                    expect_same(decode(t.ro, bad, t.record.size()),
                                decode(t.rw, bad, t.record.size()), where);
                }
            }
            for (size_t n = 1; n < tlv.size(); ++n) {  // 0 bytes: a null pointer
                const std::vector<uint8_t> cut(tlv.begin(), tlv.begin() + static_cast<long>(n));
                const decoded a = decode(t.ro, cut, t.record.size());
                expect_same(a, decode(t.rw, cut, t.record.size()),
                            std::string(t.name) + form + " cut at " + std::to_string(n));
                EXPECT_EQ(a.status, static_cast<uint32_t>(CODEX_E_TRUNCATED)) << t.name << " " << n;
            }
        }
    });
}

}  // namespace
