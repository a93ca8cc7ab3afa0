// An engine double: a library that stands in for the TLV codec engine with the eight functions
// of the engine interface, answering as each test scripts and recording every call. Built as
// libcodex.so.1 in a directory of its own, so that a test executable linked against it loads
// libportclient.so with it and without the real engine.
#ifndef CODEX_DOUBLE_H
#define CODEX_DOUBLE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc_platform.h"

namespace codex_double {

enum class fn {
    to_tlv,       // codex_table_convert_struct_to_tlv
    to_struct,    // codex_table_convert_tlv_to_struct
    struct_size,  // codex_table_get_struct_size_from_tlv
    table_size,   // codex_table_size
    itr_init,     // codex_field_itr_init
    itr_next,     // codex_field_itr_get_next
    get_field,    // codex_get_field
    error_print,  // codex_error_print
};

// One call as the double saw it: the arguments, read when the call was made.
struct call {
    fn f;
    const pc_tlv_tbl_t *table = nullptr;
    const void *record = nullptr;  // to_tlv, table_size
    const uint8_t *tlv = nullptr;  // to_struct, struct_size, itr_init, get_field
    uint32_t length = 0;           // to_struct, itr_init, get_field; struct_size's third
    uint8_t *cursor = nullptr;     // to_tlv: *cursor_ptr
    uint32_t remaining = 0;        // to_tlv: *remaining_ptr
    void *dest = nullptr;          // to_struct: *dest_ptr
    uint32_t a4 = 0;               // to_tlv a4, to_struct a5
    uint32_t a6 = 0;               // to_tlv a6
    char text[128] = {};           // error_print: the formatted report
};

// The answers. Each sees the call; to_tlv writes at call.cursor and stores the count in
// *written; to_struct writes at call.dest; struct_size stores in *size. Unset answers fail
// with kUnscripted (and table_size returns 0).
struct script {
    std::function<uint32_t(const call &, uint32_t *written)> to_tlv;
    std::function<uint32_t(const call &)> to_struct;
    std::function<uint32_t(const call &, uint32_t *size)> struct_size;
    std::function<uint32_t(const call &)> table_size;
};

inline constexpr uint32_t kUnscripted = 0xDB1E0000u;

void set(script s);
// No answers, no calls. The record of calls holds up to kMaxCalls without allocating, so that
// a test can count the library's own allocations; further calls are not recorded.
void reset();
inline constexpr size_t kMaxCalls = 4096;
const std::vector<call> &calls();
void clear_calls();

}  // namespace codex_double

#endif  // CODEX_DOUBLE_H
