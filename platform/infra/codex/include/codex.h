/*
 * Our TLV codec engine's tool header. The eight functions that the port client library calls
 * (version node CODEX_1) are declared in pc_platform.h; this header adds, for tools and tests,
 * the element format constants, the fault codes, and the two calls of version node
 * CODEX_TOOLS_1: the names of the statuses and a decode that reports how many bytes it took
 * and where it failed; it includes codex_resolver.h, the optional resolvers of user-defined
 * fields (version node CODEX_RESOLVER_1). The element format is described in
 * docs/wire-format.md, which also says where in the engine's sources each of its rules is
 * defined.
 */
#ifndef CODEX_H
#define CODEX_H

#include <stdint.h>

#include "codex_resolver.h" /* the user-defined field resolvers (CODEX_RESOLVER_1) */
#include "pc_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Element header, 8 bytes: content length (big-endian 32-bit), tag (big-endian 16-bit),
 * format, reserved (0). The contents follow.
 */
#define CODEX_HDR_SIZE 8u
#define CODEX_FMT_VALUE 1u   /* an integer or block: its bytes, big-endian */
#define CODEX_FMT_RECORD 2u  /* a nested record: the elements of its fields */
#define CODEX_FMT_VALUES 3u  /* an array of integers: the array's bytes */
#define CODEX_FMT_RECORDS 4u /* an array of records: one CODEX_FMT_RECORD element each */
#define CODEX_FMT_USER 9u    /* a user-defined field: what its encode callback wrote */

/*
 * Engine fault codes. They are distinct from the port client library's own statuses (0, 1,
 * 73, 0x40E50002, 0x40E50003, 0x40E5001D); a user-defined field's callback status is passed
 * through unchanged and is not one of these.
 */
#define CODEX_E_NULL_ARG 0x40E70001u   /* a required pointer is null */
#define CODEX_E_BAD_TABLE 0x40E70002u  /* a table row the engine cannot use */
#define CODEX_E_TRUNCATED 0x40E70003u  /* an element header or contents run past the bytes */
#define CODEX_E_BAD_TAG 0x40E70004u    /* an element does not carry its row's tag */
#define CODEX_E_BAD_WIDTH 0x40E70005u  /* contents length does not match the row's width */
#define CODEX_E_BAD_COUNT 0x40E70006u  /* an array's elements disagree with its count */
#define CODEX_E_OVERFLOW 0x40E70007u   /* a size or count overflows 32 bits */
#define CODEX_E_TOO_DEEP 0x40E70008u   /* records nested deeper than CODEX_MAX_DEPTH */
#define CODEX_E_NO_SPACE 0x40E70009u   /* the free count is too small for the encoding */
#define CODEX_E_TRAILING 0x40E7000Au   /* bytes inside an element that its rows left unread */
#define CODEX_E_USER_SIZE 0x40E7000Bu  /* a user-defined field's size disagrees with its data */
#define CODEX_E_NOT_FOUND 0x40E7000Cu  /* codex_get_field: no such field */
#define CODEX_E_BAD_FORMAT 0x40E7000Du /* an element's format byte is not its row's format */
#define CODEX_E_TOO_LARGE 0x40E7000Eu  /* record too large to size from its encoding */
#define CODEX_E_UNHANDLED 0x40E7000Fu  /* a user-defined encode callback did not handle it */

/*
 * Depth limit: a record and the records nested in it, counted across re-entry through
 * user-defined callbacks on the same thread, may be at most this many levels deep.
 */
#define CODEX_MAX_DEPTH 16u

/*
 * Short name of a status ("truncated", ...): "ok" for 0, "walk complete" for CODEX_ITR_DONE,
 * null for a code that is not the engine's.
 */
PC_API const char *codex_strerror(uint32_t status);

/*
 * codex_table_convert_tlv_to_struct that also reports, through consumed, the bytes the
 * record took (on success) and, through fault_offset, the byte offset from tlv of the
 * element where decoding failed (on failure). Either pointer may be null.
 */
PC_API uint32_t codex_decode_ex(void **dest_ptr, const uint8_t *tlv, uint32_t length,
                                const pc_tlv_tbl_t *table, uint32_t *consumed,
                                uint32_t *fault_offset);

#ifdef __cplusplus
}
#endif

#endif /* CODEX_H */
