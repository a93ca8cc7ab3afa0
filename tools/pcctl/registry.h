// What pcctl knows of the library: every exported descriptor table by name, and the names
// of the functions the tables point to.
#ifndef PCCTL_REGISTRY_H
#define PCCTL_REGISTRY_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc_platform.h"

namespace pcctl {

struct TableEntry {
    const char *name;  // exported name, e.g. "port_cmd_hdr_tbl"
    const pc_tlv_tbl_t *tbl;
};

// Every exported table, in catalogue order.
const std::vector<TableEntry> &all_tables();

// A table by its exported name, with or without the "_tbl" suffix; null when unknown.
const pc_tlv_tbl_t *find_table(std::string_view name);

// Exported name of a table, or null for a table that is not in the catalogue.
const char *table_name(const pc_tlv_tbl_t *tbl);

// Exported name of a function of a table (init, count getter, callback): the dynamic
// symbol at exactly that address, "-" for null, "(unexported)" otherwise.
std::string function_name(const void *fn);

// Port command containers: the record that a command id selects (null for none), the
// command record whose type name is `type`, and whether a table is the command header.
const pc_tlv_tbl_t *cmd_record_table(uint32_t cmd_id);
const pc_tlv_tbl_t *cmd_record_table_by_type(std::string_view type);
bool is_cmd_header(const pc_tlv_tbl_t *tbl);
constexpr uint32_t kCmdIdTag = 3;  // command id field of the command header

// Command id of an encoded port command container's contents, or false.
bool cmd_id_of(const uint8_t *contents, uint32_t len, uint32_t *id);

}  // namespace pcctl

#endif  // PCCTL_REGISTRY_H
