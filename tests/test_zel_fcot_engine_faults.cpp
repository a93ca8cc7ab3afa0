// Engine faults that a well-behaved engine never shows, for the security-tag and transceiver
// payload functions: an encode that fails after the payload was allocated, an encode that
// claims more bytes than it was given, and a decoded record whose encoded size exceeds the
// bytes it was decoded from. This executable stands in for the engine functions that the
// payload functions call and forwards to the real engine unless a fault is armed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc_bytes.h"
#include "pc_capture.h"
#include "pc_fcot.h"
#include "pc_host.h"
#include "pc_zel.h"

namespace {

constexpr uint32_t kFault = 0x40E7FFF0u;
constexpr uint32_t kBadArg = 0x40E50003u;

struct Faults {
    const pc_tlv_tbl_t *table = nullptr;  // the faults apply to this table only
    // Counts down on each encode of the table and stays at 0 once it has fired, so one arming
    // fails exactly one encode.
    uint32_t fail_encode_nth = 0;         // fail its n-th encode (1 = the next)
    bool overclaim = false;               // its encodes report one byte more than the room
    uint32_t size_bonus = 0;              // added to its codex_table_size
};
Faults g_faults;

template <typename Fn>
Fn real(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" uint32_t codex_table_convert_struct_to_tlv(uint8_t **cursor_ptr, uint32_t *remaining_ptr,
                                                      const pc_tlv_tbl_t *table, const void *record,
                                                      uint32_t a4, uint32_t *written_ptr,
                                                      uint32_t a6) {
    using Fn = decltype(&codex_table_convert_struct_to_tlv);
    static const Fn next = real<Fn>("codex_table_convert_struct_to_tlv");
    // The order of the conditions matters: the count drops only for the armed table and only while
    // nonzero, so it can't wrap below 0. With 3 armed, two encodes pass (3 to 2, 2 to 1) and the
    // third brings it to 0 and fails. Returning here skips the real engine, so the cursor, the
    // room and the written count stay as the caller left them.
    if (table == g_faults.table && g_faults.fail_encode_nth != 0 &&
        --g_faults.fail_encode_nth == 0) {
        return kFault;
    }
    // Read before forwarding, because the engine gets the pointer and may change the value behind
    // it. The overclaim has to exceed the room offered, not what is left afterwards.
    const uint32_t room = *remaining_ptr;
    const uint32_t status = next(cursor_ptr, remaining_ptr, table, record, a4, written_ptr, a6);
    if (status == 0 && table == g_faults.table && g_faults.overclaim) {
        *written_ptr = room + 1;
    }
    return status;
}

extern "C" uint32_t codex_table_size(const pc_tlv_tbl_t *table, const void *record) {
    using Fn = decltype(&codex_table_size);
    static const Fn next = real<Fn>("codex_table_size");
    const uint32_t size = next(table, record);
    return table == g_faults.table ? size + g_faults.size_bonus : size;
}

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a request of a big-endian count followed by n entries, each starting with if_index. For n
// = 3 and entry_size = 100 that is 304 bytes, with if_index at offsets 4, 104 and 204.
Bytes request(uint32_t n, uint32_t entry_size, uint32_t if_index) {
    Bytes req(4 + entry_size * n);
    pc::store_be32(req.data(), n);
    for (size_t i = 4; i < req.size(); ++i) {
        // Varied filler, cut to its low byte, so that encoded entries aren't all zeros; offset 4
        // would give 29. The loop below then overwrites the first four bytes of each entry.
        req[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    for (uint32_t i = 0; i < n; ++i) {
        pc::store_be32(req.data() + 4 + entry_size * i, if_index);
    }
    return req;
}

using Encoder = uint32_t (*)(const void *req, uint8_t **payload_ptr, uint32_t *size_ptr);

// Gives the typed encoder the common Encoder signature, so that one loop can run it beside the
// transceiver encoder.
uint32_t zel_encode(const void *req, uint8_t **p, uint32_t *size) {
    return pc_zel_dev_if_cfg_req_struct_to_payload(
        static_cast<const pc_zel_dev_if_cfg_req_t *>(req), 0, p, size);
}
uint32_t fcot_encode(const void *req, uint8_t **p, uint32_t *size) {
    return pc_port_fcot_info_req_struct_to_payload(
        static_cast<const pc_port_fcot_info_req_t *>(req), 0, p, size);
}

struct EncoderCase {
    const char *name;
    Encoder encode;
    // The table the encoder is expected to use for entries with this if_index. The two transceiver
    // cases share an encoder and differ in if_index and table, so a fault armed on the wrong table
    // would never fire.
    const pc_tlv_tbl_t *entry_tbl;
    uint32_t entry_size;
    uint32_t if_index;
};

const EncoderCase kEncoders[] = {
    {"security tag", zel_encode, &zel_dev_cfg_intf_tbl, 100, 0},
    {"transceiver, local", fcot_encode, &eth_port_fcot_info_tbl, 420,
     0x01010001u /* Ethernet1/1 */},
    {"transceiver, remote unit", fcot_encode, &rim_eth_port_fcot_info_tbl, 420,
     0x1F020001u /* type 31 */},
};

class EngineFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        pc_host_reset();
        g_faults = Faults{};
    }
    // Tests return with faults still armed, so they are cleared here as well as in SetUp.
    void TearDown() override {
        g_faults = Faults{};
        pc_host_reset();
    }
};

TEST_F(EngineFaults, EncodeFailureReleasesTheAllocatedPayload) {
    for (const EncoderCase &c : kEncoders) {
        // Entry 1 fails before any entry has been encoded, entry 3 after two of the three have
        // been. The payload must be released in both cases.
        for (uint32_t nth : {1u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + ", entry " + std::to_string(nth));
            const Bytes req = request(3, c.entry_size, c.if_index);
            g_faults.table = c.entry_tbl;
            g_faults.fail_encode_nth = nth;
            uint8_t *p = nullptr;
            uint32_t size = 0;
            uint32_t status = 0;
            const std::string err =
                pctest::capture_stderr([&] { status = c.encode(req.data(), &p, &size); });
            EXPECT_EQ(status, kFault);
            EXPECT_EQ(p, nullptr);
            // Only the tail of the message is matched, so the text before it may differ between
            // encoders.
            EXPECT_NE(err.find("_to_tlv: ERR 0x40e7fff0\n"), std::string::npos) << err;
            EXPECT_EQ(pc_host_alloc_stats()->outstanding, 0u);
        }
    }
}

TEST_F(EngineFaults, EncodeFailureKeepsTheCallersBufferAsWritten) {
    for (const EncoderCase &c : kEncoders) {
        SCOPED_TRACE(c.name);
        const Bytes req = request(2, c.entry_size, c.if_index);
        g_faults.table = c.entry_tbl;
        // The filler shows which bytes the encoder touched. Passing a non-null pointer with its
        // size makes the encoder use this buffer instead of allocating one.
        Bytes buf(4096, 0xCC);
        uint8_t *p = buf.data();
        uint32_t size = 4096;
        g_faults.fail_encode_nth = 2;
        pctest::capture_stderr([&] { EXPECT_EQ(c.encode(req.data(), &p, &size), kFault); });
        EXPECT_EQ(p, buf.data());
        // The count still says 2 although only one entry was encoded: a failure doesn't rewrite
        // it.
        EXPECT_EQ(pc::load_be32(buf.data()), 2u);
        EXPECT_NE(buf[4], 0xCC);  // the first entry was written
        // After the failure size is the number of bytes written, so it indexes the first byte that
        // must still hold filler.
        EXPECT_EQ(buf[size], 0xCC);
    }
}

TEST_F(EngineFaults, EncoderThatOverclaimsIsRefused) {
    for (const EncoderCase &c : kEncoders) {
        SCOPED_TRACE(c.name);
        const Bytes req = request(2, c.entry_size, c.if_index);
        g_faults.table = c.entry_tbl;
        g_faults.overclaim = true;
        uint8_t *p = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(c.encode(req.data(), &p, &size), kBadArg);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(pc_host_alloc_stats()->outstanding, 0u);
    }
}

TEST_F(EngineFaults, DecodedSizePastTheBytesLeftIsRefused) {
    // Security tag: the caller's record; the failed record is cleared.
    {
        const Bytes req = request(1, 100, 0);
        uint8_t *p = nullptr;
        uint32_t psize = 0;
        ASSERT_EQ(zel_encode(req.data(), &p, &psize), 0u);
        // Armed only after the encode, so the payload is well formed and the decoder alone sees
        // the enlarged size.
        g_faults.table = &zel_dev_cfg_intf_tbl;
        g_faults.size_bonus = 1;
        // 4 bytes of count plus one entry of 100. The filler tells a cleared entry from one that
        // was never touched.
        Bytes rec(104, 0xCC);
        auto *r = reinterpret_cast<pc_zel_dev_if_cfg_req_t *>(rec.data());
        uint32_t rsize = 104;
        EXPECT_EQ(pc_zel_dev_if_cfg_req_payload_to_struct(&r, &rsize, p, psize), kBadArg);
        Bytes want(104, 0);
        // The low byte of the big-endian count: the count of 1 survives while the 100 entry bytes
        // are zeroed.
        want[3] = 1;
        EXPECT_EQ(rec, want);
        allocmon_free(p);
    }
    // Transceiver: a record allocated by the call is freed.
    using Decoder = uint32_t (*)(pc_port_fcot_info_req_t **, uint32_t *, const uint8_t *, uint32_t);
    const struct {
        Decoder decode;
        const pc_tlv_tbl_t *tbl;
        uint32_t if_index;
    } decoders[] = {
        {pc_port_fcot_info_req_payload_to_struct, &eth_port_fcot_info_tbl, 0x01010001u},
        {rim_pc_port_fcot_info_req_payload_to_struct, &rim_eth_port_fcot_info_tbl, 0x1F020001u},
    };
    for (const auto &d : decoders) {
        // The bonus from the previous round is still set, and the encode below has to run without
        // a fault.
        g_faults = Faults{};
        const Bytes req = request(1, 420, d.if_index);
        uint8_t *p = nullptr;
        uint32_t psize = 0;
        ASSERT_EQ(fcot_encode(req.data(), &p, &psize), 0u);
        g_faults.table = d.tbl;
        g_faults.size_bonus = 1;
        // A null record makes the decoder allocate one, and the pointer must be null again after
        // the failure.
        pc_port_fcot_info_req_t *rec = nullptr;
        uint32_t rsize = 0;
        EXPECT_EQ(d.decode(&rec, &rsize, p, psize), kBadArg);
        EXPECT_EQ(rec, nullptr);
        std::free(p);
    }
}

TEST_F(EngineFaults, SectionPartWhoseSizePassesTheBytesLeftIsRefused) {
    Bytes part(12);
    for (size_t i = 0; i < part.size(); ++i) {
        part[i] = static_cast<uint8_t>(i + 1);
    }
    Bytes payload(256);
    uint8_t *cursor = payload.data();
    uint32_t remaining = 256;
    uint32_t written = 0;
    ASSERT_EQ(zel_dev_cmd_to_tlv(part.data(), &cursor, &remaining, 0, &written, 1), 0u);
    // The fault sits on the table of the nested part, not on that of the whole record, so it is
    // the size check on a part that has to refuse the payload.
    g_faults.table = &zel_dev_cmd_tbl;
    g_faults.size_bonus = 1;
    Bytes rec(100, 0xCC);
    auto *r = reinterpret_cast<zel_dev_cfg_intf_t *>(rec.data());
    uint32_t rsize = 100;
    EXPECT_EQ(zel_dev_cfg_intf_payload_to_struct(payload.data(), written, &r, &rsize), kBadArg);
    // This record has no count in front, so all 100 bytes must be cleared.
    EXPECT_EQ(rec, Bytes(100, 0));
}

}  // namespace
