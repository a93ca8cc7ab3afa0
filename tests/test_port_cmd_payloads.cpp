// Interface configuration payload and queue-index map request: sizes, round trips, byte
// layout and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pc_capture.h"
#include "pc_host.h"
#include "pc_port_cmd.h"
#include "test_port_cmd_fixtures.h"

namespace {

using pctest::Bytes;
using pctest::cfg_cmd;
using pctest::Entry;
using pctest::HeapBuffer;

// Turns requests built as flat big-endian vectors into payloads and back, and compares bytes,
// lengths and statuses at each stage. Both fixtures reset the host before a test and wrap the
// allocating encoder, so a test can work on plain vectors. A null output pointer asks the library
// to allocate, and a HeapBuffer frees the result once its bytes are copied out; a non-null pointer
// names the caller's own buffer, usually filled with 0xEE so that untouched bytes show. Size
// functions are checked against what the encoders write, and the later map tests frame payloads by
// hand to control tags, order and counts.
class IfCfg : public ::testing::Test {
  protected:
    void SetUp() override { pc_host_reset(); }

    // Encodes through the allocating path; fails the test on a nonzero status.
    static Bytes encode(const Bytes &request, bool verify) {
        // Its null pointer selects allocation. The destructor frees the buffer on return, after
        // the returned vector has taken its copy of the bytes.
        HeapBuffer out;
        uint32_t len = 0;
        const uint32_t st =
            pc_port_cmd_if_cfg_all_struct_to_payload(request.data(), 0, &out.p, &len, verify);
        // EXPECT rather than ASSERT, because a fatal GoogleTest assertion can't be used in a
        // function that returns a value. A failed call is recorded here and yields an empty
        // vector.
        EXPECT_EQ(st, 0u);
        // The separate size function must agree with the length the encoder reports, since callers
        // use it to size their own buffers.
        EXPECT_EQ(len, pc_port_cmd_if_cfg_get_all_tlv_size(request.data(), verify));
        return st == 0 ? Bytes(out.p, out.p + len) : Bytes{};
    }

    // Counterpart of encode through the allocating decoder. With `verify` true the
    // affected-interface list is decoded too; with false the result ends in an empty list.
    static Bytes decode(const Bytes &payload, bool verify) {
        HeapBuffer out;
        uint32_t len = 0;
        const uint32_t st = pc_port_cmd_if_cfg_all_payload_to_struct(
            payload.data(), static_cast<uint32_t>(payload.size()), &out.p, &len, verify);
        EXPECT_EQ(st, 0u);
        return st == 0 ? Bytes(out.p, out.p + len) : Bytes{};
    }
};

// Entries with three, no and four commands: the empty one in the middle makes the decoder find the
// third entry straight after a bare 12-byte entry head. Record sizes run from 20 to 50 bytes,
// including the odd 21. The builder leaves the rest of each command zero, so a round trip also
// shows that decoding leaves zeros there.
const std::vector<Entry> kEntries = {
    {0x11111111,
     0x22222222,
     {cfg_cmd(PORT_CMD_SPEED, 20, 1), cfg_cmd(PORT_CMD_SUPPRESS, 24, 2),
      cfg_cmd(PORT_CMD_MATCH_ADDR, 32, 3)}},
    {0x33333333, 0x44444444, {}},
    {0x55555555,
     0x66666666,
     {cfg_cmd(PORT_CMD_GET_TDR, 50, 4), cfg_cmd(PORT_CMD_MICRO_BURST, 48, 5),
      cfg_cmd(PORT_CMD_EDGE_FORCE_TIMEOUT, 21, 6), cfg_cmd(PORT_CMD_CORE_SPEED_PERCENT, 21, 7)}},
};

TEST_F(IfCfg, BothFormsRoundTrip) {
    struct Case {
        const char *what;
        std::vector<Entry> entries;
        std::vector<uint32_t> aff;
    };
    // The last case has a list but no entries, so list handling is tested apart from entry
    // handling.
    const Case cases[] = {
        {"no entries", {}, {}},
        {"one empty entry", {{1, 2, {}}}, {}},
        {"three entries", kEntries, {}},
        {"three entries and a list", kEntries, {0xA0000001, 0xA0000002, 0xA0000003}},
        {"list only", {}, {7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes request = pctest::if_cfg_request(0xC0FFEE42, c.entries, c.aff);
        const Bytes plain = encode(request, false);
        const Bytes verify = encode(request, true);
        EXPECT_EQ(plain, verify) << "both encoders write the same bytes";
        // Must stay fatal: the next line reads 8 payload bytes, and a failed encode returns an
        // empty vector.
        ASSERT_GE(plain.size(), 8u);
        // The head, entry count and word, goes into the payload unframed and unchanged.
        EXPECT_TRUE(std::equal(request.begin(), request.begin() + 8, plain.begin()));

        // The encoders agree, so the difference lies in decoding. For the case with three list
        // words the verify form returns the whole request, 12 bytes more than the plain form does.
        EXPECT_EQ(decode(verify, true), request);
        // The plain decoder ignores the list and leaves the empty one.
        const Bytes without_list = pctest::if_cfg_request(0xC0FFEE42, c.entries, {});
        EXPECT_EQ(decode(plain, false), without_list);
        EXPECT_EQ(
            pc_port_cmd_if_cfg_get_struct_size(plain.data(), static_cast<uint32_t>(plain.size())),
            without_list.size());
        EXPECT_EQ(pc_port_cmd_if_cfg_verify_get_struct_size(plain.data(),
                                                            static_cast<uint32_t>(plain.size())),
                  request.size());
    }
}

TEST_F(IfCfg, EmptyRequestIsItsHeadAndTheEmptyList) {
    const Bytes request = pctest::if_cfg_request(0x01020304, {}, {});
    ASSERT_EQ(request.size(), 12u);
    const Bytes payload = encode(request, false);
    // With no entries the list's count word directly follows the 8-byte head, so the list record
    // starts at offset 8 of the request.
    const uint32_t list_size = port_cfg_aff_intf_list_get_tlv_sz(request.data() + 8);
    ASSERT_EQ(payload.size(), 8u + list_size);
    EXPECT_EQ(pc::load_be32(payload.data()), 0u);
    EXPECT_EQ(pc::load_be32(payload.data() + 4), 0x01020304u);
    EXPECT_EQ(
        pc_port_cmd_if_cfg_get_struct_size(payload.data(), static_cast<uint32_t>(payload.size())),
        12u);
    EXPECT_EQ(pc_port_cmd_if_cfg_get_tlv_size(request.data()), payload.size());
    EXPECT_EQ(pc_port_cmd_if_cfg_verify_get_tlv_size(request.data()), payload.size());
}

TEST_F(IfCfg, CallerBuffersMustHoldWhatIsWritten) {
    // A list of two words is included so that the verify form has more to write than the entries
    // alone.
    const Bytes request = pctest::if_cfg_request(9, kEntries, {5, 6});
    const uint32_t psize = pc_port_cmd_if_cfg_verify_get_tlv_size(request.data());
    ASSERT_GT(psize, 0u);
    // Encode into a buffer one byte short: refused, nothing written.
    Bytes small(psize - 1, 0xEE);
    // The pointer and the length are both passed by address: on entry they name the caller's
    // buffer and its capacity. Both are set again before each call below, so no call depends on
    // what the previous one left in them.
    uint8_t *p = small.data();
    uint32_t len = psize - 1;
    EXPECT_EQ(pc_port_cmd_if_cfg_verify_struct_to_payload(request.data(), 0, &p, &len),
              PC_PORT_CMD_E_BAD_ARG);
    EXPECT_EQ(small, Bytes(psize - 1, 0xEE));
    // The exact size works and gives the allocating path's bytes.
    Bytes exact(psize, 0xEE);
    p = exact.data();
    len = psize;
    ASSERT_EQ(pc_port_cmd_if_cfg_verify_struct_to_payload(request.data(), 0, &p, &len), 0u);
    EXPECT_EQ(exact, encode(request, true));

    // Decode into a buffer one byte short: refused, nothing written.
    Bytes rsmall(request.size() - 1, 0xEE);
    p = rsmall.data();
    len = static_cast<uint32_t>(rsmall.size());
    EXPECT_EQ(pc_port_cmd_if_cfg_verify_payload_to_struct(exact.data(), psize, &p, &len),
              PC_PORT_CMD_E_BAD_ARG);
    EXPECT_EQ(rsmall, Bytes(request.size() - 1, 0xEE));
    // A larger buffer is zeroed over its stated length and filled.
    Bytes rbig(request.size() + 6, 0xEE);
    p = rbig.data();
    len = static_cast<uint32_t>(rbig.size());
    ASSERT_EQ(pc_port_cmd_if_cfg_verify_payload_to_struct(exact.data(), psize, &p, &len), 0u);
    EXPECT_TRUE(std::equal(request.begin(), request.end(), rbig.begin()));
    EXPECT_EQ(Bytes(rbig.end() - 6, rbig.end()), Bytes(6, 0));
}

TEST_F(IfCfg, BadArgumentsGetTheirStatus) {
    const Bytes request = pctest::if_cfg_request(9, kEntries, {});
    const Bytes payload = encode(request, false);
    const auto plen = static_cast<uint32_t>(payload.size());
    // Stays null through the whole test. With valid arguments these calls would allocate, so each
    // one spoils a single argument and leaves the others good.
    uint8_t *p = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(pc_port_cmd_if_cfg_struct_to_payload(nullptr, 0, &p, &len), PC_PORT_CMD_E_BAD_ARG);
    EXPECT_EQ(pc_port_cmd_if_cfg_struct_to_payload(request.data(), 0, nullptr, &len),
              PC_PORT_CMD_E_BAD_ARG);
    EXPECT_EQ(pc_port_cmd_if_cfg_struct_to_payload(request.data(), 0, &p, nullptr),
              PC_PORT_CMD_E_BAD_ARG);
    EXPECT_EQ(pc_port_cmd_if_cfg_payload_to_struct(nullptr, plen, &p, &len), PC_PORT_CMD_E_BAD_ARG);
    EXPECT_EQ(pc_port_cmd_if_cfg_payload_to_struct(payload.data(), 0, &p, &len),
              PC_PORT_CMD_E_BAD_ARG);
    EXPECT_EQ(pc_port_cmd_if_cfg_payload_to_struct(payload.data(), plen, nullptr, &len),
              PC_PORT_CMD_E_BAD_ARG);
    EXPECT_EQ(pc_port_cmd_if_cfg_payload_to_struct(payload.data(), plen, &p, nullptr),
              PC_PORT_CMD_E_BAD_ARG);
    // Lengths 1 to 7 can't hold the 8-byte head. The size function reports these as 0, while the
    // decoder returns a status.
    for (uint32_t short_len = 1; short_len < 8; ++short_len) {
        Bytes head(payload.begin(), payload.begin() + short_len);
        EXPECT_EQ(pc_port_cmd_if_cfg_payload_to_struct(head.data(), short_len, &p, &len),
                  PC_PORT_CMD_E_BAD_ARG);
        EXPECT_EQ(pc_port_cmd_if_cfg_get_struct_size(head.data(), short_len), 0u);
    }
    // None of the refused calls above may have allocated, or the buffer would leak here.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(pc_port_cmd_if_cfg_get_tlv_size(nullptr), 0u);
    EXPECT_EQ(pc_port_cmd_if_cfg_get_struct_size(nullptr, plen), 0u);
    EXPECT_EQ(pc_port_cmd_if_cfg_get_struct_size(payload.data(), 0), 0u);
}

TEST_F(IfCfg, MalformedPayloadsHaveNoRequestSize) {
    const Bytes request = pctest::if_cfg_request(9, kEntries, {1, 2});
    const Bytes good = encode(request, true);
    struct Case {
        const char *what;
        Bytes payload;
        bool verify;
    };
    std::vector<Case> cases;
    // Every truncation of the entries; for the verify form also of the list.
    const size_t list_start =
        good.size() - port_cfg_aff_intf_list_get_tlv_sz(request.data() + request.size() - 12);
    // Cuts fall at 9, 16, 23 and so on, so the head is always whole and still announces three
    // entries.
    for (size_t cut = 9; cut < good.size(); cut += 7) {
        cases.push_back({"truncated", Bytes(good.begin(), good.begin() + cut), true});
        // A cut at or after list_start leaves all the entries whole. The plain form ignores the
        // list and would accept such a payload, so it is not a bad case for it.
        if (cut < list_start) {
            cases.push_back({"truncated plain", Bytes(good.begin(), good.begin() + cut), false});
        }
    }
    Bytes more = good;
    pc::store_be32(more.data(), 4);  // one entry more than present
    cases.push_back({"count above entries", more, false});
    // At 12 bytes or more an entry, this count gives a total far beyond 32 bits, so a size must
    // not come from a wrapped product.
    Bytes huge = good;
    pc::store_be32(huge.data(), 0xFFFFFFFF);
    cases.push_back({"count 2^32-1", huge, false});
    Bytes junk = good;
    // Starting at 8 keeps the head, so the count of 3 still holds and the damage lies in the
    // encoded entries and list.
    for (size_t i = 8; i < junk.size(); ++i) {
        junk[i] ^= 0x5A;
    }
    cases.push_back({"scrambled entries", junk, false});

    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.payload.size()));
        const auto len = static_cast<uint32_t>(c.payload.size());
        uint8_t *p = nullptr;
        // A nonzero start value, so the 0 expected below can only come from the call having
        // written it.
        uint32_t rlen = 0x1234;
        pctest::capture_stderr([&] {
            // Size 0 is how the size function reports a malformed payload, and the decoder turns
            // the same finding into its zero-size status.
            EXPECT_EQ(pc_port_cmd_if_cfg_get_all_struct_size(c.payload.data(), len, c.verify), 0u);
            EXPECT_EQ(pc_port_cmd_if_cfg_all_payload_to_struct(c.payload.data(), len, &p, &rlen,
                                                               c.verify),
                      PC_PORT_CMD_E_ZERO_SIZE);
        });
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(rlen, 0u);
        // A caller's buffer is refused the same way and left untouched.
        Bytes buf(4096, 0xEE);
        p = buf.data();
        rlen = static_cast<uint32_t>(buf.size());
        pctest::capture_stderr([&] {
            EXPECT_EQ(pc_port_cmd_if_cfg_all_payload_to_struct(c.payload.data(), len, &p, &rlen,
                                                               c.verify),
                      PC_PORT_CMD_E_ZERO_SIZE);
        });
        EXPECT_EQ(buf, Bytes(4096, 0xEE));
    }
}

TEST_F(IfCfg, EntriesAboveTheScratchLimitAreRefused) {
    // The largest entry accepted decodes; one more command makes the request size 0.
    for (uint32_t m : {PC_PORT_CMD_IF_CFG_MAX_CMDS, PC_PORT_CMD_IF_CFG_MAX_CMDS + 1}) {
        Entry e{1, 2, {}};
        for (uint32_t i = 0; i < m; ++i) {
            // The seed wraps at 256, which is harmless: it just varies the record contents from
            // command to command.
            e.cmds.push_back(cfg_cmd(PORT_CMD_MTU, 20, static_cast<uint8_t>(i)));
        }
        const Bytes request = pctest::if_cfg_request(3, {e}, {});
        // encode expects status 0 on both passes, so the limit belongs to the decoding side: an
        // entry can be encoded that the decoder then refuses.
        const Bytes payload = encode(request, false);
        const auto len = static_cast<uint32_t>(payload.size());
        if (m <= PC_PORT_CMD_IF_CFG_MAX_CMDS) {
            EXPECT_EQ(pc_port_cmd_if_cfg_get_struct_size(payload.data(), len), request.size());
            EXPECT_EQ(decode(payload, false), request);
        } else {
            EXPECT_EQ(pc_port_cmd_if_cfg_get_struct_size(payload.data(), len), 0u);
        }
    }
    // The list has a limit of its own, tested with no entries so that the entry limit plays no
    // part. An accepted request is 12 + 4 * k bytes.
    for (uint32_t k : {PC_PORT_CMD_IF_CFG_MAX_AFF_INTF, PC_PORT_CMD_IF_CFG_MAX_AFF_INTF + 1}) {
        const Bytes request = pctest::if_cfg_request(3, {}, std::vector<uint32_t>(k, 0xAB));
        const Bytes payload = encode(request, true);
        const auto len = static_cast<uint32_t>(payload.size());
        EXPECT_EQ(pc_port_cmd_if_cfg_verify_get_struct_size(payload.data(), len),
                  k <= PC_PORT_CMD_IF_CFG_MAX_AFF_INTF ? request.size() : 0u);
        // The plain form does not decode the list, whatever its length.
        EXPECT_EQ(pc_port_cmd_if_cfg_get_struct_size(payload.data(), len), 12u);
    }
}

TEST_F(IfCfg, ACommandWithoutRecordFailsTheEncoderWithTheCallbacksStatus) {
    // The command sizes as empty contents, so the payload has a size; encoding it then fails
    // in the user-defined field, and the allocated payload stays with the caller.
    const Bytes request =
        pctest::if_cfg_request(1, {{1, 2, {cfg_cmd(PORT_CMD_OPER_MAC_PARAM, 20, 1)}}}, {});
    const uint32_t size = pc_port_cmd_if_cfg_get_tlv_size(request.data());
    EXPECT_GT(size, 0u);
    HeapBuffer out;
    // A start value that the real size should replace. The length is set even though encoding
    // fails, so a caller must go by the status and not by the length.
    uint32_t len = 99;
    pctest::capture_stderr([&] {
        EXPECT_EQ(pc_port_cmd_if_cfg_struct_to_payload(request.data(), 0, &out.p, &len),
                  PC_PORT_CMD_E_NO_CMD);
    });
    EXPECT_EQ(len, size);
    // A failed encode can still hand back memory, and the caller has to free it; here the
    // HeapBuffer does so.
    EXPECT_NE(out.p, nullptr);
}

// ---- queue-index map request ----

class VqiMap : public ::testing::Test {
  protected:
    void SetUp() override { pc_host_reset(); }

    // Encodes through the allocating path and returns a copy of the bytes, or an empty vector on
    // failure. The count of bytes used must equal the allocated length, so no slack is left at the
    // end.
    static Bytes encode(const Bytes &request) {
        HeapBuffer out;
        uint32_t len = 0;
        uint32_t used = 0;
        const uint32_t st =
            ldi_alloc_if_index_vqi_map_req_struct_to_tlv(request.data(), &out.p, &len, 0, &used);
        EXPECT_EQ(st, 0u);
        EXPECT_EQ(used, len);
        return st == 0 ? Bytes(out.p, out.p + len) : Bytes{};
    }
};

TEST_F(VqiMap, PayloadLayoutOffsetByOffset) {
    for (uint32_t a : {0u, 3u}) {
        SCOPED_TRACE(a);
        const Bytes request = pctest::vqi_map_request(0xDEADBEEF, a, 2, 0x30);
        // The second list's position depends on the first: 4 bytes of word, 4 of count and 10 for
        // each interface entry. Three entries give 8 + 30 = 38, none give 8.
        const uint32_t off = ldi_alloc_if_vqi_map_info_get_vqi_ldi_offset(request.data());
        EXPECT_EQ(off, a == 0 ? 8u : 38u);
        // The first list's record begins at its count, just after the request's word.
        const uint32_t l1 = if_index_vqi_map_info_get_tlv_sz(request.data() + 4);
        const uint32_t l2 = vqi_map_info_get_tlv_sz(request.data() + off);
        const Bytes payload = encode(request);
        // The fixed 20 bytes are the element count (4), the word's element (4 of header and 4 of
        // value) and the headers of the two lists (4 each).
        ASSERT_EQ(payload.size(), 20u + l1 + l2);
        EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_get_tlv_size(request.data()), payload.size());

        const uint8_t *p = payload.data();
        // A 32-bit element count comes first, then each element as a 16-bit tag, a 16-bit length
        // and its contents. Tags 40, 41 and 42 carry the word, the interface list and the map
        // list.
        EXPECT_EQ(pc::load_be32(p + 0), 3u);
        EXPECT_EQ(pc::load_be16(p + 4), 40u);
        EXPECT_EQ(pc::load_be16(p + 6), 4u);
        EXPECT_EQ(pc::load_be32(p + 8), 0xDEADBEEFu);
        EXPECT_EQ(pc::load_be16(p + 12), 41u);
        EXPECT_EQ(pc::load_be16(p + 14), l1);
        Bytes list1(l1), list2(l2);
        // Each list is encoded on its own and compared with the matching slice of the payload, so
        // the check covers contents without spelling out their encoding. Cursor and free count are
        // passed by address and are set again for the second list.
        uint8_t *c = list1.data();
        uint32_t free_count = l1, written = 0;
        ASSERT_EQ(if_index_vqi_map_info_to_tlv(request.data() + 4, &c, &free_count, 0, &written, 1),
                  0u);
        EXPECT_TRUE(std::equal(list1.begin(), list1.end(), p + 16));
        EXPECT_EQ(pc::load_be16(p + 16 + l1), 42u);
        EXPECT_EQ(pc::load_be16(p + 18 + l1), l2);
        c = list2.data();
        free_count = l2;
        ASSERT_EQ(vqi_map_info_to_tlv(request.data() + off, &c, &free_count, 0, &written, 1), 0u);
        EXPECT_TRUE(std::equal(list2.begin(), list2.end(), p + 20 + l1));
    }
}

TEST_F(VqiMap, RoundTrips) {
    struct Case {
        uint32_t a, b;
    };
    // Each list is empty at least once while the other is not. The last case gives a request of 16
    // + 10000 + 6000 = 16016 bytes.
    const Case cases[] = {{0, 0}, {3, 0}, {0, 4}, {3, 2}, {1000, 500}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + "/" + std::to_string(c.b));
        const Bytes request = pctest::vqi_map_request(0x0A0B0C0D, c.a, c.b, 0x11);
        ASSERT_EQ(request.size(), 16u + 10 * c.a + 12 * c.b);
        const Bytes payload = encode(request);
        // Fatal, because the size function below takes no length and would read from an empty
        // vector.
        ASSERT_FALSE(payload.empty());
        EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_get_struct_size(payload.data()), request.size());
        HeapBuffer back;
        ASSERT_EQ(ldi_alloc_if_index_vqi_map_req_tlv_to_struct(
                      &back.p, payload.data(), static_cast<uint32_t>(payload.size())),
                  0u);
        // The allocated request is not cleared: bytes 9 to 11 of each map entry, which no row
        // carries, are left as they were.
        Bytes got(back.p, back.p + request.size());
        // Map entries start after the word, the first count, the interface entries, the tag word
        // and the second count. With 3 interface entries that is 46, so the bytes cleared in the
        // first map entry are 55 to 57.
        const size_t map_entries = 16 + 10 * c.a;
        for (uint32_t i = 0; i < c.b; ++i) {
            std::fill_n(got.begin() + map_entries + 12 * i + 9, 3, 0);
        }
        EXPECT_EQ(got, request);
        // Into a caller's (zeroed) buffer of exactly the request size.
        Bytes mine(request.size(), 0);
        uint8_t *p = mine.data();
        ASSERT_EQ(ldi_alloc_if_index_vqi_map_req_tlv_to_struct(
                      &p, payload.data(), static_cast<uint32_t>(payload.size())),
                  0u);
        EXPECT_EQ(mine, request);
    }
}

TEST_F(VqiMap, TableDescribesTheRequestWithAnEmptyInterfaceList) {
    // With both lists empty the request is four words: the word, a count of 0, the tag word and a
    // count of 0.
    const Bytes request = pctest::vqi_map_request(0x12345678, 0, 0, 1);
    ASSERT_EQ(request.size(), 16u);
    const uint32_t size = ldi_alloc_if_vqi_map_info_get_tlv_sz(request.data());
    Bytes tlv(size);
    uint8_t *c = tlv.data();
    uint32_t free_count = size, written = 0;
    ASSERT_EQ(ldi_alloc_if_vqi_map_info_to_tlv(request.data(), &c, &free_count, 0, &written, 1),
              0u);
    // The 0xEE fill means equality holds only if all 16 bytes were written.
    Bytes back(16, 0xEE);
    void *dest = back.data();
    ASSERT_EQ(ldi_alloc_if_vqi_map_info_to_struct(&dest, tlv.data(), size, 1), 0u);
    EXPECT_EQ(back, request);
}

TEST_F(VqiMap, EncoderRefusesBadArgumentsAndSmallBuffers) {
    const Bytes request = pctest::vqi_map_request(1, 3, 2, 5);
    const uint32_t size = ldi_alloc_if_index_vqi_map_req_get_tlv_size(request.data());
    // Two non-empty lists must add something to the 20 bytes of framing. This also keeps `size -
    // 1` below from wrapping.
    ASSERT_GT(size, 20u);
    uint8_t *p = nullptr;
    uint32_t len = 0, used = 77;
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_struct_to_tlv(nullptr, &p, &len, 0, &used),
              PC_PORT_CMD_E_BAD_ARG);
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_struct_to_tlv(request.data(), nullptr, &len, 0, &used),
              PC_PORT_CMD_E_BAD_ARG);
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_struct_to_tlv(request.data(), &p, nullptr, 0, &used),
              PC_PORT_CMD_E_BAD_ARG);
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_struct_to_tlv(request.data(), &p, &len, 0, nullptr),
              PC_PORT_CMD_E_BAD_ARG);
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_get_tlv_size(nullptr), 0u);

    Bytes small(size - 1, 0xEE);
    p = small.data();
    len = size - 1;
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_struct_to_tlv(request.data(), &p, &len, 0, &used),
              PC_PORT_CMD_E_BAD_ARG);
    // Since `used` began at 77, a 0 shows that refused calls do not leave an old count behind.
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(small, Bytes(size - 1, 0xEE));
    Bytes exact(size);
    p = exact.data();
    len = size;
    ASSERT_EQ(ldi_alloc_if_index_vqi_map_req_struct_to_tlv(request.data(), &p, &len, 0, &used), 0u);
    EXPECT_EQ(used, size);
    EXPECT_EQ(exact, encode(request));
}

TEST_F(VqiMap, ListsTooLongForTheirElementLengthAreRefused) {
    // Every entry takes at least its 10 bytes, so 6,600 entries are surely too many.
    auto list_size = [](uint32_t a) {
        return if_index_vqi_map_info_get_tlv_sz(pctest::vqi_map_request(0, a, 0, 0).data() + 4);
    };
    uint32_t a = 100;
    // Looks for the first multiple of 100 whose encoded list no longer fits a 16-bit length. The
    // bound of 6600 ends the search: 6600 * 10 = 66000 is already above 65535. A size of 0 also
    // stops it, and the assertion after the loop then fails.
    while (a < 6600 && list_size(a) != 0 && list_size(a) <= 0xFFFF) {
        a += 100;
    }
    ASSERT_GT(list_size(a), 0xFFFFu);
    const Bytes too_long = pctest::vqi_map_request(0, a, 0, 0);
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_get_tlv_size(too_long.data()), 0u);
    HeapBuffer out;
    uint32_t len = 0, used = 0;
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_struct_to_tlv(too_long.data(), &out.p, &len, 0, &used),
              PC_PORT_CMD_E_BAD_ARG);
    // The refusal comes before any allocation.
    EXPECT_EQ(out.p, nullptr);
    // The longest list that fits still round trips.
    const Bytes fits = pctest::vqi_map_request(0, a - 100, 0, 0);
    const Bytes payload = encode(fits);
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_get_struct_size(payload.data()), fits.size());
}

// Hand-framed payloads around the lists of a real request.
struct Framed {
    // The value 9 in big-endian order, matching the word of the request that framed_parts builds.
    Bytes word = {0, 0, 0, 9};
    Bytes list1, list2;
};

// Encodes the two lists of a request with two interface entries and one map entry.
// DecoderAcceptsOnlyTheThreeElementsInOrder builds its expected result with the same arguments, so
// both places must change together.
Framed framed_parts() {
    const Bytes request = pctest::vqi_map_request(9, 2, 1, 3);
    Framed f;
    const uint32_t off = ldi_alloc_if_vqi_map_info_get_vqi_ldi_offset(request.data());
    // Pairs each record's address in the request with the vector to fill. The second record lies
    // at 8 + 2 * 10 = 28.
    for (auto [rec, out] :
         {std::pair{request.data() + 4, &f.list1}, std::pair{request.data() + off, &f.list2}}) {
        const bool first = out == &f.list1;
        const uint32_t size =
            first ? if_index_vqi_map_info_get_tlv_sz(rec) : vqi_map_info_get_tlv_sz(rec);
        // Sized before data() is taken, since resizing may move the storage.
        out->resize(size);
        uint8_t *c = out->data();
        uint32_t free_count = size, written = 0;
        const uint32_t st = first
                                ? if_index_vqi_map_info_to_tlv(rec, &c, &free_count, 0, &written, 1)
                                : vqi_map_info_to_tlv(rec, &c, &free_count, 0, &written, 1);
        EXPECT_EQ(st, 0u);
    }
    return f;
}

// Appends one element: tag and length, both 16-bit big-endian, then the contents. Tag 42 with 300
// bytes gives 00 2A 01 2C and the bytes. The length is cut to 16 bits, so contents must stay
// within 65535 bytes.
void put_elem(Bytes &out, uint16_t tag, const Bytes &contents) {
    const uint8_t h[4] = {static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag),
                          static_cast<uint8_t>(contents.size() >> 8),
                          static_cast<uint8_t>(contents.size())};
    out.insert(out.end(), h, h + 4);
    out.insert(out.end(), contents.begin(), contents.end());
}

// The count is written as given, not taken from `elems`, so a case can announce fewer or more
// elements than follow.
Bytes frame(uint32_t count, const std::vector<std::pair<uint16_t, Bytes>> &elems) {
    Bytes out;
    pctest::put32(out, count);
    for (const auto &[tag, contents] : elems) {
        put_elem(out, tag, contents);
    }
    return out;
}

TEST_F(VqiMap, DecoderAcceptsOnlyTheThreeElementsInOrder) {
    const Framed f = framed_parts();
    // 16 + 20 + 12 = 48 bytes, which is also the size of the buffer handed to the decoder.
    const uint32_t expected = 16 + 10 * 2 + 12 * 1;
    struct Case {
        const char *what;
        Bytes payload;
        bool ok;
    };
    const Bytes extra = {1, 2, 3};
    // Elements with other tags count towards the total: the case with tags 7 and 99 announces 5.
    // Except in the last case, the count never exceeds the elements present, which matters because
    // the size function gets no payload length.
    const Case cases[] = {
        {"as encoded", frame(3, {{40, f.word}, {41, f.list1}, {42, f.list2}}), true},
        {"other tags skipped",
         frame(5, {{7, extra}, {40, f.word}, {41, f.list1}, {99, {}}, {42, f.list2}}), true},
        {"trailing element", frame(4, {{40, f.word}, {41, f.list1}, {42, f.list2}, {5, extra}}),
         true},
        {"42 before 41", frame(3, {{40, f.word}, {42, f.list2}, {41, f.list1}}), false},
        {"word last", frame(3, {{41, f.list1}, {42, f.list2}, {40, f.word}}), false},
        {"41 twice", frame(4, {{40, f.word}, {41, f.list1}, {41, f.list1}, {42, f.list2}}), false},
        {"40 twice", frame(4, {{40, f.word}, {40, f.word}, {41, f.list1}, {42, f.list2}}), false},
        {"missing 42", frame(2, {{40, f.word}, {41, f.list1}}), false},
        {"count short of 42", frame(2, {{40, f.word}, {41, f.list1}, {42, f.list2}}), false},
        {"word of 3 bytes", frame(3, {{40, {0, 0, 9}}, {41, f.list1}, {42, f.list2}}), false},
        {"list with a trailing byte",
         frame(3, {{40, f.word},
                   {41,
                    [&] {
                        // The element's length includes the extra byte, so the framing is
                        // consistent and the surplus can be noticed only when the list itself is
                        // decoded.
                        Bytes b = f.list1;
                        b.push_back(0);
                        return b;
                    }()},
                   {42, f.list2}}),
         false},
        {"count above the limit",
         frame(LDI_VQI_MAP_MAX_ELEMS + 1, {{40, f.word}, {41, f.list1}, {42, f.list2}}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto len = static_cast<uint32_t>(c.payload.size());
        std::string err;
        uint32_t size = 0;
        uint32_t st = 0;
        Bytes buf(expected, 0xEE);
        uint8_t *p = buf.data();
        err = pctest::capture_stderr([&] {
            size = ldi_alloc_if_index_vqi_map_req_get_struct_size(c.payload.data());
            st = ldi_alloc_if_index_vqi_map_req_tlv_to_struct(&p, c.payload.data(), len);
        });
        if (c.ok) {
            EXPECT_EQ(size, expected);
            EXPECT_EQ(st, 0u);
            // The three uncarried bytes of the single map entry are at 45 to 47. The decoder
            // doesn't clear a caller's buffer here, so they keep the 0xEE fill.
            Bytes want = pctest::vqi_map_request(9, 2, 1, 3);
            std::fill_n(want.begin() + 16 + 20 + 9, 3, 0xEE);  // carried by no row
            EXPECT_EQ(buf, want);
        } else {
            EXPECT_NE(st, 0u);
            // For a list with a surplus byte just a nonzero status is required: its size and the
            // buffer's contents are left unchecked.
            if (std::strcmp(c.what, "list with a trailing byte") != 0) {
                // Refused before anything is written.
                EXPECT_EQ(size, 0u);
                EXPECT_EQ(st, PC_PORT_CMD_E_BAD_ARG);
                EXPECT_EQ(buf, Bytes(expected, 0xEE));
            }
        }
    }
}

TEST_F(VqiMap, DecoderStaysInsideThePayload) {
    const Framed f = framed_parts();
    const Bytes good = frame(3, {{40, f.word}, {41, f.list1}, {42, f.list2}});
    // Every truncation is refused: the element lengths are checked against the payload.
    for (uint32_t len = 1; len < good.size(); ++len) {
        Bytes cut(good.begin(), good.begin() + len);  // exact-size copy for the sanitizer
        Bytes buf(64, 0xEE);
        uint8_t *p = buf.data();
        pctest::capture_stderr([&] {
            EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_tlv_to_struct(&p, cut.data(), len),
                      PC_PORT_CMD_E_BAD_ARG)
                << len;
        });
        EXPECT_EQ(buf, Bytes(64, 0xEE)) << len;
    }
    // An element length running past the end of the payload.
    Bytes longer = good;
    // Offset 14 is the length field of the interface list: 4 bytes of count, 8 for the word's
    // element, then 2 of tag.
    pc::store_be16(longer.data() + 14, static_cast<uint16_t>(f.list1.size() + 200));
    uint8_t *p = nullptr;
    pctest::capture_stderr([&] {
        EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_tlv_to_struct(
                      &p, longer.data(), static_cast<uint32_t>(longer.size())),
                  PC_PORT_CMD_E_BAD_ARG);
    });
    // A null pointer was passed, so the decoder would have allocated had it accepted the payload.
    EXPECT_EQ(p, nullptr);
}

TEST_F(VqiMap, EmptyAndNullPayloads) {
    const Bytes empty = {0, 0, 0, 0};
    uint8_t *p = nullptr;
    // Size 0 is returned both for a valid payload of no elements and for a refused one, so a
    // caller must look at the decoder's status to tell them apart.
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_get_struct_size(empty.data()), 0u);
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_tlv_to_struct(&p, empty.data(), 4), 0u);
    EXPECT_EQ(p, nullptr) << "count 0 allocates nothing";
    Bytes mine(8, 0xEE);
    p = mine.data();
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_tlv_to_struct(&p, empty.data(), 4), 0u);
    EXPECT_EQ(mine, Bytes(8, 0xEE)) << "count 0 writes nothing";

    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_get_struct_size(nullptr), 0u);
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_tlv_to_struct(nullptr, empty.data(), 4),
              PC_PORT_CMD_E_BAD_ARG);
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_tlv_to_struct(&p, nullptr, 4), PC_PORT_CMD_E_BAD_ARG);
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_tlv_to_struct(&p, empty.data(), 0),
              PC_PORT_CMD_E_BAD_ARG);
    // Three bytes can't hold the element count, so the length is refused even though the buffer
    // really has four.
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_tlv_to_struct(&p, empty.data(), 3),
              PC_PORT_CMD_E_BAD_ARG);
}

}  // namespace
