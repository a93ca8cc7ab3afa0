// Transceiver information request, local and remote-unit decoder: record size and decoder of
// any bytes (allocating, and into a caller's record), and for what decodes, the round trip
// through the encoder when every entry's interface type selects the decoder's table set.
//
// Input: flags (1 byte: bit 0 the remote-unit decoder, bit 1 use_printf, bit 2 the payload at
// an odd address), then the payload.
#include <cstdlib>

#include "../fuzz_support.h"
#include "../fuzz_tables.h"
#include "pc_fcot.h"
#include "pc_host.h"
#include "pc_zel.h"

namespace pcfuzz_fcot_req {

using pcfuzz::buffer;

using decoder_fn = uint32_t (*)(pc_port_fcot_info_req_t **, uint32_t *, const uint8_t *, uint32_t);

uint32_t be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Whether the encoder picks the remote-unit tables for every entry (remote) or for none.
bool one_table_set(const uint8_t *req, bool remote) {
    const uint32_t count = be32(req);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t type = 0;
        const uint8_t *entry =
            req + PC_PORT_FCOT_INFO_REQ_HDR_SIZE + size_t{i} * ETH_PORT_FCOT_INFO_SIZE;
        const bool ok = if_index_get_type(be32(entry), &type) == 0;
        if ((ok && type == IF_INDEX_TYPE_REMOTE_UNIT) != remote) {
            return false;
        }
    }
    return true;
}

void round_trip(const uint8_t *p, uint32_t len, const uint8_t *req, uint32_t size,
                decoder_fn decode, bool remote, bool odd) {
    const auto *r = reinterpret_cast<const pc_port_fcot_info_req_t *>(req);
    const uint32_t t = pc_port_fcot_info_req_get_tlv_size(r);
    uint8_t *payload = nullptr;
    uint32_t payload_len = 0;
    const uint32_t status = pc_port_fcot_info_req_struct_to_payload(r, 0, &payload, &payload_len);
    if (status != 0) {
        PC_FUZZ_CHECK(status == PC_FCOT_E_NO_MEMORY || (status == PC_FCOT_E_BAD_ARG && t == 0));
        PC_FUZZ_CHECK(payload == nullptr);
        return;
    }
    PC_FUZZ_CHECK(payload != nullptr && payload_len == t);
    // Every entry was decoded from the payload, so the encoding is the payload's prefix; with
    // the local tables only as far as the two tag-5 elements of each entry agreed.
    const bool aliased =
        pcfuzz::has_aliased_rows(remote ? &rim_eth_port_fcot_info_tbl : &eth_port_fcot_info_tbl);
    PC_FUZZ_CHECK(t <= len && (aliased || pcfuzz::same_bytes(payload, p, t)));

    pc_port_fcot_info_req_t *back = nullptr;
    uint32_t back_size = 0;
    const uint32_t back_status = decode(&back, &back_size, payload, payload_len);
    if (back_status != PC_FCOT_E_NO_MEMORY) {
        PC_FUZZ_CHECK(back_status == 0 && back_size == size);
        PC_FUZZ_CHECK(back != nullptr && pcfuzz::same_bytes(back, req, size));
    }
    std::free(back);

    buffer small(t - 1, odd);
    uint8_t *small_p = small.data();
    uint32_t small_len = t - 1;
    if (small.ok()) {
        PC_FUZZ_CHECK(pc_port_fcot_info_req_struct_to_payload(r, 0, &small_p, &small_len) ==
                      PC_FCOT_E_BAD_ARG);
    }
    std::free(payload);
}

PC_FUZZ_TARGET(fcot_req) {
    pcfuzz::input in(data, size);
    const uint8_t flags = in.u8();
    const bool remote = (flags & 1u) != 0;
    const bool odd = (flags & 4u) != 0;
    const decoder_fn decode = remote ? rim_pc_port_fcot_info_req_payload_to_struct
                                     : pc_port_fcot_info_req_payload_to_struct;
    const auto len = static_cast<uint32_t>(in.remaining());
    const buffer p(in.rest(), len, odd);
    use_printf = (flags & 2u) != 0 ? 1 : 0;

    uint32_t s = 0;
    if (len >= PC_PORT_FCOT_INFO_REQ_HDR_SIZE) {
        const uint64_t expect = uint64_t{be32(p.data())} * ETH_PORT_FCOT_INFO_SIZE + 4;
        s = pc_port_fcot_info_req_get_struct_size(p.data(), len);
        PC_FUZZ_CHECK(s == (expect > UINT32_MAX ? 0 : expect));
    }

    pc_port_fcot_info_req_t *req = nullptr;
    uint32_t req_size = 0;
    const uint32_t status = decode(&req, &req_size, p.data(), len);
    if (len < PC_PORT_FCOT_INFO_REQ_HDR_SIZE) {
        PC_FUZZ_CHECK(status == PC_FCOT_E_BAD_ARG);
    }
    // A record this call allocated is handed over on success only.
    PC_FUZZ_CHECK((status == 0) == (req != nullptr));
    if (status == 0) {
        PC_FUZZ_CHECK(req_size == s);
        // The caller's record of the exact size gets the same; one byte less is refused.
        buffer own(s, odd);
        auto *own_p = reinterpret_cast<pc_port_fcot_info_req_t *>(own.data());
        uint32_t own_size = s;
        if (own.ok()) {
            PC_FUZZ_CHECK(decode(&own_p, &own_size, p.data(), len) == 0);
            PC_FUZZ_CHECK(pcfuzz::same_bytes(own.data(), req, s));
        }
        buffer small(s - 1, odd);
        auto *small_p = reinterpret_cast<pc_port_fcot_info_req_t *>(small.data());
        uint32_t small_size = s - 1;
        if (small.ok()) {
            PC_FUZZ_CHECK(decode(&small_p, &small_size, p.data(), len) == PC_FCOT_E_BAD_ARG);
        }
        const auto *bytes = reinterpret_cast<const uint8_t *>(req);
        if (s <= pcfuzz::kRoundTripMax && one_table_set(bytes, remote)) {
            round_trip(p.data(), len, bytes, s, decode, remote, odd);
        }
    }
    std::free(req);
    use_printf = 0;
    return 0;
}

}  // namespace pcfuzz_fcot_req
