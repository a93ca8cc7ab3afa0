/*
 * Our TLV codec engine. The interface that the port client library calls is declared in
 * pc_platform.h; this header adds the engine's own documented extras: fault codes and a
 * decode that reports where it failed. The element format is described in
 * docs/wire-format.md.
 */
#ifndef CODEX_H
#define CODEX_H

#include <stdint.h>

#include "pc_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Engine fault codes (distinct from the library's own statuses). */
#define CODEX_E_NULL_ARG 0x40E70001u   /* a required pointer is null */
#define CODEX_E_BAD_TABLE 0x40E70002u  /* a table row the engine cannot use */
#define CODEX_E_TRUNCATED 0x40E70003u  /* an element header or contents run past the bytes */
#define CODEX_E_BAD_TAG 0x40E70004u    /* an element does not carry the row's tag */
#define CODEX_E_BAD_WIDTH 0x40E70005u  /* contents length does not match the row's width */
#define CODEX_E_BAD_COUNT 0x40E70006u  /* an array count disagrees with the bytes or record */
#define CODEX_E_OVERFLOW 0x40E70007u   /* a size or count overflows 32 bits */
#define CODEX_E_TOO_DEEP 0x40E70008u   /* nesting deeper than CODEX_MAX_DEPTH */
#define CODEX_E_NO_SPACE 0x40E70009u   /* the free count is too small for the encoding */
#define CODEX_E_TRAILING 0x40E7000Au   /* bytes inside an element that its rows left unread */
#define CODEX_E_USER_SIZE 0x40E7000Bu  /* a user-defined field wrote other than it announced */
#define CODEX_E_NOT_FOUND 0x40E7000Cu  /* codex_get_field: no such field */

#define CODEX_MAX_DEPTH 16u

/* Short name of a fault code ("truncated", ...), or null for a code that is not the engine's. */
PC_API const char *codex_strerror(uint32_t status);

/*
 * codex_table_convert_tlv_to_struct that also reports the byte offset (from tlv) of the
 * element where decoding failed, through fault_offset (untouched on success).
 */
PC_API uint32_t codex_decode_ex(void **dest_ptr, const uint8_t *tlv, uint32_t length,
                                const pc_tlv_tbl_t *table, uint32_t *consumed,
                                uint32_t *fault_offset);

#ifdef __cplusplus
}
#endif

#endif /* CODEX_H */
