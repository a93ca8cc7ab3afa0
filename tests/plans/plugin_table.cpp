// A plug-in that holds one constant table, plugin_tbl: eight fields of PLUGIN_WIDTH bytes
// each, one after another. Built twice (8-byte and 1-byte fields) under one symbol, so that a
// program loading one build after the other may find the second table where the first was.
// It also holds a resolver object, plugin_resolver, that a program may register with the
// engine on the plug-in's behalf (as a library registers its own when it loads), so that the
// plug-in's tables are trusted to stay constant while it stays registered.
#include "codex_resolver.h"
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

// The resolver names callbacks of a user-defined field that no table of the plug-in has, and
// resolves nothing: registering it changes no result.
namespace {
uint32_t user_encode(void *, uint32_t, uint8_t **, uint32_t *, uint32_t *) {
    return 1;
}
uint32_t user_decode(void *, const uint8_t *, uint32_t, uint32_t) {
    return 1;
}
uint32_t user_size(const void *) {
    return 0;
}
const pc_tlv_tbl_t *no_record(const void *) {
    return nullptr;
}
const pc_tlv_tbl_t *no_contents(const uint8_t *, uint32_t) {
    return nullptr;
}
}  // namespace

constinit const codex_user_resolver_t plugin_resolver_def = {user_encode, user_decode, user_size,
                                                             no_record, no_contents};

extern "C" __attribute__((visibility("default"))) const codex_user_resolver_t *plugin_resolver(
    void) {
    return &plugin_resolver_def;
}
