/*
 * Transceiver information: the 416-byte transceiver information record in a local and a
 * remote-unit form, the per-port entry that pairs it with the port's interface index, their
 * descriptor tables and codec families, and the request payload with its size functions, its
 * encoder and one decoder per table set.
 *
 * Records are packed byte strings whose multi-byte integers are big-endian; they are
 * declared here as byte arrays of their exact size.
 */
#ifndef PC_FCOT_H
#define PC_FCOT_H

#include <stdint.h>

#include "pc_codec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records ---- */

#define PORT_FCOT_INFO_SIZE 416u
#define ETH_PORT_FCOT_INFO_SIZE 420u
#define ETH_PORT_FCOT_INFO_IF_INDEX_OFF 0u /* big-endian interface index of the port */
#define ETH_PORT_FCOT_INFO_FCOT_OFF 4u     /* the port_fcot_info_t */
/* Bytes of port_fcot_info_t that the remote-unit table does not carry (tags 5 and 6). */
#define RIM_PORT_FCOT_INFO_SKIP_OFF 16u
#define RIM_PORT_FCOT_INFO_SKIP_LEN 12u

typedef struct port_fcot_info {
    uint8_t bytes[PORT_FCOT_INFO_SIZE];
} port_fcot_info_t;
typedef struct eth_port_fcot_info {
    uint8_t bytes[ETH_PORT_FCOT_INFO_SIZE];
} eth_port_fcot_info_t;

/*
 * Request record: num_req (big-endian, bytes 0-3), then num_req eth_port_fcot_info_t entries
 * from byte 4. Its size is num_req x 420 + 4; `req` is declared with one element only so that
 * the type is valid C and C++: index it up to num_req.
 */
#define PC_PORT_FCOT_INFO_REQ_HDR_SIZE 4u
typedef struct pc_port_fcot_info_req {
    uint8_t num_req[4];
    eth_port_fcot_info_t req[1];
} pc_port_fcot_info_req_t;

/* ---- Descriptor tables ---- */

PC_API extern const pc_tlv_tbl_t port_fcot_info_tbl;     /* local, tag 5 in two rows */
PC_API extern const pc_tlv_tbl_t eth_port_fcot_info_tbl; /* local entry */
PC_API extern const pc_tlv_tbl_t rim_port_fcot_info_tbl; /* remote unit: bytes 16-27 not carried */
PC_API extern const pc_tlv_tbl_t rim_eth_port_fcot_info_tbl; /* remote-unit entry */

/* ---- Codec families ---- */

PC_TLV_FAMILY_DECL(port_fcot_info);
PC_TLV_FAMILY_DECL(eth_port_fcot_info);
PC_TLV_FAMILY_DECL(rim_port_fcot_info);
PC_TLV_FAMILY_DECL(rim_eth_port_fcot_info);

/* Same arguments and result as rim_eth_port_fcot_info_to_struct, which it calls. */
PC_API uint32_t convert_rim_eth_port_fcot_info_to_struct(void **dest_ptr, const uint8_t *tlv,
                                                         uint32_t length, uint32_t a4);

/* ---- Request payload ----
 *
 * Table set of an entry: the encoder and the payload-size function ask if_index_get_type for
 * the type of the entry's interface index (bytes 0-3). Type 31 selects the remote-unit
 * tables, any other type the local ones. A failed lookup (nonzero status) selects the local
 * tables, whatever type was written: they carry every byte of the entry, so nothing is lost.
 * The payload does not say which table set encoded an entry: the receiver picks the decoder.
 *
 * Messages go to standard output only while use_printf (pc_zel.h) is set. Buffers come from
 * the process heap (malloc/free) and belong to the caller once handed back.
 */

/* Statuses besides engine statuses, which are passed through. */
#define PC_FCOT_E_NO_MEMORY 1u
#define PC_FCOT_E_BAD_ARG 0x40E50003u

/*
 * Record size of a request, num_req x 420 + 4, for a request record or a request payload
 * (`ptr` must hold at least 4 bytes). `length` is not used; a null pointer gives 0; nothing is
 * printed. A count whose record size does not fit in 32 bits gives 0 rather than a
 * wrapped-around size.
 */
PC_API uint32_t pc_port_fcot_info_req_get_struct_size(const void *ptr, uint32_t length);

/*
 * Payload size: 4 plus each entry's encoded size by the table set its interface type selects.
 * A null record gives 0, and so does a total that would not fit in 32 bits.
 */
PC_API uint32_t pc_port_fcot_info_req_get_tlv_size(const pc_port_fcot_info_req_t *req);

/*
 * Encodes a request. With *payload_ptr null the payload is sized, allocated from the heap,
 * zeroed and handed over with its size; otherwise *payload_size_ptr gives the size of the
 * caller's buffer and receives the payload size.
 * Results: 0; 1 when the allocation fails (*payload_ptr stays null); 0x40E50003 for a null
 * argument, a buffer smaller than the payload (nothing written) or a payload size that cannot
 * be computed in 32 bits (nothing allocated); an engine status when an entry fails to encode
 * (an allocated payload is freed and *payload_ptr set to null; a caller's buffer keeps what
 * was written). The encoder never writes past the payload size it computed.
 */
PC_API uint32_t pc_port_fcot_info_req_struct_to_payload(const pc_port_fcot_info_req_t *req,
                                                        uint32_t unused, uint8_t **payload_ptr,
                                                        uint32_t *payload_size_ptr);

/*
 * Decodes a request payload in one call, every entry with the local tables. With *req_ptr
 * null the record (num_req x 420 + 4 bytes) is allocated from the heap and filled in the same
 * call; otherwise *req_size_ptr must be at least that size. The record is zeroed, the count
 * stored and num_req entries decoded. Returns 0; 1 when the allocation fails (*req_ptr
 * stays null); an engine status when an entry fails (a record allocated by this call is
 * freed and *req_ptr set to null; a caller's record keeps the entries decoded before the
 * failure, and the entry that failed is cleared back to zero).
 * Refused with 0x40E50003 before anything is allocated or written: a null argument; a payload
 * shorter than its 4-byte count; a count above (payload_len - 4) / 8 (every entry takes at
 * least one 8-byte element header, so the bytes cannot hold more entries); a record smaller
 * than the count needs. Refused with 0x40E50003 after the entries before it were decoded
 * (an allocated record is freed then too): an entry for which no payload bytes are left (a
 * count larger than the entries present), and an entry whose reported encoded size exceeds
 * the bytes left.
 * Nothing is ever written past the record.
 */
PC_API uint32_t pc_port_fcot_info_req_payload_to_struct(pc_port_fcot_info_req_t **req_ptr,
                                                        uint32_t *req_size_ptr,
                                                        const uint8_t *payload,
                                                        uint32_t payload_len);

/* The same, decoding every entry with the remote-unit tables: bytes 16-27 of each
 * transceiver information record stay zero. */
PC_API uint32_t rim_pc_port_fcot_info_req_payload_to_struct(pc_port_fcot_info_req_t **req_ptr,
                                                            uint32_t *req_size_ptr,
                                                            const uint8_t *payload,
                                                            uint32_t payload_len);

#ifdef __cplusplus
}
#endif

#endif /* PC_FCOT_H */
