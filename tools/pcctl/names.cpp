/*
 * Maps the fields of the descriptor tables between tag numbers and readable names, in both
 * directions. One constant list holds a table name, a tag and a field name per row. Both lookups
 * first turn the table pointer into its exported name and then walk the list until table and key
 * match. They share no state but that list, which is built on first use and not changed
 * afterwards, so they can be called in any order.
 */
#include "names.h"

#include "registry.h"

namespace pcctl {

// Names follow the records' declarations in the public headers where they have one, and the
// field's role otherwise; fields whose meaning the library does not fix are named by their
// position and width (word = 4 bytes, half = 2, byte = 1, long = 8).
const std::vector<FieldName> &field_names() {
    // Built once, on the first call, and kept until the program ends, so references to it and the
    // name pointers in it stay valid for callers that store them. A row's key is the table
    // together with the tag, because both tags and names recur: tag 1 is "hdr" in
    // port_cmd_uint32_tbl but "if_index" in eth_port_fcot_info_tbl. Within one table a name must
    // occur once, or field_tag would find only the first row. The rows are not sorted by tag
    // (vqi_map_info_tbl has 32, 38, 33), so a binary search would not work on them.
    static const std::vector<FieldName> names{
        {"port_cmd_hdr_tbl", 3, "cmd_id"},
        {"port_cmd_hdr_tbl", 4, "word"},
        {"port_cmd_verify_info_tbl", 5, "word1"},
        {"port_cmd_verify_info_tbl", 6, "word2"},
        {"mac_addr_tbl", 9, "addr"},
        {"port_tdr_test_info_tbl", 62, "half1"},
        {"port_tdr_test_info_tbl", 63, "half2"},
        {"port_tdr_test_info_tbl", 64, "half3"},
        {"port_tdr_test_info_tbl", 65, "half4"},
        {"port_tdr_test_info_tbl", 66, "half5"},
        {"port_cmd_uint32_tbl", 1, "hdr"},
        {"port_cmd_uint32_tbl", 2, "verify"},
        {"port_cmd_uint32_tbl", 10, "param"},
        {"port_cmd_suppress_tbl", 1, "hdr"},
        {"port_cmd_suppress_tbl", 2, "verify"},
        {"port_cmd_suppress_tbl", 11, "word1"},
        {"port_cmd_suppress_tbl", 12, "word2"},
        {"port_cmd_match_addr_tbl", 1, "hdr"},
        {"port_cmd_match_addr_tbl", 2, "verify"},
        {"port_cmd_match_addr_tbl", 13, "word"},
        {"port_cmd_match_addr_tbl", 14, "mac1"},
        {"port_cmd_match_addr_tbl", 15, "mac2"},
        {"port_cmd_micro_burst_tbl", 1, "hdr"},
        {"port_cmd_micro_burst_tbl", 2, "verify"},
        {"port_cmd_micro_burst_tbl", 78, "half1"},
        {"port_cmd_micro_burst_tbl", 79, "half2"},
        {"port_cmd_micro_burst_tbl", 80, "word1"},
        {"port_cmd_micro_burst_tbl", 81, "word2"},
        {"port_cmd_micro_burst_tbl", 82, "word3"},
        {"port_cmd_micro_burst_tbl", 83, "long1"},
        {"port_cmd_micro_burst_tbl", 84, "long2"},
        {"port_cmd_force_timeout_tbl", 1, "hdr"},
        {"port_cmd_force_timeout_tbl", 2, "verify"},
        {"port_cmd_force_timeout_tbl", 73, "flag"},
        {"port_cmd_force_timeout_tbl", 74, "value"},
        {"port_cmd_speed_percent_tbl", 1, "hdr"},
        {"port_cmd_speed_percent_tbl", 2, "verify"},
        {"port_cmd_speed_percent_tbl", 75, "flag"},
        {"port_cmd_speed_percent_tbl", 76, "value"},
        {"port_cmd_tdr_test_info_tbl", 1, "hdr"},
        {"port_cmd_tdr_test_info_tbl", 67, "pair1"},
        {"port_cmd_tdr_test_info_tbl", 68, "pair2"},
        {"port_cmd_tdr_test_info_tbl", 69, "pair3"},
        {"port_cmd_tdr_test_info_tbl", 70, "pair4"},
        {"port_cmd_tdr_test_info_tbl", 71, "byte1"},
        {"port_cmd_tdr_test_info_tbl", 72, "byte2"},
        {"port_cfg_cmd_tbl", 47, "cmd"},
        {"port_cmd_if_cfg_intf_entry_tbl", 43, "word1"},
        {"port_cmd_if_cfg_intf_entry_tbl", 44, "word2"},
        {"port_cmd_if_cfg_intf_entry_tbl", 45, "num_cmd"},
        {"port_cmd_if_cfg_intf_entry_tbl", 46, "cmds"},
        {"port_cfg_aff_intf_list_tbl", 7, "num_intf"},
        {"port_cfg_aff_intf_list_tbl", 8, "intf"},
        {"port_link_status_cmn_info_tbl", 18, "if_index"},
        {"port_link_status_cmn_info_tbl", 19, "link_state"},
        {"port_link_status_cmn_info_tbl", 20, "status"},
        {"port_link_status_cmn_info_tbl", 21, "word3"},
        {"eth_port_link_status_notif_tbl", 17, "cmn"},
        {"eth_port_link_status_notif_tbl", 22, "speed"},
        {"eth_port_link_status_notif_tbl", 23, "duplex"},
        {"eth_port_link_status_notif_tbl", 24, "mdix"},
        {"eth_port_link_status_notif_tbl", 25, "flow_control"},
        {"eth_port_link_status_notif_tbl", 60, "word6"},
        {"eth_port_link_status_notif_tbl", 77, "word7"},
        {"vqi_map_entry_tbl", 26, "half1"},
        {"vqi_map_entry_tbl", 27, "half2"},
        {"vqi_map_entry_tbl", 28, "byte6"},
        {"vqi_map_entry_tbl", 29, "half3"},
        {"vqi_map_entry_tbl", 30, "byte7"},
        {"vqi_map_entry_tbl", 31, "byte8"},
        {"vqi_map_info_tbl", 32, "num_entries"},
        {"vqi_map_info_tbl", 38, "word"},
        {"vqi_map_info_tbl", 33, "entries"},
        {"if_index_vqi_map_entry_tbl", 34, "word1"},
        {"if_index_vqi_map_entry_tbl", 35, "word2"},
        {"if_index_vqi_map_entry_tbl", 36, "half"},
        {"if_index_vqi_map_info_tbl", 37, "num_entries"},
        {"if_index_vqi_map_info_tbl", 39, "entries"},
        {"ldi_alloc_if_vqi_map_info_tbl", 40, "word"},
        {"ldi_alloc_if_vqi_map_info_tbl", 41, "if_index_map"},
        {"ldi_alloc_if_vqi_map_info_tbl", 42, "vqi_map"},
        {"port_storm_suppress_aff_intf_list_tbl", 57, "word1"},
        {"port_storm_suppress_aff_intf_list_tbl", 58, "num_intf"},
        {"port_storm_suppress_aff_intf_list_tbl", 59, "intf"},
        {"zel_dev_spi_tbl", 1, "half1"},
        {"zel_dev_spi_tbl", 2, "word1"},
        {"zel_dev_spi_tbl", 3, "half2"},
        {"zel_dev_spi_tbl", 4, "bytes"},
        {"zel_dev_spi_tbl", 5, "word2"},
        {"zel_dev_spi_tbl", 6, "byte1"},
        {"zel_dev_spi_tbl", 7, "byte2"},
        {"zel_dev_spi_tbl", 8, "byte3"},
        {"zel_dev_spi_tbl", 9, "word3"},
        {"zel_dev_spi_tbl", 10, "word4"},
        {"zel_dev_spi_tbl", 11, "word5"},
        {"zel_dev_spi_tbl", 12, "word6"},
        {"zel_dev_spi_tbl", 13, "word7"},
        {"zel_dev_cfg_tbl", 1, "byte1"},
        {"zel_dev_cfg_tbl", 2, "byte2"},
        {"zel_dev_cfg_tbl", 3, "byte3"},
        {"zel_dev_cfg_tbl", 4, "byte4"},
        {"zel_dev_cfg_tbl", 5, "half"},
        {"zel_dev_cfg_tbl", 6, "word"},
        {"zel_dev_cfg_tbl", 7, "num_spi"},
        {"zel_dev_cfg_tbl", 8, "spi"},
        {"zel_dev_cmd_tbl", 1, "word1"},
        {"zel_dev_cmd_tbl", 2, "word2"},
        {"zel_dev_cmd_tbl", 3, "word3"},
        {"zel_dev_if_cfg_intf_entry_tbl", 1, "cmd"},
        {"zel_dev_if_cfg_intf_entry_tbl", 2, "cfg"},
        {"zel_dev_if_cfg_intf_update_tbl", 1, "cmd"},
        {"zel_dev_if_cfg_intf_update_tbl", 2, "spi"},
        {"zel_dev_zel_enable_cfg_tbl", 1, "byte"},
        {"zel_dev_zel_enable_cfg_tbl", 2, "word1"},
        {"zel_dev_zel_enable_cfg_tbl", 3, "word2"},
        {"zel_dev_l2_encrypt_cfg_tbl", 1, "byte"},
        {"zel_dev_l2_encrypt_cfg_tbl", 2, "word1"},
        {"zel_dev_l2_encrypt_cfg_tbl", 3, "word2"},
        {"zel_dev_l2_encrypt_cfg_tbl", 4, "half"},
        {"zel_dev_l3_encrypt_cfg_tbl", 1, "byte"},
        {"zel_dev_l3_encrypt_cfg_tbl", 2, "half"},
        {"zel_dev_drop_pkt_cfg_tbl", 1, "byte1"},
        {"zel_dev_drop_pkt_cfg_tbl", 2, "byte2"},
        {"zel_dev_drop_pkt_cfg_tbl", 3, "byte3"},
        {"zel_dev_drop_pkt_cfg_tbl", 4, "byte4"},
        {"zel_dev_drop_pkt_cfg_tbl", 5, "byte5"},
        {"zel_dev_sgt_cfg_tbl", 1, "byte"},
        {"zel_dev_sgt_cfg_tbl", 2, "half"},
        {"zel_dev_capability_tbl", 1, "half1"},
        {"zel_dev_capability_tbl", 2, "half2"},
        {"zel_dev_capability_tbl", 3, "half3"},
        {"zel_dev_cfg_intf_tbl", 1, "cmd"},
        {"zel_dev_cfg_intf_tbl", 2, "enable"},
        {"zel_dev_cfg_intf_tbl", 3, "l2_encrypt"},
        {"zel_dev_cfg_intf_tbl", 4, "l3_encrypt"},
        {"zel_dev_cfg_intf_tbl", 5, "drop_pkt"},
        {"zel_dev_cfg_intf_tbl", 7, "spi"},
        {"zel_dev_cfg_intf_tbl", 6, "sgt"},
        {"zel_dev_cfg_intf_tbl", 10, "capability"},
        {"port_fcot_info_tbl", 1, "word1"},
        {"port_fcot_info_tbl", 2, "word2"},
        {"port_fcot_info_tbl", 3, "word3"},
        {"port_fcot_info_tbl", 4, "word4"},
        {"port_fcot_info_tbl", 5, "word5"},
        {"port_fcot_info_tbl", 6, "long"},
        {"port_fcot_info_tbl", 7, "word6"},
        {"port_fcot_info_tbl", 8, "data"},
        {"eth_port_fcot_info_tbl", 1, "if_index"},
        {"eth_port_fcot_info_tbl", 2, "fcot"},
        {"rim_port_fcot_info_tbl", 1, "word1"},
        {"rim_port_fcot_info_tbl", 2, "word2"},
        {"rim_port_fcot_info_tbl", 3, "word3"},
        {"rim_port_fcot_info_tbl", 4, "word4"},
        {"rim_port_fcot_info_tbl", 7, "word6"},
        {"rim_port_fcot_info_tbl", 8, "data"},
        {"rim_eth_port_fcot_info_tbl", 1, "if_index"},
        {"rim_eth_port_fcot_info_tbl", 2, "fcot"},
    };
    return names;
}

// Walks the list from the top and returns the first row with this table and tag. For
// zel_dev_cfg_intf_tbl and tag 10 that is "capability". The result points at a string literal, so
// the caller neither frees nor copies it, but must test it for null before use, as field_skeleton
// in payloads.cpp does.
const char *field_name(const pc_tlv_tbl_t *tbl, uint32_t tag) {
    const char *table = table_name(tbl);
    // A table without an exported name cannot have rows in the list. The test must come before the
    // string_view is made, since building one from a null pointer is undefined. The caller gets
    // the same null as for a tag without a name.
    if (table == nullptr) {
        return nullptr;
    }
    const std::string_view t = table;
    for (const FieldName &n : field_names()) {
        // The cheap integer comparison comes first, so the text is compared only for rows that
        // carry the tag. The table names are compared as text, through the string_view; comparing
        // the two char pointers would depend on where the literals are stored.
        if (n.tag == tag && t == n.table) {
            return n.name;
        }
    }
    return nullptr;
}

// The reverse of field_name, over the same rows. The name must match exactly, including case. The
// table matters here too: "if_index" is tag 18 in port_link_status_cmn_info_tbl and tag 1 in
// eth_port_fcot_info_tbl.
std::optional<uint32_t> field_tag(const pc_tlv_tbl_t *tbl, std::string_view name) {
    const char *table = table_name(tbl);
    if (table == nullptr) {
        // An empty optional keeps "no such field" apart from every tag number, so no tag value has
        // to be reserved as a marker.
        return std::nullopt;
    }
    const std::string_view t = table;
    for (const FieldName &n : field_names()) {
        // Both comparisons are by content, and the name comes first because it rules out more rows
        // than the table does in the longer tables.
        if (name == n.name && t == n.table) {
            return n.tag;
        }
    }
    // Also reached when the name exists but belongs to another table: "speed" is found for
    // eth_port_link_status_notif_tbl and not for port_cmd_hdr_tbl.
    return std::nullopt;
}

}  // namespace pcctl
