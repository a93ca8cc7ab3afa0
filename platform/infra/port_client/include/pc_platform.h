/*
 * Platform interfaces that the port client library calls and does not contain: the
 * table-driven TLV codec engine and the seven system services (message transport,
 * service-debug framework, history service, fault texts, card configuration,
 * interface-index utilities, tracked allocator).
 *
 * The platform's own structures (transport address, card records, time pairs) are native C
 * structures in host byte order.
 */
#ifndef PC_PLATFORM_H
#define PC_PLATFORM_H

#include <stdint.h>

#include "pc_codec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------
 * TLV codec engine
 * ---------------------------------------------------------------------------------------- */

/*
 * Encode `record` by `table` at *cursor_ptr. With a6 = 1 the engine never writes more than
 * *remaining_ptr bytes and fails instead; with a6 = 0 (a user-defined field's nested call)
 * it relies on the caller having reserved the room. The byte count is stored through
 * written_ptr; the caller advances its own cursor and free count. a4 is 0.
 */
PC_API uint32_t codex_table_convert_struct_to_tlv(uint8_t **cursor_ptr, uint32_t *remaining_ptr,
                                                  const pc_tlv_tbl_t *table, const void *record,
                                                  uint32_t a4, uint32_t *written_ptr,
                                                  uint32_t a6);

/*
 * Decode one record by `table` from `length` bytes at `tlv` into the address held in
 * *dest_ptr. Strict: never reads past `length`. a5 is 1.
 */
PC_API uint32_t codex_table_convert_tlv_to_struct(void **dest_ptr, const uint8_t *tlv,
                                                  uint32_t length, const pc_tlv_tbl_t *table,
                                                  uint32_t a5);

/*
 * Size in bytes of the record that decoding `tlv` by `table` yields, stored through
 * size_ptr. `length` bounds the bytes read; 0 means the caller guarantees that a whole,
 * well-formed encoding is present (the per-record family passes 0).
 */
PC_API uint32_t codex_table_get_struct_size_from_tlv(uint32_t *size_ptr, const uint8_t *tlv,
                                                     uint32_t length,
                                                     const pc_tlv_tbl_t *table);

/* Size in bytes of the TLV encoding of `record` by `table`; 0 when it cannot be sized. */
PC_API uint32_t codex_table_size(const pc_tlv_tbl_t *table, const void *record);

/* Print a report through the engine's error printer (standard error on the host). */
PC_API void codex_error_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/*
 * Field walk over an encoded record, by its table. The iterator yields, in encoding order, one
 * item per element and descends into nested records and arrays:
 *   CODEX_ITEM_VALUE        an integer or block field, or one element of an integer array
 *   CODEX_ITEM_RECORD_BEGIN a nested record or one record of an array (tbl is its table),
 *                           then its fields one level deeper, then
 *   CODEX_ITEM_RECORD_END   ... its end
 *   CODEX_ITEM_ARRAY_BEGIN  a fixed or counted array of `count` elements, then its elements
 *                           one level deeper (VALUE items, or RECORD_BEGIN ... RECORD_END),
 *   CODEX_ITEM_ARRAY_END    ... and its end
 *   CODEX_ITEM_USER         a user-defined field; data/data_len are its raw contents
 * With CODEX_ITR_FLAT only the walked table's own rows are yielded, one item each: a nested
 * record as CODEX_ITEM_RECORD and an array as CODEX_ITEM_ARRAY (data/data_len its contents).
 * The walk is as strict and bounded as decoding (tags in row order, formats, widths, element
 * lengths within their parents, no bytes left inside an element, nesting depth); having no
 * record, it cannot compare a counted array with the record's count field. In flat mode the
 * contents of a nested record or array are still checked before its item is yielded.
 *
 * `length` bounds every read. At the top level it is only a bound: the walk ends after the
 * table's last row, and `consumed` then holds the bytes the record took.
 *
 * codex_field_itr_get_next returns 0 with an item in *out, CODEX_ITR_DONE after the last one,
 * or a fault code; after DONE or a fault it keeps returning the same code (status), and
 * fault_offset holds the byte offset of the element where the walk failed.
 */
#define CODEX_ITR_MAX_DEPTH 16u /* record levels, the walked record included, as decoding */
#define CODEX_ITR_MAX_FRAMES (2u * CODEX_ITR_MAX_DEPTH) /* a record and an array per level */
#define CODEX_ITR_FLAT 0x1u /* only the table's own rows, nested records and arrays as one item */

#define CODEX_ITEM_VALUE 1u
#define CODEX_ITEM_RECORD_BEGIN 2u
#define CODEX_ITEM_RECORD_END 3u
#define CODEX_ITEM_ARRAY_BEGIN 4u
#define CODEX_ITEM_ARRAY_END 5u
#define CODEX_ITEM_USER 6u
#define CODEX_ITEM_RECORD 7u /* flat walk and lookup: a whole nested record */
#define CODEX_ITEM_ARRAY 8u  /* flat walk and lookup: a whole array */

#define CODEX_ITR_DONE 0x40E70000u /* not a fault: the walk is complete */

typedef struct codex_field {
    uint32_t item;           /* CODEX_ITEM_* */
    uint32_t depth;          /* 0 for the rows of the walked table, +1 per level inside */
    uint32_t tag;            /* tag of the element (an array's tag for its elements) */
    uint32_t kind;           /* kind of the row that describes it */
    uint32_t width;          /* element size of that row */
    uint32_t index;          /* index inside the enclosing array, else 0 */
    uint32_t count;          /* ARRAY_BEGIN, ARRAY_END, ARRAY: number of elements */
    uint32_t offset;         /* offset from the start of the walk: of the element header, or of
                                the value itself for an element of an integer array */
    const uint8_t *data;     /* contents (record and array items: the contents of the element) */
    uint32_t data_len;       /* length of the contents */
    const pc_tlv_tbl_t *tbl; /* table that holds the row; the record's own table for
                                RECORD_BEGIN, RECORD_END and RECORD */
    const pc_tlv_row_t *row; /* the row (an array's row for its elements) */
} codex_field_t;

typedef struct codex_field_itr_frame { /* engine-private */
    const pc_tlv_tbl_t *tbl;
    const pc_tlv_row_t *row;
    const pc_tlv_row_t *opener;
    uint32_t pos;
    uint32_t end;
    uint32_t hdr_off;
    uint32_t count;
    uint32_t next_index;
    uint32_t index;
    uint32_t mode;
} codex_field_itr_frame_t;

typedef struct codex_field_itr {
    const uint8_t *base;
    uint32_t length;
    uint32_t flags;
    uint32_t depth;        /* current frame */
    uint32_t records;      /* record levels open */
    uint32_t status;       /* 0, CODEX_ITR_DONE or the fault that stopped the walk */
    uint32_t fault_offset; /* byte offset of the element where the walk failed */
    uint32_t consumed;     /* after CODEX_ITR_DONE: bytes of the walked record */
    codex_field_itr_frame_t frames[CODEX_ITR_MAX_FRAMES];
} codex_field_itr_t;

/* Start a walk of `length` bytes at `tlv` by `table`; flags: CODEX_ITR_*; reserved: 0. */
PC_API uint32_t codex_field_itr_init(codex_field_itr_t *itr, const void *tlv, uint32_t length,
                                     const pc_tlv_tbl_t *table, uint32_t flags,
                                     uint32_t reserved);
PC_API uint32_t codex_field_itr_get_next(codex_field_itr_t *itr, codex_field_t *out);

/*
 * Look up a field of the walked table's own rows by tag (`occurrence` counts a repeated tag
 * from 0) in the encoded record at `tlv`. Fills *out as a flat walk would and returns 0; a
 * fault code when the elements up to the field are malformed; CODEX_E_NOT_FOUND when the
 * record has no such field.
 */
PC_API uint32_t codex_get_field(const void *tlv, uint32_t length, uint32_t tag,
                                uint32_t occurrence, codex_field_t *out,
                                const pc_tlv_tbl_t *table);

/* ------------------------------------------------------------------------------------------
 * System services
 * ---------------------------------------------------------------------------------------- */

/* Message transport address: node, then service number. */
typedef struct qbus_addr {
    uint32_t node;
    uint32_t service;
} qbus_addr_t;

/* Message transport. qbus_bind returns a queue handle, or -1 with errno set. */
PC_API int32_t qbus_bind(uint32_t mode, int32_t a2, uint32_t a3, const char *owner);
PC_API uint32_t qbus_unbind(int32_t handle, uint32_t a2);

/* Service-debug framework: run the named dump in the target service with the block. */
PC_API uint32_t vigilwrap_debug_dump(int32_t qhandle, const qbus_addr_t *target,
                                     const void *block, uint32_t block_len,
                                     const char *dump_name);

/* History service: display buffer `buffer_id` of component `comp`. */
PC_API uint32_t vigilstub_show_hist_inst(void *context, const qbus_addr_t *service,
                                         uint32_t comp, uint32_t buffer_id, uint32_t flag);

/* Time of a history record. */
typedef struct vigilhist_time {
    uint32_t sec;  /* seconds since the epoch */
    uint32_t usec; /* microseconds */
} vigilhist_time_t;

/* Record printer that the history service calls once per record. */
typedef uint32_t (*vigilhist_print_fn)(const void *payload, int32_t length, uint32_t event,
                                       const vigilhist_time_t *time, int32_t position,
                                       uint32_t extra);

/* Fault-code service: a NUL-terminated text for any code, never null. */
PC_API const char *kfault2str(uint32_t code);

/* Card-configuration library. Records are filled by the service; the caller provides them. */
#define LCDB_CARD_INFO_SIZE 5120u
#define LCDB_CARD_INFO_NUM_HW_PORTS_OFF 156u
#define LCDB_CARD_INFO_SLOT_OFF 4840u
typedef struct lcdb_card_info {
    uint8_t head[LCDB_CARD_INFO_NUM_HW_PORTS_OFF];
    uint32_t num_hw_ports; /* only the low 8 bits are used */
    uint8_t middle[LCDB_CARD_INFO_SLOT_OFF - LCDB_CARD_INFO_NUM_HW_PORTS_OFF - 4u];
    uint32_t slot; /* counted from 0 */
    uint8_t tail[LCDB_CARD_INFO_SIZE - LCDB_CARD_INFO_SLOT_OFF - 4u];
} lcdb_card_info_t;

#define LCDB_BKOUT_CFG_SIZE 37904u
typedef struct lcdb_bkout_cfg {
    uint16_t reserved0;
    uint16_t bkout_count; /* greater than 1: ports are broken out */
    uint32_t reserved1;
    uint32_t num_cli_ports;
    uint8_t rest[LCDB_BKOUT_CFG_SIZE - 12u];
} lcdb_bkout_cfg_t;

PC_API uint32_t lcdb_lib_get_card_info(lcdb_card_info_t *info);
PC_API uint32_t lcdb_lib_get_bkout_cfg(lcdb_bkout_cfg_t *cfg);

/* Interface-index utilities. */
#define IF_INDEX_TYPE_REMOTE_UNIT 31u
#define IF_INDEX_NAME_MAX 128u
PC_API uint32_t if_index_phy_ethernet_cli_init(uint32_t *if_index, uint32_t slot, uint32_t cli_port,
                                               uint32_t a4, uint32_t a5);
PC_API uint32_t if_index_get_port(uint32_t if_index, uint8_t *hw_port);
PC_API uint32_t if_index_get_type(uint32_t if_index, uint8_t *type);
PC_API int32_t sprintf_if_index(char *buffer, uint32_t if_index);

/* Tracked allocator. */
PC_API void *allocmon_alloc(uint32_t comp, uint32_t type, uint32_t size);
PC_API void allocmon_free(void *buffer);

#ifdef __cplusplus
}
#endif

#endif /* PC_PLATFORM_H */
