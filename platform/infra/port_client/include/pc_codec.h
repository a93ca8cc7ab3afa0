/*
 * Codec framework of the port client library: the descriptor-table format that describes
 * every message record, the eight-member per-record codec family, the shared init function
 * and the count getters.
 *
 * A descriptor table is one constant object: a 16-byte header (on the 32-bit target)
 * followed without a gap by 48-byte field rows and one terminator row. The exported name
 * `<name>_tbl` labels the header; use pc_tlv_tbl_rows() to reach the rows.
 *
 * Records are packed byte strings whose multi-byte integers are big-endian; they may sit at
 * any address.
 */
#ifndef PC_CODEC_H
#define PC_CODEC_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define PC_API __attribute__((visibility("default")))
#else
#define PC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Row kinds. */
#define PC_TLV_KIND_END 0u     /* terminator row */
#define PC_TLV_KIND_SINGLE 1u  /* integer of element size, or nested record (sub-table) */
#define PC_TLV_KIND_FIXED 3u   /* fixed array: total / element size elements */
#define PC_TLV_KIND_COUNTED 5u /* counted array: the record's variable tail */
#define PC_TLV_KIND_USER 9u    /* user-defined field with three callbacks */

#define PC_TLV_ALL_ONES 0xFFFFFFFFu

struct pc_tlv_tbl;

/* Init function named by a table header: zero `size` bytes of `record`, return 0. */
typedef uint32_t (*pc_tlv_init_fn)(void *record, uint32_t size);

/* Count getter of a counted-array row: element count of the record (0 for null). */
typedef uint32_t (*pc_tlv_count_fn)(const void *record);

/*
 * User-defined field callbacks (kind 9).
 * encode: write the field's contents at *cursor_ptr, store the byte count through
 *         written_ptr, set *handled_ptr to 1 and return 0; or return a nonzero status.
 * decode: decode the contents at tlv (length bytes) into the field; 0 or a status.
 * data size: the number of content bytes that encode writes; 0 when it cannot tell.
 */
typedef uint32_t (*pc_tlv_usr_encode_fn)(void *field, uint32_t a2, uint8_t **cursor_ptr,
                                         uint32_t *written_ptr, uint32_t *handled_ptr);
typedef uint32_t (*pc_tlv_usr_decode_fn)(void *field, const uint8_t *tlv, uint32_t length,
                                         uint32_t a4);
typedef uint32_t (*pc_tlv_usr_size_fn)(const void *field);

/* Table header: four words. */
typedef struct pc_tlv_tbl {
    uint32_t struct_size;  /* fixed part of the record, in bytes */
    const char *type_name; /* e.g. "port_cmd_hdr_t" */
    pc_tlv_init_fn init;   /* the record's init function */
    uint32_t reserved;     /* 0 */
} pc_tlv_tbl_t;

/* Field row: twelve words. */
typedef struct pc_tlv_row {
    uint32_t tag;       /* tag of the field's element */
    uint32_t elem_size; /* width of one element */
    uint32_t offset;    /* byte offset of the field in the record */
    uint32_t kind;      /* PC_TLV_KIND_* */
    pc_tlv_usr_encode_fn encode;
    pc_tlv_usr_decode_fn decode;
    pc_tlv_usr_size_fn data_size;
    pc_tlv_count_fn count;
    uint32_t reserved;            /* 0 */
    uint32_t total;               /* elem_size (kinds 1, 9), whole array (3), 0 (5) */
    uint32_t all_ones;            /* 0xFFFFFFFF */
    const pc_tlv_tbl_t *sub_tbl;  /* nested record table, or null */
} pc_tlv_row_t;

/* The rows that follow a table header; the last one has kind PC_TLV_KIND_END. */
static inline const pc_tlv_row_t *pc_tlv_tbl_rows(const pc_tlv_tbl_t *tbl) {
#if defined(__GNUC__)
    /* The exported object is declared as its header only; hide its size from the
     * compiler's bounds analysis so reading the rows that follow draws no warning. */
    __asm__("" : "+r"(tbl));
#endif
    return (const pc_tlv_row_t *)(const void *)(tbl + 1);
}

static inline int pc_tlv_row_is_end(const pc_tlv_row_t *row) {
    return row->kind == PC_TLV_KIND_END && row->tag == PC_TLV_ALL_ONES;
}

/* Shared init function of the records without one of their own. */
PC_API uint32_t pc_tlv_gen_init(void *record, uint32_t size);

/*
 * Declarations of the eight-member family of a record whose function prefix is X and whose
 * table is X_tbl. The init function is declared on its own (its name does not always follow
 * the prefix).
 *
 * The arguments named by position are passed through to the engine (pc_platform.h):
 * - X_to_tlv(record, cursor_ptr, remaining_ptr, a4, written_ptr, a6): a4 is reserved, pass 0.
 *   a6 says whether *remaining_ptr bounds the write: pass 1, and the encoder fails rather
 *   than write more than *remaining_ptr bytes; 0 is for a user-defined field's callback
 *   encoding inside room that its caller has already reserved. The encoding goes to
 *   *cursor_ptr and its length to *written_ptr; the caller advances its own cursor.
 * - X_to_struct(dest_ptr, tlv, length, a4): pass a4 = 1, as every caller in the library
 *   does. The decode never reads past `length`; *dest_ptr holds the address of the record
 *   to write.
 * - X_field_itr_init(itr, tlv, length, flags, reserved): flags are CODEX_ITR_* (0 for a
 *   plain walk), reserved is 0.
 */
struct codex_field_itr;
struct codex_field;

#define PC_TLV_FAMILY_DECL_NO_INIT(X)                                                        \
    PC_API uint32_t X##_field_itr_init(struct codex_field_itr *itr, const void *tlv,       \
                                       uint32_t length, uint32_t flags, uint32_t reserved); \
    PC_API uint32_t X##_field_get_next(struct codex_field_itr *itr, struct codex_field *out); \
    PC_API uint32_t X##_get_field(const void *tlv, uint32_t length, uint32_t tag,          \
                                  uint32_t occurrence, struct codex_field *out);           \
    PC_API int32_t X##_get_struct_sz(const uint8_t *tlv);                                  \
    PC_API uint32_t X##_get_tlv_sz(const void *record);                                    \
    PC_API uint32_t X##_to_tlv(const void *record, uint8_t **cursor_ptr,                   \
                               uint32_t *remaining_ptr, uint32_t a4, uint32_t *written_ptr, \
                               uint32_t a6);                                               \
    PC_API uint32_t X##_to_struct(void **dest_ptr, const uint8_t *tlv, uint32_t length,    \
                                  uint32_t a4)

#define PC_TLV_INIT_DECL(NAME) PC_API uint32_t NAME(void *record, uint32_t size)

#define PC_TLV_FAMILY_DECL(X) \
    PC_TLV_INIT_DECL(X##_init); \
    PC_TLV_FAMILY_DECL_NO_INIT(X)

/* Count getters: each reads one big-endian 32-bit field of the record. */
PC_API uint32_t port_cfg_aff_intf_list_get_sz(const void *record);        /* offset 0 */
PC_API uint32_t port_cmd_if_cfg_intf_entry_get_sz(const void *record);    /* offset 8 */
PC_API uint32_t vqi_map_info_get_sz(const void *record);                  /* offset 4 */
PC_API uint32_t if_index_vqi_map_info_get_sz(const void *record);         /* offset 0 */
PC_API uint32_t port_storm_suppress_aff_intf_list_get_sz(const void *record); /* offset 4 */

#ifdef __cplusplus
}
#endif

#endif /* PC_CODEC_H */
