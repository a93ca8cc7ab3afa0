// Transceiver information: local and remote-unit tables and families, and the request
// payload with its per-entry choice of table set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc_bytes.h"
#include "pc_capture.h"
#include "pc_fcot.h"
#include "pc_host.h"
#include "pc_record_checks.h"
#include "pc_zel.h"

namespace {

using pctest::Bytes;
using pctest::hex_dump;
using pctest::spread_pattern;

// The status these tests expect from the request functions for null pointers, buffers that are too
// small and counts the payload cannot hold. A record the engine itself rejects brings another
// nonzero status, so comparing with this exact value tells which layer refused.
constexpr uint32_t kBadArg = 0x40E50003u;

// The interface type inside the index is what the request encoder looks up to pick the tables for
// an entry; an index built here selects the remote-unit tables unless that lookup fails.
uint32_t remote_if(uint16_t port) {
    return pc_host_make_if_index(IF_INDEX_TYPE_REMOTE_UNIT, 2, port);
}
// An Ethernet index selects the local tables, whose encoding carries all 420 bytes of an entry.
uint32_t local_if(uint16_t port) {
    return pc_host_make_if_index(PC_HOST_IF_TYPE_ETHERNET, 1, port);
}

using Fcot = pctest::RecordTest;

// ---- Tables ----

TEST_F(Fcot, TablesHoldTheirRowsInTableOrder) {
    // In each row the tag comes first, then the size and the offset. The local rows cover the
    // record without a hole: tag 6 ends at 20 + 8 = 28, tag 7 at 32, and tag 8 fills 384 bytes up
    // to 416. The remote rows have no tags 5 and 6, which leaves bytes 16 to 27 uncarried. Tag 5
    // is expected twice in the local table, and the order of rows matters.
    const std::vector<pctest::TableCase> cases = {
        {"local",
         &port_fcot_info_tbl,
         416,
         "port_fcot_info_t",
         port_fcot_info_init,
         {{1, 4, 0, 1, 4, nullptr},
          {2, 4, 4, 1, 4, nullptr},
          {3, 4, 8, 1, 4, nullptr},
          {4, 4, 12, 1, 4, nullptr},
          {5, 4, 16, 1, 4, nullptr},
          {5, 4, 16, 1, 4, nullptr},
          {6, 8, 20, 1, 8, nullptr},
          {7, 4, 28, 1, 4, nullptr},
          {8, 1, 32, 3, 384, nullptr}}},
        {"local entry",
         &eth_port_fcot_info_tbl,
         420,
         "eth_port_fcot_info_t",
         eth_port_fcot_info_init,
         {{1, 4, 0, 1, 4, nullptr}, {2, 416, 4, 1, 416, &port_fcot_info_tbl}}},
        {"remote",
         &rim_port_fcot_info_tbl,
         416,
         "port_fcot_info_t",
         rim_port_fcot_info_init,
         {{1, 4, 0, 1, 4, nullptr},
          {2, 4, 4, 1, 4, nullptr},
          {3, 4, 8, 1, 4, nullptr},
          {4, 4, 12, 1, 4, nullptr},
          {7, 4, 28, 1, 4, nullptr},
          {8, 384, 32, 1, 384, nullptr}}},
        {"remote entry",
         &rim_eth_port_fcot_info_tbl,
         420,
         "eth_port_fcot_info_t",
         rim_eth_port_fcot_info_init,
         {{1, 4, 0, 1, 4, nullptr}, {2, 416, 4, 1, 416, &rim_port_fcot_info_tbl}}},
    };
    for (const pctest::TableCase &c : cases) {
        pctest::expect_table(c);
    }
}

// ---- Families ----

using pctest::Family;

// The four record families in a fixed order. Other tests pick them by position, 0 for the local
// record and 3 for the remote-unit entry, so a new family belongs at the end. The list is built on
// the first call and shared afterwards.
const std::vector<Family> &families() {
    static const std::vector<Family> f = {
        PCTEST_FAMILY(port_fcot_info, port_fcot_info_init, 416),
        PCTEST_FAMILY(eth_port_fcot_info, eth_port_fcot_info_init, 420),
        PCTEST_FAMILY(rim_port_fcot_info, rim_port_fcot_info_init, 416, {16, 12}),
        PCTEST_FAMILY(rim_eth_port_fcot_info, rim_eth_port_fcot_info_init, 420, {20, 12}),
    };
    return f;
}

// Checks for each family that init clears exactly the record, then that a patterned record
// survives encoding and decoding, apart from the gap its family declares.
TEST_F(Fcot, EveryRecordRoundTrips) {
    uint8_t seed = 3;
    for (const Family &f : families()) {
        SCOPED_TRACE(f.prefix);
        // One byte more than the record, filled with 0xEE, acts as a guard: after init the first
        // f.size bytes must be zero and the extra one unchanged, which catches a clear that runs
        // too far.
        Bytes rec(f.size + 1, 0xEE);
        EXPECT_EQ(f.init(rec.data(), f.size), 0u);
        EXPECT_EQ(Bytes(rec.begin(), rec.begin() + f.size), Bytes(f.size, 0));
        EXPECT_EQ(rec[f.size], 0xEE);
        pctest::expect_round_trip(f, spread_pattern(f.size, seed));
        // The seeds run 3, 11, 19, 27, so each family is tried with a different pattern.
        seed = static_cast<uint8_t>(seed + 8);
    }
}

// Tag 5 has two rows at the same offset, so an encoded local record holds two elements with that
// tag, and both must carry bytes 16 to 19 of the record.
TEST_F(Fcot, LocalTableCarriesTag5Twice) {
    const Bytes rec = spread_pattern(416, 1);
    const Bytes tlv = pctest::encode(families()[0], rec);
    // The occurrence number counts from 0, so 0 and 1 fetch the first and the second tag 5
    // element.
    for (uint32_t occurrence = 0; occurrence < 2; ++occurrence) {
        codex_field_t field{};
        ASSERT_EQ(port_fcot_info_get_field(tlv.data(), static_cast<uint32_t>(tlv.size()), 5,
                                           occurrence, &field),
                  0u);
        EXPECT_EQ(Bytes(field.data, field.data + field.data_len),
                  Bytes(rec.begin() + 16, rec.begin() + 20));
    }
    // The remote-unit encoding is shorter by the two tag-5 fields and the 8-byte tag 6.
    EXPECT_GT(port_fcot_info_get_tlv_sz(rec.data()), rim_port_fcot_info_get_tlv_sz(rec.data()));
}

// The two names must behave alike: the same status and the same record for good input. For bad
// input the message printed must name the rim_ function, whichever of the two was called.
TEST_F(Fcot, ConvertIsTheRemoteUnitDecoder) {
    const Bytes rec = spread_pattern(420, 7);
    const Bytes tlv = pctest::encode(families()[3], rec);
    // Two separate zeroed records, one for each function, so that neither result can hide a
    // difference in the other.
    Bytes a(420, 0), b(420, 0);
    void *da = a.data();
    void *db = b.data();
    const auto len = static_cast<uint32_t>(tlv.size());
    EXPECT_EQ(convert_rim_eth_port_fcot_info_to_struct(&da, tlv.data(), len, 1),
              rim_eth_port_fcot_info_to_struct(&db, tlv.data(), len, 1));
    EXPECT_EQ(a, b);
    const std::string err = pctest::capture_stderr([&] {
        // One byte less than the encoding makes the last element run past the end, which forces a
        // failure and its report.
        EXPECT_NE(convert_rim_eth_port_fcot_info_to_struct(&da, tlv.data(), len - 1, 1), 0u);
    });
    // rfind with position 0 matches at the very start or not at all, so this asks that the text
    // begins with the prefix; the status digits after it are left open.
    EXPECT_EQ(err.rfind("rim_eth_port_fcot_info_to_struct: ERR 0x", 0), 0u) << err;
}

// ---- Request payload ----

// A request of entries with these interface indexes; the rest of each entry is patterned.
Bytes make_request(const std::vector<uint32_t> &if_indexes) {
    const auto n = static_cast<uint32_t>(if_indexes.size());
    // The layout is a 4-byte count followed by 420-byte entries, so entry i starts at 4 + 420 * i:
    // entry 0 at 4, entry 1 at 424, and two entries take 844 bytes.
    Bytes req(4 + 420 * n);
    pc::store_be32(req.data(), n);
    for (uint32_t i = 0; i < n; ++i) {
        // The seed depends on i (5, 18, 31 and so on), so entries differ and a decoder that mixed
        // up their order would be noticed.
        const Bytes e = spread_pattern(420, static_cast<uint8_t>(i * 13 + 5));
        std::memcpy(req.data() + 4 + 420 * i, e.data(), 420);
        // This must follow the copy, since the index replaces the first four bytes of the pattern.
        // It is stored big-endian, like the count.
        pc::store_be32(req.data() + 4 + 420 * i, if_indexes[i]);
    }
    return req;
}

// A view of the bytes and not a copy: the pointer holds for as long as the vector lives and is not
// resized.
const pc_port_fcot_info_req_t *as_req(const Bytes &b) {
    return reinterpret_cast<const pc_port_fcot_info_req_t *>(b.data());
}

// Encodes through the allocating form of the call: a null payload pointer makes the function
// allocate the buffer and report its size. The buffer is copied and released here, so callers own
// nothing. A failure is recorded by the expectation and gives an empty result.
Bytes encode_request(const Bytes &req) {
    uint8_t *payload = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(pc_port_fcot_info_req_struct_to_payload(as_req(req), 0, &payload, &size), 0u);
    if (payload == nullptr) {
        return {};
    }
    Bytes out(payload, payload + size);
    std::free(payload);
    return out;
}

using Decoder = uint32_t (*)(pc_port_fcot_info_req_t **, uint32_t *, const uint8_t *, uint32_t);

// The counterpart of encode_request for either decoder, which allocates the record because the
// pointer passed in is null. The result is the record's raw bytes, ready to compare with what
// make_request built.
Bytes decode_request(Decoder decode, const Bytes &payload) {
    pc_port_fcot_info_req_t *rec = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(decode(&rec, &size, payload.data(), static_cast<uint32_t>(payload.size())), 0u);
    if (rec == nullptr) {
        return {};
    }
    const auto *p = reinterpret_cast<const uint8_t *>(rec);
    // The copy has to be made before the free below, as p points into the record.
    Bytes out(p, p + size);
    std::free(rec);
    return out;
}

// The request as the remote-unit tables carry it: bytes 16-27 of each record zero.
Bytes without_remote_gap(Bytes req) {
    const uint32_t n = pc::load_be32(req.data());
    for (uint32_t i = 0; i < n; ++i) {
        // The terms are the count (4), the entries before this one, the entry's interface index
        // (4) and the gap's offset in the record (16). For entry 0 that clears bytes 24 to 35 of
        // the request. The request was passed by value, so the caller's stays as it was.
        std::memset(req.data() + 4 + 420 * i + 4 + 16, 0, 12);
    }
    return req;
}

// The expected size is built from the remote-unit family's own size function, which shows that the
// request encoder chose those tables for all three entries. The gap is not carried, so the decoded
// request equals the original with that gap zeroed.
TEST_F(Fcot, RemoteUnitEntriesRoundTripThroughTheRemoteUnitDecoder) {
    const Bytes req = make_request({remote_if(1), remote_if(2), remote_if(3)});
    const Bytes payload = encode_request(req);
    uint32_t want = 4;
    for (uint32_t i = 0; i < 3; ++i) {
        want += rim_eth_port_fcot_info_get_tlv_sz(req.data() + 4 + 420 * i);
    }
    EXPECT_EQ(pc_port_fcot_info_req_get_tlv_size(as_req(req)), want);
    ASSERT_EQ(payload.size(), want);
    EXPECT_EQ(decode_request(rim_pc_port_fcot_info_req_payload_to_struct, payload),
              without_remote_gap(req));
}

TEST_F(Fcot, LocalEntriesRoundTripThroughTheLocalDecoder) {
    // The third index comes from neither helper. It is still expected to be sized and encoded with
    // the local tables, so local is the choice for an index not recognised as a remote unit.
    const Bytes req = make_request({local_if(1), local_if(2), 0x12345678u});
    const Bytes payload = encode_request(req);
    uint32_t want = 4;
    for (uint32_t i = 0; i < 3; ++i) {
        want += eth_port_fcot_info_get_tlv_sz(req.data() + 4 + 420 * i);
    }
    EXPECT_EQ(pc_port_fcot_info_req_get_tlv_size(as_req(req)), want);
    ASSERT_EQ(payload.size(), want);
    EXPECT_EQ(decode_request(pc_port_fcot_info_req_payload_to_struct, payload), req);
}

TEST_F(Fcot, FailedTypeLookupSelectsTheLocalTables) {
    const Bytes req = make_request({remote_if(4)});
    // With the type lookup failing for this index, an entry that would otherwise be a remote-unit
    // one takes the local tables. Sizing and encoding each depend on the lookup and must agree, or
    // the payload would not fit its calculated size.
    pc_host_fail_for(PC_HOST_FN_IF_GET_TYPE, remote_if(4), 0x40E8AAAAu);
    EXPECT_EQ(pc_port_fcot_info_req_get_tlv_size(as_req(req)),
              4 + eth_port_fcot_info_get_tlv_sz(req.data() + 4));
    const Bytes payload = encode_request(req);
    // The request comes back whole, gap included, which the remote-unit tables could not deliver.
    EXPECT_EQ(decode_request(pc_port_fcot_info_req_payload_to_struct, payload), req);
}

// The encoder picks tables entry by entry, but each decoder uses one set for the whole payload. A
// request with both kinds therefore encodes well and fails in either decoder: the local one meets
// a remote-unit entry first, the other fails at entry 1.
TEST_F(Fcot, MixedRequestIsRefusedCleanlyByEachDecoder) {
    const Bytes req = make_request({remote_if(1), local_if(2)});
    const Bytes payload = encode_request(req);
    ASSERT_EQ(payload.size(), 4 + rim_eth_port_fcot_info_get_tlv_sz(req.data() + 4) +
                                  eth_port_fcot_info_get_tlv_sz(req.data() + 424));
    const auto len = static_cast<uint32_t>(payload.size());
    for (Decoder decode :
         {pc_port_fcot_info_req_payload_to_struct, rim_pc_port_fcot_info_req_payload_to_struct}) {
        // Allocated by the call: freed again, the pointer null.
        pc_port_fcot_info_req_t *rec = nullptr;
        uint32_t size = 0;
        uint32_t status = 0;
        const std::string err =
            pctest::capture_stderr([&] { status = decode(&rec, &size, payload.data(), len); });
        EXPECT_NE(status, 0u);
        EXPECT_NE(status, 1u);
        EXPECT_EQ(rec, nullptr);
        EXPECT_NE(err.find("_to_struct: ERR 0x"), std::string::npos) << err;

        // The caller's record keeps what was decoded before the failure.
        Bytes own(844, 0xCC);
        auto *r = reinterpret_cast<pc_port_fcot_info_req_t *>(own.data());
        size = 844;
        pctest::capture_stderr([&] { status = decode(&r, &size, payload.data(), len); });
        EXPECT_NE(status, 0u);
        // The record belongs to the caller here, so a failed decode must neither free it nor
        // change the pointer, unlike the allocating call above.
        EXPECT_EQ(r, reinterpret_cast<pc_port_fcot_info_req_t *>(own.data()));
        EXPECT_EQ(pc::load_be32(own.data()), 2u);
        // Entry 0 is a remote-unit entry, so this decoder is the one expected to have finished it.
        // The 424 bytes compared are the count and that entry, with its gap zeroed.
        if (decode == rim_pc_port_fcot_info_req_payload_to_struct) {
            const Bytes want = without_remote_gap(req);
            EXPECT_EQ(Bytes(own.begin(), own.begin() + 424),
                      Bytes(want.begin(), want.begin() + 424));
        }
    }
}

// A count of zero is valid: encoder and decoder both succeed, and the count alone makes up the
// payload and the record.
TEST_F(Fcot, EmptyRequestIsFourZeroBytes) {
    const Bytes req = make_request({});
    EXPECT_EQ(pc_port_fcot_info_req_get_tlv_size(as_req(req)), 4u);
    EXPECT_EQ(pc_port_fcot_info_req_get_struct_size(req.data(), 0), 4u);
    const Bytes payload = encode_request(req);
    EXPECT_EQ(payload, Bytes(4, 0));
    EXPECT_EQ(decode_request(pc_port_fcot_info_req_payload_to_struct, payload), Bytes(4, 0));
}

TEST_F(Fcot, NullRecordPointerAllocatesAndDecodesInOneCall) {
    const Bytes req = make_request({local_if(5), local_if(6)});
    const Bytes payload = encode_request(req);
    pc_port_fcot_info_req_t *rec = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(pc_port_fcot_info_req_payload_to_struct(&rec, &size, payload.data(),
                                                      static_cast<uint32_t>(payload.size())),
              0u);
    ASSERT_NE(rec, nullptr);
    // The size is an output when the function allocates: it went in as 0 and comes back as 4 + 2 *
    // 420.
    EXPECT_EQ(size, 844u);
    const auto *p = reinterpret_cast<const uint8_t *>(rec);
    EXPECT_EQ(Bytes(p, p + size), req);
    std::free(rec);
}

TEST_F(Fcot, CallersBufferAndRecordMustBeLargeEnough) {
    const Bytes req = make_request({local_if(1), remote_if(2)});
    const uint32_t need = pc_port_fcot_info_req_get_tlv_size(as_req(req));
    const Bytes want = encode_request(req);

    Bytes buf(need, 0xCC);
    // A pointer that is not null selects the caller's buffer, and size then states its room.
    // Exactly the needed size is enough.
    uint8_t *p = buf.data();
    uint32_t size = need;
    EXPECT_EQ(pc_port_fcot_info_req_struct_to_payload(as_req(req), 0, &p, &size), 0u);
    EXPECT_EQ(buf, want);

    Bytes small(need - 1, 0xCC);
    p = small.data();
    size = need - 1;
    EXPECT_EQ(pc_port_fcot_info_req_struct_to_payload(as_req(req), 0, &p, &size), kBadArg);
    // On refusal the needed size is handed back through the same variable, so a caller can retry
    // with a larger buffer. The check after this one shows that nothing was written.
    EXPECT_EQ(size, need);
    EXPECT_EQ(small, Bytes(need - 1, 0xCC));

    // The request above mixes both kinds and would fail in the local decoder anyway. Two local
    // entries give a good payload, which leaves the record's size, 843 where 844 is needed, as the
    // sole reason for refusal.
    const Bytes local_req = make_request({local_if(1), local_if(2)});
    const Bytes payload = encode_request(local_req);
    Bytes rec(843, 0xCC);
    auto *r = reinterpret_cast<pc_port_fcot_info_req_t *>(rec.data());
    uint32_t rsize = 843;
    EXPECT_EQ(pc_port_fcot_info_req_payload_to_struct(&r, &rsize, payload.data(),
                                                      static_cast<uint32_t>(payload.size())),
              kBadArg);
    EXPECT_EQ(rec, Bytes(843, 0xCC));
}

TEST_F(Fcot, DecodeOverAnyBytesGivesWhatADecodeIntoZeroesGives) {
    // Both decoders write the caller's record in full whatever it held: the remote-unit
    // entries' gap (bytes 16 to 27 of the transceiver information), a failed entry and those
    // after it, and the bytes after the last entry are zero; every status is the same.
    using decoder = uint32_t (*)(pc_port_fcot_info_req_t **, uint32_t *, const uint8_t *, uint32_t);
    const struct {
        const char *name;
        decoder decode;
        Bytes req;
    } sets[] = {
        {"local", pc_port_fcot_info_req_payload_to_struct,
         make_request({local_if(1), local_if(2), local_if(3)})},
        {"remote unit", rim_pc_port_fcot_info_req_payload_to_struct,
         make_request({remote_if(1), remote_if(2), remote_if(3)})},
    };
    for (const auto &set : sets) {
        const Bytes payload = encode_request(set.req);
        // Treats the three entries as equally long, so 4 + entry is the end of the first one.
        const size_t entry = (payload.size() - 4) / 3;
        // (A payload of the count alone is refused before anything is written.)
        for (const size_t length : {payload.size(), 4 + entry, 4 + entry + 7, payload.size() - 1}) {
            SCOPED_TRACE(std::string(set.name) + ", " + std::to_string(length) + " bytes");
            // Sixteen bytes more than three entries need, to show that the space after the last
            // entry is cleared too.
            const uint32_t size = 4 + 3 * 420 + 16;
            Bytes zeroed(size, 0);
            Bytes dirty(size, 0xCC);
            uint32_t statuses[2];
            Bytes *bufs[2] = {&zeroed, &dirty};
            for (int k = 0; k < 2; ++k) {
                auto *rec = reinterpret_cast<pc_port_fcot_info_req_t *>(bufs[k]->data());
                // Set anew for each call, since the decoder takes the size through a pointer and
                // may change it.
                uint32_t sz = size;
                statuses[k] = set.decode(&rec, &sz, payload.data(), static_cast<uint32_t>(length));
            }
            EXPECT_EQ(statuses[1], statuses[0]);
            EXPECT_EQ(dirty, zeroed);
        }
    }
}

TEST_F(Fcot, NullArgumentsAndBadSizesAreRefused) {
    const Bytes req = make_request({local_if(1)});
    const Bytes payload = encode_request(req);
    const auto len = static_cast<uint32_t>(payload.size());
    uint8_t *p = nullptr;
    uint32_t size = 0;
    pc_port_fcot_info_req_t *rec = nullptr;
    // Debug printing is switched on first; otherwise the empty output expected below would prove
    // nothing.
    use_pc_debug_printf();
    const std::string out = pctest::capture_stdout([&] {
        EXPECT_EQ(pc_port_fcot_info_req_struct_to_payload(nullptr, 0, &p, &size), kBadArg);
        EXPECT_EQ(pc_port_fcot_info_req_struct_to_payload(as_req(req), 0, nullptr, &size), kBadArg);
        EXPECT_EQ(pc_port_fcot_info_req_struct_to_payload(as_req(req), 0, &p, nullptr), kBadArg);
        for (Decoder d : {pc_port_fcot_info_req_payload_to_struct,
                          rim_pc_port_fcot_info_req_payload_to_struct}) {
            EXPECT_EQ(d(nullptr, &size, payload.data(), len), kBadArg);
            EXPECT_EQ(d(&rec, nullptr, payload.data(), len), kBadArg);
            EXPECT_EQ(d(&rec, &size, nullptr, len), kBadArg);
            // Shorter than the count, or a count whose record size passes 32 bits.
            EXPECT_EQ(d(&rec, &size, payload.data(), 3), kBadArg);
            EXPECT_EQ(d(&rec, &size, payload.data(), 0), kBadArg);
            const Bytes huge = {0x00, 0x9C, 0x09, 0xC1};  // 10226113 x 420 + 4 > 2^32 - 1
            EXPECT_EQ(d(&rec, &size, huge.data(), 4), kBadArg);
        }
        EXPECT_EQ(pc_port_fcot_info_req_get_struct_size(nullptr, 0), 0u);
        EXPECT_EQ(pc_port_fcot_info_req_get_tlv_size(nullptr), 0u);
    });
    EXPECT_EQ(out, "");
    // No refused call may have allocated: both pointers are still null, so there is nothing to
    // free.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(rec, nullptr);

    const Bytes huge = {0x00, 0x9C, 0x09, 0xC1};
    // One less than the refused count: 10226112 * 420 + 4 = 4294967044, which still fits in 32
    // bits. The size comes from the count alone, so four bytes of input are enough.
    const Bytes largest = {0x00, 0x9C, 0x09, 0xC0};
    EXPECT_EQ(pc_port_fcot_info_req_get_struct_size(huge.data(), 0), 0u);
    EXPECT_EQ(pc_port_fcot_info_req_get_struct_size(largest.data(), 0), 10226112u * 420 + 4);
}

TEST_F(Fcot, CountLargerThanTheEntriesIsRefused) {
    // One entry present. A count the bytes could hold fails where the bytes run out, after
    // the entries before it, without handing 0 bytes to the engine (so no family report); a
    // count above (length - 4) / 8 is refused before anything is allocated.
    const Bytes req = make_request({local_if(1)});
    const Bytes good = encode_request(req);
    ASSERT_FALSE(good.empty());
    const auto len = static_cast<uint32_t>(good.size());
    // An entry cannot take less than one 8-byte element header, so the bytes after the count bound
    // the number of entries. The loop tries values on both sides of that bound.
    const uint32_t most = (len - 4) / 8;
    for (uint32_t count : {2u, most, most + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        // A fresh copy for each count, with nothing but the count changed; one entry's bytes are
        // present throughout.
        Bytes payload = good;
        pc::store_be32(payload.data(), count);
        for (auto decode : {pc_port_fcot_info_req_payload_to_struct,
                            rim_pc_port_fcot_info_req_payload_to_struct}) {
            pc_port_fcot_info_req_t *rec = nullptr;
            uint32_t size = 0;
            uint32_t status = 0;
            const std::string err =
                pctest::capture_stderr([&] { status = decode(&rec, &size, payload.data(), len); });
            EXPECT_EQ(rec, nullptr);
            if (count > most) {
                EXPECT_EQ(status, kBadArg);
                EXPECT_EQ(size, 0u);  // refused before the record was sized
                EXPECT_EQ(err, "");
            } else if (decode == pc_port_fcot_info_req_payload_to_struct) {
                EXPECT_EQ(status, kBadArg);
                EXPECT_EQ(err, "");  // entry 0 decoded; the missing ones never reach the engine
            } else {
                // The remote-unit tables do not read the local entry: the engine's status.
                EXPECT_NE(status, 0u);
                EXPECT_NE(status, kBadArg);
            }
        }
    }
}

// Compares the debug text in full, so a change in wording, order or spacing of a message fails
// here. The sizes in the expected text come from the family size functions and not from fixed
// numbers.
TEST_F(Fcot, DebugMessagesByteForByte) {
    const Bytes req = make_request({remote_if(1), local_if(2)});
    const uint32_t a = rim_eth_port_fcot_info_get_tlv_sz(req.data() + 4);
    const uint32_t b = eth_port_fcot_info_get_tlv_sz(req.data() + 424);
    const uint32_t total = 4 + a + b;
    const std::string sa = std::to_string(a), sb = std::to_string(b), st = std::to_string(total);
    const std::string tsz = "pc_port_fcot_info_req_get_tlv_size";
    const std::string enc = "pc_port_fcot_info_req_struct_to_payload";
    // The size function prints a running total: 4 for the count, then 4 + a, then 4 + a + b. The
    // encoder calls it before anything else is checked against the buffer, so these lines also
    // appear when it refuses a small buffer.
    const std::string size_lines = tsz + ":After num_req tlv_size = 4\n" + tsz +
                                   ":After 0 iter tlv_size = " + std::to_string(4 + a) + "\n" +
                                   tsz + ":After 1 iter tlv_size = " + st + "\n";

    use_pc_debug_printf();
    uint8_t *payload = nullptr;
    uint32_t psize = 0;
    std::string out = pctest::capture_stdout([&] {
        ASSERT_EQ(pc_port_fcot_info_req_struct_to_payload(as_req(req), 0, &payload, &psize), 0u);
    });
    // An ASSERT inside the lambda leaves the lambda and not the test, so the pointer is checked
    // again before it is dumped.
    ASSERT_NE(payload, nullptr);
    // The free figure starts at a + b once the count is written, drops to b after entry 0 and
    // reaches 0 after entry 1.
    EXPECT_EQ(out, "Allocating memory\n" + size_lines + "after PC_HTNOL: free " +
                       std::to_string(total - 4) + " payload_size " + st + "\n" + enc +
                       ":added in iter 0  bytes " + sa + " free tlv = " + sb + "\n" + enc +
                       ":added in iter 1  bytes " + sb + " free tlv = 0\n" + enc +
                       ": dumping qbus payload ...\n" + hex_dump(payload, 32));

    // Only local entries, for the local decoder.
    const Bytes lreq = make_request({local_if(3)});
    const Bytes lpayload = encode_request(lreq);
    const std::string c = std::to_string(lpayload.size() - 4);
    for (const auto &[decoder, name] : {std::pair<Decoder, std::string>{
             pc_port_fcot_info_req_payload_to_struct, "pc_port_fcot_info_req_payload_to_struct"}}) {
        // Before C++20 a lambda could not capture a structured binding; the lambdas below use this
        // plain variable.
        const Decoder decode = decoder;
        pc_port_fcot_info_req_t *rec = nullptr;
        uint32_t rsize = 0;
        out = pctest::capture_stdout([&] {
            ASSERT_EQ(decode(&rec, &rsize, lpayload.data(), static_cast<uint32_t>(lpayload.size())),
                      0u);
        });
        ASSERT_NE(rec, nullptr);
        const auto *r = reinterpret_cast<const uint8_t *>(rec);
        EXPECT_EQ(out, "Allocating Memory of size 424 \n" + name + ": Num of req 1\n" + name +
                           ":After 0 iter tlv_size = " + c + "\n" + name +
                           " dump first 32 bytes of struct ...\n" + hex_dump(r, 32));
        // rec still points to the record from the first call, so this call takes the
        // caller's-record path, where 100 is below the 424 needed. The refusal leaves the record
        // to be freed here.
        rsize = 100;
        out = pctest::capture_stdout([&] {
            EXPECT_EQ(decode(&rec, &rsize, lpayload.data(), static_cast<uint32_t>(lpayload.size())),
                      kBadArg);
        });
        EXPECT_EQ(out, name + ": supplied size 100 is less than required size 424\n");
        std::free(rec);
    }

    // The remote-unit decoder failing on the local entry of the mixed request.
    const std::string rname = "rim_pc_port_fcot_info_req_payload_to_struct";
    pc_port_fcot_info_req_t *rec = nullptr;
    uint32_t rsize = 0;
    out = pctest::capture_stdout([&] {
        // Takes the engine's report on standard error, apart from the standard output being
        // compared.
        pctest::Capture err(2);
        EXPECT_NE(rim_pc_port_fcot_info_req_payload_to_struct(&rec, &rsize, payload, psize), 0u);
    });
    // A match at position 0 checks the beginning alone, because the status digits that follow are
    // not fixed here.
    EXPECT_EQ(out.find("Allocating Memory of size 844 \n" + rname + ": Num of req 2\n" + rname +
                       ":After 0 iter tlv_size = " + sa + "\n" + rname +
                       ": faile to convert to stuct iter 1 ret=0x"),
              0u)
        << out;

    // A buffer supplied by the caller, so the expected text has no allocation line: the size lines
    // come first, then the refusal.
    Bytes small(10);
    uint8_t *sp = small.data();
    uint32_t ssize = 10;
    out = pctest::capture_stdout([&] {
        EXPECT_EQ(pc_port_fcot_info_req_struct_to_payload(as_req(req), 0, &sp, &ssize), kBadArg);
    });
    EXPECT_EQ(out,
              size_lines + enc + ":Calculated size " + st + " is not same as provided size 10 \n");
    // Freed this late because the failing remote-unit decode above still reads this payload.
    std::free(payload);
}

TEST_F(Fcot, NothingPrintedWithDebugPrintingOff) {
    const Bytes req = make_request({remote_if(1), local_if(2)});
    const std::string out = pctest::capture_stdout([&] {
        const Bytes payload = encode_request(req);
        // The encoded payload starts with the same big-endian count as the record, so the size
        // function accepts either: two entries give 844.
        EXPECT_EQ(pc_port_fcot_info_req_get_struct_size(payload.data(), 0), 844u);
        const Bytes lpayload = encode_request(make_request({local_if(2)}));
        EXPECT_EQ(decode_request(pc_port_fcot_info_req_payload_to_struct, lpayload).size(), 424u);
    });
    EXPECT_EQ(out, "");
}

TEST_F(Fcot, StructSizeNeverPrints) {
    const Bytes req = make_request({local_if(1)});
    use_pc_debug_printf();
    const std::string out = pctest::capture_stdout(
        [&] { EXPECT_EQ(pc_port_fcot_info_req_get_struct_size(req.data(), 99), 424u); });
    EXPECT_EQ(out, "");
}

}  // namespace
