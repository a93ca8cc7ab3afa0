/*
 * Port command messages: the port command catalogue (command ids, names, parameter sizes,
 * the command id of an encoded port command), the port command records, the interface
 * configuration payload, the link status notification and the queue-index map request.
 */
#ifndef PC_PORT_CMD_H
#define PC_PORT_CMD_H

#include <stdint.h>

#include "pc_codec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Port command catalogue ---- */

/* Command ids: consecutive from 1; 0 is no command. */
typedef enum port_cmd_type {
    PORT_CMD_RESET = 1,
    PORT_CMD_ENABLE = 2,
    PORT_CMD_DISABLE = 3,
    PORT_CMD_PORT_MODE = 4,
    PORT_CMD_MTU = 5,
    PORT_CMD_PORT_INDEX = 6,
    PORT_CMD_BUNDLE = 7,
    PORT_CMD_SUPPRESS = 8,
    PORT_CMD_VLAN = 9,
    PORT_CMD_TX_FLOWCTRL = 10,
    PORT_CMD_RX_FLOWCTRL = 11,
    PORT_CMD_SPEED = 12,
    PORT_CMD_DUPLEX = 13,
    PORT_CMD_AUTONEG = 14,
    PORT_CMD_LINK_DEBOUNCE_TIME = 15,
    PORT_CMD_OPTION_AUTO_MDIX_SET = 16,
    PORT_CMD_LOOPBACK = 17,
    PORT_CMD_PATH = 18,
    PORT_CMD_MATCH_ADDR = 19,
    PORT_CMD_DONT_FORWARD = 20,
    PORT_CMD_DONT_LEARN = 21,
    PORT_CMD_DISABLE_NEW_LEARN = 22,
    PORT_CMD_DISABLE_INDEX_LEARN = 23,
    PORT_CMD_NEW_LEARN_NOTIFY = 24,
    PORT_CMD_INDEX_DIRECT = 25,
    PORT_CMD_CONDITIONAL_LEARN = 26,
    PORT_CMD_BPDU_STATUS = 27,
    PORT_CMD_PROTMASK = 28,
    PORT_CMD_INDEX_DIRECT_REGS = 29,
    PORT_CMD_SET_GET_DOT1Q_ETHERTYPE = 30,
    PORT_CMD_INDEX_LEARN_NOTIFY = 31,
    PORT_CMD_OPER_MAC_PARAM = 32,
    PORT_CMD_PORT_MODE_ENCAP = 33,
    PORT_CMD_PORT_ZEL_MODE = 34,
    PORT_CMD_SET_BPDU_MATCH = 35,
    PORT_CMD_LAYER = 36,
    PORT_CMD_SRC_PORT_CHK = 37,
    PORT_CMD_RATE_MODE = 38,
    PORT_CMD_VDC_RESET = 39,
    PORT_CMD_BEACON = 40,
    PORT_CMD_GET_FCOT_INFO = 41,
    PORT_CMD_GET_FCOT_DIAG_INFO = 42,
    PORT_CMD_SET_VSL_INTF = 43,
    PORT_CMD_CLR_VSL_INTF = 44,
    PORT_CMD_SET_VSL_DROP = 45,
    PORT_CMD_SET_VSL_ENABLE = 46,
    PORT_CMD_OPAL_PORT_INDEX = 47,
    PORT_CMD_OPAL_VLAN = 48,
    PORT_CMD_OPAL_PORT_MODE_ENCAP = 49,
    PORT_CMD_OPAL_LOOPBACK = 50,
    PORT_CMD_OPAL_SRC_PORT_CHK = 51,
    PORT_CMD_OPAL_ENABLE = 52,
    PORT_CMD_OPAL_DISABLE = 53,
    PORT_CMD_SWID_ACTIVE = 54,
    PORT_CMD_SWID_SHADOW = 55,
    PORT_CMD_SWID_ACTIVE_AND_SHADOW = 56,
    PORT_CMD_SSWID_ACTIVE = 57,
    PORT_CMD_SSWID_SHADOW = 58,
    PORT_CMD_SSWID_ACTIVE_AND_SHADOW = 59,
    PORT_CMD_LID_ACTIVE = 60,
    PORT_CMD_LID_SHADOW = 61,
    PORT_CMD_LID_ACTIVE_AND_SHADOW = 62,
    PORT_CMD_DROP_SA_MISS_ACTIVE = 63,
    PORT_CMD_DROP_SA_MISS_SHADOW = 64,
    PORT_CMD_DROP_SA_MISS_ACTIVE_AND_SHADOW = 65,
    PORT_CMD_DROP_DA_MISS_ACTIVE = 66,
    PORT_CMD_DROP_DA_MISS_SHADOW = 67,
    PORT_CMD_DROP_DA_MISS_ACTIVE_AND_SHADOW = 68,
    PORT_CMD_NTFY_SA_MISS_ACTIVE = 69,
    PORT_CMD_NTFY_SA_MISS_SHADOW = 70,
    PORT_CMD_NTFY_SA_MISS_ACTIVE_AND_SHADOW = 71,
    PORT_CMD_NTFY_DA_MISS_ACTIVE = 72,
    PORT_CMD_NTFY_DA_MISS_SHADOW = 73,
    PORT_CMD_NTFY_DA_MISS_ACTIVE_AND_SHADOW = 74,
    PORT_CMD_PI_LEARN_ACTIVE = 75,
    PORT_CMD_PI_LEARN_SHADOW = 76,
    PORT_CMD_PI_LEARN_ACTIVE_AND_SHADOW = 77,
    PORT_CMD_ETHERCHANNEL_ACTIVE = 78,
    PORT_CMD_ETHERCHANNEL_SHADOW = 79,
    PORT_CMD_ETHERCHANNEL_ACTIVE_AND_SHADOW = 80,
    PORT_CMD_IS_EDGE_ACTIVE = 81,
    PORT_CMD_IS_EDGE_SHADOW = 82,
    PORT_CMD_IS_EDGE_ACTIVE_AND_SHADOW = 83,
    PORT_CMD_IS_LOCAL_ACTIVE = 84,
    PORT_CMD_IS_LOCAL_SHADOW = 85,
    PORT_CMD_IS_LOCAL_ACTIVE_AND_SHADOW = 86,
    PORT_CMD_DCE_PORT_MODE = 87,
    PORT_CMD_EGRESS_PI_LEARN = 88,
    PORT_CMD_VSL_MODE = 89,
    PORT_CMD_TTL_CHECK = 90,
    PORT_CMD_IGMP_SNOOPING = 91,
    PORT_CMD_ERR_DISABLE = 92,
    PORT_CMD_RX_LOS_INFO = 93,
    PORT_CMD_GET_TDR = 94,
    PORT_CMD_START_TDR = 95,
    PORT_CMD_OPAL_MTU = 96,
    PORT_CMD_SUPPRESS_VL_ENABLE = 97,
    PORT_CMD_EARLY_PHY_DISABLE = 98,
    PORT_CMD_OSA_IGNORE_LID = 99,
    PORT_CMD_PHY_PORT_INDEX = 100,
    PORT_CMD_SWID_CE = 101,
    PORT_CMD_LOG_LID_ACTIVE = 102,
    PORT_CMD_SRC_MAC_ADDR = 103,
    PORT_CMD_SWID_CE_LID = 104,
    PORT_CMD_EDGE_TIMEOUT = 105,
    PORT_CMD_CORE_TIMEOUT = 106,
    PORT_CMD_EDGE_FORCE_TIMEOUT = 107,
    PORT_CMD_CORE_FORCE_TIMEOUT = 108,
    PORT_CMD_BREAKOUT_MODE = 109,
    PORT_CMD_DEBUG_FCOT = 110,
    PORT_CMD_LINK_IS_PEER_LINK = 111,
    PORT_CMD_EEE_ADMIN_STATE = 112,
    PORT_CMD_EEE_WAKE_TIMES = 113,
    PORT_CMD_EEE_SLEEP_THRESH = 114,
    PORT_CMD_EEE_LATENCY_MODE = 115,
    PORT_CMD_UDE = 116,
    PORT_CMD_MICRO_BURST = 117,
    PORT_CMD_EDGE_SPEED_PERCENT = 118,
    PORT_CMD_CORE_SPEED_PERCENT = 119,
    PORT_CMD_SPAN_MODE = 120,
    PORT_CMD_EDGE_SLOW_TIMEOUT = 121,
    PORT_CMD_CORE_SLOW_TIMEOUT = 122,
    PORT_CMD_OAM_PORT_ENABLE = 123,
    PORT_CMD_LINK_DEBOUNCE_LINKUP_TIME = 124,
    PORT_CMD_MAX = 125,
} port_cmd_type_t;

/* Name of a command id, or null when the id has no entry. */
PC_API const char *__port_cmd_type_t_find(uint32_t id);
/* Id of the first command whose name equals `text` ignoring ASCII case, or 0. */
PC_API uint32_t __port_cmd_type_t_str2enum(const char *text);

/* ---- Statuses ---- */

/* Status of port_cmd_get_cmd and the port command callbacks: no usable command id. */
#define PC_PORT_CMD_E_NO_CMD 73u
/* A null argument, an empty or malformed payload, or a buffer too small for its contents. */
#define PC_PORT_CMD_E_BAD_ARG 0x40E50003u
/* The computed payload or request size is 0. */
#define PC_PORT_CMD_E_ZERO_SIZE 0x40E5001Du
/* An allocation failed. */
#define PC_PORT_CMD_E_NO_MEM 1u

/* Parameter size in bytes of a command (the part after the 16-byte header and verify info
 * of its record); 34 for every id without an entry of its own, 0 and ids above 125 too. */
PC_API uint32_t port_cmd_param_size_for_cfg_cmd(uint32_t id);
/* port_cmd_param_size_for_cfg_cmd of the big-endian id in the first four bytes of `buf`,
 * which must hold them. */
PC_API uint32_t port_cmd_param_size(const void *buf);

/*
 * Command id of an encoded port command: descends through the elements tagged 47 (the
 * user-defined parameter field) and 1 (the command header) to the element tagged 3 and
 * stores its 32-bit contents through `id`, returning 0; any other tag on the way gives
 * PC_PORT_CMD_E_NO_CMD with `id` untouched, as do a null payload or result pointer. The
 * third argument is ignored.
 *
 * The function has no length argument and trusts the caller for a well-formed payload.
 * Unlike an unbounded descent, the walk gives up (PC_PORT_CMD_E_NO_CMD) after
 * PC_PORT_CMD_GET_CMD_MAX_DESCENTS container elements, so it never reads more than
 * 8 x (PC_PORT_CMD_GET_CMD_MAX_DESCENTS + 1) + 4 bytes. A well-formed command needs two.
 */
#define PC_PORT_CMD_GET_CMD_MAX_DESCENTS 8u
PC_API uint32_t port_cmd_get_cmd(const uint8_t *payload, uint32_t *id, uint32_t ignored);

/* ---- Port command records ----
 * Records are packed big-endian byte strings; the structures below name their bytes and
 * have exactly the records' sizes. Read their multi-byte fields byte-wise. */

typedef struct port_cmd_hdr { /* 8 bytes */
    uint8_t cmd[4];           /* tag 3: command id (port_cmd_type_t) */
    uint8_t word2[4];         /* tag 4 */
} port_cmd_hdr_t;

typedef struct port_cmd_verify_info { /* 8 bytes */
    uint8_t word1[4];                 /* tag 5 */
    uint8_t word2[4];                 /* tag 6 */
} port_cmd_verify_info_t;

typedef struct mac { /* 6 bytes */
    uint8_t addr[6]; /* tag 9 */
} mac_t;

typedef struct port_tdr_test_info { /* 10 bytes: tags 62 to 66 */
    uint8_t word[5][2];
} port_tdr_test_info_t;

typedef struct port_cmd_uint32 {   /* 20 bytes */
    port_cmd_hdr_t hdr;            /* tag 1 */
    port_cmd_verify_info_t verify; /* tag 2 */
    uint8_t param[4];              /* tag 10 */
} port_cmd_uint32_t;

typedef struct port_cmd_suppress { /* 24 bytes */
    port_cmd_hdr_t hdr;
    port_cmd_verify_info_t verify;
    uint8_t word1[4]; /* tag 11 */
    uint8_t word2[4]; /* tag 12 */
} port_cmd_suppress_t;

typedef struct port_cmd_match_addr { /* 32 bytes */
    port_cmd_hdr_t hdr;
    port_cmd_verify_info_t verify;
    uint8_t word[4]; /* tag 13 */
    mac_t mac1;      /* tag 14 */
    mac_t mac2;      /* tag 15 */
} port_cmd_match_addr_t;

typedef struct port_cmd_micro_burst { /* 48 bytes */
    port_cmd_hdr_t hdr;
    port_cmd_verify_info_t verify;
    uint8_t half1[2]; /* tag 78 */
    uint8_t half2[2]; /* tag 79 */
    uint8_t word1[4]; /* tag 80 */
    uint8_t word2[4]; /* tag 81 */
    uint8_t word3[4]; /* tag 82 */
    uint8_t long1[8]; /* tag 83 */
    uint8_t long2[8]; /* tag 84 */
} port_cmd_micro_burst_t;

typedef struct port_cmd_force_timeout { /* 21 bytes */
    port_cmd_hdr_t hdr;
    port_cmd_verify_info_t verify;
    uint8_t flag;     /* tag 73 */
    uint8_t value[4]; /* tag 74 */
} port_cmd_force_timeout_t;

typedef struct port_cmd_speed_percent { /* 21 bytes */
    port_cmd_hdr_t hdr;
    port_cmd_verify_info_t verify;
    uint8_t flag;     /* tag 75 */
    uint8_t value[4]; /* tag 76 */
} port_cmd_speed_percent_t;

typedef struct port_cmd_tdr_test_info { /* 50 bytes; no verify info */
    port_cmd_hdr_t hdr;
    port_tdr_test_info_t pair[4]; /* tags 67 to 70 */
    uint8_t byte1;                /* tag 71 */
    uint8_t byte2;                /* tag 72 */
} port_cmd_tdr_test_info_t;

/* Container of any command record, from offset 0; its bytes 0 to 3 are the command id. */
#define PORT_CFG_CMD_SIZE 50u
typedef struct port_cfg_cmd {
    uint8_t bytes[PORT_CFG_CMD_SIZE];
} port_cfg_cmd_t;

PC_API extern const pc_tlv_tbl_t port_cmd_hdr_tbl;
PC_API extern const pc_tlv_tbl_t port_cmd_verify_info_tbl;
PC_API extern const pc_tlv_tbl_t mac_addr_tbl;
PC_API extern const pc_tlv_tbl_t port_tdr_test_info_tbl;
PC_API extern const pc_tlv_tbl_t port_cmd_uint32_tbl;
PC_API extern const pc_tlv_tbl_t port_cmd_suppress_tbl;
PC_API extern const pc_tlv_tbl_t port_cmd_match_addr_tbl;
PC_API extern const pc_tlv_tbl_t port_cmd_micro_burst_tbl;
PC_API extern const pc_tlv_tbl_t port_cmd_force_timeout_tbl;
PC_API extern const pc_tlv_tbl_t port_cmd_speed_percent_tbl;
PC_API extern const pc_tlv_tbl_t port_cmd_tdr_test_info_tbl;
PC_API extern const pc_tlv_tbl_t port_cfg_cmd_tbl;

PC_TLV_FAMILY_DECL(port_cmd_hdr);
PC_TLV_FAMILY_DECL(port_cmd_verify_info);
PC_TLV_INIT_DECL(mac_tbl_init);
PC_TLV_FAMILY_DECL_NO_INIT(mac_addr);
PC_TLV_FAMILY_DECL(port_tdr_test_info);
PC_TLV_FAMILY_DECL(port_cmd_uint32);
PC_TLV_FAMILY_DECL(port_cmd_suppress);
PC_TLV_FAMILY_DECL(port_cmd_match_addr);
PC_TLV_FAMILY_DECL(port_cmd_micro_burst);
PC_TLV_FAMILY_DECL(port_cmd_force_timeout);
PC_TLV_FAMILY_DECL(port_cmd_speed_percent);
PC_TLV_FAMILY_DECL(port_cmd_tdr_test_info);
PC_TLV_FAMILY_DECL(port_cfg_cmd);

/*
 * Callbacks of the user-defined field (tag 47) of port_cfg_cmd_tbl; `field` is the start
 * of the port_cfg_cmd_t. The command id picks the record; ids without a record (0, 32, 41,
 * 42, 55, 56, 58, 59, 61-86, 88-91, 93, 97, 110, 116, 121, 122, above 124) and null
 * arguments give PC_PORT_CMD_E_NO_CMD (the data size gives 0).
 *
 * The decode callback finds the command id with the bounded form of port_cmd_get_cmd: it
 * never reads past the `length` bytes it was given.
 */
PC_API uint32_t port_cmd_usrdef_struct_to_tlv(void *field, uint32_t a2, uint8_t **cursor_ptr,
                                              uint32_t *written_ptr, uint32_t *handled_ptr);
PC_API uint32_t port_cmd_usrdef_tlv_to_struct(void *field, const uint8_t *tlv, uint32_t length,
                                              uint32_t a4);
PC_API uint32_t port_cmd_usrdef_tlv_data_sz(const void *field);

/* ---- Interface configuration ---- */

/* Entry: two words, the number of commands m (bytes 8 to 11), then m port_cfg_cmd_t;
 * 12 + 50 x m bytes. */
#define PORT_CMD_IF_CFG_INTF_ENTRY_HEAD 12u
typedef struct port_cmd_if_cfg_intf_entry {
    uint8_t word1[4];   /* tag 43 */
    uint8_t word2[4];   /* tag 44 */
    uint8_t num_cmd[4]; /* tag 45 */
    /* tag 46: num_cmd x port_cfg_cmd_t follow */
} port_cmd_if_cfg_intf_entry_t;

/* Affected-interface list: the number of interfaces k, then k 32-bit interface words. */
typedef struct port_cfg_aff_intf_list {
    uint8_t num_intf[4]; /* tag 7 */
    /* tag 8: num_intf x 4 bytes follow */
} port_cfg_aff_intf_list_t;

/* Request: n, the request word, n entries back to back, then one affected-interface list
 * (the empty list in the plain form). Payload: n, the request word, each entry's encoding,
 * the list's encoding. */
#define PC_PORT_CMD_IF_CFG_HEAD 8u
typedef struct pc_port_cmd_if_cfg {
    uint8_t num_intf[4];
    uint8_t word[4];
    /* entries, then the list */
} pc_port_cmd_if_cfg_t;

PC_API extern const pc_tlv_tbl_t port_cmd_if_cfg_intf_entry_tbl;
PC_API extern const pc_tlv_tbl_t port_cfg_aff_intf_list_tbl;
PC_TLV_FAMILY_DECL(port_cmd_if_cfg_intf_entry);
PC_TLV_FAMILY_DECL(port_cfg_aff_intf_list);

/*
 * Limits of the decoding side: an entry may carry at most PC_PORT_CMD_IF_CFG_MAX_CMDS
 * commands and the verify form's list at most PC_PORT_CMD_IF_CFG_MAX_AFF_INTF interfaces; a
 * payload with a larger one has request size 0 and is refused by the decoders.
 *
 * The request-size walk decodes each entry (and the verify form's list) from the bytes that
 * remain, into room that holds any record those bytes can decode to: 12 + 50 x (bytes / 8)
 * for an entry, 4 + bytes for a list, since the decode has no bound on what it writes. Room
 * up to 2 KiB is on the stack; beyond that it is taken from the process heap for the call
 * and released before it returns (a refusal gives request size 0, and status
 * PC_PORT_CMD_E_NO_MEM from the decoders). The decoders build the request in that room by the
 * same walk, then place it in the buffer, so each entry is decoded once.
 */
#define PC_PORT_CMD_IF_CFG_MAX_CMDS 256u
#define PC_PORT_CMD_IF_CFG_MAX_AFF_INTF 1024u

/*
 * Payload size of a request: 8, plus each entry's encoded size, plus the encoded size of the
 * list after the entries (the same in both forms). 0 for a null request, and (unlike a plain
 * sum) 0 when an entry or the list cannot be sized or the sum does not fit 32 bits.
 */
PC_API uint32_t pc_port_cmd_if_cfg_get_all_tlv_size(const void *request, uint32_t verify);
PC_API uint32_t pc_port_cmd_if_cfg_get_tlv_size(const void *request);
PC_API uint32_t pc_port_cmd_if_cfg_verify_get_tlv_size(const void *request);

/*
 * Request size of a payload of `length` bytes: 8, plus each entry's decoded size, plus 4 for
 * the empty list (plain form) or the decoded size of the list (verify form).
 *
 * 0 for a null payload, a length below 8, a payload that does not decode, fewer than n
 * entries in the bytes given, an entry or list beyond the limits above, or a size that does
 * not fit 32 bits. The walk is bounded: each entry is decoded from the bytes that remain from
 * where it starts, and sized from what was decoded, so no byte past `length` is read.
 */
PC_API uint32_t pc_port_cmd_if_cfg_get_all_struct_size(const uint8_t *payload, uint32_t length,
                                                       uint32_t verify);
PC_API uint32_t pc_port_cmd_if_cfg_get_struct_size(const uint8_t *payload, uint32_t length);
PC_API uint32_t pc_port_cmd_if_cfg_verify_get_struct_size(const uint8_t *payload, uint32_t length);

/*
 * Encode a request. With *payload_pp null the payload is allocated from the process heap
 * (its size stored through payload_len_ptr first); the buffer is the caller's in every case,
 * also after a failure. Statuses: PC_PORT_CMD_E_BAD_ARG for a null argument; with a caller's
 * buffer also when the stated length is smaller than the payload size (checked before
 * anything is written); PC_PORT_CMD_E_ZERO_SIZE when the payload size is 0 (for a caller's
 * buffer too); PC_PORT_CMD_E_NO_MEM; else the first failing record's engine status.
 */
PC_API uint32_t pc_port_cmd_if_cfg_all_struct_to_payload(const void *request, uint32_t ignored,
                                                         uint8_t **payload_pp,
                                                         uint32_t *payload_len_ptr,
                                                         uint32_t verify);
PC_API uint32_t pc_port_cmd_if_cfg_struct_to_payload(const void *request, uint32_t ignored,
                                                     uint8_t **payload_pp,
                                                     uint32_t *payload_len_ptr);
PC_API uint32_t pc_port_cmd_if_cfg_verify_struct_to_payload(const void *request, uint32_t ignored,
                                                            uint8_t **payload_pp,
                                                            uint32_t *payload_len_ptr);

/*
 * Decode a payload. With *request_pp null the request is allocated from the process heap
 * (its size stored through request_len_ptr first); the buffer is the caller's in every case.
 * Statuses: PC_PORT_CMD_E_BAD_ARG for a null argument, a length of 0 or a payload shorter
 * than its 8-byte head; with a caller's buffer also when its stated length is smaller than
 * the request size (checked before anything is written); PC_PORT_CMD_E_ZERO_SIZE when the
 * request size is 0 (the payload does not decode; for a caller's buffer too);
 * PC_PORT_CMD_E_NO_MEM; else the first failing record's engine status. Each entry's decoded
 * size is checked against the room left in the buffer before it is written. The plain form
 * ignores whatever follows the last entry and leaves the zeroed empty list.
 */
PC_API uint32_t pc_port_cmd_if_cfg_all_payload_to_struct(const uint8_t *payload, uint32_t length,
                                                         uint8_t **request_pp,
                                                         uint32_t *request_len_ptr,
                                                         uint32_t verify);
PC_API uint32_t pc_port_cmd_if_cfg_payload_to_struct(const uint8_t *payload, uint32_t length,
                                                     uint8_t **request_pp,
                                                     uint32_t *request_len_ptr);
PC_API uint32_t pc_port_cmd_if_cfg_verify_payload_to_struct(const uint8_t *payload, uint32_t length,
                                                            uint8_t **request_pp,
                                                            uint32_t *request_len_ptr);

/* ---- Link status notification ---- */

typedef struct port_link_status_cmn_info { /* 13 bytes */
    uint8_t if_index[4];                   /* tag 18 */
    uint8_t status[4];                     /* tag 20: a platform fault code */
    uint8_t word3[4];                      /* tag 21 */
    uint8_t link_state;                    /* tag 19: 3 means down */
} port_link_status_cmn_info_t;

#define PORT_LINK_STATE_DOWN 3u

typedef struct eth_port_link_status_notif { /* 30 bytes */
    port_link_status_cmn_info_t cmn;        /* tag 17 */
    uint8_t speed[4];                       /* tag 22: Mb/s */
    uint8_t mdix[2];                        /* tag 24 */
    uint8_t flow_ctrl[2];                   /* tag 25 */
    uint8_t duplex;                         /* tag 23 */
    uint8_t word6[4];                       /* tag 60 */
    uint8_t word7[4];                       /* tag 77 */
} eth_port_link_status_notif_t;

PC_API extern const pc_tlv_tbl_t port_link_status_cmn_info_tbl;
PC_API extern const pc_tlv_tbl_t eth_port_link_status_notif_tbl;
PC_TLV_FAMILY_DECL_NO_INIT(eth_port_link_status_notif);
PC_API uint32_t eth_port_link_status_notif_get_tlv_size(const void *record);
PC_API uint32_t eth_port_link_status_notif_struct_to_tlv(const void *record, uint8_t **cursor_ptr,
                                                         uint32_t *remaining_ptr, uint32_t a4,
                                                         uint32_t *written_ptr, uint32_t a6);
PC_API uint32_t eth_port_link_status_notif_tlv_to_struct(void **dest_ptr, const uint8_t *tlv,
                                                         uint32_t length, uint32_t a4);

/* Zero the 30 bytes of a notification and return 0; PC_PORT_CMD_E_BAD_ARG for a null record
 * (which would otherwise be written through). */
PC_API uint32_t pc_init_eth_link_status_notif_payload(void *record);

/* ---- Queue-index map request ---- */

typedef struct vqi_map_entry { /* 12 bytes; bytes 9 to 11 are carried by no row */
    uint8_t half1[2];          /* tag 26 */
    uint8_t half2[2];          /* tag 27 */
    uint8_t half3[2];          /* tag 29 */
    uint8_t byte1;             /* tag 28 */
    uint8_t byte2;             /* tag 30 */
    uint8_t byte3;             /* tag 31 */
    uint8_t pad[3];
} vqi_map_entry_t;

typedef struct vqi_map_info { /* 8 + 12 x b bytes */
    uint8_t word[4];          /* tag 38 */
    uint8_t num_entry[4];     /* tag 32: b */
    /* tag 33: b x vqi_map_entry_t follow */
} vqi_map_info_t;

typedef struct if_index_vqi_map_entry { /* 10 bytes */
    uint8_t if_index[4];                /* tag 34 */
    uint8_t word2[4];                   /* tag 35 */
    uint8_t half3[2];                   /* tag 36 */
} if_index_vqi_map_entry_t;

typedef struct if_index_vqi_map_info { /* 4 + 10 x a bytes */
    uint8_t num_entry[4];              /* tag 37: a */
    /* tag 39: a x if_index_vqi_map_entry_t follow */
} if_index_vqi_map_info_t;

/* The request: the request word, the interface-index list (4 + 10a bytes), then the
 * queue-index map (8 + 12b bytes) at offset 8 + 10a. This structure has the layout of the
 * request with an empty interface-index list and an empty map, which is all that
 * ldi_alloc_if_vqi_map_info_tbl describes. */
typedef struct ldi_alloc_if_index_vqi_map_req {
    uint8_t word[4];          /* tag 40 */
    uint8_t if_index_list[4]; /* tag 41 */
    uint8_t vqi_map[8];       /* tag 42 */
} ldi_alloc_if_index_vqi_map_req_t;

/* Storm suppression: two words (the second the count) and 256 interface words, always
 * carried whole. */
#define PORT_STORM_SUPPRESS_AFF_INTF_MAX 256u
typedef struct port_storm_suppress_aff_intf_list {     /* 1032 bytes */
    uint8_t word1[4];                                  /* tag 57 */
    uint8_t num_intf[4];                               /* tag 58 */
    uint8_t intf[PORT_STORM_SUPPRESS_AFF_INTF_MAX][4]; /* tag 59 */
} port_storm_suppress_aff_intf_list_t;

PC_API extern const pc_tlv_tbl_t vqi_map_entry_tbl;
PC_API extern const pc_tlv_tbl_t vqi_map_info_tbl;
PC_API extern const pc_tlv_tbl_t if_index_vqi_map_entry_tbl;
PC_API extern const pc_tlv_tbl_t if_index_vqi_map_info_tbl;
PC_API extern const pc_tlv_tbl_t ldi_alloc_if_vqi_map_info_tbl;
PC_API extern const pc_tlv_tbl_t port_storm_suppress_aff_intf_list_tbl;

PC_TLV_FAMILY_DECL_NO_INIT(vqi_map_entry);
PC_TLV_FAMILY_DECL_NO_INIT(vqi_map_info);
PC_TLV_FAMILY_DECL(if_index_vqi_map_entry);
/* if_index_vqi_map_info_init clears bytes 0 to 3 (the count) whatever the size, then zeroes
 * `size` bytes. */
PC_TLV_FAMILY_DECL(if_index_vqi_map_info);
PC_TLV_FAMILY_DECL(ldi_alloc_if_vqi_map_info);
PC_TLV_FAMILY_DECL(port_storm_suppress_aff_intf_list);

/* Long-named synonyms of _get_tlv_sz, _to_tlv and _to_struct. */
PC_API uint32_t vqi_map_info_get_tlv_size(const void *record);
PC_API uint32_t vqi_map_info_struct_to_tlv(const void *record, uint8_t **cursor_ptr,
                                           uint32_t *remaining_ptr, uint32_t a4,
                                           uint32_t *written_ptr, uint32_t a6);
PC_API uint32_t vqi_map_info_tlv_to_struct(void **dest_ptr, const uint8_t *tlv, uint32_t length,
                                           uint32_t a4);
PC_API uint32_t if_index_vqi_map_info_get_tlv_size(const void *record);
PC_API uint32_t if_index_vqi_map_info_struct_to_tlv(const void *record, uint8_t **cursor_ptr,
                                                    uint32_t *remaining_ptr, uint32_t a4,
                                                    uint32_t *written_ptr, uint32_t a6);
PC_API uint32_t if_index_vqi_map_info_tlv_to_struct(void **dest_ptr, const uint8_t *tlv,
                                                    uint32_t length, uint32_t a4);

/*
 * Offset of the queue-index map inside a request: 8 + 10 x (the big-endian count at offset
 * 4). Returns 0, which is never a valid offset, for a null record and for a count whose
 * offset does not fit 32 bits (rather than dereferencing null or returning a wrapped
 * offset).
 */
PC_API uint32_t ldi_alloc_if_vqi_map_info_get_vqi_ldi_offset(const void *record);

/*
 * Request payload: the element count 3, then three elements, each a 4-byte header (16-bit
 * tag, 16-bit length of the contents that follow) and its contents: tag 40 with the request
 * word, tag 41 with the engine's encoding of the interface-index list, tag 42 with that of
 * the queue-index map.
 */
#define LDI_VQI_MAP_ELEM_HDR 4u
#define LDI_VQI_MAP_ELEM_COUNT 3u
#define LDI_VQI_MAP_TAG_WORD 40u
#define LDI_VQI_MAP_TAG_IF_INDEX 41u
#define LDI_VQI_MAP_TAG_VQI_MAP 42u
/* Most elements a payload may carry (the three and any others, which are skipped). */
#define LDI_VQI_MAP_MAX_ELEMS 64u

/*
 * Payload size of a request: the two lists' encoded sizes + 20. Returns 0 (instead of
 * reading through null or returning a size that cannot be framed) for a null request, a
 * list that cannot be sized, a list whose encoding exceeds 65,535 bytes (its 16-bit element
 * length could not hold it) or a size that does not fit 32 bits.
 */
PC_API uint32_t ldi_alloc_if_index_vqi_map_req_get_tlv_size(const void *request);

/*
 * Request size of a payload: 16 + 10a + 12b; 0 for an element count of 0. The function has
 * no length argument: it walks the elements by their own 16-bit lengths, decodes each list
 * bounded by its element's length into room for any list of that many bytes (on the heap
 * beyond 2 KiB, released before it returns) and sizes it by its own count, and returns 0
 * (rather than reading on) for a null payload, more than LDI_VQI_MAP_MAX_ELEMS elements, room
 * that cannot be allocated, and any payload the decoder refuses.
 */
PC_API uint32_t ldi_alloc_if_index_vqi_map_req_get_struct_size(const uint8_t *payload);

/*
 * Encode a request. a4 is ignored; *used_ptr receives the number of payload bytes written.
 * With *payload_pp null the payload is allocated from the process heap and its size stored
 * through payload_len_ptr; a failure after that leaves the buffer with the caller.
 * Statuses: PC_PORT_CMD_E_BAD_ARG for a null argument, a request whose payload size is 0 (see
 * above: in particular a list too long for its 16-bit element length, which is refused rather
 * than framed with a wrong length) and a caller's buffer whose stated length is smaller than
 * the payload size; PC_PORT_CMD_E_NO_MEM; else the engine's status.
 */
PC_API uint32_t ldi_alloc_if_index_vqi_map_req_struct_to_tlv(const void *request,
                                                             uint8_t **payload_pp,
                                                             uint32_t *payload_len_ptr, uint32_t a4,
                                                             uint32_t *used_ptr);

/*
 * Decode a payload of `length` bytes. With *request_pp null the request is allocated from the
 * process heap (not cleared, no size reported); a caller's buffer must hold
 * ldi_alloc_if_index_vqi_map_req_get_struct_size of the payload. Bytes that no row carries
 * (bytes 9 to 11 of each map entry) are not written.
 *
 * Safer than a plain walk of the elements:
 * - an element count of 0 returns 0 and writes (and allocates) nothing;
 * - otherwise the payload must carry elements 40, 41 and 42 exactly once each and in that
 *   order (other tags are skipped by length), element 40 with 4 bytes of contents, every
 *   element header and contents inside the payload, at most LDI_VQI_MAP_MAX_ELEMS elements,
 *   and both lists must size; anything else is refused with PC_PORT_CMD_E_BAD_ARG before
 *   anything is allocated or written;
 * - each list is decoded once, bounded by its own element's length (not by a 16-bit count of
 *   the bytes to the payload's end, which could wrap), into room for any list of that many
 *   bytes, and then placed in the request (the bytes its rows carry), so nothing past the
 *   payload is read and nothing past the request size is written;
 * - a list whose encoding does not fill its element is refused with PC_PORT_CMD_E_BAD_ARG
 *   once it is placed (inside the request size; an allocated buffer then stays with the
 *   caller).
 * Other statuses: PC_PORT_CMD_E_BAD_ARG for a null argument or a length of 0;
 * PC_PORT_CMD_E_NO_MEM when the request or the room for the lists cannot be allocated.
 */
PC_API uint32_t ldi_alloc_if_index_vqi_map_req_tlv_to_struct(uint8_t **request_pp,
                                                             const uint8_t *payload,
                                                             uint32_t length);

#ifdef __cplusplus
}
#endif

#endif /* PC_PORT_CMD_H */
