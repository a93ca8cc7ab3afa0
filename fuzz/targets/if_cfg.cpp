// Interface configuration payload, plain and verify form: request size and decoder of any
// bytes, the decoder into a caller's buffer, and for what decodes the round trip through the
// encoder of the same form.
//
// Input: flags (1 byte: bit 0 the verify form, bit 1 the payload at an odd address), then the
// payload.
#include <cstdlib>

#include "../fuzz_support.h"
#include "pc_port_cmd.h"

namespace pcfuzz_if_cfg {

using pcfuzz::buffer;

uint32_t struct_size(const uint8_t *p, uint32_t len, uint32_t verify) {
    const uint32_t all = pc_port_cmd_if_cfg_get_all_struct_size(p, len, verify);
    const uint32_t form = verify != 0 ? pc_port_cmd_if_cfg_verify_get_struct_size(p, len)
                                      : pc_port_cmd_if_cfg_get_struct_size(p, len);
    PC_FUZZ_CHECK(all == form);
    return all;
}

uint32_t decode(const uint8_t *p, uint32_t len, uint8_t **req, uint32_t *req_len, uint32_t verify) {
    return verify != 0 ? pc_port_cmd_if_cfg_verify_payload_to_struct(p, len, req, req_len)
                       : pc_port_cmd_if_cfg_payload_to_struct(p, len, req, req_len);
}

uint32_t encode(const uint8_t *req, uint8_t **payload, uint32_t *payload_len, uint32_t verify) {
    return verify != 0 ? pc_port_cmd_if_cfg_verify_struct_to_payload(req, 0, payload, payload_len)
                       : pc_port_cmd_if_cfg_struct_to_payload(req, 0, payload, payload_len);
}

// A request decoded from a payload encodes in the same form and decodes back to itself, and
// caller's buffers one byte short are refused.
void round_trip(const uint8_t *p, uint32_t len, const uint8_t *req, uint32_t size, uint32_t verify,
                bool odd) {
    const uint32_t t = pc_port_cmd_if_cfg_get_all_tlv_size(req, verify);
    PC_FUZZ_CHECK(t != 0);
    if (t == 0) {
        return;
    }
    uint8_t *payload = nullptr;
    uint32_t payload_len = 0;
    const uint32_t status = encode(req, &payload, &payload_len, verify);
    if (status == PC_PORT_CMD_E_NO_MEM) {
        PC_FUZZ_CHECK(payload == nullptr);
        return;
    }
    PC_FUZZ_CHECK(status == 0);
    PC_FUZZ_CHECK(payload_len == t);
    if (status == 0 && payload_len == t) {
        // The verify form carries everything it decoded: its encoding is the payload's prefix.
        if (verify != 0) {
            PC_FUZZ_CHECK(t <= len && pcfuzz::same_bytes(payload, p, t));
        }
        buffer back(size, odd);
        uint8_t *back_p = back.data();
        uint32_t back_len = size;
        if (back.ok()) {
            PC_FUZZ_CHECK(decode(payload, t, &back_p, &back_len, verify) == 0);
            PC_FUZZ_CHECK(back_p == back.data());
            PC_FUZZ_CHECK(pcfuzz::same_bytes(back.data(), req, size));
        }
        buffer own(t, odd);
        uint8_t *own_p = own.data();
        uint32_t own_len = t;
        if (own.ok()) {
            PC_FUZZ_CHECK(encode(req, &own_p, &own_len, verify) == 0);
            PC_FUZZ_CHECK(pcfuzz::same_bytes(own.data(), payload, t));
        }
        buffer small(t - 1, odd);
        uint8_t *small_p = small.data();
        uint32_t small_len = t - 1;
        if (small.ok()) {
            PC_FUZZ_CHECK(encode(req, &small_p, &small_len, verify) == PC_PORT_CMD_E_BAD_ARG);
        }
    }
    std::free(payload);
}

PC_FUZZ_TARGET(if_cfg) {
    pcfuzz::input in(data, size);
    const uint8_t flags = in.u8();
    const uint32_t verify = flags & 1u;
    const bool odd = (flags & 2u) != 0;
    const auto len = static_cast<uint32_t>(in.remaining());
    const buffer p(in.rest(), len, odd);

    const uint32_t s = struct_size(p.data(), len, verify);

    uint8_t *req = nullptr;
    uint32_t req_len = 0xA5A5A5A5u;
    const uint32_t status = decode(p.data(), len, &req, &req_len, verify);
    if (len < PC_PORT_CMD_IF_CFG_HEAD) {
        PC_FUZZ_CHECK(status == PC_PORT_CMD_E_BAD_ARG && req == nullptr);
    } else {
        // The request size is stored before anything else can fail.
        PC_FUZZ_CHECK(status != PC_PORT_CMD_E_BAD_ARG);
        PC_FUZZ_CHECK(req_len == s);
        if (s == 0) {
            PC_FUZZ_CHECK(status == PC_PORT_CMD_E_ZERO_SIZE && req == nullptr);
        }
    }
    if (status == PC_PORT_CMD_E_NO_MEM) {
        PC_FUZZ_CHECK(req == nullptr);
    }

    if (status == 0) {
        PC_FUZZ_CHECK(req != nullptr && s != 0);
        // The caller's buffer of the exact size gives the same request; one byte less is
        // refused before anything is written.
        buffer own(s, odd);
        uint8_t *own_p = own.data();
        uint32_t own_len = s;
        if (own.ok()) {
            PC_FUZZ_CHECK(decode(p.data(), len, &own_p, &own_len, verify) == 0);
            PC_FUZZ_CHECK(own_p == own.data() && own_len == s);
            PC_FUZZ_CHECK(pcfuzz::same_bytes(own.data(), req, s));
        }
        buffer small(s - 1, odd);
        uint8_t *small_p = small.data();
        uint32_t small_len = s - 1;
        if (small.ok()) {
            PC_FUZZ_CHECK(decode(p.data(), len, &small_p, &small_len, verify) ==
                          PC_PORT_CMD_E_BAD_ARG);
        }
        if (s <= pcfuzz::kRoundTripMax) {
            round_trip(p.data(), len, req, s, verify, odd);
        }
    }
    // The buffer is the caller's in every case, also after a failure.
    std::free(req);
    return 0;
}

}  // namespace pcfuzz_if_cfg
