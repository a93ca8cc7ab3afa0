// Codec framework: the shared init function, the count getters
// and the enumeration lookups shared by every name table.
#include <strings.h>

#include "pc_bytes.h"
#include "pc_codec.h"
#include "pc_enum.h"
#include "pc_platform.h"
#include "pc_table.h"

namespace pc {

const char *enum_find(const enum_entry *table, uint32_t value) {
    // The empty name ends the walk, not the value 0, so a named entry with value 0 can still be
    // found. A table without that last entry would be read past its end.
    for (const enum_entry *e = table; e->name[0] != '\0'; ++e) {
        if (e->value == value) {
            return e->name;
        }
    }
    return nullptr;
}

// A result of 0 is ambiguous: null text, an unknown name and a named entry whose value is 0 all
// give it. Empty text gives 0 too, since the loop stops before comparing the terminator.
uint32_t enum_str2enum(const enum_entry *table, const char *text) {
    if (text == nullptr) {
        return 0;
    }
    for (const enum_entry *e = table; e->name[0] != '\0'; ++e) {
        if (strcasecmp(e->name, text) == 0) {
            return e->value;
        }
    }
    return 0;
}

namespace {

// The offset is in bytes, and a null record reads as a count of 0.
uint32_t be32_at_or_zero(const void *record, uint32_t offset) {
    return record == nullptr ? 0 : load_be32(static_cast<const uint8_t *>(record) + offset);
}

}  // namespace
}  // namespace pc

extern "C" uint32_t pc_tlv_gen_init(void *record, uint32_t size) {
    return pc::zero_record(record, size);
}

extern "C" uint32_t port_cfg_aff_intf_list_get_sz(const void *record) {
    return pc::be32_at_or_zero(record, 0);
}

extern "C" uint32_t port_cmd_if_cfg_intf_entry_get_sz(const void *record) {
    return pc::load_be32(static_cast<const uint8_t *>(record) + 8);
}

extern "C" uint32_t vqi_map_info_get_sz(const void *record) {
    // The count is the second 32-bit word here, so a non-null record needs eight readable bytes.
    return pc::be32_at_or_zero(record, 4);
}

extern "C" uint32_t if_index_vqi_map_info_get_sz(const void *record) {
    return pc::be32_at_or_zero(record, 0);
}

extern "C" uint32_t port_storm_suppress_aff_intf_list_get_sz(const void *record) {
    return pc::be32_at_or_zero(record, 4);
}
