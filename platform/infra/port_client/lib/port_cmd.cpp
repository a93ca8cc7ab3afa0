// Port command messages: catalogue, command records, interface configuration payload, link
// status notification and queue-index map request.
#include "pc_port_cmd.h"

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "codex_resolver.h"
#include "pc_bytes.h"
#include "pc_enum.h"
#include "pc_platform.h"
#include "pc_port_cmd_records.h"
#include "pc_room.h"
#include "pc_table.h"

namespace {

// Name table of port_cmd_type_t, in id order, closed by {0, ""}.
constexpr pc::enum_entry port_cmd_type_names[] = {
    {PORT_CMD_RESET, "PORT_CMD_RESET"},
    {PORT_CMD_ENABLE, "PORT_CMD_ENABLE"},
    {PORT_CMD_DISABLE, "PORT_CMD_DISABLE"},
    {PORT_CMD_PORT_MODE, "PORT_CMD_PORT_MODE"},
    {PORT_CMD_MTU, "PORT_CMD_MTU"},
    {PORT_CMD_PORT_INDEX, "PORT_CMD_PORT_INDEX"},
    {PORT_CMD_BUNDLE, "PORT_CMD_BUNDLE"},
    {PORT_CMD_SUPPRESS, "PORT_CMD_SUPPRESS"},
    {PORT_CMD_VLAN, "PORT_CMD_VLAN"},
    {PORT_CMD_TX_FLOWCTRL, "PORT_CMD_TX_FLOWCTRL"},
    {PORT_CMD_RX_FLOWCTRL, "PORT_CMD_RX_FLOWCTRL"},
    {PORT_CMD_SPEED, "PORT_CMD_SPEED"},
    {PORT_CMD_DUPLEX, "PORT_CMD_DUPLEX"},
    {PORT_CMD_AUTONEG, "PORT_CMD_AUTONEG"},
    {PORT_CMD_LINK_DEBOUNCE_TIME, "PORT_CMD_LINK_DEBOUNCE_TIME"},
    {PORT_CMD_OPTION_AUTO_MDIX_SET, "PORT_CMD_OPTION_AUTO_MDIX_SET"},
    {PORT_CMD_LOOPBACK, "PORT_CMD_LOOPBACK"},
    {PORT_CMD_PATH, "PORT_CMD_PATH"},
    {PORT_CMD_MATCH_ADDR, "PORT_CMD_MATCH_ADDR"},
    {PORT_CMD_DONT_FORWARD, "PORT_CMD_DONT_FORWARD"},
    {PORT_CMD_DONT_LEARN, "PORT_CMD_DONT_LEARN"},
    {PORT_CMD_DISABLE_NEW_LEARN, "PORT_CMD_DISABLE_NEW_LEARN"},
    {PORT_CMD_DISABLE_INDEX_LEARN, "PORT_CMD_DISABLE_INDEX_LEARN"},
    {PORT_CMD_NEW_LEARN_NOTIFY, "PORT_CMD_NEW_LEARN_NOTIFY"},
    {PORT_CMD_INDEX_DIRECT, "PORT_CMD_INDEX_DIRECT"},
    {PORT_CMD_CONDITIONAL_LEARN, "PORT_CMD_CONDITIONAL_LEARN"},
    {PORT_CMD_BPDU_STATUS, "PORT_CMD_BPDU_STATUS"},
    {PORT_CMD_PROTMASK, "PORT_CMD_PROTMASK"},
    {PORT_CMD_INDEX_DIRECT_REGS, "PORT_CMD_INDEX_DIRECT_REGS"},
    {PORT_CMD_SET_GET_DOT1Q_ETHERTYPE, "PORT_CMD_SET_GET_DOT1Q_ETHERTYPE"},
    {PORT_CMD_INDEX_LEARN_NOTIFY, "PORT_CMD_INDEX_LEARN_NOTIFY"},
    {PORT_CMD_OPER_MAC_PARAM, "PORT_CMD_OPER_MAC_PARAM"},
    {PORT_CMD_PORT_MODE_ENCAP, "PORT_CMD_PORT_MODE_ENCAP"},
    {PORT_CMD_PORT_ZEL_MODE, "PORT_CMD_PORT_ZEL_MODE"},
    {PORT_CMD_SET_BPDU_MATCH, "PORT_CMD_SET_BPDU_MATCH"},
    {PORT_CMD_LAYER, "PORT_CMD_LAYER"},
    {PORT_CMD_SRC_PORT_CHK, "PORT_CMD_SRC_PORT_CHK"},
    {PORT_CMD_RATE_MODE, "PORT_CMD_RATE_MODE"},
    {PORT_CMD_VDC_RESET, "PORT_CMD_VDC_RESET"},
    {PORT_CMD_BEACON, "PORT_CMD_BEACON"},
    {PORT_CMD_GET_FCOT_INFO, "PORT_CMD_GET_FCOT_INFO"},
    {PORT_CMD_GET_FCOT_DIAG_INFO, "PORT_CMD_GET_FCOT_DIAG_INFO"},
    {PORT_CMD_SET_VSL_INTF, "PORT_CMD_SET_VSL_INTF"},
    {PORT_CMD_CLR_VSL_INTF, "PORT_CMD_CLR_VSL_INTF"},
    {PORT_CMD_SET_VSL_DROP, "PORT_CMD_SET_VSL_DROP"},
    {PORT_CMD_SET_VSL_ENABLE, "PORT_CMD_SET_VSL_ENABLE"},
    {PORT_CMD_OPAL_PORT_INDEX, "PORT_CMD_OPAL_PORT_INDEX"},
    {PORT_CMD_OPAL_VLAN, "PORT_CMD_OPAL_VLAN"},
    {PORT_CMD_OPAL_PORT_MODE_ENCAP, "PORT_CMD_OPAL_PORT_MODE_ENCAP"},
    {PORT_CMD_OPAL_LOOPBACK, "PORT_CMD_OPAL_LOOPBACK"},
    {PORT_CMD_OPAL_SRC_PORT_CHK, "PORT_CMD_OPAL_SRC_PORT_CHK"},
    {PORT_CMD_OPAL_ENABLE, "PORT_CMD_OPAL_ENABLE"},
    {PORT_CMD_OPAL_DISABLE, "PORT_CMD_OPAL_DISABLE"},
    {PORT_CMD_SWID_ACTIVE, "PORT_CMD_SWID_ACTIVE"},
    {PORT_CMD_SWID_SHADOW, "PORT_CMD_SWID_SHADOW"},
    {PORT_CMD_SWID_ACTIVE_AND_SHADOW, "PORT_CMD_SWID_ACTIVE_AND_SHADOW"},
    {PORT_CMD_SSWID_ACTIVE, "PORT_CMD_SSWID_ACTIVE"},
    {PORT_CMD_SSWID_SHADOW, "PORT_CMD_SSWID_SHADOW"},
    {PORT_CMD_SSWID_ACTIVE_AND_SHADOW, "PORT_CMD_SSWID_ACTIVE_AND_SHADOW"},
    {PORT_CMD_LID_ACTIVE, "PORT_CMD_LID_ACTIVE"},
    {PORT_CMD_LID_SHADOW, "PORT_CMD_LID_SHADOW"},
    {PORT_CMD_LID_ACTIVE_AND_SHADOW, "PORT_CMD_LID_ACTIVE_AND_SHADOW"},
    {PORT_CMD_DROP_SA_MISS_ACTIVE, "PORT_CMD_DROP_SA_MISS_ACTIVE"},
    {PORT_CMD_DROP_SA_MISS_SHADOW, "PORT_CMD_DROP_SA_MISS_SHADOW"},
    {PORT_CMD_DROP_SA_MISS_ACTIVE_AND_SHADOW, "PORT_CMD_DROP_SA_MISS_ACTIVE_AND_SHADOW"},
    {PORT_CMD_DROP_DA_MISS_ACTIVE, "PORT_CMD_DROP_DA_MISS_ACTIVE"},
    {PORT_CMD_DROP_DA_MISS_SHADOW, "PORT_CMD_DROP_DA_MISS_SHADOW"},
    {PORT_CMD_DROP_DA_MISS_ACTIVE_AND_SHADOW, "PORT_CMD_DROP_DA_MISS_ACTIVE_AND_SHADOW"},
    {PORT_CMD_NTFY_SA_MISS_ACTIVE, "PORT_CMD_NTFY_SA_MISS_ACTIVE"},
    {PORT_CMD_NTFY_SA_MISS_SHADOW, "PORT_CMD_NTFY_SA_MISS_SHADOW"},
    {PORT_CMD_NTFY_SA_MISS_ACTIVE_AND_SHADOW, "PORT_CMD_NTFY_SA_MISS_ACTIVE_AND_SHADOW"},
    {PORT_CMD_NTFY_DA_MISS_ACTIVE, "PORT_CMD_NTFY_DA_MISS_ACTIVE"},
    {PORT_CMD_NTFY_DA_MISS_SHADOW, "PORT_CMD_NTFY_DA_MISS_SHADOW"},
    {PORT_CMD_NTFY_DA_MISS_ACTIVE_AND_SHADOW, "PORT_CMD_NTFY_DA_MISS_ACTIVE_AND_SHADOW"},
    {PORT_CMD_PI_LEARN_ACTIVE, "PORT_CMD_PI_LEARN_ACTIVE"},
    {PORT_CMD_PI_LEARN_SHADOW, "PORT_CMD_PI_LEARN_SHADOW"},
    {PORT_CMD_PI_LEARN_ACTIVE_AND_SHADOW, "PORT_CMD_PI_LEARN_ACTIVE_AND_SHADOW"},
    {PORT_CMD_ETHERCHANNEL_ACTIVE, "PORT_CMD_ETHERCHANNEL_ACTIVE"},
    {PORT_CMD_ETHERCHANNEL_SHADOW, "PORT_CMD_ETHERCHANNEL_SHADOW"},
    {PORT_CMD_ETHERCHANNEL_ACTIVE_AND_SHADOW, "PORT_CMD_ETHERCHANNEL_ACTIVE_AND_SHADOW"},
    {PORT_CMD_IS_EDGE_ACTIVE, "PORT_CMD_IS_EDGE_ACTIVE"},
    {PORT_CMD_IS_EDGE_SHADOW, "PORT_CMD_IS_EDGE_SHADOW"},
    {PORT_CMD_IS_EDGE_ACTIVE_AND_SHADOW, "PORT_CMD_IS_EDGE_ACTIVE_AND_SHADOW"},
    {PORT_CMD_IS_LOCAL_ACTIVE, "PORT_CMD_IS_LOCAL_ACTIVE"},
    {PORT_CMD_IS_LOCAL_SHADOW, "PORT_CMD_IS_LOCAL_SHADOW"},
    {PORT_CMD_IS_LOCAL_ACTIVE_AND_SHADOW, "PORT_CMD_IS_LOCAL_ACTIVE_AND_SHADOW"},
    {PORT_CMD_DCE_PORT_MODE, "PORT_CMD_DCE_PORT_MODE"},
    {PORT_CMD_EGRESS_PI_LEARN, "PORT_CMD_EGRESS_PI_LEARN"},
    {PORT_CMD_VSL_MODE, "PORT_CMD_VSL_MODE"},
    {PORT_CMD_TTL_CHECK, "PORT_CMD_TTL_CHECK"},
    {PORT_CMD_IGMP_SNOOPING, "PORT_CMD_IGMP_SNOOPING"},
    {PORT_CMD_ERR_DISABLE, "PORT_CMD_ERR_DISABLE"},
    {PORT_CMD_RX_LOS_INFO, "PORT_CMD_RX_LOS_INFO"},
    {PORT_CMD_GET_TDR, "PORT_CMD_GET_TDR"},
    {PORT_CMD_START_TDR, "PORT_CMD_START_TDR"},
    {PORT_CMD_OPAL_MTU, "PORT_CMD_OPAL_MTU"},
    {PORT_CMD_SUPPRESS_VL_ENABLE, "PORT_CMD_SUPPRESS_VL_ENABLE"},
    {PORT_CMD_EARLY_PHY_DISABLE, "PORT_CMD_EARLY_PHY_DISABLE"},
    {PORT_CMD_OSA_IGNORE_LID, "PORT_CMD_OSA_IGNORE_LID"},
    {PORT_CMD_PHY_PORT_INDEX, "PORT_CMD_PHY_PORT_INDEX"},
    {PORT_CMD_SWID_CE, "PORT_CMD_SWID_CE"},
    {PORT_CMD_LOG_LID_ACTIVE, "PORT_CMD_LOG_LID_ACTIVE"},
    {PORT_CMD_SRC_MAC_ADDR, "PORT_CMD_SRC_MAC_ADDR"},
    {PORT_CMD_SWID_CE_LID, "PORT_CMD_SWID_CE_LID"},
    {PORT_CMD_EDGE_TIMEOUT, "PORT_CMD_EDGE_TIMEOUT"},
    {PORT_CMD_CORE_TIMEOUT, "PORT_CMD_CORE_TIMEOUT"},
    {PORT_CMD_EDGE_FORCE_TIMEOUT, "PORT_CMD_EDGE_FORCE_TIMEOUT"},
    {PORT_CMD_CORE_FORCE_TIMEOUT, "PORT_CMD_CORE_FORCE_TIMEOUT"},
    {PORT_CMD_BREAKOUT_MODE, "PORT_CMD_BREAKOUT_MODE"},
    {PORT_CMD_DEBUG_FCOT, "PORT_CMD_DEBUG_FCOT"},
    {PORT_CMD_LINK_IS_PEER_LINK, "PORT_CMD_LINK_IS_PEER_LINK"},
    {PORT_CMD_EEE_ADMIN_STATE, "PORT_CMD_EEE_ADMIN_STATE"},
    {PORT_CMD_EEE_WAKE_TIMES, "PORT_CMD_EEE_WAKE_TIMES"},
    {PORT_CMD_EEE_SLEEP_THRESH, "PORT_CMD_EEE_SLEEP_THRESH"},
    {PORT_CMD_EEE_LATENCY_MODE, "PORT_CMD_EEE_LATENCY_MODE"},
    {PORT_CMD_UDE, "PORT_CMD_UDE"},
    {PORT_CMD_MICRO_BURST, "PORT_CMD_MICRO_BURST"},
    {PORT_CMD_EDGE_SPEED_PERCENT, "PORT_CMD_EDGE_SPEED_PERCENT"},
    {PORT_CMD_CORE_SPEED_PERCENT, "PORT_CMD_CORE_SPEED_PERCENT"},
    {PORT_CMD_SPAN_MODE, "PORT_CMD_SPAN_MODE"},
    {PORT_CMD_EDGE_SLOW_TIMEOUT, "PORT_CMD_EDGE_SLOW_TIMEOUT"},
    {PORT_CMD_CORE_SLOW_TIMEOUT, "PORT_CMD_CORE_SLOW_TIMEOUT"},
    {PORT_CMD_OAM_PORT_ENABLE, "PORT_CMD_OAM_PORT_ENABLE"},
    {PORT_CMD_LINK_DEBOUNCE_LINKUP_TIME, "PORT_CMD_LINK_DEBOUNCE_LINKUP_TIME"},
    {PORT_CMD_MAX, "PORT_CMD_MAX"},
    {0, ""},
};

}  // namespace

extern "C" const char *__port_cmd_type_t_find(uint32_t id) {
    return pc::enum_find(port_cmd_type_names, id);
}

extern "C" uint32_t __port_cmd_type_t_str2enum(const char *text) {
    return pc::enum_str2enum(port_cmd_type_names, text);
}

// ------------------------------------------------------------------------------------------
// Catalogue: parameter sizes and the command id of an encoded port command
// ------------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kElemHdr = 8;  // engine element header; the tag is in bytes 4 and 5
constexpr uint32_t kTagCmdId = 3;
constexpr uint32_t kTagCmdHdr = 1;
constexpr uint32_t kTagUsrDef = 47;

// The descent of port_cmd_get_cmd over `length` bytes (UINT32_MAX: the caller vouches for a
// well-formed payload). At most PC_PORT_CMD_GET_CMD_MAX_DESCENTS containers are entered.
uint32_t find_cmd_id(const uint8_t *payload, uint32_t length, uint32_t *id) {
    if (payload == nullptr || id == nullptr) {
        return PC_PORT_CMD_E_NO_CMD;
    }
    uint32_t pos = 0;
    for (uint32_t descents = 0; descents <= PC_PORT_CMD_GET_CMD_MAX_DESCENTS; ++descents) {
        if (length - pos < kElemHdr) {
            return PC_PORT_CMD_E_NO_CMD;
        }
        const uint16_t tag = pc::load_be16(payload + pos + 4);
        if (tag == kTagCmdId) {
            if (length - pos - kElemHdr < 4) {
                return PC_PORT_CMD_E_NO_CMD;
            }
            *id = pc::load_be32(payload + pos + kElemHdr);
            return 0;
        }
        if (tag != kTagUsrDef && tag != kTagCmdHdr) {
            return PC_PORT_CMD_E_NO_CMD;
        }
        pos += kElemHdr;
    }
    return PC_PORT_CMD_E_NO_CMD;
}

}  // namespace

extern "C" uint32_t port_cmd_param_size_for_cfg_cmd(uint32_t id) {
    return pc::port_cmd::param_size_for_cmd(id);
}

extern "C" uint32_t port_cmd_param_size(const void *buf) {
    return pc::port_cmd::param_size_for_cmd(pc::load_be32(buf));
}

extern "C" uint32_t port_cmd_get_cmd(const uint8_t *payload, uint32_t *id, uint32_t) {
    return find_cmd_id(payload, UINT32_MAX, id);
}

// ------------------------------------------------------------------------------------------
// Port command records
// ------------------------------------------------------------------------------------------

// clang-format off
PC_TLV_TABLE(port_cmd_hdr_tbl, 8, "port_cmd_hdr_t", port_cmd_hdr_init,
             pc::field(3, 4, 0),
             pc::field(4, 4, 4));
// clang-format on

// clang-format off
PC_TLV_TABLE(port_cmd_verify_info_tbl, 8, "port_cmd_verify_info_t", port_cmd_verify_info_init,
             pc::field(5, 4, 0),
             pc::field(6, 4, 4));
// clang-format on

// clang-format off
PC_TLV_TABLE(mac_addr_tbl, 6, "mac_t", mac_tbl_init,
             pc::fixed_array(9, 1, 0, 6));
// clang-format on

// clang-format off
PC_TLV_TABLE(port_tdr_test_info_tbl, 10, "port_tdr_test_info_t", port_tdr_test_info_init,
             pc::field(62, 2, 0),
             pc::field(63, 2, 2),
             pc::field(64, 2, 4),
             pc::field(65, 2, 6),
             pc::field(66, 2, 8));
// clang-format on

// clang-format off
PC_TLV_TABLE(port_cmd_uint32_tbl, 20, "port_cmd_uint32_t", port_cmd_uint32_init,
             pc::nested(1, 8, 0, &port_cmd_hdr_tbl),
             pc::nested(2, 8, 8, &port_cmd_verify_info_tbl),
             pc::field(10, 4, 16));
// clang-format on

// clang-format off
PC_TLV_TABLE(port_cmd_suppress_tbl, 24, "port_cmd_suppress_t", port_cmd_suppress_init,
             pc::nested(1, 8, 0, &port_cmd_hdr_tbl),
             pc::nested(2, 8, 8, &port_cmd_verify_info_tbl),
             pc::field(11, 4, 16),
             pc::field(12, 4, 20));
// clang-format on

// clang-format off
PC_TLV_TABLE(port_cmd_match_addr_tbl, 32, "port_cmd_match_addr_t", port_cmd_match_addr_init,
             pc::nested(1, 8, 0, &port_cmd_hdr_tbl),
             pc::nested(2, 8, 8, &port_cmd_verify_info_tbl),
             pc::field(13, 4, 16),
             pc::nested(14, 6, 20, &mac_addr_tbl),
             pc::nested(15, 6, 26, &mac_addr_tbl));
// clang-format on

// clang-format off
PC_TLV_TABLE(port_cmd_micro_burst_tbl, 48, "port_cmd_micro_burst_t", port_cmd_micro_burst_init,
             pc::nested(1, 8, 0, &port_cmd_hdr_tbl),
             pc::nested(2, 8, 8, &port_cmd_verify_info_tbl),
             pc::field(78, 2, 16),
             pc::field(79, 2, 18),
             pc::field(80, 4, 20),
             pc::field(81, 4, 24),
             pc::field(82, 4, 28),
             pc::field(83, 8, 32),
             pc::field(84, 8, 40));
// clang-format on

// clang-format off
PC_TLV_TABLE(port_cmd_force_timeout_tbl, 21, "port_cmd_force_timeout_t",
             port_cmd_force_timeout_init,
             pc::nested(1, 8, 0, &port_cmd_hdr_tbl),
             pc::nested(2, 8, 8, &port_cmd_verify_info_tbl),
             pc::field(73, 1, 16),
             pc::field(74, 4, 17));
// clang-format on

// clang-format off
PC_TLV_TABLE(port_cmd_speed_percent_tbl, 21, "port_cmd_speed_percent_t",
             port_cmd_speed_percent_init,
             pc::nested(1, 8, 0, &port_cmd_hdr_tbl),
             pc::nested(2, 8, 8, &port_cmd_verify_info_tbl),
             pc::field(75, 1, 16),
             pc::field(76, 4, 17));
// clang-format on

// clang-format off
PC_TLV_TABLE(port_cmd_tdr_test_info_tbl, 50, "port_cmd_tdr_test_info_t",
             port_cmd_tdr_test_info_init,
             pc::nested(1, 8, 0, &port_cmd_hdr_tbl),
             pc::nested(67, 10, 8, &port_tdr_test_info_tbl),
             pc::nested(68, 10, 18, &port_tdr_test_info_tbl),
             pc::nested(69, 10, 28, &port_tdr_test_info_tbl),
             pc::nested(70, 10, 38, &port_tdr_test_info_tbl),
             pc::field(71, 1, 48),
             pc::field(72, 1, 49));
// clang-format on

// clang-format off
PC_TLV_TABLE(port_cfg_cmd_tbl, PORT_CFG_CMD_SIZE, "port_cfg_cmd_t", port_cfg_cmd_init,
             pc::user_defined(kTagUsrDef, 8, 0, port_cmd_usrdef_struct_to_tlv,
                 port_cmd_usrdef_tlv_to_struct, port_cmd_usrdef_tlv_data_sz));
// clang-format on

PC_TLV_FAMILY(port_cmd_hdr, port_cmd_hdr_tbl)
PC_TLV_FAMILY(port_cmd_verify_info, port_cmd_verify_info_tbl)
PC_TLV_INIT(mac_tbl_init)
PC_TLV_FAMILY_NO_INIT(mac_addr, mac_addr_tbl)
PC_TLV_FAMILY(port_tdr_test_info, port_tdr_test_info_tbl)
PC_TLV_FAMILY(port_cmd_uint32, port_cmd_uint32_tbl)
PC_TLV_FAMILY(port_cmd_suppress, port_cmd_suppress_tbl)
PC_TLV_FAMILY(port_cmd_match_addr, port_cmd_match_addr_tbl)
PC_TLV_FAMILY(port_cmd_micro_burst, port_cmd_micro_burst_tbl)
PC_TLV_FAMILY(port_cmd_force_timeout, port_cmd_force_timeout_tbl)
PC_TLV_FAMILY(port_cmd_speed_percent, port_cmd_speed_percent_tbl)
PC_TLV_FAMILY(port_cmd_tdr_test_info, port_cmd_tdr_test_info_tbl)
PC_TLV_FAMILY(port_cfg_cmd, port_cfg_cmd_tbl)

static_assert(sizeof(port_cmd_hdr_t) == 8 && sizeof(port_cmd_verify_info_t) == 8);
static_assert(sizeof(mac_t) == 6 && sizeof(port_tdr_test_info_t) == 10);
static_assert(sizeof(port_cmd_uint32_t) == 20 && sizeof(port_cmd_suppress_t) == 24);
static_assert(sizeof(port_cmd_match_addr_t) == 32 && sizeof(port_cmd_micro_burst_t) == 48);
static_assert(sizeof(port_cmd_force_timeout_t) == 21 && sizeof(port_cmd_speed_percent_t) == 21);
static_assert(sizeof(port_cmd_tdr_test_info_t) == 50 && sizeof(port_cfg_cmd_t) == 50);

namespace {

const pc::port_cmd::record_ops *record_of_field(const void *field) {
    return pc::port_cmd::record_for_cmd(pc::load_be32(field));
}

}  // namespace

extern "C" uint32_t port_cmd_usrdef_struct_to_tlv(void *field, uint32_t, uint8_t **cursor_ptr,
                                                  uint32_t *written_ptr, uint32_t *handled_ptr) {
    if (field == nullptr || cursor_ptr == nullptr || written_ptr == nullptr ||
        handled_ptr == nullptr) {
        return PC_PORT_CMD_E_NO_CMD;
    }
    const pc::port_cmd::record_ops *rec = record_of_field(field);
    if (rec == nullptr) {
        return PC_PORT_CMD_E_NO_CMD;
    }
    // The engine reserved the room by the data size callback before calling.
    uint32_t free_count = 0;
    const uint32_t status = rec->to_tlv(field, cursor_ptr, &free_count, 0, written_ptr, 0);
    if (status != 0) {
        return status;
    }
    *handled_ptr = 1;
    return 0;
}

extern "C" uint32_t port_cmd_usrdef_tlv_to_struct(void *field, const uint8_t *tlv, uint32_t length,
                                                  uint32_t) {
    if (tlv == nullptr || field == nullptr) {
        return PC_PORT_CMD_E_NO_CMD;
    }
    uint32_t id = 0;
    const uint32_t status = find_cmd_id(tlv, length, &id);
    if (status != 0) {
        return status;
    }
    const pc::port_cmd::record_ops *rec = pc::port_cmd::record_for_cmd(id);
    if (rec == nullptr) {
        return PC_PORT_CMD_E_NO_CMD;
    }
    void *dest = field;
    return rec->to_struct(&dest, tlv, length, 1);
}

extern "C" uint32_t port_cmd_usrdef_tlv_data_sz(const void *field) {
    if (field == nullptr) {
        return 0;
    }
    const pc::port_cmd::record_ops *rec = record_of_field(field);
    return rec == nullptr ? 0 : rec->get_tlv_sz(field);
}

// The three callbacks above, described to the engine: each finds the command's record by the
// command id (in the field, or by the descent of port_cmd_get_cmd in the element's contents)
// and hands the field to that record's family, that is to the engine with the record's
// table. Given the table, the engine encodes, decodes and sizes the record itself wherever
// its prepared encoding confirms the outcome, and calls the callbacks everywhere else.

namespace {

// Command id -> the table of its record (null: none): record_for_cmd's tables in one load,
// for the resolver, which the engine calls for every command it sizes, encodes or decodes.
// The tables by record shape, in the order of `records` (read from the records themselves,
// not through pointers, so that every build can evaluate it at compile time).
constexpr const pc_tlv_tbl_t *tables_by_shape[] = {
    nullptr,
    pc::port_cmd::uint32_record.tbl,
    pc::port_cmd::suppress_record.tbl,
    pc::port_cmd::match_addr_record.tbl,
    pc::port_cmd::tdr_test_info_record.tbl,
    pc::port_cmd::force_timeout_record.tbl,
    pc::port_cmd::micro_burst_record.tbl,
    pc::port_cmd::speed_percent_record.tbl,
};
static_assert(std::size(tables_by_shape) == std::size(pc::port_cmd::records));
static_assert(pc::port_cmd::speed_percent_shape + 1u == std::size(tables_by_shape));

using table_index = std::array<const pc_tlv_tbl_t *, pc::port_cmd::max_cmd_with_record + 1>;
constexpr table_index index_tables() {
    table_index index{};
    for (uint32_t id = 0; id < index.size(); ++id) {
        index[id] = tables_by_shape[pc::port_cmd::detail::shape_by_cmd[id]];
    }
    return index;
}
constexpr table_index table_by_cmd = index_tables();

const pc_tlv_tbl_t *table_for_cmd(uint32_t id) {
    return id < table_by_cmd.size() ? table_by_cmd[id] : nullptr;
}

const pc_tlv_tbl_t *usrdef_record_of_field(const void *field) {
    return table_for_cmd(pc::load_be32(field));
}

const pc_tlv_tbl_t *usrdef_record_of_contents(const uint8_t *contents, uint32_t length) {
    uint32_t id = 0;
    if (length >= 2 * kElemHdr + 4 && pc::load_be16(contents + 4) == kTagCmdHdr &&
        pc::load_be16(contents + kElemHdr + 4) == kTagCmdId) {
        // What the descent finds in every command record: the header record, then the id.
        id = pc::load_be32(contents + 2 * kElemHdr);
    } else if (find_cmd_id(contents, length, &id) != 0) {
        return nullptr;
    }
    return table_for_cmd(id);
}

constexpr codex_user_resolver_t usrdef_resolver{
    port_cmd_usrdef_struct_to_tlv, port_cmd_usrdef_tlv_to_struct, port_cmd_usrdef_tlv_data_sz,
    usrdef_record_of_field,        usrdef_record_of_contents,
};

// Looked up by name and version while the library loads, before any caller can reach it, so
// that no call pays for a first-use check, and never linked: an engine without them (the
// platform's) leaves every command to the callbacks, which give the same results. An engine
// that refuses the registration (its slots are full) does the same. Withdrawn when the library
// is unloaded, so that the engine holds no pointer into it.
using resolver_fn = uint32_t (*)(const codex_user_resolver_t *);
resolver_fn g_withdraw_usrdef = nullptr;

resolver_fn resolver_entry(const char *name) {
    return reinterpret_cast<resolver_fn>(dlvsym(RTLD_DEFAULT, name, "CODEX_RESOLVER_1"));
}

__attribute__((constructor)) void register_usrdef_resolver() {
    const resolver_fn reg = resolver_entry("codex_register_user_resolver");
    const resolver_fn withdraw = resolver_entry("codex_unregister_user_resolver");
    if (reg != nullptr && withdraw != nullptr && reg(&usrdef_resolver) == 0) {
        g_withdraw_usrdef = withdraw;
    }
}

__attribute__((destructor)) void withdraw_usrdef_resolver() {
    if (g_withdraw_usrdef != nullptr) {
        (void)g_withdraw_usrdef(&usrdef_resolver);
        g_withdraw_usrdef = nullptr;
    }
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Interface configuration payload
// ------------------------------------------------------------------------------------------

// clang-format off
PC_TLV_TABLE(port_cmd_if_cfg_intf_entry_tbl, PORT_CMD_IF_CFG_INTF_ENTRY_HEAD,
             "port_cmd_if_cfg_intf_entry_t", port_cmd_if_cfg_intf_entry_init,
             pc::field(43, 4, 0),
             pc::field(44, 4, 4),
             pc::field(45, 4, 8),
             pc::counted(46, PORT_CFG_CMD_SIZE, 12, port_cmd_if_cfg_intf_entry_get_sz,
                 &port_cfg_cmd_tbl));
// clang-format on

// clang-format off
PC_TLV_TABLE(port_cfg_aff_intf_list_tbl, 4, "port_cfg_aff_intf_list_t", port_cfg_aff_intf_list_init,
             pc::field(7, 4, 0),
             pc::counted(8, 4, 4, port_cfg_aff_intf_list_get_sz));
// clang-format on

PC_TLV_FAMILY(port_cmd_if_cfg_intf_entry, port_cmd_if_cfg_intf_entry_tbl)
PC_TLV_FAMILY(port_cfg_aff_intf_list, port_cfg_aff_intf_list_tbl)

namespace {

constexpr uint32_t kIfCfgHead = PC_PORT_CMD_IF_CFG_HEAD;
constexpr uint32_t kEmptyList = 4;

// Bytes of an entry in memory: 12 + 50 x m, or 0 when that does not fit 32 bits.
uint64_t entry_span(const uint8_t *entry) {
    return PORT_CMD_IF_CFG_INTF_ENTRY_HEAD +
           uint64_t{PORT_CFG_CMD_SIZE} * port_cmd_if_cfg_intf_entry_get_sz(entry);
}

uint32_t if_cfg_tlv_size(const uint8_t *request) {
    if (request == nullptr) {
        return 0;
    }
    const uint32_t n = pc::load_be32(request);
    const uint8_t *entry = request + kIfCfgHead;
    uint64_t size = kIfCfgHead;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t t = port_cmd_if_cfg_intf_entry_get_tlv_sz(entry);
        const uint64_t span = entry_span(entry);
        size += t;
        if (t == 0 || span > UINT32_MAX || size > UINT32_MAX) {
            return 0;
        }
        entry += span;
    }
    const uint32_t list = port_cfg_aff_intf_list_get_tlv_sz(entry);
    size += list;
    return list == 0 || size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

// Where the request-size walk ended.
struct walk_result {
    uint32_t size;  // the request size, 0 when the payload does not give one
    bool no_room;   // 0 because the room for a record could not be allocated
};

// Decodes one record from the `avail` bytes at `tlv` (never 0 of them) into `image` at
// offset `at`, in room for any record that many bytes can hold. Returns the record's size
// from its own count (`head` + `width` x count, at most `limit` elements), or 0 when the
// record does not decode, exceeds the limit, or the room cannot be had (*no_room then set).
// Of the room only the bytes that a record within the limit takes are zeroed (a record that
// the walk accepts is at most head + width x limit bytes, so its bytes that the decode does
// not write are zero); the rest of it is room that only a record refused anyway can fill.
// `terms` are the bound's terms of the record's table (pc::room::terms_of).
uint32_t decode_counted(uint32_t (*to_struct)(void **, const uint8_t *, uint32_t, uint32_t),
                        uint32_t (*count_of)(const void *), const pc::room::terms &terms,
                        uint32_t head, uint32_t width, uint32_t limit, const uint8_t *tlv,
                        uint32_t avail, pc::room::area &image, uint32_t at, bool *no_room) {
    const uint64_t room = pc::room::bound(terms, avail);
    const uint64_t accepted = head + uint64_t{width} * limit;
    uint8_t *base = room > UINT32_MAX - at
                        ? nullptr
                        : image.reserve(at + room, at, at + (accepted < room ? accepted : room));
    if (base == nullptr) {
        *no_room = true;
        return 0;
    }
    void *dest = base + at;
    if (to_struct(&dest, tlv, avail, 1) != 0) {
        return 0;
    }
    const uint32_t count = count_of(base + at);
    const uint64_t size = head + uint64_t{width} * count;
    return count > limit || size > room ? 0 : static_cast<uint32_t>(size);
}

// The request that a payload of `length` bytes decodes to, built in `image`: the head, each
// entry decoded in turn from the bytes that remain from where it starts and advanced past by
// its own encoded size, then the list (decoded in the verify form, the empty list in the
// plain form). Its size is 0 when the payload does not decode, has fewer than n entries in
// its bytes, an entry or list beyond the limits, or a size past 32 bits.
walk_result if_cfg_walk(const uint8_t *payload, uint32_t length, bool verify,
                        pc::room::area &image) {
    // The bound's terms of the entry and list tables, taken once per process (the tables are
    // constants), not once per entry.
    static const pc::room::terms entry_terms = pc::room::terms_of(&port_cmd_if_cfg_intf_entry_tbl);
    static const pc::room::terms list_terms = pc::room::terms_of(&port_cfg_aff_intf_list_tbl);
    walk_result r{0, false};
    if (payload == nullptr || length < kIfCfgHead) {
        return r;
    }
    uint8_t *base = image.reserve(kIfCfgHead, 0);
    std::memcpy(base, payload, kIfCfgHead);
    uint32_t filled = kIfCfgHead;  // request bytes built
    uint32_t used = kIfCfgHead;    // payload bytes taken
    const uint32_t n = pc::load_be32(payload);
    for (uint32_t i = 0; i < n; ++i) {
        if (used == length) {
            return r;
        }
        const uint32_t avail = length - used;
        const uint32_t decoded = decode_counted(
            port_cmd_if_cfg_intf_entry_to_struct, port_cmd_if_cfg_intf_entry_get_sz, entry_terms,
            PORT_CMD_IF_CFG_INTF_ENTRY_HEAD, PORT_CFG_CMD_SIZE, PC_PORT_CMD_IF_CFG_MAX_CMDS,
            payload + used, avail, image, filled, &r.no_room);
        if (decoded == 0) {
            return r;
        }
        const uint32_t t = port_cmd_if_cfg_intf_entry_get_tlv_sz(image.data() + filled);
        if (t == 0 || t > avail) {
            return r;
        }
        filled += decoded;
        used += t;
    }
    if (!verify) {
        if (image.reserve(uint64_t{filled} + kEmptyList, filled) == nullptr) {
            r.no_room = true;
            return r;
        }
        r.size = filled + kEmptyList;  // the zeroed empty list
        return r;
    }
    if (used == length) {
        return r;
    }
    const uint32_t decoded = decode_counted(
        port_cfg_aff_intf_list_to_struct, port_cfg_aff_intf_list_get_sz, list_terms, kEmptyList, 4,
        PC_PORT_CMD_IF_CFG_MAX_AFF_INTF, payload + used, length - used, image, filled, &r.no_room);
    r.size = decoded == 0 ? 0 : filled + decoded;
    return r;
}

uint32_t if_cfg_struct_size(const uint8_t *payload, uint32_t length, bool verify) {
    pc::room::area image;
    return if_cfg_walk(payload, length, verify, image).size;
}

uint32_t if_cfg_encode(const uint8_t *request, uint8_t **payload_pp, uint32_t *len_ptr,
                       bool verify) {
    if (request == nullptr || payload_pp == nullptr || len_ptr == nullptr) {
        return PC_PORT_CMD_E_BAD_ARG;
    }
    const uint32_t size = if_cfg_tlv_size(request);
    if (*payload_pp == nullptr) {
        *len_ptr = size;
        if (size == 0) {
            return PC_PORT_CMD_E_ZERO_SIZE;
        }
        auto *buf = static_cast<uint8_t *>(std::malloc(size));
        if (buf == nullptr) {
            return PC_PORT_CMD_E_NO_MEM;
        }
        *payload_pp = buf;
    } else if (size == 0) {
        return PC_PORT_CMD_E_ZERO_SIZE;
    } else if (*len_ptr < size) {
        return PC_PORT_CMD_E_BAD_ARG;
    }
    (void)verify;  // both forms write the same bytes
    uint8_t *cursor = *payload_pp;
    uint32_t free_count = *len_ptr - kIfCfgHead;
    std::memcpy(cursor, request, kIfCfgHead);
    cursor += kIfCfgHead;
    const uint32_t n = pc::load_be32(request);
    const uint8_t *entry = request + kIfCfgHead;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t written = 0;
        const uint32_t status =
            port_cmd_if_cfg_intf_entry_to_tlv(entry, &cursor, &free_count, 0, &written, 1);
        if (status != 0) {
            return status;
        }
        cursor += written;
        free_count -= written;
        entry += entry_span(entry);
    }
    uint32_t written = 0;
    return port_cfg_aff_intf_list_to_tlv(entry, &cursor, &free_count, 0, &written, 1);
}

// The request is built by the walk of the request size, then placed in the buffer: a payload
// that does not decode leaves a caller's buffer untouched.
uint32_t if_cfg_decode(const uint8_t *payload, uint32_t length, uint8_t **request_pp,
                       uint32_t *len_ptr, bool verify) {
    if (request_pp == nullptr || len_ptr == nullptr || payload == nullptr || length < kIfCfgHead) {
        return PC_PORT_CMD_E_BAD_ARG;
    }
    pc::room::area image;
    const walk_result walked = if_cfg_walk(payload, length, verify, image);
    if (walked.no_room) {
        return PC_PORT_CMD_E_NO_MEM;  // nothing stored: the request size is not known
    }
    const uint32_t size = walked.size;
    if (*request_pp == nullptr) {
        *len_ptr = size;
        if (size == 0) {
            return PC_PORT_CMD_E_ZERO_SIZE;
        }
        auto *buf = static_cast<uint8_t *>(std::malloc(size));
        if (buf == nullptr) {
            return PC_PORT_CMD_E_NO_MEM;
        }
        *request_pp = buf;
    } else if (size == 0) {
        return PC_PORT_CMD_E_ZERO_SIZE;
    } else if (*len_ptr < size) {
        return PC_PORT_CMD_E_BAD_ARG;
    }
    uint8_t *request = *request_pp;
    std::memcpy(request, image.data(), size);
    std::memset(request + size, 0, *len_ptr - size);
    return 0;
}

}  // namespace

extern "C" uint32_t pc_port_cmd_if_cfg_get_all_tlv_size(const void *request, uint32_t) {
    return if_cfg_tlv_size(static_cast<const uint8_t *>(request));
}
extern "C" uint32_t pc_port_cmd_if_cfg_get_tlv_size(const void *request) {
    return pc_port_cmd_if_cfg_get_all_tlv_size(request, 0);
}
extern "C" uint32_t pc_port_cmd_if_cfg_verify_get_tlv_size(const void *request) {
    return pc_port_cmd_if_cfg_get_all_tlv_size(request, 1);
}

extern "C" uint32_t pc_port_cmd_if_cfg_get_all_struct_size(const uint8_t *payload, uint32_t length,
                                                           uint32_t verify) {
    return if_cfg_struct_size(payload, length, verify != 0);
}
extern "C" uint32_t pc_port_cmd_if_cfg_get_struct_size(const uint8_t *payload, uint32_t length) {
    return pc_port_cmd_if_cfg_get_all_struct_size(payload, length, 0);
}
extern "C" uint32_t pc_port_cmd_if_cfg_verify_get_struct_size(const uint8_t *payload,
                                                              uint32_t length) {
    return pc_port_cmd_if_cfg_get_all_struct_size(payload, length, 1);
}

extern "C" uint32_t pc_port_cmd_if_cfg_all_struct_to_payload(const void *request, uint32_t,
                                                             uint8_t **payload_pp,
                                                             uint32_t *payload_len_ptr,
                                                             uint32_t verify) {
    return if_cfg_encode(static_cast<const uint8_t *>(request), payload_pp, payload_len_ptr,
                         verify != 0);
}
extern "C" uint32_t pc_port_cmd_if_cfg_struct_to_payload(const void *request, uint32_t word,
                                                         uint8_t **payload_pp,
                                                         uint32_t *payload_len_ptr) {
    return pc_port_cmd_if_cfg_all_struct_to_payload(request, word, payload_pp, payload_len_ptr, 0);
}
extern "C" uint32_t pc_port_cmd_if_cfg_verify_struct_to_payload(const void *request, uint32_t word,
                                                                uint8_t **payload_pp,
                                                                uint32_t *payload_len_ptr) {
    return pc_port_cmd_if_cfg_all_struct_to_payload(request, word, payload_pp, payload_len_ptr, 1);
}

extern "C" uint32_t pc_port_cmd_if_cfg_all_payload_to_struct(const uint8_t *payload,
                                                             uint32_t length, uint8_t **request_pp,
                                                             uint32_t *request_len_ptr,
                                                             uint32_t verify) {
    return if_cfg_decode(payload, length, request_pp, request_len_ptr, verify != 0);
}
extern "C" uint32_t pc_port_cmd_if_cfg_payload_to_struct(const uint8_t *payload, uint32_t length,
                                                         uint8_t **request_pp,
                                                         uint32_t *request_len_ptr) {
    return pc_port_cmd_if_cfg_all_payload_to_struct(payload, length, request_pp, request_len_ptr,
                                                    0);
}
extern "C" uint32_t pc_port_cmd_if_cfg_verify_payload_to_struct(const uint8_t *payload,
                                                                uint32_t length,
                                                                uint8_t **request_pp,
                                                                uint32_t *request_len_ptr) {
    return pc_port_cmd_if_cfg_all_payload_to_struct(payload, length, request_pp, request_len_ptr,
                                                    1);
}

// ------------------------------------------------------------------------------------------
// Link status notification
// ------------------------------------------------------------------------------------------

// clang-format off
PC_TLV_TABLE(port_link_status_cmn_info_tbl, 13, "port_link_status_cmn_info_t", pc_tlv_gen_init,
             pc::field(18, 4, 0),
             pc::field(19, 1, 12),
             pc::field(20, 4, 4),
             pc::field(21, 4, 8));
// clang-format on

// clang-format off
PC_TLV_TABLE(eth_port_link_status_notif_tbl, 30, "eth_port_link_status_notif_t", pc_tlv_gen_init,
             pc::nested(17, 13, 0, &port_link_status_cmn_info_tbl),
             pc::field(22, 4, 13),
             pc::field(23, 1, 21),
             pc::field(24, 2, 17),
             pc::field(25, 2, 19),
             pc::field(60, 4, 22),
             pc::field(77, 4, 26));
// clang-format on

PC_TLV_FAMILY_NO_INIT(eth_port_link_status_notif, eth_port_link_status_notif_tbl)

static_assert(sizeof(port_link_status_cmn_info_t) == 13);
static_assert(sizeof(eth_port_link_status_notif_t) == 30);

extern "C" uint32_t pc_init_eth_link_status_notif_payload(void *record) {
    if (record == nullptr) {
        return PC_PORT_CMD_E_BAD_ARG;
    }
    return pc::zero_record(record, sizeof(eth_port_link_status_notif_t));
}

// ------------------------------------------------------------------------------------------
// Queue-index map request and storm suppression list
// ------------------------------------------------------------------------------------------

// clang-format off
PC_TLV_TABLE(vqi_map_entry_tbl, 12, "vqi_map_entry_t", pc_tlv_gen_init,
             pc::field(26, 2, 0),
             pc::field(27, 2, 2),
             pc::field(28, 1, 6),
             pc::field(29, 2, 4),
             pc::field(30, 1, 7),
             pc::field(31, 1, 8));
// clang-format on

// clang-format off
PC_TLV_TABLE(vqi_map_info_tbl, 8, "vqi_map_info_t", pc_tlv_gen_init,
             pc::field(32, 4, 4),
             pc::field(38, 4, 0),
             pc::counted(33, 12, 8, vqi_map_info_get_sz, &vqi_map_entry_tbl));
// clang-format on

// clang-format off
PC_TLV_TABLE(if_index_vqi_map_entry_tbl, 10, "if_index_vqi_map_entry_t",
             if_index_vqi_map_entry_init,
             pc::field(34, 4, 0),
             pc::field(35, 4, 4),
             pc::field(36, 2, 8));
// clang-format on

// clang-format off
PC_TLV_TABLE(if_index_vqi_map_info_tbl, 4, "if_index_vqi_map_info_t", if_index_vqi_map_info_init,
             pc::field(37, 4, 0),
             pc::counted(39, 10, 4, if_index_vqi_map_info_get_sz, &if_index_vqi_map_entry_tbl));
// clang-format on

// Describes the request whose interface-index list is empty.
// clang-format off
PC_TLV_TABLE(ldi_alloc_if_vqi_map_info_tbl, 16, "ldi_alloc_if_index_vqi_map_req_t",
             ldi_alloc_if_vqi_map_info_init,
             pc::field(LDI_VQI_MAP_TAG_WORD, 4, 0),
             pc::nested(LDI_VQI_MAP_TAG_IF_INDEX, 4, 4, &if_index_vqi_map_info_tbl),
             pc::nested(LDI_VQI_MAP_TAG_VQI_MAP, 8, 8, &vqi_map_info_tbl));
// clang-format on

// clang-format off
PC_TLV_TABLE(port_storm_suppress_aff_intf_list_tbl, 1032, "port_storm_suppress_aff_intf_list_t",
             port_storm_suppress_aff_intf_list_init,
             pc::field(57, 4, 0),
             pc::field(58, 4, 4),
             pc::fixed_array(59, 4, 8, 4 * PORT_STORM_SUPPRESS_AFF_INTF_MAX));
// clang-format on

PC_TLV_FAMILY_NO_INIT(vqi_map_entry, vqi_map_entry_tbl)
PC_TLV_FAMILY_NO_INIT(vqi_map_info, vqi_map_info_tbl)
PC_TLV_FAMILY(if_index_vqi_map_entry, if_index_vqi_map_entry_tbl)
PC_TLV_FAMILY_NO_INIT(if_index_vqi_map_info, if_index_vqi_map_info_tbl)
PC_TLV_FAMILY(ldi_alloc_if_vqi_map_info, ldi_alloc_if_vqi_map_info_tbl)
PC_TLV_FAMILY(port_storm_suppress_aff_intf_list, port_storm_suppress_aff_intf_list_tbl)

static_assert(sizeof(vqi_map_entry_t) == 12 && sizeof(vqi_map_info_t) == 8);
static_assert(sizeof(if_index_vqi_map_entry_t) == 10 && sizeof(if_index_vqi_map_info_t) == 4);
static_assert(sizeof(ldi_alloc_if_index_vqi_map_req_t) == 16);
static_assert(sizeof(port_storm_suppress_aff_intf_list_t) == 1032);

extern "C" uint32_t if_index_vqi_map_info_init(void *record, uint32_t size) {
    pc::store_be32(record, 0);
    return pc::zero_record(record, size);
}

extern "C" uint32_t eth_port_link_status_notif_get_tlv_size(const void *record) {
    return eth_port_link_status_notif_get_tlv_sz(record);
}
extern "C" uint32_t eth_port_link_status_notif_struct_to_tlv(const void *record,
                                                             uint8_t **cursor_ptr,
                                                             uint32_t *remaining_ptr, uint32_t a4,
                                                             uint32_t *written_ptr, uint32_t a6) {
    return eth_port_link_status_notif_to_tlv(record, cursor_ptr, remaining_ptr, a4, written_ptr,
                                             a6);
}
extern "C" uint32_t eth_port_link_status_notif_tlv_to_struct(void **dest_ptr, const uint8_t *tlv,
                                                             uint32_t length, uint32_t a4) {
    return eth_port_link_status_notif_to_struct(dest_ptr, tlv, length, a4);
}
extern "C" uint32_t vqi_map_info_get_tlv_size(const void *record) {
    return vqi_map_info_get_tlv_sz(record);
}
extern "C" uint32_t vqi_map_info_struct_to_tlv(const void *record, uint8_t **cursor_ptr,
                                               uint32_t *remaining_ptr, uint32_t a4,
                                               uint32_t *written_ptr, uint32_t a6) {
    return vqi_map_info_to_tlv(record, cursor_ptr, remaining_ptr, a4, written_ptr, a6);
}
extern "C" uint32_t vqi_map_info_tlv_to_struct(void **dest_ptr, const uint8_t *tlv, uint32_t length,
                                               uint32_t a4) {
    return vqi_map_info_to_struct(dest_ptr, tlv, length, a4);
}
extern "C" uint32_t if_index_vqi_map_info_get_tlv_size(const void *record) {
    return if_index_vqi_map_info_get_tlv_sz(record);
}
extern "C" uint32_t if_index_vqi_map_info_struct_to_tlv(const void *record, uint8_t **cursor_ptr,
                                                        uint32_t *remaining_ptr, uint32_t a4,
                                                        uint32_t *written_ptr, uint32_t a6) {
    return if_index_vqi_map_info_to_tlv(record, cursor_ptr, remaining_ptr, a4, written_ptr, a6);
}
extern "C" uint32_t if_index_vqi_map_info_tlv_to_struct(void **dest_ptr, const uint8_t *tlv,
                                                        uint32_t length, uint32_t a4) {
    return if_index_vqi_map_info_to_struct(dest_ptr, tlv, length, a4);
}

namespace {

constexpr uint32_t kMapHdr = LDI_VQI_MAP_ELEM_HDR;
constexpr uint32_t kMaxElemLen = 0xFFFF;

// Offset of the queue-index map in a request with `a` interface-index entries, or 0.
uint32_t vqi_map_offset(uint32_t a) {
    const uint64_t off = 8 + 10 * uint64_t{a};
    return off > UINT32_MAX ? 0 : static_cast<uint32_t>(off);
}

// Where a payload's three elements are, and the request they decode to: built in an image
// (the word, then each list as decoded), so that each list is decoded once.
struct map_layout {
    bool empty = false;  // element count 0
    uint32_t word = 0;   // offset of element 40's contents
    uint32_t if_index_size = 0, vqi_map_size = 0;
    uint32_t request_size = 0;
    // Whether each list's encoding fills its element (asked for by the decoder only).
    bool if_index_fills = false, vqi_map_fills = false;
    bool no_room = false;  // the room for a list could not be allocated
};

// One of the two lists: its family members that the walk calls and its layout.
struct map_list {
    uint32_t (*to_struct)(void **, const uint8_t *, uint32_t, uint32_t);
    uint32_t (*get_tlv_sz)(const void *);
    uint32_t (*count_of)(const void *);
    const pc_tlv_tbl_t *tbl;
    uint32_t head;
    uint32_t width;
};

constexpr map_list kIfIndexList{if_index_vqi_map_info_to_struct,
                                if_index_vqi_map_info_get_tlv_sz,
                                if_index_vqi_map_info_get_sz,
                                &if_index_vqi_map_info_tbl,
                                4,
                                10};
constexpr map_list kVqiMapList{
    vqi_map_info_to_struct, vqi_map_info_get_tlv_sz, vqi_map_info_get_sz, &vqi_map_info_tbl, 8, 12};

// The room bound of `len` bytes of a list, with its table's terms taken once per process
// (the tables are the library's own constants).
uint64_t list_bound(const map_list &l, uint32_t len) {
    static const pc::room::terms if_index = pc::room::terms_of(kIfIndexList.tbl);
    static const pc::room::terms vqi_map = pc::room::terms_of(kVqiMapList.tbl);
    return pc::room::bound(l.tbl == kIfIndexList.tbl ? if_index : vqi_map, len);
}

// Decodes the list in the `len` bytes at `tlv` (bounded by them) into the image at `at`, in
// room for any list that many bytes can hold. Its decoded size from its own count, or 0 (an
// element of 0 bytes holds no list and is never given to the engine). With `fills` it also
// tells whether the list's encoded size is the element's length.
uint32_t decode_list(const map_list &l, const uint8_t *tlv, uint32_t len, pc::room::area &image,
                     uint32_t at, bool *fills, bool *no_room) {
    if (len == 0) {
        return 0;
    }
    const uint64_t room = list_bound(l, len);
    uint8_t *base = room > UINT32_MAX - at ? nullptr : image.reserve(at + room, at);
    if (base == nullptr) {
        *no_room = true;
        return 0;
    }
    void *dest = base + at;
    if (l.to_struct(&dest, tlv, len, 1) != 0) {
        return 0;
    }
    const uint64_t size = l.head + uint64_t{l.width} * l.count_of(base + at);
    if (size > room) {
        return 0;
    }
    if (fills != nullptr) {
        *fills = l.get_tlv_sz(base + at) == len;
    }
    return static_cast<uint32_t>(size);
}

// The room that decoding both lists can take (the image's 4 leading bytes included), from
// the lengths of the interface-index list's element, which starts at `pos` and is element
// `i` of `count`, and of the first queue-index map element after it, so that the image is
// reserved once, where the first list needs it. Reads only element headers, in order, as the
// walk does.
uint64_t map_room(const uint8_t *payload, uint32_t limit, uint32_t count, uint32_t i,
                  uint32_t pos) {
    uint64_t room = 4;
    uint32_t next = LDI_VQI_MAP_TAG_IF_INDEX;
    for (; i < count && next != 0; ++i) {
        if (limit != 0 && limit - pos < kMapHdr) {
            break;
        }
        const uint32_t tag = pc::load_be16(payload + pos);
        const uint32_t len = pc::load_be16(payload + pos + 2);
        const uint32_t contents = pos + kMapHdr;
        if (limit != 0 && limit - contents < len) {
            break;
        }
        if (tag == next) {
            const bool first = tag == LDI_VQI_MAP_TAG_IF_INDEX;
            room += len == 0 ? 0 : list_bound(first ? kIfIndexList : kVqiMapList, len);
            next = first ? LDI_VQI_MAP_TAG_VQI_MAP : 0;
        }
        pos = contents + len;
    }
    return room;
}

// Walks a payload: `limit` is its length, or 0 when the caller gave none (each element is
// then bounded by its own length only). Requires elements 40, 41 and 42 once each, in that
// order; skips other tags by length. `fills` asks for the lists' fill checks.
bool parse_map_payload(const uint8_t *payload, uint32_t limit, map_layout *out,
                       pc::room::area &image, bool fills) {
    const bool bounded = limit != 0;
    if (payload == nullptr || (bounded && limit < 4)) {
        return false;
    }
    const uint32_t count = pc::load_be32(payload);
    if (count == 0) {
        out->empty = true;
        return true;
    }
    if (count > LDI_VQI_MAP_MAX_ELEMS) {
        return false;
    }
    uint32_t pos = 4;
    uint32_t next = LDI_VQI_MAP_TAG_WORD;  // the element expected next; 0 when all are seen
    for (uint32_t i = 0; i < count; ++i) {
        if (bounded && limit - pos < kMapHdr) {
            return false;
        }
        const uint32_t tag = pc::load_be16(payload + pos);
        const uint32_t len = pc::load_be16(payload + pos + 2);
        const uint32_t contents = pos + kMapHdr;
        if (bounded && limit - contents < len) {
            return false;
        }
        if (tag == LDI_VQI_MAP_TAG_WORD || tag == LDI_VQI_MAP_TAG_IF_INDEX ||
            tag == LDI_VQI_MAP_TAG_VQI_MAP) {
            if (tag != next) {
                return false;  // repeated or out of order
            }
            if (tag == LDI_VQI_MAP_TAG_WORD) {
                if (len != 4) {
                    return false;
                }
                out->word = contents;
                next = LDI_VQI_MAP_TAG_IF_INDEX;
            } else if (tag == LDI_VQI_MAP_TAG_IF_INDEX) {
                // One reservation for both lists, where the first one needs its room (each
                // list's own reservation then fits in it).
                if (len != 0 &&
                    image.reserve(map_room(payload, limit, count, i, pos), 0) == nullptr) {
                    out->no_room = true;
                    return false;
                }
                out->if_index_size =
                    decode_list(kIfIndexList, payload + contents, len, image, 4,
                                fills ? &out->if_index_fills : nullptr, &out->no_room);
                if (out->if_index_size == 0) {
                    return false;
                }
                next = LDI_VQI_MAP_TAG_VQI_MAP;
            } else {
                out->vqi_map_size =
                    decode_list(kVqiMapList, payload + contents, len, image, 4 + out->if_index_size,
                                fills ? &out->vqi_map_fills : nullptr, &out->no_room);
                if (out->vqi_map_size == 0) {
                    return false;
                }
                next = 0;
            }
        }
        pos = contents + len;  // at most 4 + 64 x 65539: no overflow
    }
    if (next != 0) {
        return false;
    }
    const uint64_t size = 4 + uint64_t{out->if_index_size} + out->vqi_map_size;
    if (size > UINT32_MAX) {
        return false;
    }
    out->request_size = static_cast<uint32_t>(size);
    return true;
}

}  // namespace

extern "C" uint32_t ldi_alloc_if_vqi_map_info_get_vqi_ldi_offset(const void *record) {
    if (record == nullptr) {
        return 0;
    }
    return vqi_map_offset(pc::load_be32(static_cast<const uint8_t *>(record) + 4));
}

namespace {

// The encoded sizes of a request's two lists and the payload size they give (0 when the
// request has no payload); each list is sized once.
struct map_sizes {
    uint32_t off = 0;  // offset of the queue-index map in the request
    uint32_t l1 = 0, l2 = 0;
    uint32_t payload = 0;
};

map_sizes size_map_request(const uint8_t *req) {
    map_sizes m;
    m.off = ldi_alloc_if_vqi_map_info_get_vqi_ldi_offset(req);
    if (m.off == 0) {
        return m;
    }
    m.l1 = if_index_vqi_map_info_get_tlv_sz(req + 4);
    m.l2 = vqi_map_info_get_tlv_sz(req + m.off);
    if (m.l1 == 0 || m.l2 == 0 || m.l1 > kMaxElemLen || m.l2 > kMaxElemLen) {
        return m;
    }
    m.payload = 4 + 3 * kMapHdr + 4 + m.l1 + m.l2;
    return m;
}

}  // namespace

extern "C" uint32_t ldi_alloc_if_index_vqi_map_req_get_tlv_size(const void *request) {
    if (request == nullptr) {
        return 0;
    }
    return size_map_request(static_cast<const uint8_t *>(request)).payload;
}

extern "C" uint32_t ldi_alloc_if_index_vqi_map_req_get_struct_size(const uint8_t *payload) {
    map_layout layout;
    // Only the lists' counts are read back, which their decodes write.
    pc::room::area image(pc::room::area::fill::as_written);
    if (!parse_map_payload(payload, 0, &layout, image, false)) {
        return 0;
    }
    return layout.request_size;
}

extern "C" uint32_t ldi_alloc_if_index_vqi_map_req_struct_to_tlv(const void *request,
                                                                 uint8_t **payload_pp,
                                                                 uint32_t *payload_len_ptr,
                                                                 uint32_t, uint32_t *used_ptr) {
    if (request == nullptr || payload_pp == nullptr || payload_len_ptr == nullptr ||
        used_ptr == nullptr) {
        return PC_PORT_CMD_E_BAD_ARG;
    }
    *used_ptr = 0;
    const auto *req = static_cast<const uint8_t *>(request);
    // Each list is sized once: the sizes that give the payload size frame the elements.
    const map_sizes sizes = size_map_request(req);
    const uint32_t size = sizes.payload;
    if (size == 0) {
        return PC_PORT_CMD_E_BAD_ARG;
    }
    if (*payload_pp == nullptr) {
        auto *buf = static_cast<uint8_t *>(std::malloc(size));
        *payload_pp = buf;
        if (buf == nullptr) {
            return PC_PORT_CMD_E_NO_MEM;
        }
        *payload_len_ptr = size;
    } else if (static_cast<int32_t>(size) > static_cast<int32_t>(*payload_len_ptr)) {
        return PC_PORT_CMD_E_BAD_ARG;
    }
    uint8_t *payload = *payload_pp;
    const uint32_t l1 = sizes.l1;
    const uint32_t off = sizes.off;
    const uint32_t l2 = sizes.l2;

    pc::store_be32(payload, LDI_VQI_MAP_ELEM_COUNT);
    pc::store_be16(payload + 4, LDI_VQI_MAP_TAG_WORD);
    pc::store_be16(payload + 6, 4);
    std::memcpy(payload + 8, req, 4);
    pc::store_be16(payload + 12, LDI_VQI_MAP_TAG_IF_INDEX);
    pc::store_be16(payload + 14, static_cast<uint16_t>(l1));
    uint32_t used = 16;
    *used_ptr = used;

    uint8_t *cursor = payload + used;
    uint32_t free_count = size - used;
    uint32_t written = 0;
    uint32_t status = if_index_vqi_map_info_to_tlv(req + 4, &cursor, &free_count, 0, &written, 1);
    if (status != 0) {
        return status;
    }
    if (written != l1) {
        return PC_PORT_CMD_E_BAD_ARG;
    }
    used += written;
    pc::store_be16(payload + used, LDI_VQI_MAP_TAG_VQI_MAP);
    pc::store_be16(payload + used + 2, static_cast<uint16_t>(l2));
    used += kMapHdr;
    *used_ptr = used;

    cursor = payload + used;
    free_count = size - used;
    written = 0;
    status = vqi_map_info_to_tlv(req + off, &cursor, &free_count, 0, &written, 1);
    if (status != 0) {
        return status;
    }
    if (written != l2) {
        return PC_PORT_CMD_E_BAD_ARG;
    }
    used += written;
    *used_ptr = used;
    return 0;
}

extern "C" uint32_t ldi_alloc_if_index_vqi_map_req_tlv_to_struct(uint8_t **request_pp,
                                                                 const uint8_t *payload,
                                                                 uint32_t length) {
    if (request_pp == nullptr || payload == nullptr || length == 0) {
        return PC_PORT_CMD_E_BAD_ARG;
    }
    map_layout layout;
    // Only the bytes that the lists' decodes write are read back: their counts and the bytes
    // their rows carry.
    pc::room::area image(pc::room::area::fill::as_written);
    if (!parse_map_payload(payload, length, &layout, image, true)) {
        return layout.no_room ? PC_PORT_CMD_E_NO_MEM : PC_PORT_CMD_E_BAD_ARG;
    }
    if (layout.empty) {
        return 0;
    }
    if (*request_pp == nullptr) {
        auto *buf = static_cast<uint8_t *>(std::malloc(layout.request_size));
        *request_pp = buf;
        if (buf == nullptr) {
            return PC_PORT_CMD_E_NO_MEM;
        }
    }
    // The lists were decoded by the walk; each is placed in turn, and one whose encoding does
    // not fill its element is refused once it is in place.
    // Only the bytes that the lists' rows carry are placed, as a decode in place would write
    // them (bytes 9 to 11 of each map entry are not written).
    uint8_t *req = *request_pp;
    const uint8_t *built = image.data();
    std::memcpy(req, payload + layout.word, 4);
    if (!pc::room::carried_copy::copy(&if_index_vqi_map_info_tbl, req + 4, built + 4)) {
        return PC_PORT_CMD_E_BAD_ARG;
    }
    if (!layout.if_index_fills) {
        return PC_PORT_CMD_E_BAD_ARG;
    }
    const uint32_t off = 4 + layout.if_index_size;
    if (!pc::room::carried_copy::copy(&vqi_map_info_tbl, req + off, built + off)) {
        return PC_PORT_CMD_E_BAD_ARG;
    }
    return layout.vqi_map_fills ? 0 : PC_PORT_CMD_E_BAD_ARG;
}
