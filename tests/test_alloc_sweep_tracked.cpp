// Allocation-failure sweep of the operations that take memory from the tracked allocator (the
// security-tag payload functions): for n = 1, 2, ... the n-th allocmon_alloc of the call
// fails, until a call runs with none refused. The status, the caller's pointer, the warning
// and the allocator's accounting are checked each time. (The heap's users are swept under
// tests/heap/.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "pc_capture.h"
#include "pc_host.h"
#include "pc_zel.h"

namespace {

void put_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// A request of `n` patterned interface records.
std::vector<uint8_t> zel_request(uint32_t n) {
    std::vector<uint8_t> req(4 + ZEL_DEV_CFG_INTF_SIZE * n);
    put_be32(req.data(), n);
    for (size_t i = 4; i < req.size(); ++i) {
        req[i] = static_cast<uint8_t>(i * 5);
    }
    return req;
}

const pc_zel_dev_if_cfg_req_t *as_req(const std::vector<uint8_t> &bytes) {
    return reinterpret_cast<const pc_zel_dev_if_cfg_req_t *>(bytes.data());
}

struct tracked_case {
    std::string name;
    std::function<uint32_t(uint8_t **handed_over, uint32_t *size)> call;
    uint32_t ok_status;      // when no allocation is refused
    uint32_t expected_type;  // allocation type of the buffer handed over
};

class TrackedAllocSweep : public ::testing::TestWithParam<uint32_t> {
  protected:
    void SetUp() override { pc_host_reset(); }
    void TearDown() override { dont_use_pc_debug_printf(); }
};

TEST_P(TrackedAllocSweep, EveryAllocationFailsInTurn) {
    if (GetParam() != 0) {
        use_pc_debug_printf();  // the progress messages must not change the outcome
    }
    static const std::vector<uint8_t> request = zel_request(3);
    uint8_t *payload = nullptr;
    uint32_t payload_len = 0;
    ASSERT_EQ(pc_zel_dev_if_cfg_req_struct_to_payload(as_req(request), 0, &payload, &payload_len),
              0u);
    const std::vector<uint8_t> encoded(payload, payload + payload_len);
    allocmon_free(payload);

    const tracked_case cases[] = {
        {"pc_zel_dev_if_cfg_req_struct_to_payload",
         [](uint8_t **out, uint32_t *size) {
             return pc_zel_dev_if_cfg_req_struct_to_payload(as_req(request), 0, out, size);
         },
         0u, 8u},
        // The first call of the decoder only allocates the record (and says 1 either way).
        {"pc_zel_dev_if_cfg_req_payload_to_struct",
         [&encoded](uint8_t **out, uint32_t *size) {
             auto **rec = reinterpret_cast<pc_zel_dev_if_cfg_req_t **>(out);
             return pc_zel_dev_if_cfg_req_payload_to_struct(rec, size, encoded.data(),
                                                            static_cast<uint32_t>(encoded.size()));
         },
         PC_ZEL_E_NO_MEMORY, 9u},
    };
    uint32_t points = 0;
    for (const tracked_case &c : cases) {
        for (uint32_t n = 1;; ++n) {
            ASSERT_LE(n, 64u) << c.name << " makes too many allocations";
            SCOPED_TRACE(c.name + ", allocation " + std::to_string(n) + " failing");
            pc_host_reset();
            pc_host_alloc_fail_nth(n);
            uint8_t *out = nullptr;
            uint32_t size = 0;
            pctest::Capture capture(1);
            const uint32_t status = c.call(&out, &size);
            const std::string text = capture.take();
            const pc_host_alloc_stats_t stats = *pc_host_alloc_stats();
            if (stats.failed != 0) {
                EXPECT_EQ(status, PC_ZEL_E_NO_MEMORY);
                EXPECT_EQ(out, nullptr);
                EXPECT_EQ(stats.outstanding, 0u);
                EXPECT_NE(text.find("Warning! Malloc Failure in "
                                    "platform/infra/port_client/lib/port_client_zel["),
                          std::string::npos)
                    << text;
            } else {
                EXPECT_EQ(status, c.ok_status);
                ASSERT_NE(out, nullptr);
                EXPECT_EQ(stats.outstanding, 1u);
                EXPECT_EQ(stats.outstanding_by_type[c.expected_type], 1u);
                allocmon_free(out);
                EXPECT_EQ(pc_host_alloc_stats()->outstanding, 0u);
                EXPECT_EQ(pc_host_alloc_stats()->bad_frees, 0u);
                std::printf("alloc sweep (tracked): %-44s %u failure points\n", c.name.c_str(),
                            n - 1);
                points += n - 1;
                break;
            }
        }
    }
    std::printf("alloc sweep (tracked): %zu functions, %u failure points\n",
                sizeof cases / sizeof cases[0], points);
}

INSTANTIATE_TEST_SUITE_P(DebugPrinting, TrackedAllocSweep, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<uint32_t> &param) {
                             return param.param != 0 ? std::string("On") : std::string("Off");
                         });

}  // namespace
