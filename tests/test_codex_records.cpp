// The whole-array calls for records of one table against the per-record calls they stand for:
// sizing, encoding records back to back while they fit, and decoding while each record is
// the table's exact encoding, stopping at the first record they cannot do and leaving it
// untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codex.h"
#include "codex_seam.h"
#include "pc_bytes.h"
#include "pc_table.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t list_count(const void *record) {
    return record == nullptr ? 0 : pc::load_be32(record);
}

// item: three values, one of them after a gap, and a nested pair; 16 bytes, bytes 7-8 not
// carried. list: a count and a counted array (not flat).
constexpr uint32_t kItemSize = 16;
constexpr uint32_t kStride = 20;  // records laid further apart than their size

constinit const auto ro_pair =
    pc::make_table(6, "pair_t", nullptr, pc::field(1, 2, 4), pc::field(2, 4, 0));
constinit const auto ro_item =
    pc::make_table(kItemSize, "item_t", nullptr, pc::field(1, 4, 0), pc::field(2, 2, 4),
                   pc::field(3, 1, 6), pc::nested(4, 6, 9, &ro_pair.hdr), pc::field(5, 1, 15));
constinit const auto ro_list = pc::make_table(4, "list_t", nullptr, pc::field(1, 4, 0),
                                              pc::counted(2, 6, 4, list_count, &ro_pair.hdr));
// Writable and refused a plan by the engine's test build.
auto rw_item = pc::make_table(kItemSize, "item_t", nullptr, pc::field(1, 4, 0));
[[maybe_unused]] const bool g_item_denied = (codex_seam_deny_plan(&rw_item.hdr), true);
// Seventeen bytes with a gap after each: more gaps than the engine keeps track of.
constinit const auto ro_sparse = pc::make_table(
    34, "sparse_t", nullptr, pc::field(1, 1, 0), pc::field(2, 1, 2), pc::field(3, 1, 4),
    pc::field(4, 1, 6), pc::field(5, 1, 8), pc::field(6, 1, 10), pc::field(7, 1, 12),
    pc::field(8, 1, 14), pc::field(9, 1, 16), pc::field(10, 1, 18), pc::field(11, 1, 20),
    pc::field(12, 1, 22), pc::field(13, 1, 24), pc::field(14, 1, 26), pc::field(15, 1, 28),
    pc::field(16, 1, 30), pc::field(17, 1, 32));

Bytes records(uint32_t n) {
    Bytes v(size_t{kStride} * n + 1);
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    return v;
}

// The per-record calls: each record encoded with the room the ones before left.
Bytes encode_each(const Bytes &recs, uint32_t n, uint32_t room, uint32_t *done) {
    Bytes out(room + 8, 0xEE);
    uint8_t *cursor = out.data();
    *done = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t written = 0;
        uint32_t left = room - static_cast<uint32_t>(cursor - out.data());
        if (codex_table_convert_struct_to_tlv(&cursor, &left, &ro_item.hdr,
                                              recs.data() + size_t{kStride} * i, 0, &written,
                                              1) != 0) {
            break;
        }
        cursor += written;
        ++*done;
    }
    return out;
}

TEST(CodexRecords, PreparedSizeIsEachRecordsSize) {
    const Bytes recs = records(1);
    const uint32_t size = codex_table_size(&ro_item.hdr, recs.data());
    ASSERT_EQ(size, 5 * 8u + 4 + 2 + 1 + (2 * 8 + 6) + 1);
    EXPECT_EQ(codex_prepared_size(&ro_item.hdr), size);
    // Not prepared: a table refused a plan, a table that is not flat, no table.
    EXPECT_EQ(codex_prepared_size(&rw_item.hdr), 0u);
    EXPECT_EQ(codex_prepared_size(&ro_list.hdr), 0u);
    EXPECT_EQ(codex_prepared_size(nullptr), 0u);
}

TEST(CodexRecords, EncodeWritesWhatThePerRecordCallsWriteWhileRecordsFit) {
    const uint32_t each = codex_prepared_size(&ro_item.hdr);
    ASSERT_NE(each, 0u);
    for (uint32_t n : {0u, 1u, 2u, 5u}) {
        const Bytes recs = records(n);
        for (uint32_t room = 0; room <= n * each + 2; ++room) {
            const std::string where = std::to_string(n) + " records, room " + std::to_string(room);
            uint32_t want_done = 0;
            const Bytes want = encode_each(recs, n, room, &want_done);
            Bytes out(room + 8, 0xEE);
            uint32_t written = 123;
            const uint32_t done = codex_encode_records(&ro_item.hdr, recs.data(), n, kStride,
                                                       out.data(), room, &written);
            EXPECT_EQ(done, want_done) << where;
            EXPECT_EQ(done, std::min(n, room / each)) << where;
            EXPECT_EQ(written, done * each) << where;
            // The records done as the per-record calls wrote them; nothing of the record that
            // did not fit (which the per-record call writes in part before it fails).
            const size_t done_bytes = size_t{done} * each;
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + done_bytes, want.begin())) << where;
            EXPECT_TRUE(std::all_of(out.begin() + done_bytes, out.end(), [](uint8_t b) {
                return b == 0xEE;
            })) << where;
        }
    }
}

TEST(CodexRecords, EncodeDoesNoneForTablesItHasNotPrepared) {
    const Bytes recs = records(2);
    Bytes out(256, 0xEE);
    const struct {
        const char *name;
        const pc_tlv_tbl_t *table;
        const void *records;
        uint8_t *out;
    } cases[] = {
        {"refused a plan", &rw_item.hdr, recs.data(), out.data()},
        {"not flat", &ro_list.hdr, recs.data(), out.data()},
        {"no table", nullptr, recs.data(), out.data()},
        {"no records", &ro_item.hdr, nullptr, out.data()},
        {"no output", &ro_item.hdr, recs.data(), nullptr},
    };
    for (const auto &c : cases) {
        uint32_t written = 123;
        EXPECT_EQ(codex_encode_records(c.table, c.records, 2, kStride, c.out, 256, &written), 0u)
            << c.name;
        EXPECT_EQ(written, 0u) << c.name;
    }
    EXPECT_EQ(out, Bytes(256, 0xEE));
    EXPECT_EQ(codex_encode_records(&ro_item.hdr, recs.data(), 2, kStride, out.data(), 256, nullptr),
              2u);
}

// Records 0..n-1 encoded back to back.
Bytes encoding_of(uint32_t n) {
    const uint32_t each = codex_prepared_size(&ro_item.hdr);
    uint32_t done = 0;
    Bytes out = encode_each(records(n), n, n * each, &done);
    EXPECT_EQ(done, n);
    out.resize(size_t{n} * each);
    return out;
}

struct decoded {
    uint32_t done;
    uint32_t consumed;
    Bytes recs;
};

decoded decode_all(const Bytes &tlv, uint32_t n, uint32_t length) {
    decoded d{0, 123, Bytes(size_t{kStride} * n + 1, 0xCC)};
    d.done = codex_decode_records(&ro_item.hdr, d.recs.data(), n, kStride, tlv.data(), length, 0,
                                  &d.consumed);
    return d;
}

// The per-record decoder: how many leading records it decodes, and into what.
decoded decode_each(const Bytes &tlv, uint32_t n, uint32_t length) {
    decoded d{0, 0, Bytes(size_t{kStride} * n + 1, 0xCC)};
    for (; d.done < n; ++d.done) {
        void *dest = d.recs.data() + size_t{kStride} * d.done;
        uint32_t used = 0;
        Bytes scratch(kStride, 0xCC);
        void *scratch_dest = scratch.data();
        if (codex_decode_ex(&scratch_dest, tlv.data() + d.consumed, length - d.consumed,
                            &ro_item.hdr, &used, nullptr) != 0) {
            break;
        }
        std::memcpy(dest, scratch.data(), kItemSize);
        d.consumed += used;
    }
    return d;
}

// What the whole-array decode must agree with: the records it did are those the per-record
// decoder gives, no more than it decodes, and every byte of the rest is untouched.
void expect_agrees(const Bytes &tlv, uint32_t n, uint32_t length, const std::string &where) {
    const decoded got = decode_all(tlv, n, length);
    const decoded each = decode_each(tlv, n, length);
    EXPECT_LE(got.done, each.done) << where;
    EXPECT_EQ(got.consumed, got.done * codex_prepared_size(&ro_item.hdr)) << where;
    const size_t done_bytes = size_t{kStride} * got.done;
    EXPECT_TRUE(std::equal(got.recs.begin(), got.recs.begin() + done_bytes, each.recs.begin()))
        << where;
    EXPECT_TRUE(std::all_of(got.recs.begin() + done_bytes, got.recs.end(), [](uint8_t b) {
        return b == 0xCC;
    })) << where;
}

TEST(CodexRecords, DecodeGivesThePerRecordResultsOnGoodInput) {
    for (uint32_t n : {0u, 1u, 2u, 5u}) {
        const Bytes tlv = encoding_of(n);
        const auto len = static_cast<uint32_t>(tlv.size());
        const decoded got = decode_all(tlv, n, len);
        EXPECT_EQ(got.done, n);
        EXPECT_EQ(got.consumed, len);
        const decoded each = decode_each(tlv, n, len);
        EXPECT_EQ(got.recs, each.recs);
        // Only the fields' bytes are stored: the gap and the bytes between records stay.
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t *r = got.recs.data() + size_t{kStride} * i;
            EXPECT_EQ(0, std::memcmp(r, records(n).data() + size_t{kStride} * i, 7)) << i;
            EXPECT_EQ(r[7], 0xCC) << i;
            EXPECT_EQ(r[8], 0xCC) << i;
            EXPECT_EQ(r[16], 0xCC) << i;
        }
    }
    // Fewer records asked for than are present, and bytes left after the last one.
    Bytes tlv = encoding_of(3);
    tlv.push_back(0x5A);
    EXPECT_EQ(decode_all(tlv, 2, static_cast<uint32_t>(tlv.size())).done, 2u);
    EXPECT_EQ(decode_all(tlv, 3, static_cast<uint32_t>(tlv.size())).done, 3u);
    EXPECT_EQ(decode_all(tlv, 4, static_cast<uint32_t>(tlv.size())).done, 3u);
}

TEST(CodexRecords, DecodeStopsBeforeTheFirstRecordItCannotConfirm) {
    const Bytes good = encoding_of(3);
    const auto len = static_cast<uint32_t>(good.size());
    const uint32_t each = codex_prepared_size(&ro_item.hdr);
    for (uint32_t at = 0; at < len; ++at) {
        Bytes bad = good;
        bad[at] ^= 0x41;
        expect_agrees(bad, 3, len, "byte " + std::to_string(at));
        // A header byte that the per-record decoder refuses: the records before are done.
        const decoded each_bad = decode_each(bad, 3, len);
        if (each_bad.done < 3) {
            EXPECT_EQ(decode_all(bad, 3, len).done, each_bad.done) << "byte " << at;
            EXPECT_EQ(each_bad.done, at / each) << "byte " << at;
        }
    }
    for (uint32_t cut = 0; cut < len; ++cut) {
        expect_agrees(good, 3, cut, "cut at " + std::to_string(cut));
        EXPECT_EQ(decode_all(good, 3, cut).done, cut / each) << cut;
    }
}

TEST(CodexRecords, DecodeZeroesTheBytesNoFieldCarriesWhenAsked) {
    const Bytes tlv = encoding_of(3);
    const auto len = static_cast<uint32_t>(tlv.size());
    const decoded plain = decode_all(tlv, 3, len);
    Bytes recs(size_t{kStride} * 3 + 1, 0xCC);
    uint32_t consumed = 0;
    EXPECT_EQ(codex_decode_records(&ro_item.hdr, recs.data(), 3, kStride, tlv.data(), len,
                                   CODEX_RECORDS_ZERO_GAPS, &consumed),
              3u);
    EXPECT_EQ(consumed, len);
    // The gaps inside each record (bytes 7-8) and after it up to the stride (16-19) are zero;
    // every other byte is as decoded without the flag, and nothing past the last stride.
    Bytes want = plain.recs;
    for (uint32_t i = 0; i < 3; ++i) {
        for (uint32_t at : {7u, 8u, 16u, 17u, 18u, 19u}) {
            want[size_t{kStride} * i + at] = 0;
        }
    }
    EXPECT_EQ(recs, want);

    // Other strides, more of them than the engine keeps the gaps of, and back: every time the
    // gaps of that stride.
    for (uint32_t stride : {24u, 28u, 32u, 36u, 40u, 20u, 36u}) {
        Bytes at_stride(size_t{stride} * 3, 0xCC);
        ASSERT_EQ(codex_decode_records(&ro_item.hdr, at_stride.data(), 3, stride, tlv.data(), len,
                                       CODEX_RECORDS_ZERO_GAPS, nullptr),
                  3u);
        for (uint32_t i = 0; i < 3; ++i) {
            const uint8_t *r = at_stride.data() + size_t{stride} * i;
            EXPECT_EQ(0, std::memcmp(r, want.data() + size_t{kStride} * i, kStride)) << stride;
            EXPECT_TRUE(std::all_of(r + kStride, r + stride, [](uint8_t b) { return b == 0; }))
                << stride;
        }
    }

    // A record where it stops is left as it was, gaps included.
    Bytes bad = tlv;
    bad[len - 3] ^= 0xFF;  // a header byte of the last record's last element
    Bytes part(size_t{kStride} * 3 + 1, 0xCC);
    EXPECT_EQ(codex_decode_records(&ro_item.hdr, part.data(), 3, kStride, bad.data(), len,
                                   CODEX_RECORDS_ZERO_GAPS, nullptr),
              2u);
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + 2 * kStride, want.begin()));
    EXPECT_TRUE(
        std::all_of(part.begin() + 2 * kStride, part.end(), [](uint8_t b) { return b == 0xCC; }));

    // More gaps than are kept track of, or a stride past what is: none decoded, nothing written.
    Bytes sparse_rec(34, 0x11);
    Bytes sparse_tlv(1024);
    uint8_t *cursor = sparse_tlv.data();
    uint32_t room = 1024;
    uint32_t written = 0;
    ASSERT_EQ(codex_table_convert_struct_to_tlv(&cursor, &room, &ro_sparse.hdr, sparse_rec.data(),
                                                0, &written, 1),
              0u);
    ASSERT_NE(codex_prepared_size(&ro_sparse.hdr), 0u);
    Bytes out(34, 0xCC);
    EXPECT_EQ(codex_decode_records(&ro_sparse.hdr, out.data(), 1, 34, sparse_tlv.data(), written,
                                   CODEX_RECORDS_ZERO_GAPS, nullptr),
              0u);
    EXPECT_EQ(out, Bytes(34, 0xCC));
    EXPECT_EQ(codex_decode_records(&ro_sparse.hdr, out.data(), 1, 34, sparse_tlv.data(), written, 0,
                                   nullptr),
              1u);
    Bytes wide(5000, 0xCC);
    EXPECT_EQ(codex_decode_records(&ro_item.hdr, wide.data(), 1, 5000, tlv.data(), len,
                                   CODEX_RECORDS_ZERO_GAPS, nullptr),
              0u);
    EXPECT_EQ(wide, Bytes(5000, 0xCC));
}

TEST(CodexRecords, DecodeDoesNoneForTablesItHasNotPrepared) {
    const Bytes tlv = encoding_of(2);
    const auto len = static_cast<uint32_t>(tlv.size());
    Bytes recs(64, 0xCC);
    const struct {
        const char *name;
        const pc_tlv_tbl_t *table;
        void *records;
        const uint8_t *tlv;
    } cases[] = {
        {"refused a plan", &rw_item.hdr, recs.data(), tlv.data()},
        {"not flat", &ro_list.hdr, recs.data(), tlv.data()},
        {"no table", nullptr, recs.data(), tlv.data()},
        {"no records", &ro_item.hdr, nullptr, tlv.data()},
        {"no input", &ro_item.hdr, recs.data(), nullptr},
    };
    for (const auto &c : cases) {
        uint32_t consumed = 123;
        EXPECT_EQ(codex_decode_records(c.table, c.records, 2, kStride, c.tlv, len, 0, &consumed),
                  0u)
            << c.name;
        EXPECT_EQ(consumed, 0u) << c.name;
    }
    EXPECT_EQ(recs, Bytes(64, 0xCC));
    EXPECT_EQ(
        codex_decode_records(&ro_item.hdr, recs.data(), 2, kStride, tlv.data(), len, 0, nullptr),
        2u);
}

}  // namespace
