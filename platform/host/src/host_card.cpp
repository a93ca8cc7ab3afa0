// Card configuration and interface-index stand-ins.
#include <cstdio>
#include <cstring>

#include "host_internal.h"

namespace pchost {
namespace {

// Answers card and interface-index queries from settings that tests program beforehand. The
// setters fill one card record and two tables indexed by CLI port, and the service functions read
// from these unless a failure is armed for them. An interface index packs type, slot and port into
// one 32-bit word, which small helpers take apart again. Until reset_card runs, the record holds
// zeros and not the default of 48 hardware ports.
constexpr uint32_t kPortsMax = 0x10000;  // CLI ports 1 to 0xFFFF
constexpr uint32_t kTypeShift = 24;
constexpr uint32_t kSlotShift = 16;

struct Card {
    uint32_t num_hw_ports;
    uint32_t slot;
    bool bkout_set;
    uint16_t bkout_count;
    uint32_t num_cli_ports;
};

Card g_card;
// A separate flag is needed because 0 is a valid hardware port, so the value table alone could not
// show that an entry is missing.
bool g_map_set[kPortsMax];
uint8_t g_map_hw[kPortsMax];

uint32_t type_of(uint32_t if_index) {
    return if_index >> kTypeShift;
}
uint32_t slot_of(uint32_t if_index) {
    return (if_index >> kSlotShift) & 0xFFu;
}
uint32_t port_of(uint32_t if_index) {
    return if_index & 0xFFFFu;
}

// if_index_get_type while some failure is armed: the failure armed for it, if any, wins.
__attribute__((noinline)) uint32_t type_when_armed(uint32_t if_index, uint8_t *type) {
    // Some failure is armed, but perhaps not for this index: a lookup result of 0 means none
    // applies, and the real type is written.
    const uint32_t status = armed_failure_lookup(PC_HOST_FN_IF_GET_TYPE, if_index);
    *type = status != 0 ? 0 : static_cast<uint8_t>(type_of(if_index));
    return status;
}

}  // namespace

void reset_card() {
    g_card = Card{48, 0, false, 0, 0};
    std::memset(g_map_set, 0, sizeof g_map_set);
    std::memset(g_map_hw, 0, sizeof g_map_hw);
}

}  // namespace pchost

using namespace pchost;

extern "C" {

void pc_host_set_card(uint32_t num_hw_ports, uint32_t slot) {
    g_card.num_hw_ports = num_hw_ports;
    g_card.slot = slot;
}

void pc_host_set_bkout(uint16_t bkout_count, uint32_t num_cli_ports) {
    g_card.bkout_set = true;
    g_card.bkout_count = bkout_count;
    g_card.num_cli_ports = num_cli_ports;
}

void pc_host_clear_bkout(void) {
    // The two counts keep their old values, but nothing reads them while the flag is off, and
    // pc_host_set_bkout overwrites both.
    g_card.bkout_set = false;
}

void pc_host_set_bkout_map(uint32_t cli_port, uint8_t hw_port) {
    // The value indexes both tables, so it has to be checked before the writes. Entry 0 exists but
    // stays unused, as CLI ports start at 1.
    if (cli_port == 0 || cli_port >= kPortsMax) {
        std::fprintf(stderr, "pc_host_set_bkout_map: CLI port %u out of range\n", cli_port);
        return;
    }
    g_map_set[cli_port] = true;
    g_map_hw[cli_port] = hw_port;
}

uint32_t lcdb_lib_get_card_info(lcdb_card_info_t *info) {
    // The armed failure is looked up before the argument check, so its status is returned even for
    // a null pointer.
    const uint32_t status = armed_failure(PC_HOST_FN_CARD_INFO);
    if (status != 0) {
        return status;
    }
    if (info == nullptr) {
        return PC_HOST_E_INVALID;
    }
    info->num_hw_ports = g_card.num_hw_ports;
    info->slot = g_card.slot;
    return 0;
}

uint32_t lcdb_lib_get_bkout_cfg(lcdb_bkout_cfg_t *cfg) {
    const uint32_t status = armed_failure(PC_HOST_FN_BKOUT_CFG);
    if (status != 0) {
        return status;
    }
    if (cfg == nullptr) {
        return PC_HOST_E_INVALID;
    }
    if (!g_card.bkout_set) {
        return PC_HOST_E_NO_CONFIG;
    }
    cfg->bkout_count = g_card.bkout_count;
    cfg->num_cli_ports = g_card.num_cli_ports;
    return 0;
}

// Type 1, slot 2, port 3 gives 0x01020003. The parameter widths keep each field within its own
// bits, so no masking is needed.
uint32_t pc_host_make_if_index(uint8_t type, uint8_t slot, uint16_t port) {
    return (static_cast<uint32_t>(type) << kTypeShift) |
           (static_cast<uint32_t>(slot) << kSlotShift) | port;
}

uint32_t if_index_phy_ethernet_cli_init(uint32_t *if_index, uint32_t slot, uint32_t cli_port,
                                        uint32_t, uint32_t) {
    const uint32_t status = armed_failure(PC_HOST_FN_IF_CLI_INIT, cli_port);
    if (status != 0) {
        return status;
    }
    // The ranges must be checked before the narrowing casts below: slot 257 would otherwise turn
    // into slot 1, and CLI port 0x10001 into port 1.
    if (if_index == nullptr || slot == 0 || slot > 0xFFu || cli_port == 0 || cli_port > 0xFFFFu) {
        return PC_HOST_E_INVALID;
    }
    *if_index = pc_host_make_if_index(PC_HOST_IF_TYPE_ETHERNET, static_cast<uint8_t>(slot),
                                      static_cast<uint16_t>(cli_port));
    return 0;
}

uint32_t if_index_get_port(uint32_t if_index, uint8_t *hw_port) {
    const uint32_t status = armed_failure(PC_HOST_FN_IF_GET_PORT, if_index);
    if (status != 0) {
        return status;
    }
    const uint32_t type = type_of(if_index);
    const uint32_t port = port_of(if_index);
    // Port 0 is refused because port - 1 would wrap and come out as hardware port 255.
    if (hw_port == nullptr || port == 0 ||
        (type != PC_HOST_IF_TYPE_ETHERNET && type != IF_INDEX_TYPE_REMOTE_UNIT)) {
        return PC_HOST_E_INVALID;
    }
    // The map applies to type 1 only. With CLI port 5 mapped to 2, a type 1 index gives 2, while a
    // type 31 index with port 5 gives 4.
    if (type == PC_HOST_IF_TYPE_ETHERNET && g_map_set[port]) {
        *hw_port = g_map_hw[port];
    } else {
        *hw_port = static_cast<uint8_t>(port - 1u);
    }
    return 0;
}

uint32_t if_index_get_type(uint32_t if_index, uint8_t *type) {
    if (type == nullptr) {
        return PC_HOST_E_INVALID;
    }
    // This flag only picks the path; whether this very index fails is decided in type_when_armed.
    if (g_any_armed.load(std::memory_order_relaxed)) {
        return type_when_armed(if_index, type);  // kept out of line: no frame on this path
    }
    *type = static_cast<uint8_t>(type_of(if_index));
    return 0;
}

int32_t sprintf_if_index(char *buffer, uint32_t if_index) {
    if (buffer == nullptr) {
        return -1;
    }
    // The armed status itself is dropped: the caller sees only -1 and an empty string.
    if (armed_failure(PC_HOST_FN_IF_SPRINTF, if_index) != 0) {
        buffer[0] = '\0';
        return -1;
    }
    int n;
    // The buffer must hold IF_INDEX_NAME_MAX bytes, as its real size is not passed in. The longest
    // name, RemoteEthernet255/65535, takes 23 characters and the terminator.
    switch (type_of(if_index)) {
        case PC_HOST_IF_TYPE_ETHERNET:
            n = std::snprintf(buffer, IF_INDEX_NAME_MAX, "Ethernet%u/%u", slot_of(if_index),
                              port_of(if_index));
            break;
        case IF_INDEX_TYPE_REMOTE_UNIT:
            n = std::snprintf(buffer, IF_INDEX_NAME_MAX, "RemoteEthernet%u/%u", slot_of(if_index),
                              port_of(if_index));
            break;
        default:
            n = std::snprintf(buffer, IF_INDEX_NAME_MAX, "Interface0x%08x", if_index);
            break;
    }
    return n;
}

}  // extern "C"
