// The engine double's eight functions (see codex_double.h). Not thread-safe: the tests that
// use it are single-threaded.
#include "codex_double.h"

#include <cstdarg>
#include <cstdio>

namespace codex_double {
namespace {

// Replaced as a whole by set, so an answer left empty in the new script does not keep its earlier
// function.
script g_script;
std::vector<call> g_calls;

call g_overflow;  // where calls past kMaxCalls go

// Gives the entry point a blank slot to fill in. The reference stays good while later calls are
// recorded because the vector never grows past its reserved capacity.
call &record(fn f) {
    // Only a call made before the first reset gets here: clearing the vector keeps its capacity.
    if (g_calls.capacity() < kMaxCalls) {
        g_calls.reserve(kMaxCalls);
    }
    // With 4096 calls held, another push_back would reallocate. Call 4097 is still answered by the
    // script but does not appear in calls().
    if (g_calls.size() == kMaxCalls) {
        g_overflow = call{};
        return g_overflow;
    }
    g_calls.push_back(call{});
    g_calls.back().f = f;
    return g_calls.back();
}

}  // namespace

void set(script s) {
    g_script = std::move(s);
}

void reset() {
    // Also drops whatever state the old answers captured, such as a count of calls seen.
    g_script = script{};
    g_calls.clear();
    g_calls.reserve(kMaxCalls);
}

// A live view, not a snapshot: later engine calls show up in it, and clear_calls or reset empties
// it.
const std::vector<call> &calls() {
    return g_calls;
}

// The script stays, so an answer that counts its calls goes on from where it was.
void clear_calls() {
    g_calls.clear();
}

}  // namespace codex_double

namespace cd = codex_double;

extern "C" {

// The caller's cursor and remaining count are read but never advanced; the answer reports its
// output through written_ptr alone.
uint32_t codex_table_convert_struct_to_tlv(uint8_t **cursor_ptr, uint32_t *remaining_ptr,
                                           const pc_tlv_tbl_t *table, const void *record,
                                           uint32_t a4, uint32_t *written_ptr, uint32_t a6) {
    cd::call &c = cd::record(cd::fn::to_tlv);
    c.table = table;
    c.record = record;
    c.cursor = *cursor_ptr;
    c.remaining = *remaining_ptr;
    c.a4 = a4;
    c.a6 = a6;
    // Past kMaxCalls, c is the shared g_overflow, which a nested call would blank.
    const cd::call seen = c;  // the answer may record further calls
    return cd::g_script.to_tlv ? cd::g_script.to_tlv(seen, written_ptr) : cd::kUnscripted;
}

uint32_t codex_table_convert_tlv_to_struct(void **dest_ptr, const uint8_t *tlv, uint32_t length,
                                           const pc_tlv_tbl_t *table, uint32_t a5) {
    cd::call &c = cd::record(cd::fn::to_struct);
    c.table = table;
    c.tlv = tlv;
    c.length = length;
    c.dest = *dest_ptr;
    c.a4 = a5;
    const cd::call seen = c;
    return cd::g_script.to_struct ? cd::g_script.to_struct(seen) : cd::kUnscripted;
}

uint32_t codex_table_get_struct_size_from_tlv(uint32_t *size_ptr, const uint8_t *tlv,
                                              uint32_t length, const pc_tlv_tbl_t *table) {
    cd::call &c = cd::record(cd::fn::struct_size);
    c.table = table;
    c.tlv = tlv;
    c.length = length;
    const cd::call seen = c;
    // Unscripted, *size_ptr is left as the caller had it.
    return cd::g_script.struct_size ? cd::g_script.struct_size(seen, size_ptr) : cd::kUnscripted;
}

uint32_t codex_table_size(const pc_tlv_tbl_t *table, const void *record) {
    cd::call &c = cd::record(cd::fn::table_size);
    c.table = table;
    c.record = record;
    const cd::call seen = c;
    // The result is a size, not a status, so kUnscripted would read as a huge record.
    return cd::g_script.table_size ? cd::g_script.table_size(seen) : 0;
}

// The iterator and field lookups take no script: they are recorded, write nothing to their outputs
// and fail.
uint32_t codex_field_itr_init(codex_field_itr_t *, const void *tlv, uint32_t length,
                              const pc_tlv_tbl_t *table, uint32_t, uint32_t) {
    cd::call &c = cd::record(cd::fn::itr_init);
    c.table = table;
    c.tlv = static_cast<const uint8_t *>(tlv);
    c.length = length;
    return cd::kUnscripted;
}

uint32_t codex_field_itr_get_next(codex_field_itr_t *, codex_field_t *) {
    cd::record(cd::fn::itr_next);
    return cd::kUnscripted;
}

uint32_t codex_get_field(const void *tlv, uint32_t length, uint32_t, uint32_t, codex_field_t *,
                         const pc_tlv_tbl_t *table) {
    cd::call &c = cd::record(cd::fn::get_field);
    c.table = table;
    c.tlv = static_cast<const uint8_t *>(tlv);
    c.length = length;
    return cd::kUnscripted;
}

void codex_error_print(const char *fmt, ...) {
    cd::call &c = cd::record(cd::fn::error_print);
    va_list ap;
    va_start(ap, fmt);
    // A report longer than 127 characters is cut to fit, with its terminator.
    std::vsnprintf(c.text, sizeof c.text, fmt, ap);
    va_end(ap);
}

// Not one of the eight: the host's stand-in services (libpcplatform) take fault texts from
// the engine's tool interface, so the double names them too. libportclient never calls it.
const char *codex_strerror(uint32_t) {
    return "engine double fault";
}

}  // extern "C"
