// Which command record a port command carries, by command id (library-internal).
//
// One table serves the user-defined field of port_cfg_cmd_t (its encode, decode and data
// size callbacks) and any tool that descends into a port_cfg_cmd_t: include this header and
// call record_for_cmd(). Everything here is constant data over exported names, so a tool
// needs no further export.
#ifndef PC_PORT_CMD_RECORDS_H
#define PC_PORT_CMD_RECORDS_H

#include <array>
#include <cstdint>

#include "pc_port_cmd.h"

namespace pc::port_cmd {

// A command record's table and the family members that the callbacks use.
struct record_ops {
    const pc_tlv_tbl_t *tbl;
    const char *type_name;
    uint32_t size;  // bytes of the record, at most PORT_CFG_CMD_SIZE
    uint32_t (*to_tlv)(const void *record, uint8_t **cursor_ptr, uint32_t *remaining_ptr,
                       uint32_t a4, uint32_t *written_ptr, uint32_t a6);
    uint32_t (*to_struct)(void **dest_ptr, const uint8_t *tlv, uint32_t length, uint32_t a4);
    uint32_t (*get_tlv_sz)(const void *record);
    int32_t (*get_struct_sz)(const uint8_t *tlv);
};

#define PC_PORT_CMD_RECORD(X, SIZE)                                                           \
    record_ops {                                                                              \
        &X##_tbl, #X "_t", SIZE, X##_to_tlv, X##_to_struct, X##_get_tlv_sz, X##_get_struct_sz \
    }

inline constexpr record_ops uint32_record = PC_PORT_CMD_RECORD(port_cmd_uint32, 20);
inline constexpr record_ops suppress_record = PC_PORT_CMD_RECORD(port_cmd_suppress, 24);
inline constexpr record_ops match_addr_record = PC_PORT_CMD_RECORD(port_cmd_match_addr, 32);
inline constexpr record_ops tdr_test_info_record = PC_PORT_CMD_RECORD(port_cmd_tdr_test_info, 50);
inline constexpr record_ops force_timeout_record = PC_PORT_CMD_RECORD(port_cmd_force_timeout, 21);
inline constexpr record_ops micro_burst_record = PC_PORT_CMD_RECORD(port_cmd_micro_burst, 48);
inline constexpr record_ops speed_percent_record = PC_PORT_CMD_RECORD(port_cmd_speed_percent, 21);

#undef PC_PORT_CMD_RECORD

// Highest id that can have a record.
inline constexpr uint32_t max_cmd_with_record = PORT_CMD_LINK_DEBOUNCE_LINKUP_TIME;

// The record shapes, indexing `records` (0: none).
enum shape : uint8_t {
    no_record,
    uint32_shape,
    suppress_shape,
    match_addr_shape,
    tdr_test_info_shape,
    force_timeout_shape,
    micro_burst_shape,
    speed_percent_shape,
};

inline constexpr const record_ops *records[] = {
    nullptr,
    &uint32_record,
    &suppress_record,
    &match_addr_record,
    &tdr_test_info_record,
    &force_timeout_record,
    &micro_burst_record,
    &speed_percent_record,
};

// Command id -> record. Ids in no range (0, 32, 41, 42, 55, 56, 58, 59, 61-86, 88-91, 93,
// 97, 110, 116, 121, 122 and above 124) carry no record.
struct id_range {
    uint32_t first;
    uint32_t last;
    shape record;
};

inline constexpr id_range records_by_cmd[] = {
    {1, 7, uint32_shape},
    {PORT_CMD_SUPPRESS, PORT_CMD_SUPPRESS, suppress_shape},
    {9, 18, uint32_shape},
    {PORT_CMD_MATCH_ADDR, PORT_CMD_MATCH_ADDR, match_addr_shape},
    {20, 31, uint32_shape},
    {33, 40, uint32_shape},
    {43, 54, uint32_shape},
    {57, 57, uint32_shape},
    {60, 60, uint32_shape},
    {87, 87, uint32_shape},
    {92, 92, uint32_shape},
    {PORT_CMD_GET_TDR, PORT_CMD_GET_TDR, tdr_test_info_shape},
    {95, 96, uint32_shape},
    {98, 102, uint32_shape},
    {PORT_CMD_SRC_MAC_ADDR, PORT_CMD_SRC_MAC_ADDR, match_addr_shape},
    {104, 106, uint32_shape},
    {PORT_CMD_EDGE_FORCE_TIMEOUT, PORT_CMD_CORE_FORCE_TIMEOUT, force_timeout_shape},
    {109, 109, uint32_shape},
    {111, 115, uint32_shape},
    {PORT_CMD_MICRO_BURST, PORT_CMD_MICRO_BURST, micro_burst_shape},
    {PORT_CMD_EDGE_SPEED_PERCENT, PORT_CMD_CORE_SPEED_PERCENT, speed_percent_shape},
    {120, 120, uint32_shape},
    {123, 124, uint32_shape},
};

namespace detail {

using shape_index = std::array<shape, max_cmd_with_record + 1>;

constexpr shape_index index_shapes() {
    shape_index index{};
    for (const id_range &r : records_by_cmd) {
        for (uint32_t id = r.first; id <= r.last; ++id) {
            index[id] = r.record;
        }
    }
    return index;
}

constexpr bool ranges_are_sound() {
    uint32_t previous = 0;
    for (const id_range &r : records_by_cmd) {
        if (r.first <= previous || r.last < r.first || r.last > max_cmd_with_record ||
            r.record == no_record || records[r.record]->size > PORT_CFG_CMD_SIZE) {
            return false;
        }
        previous = r.last;
    }
    return true;
}

static_assert(ranges_are_sound(), "ranges ascend, do not overlap and fit port_cfg_cmd_t");

inline constexpr shape_index shape_by_cmd = index_shapes();

constexpr shape shape_of(uint32_t id) {
    return id <= max_cmd_with_record ? shape_by_cmd[id] : no_record;
}

}  // namespace detail

// The record that command `id` carries, or null.
constexpr const record_ops *record_for_cmd(uint32_t id) {
    return records[detail::shape_of(id)];
}

// Parameter size of command `id`: the size of its record less the 16 bytes of header and
// verify info; 7 for PORT_CMD_OPER_MAC_PARAM, which has none; 34 for every other id.
constexpr uint32_t param_size_for_cmd(uint32_t id) {
    const shape s = detail::shape_of(id);
    if (s != no_record) {
        return records[s]->size - 16;
    }
    return id == PORT_CMD_OPER_MAC_PARAM ? 7 : 34;
}

static_assert(param_size_for_cmd(PORT_CMD_SUPPRESS) == 8);
static_assert(param_size_for_cmd(PORT_CMD_OPER_MAC_PARAM) == 7);
static_assert(param_size_for_cmd(PORT_CMD_GET_TDR) == 34);
static_assert(param_size_for_cmd(PORT_CMD_MICRO_BURST) == 32);
static_assert(param_size_for_cmd(PORT_CMD_LINK_DEBOUNCE_LINKUP_TIME) == 4);
static_assert(param_size_for_cmd(PORT_CMD_MAX) == 34);
static_assert(param_size_for_cmd(0) == 34);

}  // namespace pc::port_cmd

#endif  // PC_PORT_CMD_RECORDS_H
