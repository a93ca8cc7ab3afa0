// Field names of the descriptor tables, kept beside the type registry: what decode, tables
// and the JSON form show beside each tag, and what encode accepts instead of a tag. A test
// holds this list to the library's tables (every row of every table named, no name of a row
// that a table lacks).
#ifndef PCCTL_NAMES_H
#define PCCTL_NAMES_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pc_platform.h"

namespace pcctl {

struct FieldName {
    const char *table;  // exported table name, e.g. "port_cmd_uint32_tbl"
    uint32_t tag;
    const char *name;
};

// Every name, table by table in catalogue order.
const std::vector<FieldName> &field_names();

// Name of the field of `tbl` with `tag`; null when it has none.
const char *field_name(const pc_tlv_tbl_t *tbl, uint32_t tag);

// Tag of the field of `tbl` named `name`; empty when no field has that name.
std::optional<uint32_t> field_tag(const pc_tlv_tbl_t *tbl, std::string_view name);

}  // namespace pcctl

#endif  // PCCTL_NAMES_H
