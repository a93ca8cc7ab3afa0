// Security-tag interface configuration: device record tables and families, the request
// payload, the section payload of one interface, use_printf and dump_bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pc_bytes.h"
#include "pc_capture.h"
#include "pc_host.h"
#include "pc_record_checks.h"
#include "pc_zel.h"

namespace {

using pctest::Bytes;
using pctest::Family;
using pctest::hex_dump;
using pctest::spread_pattern;

// The status that the request and section functions return for refused arguments: null pointers, a
// payload shorter than its count, a count whose size overflows, a buffer that is too small. It
// must stay apart from 1, which the decoder returns when it has just allocated a record and which
// both directions return when the allocation fails.
constexpr uint32_t kBadArg = 0x40E50003u;
// Stops at the open bracket because the number after it differs between encoder and decoder; the
// allocation-failure test appends that number and the size.
const std::string kWarnPrefix =
    "Warning! Malloc Failure in platform/infra/port_client/lib/port_client_zel[";

using Zel = pctest::RecordTest;

// ---- Tables ----

const std::vector<pctest::TableCase> &table_cases() {
    // In the rows, the first number is the tag and the third the offset in the record; a nested
    // table comes sixth and a count getter may follow. Offsets can be checked by adding sizes: in
    // "spi", tag 4 starts at 8 and takes 16 bytes, so tag 5 starts at 24, and tag 13 at 47 ends at
    // 51, the record size. Row order is not always tag or offset order: "cfg_intf" lists tag 7
    // (offset 43) before tag 6 (offset 40), and "cfg" leaves bytes 0-3 and 6-8 without a row.
    static const std::vector<pctest::TableCase> cases = {
        {"spi",
         &zel_dev_spi_tbl,
         51,
         "zel_dev_spi_t",
         zel_dev_spi_init,
         {{1, 2, 0, 1, 2, nullptr},
          {2, 4, 2, 1, 4, nullptr},
          {3, 2, 6, 1, 2, nullptr},
          {4, 1, 8, 3, 16, nullptr},
          {5, 4, 24, 1, 4, nullptr},
          {6, 1, 28, 1, 1, nullptr},
          {7, 1, 29, 1, 1, nullptr},
          {8, 1, 30, 1, 1, nullptr},
          {9, 4, 31, 1, 4, nullptr},
          {10, 4, 35, 1, 4, nullptr},
          {11, 4, 39, 1, 4, nullptr},
          {12, 4, 43, 1, 4, nullptr},
          {13, 4, 47, 1, 4, nullptr}}},
        {"cfg",
         &zel_dev_cfg_tbl,
         21,
         "zel_dev_config_t",
         zel_dev_cfg_init,
         {{1, 1, 4, 1, 1, nullptr},
          {2, 1, 5, 1, 1, nullptr},
          {3, 1, 13, 1, 1, nullptr},
          {4, 1, 16, 1, 1, nullptr},
          {5, 2, 14, 1, 2, nullptr},
          {6, 4, 9, 1, 4, nullptr},
          {7, 4, 17, 1, 4, nullptr},
          {8, 51, 21, 5, 0, &zel_dev_spi_tbl, zel_dev_spi_tbl_size}}},
        {"cmd",
         &zel_dev_cmd_tbl,
         12,
         "zel_dev_cmd_t",
         zel_dev_cmd_init,
         {{1, 4, 0, 1, 4, nullptr}, {2, 4, 4, 1, 4, nullptr}, {3, 4, 8, 1, 4, nullptr}}},
        {"entry",
         &zel_dev_if_cfg_intf_entry_tbl,
         33,
         "zel_dev_if_cfg_intf_entry_t",
         zel_dev_if_cfg_intf_entry_init,
         {{1, 12, 0, 1, 12, &zel_dev_cmd_tbl}, {2, 21, 12, 1, 21, &zel_dev_cfg_tbl}}},
        {"update",
         &zel_dev_if_cfg_intf_update_tbl,
         63,
         "zel_dev_if_cfg_intf_update_t",
         zel_dev_if_cfg_intf_update_init,
         {{1, 12, 0, 1, 12, &zel_dev_cmd_tbl}, {2, 51, 12, 1, 51, &zel_dev_spi_tbl}}},
        {"enable",
         &zel_dev_zel_enable_cfg_tbl,
         9,
         "zel_dev_zel_enable_cfg_t",
         zel_dev_zel_enable_cfg_init,
         {{1, 1, 0, 1, 1, nullptr}, {2, 4, 1, 1, 4, nullptr}, {3, 4, 5, 1, 4, nullptr}}},
        {"l2",
         &zel_dev_l2_encrypt_cfg_tbl,
         11,
         "zel_dev_l2_encrypt_cfg_t",
         zel_dev_l2_encrypt_cfg_init,
         {{1, 1, 0, 1, 1, nullptr},
          {2, 4, 1, 1, 4, nullptr},
          {3, 4, 5, 1, 4, nullptr},
          {4, 2, 9, 1, 2, nullptr}}},
        {"l3",
         &zel_dev_l3_encrypt_cfg_tbl,
         3,
         "zel_dev_l3_encrypt_cfg_t",
         zel_dev_l3_encrypt_cfg_init,
         {{1, 1, 0, 1, 1, nullptr}, {2, 2, 1, 1, 2, nullptr}}},
        {"drop",
         &zel_dev_drop_pkt_cfg_tbl,
         5,
         "zel_dev_drop_pkt_cfg_t",
         zel_dev_drop_packet_cfg_init,
         {{1, 1, 0, 1, 1, nullptr},
          {2, 1, 1, 1, 1, nullptr},
          {3, 1, 2, 1, 1, nullptr},
          {4, 1, 3, 1, 1, nullptr},
          {5, 1, 4, 1, 1, nullptr}}},
        {"sgt",
         &zel_dev_sgt_cfg_tbl,
         3,
         "zel_dev_sgt_cfg_t",
         zel_dev_sgt_cfg_init,
         {{1, 1, 0, 1, 1, nullptr}, {2, 2, 1, 1, 2, nullptr}}},
        {"capability",
         &zel_dev_capability_tbl,
         6,
         "zel_dev_capability_t",
         zel_dev_capability_init,
         {{1, 2, 0, 1, 2, nullptr}, {2, 2, 2, 1, 2, nullptr}, {3, 2, 4, 1, 2, nullptr}}},
        {"cfg_intf",
         &zel_dev_cfg_intf_tbl,
         100,
         "zel_dev_cfg_intf_t",
         zel_dev_cfg_intf_init,
         {{1, 12, 0, 1, 12, &zel_dev_cmd_tbl},
          {2, 9, 12, 1, 9, &zel_dev_zel_enable_cfg_tbl},
          {3, 11, 21, 1, 11, &zel_dev_l2_encrypt_cfg_tbl},
          {4, 3, 32, 1, 3, &zel_dev_l3_encrypt_cfg_tbl},
          {5, 5, 35, 1, 5, &zel_dev_drop_pkt_cfg_tbl},
          {7, 51, 43, 1, 51, &zel_dev_spi_tbl},
          {6, 3, 40, 1, 3, &zel_dev_sgt_cfg_tbl},
          {10, 6, 94, 1, 6, &zel_dev_capability_tbl}}},
    };
    return cases;
}

TEST_F(Zel, TablesHoldTheirRowsInTableOrder) {
    for (const pctest::TableCase &c : table_cases()) {
        pctest::expect_table(c);
    }
}

TEST_F(Zel, SpiCountGetterReadsOffset17) {
    // The 0xFF fill and four different count bytes make a wrong offset or byte order visible: a
    // read from offset 16 would give 0xFF010203.
    Bytes cfg(ZEL_DEV_CFG_SIZE, 0xFF);
    pc::store_be32(cfg.data() + 17, 0x01020304u);
    EXPECT_EQ(zel_dev_spi_tbl_size(cfg.data()), 0x01020304u);
    // A null record counts as a list of no entries.
    EXPECT_EQ(zel_dev_spi_tbl_size(nullptr), 0u);
}

// ---- Families ----

const std::vector<Family> &families() {
    // Tests pick families by position: 1 is the configuration, 2 the command, 3 the entry and 8
    // the drop-packet record, so a new family belongs at the end. The pairs after a size are
    // offset and length of bytes that no table row covers and that therefore come back as zero.
    // The entry record nests the configuration at offset 12, so its gaps {0, 4} and {6, 3} become
    // {12, 4} and {18, 3}.
    static const std::vector<Family> f = {
        PCTEST_FAMILY(zel_dev_spi, zel_dev_spi_init, 51),
        // Fixed part with no SPI records: the count (bytes 17-20) must be 0.
        PCTEST_FAMILY(zel_dev_cfg, zel_dev_cfg_init, 21, {0, 4}, {6, 3}),
        PCTEST_FAMILY(zel_dev_cmd, zel_dev_cmd_init, 12),
        PCTEST_FAMILY(zel_dev_if_cfg_intf_entry, zel_dev_if_cfg_intf_entry_init, 33, {12, 4},
                      {18, 3}),
        PCTEST_FAMILY(zel_dev_if_cfg_intf_update, zel_dev_if_cfg_intf_update_init, 63),
        PCTEST_FAMILY(zel_dev_zel_enable_cfg, zel_dev_zel_enable_cfg_init, 9),
        PCTEST_FAMILY(zel_dev_l2_encrypt_cfg, zel_dev_l2_encrypt_cfg_init, 11),
        PCTEST_FAMILY(zel_dev_l3_encrypt_cfg, zel_dev_l3_encrypt_cfg_init, 3),
        PCTEST_FAMILY(zel_dev_drop_pkt_cfg, zel_dev_drop_packet_cfg_init, 5),
        PCTEST_FAMILY(zel_dev_sgt_cfg, zel_dev_sgt_cfg_init, 3),
        PCTEST_FAMILY(zel_dev_capability, zel_dev_capability_init, 6),
        PCTEST_FAMILY(zel_dev_cfg_intf, zel_dev_cfg_intf_init, 100),
    };
    return f;
}

// Zeroes the count of an SPI list wherever the record holds one.
void clear_spi_count(const Family &f, Bytes &rec) {
    // A std::string makes the comparisons below compare text; two char pointers would compare
    // addresses.
    const std::string p = f.prefix;
    if (p == "zel_dev_cfg") {
        // A patterned count would announce SPI records that the 21-byte fixed part does not have,
        // and the encoder would look for them past the end of the buffer.
        pc::store_be32(rec.data() + 17, 0);
    } else if (p == "zel_dev_if_cfg_intf_entry") {
        // The nested configuration begins at 12, which puts its count at offset 29.
        pc::store_be32(rec.data() + 12 + 17, 0);
    }
}

using pctest::encode;

TEST_F(Zel, InitZeroesTheGivenBytesOnly) {
    for (const Family &f : families()) {
        SCOPED_TRACE(f.prefix);
        // One byte more than the record needs serves as a guard. For a 3-byte record, the call
        // with length 0 must leave all four bytes at 0xEE, and the call with length 3 must clear
        // the first three and leave the fourth.
        Bytes rec(f.size + 1, 0xEE);
        EXPECT_EQ(f.init(rec.data(), 0), 0u);
        EXPECT_EQ(rec, Bytes(f.size + 1, 0xEE));
        EXPECT_EQ(f.init(rec.data(), f.size), 0u);
        EXPECT_EQ(Bytes(rec.begin(), rec.begin() + f.size), Bytes(f.size, 0));
        EXPECT_EQ(rec[f.size], 0xEE);
    }
}

TEST_F(Zel, EveryRecordRoundTrips) {
    for (const Family &f : families()) {
        SCOPED_TRACE(f.prefix);
        // The record size doubles as the seed, so records of different sizes start from different
        // seeds. The count has to be cleared after the fill, which would otherwise overwrite it.
        Bytes rec = spread_pattern(f.size, static_cast<uint8_t>(f.size));
        clear_spi_count(f, rec);
        pctest::expect_round_trip(f, rec);
    }
}

TEST_F(Zel, DropPacketFieldsTravelUnderTheirOwnTags) {
    // Five different values, so that two fields exchanged between tags cannot go unnoticed.
    const Bytes rec = {0x11, 0x22, 0x33, 0x44, 0x55};
    const Family &f = families()[8];
    // Catches a change in the order of families(), which would make index 8 another record with
    // other tags.
    ASSERT_STREQ(f.prefix, "zel_dev_drop_pkt_cfg");
    const Bytes tlv = encode(f, rec);
    for (uint32_t tag = 1; tag <= 5; ++tag) {
        codex_field_t field{};
        // Tag t belongs to offset t - 1 in this table. These checks are ASSERTs because the last
        // line dereferences field.data, which has a meaning only after a successful lookup of one
        // byte.
        ASSERT_EQ(zel_dev_drop_pkt_cfg_get_field(tlv.data(), static_cast<uint32_t>(tlv.size()), tag,
                                                 0, &field),
                  0u);
        ASSERT_EQ(field.data_len, 1u);
        EXPECT_EQ(field.data[0], rec[tag - 1]);
    }
}

TEST_F(Zel, ConfigurationGrowsBy51BytesPerSpiRecord) {
    for (uint32_t n : {0u, 1u, 3u}) {
        SCOPED_TRACE(n);
        // Gives sizes of 21, 72 and 174 bytes for 0, 1 and 3 SPI records. The count is stored
        // after the fill and must agree with the buffer, since the encoder takes the number of
        // records from it.
        Bytes cfg = spread_pattern(21 + 51 * n, 5);
        pc::store_be32(cfg.data() + 17, n);
        const Bytes tlv = encode(families()[1], cfg);
        EXPECT_EQ(zel_dev_cfg_get_struct_sz(tlv.data()), static_cast<int32_t>(21 + 51 * n));
        Bytes out(21 + 51 * n, 0);
        void *dest = out.data();
        ASSERT_EQ(zel_dev_cfg_to_struct(&dest, tlv.data(), static_cast<uint32_t>(tlv.size()), 1),
                  0u);
        Bytes want = cfg;
        // Bytes 0-3 and 6-8 have no row in the configuration table, so they do not travel; the
        // output started as zeros and still holds zeros there. The SPI records that follow are
        // covered in full and need no such correction.
        std::memset(want.data(), 0, 4);
        std::memset(want.data() + 6, 0, 3);
        EXPECT_EQ(out, want);

        // The entry record that nests the configuration grows by the same amount.
        Bytes entry = spread_pattern(33 + 51 * n, 9);
        // The nested configuration is the last member of the entry, so its SPI records simply
        // extend the entry: 33 fixed bytes plus 51 for each, which makes 186 for three.
        pc::store_be32(entry.data() + 12 + 17, n);
        const Bytes etlv = encode(families()[3], entry);
        EXPECT_EQ(zel_dev_if_cfg_intf_entry_get_struct_sz(etlv.data()),
                  static_cast<int32_t>(33 + 51 * n));
    }
}

TEST_F(Zel, FailingMembersReportTheirOwnNames) {
    // A well-formed encoding of another record: its tags are not the ones expected.
    const Bytes junk = encode(families()[2], spread_pattern(12, 3));
    // The command table gives tag 1 four bytes, while the two decoders tried below expect one byte
    // (sgt) and two bytes (spi) under that tag.
    const auto junk_len = static_cast<uint32_t>(junk.size());
    uint8_t rec[ZEL_DEV_CFG_INTF_SIZE] = {};
    std::string err = pctest::capture_stderr([&] {
        void *dest = rec;
        EXPECT_NE(zel_dev_sgt_cfg_to_struct(&dest, junk.data(), junk_len, 1), 0u);
    });
    // rfind with position 0 is a prefix test: the member's name and the start of the line are
    // fixed, the error digits are left open.
    EXPECT_EQ(err.rfind("zel_dev_sgt_cfg_to_struct: ERR 0x", 0), 0u) << err;

    // The size function has a signed result and signals failure with -1, not with a status; the
    // status appears only in the line on standard error.
    err = pctest::capture_stderr([&] { EXPECT_EQ(zel_dev_spi_get_struct_sz(junk.data()), -1); });
    EXPECT_EQ(err.rfind("zel_dev_spi_get_struct_sz: ERR 0x", 0), 0u) << err;

    err = pctest::capture_stderr([&] {
        // Four bytes cannot hold the encoding of a 100-byte record, so the encoder runs out of
        // room and has to report under its own name, not under that of a nested family.
        uint8_t small[4];
        uint8_t *cursor = small;
        uint32_t remaining = sizeof small;
        uint32_t written = 0;
        EXPECT_NE(zel_dev_cfg_intf_to_tlv(rec, &cursor, &remaining, 0, &written, 1), 0u);
    });
    EXPECT_EQ(err.rfind("zel_dev_cfg_intf_to_tlv: ERR 0x", 0), 0u) << err;
}

// ---- Request payload ----

Bytes make_request(uint32_t n, uint8_t seed = 1) {
    // A request is a big-endian count of 4 bytes followed by records of 100 bytes with no padding:
    // for n = 2 it has 204 bytes, with records at 4 and 104. Many sizes below, such as 104, 204
    // and 304, come from this formula.
    Bytes req(4 + 100 * n);
    pc::store_be32(req.data(), n);
    for (uint32_t i = 0; i < n; ++i) {
        // The seed moves on with each record, so swapped or repeated records are noticed. It wraps
        // at 8 bits, and 256 records still get 256 different seeds.
        const Bytes rec = spread_pattern(100, static_cast<uint8_t>(seed + i));
        std::memcpy(req.data() + 4 + 100 * i, rec.data(), 100);
    }
    return req;
}

const pc_zel_dev_if_cfg_req_t *as_req(const Bytes &b) {
    // The result points into the vector's storage, so it is valid only while that vector lives and
    // is not resized.
    return reinterpret_cast<const pc_zel_dev_if_cfg_req_t *>(b.data());
}

uint32_t record_tlv_size(const Bytes &req, uint32_t i) {
    // The index is not checked against the count; callers must pass i below the number of records
    // in req.
    return zel_dev_cfg_intf_get_tlv_sz(req.data() + 4 + 100 * i);
}

// Encodes with an allocated payload; returns it as bytes and frees it.
Bytes encode_request(const Bytes &req) {
    // A null payload pointer asks the function to allocate the buffer itself and to hand back its
    // address and size.
    uint8_t *payload = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(pc_zel_dev_if_cfg_req_struct_to_payload(as_req(req), 0, &payload, &size), 0u);
    if (payload == nullptr) {
        return {};
    }
    Bytes out(payload, payload + size);
    // The copy is taken first because the buffer is gone after this call. Freeing through the
    // tracked allocator is what brings its outstanding count back to 0, which several tests check.
    allocmon_free(payload);
    return out;
}

// Decodes in the two calls; returns the record as bytes and frees it.
Bytes decode_request(const Bytes &payload, uint32_t *status = nullptr) {
    pc_zel_dev_if_cfg_req_t *rec = nullptr;
    uint32_t size = 0;
    // First of two calls: with a null record, the function allocates a zeroed one, sets rec and
    // size, and returns 1 without decoding anything.
    EXPECT_EQ(pc_zel_dev_if_cfg_req_payload_to_struct(&rec, &size, payload.data(),
                                                      static_cast<uint32_t>(payload.size())),
              1u);
    if (rec == nullptr) {
        return {};
    }
    // Same arguments again, but rec and size now describe the allocated record, so this call
    // decodes into it and returns the real status.
    const uint32_t st = pc_zel_dev_if_cfg_req_payload_to_struct(
        &rec, &size, payload.data(), static_cast<uint32_t>(payload.size()));
    // A caller that passes a status pointer expects a failure and judges it itself; for the others
    // a result other than 0 is an error here.
    if (status != nullptr) {
        *status = st;
    } else {
        EXPECT_EQ(st, 0u);
    }
    const auto *p = reinterpret_cast<const uint8_t *>(rec);
    // The record is copied even when decoding failed, so that tests can look at what a failed
    // decode leaves behind.
    Bytes out(p, p + size);
    allocmon_free(rec);
    return out;
}

TEST_F(Zel, RequestRoundTripsWith0And1And256Records) {
    // 256 sets a byte of the count other than the lowest (00 00 01 00), which a count read as one
    // byte or in the wrong order would get wrong.
    for (uint32_t n : {0u, 1u, 256u}) {
        SCOPED_TRACE(n);
        const Bytes req = make_request(n);
        uint32_t want_size = 4;
        for (uint32_t i = 0; i < n; ++i) {
            want_size += record_tlv_size(req, i);
        }
        EXPECT_EQ(pc_zel_dev_if_cfg_req_get_tlv_size(as_req(req)), want_size);
        // The request and its payload start with the same big-endian count, and the struct size
        // follows from that count alone, so the function gives one answer for both: 4, 104 or
        // 25604 bytes.
        EXPECT_EQ(pc_zel_dev_if_cfg_req_get_struct_size(req.data(), 0), 4 + 100 * n);

        const Bytes payload = encode_request(req);
        ASSERT_EQ(payload.size(), want_size);
        EXPECT_EQ(pc::load_be32(payload.data()), n);
        EXPECT_EQ(pc_zel_dev_if_cfg_req_get_struct_size(payload.data(), 0), 4 + 100 * n);
        EXPECT_EQ(decode_request(payload), req);
        EXPECT_EQ(pc_host_alloc_stats()->outstanding, 0u);
    }
}

TEST_F(Zel, EmptyRequestIsFourZeroBytes) {
    const Bytes req = make_request(0);
    // With no records the count is still sent, so the payload is never shorter than 4 bytes.
    EXPECT_EQ(encode_request(req), Bytes(4, 0));
}

TEST_F(Zel, PayloadIsTheCountThenEachEncodingBackToBack) {
    const Bytes req = make_request(2, 40);
    const Bytes payload = encode_request(req);
    const uint32_t a = record_tlv_size(req, 0);
    // Guards the iterator arithmetic below: if the payload were shorter, payload.begin() + 4 + a
    // would run past its end.
    ASSERT_GT(payload.size(), 4 + a);
    const uint32_t b = record_tlv_size(req, 1);
    ASSERT_EQ(payload.size(), 4 + a + b);
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 4), (Bytes{0, 0, 0, 2}));
    for (uint32_t i = 0; i < 2; ++i) {
        uint8_t one[1024];
        uint8_t *cursor = one;
        uint32_t remaining = sizeof one;
        uint32_t written = 0;
        // Each record is encoded alone by its family function and must appear unchanged in the
        // payload. The first starts at 4, right after the count, and the second at 4 + a, with no
        // padding between them.
        ASSERT_EQ(
            zel_dev_cfg_intf_to_tlv(req.data() + 4 + 100 * i, &cursor, &remaining, 0, &written, 1),
            0u);
        const size_t at = i == 0 ? 4 : 4 + a;
        EXPECT_EQ(Bytes(payload.begin() + at, payload.begin() + at + written),
                  Bytes(one, one + written));
    }
}

TEST_F(Zel, EncodesIntoTheCallersBufferWhenLargeEnough) {
    const Bytes req = make_request(3);
    const uint32_t need = pc_zel_dev_if_cfg_req_get_tlv_size(as_req(req));
    const Bytes want = encode_request(req);

    Bytes buf(need + 10, 0xCC);
    uint8_t *payload = buf.data();
    // The size works both ways: on entry it is the room in the caller's buffer, on return the
    // bytes used. The ten spare bytes must keep their fill, and the payload pointer must still be
    // the caller's.
    uint32_t size = need + 10;
    EXPECT_EQ(pc_zel_dev_if_cfg_req_struct_to_payload(as_req(req), 0, &payload, &size), 0u);
    EXPECT_EQ(payload, buf.data());
    EXPECT_EQ(size, need);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + need), want);
    EXPECT_EQ(Bytes(buf.begin() + need, buf.end()), Bytes(10, 0xCC));

    // One byte short: refused, nothing written, the size says what is needed.
    Bytes small(need - 1, 0xCC);
    payload = small.data();
    size = need - 1;
    EXPECT_EQ(pc_zel_dev_if_cfg_req_struct_to_payload(as_req(req), 0, &payload, &size), kBadArg);
    EXPECT_EQ(size, need);
    // The refusal has to come before the first write, so that a caller can read the needed size
    // and try again with a larger buffer and an unchanged request.
    EXPECT_EQ(small, Bytes(need - 1, 0xCC));
    EXPECT_EQ(pc_host_alloc_stats()->allocs, 1u);  // only encode_request's
}

TEST_F(Zel, BuffersComeFromTheTrackedAllocator) {
    const Bytes req = make_request(2);
    uint8_t *payload = nullptr;
    uint32_t psize = 0;
    ASSERT_EQ(pc_zel_dev_if_cfg_req_struct_to_payload(as_req(req), 0, &payload, &psize), 0u);
    // The pointer refers to live counters, so the checks further down see the effect of later
    // calls without fetching it again.
    const pc_host_alloc_stats_t *st = pc_host_alloc_stats();
    EXPECT_EQ(st->last_comp, 323u);
    EXPECT_EQ(st->last_type, 8u);
    EXPECT_EQ(st->last_size, psize);

    pc_zel_dev_if_cfg_req_t *rec = nullptr;
    uint32_t rsize = 0;
    // The two directions allocate under different types, 8 for payloads and 9 for records, while
    // the component 323 is the same. The record takes 4 + 2 x 100 = 204 bytes.
    ASSERT_EQ(pc_zel_dev_if_cfg_req_payload_to_struct(&rec, &rsize, payload, psize), 1u);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(st->last_comp, 323u);
    EXPECT_EQ(st->last_type, 9u);
    EXPECT_EQ(st->last_size, 204u);
    EXPECT_EQ(rsize, 204u);
    // Zeroed, not the allocator's fill.
    const auto *r = reinterpret_cast<const uint8_t *>(rec);
    EXPECT_EQ(Bytes(r, r + rsize), Bytes(rsize, 0));
    EXPECT_EQ(st->outstanding_by_type[8], 1u);
    EXPECT_EQ(st->outstanding_by_type[9], 1u);
    allocmon_free(rec);
    allocmon_free(payload);
    EXPECT_EQ(st->outstanding, 0u);
}

TEST_F(Zel, DecodeIntoTheCallersRecord) {
    const Bytes req = make_request(2, 77);
    const Bytes payload = encode_request(req);

    Bytes big(204 + 8, 0xCC);
    auto *rec = reinterpret_cast<pc_zel_dev_if_cfg_req_t *>(big.data());
    // States the whole buffer, 204 bytes of record plus 8 extra. The function clears everything up
    // to the stated size, so the size must never exceed what the buffer really has.
    uint32_t size = 212;
    EXPECT_EQ(pc_zel_dev_if_cfg_req_payload_to_struct(&rec, &size, payload.data(),
                                                      static_cast<uint32_t>(payload.size())),
              0u);
    EXPECT_EQ(Bytes(big.begin(), big.begin() + 204), req);
    EXPECT_EQ(Bytes(big.begin() + 204, big.end()), Bytes(8, 0));  // the stored size is zeroed

    // One byte less than the 204 required: the call is refused before the clearing, so the fill
    // survives.
    Bytes small(203, 0xCC);
    rec = reinterpret_cast<pc_zel_dev_if_cfg_req_t *>(small.data());
    size = 203;
    EXPECT_EQ(pc_zel_dev_if_cfg_req_payload_to_struct(&rec, &size, payload.data(),
                                                      static_cast<uint32_t>(payload.size())),
              kBadArg);
    EXPECT_EQ(small, Bytes(203, 0xCC));
}

TEST_F(Zel, NullArgumentsAreRefusedQuietly) {
    const Bytes req = make_request(1);
    const Bytes payload = encode_request(req);
    Bytes rbuf(104);
    uint8_t *p = nullptr;
    uint32_t size = 0;
    pc_zel_dev_if_cfg_req_t *rec = nullptr;
    auto *own = reinterpret_cast<pc_zel_dev_if_cfg_req_t *>(rbuf.data());
    const auto plen = static_cast<uint32_t>(payload.size());
    // Debug printing is switched on so that the empty output checked below proves something; with
    // printing off, silence would be no evidence.
    use_pc_debug_printf();
    const std::string out = pctest::capture_stdout([&] {
        EXPECT_EQ(pc_zel_dev_if_cfg_req_struct_to_payload(nullptr, 0, &p, &size), kBadArg);
        EXPECT_EQ(pc_zel_dev_if_cfg_req_struct_to_payload(as_req(req), 0, nullptr, &size), kBadArg);
        EXPECT_EQ(pc_zel_dev_if_cfg_req_struct_to_payload(as_req(req), 0, &p, nullptr), kBadArg);
        EXPECT_EQ(pc_zel_dev_if_cfg_req_payload_to_struct(nullptr, &size, payload.data(), plen),
                  kBadArg);
        EXPECT_EQ(pc_zel_dev_if_cfg_req_payload_to_struct(&rec, nullptr, payload.data(), plen),
                  kBadArg);
        EXPECT_EQ(pc_zel_dev_if_cfg_req_payload_to_struct(&rec, &size, nullptr, plen), kBadArg);
        EXPECT_EQ(pc_zel_dev_if_cfg_req_get_struct_size(nullptr, 0), 0u);
        EXPECT_EQ(pc_zel_dev_if_cfg_req_get_tlv_size(nullptr), 0u);
        // Repeats the null payload with a record of the caller's that is large enough for one
        // entry, because a null record takes the allocating path instead.
        size = 104;
        EXPECT_EQ(pc_zel_dev_if_cfg_req_payload_to_struct(&own, &size, nullptr, plen), kBadArg);
    });
    EXPECT_EQ(out, "");
    // A refused call must not leave a pointer behind that a caller might use or free.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(pc_host_alloc_stats()->allocs, 1u);  // only encode_request's
}

TEST_F(Zel, ShortOrOversizedCountsAreRefused) {
    struct Case {
        const char *what;
        Bytes payload;
    };
    // 42949673 is the smallest count that overflows: times 100 plus 4 it is 4294967304, which cut
    // to 32 bits would be 8, so an unchecked size would ask for a tiny record and then fill
    // millions of entries.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"three bytes", {0, 0, 0}},
        {"count x 100 + 4 past 32 bits", {0x02, 0x8F, 0x5C, 0x29}},  // 42949673
        {"all ones", {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes buf = c.payload;
        buf.resize(8, 0);  // the bytes are there; the length says otherwise
        pc_zel_dev_if_cfg_req_t *rec = nullptr;
        // An arbitrary value that must come back unchanged, which shows that the refusal happens
        // before the size is stored.
        uint32_t size = 0x5A5A;
        EXPECT_EQ(pc_zel_dev_if_cfg_req_payload_to_struct(&rec, &size, buf.data(),
                                                          static_cast<uint32_t>(c.payload.size())),
                  kBadArg);
        EXPECT_EQ(rec, nullptr);
        EXPECT_EQ(size, 0x5A5Au);
        // With a record of the caller's as well.
        Bytes own(104, 0xCC);
        auto *r = reinterpret_cast<pc_zel_dev_if_cfg_req_t *>(own.data());
        // Claims the largest possible room, so the refusal cannot come from the comparison with
        // the caller's size; it has to come from the payload length or the count. The buffer
        // really has 104 bytes and must stay untouched.
        size = 0xFFFFFFFFu;
        EXPECT_EQ(pc_zel_dev_if_cfg_req_payload_to_struct(&r, &size, buf.data(),
                                                          static_cast<uint32_t>(c.payload.size())),
                  kBadArg);
        EXPECT_EQ(own, Bytes(104, 0xCC));
    }
    EXPECT_EQ(pc_host_alloc_stats()->allocs, 0u);
    const Bytes huge = {0x02, 0x8F, 0x5C, 0x29};
    // The size function has no separate status, so an overflowing count gives 0, which no valid
    // request has since even an empty one takes 4 bytes.
    EXPECT_EQ(pc_zel_dev_if_cfg_req_get_struct_size(huge.data(), 4), 0u);
    const Bytes largest = {0x02, 0x8F, 0x5C, 0x28};  // 42949672 x 100 + 4 still fits
    EXPECT_EQ(pc_zel_dev_if_cfg_req_get_struct_size(largest.data(), 4), 4294967204u);
}

TEST_F(Zel, PayloadThatEndsEarlyLeavesTheRestZero) {
    const Bytes req = make_request(3, 9);
    const Bytes payload = encode_request(req);
    const uint32_t a = record_tlv_size(req, 0);
    ASSERT_GT(payload.size(), 4 + a);

    // Exactly the count: every record zero, result 0.
    Bytes four(payload.begin(), payload.begin() + 4);
    // The count stays 3 and the record keeps its full 304 bytes although no entry arrived. A
    // payload that ends exactly between two entries is a success, which decode_request checks
    // because no status pointer is passed.
    Bytes want(304, 0);
    pc::store_be32(want.data(), 3);
    EXPECT_EQ(decode_request(four), want);

    // The count and one record: the first back, the others zero.
    Bytes one(payload.begin(), payload.begin() + 4 + a);
    std::memcpy(want.data() + 4, req.data() + 4, 100);
    EXPECT_EQ(decode_request(one), want);
}

TEST_F(Zel, TruncatedRecordFailsAndKeepsTheOnesBefore) {
    const Bytes req = make_request(2, 3);
    const Bytes payload = encode_request(req);
    const uint32_t a = record_tlv_size(req, 0);
    ASSERT_GT(payload.size(), 4 + a);
    // The first cut leaves a single byte of the second record, the other takes away its last byte.
    // Both end inside a record, unlike a cut at 4 + a, which would succeed.
    for (uint32_t cut : {a + 4 + 1, static_cast<uint32_t>(payload.size()) - 1}) {
        SCOPED_TRACE(cut);
        uint32_t status = 0;
        const Bytes out = decode_request(Bytes(payload.begin(), payload.begin() + cut), &status);
        EXPECT_NE(status, 0u);
        // 1 would mean that a record was allocated and still has to be decoded, so a failed decode
        // must not return it.
        EXPECT_NE(status, 1u);
        ASSERT_EQ(out.size(), 204u);
        // 104 bytes are the count and the first record. The second half of the check matters as
        // much: whatever the failed decode had already written for the second record must be
        // cleared again.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 104), Bytes(req.begin(), req.begin() + 104));
        EXPECT_EQ(Bytes(out.begin() + 104, out.end()), Bytes(100, 0));
    }
}

TEST_F(Zel, DecodeOverAnyBytesGivesWhatADecodeIntoZeroesGives) {
    // The caller's record is written in full whatever it held: the entries that the payload
    // does not reach, a failed entry and those after it, and the bytes after the last entry
    // are zero; every status is the same.
    const Bytes req = make_request(3, 21);
    const Bytes payload = encode_request(req);
    const uint32_t a = record_tlv_size(req, 0);
    const struct {
        const char *name;
        size_t length;
    } cases[] = {
        {"whole payload", payload.size()},
        {"the count only", 4},
        {"the count and one record", 4 + a},
        {"a record cut short", 4 + a + 5},
        {"the last byte missing", payload.size() - 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Three entries need 4 + 3 x 100 = 304 bytes; the 16 beyond them show that the tail is
        // cleared too.
        const uint32_t size = 304 + 16;
        Bytes zeroed(size, 0);
        Bytes dirty(size, 0xCC);
        uint32_t statuses[2];
        Bytes *bufs[2] = {&zeroed, &dirty};
        for (int k = 0; k < 2; ++k) {
            auto *rec = reinterpret_cast<pc_zel_dev_if_cfg_req_t *>(bufs[k]->data());
            // Set anew for each run, because the function takes the size by pointer and may change
            // it.
            uint32_t sz = size;
            statuses[k] = pc_zel_dev_if_cfg_req_payload_to_struct(&rec, &sz, payload.data(),
                                                                  static_cast<uint32_t>(c.length));
        }
        // The statuses are compared with each other and not with fixed values, since the list
        // mixes payloads that decode with payloads that fail.
        EXPECT_EQ(statuses[1], statuses[0]);
        EXPECT_EQ(dirty, zeroed);
    }
}

TEST_F(Zel, AllocationFailureWarnsEvenWithoutDebugPrinting) {
    const Bytes req = make_request(1);
    const Bytes payload = encode_request(req);
    const uint32_t psize = static_cast<uint32_t>(payload.size());
    struct Case {
        bool debug;
        bool encoder;
        std::string out;
    };
    // The encoder's warning gives the payload size, the decoder's the record size, 4 + 100 = 104
    // for one entry. The warnings go to standard output and appear whether or not debug printing
    // is on; with it on, debug lines stand before and after them.
    const std::string enc_warn = kWarnPrefix + "869] for size " + std::to_string(psize) + "\n";
    const std::string dec_warn = kWarnPrefix + "968] for size 104\n";
    const std::vector<Case> cases = {
        {false, true, enc_warn},
        {false, false, dec_warn},
        {true, true,
         "Allocating memory\n"
         "pc_zel_dev_if_cfg_req_get_tlv_size:After num_req tlv_size = 4\n"
         "pc_zel_dev_if_cfg_req_get_tlv_size:After 0 iter tlv_size = " +
             std::to_string(psize) + "\n" + enc_warn + "No Memory to allocate\n"},
        {true, false,
         "pc_zel_dev_if_cfg_req_get_struct_size: num_req 1 Struct size 104\n"
         "Allocating Memory of size 104 \n" +
             dec_warn + "NO memory to allocated\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        // Clears the counters for each case, so that the check for exactly one failed allocation
        // holds every time. The payload was encoded before the loop and does not use up the
        // failure that is armed below.
        pc_host_reset();
        c.debug ? use_pc_debug_printf() : dont_use_pc_debug_printf();
        pc_host_alloc_fail_nth(1);
        uint8_t *p = nullptr;
        pc_zel_dev_if_cfg_req_t *rec = nullptr;
        uint32_t size = 0;
        const std::string out = pctest::capture_stdout([&] {
            if (c.encoder) {
                // Even without a buffer the encoder has stored the size it needed. The payload
                // pointer stays null.
                EXPECT_EQ(pc_zel_dev_if_cfg_req_struct_to_payload(as_req(req), 0, &p, &size), 1u);
                EXPECT_EQ(p, nullptr);
                EXPECT_EQ(size, psize);
            } else {
                // The result is 1 here as well as after a successful allocation, so a caller can
                // tell the two apart only by looking at whether rec is still null.
                EXPECT_EQ(
                    pc_zel_dev_if_cfg_req_payload_to_struct(&rec, &size, payload.data(), psize),
                    1u);
                EXPECT_EQ(rec, nullptr);
            }
        });
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(pc_host_alloc_stats()->failed, 1u);
        EXPECT_EQ(pc_host_alloc_stats()->outstanding, 0u);
    }
}

// ---- Messages ----

TEST_F(Zel, DebugMessagesByteForByte) {
    const Bytes req = make_request(2, 21);
    const uint32_t a = record_tlv_size(req, 0);
    const uint32_t b = record_tlv_size(req, 1);
    const uint32_t total = 4 + a + b;
    const std::string sa = std::to_string(a), sb = std::to_string(b), st = std::to_string(total);

    use_pc_debug_printf();
    uint8_t *payload = nullptr;
    uint32_t psize = 0;
    std::string out = pctest::capture_stdout([&] {
        ASSERT_EQ(pc_zel_dev_if_cfg_req_struct_to_payload(as_req(req), 0, &payload, &psize), 0u);
    });
    // An ASSERT inside the lambda leaves only the lambda, so the pointer is checked once more here
    // before the test goes on to read from it.
    ASSERT_NE(payload, nullptr);
    const std::string enc = "pc_zel_dev_if_cfg_req_struct_to_payload";
    const std::string tsz = "pc_zel_dev_if_cfg_req_get_tlv_size";
    // The encoder's sizes add up while the free count runs down: after the count there are a + b
    // bytes free, after the first record b, and after the second 0. The sizing lines come before
    // that, because the buffer is allocated from their total.
    EXPECT_EQ(out, "Allocating memory\n" + tsz + ":After num_req tlv_size = 4\n" + tsz +
                       ":After 0 iter tlv_size = " + std::to_string(4 + a) + "\n" + tsz +
                       ":After 1 iter tlv_size = " + st + "\n" + "after PC_HTNOL: free " +
                       std::to_string(total - 4) + " payload_size " + st + "\n" + enc +
                       ":added in iter 0  bytes " + sa + " free tlv = " + std::to_string(b) + "\n" +
                       enc + ":added in iter 1  bytes " + sb + " free tlv = 0\n" + enc +
                       ": dumping qbus payload ...\n" + hex_dump(payload, 32));

    const std::string dec = "pc_zel_dev_if_cfg_req_payload_to_struct";
    const std::string ssz = "pc_zel_dev_if_cfg_req_get_struct_size";
    pc_zel_dev_if_cfg_req_t *rec = nullptr;
    uint32_t rsize = 0;
    out = pctest::capture_stdout([&] {
        ASSERT_EQ(pc_zel_dev_if_cfg_req_payload_to_struct(&rec, &rsize, payload, psize), 1u);
    });
    // The allocating call prints its size and stops there; the lines about records belong to the
    // second call.
    EXPECT_EQ(out, ssz + ": num_req 2 Struct size 204\nAllocating Memory of size 204 \n");
    out = pctest::capture_stdout([&] {
        ASSERT_EQ(pc_zel_dev_if_cfg_req_payload_to_struct(&rec, &rsize, payload, psize), 0u);
    });
    const auto *r = reinterpret_cast<const uint8_t *>(rec);
    // Unlike the encoder's sizing lines, these give the size of each record's own encoding, sa and
    // then sb, not a running total.
    EXPECT_EQ(out, ssz + ": num_req 2 Struct size 204\n" + dec + ": Num of req 2\n" + dec +
                       ":After 0 iter tlv_size = " + sa + "\n" + dec + ":After 1 iter tlv_size = " +
                       sb + "\n" + dec + " dump first 32 bytes of struct ...\n" + hex_dump(r, 32));

    // Size messages of a caller's buffer or record that is too small.
    Bytes small(10);
    uint8_t *sp = small.data();
    uint32_t ssize = 10;
    out = pctest::capture_stdout([&] {
        EXPECT_EQ(pc_zel_dev_if_cfg_req_struct_to_payload(as_req(req), 0, &sp, &ssize), kBadArg);
    });
    EXPECT_EQ(out, tsz + ":After num_req tlv_size = 4\n" + tsz +
                       ":After 0 iter tlv_size = " + std::to_string(4 + a) + "\n" + tsz +
                       ":After 1 iter tlv_size = " + st + "\n" + enc + ":Calculated size " + st +
                       " is not same as provided size 10 \n");
    // rec still is the 204-byte record allocated above; understating its size triggers the message
    // without any risk to the buffer. The value has to be put back to 204 before the next decode.
    rsize = 150;
    out = pctest::capture_stdout([&] {
        EXPECT_EQ(pc_zel_dev_if_cfg_req_payload_to_struct(&rec, &rsize, payload, psize), kBadArg);
    });
    EXPECT_EQ(out, ssz + ": num_req 2 Struct size 204\n" + dec +
                       ": supplied size 150 is less than required size 204\n");

    // A record that fails to decode.
    Bytes broken(payload, payload + psize);
    // Byte 4 is the first byte of the first record's encoding. The count before it is intact, so
    // the size check passes and the failure occurs in iteration 0.
    broken[4] ^= 0xFF;
    rsize = 204;
    out = pctest::capture_stdout([&] {
        // The family functions report on standard error; capturing it here keeps that report out
        // of the test's own output, while the outer capture takes the debug lines.
        pctest::Capture err(2);
        EXPECT_NE(pc_zel_dev_if_cfg_req_payload_to_struct(&rec, &rsize, broken.data(), psize), 0u);
    });
    // A match at position 0 fixes the text up to the hexadecimal status, whose digits are left
    // open. The wording must match the library's message exactly, spelling included.
    EXPECT_EQ(out.find(ssz + ": num_req 2 Struct size 204\n" + dec + ": Num of req 2\n" + dec +
                       ": faile to convert to stuct iter 0 ret=0x"),
              0u)
        << out;
    allocmon_free(rec);
    allocmon_free(payload);
}

TEST_F(Zel, NothingPrintedWithDebugPrintingOff) {
    const Bytes req = make_request(2);
    const std::string out = pctest::capture_stdout([&] {
        // The test does not switch printing off itself; it relies on use_printf being 0 when a
        // test starts, which the next test checks first.
        const Bytes payload = encode_request(req);
        EXPECT_EQ(decode_request(payload), req);
        EXPECT_EQ(pc_zel_dev_if_cfg_req_get_struct_size(payload.data(), 0), 204u);
        EXPECT_NE(pc_zel_dev_if_cfg_req_get_tlv_size(as_req(req)), 0u);
        dump_bytes(payload.data(), 20);
    });
    EXPECT_EQ(out, "");
}

TEST_F(Zel, SwitchesSetAndClearUsePrintf) {
    EXPECT_EQ(use_printf, 0u);
    use_pc_debug_printf();
    EXPECT_EQ(use_printf, 1u);
    // The switch is a flag and not a counter: after two calls that set it, one call clears it.
    use_pc_debug_printf();
    EXPECT_EQ(use_printf, 1u);
    dont_use_pc_debug_printf();
    EXPECT_EQ(use_printf, 0u);
}

TEST_F(Zel, DumpBytesLayout) {
    uint8_t bytes[33];
    for (uint8_t i = 0; i < 33; ++i) {
        // Multiples of 9 give both one-digit and two-digit values, which shows the padding to two
        // columns, and wrap past 255: byte 28 is fc and byte 29, 261 - 256, is 5. 33 bytes make
        // two full rows and one byte on a third.
        bytes[i] = static_cast<uint8_t>(i * 9);
    }
    struct Case {
        int32_t length;
        std::string out;
    };
    // The output opens and closes with a newline, and a new row starts before bytes 16 and 32.
    // Exactly 16 bytes therefore give no empty second row, and a length of zero or less gives the
    // opening newline alone.
    const std::vector<Case> cases = {
        {0, "\n"},
        {-5, "\n"},
        {1, "\n 0 \n"},
        {2, "\n 0  9 \n"},
        {16, "\n 0  9 12 1b 24 2d 36 3f 48 51 5a 63 6c 75 7e 87 \n"},
        {17, "\n 0  9 12 1b 24 2d 36 3f 48 51 5a 63 6c 75 7e 87 \n90 \n"},
        {33,
         "\n 0  9 12 1b 24 2d 36 3f 48 51 5a 63 6c 75 7e 87 "
         "\n90 99 a2 ab b4 bd c6 cf d8 e1 ea f3 fc  5  e 17 \n20 \n"},
    };
    use_pc_debug_printf();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(pctest::capture_stdout([&] { dump_bytes(bytes, c.length); }), c.out);
    }
    // A null pointer is treated like an empty buffer, even with a positive length.
    EXPECT_EQ(pctest::capture_stdout([&] { dump_bytes(nullptr, 4); }), "\n");
    dont_use_pc_debug_printf();
    EXPECT_EQ(pctest::capture_stdout([&] { dump_bytes(bytes, 17); }), "");
}

// ---- Section payload of one interface ----

struct Part {
    // Place of the part in the 100-byte interface record. The eight parts in kParts cover it
    // without gaps: each offset is the previous offset plus the previous size, and 94 + 6 = 100.
    uint32_t offset, size;
    uint32_t (*to_tlv)(const void *, uint8_t **, uint32_t *, uint32_t, uint32_t *, uint32_t);
    // What the section decoder prints on standard output when this part fails with debug printing
    // on; empty for the capability part, which prints no line.
    const char *failure_line;
};

// In section order: the group tag stands before the SPI.
const Part kParts[] = {
    {0, 12, zel_dev_cmd_to_tlv, " Failed on CMD to struct\n"},
    {12, 9, zel_dev_zel_enable_cfg_to_tlv, " Failed on Enable to struct\n"},
    {21, 11, zel_dev_l2_encrypt_cfg_to_tlv, " Failed on L2 Encrypt to struct\n"},
    {32, 3, zel_dev_l3_encrypt_cfg_to_tlv, " Failed on L3 Encrypt to struct\n"},
    {35, 5, zel_dev_drop_pkt_cfg_to_tlv, " Failed on Dropt Pkts to struct\n"},
    {40, 3, zel_dev_sgt_cfg_to_tlv, " Failed on SGT to struct\n"},
    {43, 51, zel_dev_spi_to_tlv, " Failed on SPI to struct\n"},
    {94, 6, zel_dev_capability_to_tlv, ""},
};

// The section payload of `rec`; starts[i] is where part i begins.
Bytes section_payload(const Bytes &rec, std::vector<size_t> *starts) {
    Bytes out(2048);
    uint8_t *cursor = out.data();
    uint32_t remaining = 2048;
    for (const Part &p : kParts) {
        // Indexes line up with kParts only if the vector is empty on entry, so each caller passes
        // a new one.
        starts->push_back(static_cast<size_t>(cursor - out.data()));
        uint32_t written = 0;
        EXPECT_EQ(p.to_tlv(rec.data() + p.offset, &cursor, &remaining, 0, &written, 1), 0u);
        // The loop moves the cursor and the remaining room itself by the number of bytes written,
        // so the parts lie back to back with no count or header before them.
        cursor += written;
        remaining -= written;
    }
    // A ninth entry marks the end of the last part, so starts[k + 1] is the end of part k for all
    // eight.
    starts->push_back(static_cast<size_t>(cursor - out.data()));
    out.resize(starts->back());
    return out;
}

uint32_t decode_section(const Bytes &payload, size_t length, Bytes *rec) {
    auto *r = reinterpret_cast<zel_dev_cfg_intf_t *>(rec->data());
    // The room stated to the decoder is the real size of the vector, so a test controls it through
    // the buffer it passes in.
    uint32_t size = static_cast<uint32_t>(rec->size());
    return zel_dev_cfg_intf_payload_to_struct(payload.data(), static_cast<uint32_t>(length), &r,
                                              &size);
}

TEST_F(Zel, SectionPayloadDecodesPartByPart) {
    const Bytes rec = spread_pattern(100, 60);
    std::vector<size_t> starts;
    Bytes payload = section_payload(rec, &starts);
    // Every prefix that ends after a part: the parts so far, zero after.
    for (size_t k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        Bytes out(100, 0xCC);
        // The payload is cut exactly at the start of part k, so k parts are present and the call
        // succeeds. The loop begins at 1 because a length of 0 is refused as a bad argument.
        EXPECT_EQ(decode_section(payload, starts[k], &out), 0u);
        Bytes want(100, 0);
        for (size_t i = 0; i < k; ++i) {
            std::memcpy(want.data() + kParts[i].offset, rec.data() + kParts[i].offset,
                        kParts[i].size);
        }
        EXPECT_EQ(out, want);
    }
    // Bytes after the capability part are ignored.
    payload.insert(payload.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    Bytes out(100, 0);
    EXPECT_EQ(decode_section(payload, payload.size(), &out), 0u);
    EXPECT_EQ(out, rec);
}

TEST_F(Zel, SectionPartThatFailsNamesItself) {
    const Bytes rec = spread_pattern(100, 61);
    std::vector<size_t> starts;
    const Bytes payload = section_payload(rec, &starts);
    use_pc_debug_printf();
    for (size_t k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        // Part k cut one byte short: the parts before it decode, it fails.
        Bytes out(100, 0xCC);
        // For k = 2, for example, the length ends one byte before the third part does: the command
        // and enable parts decode, the L2 part fails with its own line, and bytes 21 to 99 of the
        // record must be zero despite the 0xCC fill.
        uint32_t status = 0;
        const std::string text = pctest::capture_stdout([&] {
            pctest::Capture err(2);
            status = decode_section(payload, starts[k + 1] - 1, &out);
        });
        EXPECT_NE(status, 0u);
        EXPECT_EQ(text, kParts[k].failure_line);
        Bytes want(100, 0);
        for (size_t i = 0; i < k; ++i) {
            std::memcpy(want.data() + kParts[i].offset, rec.data() + kParts[i].offset,
                        kParts[i].size);
        }
        EXPECT_EQ(out, want);
    }
}

TEST_F(Zel, SectionPayloadRefusesBadArguments) {
    const Bytes rec = spread_pattern(100, 62);
    std::vector<size_t> starts;
    const Bytes payload = section_payload(rec, &starts);
    const auto len = static_cast<uint32_t>(payload.size());
    Bytes buf(100, 0xCC);
    auto *r = reinterpret_cast<zel_dev_cfg_intf_t *>(buf.data());
    // Needed for the case where the pointer to the record pointer is valid but the record pointer
    // itself is null; unlike the request decoder, this function does not allocate then.
    zel_dev_cfg_intf_t *null_rec = nullptr;
    uint32_t size = 100;
    // One byte less than the 100-byte record needs. Each call below has one bad argument and good
    // ones otherwise, so a refusal can be traced to that argument, and the fill checked at the end
    // shows that none of them wrote.
    uint32_t small = 99;
    EXPECT_EQ(zel_dev_cfg_intf_payload_to_struct(nullptr, len, &r, &size), kBadArg);
    EXPECT_EQ(zel_dev_cfg_intf_payload_to_struct(payload.data(), 0, &r, &size), kBadArg);
    EXPECT_EQ(zel_dev_cfg_intf_payload_to_struct(payload.data(), len, nullptr, &size), kBadArg);
    EXPECT_EQ(zel_dev_cfg_intf_payload_to_struct(payload.data(), len, &null_rec, &size), kBadArg);
    EXPECT_EQ(zel_dev_cfg_intf_payload_to_struct(payload.data(), len, &r, nullptr), kBadArg);
    EXPECT_EQ(zel_dev_cfg_intf_payload_to_struct(payload.data(), len, &r, &small), kBadArg);
    EXPECT_EQ(buf, Bytes(100, 0xCC));
}

}  // namespace
