// Placeholder until the engine lands: every operation fails.
#include <cstdarg>
#include <cstdio>

#include "codex.h"

extern "C" {
// Writes straight to stderr and adds no newline, so the caller's format must end its own line. The
// arguments must match fmt, as with printf.
void codex_error_print(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}
// The output pointers are left unnamed and never written, so a caller must test the result before
// reading the buffer or length.
uint32_t codex_table_convert_struct_to_tlv(uint8_t **, uint32_t *, const pc_tlv_tbl_t *,
                                           const void *, uint32_t, uint32_t *, uint32_t) {
    return CODEX_E_BAD_TABLE;
}
uint32_t codex_table_convert_tlv_to_struct(void **, const uint8_t *, uint32_t,
                                           const pc_tlv_tbl_t *, uint32_t) {
    return CODEX_E_BAD_TABLE;
}
uint32_t codex_table_get_struct_size_from_tlv(uint32_t *, const uint8_t *, uint32_t,
                                              const pc_tlv_tbl_t *) {
    return CODEX_E_BAD_TABLE;
}
// Returns a size rather than an error code, so failure shows here as 0.
uint32_t codex_table_size(const pc_tlv_tbl_t *, const void *) { return 0; }
uint32_t codex_field_itr_init(codex_field_itr_t *, const void *, uint32_t, const pc_tlv_tbl_t *,
                              uint32_t, uint32_t) {
    return CODEX_E_BAD_TABLE;
}
// Fails on the first call, so a loop that continues while the result is 0 never runs its body.
uint32_t codex_field_itr_get_next(codex_field_itr_t *, codex_field_t *) { return CODEX_E_BAD_TABLE; }
uint32_t codex_get_field(const void *, uint32_t, uint32_t, uint32_t, codex_field_t *,
                         const pc_tlv_tbl_t *) {
    return CODEX_E_BAD_TABLE;
}
// Null for every code, so a caller must check before printing it with %s.
const char *codex_strerror(uint32_t) { return nullptr; }
uint32_t codex_decode_ex(void **, const uint8_t *, uint32_t, const pc_tlv_tbl_t *, uint32_t *,
                         uint32_t *) {
    return CODEX_E_BAD_TABLE;
}
}
