// Heap use of the transceiver payload functions: failure of each allocation they make, and
// the release of what a call allocated when a later step fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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
using Decoder = uint32_t (*)(pc_port_fcot_info_req_t **, uint32_t *, const uint8_t *, uint32_t);

// Gives each index a 420-byte record after the count word: two indexes make 844 bytes, with the
// indexes at offsets 4 and 424. The fill pattern covers whole records, so the indexes are stored
// after it.
Bytes make_request(const std::vector<uint32_t> &if_indexes) {
    const auto n = static_cast<uint32_t>(if_indexes.size());
    Bytes req(4 + 420 * n);
    pc::store_be32(req.data(), n);
    for (size_t i = 4; i < req.size(); ++i) {
        req[i] = static_cast<uint8_t>(i * 11 + 3);
    }
    for (uint32_t i = 0; i < n; ++i) {
        pc::store_be32(req.data() + 4 + 420 * i, if_indexes[i]);
    }
    return req;
}

// A view, not a copy: the vector must outlive the pointer and keep its size.
const pc_port_fcot_info_req_t *as_req(const Bytes &b) {
    return reinterpret_cast<const pc_port_fcot_info_req_t *>(b.data());
}

// Prepares decoder input outside any counted block; the buffer handed over is copied and freed
// here.
Bytes encode(const Bytes &req) {
    uint8_t *p = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(pc_port_fcot_info_req_struct_to_payload(as_req(req), 0, &p, &size), 0u);
    Bytes out(p, p + size);
    std::free(p);
    return out;
}

// Debug printing stays as the last test set it, so it is turned off before and after each one.
class FcotHeap : public ::testing::Test {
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
        dont_use_pc_debug_printf();
    }
};

// Fails the n-th allocation for n = 1, 2, ... until the call makes no more allocations; every
// failing run must give 1 with the pointer null and nothing outstanding, and the run that
// succeeds must leave only the buffer it handed over.
template <typename Call>
void sweep(Call call) {
    for (uint32_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        void *out = nullptr;
        uint32_t status;
        heap::Stats st;
        {
            // Counting ends with this block, so the checks and the free() below are outside it.
            // The counters are copied while it is still open.
            heap::Scope scope;
            heap::fail_nth(n);
            status = call(&out);
            st = heap::stats();
        }
        // No allocation was refused, so this is the complete run. st was read before the buffer is
        // freed, hence one block outstanding. A call with two allocations gets here at n = 3.
        if (st.failed == 0) {
            EXPECT_EQ(status, 0u);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(st.outstanding, 1u);
            std::free(out);
            EXPECT_GT(n, 1u);  // the call allocates at least once
            return;
        }
        EXPECT_EQ(status, 1u);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(st.outstanding, 0u);
        // Ends the sweep if the call is still being refused at n = 16.
        ASSERT_LT(n, 16u);
    }
}

TEST_F(FcotHeap, AllocationFailureAtEachAllocationOfTheEncoder) {
    const Bytes req = make_request({0x01010001u, 0x1F020002u});
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        debug ? use_pc_debug_printf() : dont_use_pc_debug_printf();
        // The capture spans the whole sweep, so out gathers the lines of every failing run. With
        // debug off, the message must be missing from all of them.
        const std::string out = pctest::capture_stdout([&] {
            sweep([&](void **handed_over) {
                uint8_t *p = nullptr;
                uint32_t size = 0;
                const uint32_t status =
                    pc_port_fcot_info_req_struct_to_payload(as_req(req), 0, &p, &size);
                *handed_over = p;
                return status;
            });
        });
        // No warning of its own: the line only with use_printf.
        EXPECT_EQ(out.find("No Memory to allocate\n") != std::string::npos, debug) << out;
        EXPECT_EQ(out.find("Warning!"), std::string::npos);
    }
}

TEST_F(FcotHeap, AllocationFailureAtEachAllocationOfTheDecoders) {
    // Each decoder gets only indexes of the kind it accepts, so that a refused allocation is the
    // only reason to fail.
    const Bytes local = encode(make_request({0x01010001u, 0x01010002u}));
    const Bytes remote = encode(make_request({0x1F020001u}));
    const struct {
        Decoder decode;
        const Bytes *payload;
    } cases[] = {{pc_port_fcot_info_req_payload_to_struct, &local},
                 {rim_pc_port_fcot_info_req_payload_to_struct, &remote}};
    for (const auto &c : cases) {
        use_pc_debug_printf();
        const std::string out = pctest::capture_stdout([&] {
            sweep([&](void **handed_over) {
                pc_port_fcot_info_req_t *rec = nullptr;
                uint32_t size = 0;
                const uint32_t status = c.decode(&rec, &size, c.payload->data(),
                                                 static_cast<uint32_t>(c.payload->size()));
                *handed_over = rec;
                return status;
            });
        });
        EXPECT_NE(out.find("NO memory to allocated\n"), std::string::npos) << out;
    }
}

TEST_F(FcotHeap, DecodeFailureFreesTheRecordItAllocated) {
    // A remote-unit entry then a local one: each decoder fails on one of them.
    const Bytes mixed = encode(make_request({0x1F020001u, 0x01010002u}));
    for (Decoder decode :
         {pc_port_fcot_info_req_payload_to_struct, rim_pc_port_fcot_info_req_payload_to_struct}) {
        pc_port_fcot_info_req_t *rec = nullptr;
        uint32_t size = 0;
        uint32_t status = 0;
        heap::Stats st;
        // Keeps what a failing decoder may print on stderr out of the test's output; the text is
        // not checked.
        pctest::capture_stderr([&] {
            heap::Scope scope;
            status = decode(&rec, &size, mixed.data(), static_cast<uint32_t>(mixed.size()));
            st = heap::stats();
        });
        EXPECT_NE(status, 0u);
        // 1 is the status for a refused allocation, so another non-zero status shows that decoding
        // itself failed.
        EXPECT_NE(status, 1u);
        EXPECT_EQ(rec, nullptr);
        // Without at least one allocation, zero outstanding blocks would not prove that the record
        // was freed.
        EXPECT_GE(st.allocs, 1u);
        EXPECT_EQ(st.outstanding, 0u);
    }
}

}  // namespace
