// Allocation failure in the port command payload functions, and what they leave allocated.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../test_port_cmd_fixtures.h"
#include "pc_capture.h"
#include "pc_heapcheck.h"
#include "pc_host.h"
#include "pc_port_cmd.h"

namespace {

using pctest::Bytes;
namespace heap = pctest::heap;

// Needs no disarm in a TearDown, because the tests here arm through a Scope alone, which disarms
// on each way out.
class PortCmdHeap : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!heap::available) {
            GTEST_SKIP() << "heap interposer not linked (sanitizer build)";
        }
        pc_host_reset();
    }
};

// One allocating call of the library: status, and the buffer it handed over (or null).
struct Call {
    const char *what;
    // A plain function pointer, so the lambdas in calls() cannot capture and must get everything
    // through these arguments.
    uint32_t (*run)(const Bytes &input, uint8_t **out, uint32_t *len);
    // Held by value, because the requests it is built from are locals of calls().
    Bytes input;
    bool stores_size;  // the size is stored before the allocation
};

// Builds the decoders' input by running the encoders, which allocates. Call it before arming, or
// those allocations would be counted and could take the planned failure.
std::vector<Call> calls() {
    const Bytes ifcfg =
        pctest::if_cfg_request(1, {{1, 2, {pctest::cfg_cmd(PORT_CMD_SPEED, 20, 1)}}}, {0xA1, 0xA2});
    const Bytes vqi = pctest::vqi_map_request(7, 3, 2, 9);

    // The verify flag must match the decoder that gets the result: true for the verify decode,
    // false for the plain one.
    auto encode = [](const Bytes &in, bool verify) {
        uint8_t *p = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(pc_port_cmd_if_cfg_all_struct_to_payload(in.data(), 0, &p, &len, verify), 0u);
        // Copied first, since the library's buffer belongs to the caller and is freed on the next
        // line.
        Bytes out(p, p + len);
        std::free(p);
        return out;
    };
    uint8_t *vp = nullptr;
    uint32_t vlen = 0, used = 0;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a vector.
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_struct_to_tlv(vqi.data(), &vp, &vlen, 0, &used), 0u);
    const Bytes vqi_payload(vp, vp + vlen);
    std::free(vp);

    return {
        {"if cfg encode",
         [](const Bytes &in, uint8_t **out, uint32_t *len) {
             return pc_port_cmd_if_cfg_struct_to_payload(in.data(), 0, out, len);
         },
         ifcfg, true},
        {"if cfg verify decode",
         [](const Bytes &in, uint8_t **out, uint32_t *len) {
             return pc_port_cmd_if_cfg_verify_payload_to_struct(
                 in.data(), static_cast<uint32_t>(in.size()), out, len);
         },
         encode(ifcfg, true), true},
        {"if cfg plain decode",
         [](const Bytes &in, uint8_t **out, uint32_t *len) {
             return pc_port_cmd_if_cfg_payload_to_struct(
                 in.data(), static_cast<uint32_t>(in.size()), out, len);
         },
         encode(ifcfg, false), true},
        {"vqi encode",
         [](const Bytes &in, uint8_t **out, uint32_t *len) {
             uint32_t u = 0;
             return ldi_alloc_if_index_vqi_map_req_struct_to_tlv(in.data(), out, len, 0, &u);
         },
         vqi, false},
        {"vqi decode",
         [](const Bytes &in, uint8_t **out, uint32_t *) {
             // This decoder reports no size, so the length argument is ignored and stays 0.
             return ldi_alloc_if_index_vqi_map_req_tlv_to_struct(out, in.data(),
                                                                 static_cast<uint32_t>(in.size()));
         },
         vqi_payload, false},
    };
}

TEST_F(PortCmdHeap, EachAllocationMadeOnceAndHandedOver) {
    for (const Call &c : calls()) {
        SCOPED_TRACE(c.what);
        uint8_t *p = nullptr;
        uint32_t len = 0;
        heap::Stats s{};
        {
            // The scope covers the library call and nothing of the test's own work. The buffer
            // outlives it and is freed once counting has stopped.
            heap::Scope scope;
            EXPECT_EQ(c.run(c.input, &p, &len), 0u);
            s = heap::stats();
        }
        ASSERT_NE(p, nullptr);
        // One allocation that is also the one outstanding rules out a temporary block, even one
        // the call had freed.
        EXPECT_EQ(s.allocs, 1u);
        EXPECT_EQ(s.outstanding, 1u) << "only the caller's buffer stays";
        std::free(p);
    }
}

TEST_F(PortCmdHeap, FailedAllocationGivesStatusOneAndNoBuffer) {
    for (const Call &c : calls()) {
        SCOPED_TRACE(c.what);
        uint8_t *p = nullptr;
        uint32_t len = 0;
        uint32_t st = 0;
        heap::Stats s{};
        {
            heap::Scope scope;
            // The test above shows that each call allocates once, so failing the next allocation
            // covers its only failure point.
            heap::fail_nth(1);
            st = c.run(c.input, &p, &len);
            s = heap::stats();
        }
        EXPECT_EQ(st, PC_PORT_CMD_E_NO_MEM);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(s.failed, 1u);
        EXPECT_EQ(s.outstanding, 0u);
        if (c.stores_size) {
            EXPECT_GT(len, 0u) << "the computed size is stored before allocating";
        }
    }
}

TEST_F(PortCmdHeap, FailureAfterAllocationLeavesTheBufferWithTheCaller) {
    // A queue-index map payload whose interface list has a byte its rows do not take: the
    // framing passes, the list decodes, then the check of its length fails.
    const Bytes vqi = pctest::vqi_map_request(7, 1, 1, 9);
    uint8_t *vp = nullptr;
    uint32_t vlen = 0, used = 0;
    ASSERT_EQ(ldi_alloc_if_index_vqi_map_req_struct_to_tlv(vqi.data(), &vp, &vlen, 0, &used), 0u);
    Bytes payload(vp, vp + vlen);
    std::free(vp);
    // Offset 14 holds the list's length in big-endian form and the list starts at 16. With a
    // length of 12, for example, the field becomes 13 and the extra zero byte goes in at offset
    // 28, right behind the list.
    const uint16_t l1 = pc::load_be16(payload.data() + 14);
    pc::store_be16(payload.data() + 14, static_cast<uint16_t>(l1 + 1));
    payload.insert(payload.begin() + 16 + l1, 0);

    uint8_t *p = nullptr;
    uint32_t st = 0;
    heap::Stats s{};
    // The scope sits inside the lambda so that the capture's own allocations stay out of the
    // figures.
    pctest::capture_stderr([&] {
        heap::Scope scope;
        // The data pointer is taken only now, because the insert above may have moved the vector's
        // storage.
        st = ldi_alloc_if_index_vqi_map_req_tlv_to_struct(&p, payload.data(),
                                                          static_cast<uint32_t>(payload.size()));
        s = heap::stats();
    });
    EXPECT_EQ(st, PC_PORT_CMD_E_BAD_ARG);
    // Unlike a refused allocation, this error hands over a buffer, so a caller must free it even
    // when the status is not 0.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(s.outstanding, 1u);
    std::free(p);
}

}  // namespace
