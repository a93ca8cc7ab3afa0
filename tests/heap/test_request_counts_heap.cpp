// What a request decoder allocates for the count its payload claims: the transceiver
// decoders refuse a count that the payload's bytes cannot hold, the security-tag decoder one
// above its cap, before anything is allocated; the largest allocation of each call is read
// from the heap interposer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc_bytes.h"
#include "pc_capture.h"
#include "pc_fcot.h"
#include "pc_heapcheck.h"
#include "pc_host.h"
#include "pc_zel.h"

namespace {

namespace heap = pctest::heap;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBadArg = 0x40E50003u;

// A payload of `length` bytes (at least 4) whose count is `count`; the rest 0xA5.
Bytes payload(uint32_t count, uint32_t length) {
    Bytes p(length, 0xA5);
    pc::store_be32(p.data(), count);
    return p;
}

struct Outcome {
    uint32_t status;
    bool have_record;
    size_t largest;  // bytes of the largest allocation asked for during the call
};

class RequestCountsHeap : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!heap::available) {
            GTEST_SKIP() << "heap interposer not linked (sanitizer build)";
        }
        pc_host_reset();
        dont_use_pc_debug_printf();
    }
    void TearDown() override {
        heap::disarm();
        pc_host_reset();
    }
};

using FcotDecoder = uint32_t (*)(pc_port_fcot_info_req_t **, uint32_t *, const uint8_t *, uint32_t);

Outcome run_fcot(FcotDecoder decode, const Bytes &p) {
    pc_port_fcot_info_req_t *rec = nullptr;
    uint32_t size = 0;
    Outcome o{};
    pctest::capture_stderr([&] {
        heap::Scope armed;
        o.status = decode(&rec, &size, p.data(), static_cast<uint32_t>(p.size()));
        o.largest = heap::stats().largest;
        EXPECT_EQ(heap::stats().outstanding, rec == nullptr ? 0u : 1u);
    });
    o.have_record = rec != nullptr;
    std::free(rec);
    return o;
}

TEST_F(RequestCountsHeap, TransceiverCountsBeyondTheBytesAllocateNothing) {
    struct Case {
        const char *name;
        uint32_t count, length;
        uint32_t status;  // 0: any engine status (the 0xA5 bytes do not decode)
        size_t largest;
    };
    const Case cases[] = {
        // The count of ten million from 4 bytes: refused at once, no 4 GiB record.
        {"10,226,009 from 4 bytes", 10226009, 4, kBadArg, 0},
        {"600,000 from 4 bytes", 600000, 4, kBadArg, 0},
        {"1 from 4 bytes", 1, 4, kBadArg, 0},
        {"4 from 28 bytes", 4, 28, kBadArg, 0},
        // As many entries as the bytes could hold: the record is allocated, the entries fail.
        {"3 from 28 bytes", 3, 28, 0, 3 * 420 + 4},
        {"0 from 4 bytes", 0, 4, 0, 4},
    };
    for (const Case &c : cases) {
        for (FcotDecoder decode : {pc_port_fcot_info_req_payload_to_struct,
                                   rim_pc_port_fcot_info_req_payload_to_struct}) {
            SCOPED_TRACE(std::string(c.name) + (decode == pc_port_fcot_info_req_payload_to_struct
                                                    ? ", local"
                                                    : ", remote unit"));
            const Outcome o = run_fcot(decode, payload(c.count, c.length));
            if (c.status != 0) {
                EXPECT_EQ(o.status, c.status);
            } else if (c.count == 0) {
                EXPECT_EQ(o.status, 0u);
            } else {
                EXPECT_NE(o.status, 0u);
                EXPECT_NE(o.status, kBadArg);
            }
            EXPECT_EQ(o.largest, c.largest);
            EXPECT_EQ(o.have_record, o.status == 0);
        }
    }
}

TEST_F(RequestCountsHeap, SecurityTagCountsAboveTheCapAllocateNothingOnEitherCall) {
    const uint32_t cap = PC_ZEL_DEV_IF_CFG_REQ_MAX_COUNT;
    struct Case {
        uint32_t count;
        bool accepted;
    };
    const Case cases[] = {{10226009, false}, {cap + 1, false}, {cap, true}, {1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        const Bytes p = payload(c.count, 4);
        const auto len = static_cast<uint32_t>(p.size());
        pc_zel_dev_if_cfg_req_t *rec = nullptr;
        uint32_t size = 0;
        uint32_t first = 0;
        size_t largest = 0;
        {
            heap::Scope armed;
            first = pc_zel_dev_if_cfg_req_payload_to_struct(&rec, &size, p.data(), len);
            largest = heap::stats().largest;
        }
        if (!c.accepted) {
            EXPECT_EQ(first, kBadArg);  // not 1: nothing was allocated
            EXPECT_EQ(rec, nullptr);
            EXPECT_EQ(largest, 0u);
            EXPECT_EQ(pc_host_alloc_stats()->outstanding, 0u);
            // The second call of the protocol, with a record of the caller's, refuses it too.
            Bytes mine(4 + 100, 0x11);
            auto *mine_rec = reinterpret_cast<pc_zel_dev_if_cfg_req_t *>(mine.data());
            uint32_t mine_size = static_cast<uint32_t>(mine.size());
            EXPECT_EQ(pc_zel_dev_if_cfg_req_payload_to_struct(&mine_rec, &mine_size, p.data(), len),
                      kBadArg);
            EXPECT_EQ(mine, Bytes(4 + 100, 0x11));
            continue;
        }
        // Within the cap: the first call allocates count x 100 + 4 (through the tracked
        // allocator, whose block header comes on top) and returns 1; the 4-byte payload then
        // decodes to that many zero records.
        ASSERT_EQ(first, 1u);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(size, c.count * 100 + 4);
        EXPECT_GE(largest, size_t{size});
        EXPECT_LT(largest, size_t{size} + 64);
        EXPECT_EQ(pc_zel_dev_if_cfg_req_payload_to_struct(&rec, &size, p.data(), len), 0u);
        const auto *bytes = reinterpret_cast<const uint8_t *>(rec);
        EXPECT_EQ(pc::load_be32(bytes), c.count);
        EXPECT_EQ(Bytes(bytes + 4, bytes + size), Bytes(size - 4, 0));
        allocmon_free(rec);
    }
}

}  // namespace
