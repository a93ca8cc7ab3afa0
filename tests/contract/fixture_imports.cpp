// A library whose imports break the contract in each way the imports check must report: an
// engine function beyond the interface (codex_decode_records, a name the engine no longer
// exports: only an example of a stray import here), an interface function left out
// (codex_error_print), a weak reference to one (codex_get_field), and engine and service
// references bound to a symbol version (by fixture_versioned.cpp).
#include <cstdint>

#include "pc_platform.h"

extern "C" uint32_t codex_decode_records(const void *, uint32_t);
#pragma weak codex_get_field

extern "C" __attribute__((visibility("default"))) uintptr_t contract_fixture_use_all() {
    // Only the references matter: sum the addresses so that none is dropped.
    return reinterpret_cast<uintptr_t>(&codex_table_convert_struct_to_tlv) +
           reinterpret_cast<uintptr_t>(&codex_table_convert_tlv_to_struct) +
           reinterpret_cast<uintptr_t>(&codex_table_get_struct_size_from_tlv) +
           reinterpret_cast<uintptr_t>(&codex_table_size) +
           reinterpret_cast<uintptr_t>(&codex_field_itr_init) +
           reinterpret_cast<uintptr_t>(&codex_field_itr_get_next) +
           reinterpret_cast<uintptr_t>(&codex_get_field) +
           reinterpret_cast<uintptr_t>(&codex_decode_records) +
           reinterpret_cast<uintptr_t>(&kfault2str) + reinterpret_cast<uintptr_t>(&allocmon_free);
}
