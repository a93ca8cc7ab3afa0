// Shell handlers: a parsed-command record built from the input, with bounded counts and
// values that match their declared types (the shell's contract), against a simulated line
// card configured from the input.
//
// Input: handler (1 byte, modulo the 17 handlers; bit 7 a null record), card (hardware ports,
// slot, breakout count, CLI ports: 4 bytes; a breakout count of 0 means no breakout
// configuration), failing services (1 byte, a bit per service), then the record: parameter
// count (1 byte, modulo 17), bind selector (1 byte), reply queue (1 byte: 0xFF for none, else
// that handle), command id (1 byte: below 0xF0 that id, else a 32-bit word read next), and per
// parameter: kind (1 byte: 0 a null entry, 1 a string, 2 an integer, 3 a port list, 4 another
// type with a null value, anything else another type with a 1-byte value), parameter id
// (1 byte: below 0x80 an id near the ones the handlers look for, else a 32-bit word read next),
// a value for a known type (string: a length byte and up to 63 bytes; integer: 4 bytes; port
// list: a range count byte, modulo 9, and 8 bytes per range) and for kind 4 upward the type
// (4 bytes).
#include <memory>
#include <vector>

#include "../fuzz_support.h"
#include "pc_cli.h"
#include "pc_host.h"

namespace pcfuzz_cli {

using pcfuzz::buffer;

using handler_fn = uint32_t (*)(cli_parsed_cmd_t *);

struct handler {
    handler_fn fn;
    bool null_passed_on;  // an all-ports handler does not read the record
};

constexpr handler kHandlers[] = {
    {port_client_cli_show_memstats, false},
    {port_client_cli_show_logging_level, false},
    {port_client_cli_debug_trace_lvl, false},
    {port_client_cli_debug_show_hw_all, false},
    {port_client_cli_debug_show_all, false},
    {port_client_cli_debug_hw_fcot, false},
    {port_client_cli_debug_fcot, false},
    {port_client_cli_ude, false},
    {port_client_cli_cmd, false},
    {port_client_cli_debug_show_event_log_hw_opal, false},
    {port_client_cli_debug_show_event_log_hw_eth, false},
    {port_client_cli_debug_show_event_log_opal, false},
    {port_client_cli_debug_show_event_log_eth, false},
    {port_client_cli_debug_show_event_hw_opal_all, true},
    {port_client_cli_debug_show_event_log_hw_eth_all, true},
    {port_client_cli_debug_show_event_log_opal_all, true},
    {port_client_cli_debug_show_event_log_eth_all, true},
};
constexpr size_t kHandlerCount = sizeof kHandlers / sizeof kHandlers[0];

constexpr uint32_t kMaxParams = 16;
constexpr uint32_t kMaxRanges = 8;
constexpr uint32_t kMaxString = 63;
constexpr uint32_t kFault = 0x40E5ABCDu;

constexpr pc_host_fn_t kFailable[] = {PC_HOST_FN_QBUS_BIND,   PC_HOST_FN_DEBUG_DUMP,
                                      PC_HOST_FN_CARD_INFO,   PC_HOST_FN_BKOUT_CFG,
                                      PC_HOST_FN_IF_CLI_INIT, PC_HOST_FN_IF_GET_PORT};

// Parameter ids the handlers look at, and their neighbours.
constexpr uint32_t kParamIds[] = {0, 1, 2, 3, 5000, 5001, 5003, 5005, 5006, 5008, 5011, 5012};

// One parameter and the storage its value points to.
struct param {
    cli_cmd_param_t rec{};
    buffer value;
};

void configure_card(pcfuzz::input &in) {
    const uint8_t hw_ports = in.u8();
    const uint8_t slot = in.u8() % 4;
    const uint8_t bkout = in.u8() % 5;
    const uint8_t cli_ports = in.u8();
    pc_host_set_card(hw_ports, slot);
    if (bkout != 0) {
        pc_host_set_bkout(bkout, cli_ports);
    }
    const uint8_t failing = in.u8();
    for (size_t i = 0; i < sizeof kFailable / sizeof kFailable[0]; ++i) {
        if ((failing & (1u << i)) != 0) {
            pc_host_fail(kFailable[i], kFault);
        }
    }
}

std::unique_ptr<param> make_param(pcfuzz::input &in) {
    const uint8_t kind = in.u8();
    if (kind == 0) {
        return nullptr;
    }
    auto pm = std::make_unique<param>();
    const uint8_t id = in.u8();
    pm->rec.param_id =
        id < 0x80 ? kParamIds[id % (sizeof kParamIds / sizeof kParamIds[0])] : in.u32();
    switch (kind) {
        case 1: {
            const uint32_t n = in.u8() % (kMaxString + 1);
            const uint8_t *bytes = nullptr;
            const size_t got = in.take(n, &bytes);
            pm->value = buffer(got + 1);
            std::memcpy(pm->value.data(), bytes, got);
            pm->rec.param_type = CLI_PARAM_TYPE_STRING;
            break;
        }
        case 2: {
            const uint32_t v = in.u32();
            pm->value = buffer(sizeof v);
            std::memcpy(pm->value.data(), &v, sizeof v);
            pm->rec.param_type = CLI_PARAM_TYPE_INTEGER;
            break;
        }
        case 3: {
            const uint32_t ranges = in.u8() % (kMaxRanges + 1);
            pm->value = buffer(sizeof(cli_port_range_list_t) + ranges * sizeof(cli_port_range_t));
            auto *list = reinterpret_cast<cli_port_range_list_t *>(pm->value.data());
            list->range_count = ranges;
            for (uint32_t r = 0; r < ranges; ++r) {
                list->ranges[r].first = in.u32();
                list->ranges[r].last = in.u32();
            }
            pm->rec.param_type = CLI_PARAM_TYPE_PORT_RANGE;
            break;
        }
        default:
            // Another type: a value of a known type is always what that type says (the shell's
            // contract), so a word that spells one is moved off it.
            pm->rec.param_type = in.u32();
            if (pm->rec.param_type == CLI_PARAM_TYPE_STRING ||
                pm->rec.param_type == CLI_PARAM_TYPE_INTEGER ||
                pm->rec.param_type == CLI_PARAM_TYPE_PORT_RANGE) {
                pm->rec.param_type ^= 0x10000u;
            }
            if (kind != 4) {
                pm->value = buffer(1);
            }
            break;
    }
    pm->rec.value = pm->value.data();
    return pm;
}

PC_FUZZ_TARGET(cli) {
    pcfuzz::input in(data, size);
    const uint8_t which = in.u8();
    const handler &h = kHandlers[(which & 0x7Fu) % kHandlerCount];
    const bool null_record = (which & 0x80u) != 0;

    pc_host_reset();
    configure_card(in);

    auto cmd = std::make_unique<cli_parsed_cmd_t>();
    std::memset(cmd.get(), 0, sizeof *cmd);
    const uint32_t count = in.u8() % (kMaxParams + 1);
    cmd->param_count = static_cast<uint8_t>(count);
    cmd->bind_selector = in.u8() % 3;
    const uint8_t queue = in.u8();
    cmd->reply_qhandle = queue == 0xFF ? -1 : queue;
    const uint8_t id = in.u8();
    cmd->cmd_id = id < 0xF0 ? id % 24 : in.u32();
    std::vector<std::unique_ptr<param>> params;
    for (uint32_t i = 0; i < count; ++i) {
        params.push_back(make_param(in));
        cmd->params[i] = params.back() ? &params.back()->rec : nullptr;
    }

    // The handlers read the record and never write it, nor the parameters, integers and port
    // lists (strings are split in place).
    const cli_parsed_cmd_t before = *cmd;
    std::vector<std::vector<uint8_t>> values_before;
    for (const auto &pm : params) {
        if (pm && pm->rec.param_type != CLI_PARAM_TYPE_STRING && pm->value.ok()) {
            values_before.emplace_back(pm->value.data(), pm->value.data() + pm->value.size());
        }
    }

    const uint32_t result = h.fn(null_record ? nullptr : cmd.get());
    PC_FUZZ_CHECK(result == 0 || result == 1);
    if (null_record && !h.null_passed_on) {
        PC_FUZZ_CHECK(result == 1);
        PC_FUZZ_CHECK(pc_host_dump_count() == 0);
    }
    // A queue the handler bound is released again; the shell's own queue is left alone.
    PC_FUZZ_CHECK(pc_host_qbus_stats()->open_queues == 0);
    if (!null_record && cmd->reply_qhandle != -1) {
        PC_FUZZ_CHECK(pc_host_qbus_stats()->binds == 0);
    }
    for (uint32_t i = 0; i < pc_host_dump_count(); ++i) {
        const pc_host_dump_call_t *call = pc_host_dump_call(i);
        if (call != nullptr && call->block_len == sizeof(pc_debug_port_req_t)) {
            pc_debug_port_req_t block;
            std::memcpy(&block, call->block, sizeof block);
            PC_FUZZ_CHECK(block.port_count <= PC_DEBUG_PORT_MAX);
            PC_FUZZ_CHECK(block.arg_count <= PC_DEBUG_ARG_MAX);
        }
    }

    PC_FUZZ_CHECK(pcfuzz::same_bytes(&before, cmd.get(), sizeof before));
    size_t k = 0;
    for (const auto &pm : params) {
        if (pm && pm->rec.param_type != CLI_PARAM_TYPE_STRING && pm->value.ok()) {
            PC_FUZZ_CHECK(
                pcfuzz::same_bytes(values_before[k].data(), pm->value.data(), pm->value.size()));
            ++k;
        }
    }
    return 0;
}

}  // namespace pcfuzz_cli
