// Security-tag interface configuration request: record size and the two-call decoder of any
// bytes, with the tracked allocator's accounting checked after every input; for what decodes,
// the round trip through the encoder (allocating, and into caller's buffers).
//
// Input: flags (1 byte: bit 0 use_printf, bit 1 the payload at an odd address, bit 2 the
// decoder's allocation fails), then the payload.
#include "../fuzz_support.h"
#include "pc_host.h"
#include "pc_zel.h"

namespace pcfuzz_zel_req {

using pcfuzz::buffer;

uint32_t outstanding() {
    return pc_host_alloc_stats()->outstanding;
}

// Decodes in the two calls the decoder asks for; returns the second call's status, or the
// first call's when it did not hand over a record. *req receives the record (tracked).
uint32_t decode_twice(const uint8_t *p, uint32_t len, pc_zel_dev_if_cfg_req_t **req,
                      uint32_t *req_size) {
    *req = nullptr;
    *req_size = 0;
    const uint32_t first = pc_zel_dev_if_cfg_req_payload_to_struct(req, req_size, p, len);
    if (*req == nullptr) {
        PC_FUZZ_CHECK(first != 0);
        return first;
    }
    PC_FUZZ_CHECK(first == PC_ZEL_E_NO_MEMORY);  // the first call only allocates
    return pc_zel_dev_if_cfg_req_payload_to_struct(req, req_size, p, len);
}

void round_trip(const pc_zel_dev_if_cfg_req_t *req, uint32_t size, bool odd) {
    const uint32_t t = pc_zel_dev_if_cfg_req_get_tlv_size(req);
    uint8_t *payload = nullptr;
    uint32_t payload_len = 0;
    const uint32_t status = pc_zel_dev_if_cfg_req_struct_to_payload(req, 0, &payload, &payload_len);
    if (status != 0) {
        // Only the allocation (or a size past 32 bits) may fail, and nothing is handed over.
        PC_FUZZ_CHECK(status == PC_ZEL_E_NO_MEMORY || (status == PC_ZEL_E_BAD_ARG && t == 0));
        PC_FUZZ_CHECK(payload == nullptr);
        return;
    }
    PC_FUZZ_CHECK(payload != nullptr && payload_len == t);

    pc_zel_dev_if_cfg_req_t *back = nullptr;
    uint32_t back_size = 0;
    const uint32_t back_status = decode_twice(payload, payload_len, &back, &back_size);
    if (back != nullptr) {
        PC_FUZZ_CHECK(back_status == 0);
        PC_FUZZ_CHECK(back_size == size && pcfuzz::same_bytes(back, req, size));
        allocmon_free(back);
    }

    // The caller's buffer of the payload size gets the same bytes; one byte less is refused.
    buffer own(t, odd);
    uint8_t *own_p = own.data();
    uint32_t own_len = t;
    if (own.ok()) {
        PC_FUZZ_CHECK(pc_zel_dev_if_cfg_req_struct_to_payload(req, 0, &own_p, &own_len) == 0);
        PC_FUZZ_CHECK(own_p == own.data() && own_len == t);
        PC_FUZZ_CHECK(pcfuzz::same_bytes(own.data(), payload, t));
    }
    buffer small(t - 1, odd);
    uint8_t *small_p = small.data();
    uint32_t small_len = t - 1;
    if (small.ok()) {
        PC_FUZZ_CHECK(pc_zel_dev_if_cfg_req_struct_to_payload(req, 0, &small_p, &small_len) ==
                      PC_ZEL_E_BAD_ARG);
    }
    allocmon_free(payload);
}

PC_FUZZ_TARGET(zel_req) {
    pcfuzz::input in(data, size);
    const uint8_t flags = in.u8();
    const bool odd = (flags & 2u) != 0;
    const auto len = static_cast<uint32_t>(in.remaining());
    const buffer p(in.rest(), len, odd);

    pc_host_reset();
    use_printf = flags & 1u;
    pc_host_alloc_fail_nth((flags & 4u) != 0 ? 1 : 0);

    if (len >= PC_ZEL_DEV_IF_CFG_REQ_HDR_SIZE) {
        const uint32_t count = (uint32_t{p.data()[0]} << 24) | (uint32_t{p.data()[1]} << 16) |
                               (uint32_t{p.data()[2]} << 8) | p.data()[3];
        const uint64_t expect = uint64_t{count} * ZEL_DEV_CFG_INTF_SIZE + 4;
        const uint32_t s = pc_zel_dev_if_cfg_req_get_struct_size(p.data(), len);
        PC_FUZZ_CHECK(s == (expect > UINT32_MAX ? 0 : expect));
    }

    pc_zel_dev_if_cfg_req_t *req = nullptr;
    uint32_t req_size = 0;
    const uint32_t status = decode_twice(p.data(), len, &req, &req_size);
    if (len < PC_ZEL_DEV_IF_CFG_REQ_HDR_SIZE) {
        PC_FUZZ_CHECK(status == PC_ZEL_E_BAD_ARG && req == nullptr);
    }
    if (req != nullptr) {
        PC_FUZZ_CHECK(outstanding() == 1);
        PC_FUZZ_CHECK(req_size == pc_zel_dev_if_cfg_req_get_struct_size(p.data(), len));
        if (status == 0 && req_size <= pcfuzz::kRoundTripMax) {
            pc_host_alloc_fail_nth(0);
            round_trip(req, req_size, odd);
        }
        // The record is the caller's after a failure too.
        allocmon_free(req);
    }
    PC_FUZZ_CHECK(outstanding() == 0);
    PC_FUZZ_CHECK(pc_host_alloc_stats()->bad_frees == 0);
    use_printf = 0;
    return 0;
}

}  // namespace pcfuzz_zel_req
