// Every exported descriptor table with the codec family that serves it, for the targets that
// run the engine over all of them. A table without a family of its own has null members.
#ifndef PC_FUZZ_TABLES_H
#define PC_FUZZ_TABLES_H

#include <cstddef>
#include <cstdint>

#include "pc_fcot.h"
#include "pc_platform.h"
#include "pc_port_cmd.h"
#include "pc_zel.h"

namespace pcfuzz {

struct family {
    const char *name;
    const pc_tlv_tbl_t *tbl;
    int32_t (*get_struct_sz)(const uint8_t *tlv);
    uint32_t (*get_tlv_sz)(const void *record);
    uint32_t (*to_tlv)(const void *record, uint8_t **cursor_ptr, uint32_t *remaining_ptr,
                       uint32_t a4, uint32_t *written_ptr, uint32_t a6);
    uint32_t (*to_struct)(void **dest_ptr, const uint8_t *tlv, uint32_t length, uint32_t a4);
    uint32_t (*itr_init)(codex_field_itr_t *itr, const void *tlv, uint32_t length, uint32_t flags,
                         uint32_t reserved);
    uint32_t (*get_next)(codex_field_itr_t *itr, codex_field_t *out);
    uint32_t (*get_field)(const void *tlv, uint32_t length, uint32_t tag, uint32_t occurrence,
                          codex_field_t *out);
};

#define PC_FUZZ_FAMILY(X, TBL)                                                  \
    ::pcfuzz::family {                                                          \
#X, &TBL, X##_get_struct_sz, X##_get_tlv_sz, X##_to_tlv, X##_to_struct, \
            X##_field_itr_init, X##_field_get_next, X##_get_field               \
    }
#define PC_FUZZ_TABLE_ONLY(TBL)                                                   \
    ::pcfuzz::family {                                                            \
#TBL, &TBL, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr \
    }

inline const family kFamilies[] = {
    // Port command records.
    PC_FUZZ_FAMILY(port_cmd_hdr, port_cmd_hdr_tbl),
    PC_FUZZ_FAMILY(port_cmd_verify_info, port_cmd_verify_info_tbl),
    PC_FUZZ_FAMILY(mac_addr, mac_addr_tbl),
    PC_FUZZ_FAMILY(port_tdr_test_info, port_tdr_test_info_tbl),
    PC_FUZZ_FAMILY(port_cmd_uint32, port_cmd_uint32_tbl),
    PC_FUZZ_FAMILY(port_cmd_suppress, port_cmd_suppress_tbl),
    PC_FUZZ_FAMILY(port_cmd_match_addr, port_cmd_match_addr_tbl),
    PC_FUZZ_FAMILY(port_cmd_micro_burst, port_cmd_micro_burst_tbl),
    PC_FUZZ_FAMILY(port_cmd_force_timeout, port_cmd_force_timeout_tbl),
    PC_FUZZ_FAMILY(port_cmd_speed_percent, port_cmd_speed_percent_tbl),
    PC_FUZZ_FAMILY(port_cmd_tdr_test_info, port_cmd_tdr_test_info_tbl),
    PC_FUZZ_FAMILY(port_cfg_cmd, port_cfg_cmd_tbl),
    // Interface configuration.
    PC_FUZZ_FAMILY(port_cmd_if_cfg_intf_entry, port_cmd_if_cfg_intf_entry_tbl),
    PC_FUZZ_FAMILY(port_cfg_aff_intf_list, port_cfg_aff_intf_list_tbl),
    // Link status, queue-index map, storm suppression.
    PC_FUZZ_TABLE_ONLY(port_link_status_cmn_info_tbl),
    PC_FUZZ_FAMILY(eth_port_link_status_notif, eth_port_link_status_notif_tbl),
    PC_FUZZ_FAMILY(vqi_map_entry, vqi_map_entry_tbl),
    PC_FUZZ_FAMILY(vqi_map_info, vqi_map_info_tbl),
    PC_FUZZ_FAMILY(if_index_vqi_map_entry, if_index_vqi_map_entry_tbl),
    PC_FUZZ_FAMILY(if_index_vqi_map_info, if_index_vqi_map_info_tbl),
    PC_FUZZ_FAMILY(ldi_alloc_if_vqi_map_info, ldi_alloc_if_vqi_map_info_tbl),
    PC_FUZZ_FAMILY(port_storm_suppress_aff_intf_list, port_storm_suppress_aff_intf_list_tbl),
    // Security-tag records.
    PC_FUZZ_FAMILY(zel_dev_spi, zel_dev_spi_tbl),
    PC_FUZZ_FAMILY(zel_dev_cfg, zel_dev_cfg_tbl),
    PC_FUZZ_FAMILY(zel_dev_cmd, zel_dev_cmd_tbl),
    PC_FUZZ_FAMILY(zel_dev_if_cfg_intf_entry, zel_dev_if_cfg_intf_entry_tbl),
    PC_FUZZ_FAMILY(zel_dev_if_cfg_intf_update, zel_dev_if_cfg_intf_update_tbl),
    PC_FUZZ_FAMILY(zel_dev_zel_enable_cfg, zel_dev_zel_enable_cfg_tbl),
    PC_FUZZ_FAMILY(zel_dev_l2_encrypt_cfg, zel_dev_l2_encrypt_cfg_tbl),
    PC_FUZZ_FAMILY(zel_dev_l3_encrypt_cfg, zel_dev_l3_encrypt_cfg_tbl),
    PC_FUZZ_FAMILY(zel_dev_drop_pkt_cfg, zel_dev_drop_pkt_cfg_tbl),
    PC_FUZZ_FAMILY(zel_dev_sgt_cfg, zel_dev_sgt_cfg_tbl),
    PC_FUZZ_FAMILY(zel_dev_capability, zel_dev_capability_tbl),
    PC_FUZZ_FAMILY(zel_dev_cfg_intf, zel_dev_cfg_intf_tbl),
    // Transceiver records.
    PC_FUZZ_FAMILY(port_fcot_info, port_fcot_info_tbl),
    PC_FUZZ_FAMILY(eth_port_fcot_info, eth_port_fcot_info_tbl),
    PC_FUZZ_FAMILY(rim_port_fcot_info, rim_port_fcot_info_tbl),
    PC_FUZZ_FAMILY(rim_eth_port_fcot_info, rim_eth_port_fcot_info_tbl),
};

inline constexpr size_t kFamilyCount = sizeof kFamilies / sizeof kFamilies[0];

// Whether a table (or one it nests) describes some bytes by two rows, as the local transceiver
// table does for tag 5. Decoding such a record keeps the last of the two elements, so its
// encoding is not always the bytes it was decoded from (the records still compare equal).
inline bool has_aliased_rows(const pc_tlv_tbl_t *tbl) {
    for (const pc_tlv_row_t *a = pc_tlv_tbl_rows(tbl); !pc_tlv_row_is_end(a); ++a) {
        for (const pc_tlv_row_t *b = a + 1; !pc_tlv_row_is_end(b); ++b) {
            if (a->offset == b->offset) {
                return true;
            }
        }
        if (a->sub_tbl != nullptr && has_aliased_rows(a->sub_tbl)) {
            return true;
        }
    }
    return false;
}

#undef PC_FUZZ_FAMILY
#undef PC_FUZZ_TABLE_ONLY

}  // namespace pcfuzz

#endif  // PC_FUZZ_TABLES_H
