// Placeholder until the host stand-ins land: services answer with fixed values.
#include <cstdio>
#include <cstdlib>

#include "pc_host.h"

extern "C" {
// Answers the platform services with fixed or directly computed values and keeps no state of its
// own, so the reset has nothing to do.
void pc_host_reset(void) {}
int32_t qbus_bind(uint32_t, int32_t, uint32_t, const char *) { return 100; }
uint32_t qbus_unbind(int32_t, uint32_t) { return 0; }
uint32_t vigilwrap_debug_dump(int32_t, const qbus_addr_t *, const void *, uint32_t, const char *) {
    return 0;
}
uint32_t vigilstub_show_hist_inst(void *, const qbus_addr_t *, uint32_t, uint32_t, uint32_t) {
    return 0;
}
const char *kfault2str(uint32_t code) { return code == 0 ? "Success" : "Unknown fault"; }
uint32_t lcdb_lib_get_card_info(lcdb_card_info_t *info) {
    info->num_hw_ports = 48;
    info->slot = 0;
    return 0;
}
// Reports an error and leaves the caller's structure unwritten.
uint32_t lcdb_lib_get_bkout_cfg(lcdb_bkout_cfg_t *) { return PC_HOST_E_INVALID; }
// Packs type 1 into the top byte, the slot from bit 16 and cli into the low bits: slot 2 and cli 5
// give 0x01020005. The fields stay apart only while slot is below 256 and cli below 65536.
uint32_t if_index_phy_ethernet_cli_init(uint32_t *ifx, uint32_t slot, uint32_t cli, uint32_t,
                                        uint32_t) {
    *ifx = (1u << 24) | (slot << 16) | cli;
    return 0;
}
// Ports count from 0 but cli numbers from 1, so 0x01020005 gives port 4.
uint32_t if_index_get_port(uint32_t ifx, uint8_t *hw) {
    *hw = static_cast<uint8_t>((ifx & 0xFFFFu) - 1u);
    return 0;
}
uint32_t if_index_get_type(uint32_t ifx, uint8_t *type) {
    *type = static_cast<uint8_t>(ifx >> 24);
    return 0;
}
// No size is passed in, so buf must have room for IF_INDEX_NAME_MAX bytes.
int32_t sprintf_if_index(char *buf, uint32_t ifx) {
    return std::snprintf(buf, IF_INDEX_NAME_MAX, "Interface0x%08x", ifx);
}
void *allocmon_alloc(uint32_t, uint32_t, uint32_t size) { return std::malloc(size); }
void allocmon_free(void *p) { std::free(p); }
}
