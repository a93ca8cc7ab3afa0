/*
 * Keeps one static catalogue that pairs descriptor table addresses with their exported names, and
 * answers lookups by scanning it in either direction. Command records are found through the
 * library's own port_cmd arrays instead, and function names come from the dynamic linker. Lookups
 * that find no table or table name return null, while function_name falls back to a placeholder
 * text.
 */
#include "registry.h"

#include <dlfcn.h>

#include <cstring>

#include "pc_fcot.h"
#include "pc_port_cmd.h"
#include "pc_port_cmd_records.h"
#include "pc_zel.h"

namespace pcctl {

// The # operator makes the string from the same token whose address is taken, so name and pointer
// cannot drift apart: PCCTL_TABLE(mac_addr_tbl) gives {"mac_addr_tbl", &mac_addr_tbl}.
#define PCCTL_TABLE(name) \
    TableEntry {          \
#name, &name      \
    }

const std::vector<TableEntry> &all_tables() {
    // Built on the first call, and the same vector is returned afterwards, so callers may keep
    // references to its entries.
    static const std::vector<TableEntry> tables{
        // port command records
        PCCTL_TABLE(port_cmd_hdr_tbl),
        PCCTL_TABLE(port_cmd_verify_info_tbl),
        PCCTL_TABLE(mac_addr_tbl),
        PCCTL_TABLE(port_tdr_test_info_tbl),
        PCCTL_TABLE(port_cmd_uint32_tbl),
        PCCTL_TABLE(port_cmd_suppress_tbl),
        PCCTL_TABLE(port_cmd_match_addr_tbl),
        PCCTL_TABLE(port_cmd_micro_burst_tbl),
        PCCTL_TABLE(port_cmd_force_timeout_tbl),
        PCCTL_TABLE(port_cmd_speed_percent_tbl),
        PCCTL_TABLE(port_cmd_tdr_test_info_tbl),
        PCCTL_TABLE(port_cfg_cmd_tbl),
        // interface configuration
        PCCTL_TABLE(port_cmd_if_cfg_intf_entry_tbl),
        PCCTL_TABLE(port_cfg_aff_intf_list_tbl),
        // link status, queue-index map, storm suppression
        PCCTL_TABLE(port_link_status_cmn_info_tbl),
        PCCTL_TABLE(eth_port_link_status_notif_tbl),
        PCCTL_TABLE(vqi_map_entry_tbl),
        PCCTL_TABLE(vqi_map_info_tbl),
        PCCTL_TABLE(if_index_vqi_map_entry_tbl),
        PCCTL_TABLE(if_index_vqi_map_info_tbl),
        PCCTL_TABLE(ldi_alloc_if_vqi_map_info_tbl),
        PCCTL_TABLE(port_storm_suppress_aff_intf_list_tbl),
        // security tag
        PCCTL_TABLE(zel_dev_spi_tbl),
        PCCTL_TABLE(zel_dev_cfg_tbl),
        PCCTL_TABLE(zel_dev_cmd_tbl),
        PCCTL_TABLE(zel_dev_if_cfg_intf_entry_tbl),
        PCCTL_TABLE(zel_dev_if_cfg_intf_update_tbl),
        PCCTL_TABLE(zel_dev_zel_enable_cfg_tbl),
        PCCTL_TABLE(zel_dev_l2_encrypt_cfg_tbl),
        PCCTL_TABLE(zel_dev_l3_encrypt_cfg_tbl),
        PCCTL_TABLE(zel_dev_drop_pkt_cfg_tbl),
        PCCTL_TABLE(zel_dev_sgt_cfg_tbl),
        PCCTL_TABLE(zel_dev_capability_tbl),
        PCCTL_TABLE(zel_dev_cfg_intf_tbl),
        // transceiver
        PCCTL_TABLE(port_fcot_info_tbl),
        PCCTL_TABLE(eth_port_fcot_info_tbl),
        PCCTL_TABLE(rim_port_fcot_info_tbl),
        PCCTL_TABLE(rim_eth_port_fcot_info_tbl),
    };
    return tables;
}

#undef PCCTL_TABLE

const pc_tlv_tbl_t *find_table(std::string_view name) {
    for (const TableEntry &e : all_tables()) {
        const std::string_view n = e.name;
        // Only the exact name or the name less its suffix matches: "mac_addr" (8) finds
        // "mac_addr_tbl" (12), but "port_cmd" does not find "port_cmd_hdr_tbl". The size test
        // comes first and keeps both substr calls in range.
        if (n == name || (n.size() == name.size() + 4 && n.substr(0, name.size()) == name &&
                          n.substr(name.size()) == "_tbl")) {
            return e.tbl;
        }
    }
    return nullptr;
}

const char *table_name(const pc_tlv_tbl_t *tbl) {
    for (const TableEntry &e : all_tables()) {
        // Identity is the address, so a copy of a table with equal contents is not found.
        if (e.tbl == tbl) {
            return e.name;
        }
    }
    return nullptr;
}

std::string function_name(const void *fn) {
    if (fn == nullptr) {
        return "-";
    }
    Dl_info info;
    // dladdr reports the nearest symbol at or below the address. Without the dli_saddr test, an
    // unexported function would be shown under the name of an exported neighbour.
    if (dladdr(fn, &info) != 0 && info.dli_sname != nullptr && info.dli_saddr == fn) {
        return info.dli_sname;
    }
    return "(unexported)";
}

const pc_tlv_tbl_t *cmd_record_table(uint32_t cmd_id) {
    const pc::port_cmd::record_ops *r = pc::port_cmd::record_for_cmd(cmd_id);
    return r != nullptr ? r->tbl : nullptr;
}

const pc_tlv_tbl_t *cmd_record_table_by_type(std::string_view type) {
    for (const pc::port_cmd::id_range &r : pc::port_cmd::records_by_cmd) {
        // The range holds an index into records, and that slot may be null. Only records that some
        // id range refers to can be found.
        const pc::port_cmd::record_ops *ops = pc::port_cmd::records[r.record];
        if (ops != nullptr && type == ops->type_name) {
            return ops->tbl;
        }
    }
    return nullptr;
}

bool is_cmd_header(const pc_tlv_tbl_t *tbl) {
    return tbl == &port_cmd_hdr_tbl;
}

bool cmd_id_of(const uint8_t *contents, uint32_t len, uint32_t *id) {
    // port_cmd_get_cmd reads headers until it meets the command id and has no length: give
    // it a copy with zero padding, whose tag 0 ends its search inside the copy.
    std::vector<uint8_t> padded(contents, contents + len);
    // The length is widened before 16 is added, so the sum is not computed in 32 bits. Empty
    // contents become 16 zero bytes.
    padded.resize(static_cast<size_t>(len) + 16, 0);
    uint32_t found = 0;
    // The result goes to a local first, so *id stays unchanged on failure.
    if (port_cmd_get_cmd(padded.data(), &found, 0) != 0) {
        return false;
    }
    *id = found;
    return true;
}

}  // namespace pcctl
