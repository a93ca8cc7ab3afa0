// The caller-buffer paths of each payload kind, as a caller makes them: size the payload,
// encode into the caller's buffer, size the request of a payload, decode into the caller's
// record. Each returns the library's status (or size); the benchmarks call them in their
// loops and the workload builder uses them to make the reference payloads.
#ifndef BENCH_OPS_H
#define BENCH_OPS_H

#include <cstdint>

#include "pc_fcot.h"
#include "pc_port_cmd.h"
#include "pc_zel.h"

namespace bench {

// This and the other ops structs offer the same four static functions with the same signatures, so
// that the benchmark templates can take any of them as Ops. Requests and records travel as raw
// bytes and are cast only where the library asks for a typed pointer.
struct zel_ops {
    static uint32_t tlv_size(const uint8_t *req) {
        return pc_zel_dev_if_cfg_req_get_tlv_size(
            reinterpret_cast<const pc_zel_dev_if_cfg_req_t *>(req));
    }
    static uint32_t struct_size(const uint8_t *payload, uint32_t len) {
        return pc_zel_dev_if_cfg_req_get_struct_size(payload, len);
    }
    static uint32_t encode(const uint8_t *req, uint8_t *out, uint32_t cap, uint32_t *len) {
        // The library takes the address of the buffer pointer, so it gets a local copy and the
        // caller's own pointer cannot change. The length is passed by address as well and holds
        // the capacity on entry.
        uint8_t *p = out;
        *len = cap;
        return pc_zel_dev_if_cfg_req_struct_to_payload(
            reinterpret_cast<const pc_zel_dev_if_cfg_req_t *>(req), 0, &p, len);
    }
    static uint32_t decode(const uint8_t *payload, uint32_t len, uint8_t *rec, uint32_t cap) {
        auto *r = reinterpret_cast<pc_zel_dev_if_cfg_req_t *>(rec);
        // A local copy of the capacity, because the library takes its address. Only the status
        // goes back to the caller, not the value left here.
        uint32_t size = cap;
        return pc_zel_dev_if_cfg_req_payload_to_struct(&r, &size, payload, len);
    }
};

// The library takes these requests as plain bytes, so no cast is needed.
struct if_cfg_ops {
    static uint32_t tlv_size(const uint8_t *req) { return pc_port_cmd_if_cfg_get_tlv_size(req); }
    static uint32_t struct_size(const uint8_t *payload, uint32_t len) {
        return pc_port_cmd_if_cfg_get_struct_size(payload, len);
    }
    static uint32_t encode(const uint8_t *req, uint8_t *out, uint32_t cap, uint32_t *len) {
        uint8_t *p = out;
        *len = cap;
        return pc_port_cmd_if_cfg_struct_to_payload(req, 0, &p, len);
    }
    static uint32_t decode(const uint8_t *payload, uint32_t len, uint8_t *rec, uint32_t cap) {
        uint8_t *r = rec;
        uint32_t size = cap;
        // Here the payload comes first and the record with its size last, the reverse of the zel
        // and fcot decoders.
        return pc_port_cmd_if_cfg_payload_to_struct(payload, len, &r, &size);
    }
};

// Follows the calling convention of zel_ops: typed requests, one length that carries the capacity
// in, and a decoder that takes the record before the payload.
struct fcot_ops {
    static uint32_t tlv_size(const uint8_t *req) {
        return pc_port_fcot_info_req_get_tlv_size(
            reinterpret_cast<const pc_port_fcot_info_req_t *>(req));
    }
    static uint32_t struct_size(const uint8_t *payload, uint32_t len) {
        return pc_port_fcot_info_req_get_struct_size(payload, len);
    }
    static uint32_t encode(const uint8_t *req, uint8_t *out, uint32_t cap, uint32_t *len) {
        uint8_t *p = out;
        *len = cap;
        return pc_port_fcot_info_req_struct_to_payload(
            reinterpret_cast<const pc_port_fcot_info_req_t *>(req), 0, &p, len);
    }
    static uint32_t decode(const uint8_t *payload, uint32_t len, uint8_t *rec, uint32_t cap) {
        auto *r = reinterpret_cast<pc_port_fcot_info_req_t *>(rec);
        uint32_t size = cap;
        return pc_port_fcot_info_req_payload_to_struct(&r, &size, payload, len);
    }
};

// Unlike the kinds above, the encoder takes the free space and the resulting length through two
// separate pointers.
struct vqi_map_ops {
    static uint32_t tlv_size(const uint8_t *req) {
        return ldi_alloc_if_index_vqi_map_req_get_tlv_size(req);
    }
    // The payload length is left unnamed because the library's size function takes only the
    // payload pointer.
    static uint32_t struct_size(const uint8_t *payload, uint32_t) {
        return ldi_alloc_if_index_vqi_map_req_get_struct_size(payload);
    }
    static uint32_t encode(const uint8_t *req, uint8_t *out, uint32_t cap, uint32_t *len) {
        uint8_t *p = out;
        // The free space is passed through this local, so len does not have to be set to the
        // capacity first.
        uint32_t size = cap;
        return ldi_alloc_if_index_vqi_map_req_struct_to_tlv(req, &p, &size, 0, len);
    }
    // The decoder has no size argument: the caller's record must hold the request size.
    static uint32_t decode(const uint8_t *payload, uint32_t len, uint8_t *rec, uint32_t) {
        uint8_t *r = rec;
        return ldi_alloc_if_index_vqi_map_req_tlv_to_struct(&r, payload, len);
    }
};

// The encoder works with a cursor and a count of free bytes, both locals that it may move, and
// takes len separately. Neither the size function for payloads nor the decoder is given a bound
// for its output, so the wrapper drops that argument.
struct port_cmd_ops {
    static uint32_t tlv_size(const uint8_t *req) { return port_cfg_cmd_get_tlv_sz(req); }
    static uint32_t struct_size(const uint8_t *payload, uint32_t) {
        return static_cast<uint32_t>(port_cfg_cmd_get_struct_sz(payload));
    }
    static uint32_t encode(const uint8_t *req, uint8_t *out, uint32_t cap, uint32_t *len) {
        uint8_t *cursor = out;
        uint32_t free_count = cap;
        return port_cfg_cmd_to_tlv(req, &cursor, &free_count, 0, len, 1);
    }
    static uint32_t decode(const uint8_t *payload, uint32_t len, uint8_t *rec, uint32_t) {
        // The decoder wants the address of a void pointer, and the address of rec has another
        // type, hence the copy. The caller's record must be large enough for the decoded command,
        // as cap is not passed on.
        void *dest = rec;
        return port_cfg_cmd_to_struct(&dest, payload, len, 1);
    }
};

// Calls the library in the same way as port_cmd_ops, with cursor, free count and separate length.
struct link_ops {
    static uint32_t tlv_size(const uint8_t *req) {
        return eth_port_link_status_notif_get_tlv_sz(req);
    }
    static uint32_t struct_size(const uint8_t *payload, uint32_t) {
        return static_cast<uint32_t>(eth_port_link_status_notif_get_struct_sz(payload));
    }
    static uint32_t encode(const uint8_t *req, uint8_t *out, uint32_t cap, uint32_t *len) {
        uint8_t *cursor = out;
        uint32_t free_count = cap;
        return eth_port_link_status_notif_to_tlv(req, &cursor, &free_count, 0, len, 1);
    }
    static uint32_t decode(const uint8_t *payload, uint32_t len, uint8_t *rec, uint32_t) {
        // As with port commands, the capacity does not reach the decoder, so rec must hold the
        // size that struct_size gives.
        void *dest = rec;
        return eth_port_link_status_notif_to_struct(&dest, payload, len, 1);
    }
};

}  // namespace bench

#endif  // BENCH_OPS_H
