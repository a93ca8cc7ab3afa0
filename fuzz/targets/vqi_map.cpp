// Queue-index map request: decoder of any bytes (allocating and into a caller's buffer), the
// request size (which takes no length) on payloads whose element framing lies inside the
// buffer, and for what decodes the round trip through the encoder.
//
// Input: flags (1 byte: bit 0 the payload at an odd address), then the payload.
#include <cstdlib>

#include "../fuzz_support.h"
#include "pc_port_cmd.h"

namespace pcfuzz_vqi_map {

using pcfuzz::buffer;

uint32_t be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t be16(const uint8_t *p) {
    return (uint32_t{p[0]} << 8) | p[1];
}

// The precondition of the request size: the count, and for a count the function walks (1 to
// LDI_VQI_MAP_MAX_ELEMS) every element header and its contents, lie inside the `len` bytes.
bool framing_inside(const uint8_t *p, uint32_t len) {
    if (len < 4) {
        return false;
    }
    const uint32_t count = be32(p);
    if (count == 0 || count > LDI_VQI_MAP_MAX_ELEMS) {
        return true;
    }
    uint64_t pos = 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (pos + LDI_VQI_MAP_ELEM_HDR > len) {
            return false;
        }
        pos += LDI_VQI_MAP_ELEM_HDR + be16(p + pos + 2);
        if (pos > len) {
            return false;
        }
    }
    return true;
}

void round_trip(const uint8_t *req, uint32_t size, bool odd) {
    const uint32_t t = ldi_alloc_if_index_vqi_map_req_get_tlv_size(req);
    uint8_t *payload = nullptr;
    uint32_t payload_len = 0;
    uint32_t used = 0;
    const uint32_t status =
        ldi_alloc_if_index_vqi_map_req_struct_to_tlv(req, &payload, &payload_len, 0, &used);
    if (status == PC_PORT_CMD_E_NO_MEM) {
        PC_FUZZ_CHECK(payload == nullptr);
        return;
    }
    PC_FUZZ_CHECK(status == 0);
    if (status == 0) {
        PC_FUZZ_CHECK(t != 0 && payload_len == t && used == t);
        PC_FUZZ_CHECK(ldi_alloc_if_index_vqi_map_req_get_struct_size(payload) == size);
        buffer back(size, !odd);
        uint8_t *back_p = back.data();
        if (back.ok()) {
            PC_FUZZ_CHECK(ldi_alloc_if_index_vqi_map_req_tlv_to_struct(&back_p, payload, used) ==
                          0);
            PC_FUZZ_CHECK(pcfuzz::same_bytes(back.data(), req, size));
        }
        buffer small(t - 1, odd);
        uint8_t *small_p = small.data();
        uint32_t small_len = t - 1;
        uint32_t small_used = 0;
        if (small.ok()) {
            PC_FUZZ_CHECK(ldi_alloc_if_index_vqi_map_req_struct_to_tlv(
                              req, &small_p, &small_len, 0, &small_used) == PC_PORT_CMD_E_BAD_ARG);
        }
    }
    std::free(payload);
}

PC_FUZZ_TARGET(vqi_map) {
    pcfuzz::input in(data, size);
    const bool odd = (in.u8() & 1u) != 0;
    const auto len = static_cast<uint32_t>(in.remaining());
    const buffer p(in.rest(), len, odd);

    // Allocating decode: the buffer is the caller's whatever the status.
    uint8_t *req = nullptr;
    const uint32_t status = ldi_alloc_if_index_vqi_map_req_tlv_to_struct(&req, p.data(), len);
    if (status != 0 && status != PC_PORT_CMD_E_BAD_ARG && status != PC_PORT_CMD_E_NO_MEM) {
        PC_FUZZ_CHECK(req != nullptr);  // an engine failure comes after the allocation
    }
    if (status == PC_PORT_CMD_E_NO_MEM) {
        PC_FUZZ_CHECK(req == nullptr);
    }
    std::free(req);

    if (!framing_inside(p.data(), len)) {
        PC_FUZZ_CHECK(status != 0);
        return 0;
    }
    const uint32_t s = ldi_alloc_if_index_vqi_map_req_get_struct_size(p.data());
    if (status != 0 || s == 0) {
        return 0;
    }
    // Decoding into a caller's (zeroed) buffer of the request size: the bytes that no row
    // carries stay as they were, so two such decodes compare.
    buffer own(s, odd);
    uint8_t *own_p = own.data();
    if (!own.ok()) {
        return 0;
    }
    PC_FUZZ_CHECK(ldi_alloc_if_index_vqi_map_req_tlv_to_struct(&own_p, p.data(), len) == 0);
    PC_FUZZ_CHECK(own_p == own.data());
    if (s <= pcfuzz::kRoundTripMax) {
        round_trip(own.data(), s, odd);
    }
    return 0;
}

}  // namespace pcfuzz_vqi_map
