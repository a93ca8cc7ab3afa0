/*
 * Our TLV codec engine. The interface that the port client library calls is declared in
 * pc_platform.h; this header adds the engine's own documented extras: the element format
 * constants, the fault codes, their names, and a decode that reports how many bytes it took
 * and where it failed. The element format is described in docs/wire-format.md.
 */
#ifndef CODEX_H
#define CODEX_H

#include <stdint.h>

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
 * Diagnostic control. A flat record (single values, fixed integer arrays and nested records
 * only, in a table in read-only memory) is encoded and decoded from a prepared plan; where the
 * processor has a byte shuffle the plan also has a vector form that moves 16 bytes at a time.
 * Both forms give the same bytes, statuses and fault offsets as the generic path. Switches the
 * vector form on (nonzero, the default) or off (0) for the whole process, for comparing the
 * forms; returns the previous setting (1 or 0).
 */
PC_API int codex_prepared_vectors(int enable);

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

/*
 * One bounded pass over the record encoded in the first `length` bytes at tlv (always a
 * bound: 0 bytes hold no record). It applies every check of the decoder and reports, through
 * size, the bytes the record decodes to (as codex_table_get_struct_size_from_tlv), through
 * consumed the bytes it took (as codex_decode_ex) and, on failure, through fault_offset the
 * byte offset from tlv of the element where it failed; each pointer may be null.
 *
 * With dest null the pass only measures and writes nothing. Otherwise it also decodes into
 * dest and writes no byte at or past dest + room: each field is checked against the room
 * before it is stored, and a record that needs more fails with CODEX_E_TOO_LARGE (the fields
 * before the one that did not fit may then have been stored). Measuring first and then
 * decoding into a buffer of the measured size gives a caller both sizes with the record
 * sized twice in all.
 */
PC_API uint32_t codex_decode_sized(void *dest, uint32_t room, const uint8_t *tlv, uint32_t length,
                                   const pc_tlv_tbl_t *table, uint32_t *size, uint32_t *consumed,
                                   uint32_t *fault_offset);

/* Resolvers of user-defined fields: codex_resolver.h (their own version node). */
#include "codex_resolver.h"

/*
 * Test and diagnostic control: with enabled 0 the engine ignores every registered resolver
 * and always calls user-defined fields' callbacks; with 1 (the default) it uses them again.
 * Process-wide; returns the previous setting. Not meant for production code.
 */
PC_API int codex_set_user_resolvers_enabled(int enabled);

/*
 * Decoding in two passes, for a record whose rows are single values, integer arrays and
 * arrays of records of flat tables (tables of single values, fixed integer arrays and
 * nested flat records only), decoded at top level: a confirming pass that checks every
 * element header and stores no field, and a copying pass that stores the fields. A caller
 * that must know a record's size before it writes anything (to check or allocate the room)
 * thus checks each element once and copies each field once.
 *
 * codex_confirm_sized returns 1 when it confirms that the `length` bytes at tlv hold exactly
 * one record of table (no byte left over) that codex_decode_sized accepts, and stores
 * through size the size that it reports. It returns 0, with nothing stored, whenever it
 * cannot confirm that: a fault in the bytes, bytes left over, a table of another shape, a
 * table without a prepared plan, records of more than 8,192 bytes, a call made while the
 * thread is inside another engine call (a user-defined callback), or a null argument. The
 * caller then takes codex_decode_sized, which gives the fault, its code and its offset.
 *
 * codex_decode_confirmed stores the fields of an encoding confirmed by codex_confirm_sized
 * (the same bytes and table) into dest: the same bytes that codex_decode_sized writes into
 * a buffer of the confirmed size, which it stores through size. It does not check the
 * element headers again; it does check every length against `length` and every store
 * against `room`, so on bytes that were not confirmed it reads nothing past tlv + length
 * and writes nothing past dest + room, and it returns an engine fault code (the fields
 * before may then have been stored; a caller goes back to codex_decode_sized for the exact
 * fault). CODEX_E_NULL_ARG for a null argument.
 */
PC_API uint32_t codex_confirm_sized(const uint8_t *tlv, uint32_t length, const pc_tlv_tbl_t *table,
                                    uint32_t *size);
PC_API uint32_t codex_decode_confirmed(void *dest, uint32_t room, const uint8_t *tlv,
                                       uint32_t length, const pc_tlv_tbl_t *table, uint32_t *size);

/*
 * Encodes a record of such a table at top level into the `room` bytes at out, whole arrays
 * at a time: the same bytes and, through written, the same count as
 * codex_table_convert_struct_to_tlv with that free count. Returns 1 when it did so, and 0,
 * having written nothing, when it does not take the record: a table of another shape, an
 * array's records without a prepared plan or of more than 120 encoded bytes, more than 16
 * rows, too little room, a size that overflows, a call made inside another engine call, or a
 * null argument. The caller then takes codex_table_convert_struct_to_tlv, which gives the
 * status.
 */
PC_API uint32_t codex_encode_direct(const pc_tlv_tbl_t *table, const void *record, uint8_t *out,
                                    uint32_t room, uint32_t *written);

/*
 * Arrays of records of one table, for payloads that carry such records back to back: record
 * i lies at records + i x stride, and the array's encoding is each record's encoding (its
 * elements, as codex_table_convert_struct_to_tlv writes them with a6 = 1) one after another.
 *
 * These calls serve only tables that the engine has prepared: a flat table (single values,
 * fixed integer arrays and nested records, in it and in every table nested in it) lying in
 * read-only memory, while the calling thread can still nest its records. Every record of such
 * a table encodes to the same number of bytes. They do, in order, only the records that they
 * can confirm and stop at the first one they cannot, which they leave untouched: a caller
 * goes on from there with the per-record calls, which then give that record's exact result
 * (status, bytes written, fault). Stopping at the first record, doing none, is always a
 * valid outcome, and the only one for a table that is not prepared or a null pointer.
 */

/*
 * Bytes that every record of `table` encodes to when the engine has prepared the table
 * (codex_table_size gives the same for each record); 0 when it has not.
 */
PC_API uint32_t codex_prepared_size(const pc_tlv_tbl_t *table);

/*
 * Encodes the first `count` records while each fits in what is left of the `room` bytes at
 * out. Returns how many it encoded and sets *written (may be null) to the bytes they took;
 * nothing is written past them.
 */
PC_API uint32_t codex_encode_records(const pc_tlv_tbl_t *table, const void *records, uint32_t count,
                                     uint32_t stride, uint8_t *out, uint32_t room,
                                     uint32_t *written);

/*
 * Decodes records from the `length` bytes at tlv while fewer than `count` are decoded and the
 * next one is the table's exact encoding, all of it present: each is decoded as
 * codex_decode_ex would decode it from the bytes that the ones before left. Only the bytes of
 * its fields are stored, unless flags has CODEX_RECORDS_ZERO_GAPS: then every other byte of
 * its `stride` bytes is set to zero too, as if it had been zeroed before (when the gaps are
 * more than the engine keeps track of, it decodes none). Returns how many it decoded and sets
 * *consumed (may be null) to the bytes they took. The record where it stopped is not written.
 */
#define CODEX_RECORDS_ZERO_GAPS 1u
PC_API uint32_t codex_decode_records(const pc_tlv_tbl_t *table, void *records, uint32_t count,
                                     uint32_t stride, const uint8_t *tlv, uint32_t length,
                                     uint32_t flags, uint32_t *consumed);

#ifdef __cplusplus
}
#endif

#endif /* CODEX_H */
