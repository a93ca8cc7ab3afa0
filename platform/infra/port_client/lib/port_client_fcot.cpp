// Transceiver information: the local and remote-unit tables and families, and the request
// payload whose entries are encoded by the table set of their port's interface type.
#include <cstdlib>

#include "pc_bytes.h"
#include "pc_count_payload.h"
#include "pc_fcot.h"
#include "pc_platform.h"
#include "pc_table.h"

// ---- Descriptor tables (rows in table order) ----

// clang-format off
PC_TLV_TABLE(port_fcot_info_tbl, PORT_FCOT_INFO_SIZE, "port_fcot_info_t", port_fcot_info_init,
             pc::field(1, 4, 0),
             pc::field(2, 4, 4),
             pc::field(3, 4, 8),
             pc::field(4, 4, 12),
             pc::field(5, 4, 16),
             pc::field(5, 4, 16),
             pc::field(6, 8, 20),
             pc::field(7, 4, 28),
             pc::fixed_array(8, 1, 32, 384));

// The nested record starts at byte 4 of the entry and is 416 bytes long, which is the 32 bytes of
// single fields plus the 384-byte array of port_fcot_info_tbl. Offsets in the inner table count
// from the nested record, so its array at 32 lies at byte 36 of the entry.
PC_TLV_TABLE(eth_port_fcot_info_tbl, ETH_PORT_FCOT_INFO_SIZE,
             "eth_port_fcot_info_t", eth_port_fcot_info_init,
             pc::field(1, 4, 0),
             pc::nested(2, 416, 4, &port_fcot_info_tbl));

// Describes the same record as port_fcot_info_tbl but has no rows for ids 5 and 6, so bytes 16 to
// 27 are not carried in the remote form. Bytes 32 to 415 travel under id 8 in both, here as one
// 384-byte field instead of an array.
PC_TLV_TABLE(rim_port_fcot_info_tbl, PORT_FCOT_INFO_SIZE,
             "port_fcot_info_t", rim_port_fcot_info_init,
             pc::field(1, 4, 0),
             pc::field(2, 4, 4),
             pc::field(3, 4, 8),
             pc::field(4, 4, 12),
             pc::field(7, 4, 28),
             pc::field(8, 384, 32));

// Ids, sizes and offsets match eth_port_fcot_info_tbl, so one entry layout in memory serves both
// sets; only the inner table differs.
PC_TLV_TABLE(rim_eth_port_fcot_info_tbl, ETH_PORT_FCOT_INFO_SIZE,
             "eth_port_fcot_info_t", rim_eth_port_fcot_info_init,
             pc::field(1, 4, 0),
             pc::nested(2, 416, 4, &rim_port_fcot_info_tbl));
// clang-format on

// ---- Codec families ----

PC_TLV_FAMILY(port_fcot_info, port_fcot_info_tbl)
PC_TLV_FAMILY(eth_port_fcot_info, eth_port_fcot_info_tbl)
PC_TLV_FAMILY(rim_port_fcot_info, rim_port_fcot_info_tbl)
PC_TLV_FAMILY(rim_eth_port_fcot_info, rim_eth_port_fcot_info_tbl)

extern "C" uint32_t convert_rim_eth_port_fcot_info_to_struct(void **dest_ptr, const uint8_t *tlv,
                                                             uint32_t length, uint32_t a4) {
    return rim_eth_port_fcot_info_to_struct(dest_ptr, tlv, length, a4);
}

// ---- Request payload ----

namespace {

namespace cp = pc::count_payload;

// Whether the entry's port sits on a remote unit. A failed lookup counts as local, whatever
// type it wrote: the local tables carry every byte of the entry.
bool on_remote_unit(const uint8_t *entry) {
    uint8_t type = 0;
    // The interface index is stored big-endian inside the entry, so it is converted before the
    // lookup.
    if (if_index_get_type(pc::load_be32(entry + ETH_PORT_FCOT_INFO_IF_INDEX_OFF), &type) != 0) {
        return false;
    }
    return type == IF_INDEX_TYPE_REMOTE_UNIT;
}

// Must pick the same table set as entry_encode for the same entry, since the two sets give
// different encodings and the size has to match the bytes written.
uint32_t entry_tlv_size(const uint8_t *entry) {
    return on_remote_unit(entry) ? rim_eth_port_fcot_info_get_tlv_sz(entry)
                                 : eth_port_fcot_info_get_tlv_sz(entry);
}

uint32_t entry_encode(const uint8_t *entry, uint8_t **cursor, uint32_t *free_count,
                      uint32_t *written) {
    return on_remote_unit(entry)
               ? rim_eth_port_fcot_info_to_tlv(entry, cursor, free_count, 0, written, 1)
               : eth_port_fcot_info_to_tlv(entry, cursor, free_count, 0, written, 1);
}

// The request record is read by the encoder and the payload-size function only, which pick
// the table set per entry; each decoder reads every entry with its one table set.
constexpr cp::entry_codec kLocalSet{
    ETH_PORT_FCOT_INFO_SIZE,
    [](const uint8_t *entry) { return eth_port_fcot_info_get_tlv_sz(entry); },
    [](const uint8_t *entry, uint8_t **cursor, uint32_t *free_count, uint32_t *written) {
        return eth_port_fcot_info_to_tlv(entry, cursor, free_count, 0, written, 1);
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

constexpr cp::entry_codec kRemoteSet{
    ETH_PORT_FCOT_INFO_SIZE,
    [](const uint8_t *entry) { return rim_eth_port_fcot_info_get_tlv_sz(entry); },
    [](const uint8_t *entry, uint8_t **cursor, uint32_t *free_count, uint32_t *written) {
        return rim_eth_port_fcot_info_to_tlv(entry, cursor, free_count, 0, written, 1);
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The choice of table set appears here in two forms: entry_tlv_size and entry_encode make it on
// each call, while on_remote_unit with the two sets offers the test and its outcomes separately.
// Keep both forms in agreement, or the size and the bytes of an entry could come from different
// tables.
constexpr cp::entry_codec kEncodeCodec{
    ETH_PORT_FCOT_INFO_SIZE, entry_tlv_size, entry_encode, nullptr, nullptr,
    on_remote_unit,          &kLocalSet,     &kRemoteSet,
};

// The decode function, the size function and the table pointer must all belong to the local
// family; the encoder and the per-entry choice stay null because this codec is used only for
// decoding.
constexpr cp::entry_codec kLocalDecodeCodec{
    ETH_PORT_FCOT_INFO_SIZE,
    [](const uint8_t *entry) { return eth_port_fcot_info_get_tlv_sz(entry); },
    nullptr,
    [](uint8_t *entry, const uint8_t *tlv, uint32_t length) {
        // The converter takes the address of a pointer, so it gets a local copy; a change it makes
        // to that pointer does not reach the caller.
        void *dest = entry;
        return eth_port_fcot_info_to_struct(&dest, tlv, length, 1);
    },
    &eth_port_fcot_info_tbl,
    nullptr,
    nullptr,
    nullptr,
};

constexpr cp::entry_codec kRemoteDecodeCodec{
    ETH_PORT_FCOT_INFO_SIZE,
    [](const uint8_t *entry) { return rim_eth_port_fcot_info_get_tlv_sz(entry); },
    nullptr,
    [](uint8_t *entry, const uint8_t *tlv, uint32_t length) {
        void *dest = entry;
        return rim_eth_port_fcot_info_to_struct(&dest, tlv, length, 1);
    },
    &rim_eth_port_fcot_info_tbl,
    nullptr,
    nullptr,
    nullptr,
};

// Encoding and decoding both draw their buffers from the C heap, so a buffer from here is released
// with free, not delete. malloc leaves the memory uninitialised.
const cp::buffer_source kHeap{
    [](uint32_t size) { return std::malloc(size); },
    [](void *buffer) { std::free(buffer); },
    nullptr,
};

// Both callbacks need a payload of at least kCountSize bytes: the first reads the count at its
// start, and the unsigned subtraction in the second would wrap on a shorter length. With 8-byte
// headers, 84 bytes after the count allow at most 10 entries, as the division rounds down.
const cp::decode_rules kDecodeRules{
    [](const uint8_t *payload) { return pc_port_fcot_info_req_get_struct_size(payload, 0); },
    // Every entry is decoded in the same call and takes at least one 8-byte element header,
    // so a larger count is a certain failure.
    [](uint32_t length) { return (length - cp::kCountSize) / pc::room::kHeaderBytes; },
    false,
    false,
};

const uint8_t *bytes_of(const pc_port_fcot_info_req_t *req) {
    return static_cast<const uint8_t *>(static_cast<const void *>(req));
}

// Adapts the exported size function to the byte-pointer signature that cp::encode is given, so the
// encoder and outside callers get their size from the same calculation.
uint32_t size_of_payload(const uint8_t *request) {
    return pc_port_fcot_info_req_get_tlv_size(
        static_cast<const pc_port_fcot_info_req_t *>(static_cast<const void *>(request)));
}

}  // namespace

// Works on a request struct and on an encoded payload alike, because both begin with a big-endian
// entry count; kDecodeRules passes it a payload. The second argument is ignored, and null gives 0.
extern "C" uint32_t pc_port_fcot_info_req_get_struct_size(const void *ptr, uint32_t) {
    if (ptr == nullptr) {
        return 0;
    }
    return cp::record_size(pc::load_be32(ptr), ETH_PORT_FCOT_INFO_SIZE);
}

extern "C" uint32_t pc_port_fcot_info_req_get_tlv_size(const pc_port_fcot_info_req_t *req) {
    if (req == nullptr) {
        return 0;
    }
    return cp::payload_size<kEncodeCodec>("pc_port_fcot_info_req_get_tlv_size", bytes_of(req));
}

extern "C" uint32_t pc_port_fcot_info_req_struct_to_payload(const pc_port_fcot_info_req_t *req,
                                                            uint32_t, uint8_t **payload_ptr,
                                                            uint32_t *payload_size_ptr) {
    return cp::encode<kEncodeCodec>("pc_port_fcot_info_req_struct_to_payload", bytes_of(req),
                                    payload_ptr, payload_size_ptr, size_of_payload, kHeap);
}

// Applies the local tables whatever interface index an entry holds, so the caller must know which
// form the payload has and choose between this function and its rim_ counterpart.
extern "C" uint32_t pc_port_fcot_info_req_payload_to_struct(pc_port_fcot_info_req_t **req_ptr,
                                                            uint32_t *req_size_ptr,
                                                            const uint8_t *payload,
                                                            uint32_t payload_len) {
    return cp::decode<kLocalDecodeCodec>("pc_port_fcot_info_req_payload_to_struct", req_ptr,
                                         req_size_ptr, payload, payload_len, kHeap, kDecodeRules);
}

// Builds the same struct type as the local decoder. The remote tables have no element for bytes 20
// to 31 of an entry (16 to 27 of the nested record), so no payload value reaches them through this
// function.
extern "C" uint32_t rim_pc_port_fcot_info_req_payload_to_struct(pc_port_fcot_info_req_t **req_ptr,
                                                                uint32_t *req_size_ptr,
                                                                const uint8_t *payload,
                                                                uint32_t payload_len) {
    return cp::decode<kRemoteDecodeCodec>("rim_pc_port_fcot_info_req_payload_to_struct", req_ptr,
                                          req_size_ptr, payload, payload_len, kHeap, kDecodeRules);
}
