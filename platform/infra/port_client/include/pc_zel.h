/*
 * Security-tag interface configuration: the twelve security-tag device records with their
 * descriptor tables and codec families, the request of per-interface settings with its
 * payload functions, the debug-print switch `use_printf` and the hex dump `dump_bytes`.
 *
 * Records are packed byte strings whose multi-byte integers are big-endian; they are
 * declared here as byte arrays of their exact size, with the offsets of their parts.
 */
#ifndef PC_ZEL_H
#define PC_ZEL_H

#include <stdint.h>

#include "pc_codec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records ---- */

#define ZEL_DEV_SPI_SIZE 51u
#define ZEL_DEV_CFG_SIZE 21u /* fixed part; ZEL_DEV_SPI_SIZE bytes per SPI record follow */
#define ZEL_DEV_CFG_SPI_COUNT_OFF 17u
#define ZEL_DEV_CMD_SIZE 12u
#define ZEL_DEV_IF_CFG_INTF_ENTRY_SIZE 33u /* fixed part; the SPI list follows */
#define ZEL_DEV_IF_CFG_INTF_UPDATE_SIZE 63u
#define ZEL_DEV_ZEL_ENABLE_CFG_SIZE 9u
#define ZEL_DEV_L2_ENCRYPT_CFG_SIZE 11u
#define ZEL_DEV_L3_ENCRYPT_CFG_SIZE 3u
#define ZEL_DEV_DROP_PKT_CFG_SIZE 5u
#define ZEL_DEV_SGT_CFG_SIZE 3u
#define ZEL_DEV_CAPABILITY_SIZE 6u
#define ZEL_DEV_CFG_INTF_SIZE 100u

/* Parts of a zel_dev_cfg_intf_t: they tile its 100 bytes in this offset order. */
#define ZEL_DEV_CFG_INTF_CMD_OFF 0u
#define ZEL_DEV_CFG_INTF_ENABLE_OFF 12u
#define ZEL_DEV_CFG_INTF_L2_OFF 21u
#define ZEL_DEV_CFG_INTF_L3_OFF 32u
#define ZEL_DEV_CFG_INTF_DROP_OFF 35u
#define ZEL_DEV_CFG_INTF_SGT_OFF 40u
#define ZEL_DEV_CFG_INTF_SPI_OFF 43u
#define ZEL_DEV_CFG_INTF_CAPABILITY_OFF 94u

typedef struct zel_dev_spi {
    uint8_t bytes[ZEL_DEV_SPI_SIZE];
} zel_dev_spi_t;
/* Fixed part only; a configuration with n SPI records occupies 21 + 51 x n bytes. */
typedef struct zel_dev_config {
    uint8_t bytes[ZEL_DEV_CFG_SIZE];
} zel_dev_config_t;
typedef struct zel_dev_cmd {
    uint8_t bytes[ZEL_DEV_CMD_SIZE];
} zel_dev_cmd_t;
typedef struct zel_dev_if_cfg_intf_entry {
    uint8_t bytes[ZEL_DEV_IF_CFG_INTF_ENTRY_SIZE];
} zel_dev_if_cfg_intf_entry_t;
typedef struct zel_dev_if_cfg_intf_update {
    uint8_t bytes[ZEL_DEV_IF_CFG_INTF_UPDATE_SIZE];
} zel_dev_if_cfg_intf_update_t;
typedef struct zel_dev_zel_enable_cfg {
    uint8_t bytes[ZEL_DEV_ZEL_ENABLE_CFG_SIZE];
} zel_dev_zel_enable_cfg_t;
typedef struct zel_dev_l2_encrypt_cfg {
    uint8_t bytes[ZEL_DEV_L2_ENCRYPT_CFG_SIZE];
} zel_dev_l2_encrypt_cfg_t;
typedef struct zel_dev_l3_encrypt_cfg {
    uint8_t bytes[ZEL_DEV_L3_ENCRYPT_CFG_SIZE];
} zel_dev_l3_encrypt_cfg_t;
typedef struct zel_dev_drop_pkt_cfg {
    uint8_t bytes[ZEL_DEV_DROP_PKT_CFG_SIZE];
} zel_dev_drop_pkt_cfg_t;
typedef struct zel_dev_sgt_cfg {
    uint8_t bytes[ZEL_DEV_SGT_CFG_SIZE];
} zel_dev_sgt_cfg_t;
typedef struct zel_dev_capability {
    uint8_t bytes[ZEL_DEV_CAPABILITY_SIZE];
} zel_dev_capability_t;
typedef struct zel_dev_cfg_intf {
    uint8_t bytes[ZEL_DEV_CFG_INTF_SIZE];
} zel_dev_cfg_intf_t;

/*
 * Request record: num_req (big-endian, bytes 0-3), then num_req zel_dev_cfg_intf_t records
 * from byte 4. Its size is num_req x 100 + 4; `req` is declared with one element only so that
 * the type is valid C and C++: index it up to num_req.
 */
#define PC_ZEL_DEV_IF_CFG_REQ_HDR_SIZE 4u
typedef struct pc_zel_dev_if_cfg_req {
    uint8_t num_req[4];
    zel_dev_cfg_intf_t req[1];
} pc_zel_dev_if_cfg_req_t;

/* ---- Descriptor tables ---- */

PC_API extern const pc_tlv_tbl_t zel_dev_spi_tbl;
PC_API extern const pc_tlv_tbl_t zel_dev_cfg_tbl;
PC_API extern const pc_tlv_tbl_t zel_dev_cmd_tbl;
PC_API extern const pc_tlv_tbl_t zel_dev_if_cfg_intf_entry_tbl;
PC_API extern const pc_tlv_tbl_t zel_dev_if_cfg_intf_update_tbl;
PC_API extern const pc_tlv_tbl_t zel_dev_zel_enable_cfg_tbl;
PC_API extern const pc_tlv_tbl_t zel_dev_l2_encrypt_cfg_tbl;
PC_API extern const pc_tlv_tbl_t zel_dev_l3_encrypt_cfg_tbl;
PC_API extern const pc_tlv_tbl_t zel_dev_drop_pkt_cfg_tbl;
PC_API extern const pc_tlv_tbl_t zel_dev_sgt_cfg_tbl;
PC_API extern const pc_tlv_tbl_t zel_dev_capability_tbl;
PC_API extern const pc_tlv_tbl_t zel_dev_cfg_intf_tbl;

/* ---- Codec families ---- */

PC_TLV_FAMILY_DECL(zel_dev_spi);
PC_TLV_FAMILY_DECL(zel_dev_cfg);
PC_TLV_FAMILY_DECL(zel_dev_cmd);
PC_TLV_FAMILY_DECL(zel_dev_if_cfg_intf_entry);
PC_TLV_FAMILY_DECL(zel_dev_if_cfg_intf_update);
PC_TLV_FAMILY_DECL(zel_dev_zel_enable_cfg);
PC_TLV_FAMILY_DECL(zel_dev_l2_encrypt_cfg);
PC_TLV_FAMILY_DECL(zel_dev_l3_encrypt_cfg);
/* The drop-packet record's init function says `packet`; its other members say `pkt`. */
PC_TLV_INIT_DECL(zel_dev_drop_packet_cfg_init);
PC_TLV_FAMILY_DECL_NO_INIT(zel_dev_drop_pkt_cfg);
PC_TLV_FAMILY_DECL(zel_dev_sgt_cfg);
PC_TLV_FAMILY_DECL(zel_dev_capability);
PC_TLV_FAMILY_DECL(zel_dev_cfg_intf);

/*
 * Count getter of the SPI list of a zel_dev_config_t: the big-endian word at offset 17.
 * A null record gives 0, like the library's other count getters.
 */
PC_API uint32_t zel_dev_spi_tbl_size(const void *record);

/* ---- Debug printing ---- */

/*
 * Nonzero: the security-tag and transceiver payload functions print their progress and hex
 * dumps on standard output. 0 when the library is loaded.
 */
PC_API extern uint32_t use_printf;

PC_API void use_pc_debug_printf(void);      /* sets use_printf to 1 */
PC_API void dont_use_pc_debug_printf(void); /* sets use_printf to 0 */

/*
 * Hex dump of `length` bytes on standard output, only while use_printf is set: a newline
 * before every 16th byte (the first included), each byte as "%2x ", and a closing newline.
 * A length of 0 or less prints a single newline; so does a null buffer (which is never read).
 */
PC_API void dump_bytes(const void *buffer, int32_t length);

/* ---- Request payload ---- */

/* Statuses of the payload functions besides engine statuses, which are passed through. */
#define PC_ZEL_E_NO_MEMORY 1u        /* allocation failed (also: decoder just allocated) */
#define PC_ZEL_E_BAD_ARG 0x40E50003u /* bad argument or refused size */

/*
 * Largest num_req that the request decoder accepts from a payload. A request carries one
 * record per interface of the line card whose port client it goes to, and a card has at most
 * 256 hardware ports (their numbers are 8 bits wide); the cap is 16 times that, so that no
 * request a port manager can build comes near it, and it bounds the record that the first call
 * allocates at 4096 x 100 + 4 = 409,604 bytes whatever the payload's count says.
 */
#define PC_ZEL_DEV_IF_CFG_REQ_MAX_COUNT 4096u

/*
 * Record size of a request, num_req x 100 + 4, for a request record or a request payload
 * (both begin with the count; `ptr` must hold at least 4 bytes). `length` is not used; a null
 * pointer gives 0. Prints "%s: num_req %d Struct size %d\n" while use_printf is set.
 * A count whose record size does not fit in 32 bits gives 0 rather than a wrapped-around size.
 */
PC_API uint32_t pc_zel_dev_if_cfg_req_get_struct_size(const void *ptr, uint32_t length);

/*
 * Payload size of a request: 4 plus each record's encoded size. A null record gives 0, and so
 * does a total that would not fit in 32 bits.
 */
PC_API uint32_t pc_zel_dev_if_cfg_req_get_tlv_size(const pc_zel_dev_if_cfg_req_t *req);

/*
 * Encodes a request: the count as a big-endian word, then each record's encoding.
 * With *payload_ptr null the payload is sized, allocated from the tracked allocator
 * (component 323, type 8), zeroed and handed over with its size; otherwise *payload_size_ptr
 * gives the size of the caller's buffer, and receives the payload size.
 * Results: 0; 1 when the allocation fails (a warning is printed whatever use_printf holds;
 * *payload_ptr stays null); 0x40E50003 for a null argument, a buffer smaller than the payload
 * (nothing written) or a payload size that cannot be computed in 32 bits (nothing allocated);
 * an engine status when a record fails to encode (an allocated payload is released and
 * *payload_ptr set to null; a caller's buffer keeps what was written). The encoder never
 * writes past the payload size it computed.
 */
PC_API uint32_t pc_zel_dev_if_cfg_req_struct_to_payload(const pc_zel_dev_if_cfg_req_t *req,
                                                        uint32_t unused, uint8_t **payload_ptr,
                                                        uint32_t *payload_size_ptr);

/*
 * Decodes a request payload, in two calls. With *req_ptr null: allocates a zeroed record of
 * num_req x 100 + 4 bytes (tracked allocator, component 323, type 9), stores it and its size
 * and returns 1 without decoding (on allocation failure: a warning whatever use_printf holds,
 * *req_ptr stays null, result 1 as well). With a record: checks that *req_size_ptr is large
 * enough, zeroes it, stores the count, and decodes records while they are fewer than the
 * count and payload bytes remain; returns 0, or the engine status of the record that failed
 * (those before it stay in place; the failed one is cleared back to zero, like those after). A
 * payload of exactly 4 bytes decodes to zero records. Refused with 0x40E50003, on either call and
 * before anything is allocated or written: a null argument; a payload shorter than its 4-byte
 * count; a count above PC_ZEL_DEV_IF_CFG_REQ_MAX_COUNT. Refused with 0x40E50003 as well: a
 * record smaller than the count needs; a record whose reported encoded size exceeds the bytes left.
 * Nothing is ever written past the record.
 */
PC_API uint32_t pc_zel_dev_if_cfg_req_payload_to_struct(pc_zel_dev_if_cfg_req_t **req_ptr,
                                                        uint32_t *req_size_ptr,
                                                        const uint8_t *payload,
                                                        uint32_t payload_len);

/*
 * Decodes one interface's settings from a section payload: its eight parts encoded one after
 * another (command header, enable, L2, L3, drop packets, group tag, SPI, capability), each by
 * its own table, into *rec_ptr (which the caller provides; *rec_size_ptr is its size). The
 * record is zeroed first; the payload may end after any part, the later parts then stay
 * zero. Returns 0, or the status of the part that failed (that part is cleared back to zero;
 * the parts before it stay in place). Refused with 0x40E50003: a null
 * argument, a payload length of 0, a record size smaller than the 100 bytes written, and a
 * part whose reported encoded size exceeds the bytes left.
 */
PC_API uint32_t zel_dev_cfg_intf_payload_to_struct(const uint8_t *payload, uint32_t payload_len,
                                                   zel_dev_cfg_intf_t **rec_ptr,
                                                   uint32_t *rec_size_ptr);

#ifdef __cplusplus
}
#endif

#endif /* PC_ZEL_H */
