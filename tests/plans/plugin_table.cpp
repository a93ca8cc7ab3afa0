// A plug-in that holds one constant table, plugin_tbl: eight fields of PLUGIN_WIDTH bytes
// each, one after another. Built twice (8-byte and 1-byte fields) under one symbol, so that a
// program loading one build after the other may find the second table where the first was.
#include "pc_table.h"

#ifndef PLUGIN_WIDTH
#error "PLUGIN_WIDTH must be defined"
#endif

namespace {
constexpr uint32_t kW = PLUGIN_WIDTH;
}

constinit const auto plugin_def =
    pc::make_table(8 * kW, "plugin_t", nullptr, pc::field(1, kW, 0 * kW), pc::field(2, kW, 1 * kW),
                   pc::field(3, kW, 2 * kW), pc::field(4, kW, 3 * kW), pc::field(5, kW, 4 * kW),
                   pc::field(6, kW, 5 * kW), pc::field(7, kW, 6 * kW), pc::field(8, kW, 7 * kW));

extern "C" __attribute__((visibility("default"))) const pc_tlv_tbl_t *plugin_table(void) {
    return &plugin_def.hdr;
}
