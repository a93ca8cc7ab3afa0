/*
 * Resolvers of user-defined fields: an optional hint that a library may give the engine, under
 * the engine's version node CODEX_RESOLVER_1 of its own (not one of the eight functions a
 * library may rely on). A library looks the two functions up at load with
 * dlvsym(RTLD_DEFAULT, name, "CODEX_RESOLVER_1"), registers only when it finds them, and
 * withdraws its resolver when it is unloaded; without them every result is the same.
 *
 * A library whose user-defined field always carries one record of one of its own tables may
 * describe that to the engine, so that the engine can size, encode and decode the carried
 * record itself instead of calling the field's callbacks, which would re-enter the engine
 * through the record's family.
 *
 * A resolver names one set of callbacks (the encode, decode and data_size of a table row of
 * kind PC_TLV_KIND_USER; a row matches when all three are these) and two functions:
 *   - record_of_field(field): the table of the record that the field at `field` carries, or
 *     null;
 *   - record_of_contents(contents, length): the table of the record that the contents of
 *     the field's element (`length` bytes at `contents`) carry, or null. It must read no byte
 *     at or past contents + length.
 * Contract: whenever record_of_field gives a table T, data_size(field) is
 * codex_table_size(T, field) and encode(field, ...) encodes the field exactly as
 * codex_table_convert_struct_to_tlv(cursor_ptr, NULL, T, field, 0, written_ptr, 0) does,
 * reporting it handled on success; whenever record_of_contents gives T, decode(field,
 * contents, length, a4) decodes exactly as codex_table_convert_tlv_to_struct(&field,
 * contents, length, T, a4) does. (What a callback prints on a failure is its own: the engine
 * calls the callbacks for every outcome it cannot prove to be a success.) Both functions
 * must be pure and safe to call from any thread.
 *
 * The engine uses a resolved table only where it can prove the outcome; everywhere else, and
 * whenever a resolver gives null, it calls the callbacks as before. Results (bytes,
 * statuses, sizes, consumed counts, fault offsets and anything the callbacks print) are
 * therefore the same with and without the resolver.
 *
 * codex_register_user_resolver keeps the pointer: the resolver must stay valid and unchanged
 * until codex_unregister_user_resolver has withdrawn it (a constant object of the library,
 * withdrawn by the library's unload). Registering the same callback set again keeps the
 * first resolver and returns 0. Returns CODEX_RESOLVER_E_NULL_ARG when the resolver or any of
 * its members is null, CODEX_RESOLVER_E_NO_SPACE when CODEX_MAX_USER_RESOLVERS are
 * registered.
 *
 * Registering is also a promise about the library's tables, which the engine uses as a
 * lifetime hint (it changes the engine's path, never a result): while the registration
 * stands, no table word in the loaded object that holds the resolver object changes, and the
 * object stays loaded. At registration the engine learns that object's loadable segments (the
 * object whose segments contain the resolver's address), and the main program's read-only
 * memory, where the loader puts the program's copies of a library's tables that the program
 * names. A table there whose words the engine has checked once since then is served its
 * prepared plan without checking them again. codex_unregister_user_resolver forgets the
 * segments and makes the engine check every such plan again, so a library must withdraw its
 * registration before its memory goes away (from its unload, as the port client library
 * does) and before it changes any of its tables. Tables elsewhere, and the tables of
 * libraries that never register, are checked on every use.
 *
 * codex_unregister_user_resolver withdraws the resolver registered for the same callback set
 * and returns 0, or CODEX_RESOLVER_E_NULL_ARG for a null resolver and
 * CODEX_RESOLVER_E_NOT_FOUND when none is registered for it. The engine keeps its own copy
 * of each set of callbacks to match rows against, so that looking up a row of one library
 * never reads the resolver of another: a library may be unloaded while other threads use
 * the engine, as long as none of them uses that library's tables.
 *
 * Both are safe to call from any thread.
 */
#ifndef CODEX_RESOLVER_H
#define CODEX_RESOLVER_H

#include <stdint.h>

#include "pc_codec.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CODEX_MAX_USER_RESOLVERS 8u

#define CODEX_RESOLVER_E_NULL_ARG 0x40E70001u  /* the engine's CODEX_E_NULL_ARG */
#define CODEX_RESOLVER_E_NO_SPACE 0x40E70009u  /* the engine's CODEX_E_NO_SPACE */
#define CODEX_RESOLVER_E_NOT_FOUND 0x40E7000Cu /* the engine's CODEX_E_NOT_FOUND */

typedef struct codex_user_resolver {
    pc_tlv_usr_encode_fn encode;
    pc_tlv_usr_decode_fn decode;
    pc_tlv_usr_size_fn data_size;
    const pc_tlv_tbl_t *(*record_of_field)(const void *field);
    const pc_tlv_tbl_t *(*record_of_contents)(const uint8_t *contents, uint32_t length);
} codex_user_resolver_t;

PC_API uint32_t codex_register_user_resolver(const codex_user_resolver_t *resolver);
PC_API uint32_t codex_unregister_user_resolver(const codex_user_resolver_t *resolver);

#ifdef __cplusplus
}
#endif

#endif /* CODEX_RESOLVER_H */
