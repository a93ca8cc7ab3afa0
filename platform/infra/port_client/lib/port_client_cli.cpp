// Diagnostic commands: port numbering, debug requests, port command debug requests and the
// per-port event log displays.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc_cli.h"
#include "pc_platform.h"

// The shell's records keep the 32-bit target's offsets on every host.
static_assert(offsetof(cli_parsed_cmd_t, param_count) == 0);
// A field that moves on some host stops the build here, because the handlers below read the
// command and its parameters straight through these structs.
static_assert(offsetof(cli_parsed_cmd_t, bind_selector) == 28);
static_assert(offsetof(cli_parsed_cmd_t, reply_qhandle) == 40);
static_assert(offsetof(cli_parsed_cmd_t, cmd_id) == 44);
static_assert(offsetof(cli_parsed_cmd_t, params) == 840);
static_assert(offsetof(cli_cmd_param_t, param_id) == 0);
static_assert(offsetof(cli_cmd_param_t, param_type) == 4);
static_assert(offsetof(cli_cmd_param_t, value) == 16);
static_assert(offsetof(cli_port_range_list_t, range_count) == 4);
static_assert(offsetof(cli_port_range_list_t, ranges) == 8);
static_assert(sizeof(cli_port_range_t) == 8);

// The request block is passed on as raw bytes with its sizeof, so its layout has to stay fixed: an
// 8-byte head, 1024 bytes of ports up to 1032, two words, then 40 bytes of arguments from 1040 up
// to 1080.
static_assert(sizeof(pc_debug_port_req_t) == 1080);
static_assert(offsetof(pc_debug_port_req_t, port_count) == 4);
static_assert(offsetof(pc_debug_port_req_t, ports) == 8);
static_assert(offsetof(pc_debug_port_req_t, option) == 1032);
static_assert(offsetof(pc_debug_port_req_t, arg_count) == 1036);
static_assert(offsetof(pc_debug_port_req_t, args) == 1040);

static_assert(offsetof(lcdb_card_info_t, num_hw_ports) == LCDB_CARD_INFO_NUM_HW_PORTS_OFF);
static_assert(offsetof(lcdb_card_info_t, slot) == LCDB_CARD_INFO_SLOT_OFF);
static_assert(offsetof(lcdb_bkout_cfg_t, bkout_count) == 2);
static_assert(offsetof(lcdb_bkout_cfg_t, num_cli_ports) == 8);
static_assert(sizeof(lcdb_bkout_cfg_t) == LCDB_BKOUT_CFG_SIZE);

// Declared ahead because send_debug_request calls it from the unnamed namespace, while its
// definition stands in the extern "C" block further down.
extern "C" uint32_t pc_get_qbus_q_handle(const cli_parsed_cmd_t *cmd, int32_t *handle);

namespace {

// Used both as the target of the debug requests and as the service whose event logs are shown.
constexpr qbus_addr_t kPortClientService = {0xFE000000u, 181u};
constexpr uint32_t kPortClientComp = 323u;

// ------------------------------------------------------------------------------------------
// Port numbering
// ------------------------------------------------------------------------------------------

uint32_t read_card_info(lcdb_card_info_t *info) {
    // The message is printed here, so callers pass the status on without reporting it again.
    const uint32_t status = lcdb_lib_get_card_info(info);
    if (status != 0) {
        std::printf("[Error] lcdb_lib_get_card_info failed. Err: %s\n", kfault2str(status));
    }
    return status;
}

// Breakout record from the heap, zero-filled; null (after the message) when it cannot be had.
lcdb_bkout_cfg_t *alloc_bkout_cfg() {
    // The caller owns the record and releases it with std::free; both users copy out the fields
    // they need and free it at once.
    auto *cfg = static_cast<lcdb_bkout_cfg_t *>(std::malloc(sizeof(lcdb_bkout_cfg_t)));
    if (cfg == nullptr) {
        std::printf("[Error] malloc failure");
        return nullptr;
    }
    // Callers read fields before they test the status of the lookup, so the fields must hold
    // defined values even when the lookup fails.
    std::memset(cfg, 0, sizeof(*cfg));
    return cfg;
}

// ------------------------------------------------------------------------------------------
// Parameters
// ------------------------------------------------------------------------------------------

// The i-th parameter, or null after refusing a missing one.
const cli_cmd_param_t *param_at(const cli_parsed_cmd_t *cmd, uint32_t i) {
    // The index is not checked here: callers keep i below param_count.
    const cli_cmd_param_t *param = cmd->params[i];
    if (param == nullptr) {
        std::printf("[Error] Null parameter %u\n", i);
    }
    return param;
}

// False after refusing the i-th parameter when its value is missing.
bool has_value(const cli_cmd_param_t *param, uint32_t i) {
    // The message is the same as for a null parameter record; a caller tests the record first,
    // then the parameter type, then the value.
    if (param->value == nullptr) {
        std::printf("[Error] Null parameter %u\n", i);
        return false;
    }
    return true;
}

// The value must be present (has_value) and hold at least four bytes. Copying them out avoids
// relying on the alignment or the declared type of the memory behind the pointer.
uint32_t integer_value(const cli_cmd_param_t *param) {
    uint32_t v;
    std::memcpy(&v, param->value, sizeof(v));
    return v;
}

// Hardware port of the CLI port `value` (its low 8 bits); prints the invalid-port message and
// returns false when the mapping refuses it.
bool map_cli_port(uint32_t value, uint8_t *hw) {
    // The mask means that 257 is looked up as port 1, while a refusal prints the whole 257.
    const uint32_t status = port_client_get_hw_port_from_cli_port_num(value & 0xFFu, hw);
    if (status != 0) {
        std::printf("[Error] Invalid port num: %d Err: %s\n", static_cast<int>(value),
                    kfault2str(status));
        return false;
    }
    return true;
}

// Tells how a port number given by the user becomes a zero-based hardware port: kHardware
// subtracts one, kCli goes through the breakout mapping.
enum class Numbering { kHardware, kCli };

// Reads every integer parameter of `cmd` as a port numbered as `numbering` says (a hardware
// port counted from 1, cut to 16 bits, or a CLI port mapped); the last one wins and other
// parameters are skipped. *found tells whether there was one. False after printing the
// refusal of a null parameter or of a CLI port that cannot be mapped.
bool read_port_params(const cli_parsed_cmd_t *cmd, Numbering numbering, uint32_t *port,
                      bool *found) {
    *found = false;
    for (uint32_t i = 0; i < cmd->param_count; ++i) {
        const cli_cmd_param_t *param = param_at(cmd, i);
        if (param == nullptr) {
            return false;
        }
        // The type is tested before the value, so a parameter of another type may come without a
        // value and is still skipped quietly.
        if (param->param_type != CLI_PARAM_TYPE_INTEGER) {
            continue;
        }
        if (!has_value(param, i)) {
            return false;
        }
        const uint32_t value = integer_value(param);
        // Hardware port 3 becomes 2, and 0 wraps to 0xFFFF. The cut to 16 bits keeps the result
        // out of the upper half of the word, where run_eng_print_all puts its target base.
        if (numbering == Numbering::kHardware) {
            *port = (value - 1u) & 0xFFFFu;
        } else {
            // The mapping writes a single byte, so it gets its own variable and the result is
            // widened afterwards.
            uint8_t hw = 0;
            if (!map_cli_port(value, &hw)) {
                return false;
            }
            *port = hw;
        }
        *found = true;
    }
    return true;
}

// ------------------------------------------------------------------------------------------
// The request sequence shared by every debug request handler
// ------------------------------------------------------------------------------------------

enum class Result { kChecked, kIgnored };

// Obtains a queue handle, hands the block to the dump call and gives the handle back if it was
// bound for this request. With kChecked a non-zero dump status becomes 1; with kIgnored the result
// is 0 whatever the dump returned.
uint32_t send_debug_request(const cli_parsed_cmd_t *cmd, const void *block, uint32_t block_len,
                            const char *dump_name, Result result) {
    int32_t handle = -1;
    (void)pc_get_qbus_q_handle(cmd, &handle);
    const qbus_addr_t target = kPortClientService;
    const uint32_t status = vigilwrap_debug_dump(handle, &target, block, block_len, dump_name);
    // A handle of -1 in the command means that pc_get_qbus_q_handle bound a queue for this call,
    // so it is released here. A handle that came with the command is left bound for its owner.
    if (cmd->reply_qhandle == -1) {
        (void)qbus_unbind(handle, 0);
    }
    // The status itself is not passed on: handlers return 0 or 1.
    return (status != 0 && result == Result::kChecked) ? 1u : 0u;
}

// ------------------------------------------------------------------------------------------
// Port lists of the port command debug requests
// ------------------------------------------------------------------------------------------

// Replaces the block's port list by the ports that `list` names. Returns false after
// printing the refusal when a CLI port cannot be mapped or the list outgrows the block.
bool read_port_list(const cli_port_range_list_t *list, Numbering numbering,
                    pc_debug_port_req_t *req) {
    // Starting from zero makes a second port list in the same command replace the first instead of
    // extending it.
    req->port_count = 0;
    // The block is sent whole, so entries left from a longer earlier list would otherwise travel
    // past port_count.
    std::memset(req->ports, 0, sizeof(req->ports));
    for (uint32_t r = 0; r < list->range_count; ++r) {
        const uint32_t first = list->ranges[r].first;
        const uint32_t last = list->ranges[r].last;
        // A reversed range such as 5 to 3 adds nothing and prints nothing. It must not reach the
        // loop below, which stops only when p equals last and would count up through the wrap to
        // get there.
        if (first > last) {
            continue;
        }
        for (uint32_t p = first;; ++p) {
            // Tested before the store, so the array is never written past its end; a list of
            // exactly PC_DEBUG_PORT_MAX ports is accepted and the next port is refused.
            if (req->port_count == PC_DEBUG_PORT_MAX) {
                std::printf("[Error] Port list names more than %u ports\n", PC_DEBUG_PORT_MAX);
                return false;
            }
            // Entries count from zero: the hardware range 1 to 4 is stored as 0, 1, 2, 3. For CLI
            // numbering this value is replaced by the mapped port.
            uint32_t entry = p - 1u;
            if (numbering == Numbering::kCli) {
                uint8_t hw = 0;
                // One port that cannot be mapped refuses the whole request. Entries stored so far
                // do no harm, since the caller then returns without sending the block.
                if (!map_cli_port(p, &hw)) {
                    return false;
                }
                entry = hw;
            }
            req->ports[req->port_count++] = entry;
            if (p == last) {  // tested before ++p, so a range ending at 0xFFFFFFFF ends too
                break;
            }
        }
    }
    return true;
}

// Splits `text` in place at ';' (empty fields skipped) and stores up to ten base-10 values.
void read_arg_string(char *text, pc_debug_port_req_t *req) {
    // The text "7;;-3;9" gives args 7, -3, 9 and an arg_count of 3. A text without any value
    // leaves arg_count at 0.
    uint32_t n = 0;
    char *cursor = text;
    // Values past the tenth are ignored without a message, which keeps the store within args.
    while (n < PC_DEBUG_ARG_MAX) {
        // Skips leading separators and runs of them, so an empty field never becomes a zero
        // argument.
        while (*cursor == ';') {
            ++cursor;
        }
        if (*cursor == '\0') {
            break;
        }
        char *token = cursor;
        while (*cursor != '\0' && *cursor != ';') {
            ++cursor;
        }
        // Ends the token in place and steps past the separator. At the end of the text the cursor
        // stays on the terminator, so the next round finds it and stops.
        if (*cursor == ';') {
            *cursor++ = '\0';
        }
        // The target's long is 32 bits: saturate as its conversion does.
        long v = std::strtol(token, nullptr, 10);
        // Matters where long is 64 bits wide: 3000000000 fits there and is brought down to
        // 2147483647. A token that does not begin with a number converts to 0 and is still stored.
        if (v > INT32_MAX) {
            v = INT32_MAX;
        } else if (v < INT32_MIN) {
            v = INT32_MIN;
        }
        req->args[n] = static_cast<int32_t>(v);
        std::printf("Token %d, i %d\n", req->args[n], static_cast<int>(n));
        ++n;
    }
    // Set only after the loop, so a later string parameter replaces the count of an earlier one.
    req->arg_count = n;
}

// One handler of the port command debug requests: its name, the line numbers of its
// messages, its command-id table, its parameter rules and its dump.
struct PortReqHandler {
    // Printed at the head of the handler's refusals together with the line numbers kept below, so
    // these values are part of the output and do not follow the position of the code.
    const char *name;
    const char *null_message;   // printed for a null record, or null
    uint32_t first_cmd_id;      // sub_cmds[i] answers cmd_id first_cmd_id + i
    // Entries that a handler's table leaves out are zero-initialised, and zero is the refusal
    // mark, so a short list needs no separate length.
    uint32_t sub_cmds[18];      // 0: refused
    uint32_t unknown_cmd_line;  // line of the unknown-command-id message
    // Chooses the wording in both print_unknown_cmd and print_bad_param.
    bool verbose_refusals;      // messages that name the command id and the parameter type
    uint32_t bad_param_line;    // line of the unknown-param-type message
    // The id of the parameter is itself the option value sent; its type and value are not looked
    // at.
    uint32_t option_first;      // param_id option_first..option_last sets option (0: none)
    uint32_t option_last;
    // Placed in the block before the parameters are read, so it holds only when no option
    // parameter is given.
    uint32_t default_option;
    Numbering numbering;
    // Besides admitting a string parameter, this selects between the two verbose texts for an
    // unknown command id.
    bool takes_arg_string;
    const char *dump_name;
};

// Command ids 2 to 7 are served; the first two are crossed, id 2 giving sub-command 2 and id 3
// giving 1. There is no option range, so every parameter has to be a port list.
constexpr PortReqHandler kHwFcot = {
    "port_client_cli_debug_hw_fcot",
    nullptr,
    2,
    {2, 1, 3, 4, 5, 6},
    744,
    false,
    776,
    0,
    0,
    0,
    Numbering::kHardware,
    false,
    "port_client_debug_fcot",
};

// Ids 2 to 7 give the same sub-commands as in kHwFcot, but ports are mapped from CLI numbers. The
// four zeros refuse ids 8 to 11, which kUde serves, and ids 12 to 16 give 11 to 15. Inserting or
// dropping an entry shifts the meaning of those after it.
constexpr PortReqHandler kFcot = {
    "port_client_cli_debug_fcot",
    nullptr,
    2,
    {2, 1, 3, 4, 5, 6, 0, 0, 0, 0, 11, 12, 13, 14, 15},
    622,
    false,
    680,
    5001,
    5005,
    0,
    Numbering::kCli,
    false,
    "port_client_debug_fcot",
};

// Command ids 8 to 11 give sub-commands 7 to 10.
constexpr PortReqHandler kUde = {
    "port_client_cli_ude",
    "[Error] Debug PORT_CMD failed due to invalid/null arguments\n",
    8,
    {7, 8, 9, 10},
    497,
    true,
    537,
    0,
    0,
    0,
    Numbering::kCli,
    false,
    "port_client_debug_ude",
};

// Command ids 17, 18 and 19 give sub-commands 16, 18 and 17, so the last two are crossed. Without
// an option parameter the block carries 5006, the first id of the option range.
constexpr PortReqHandler kCmd = {
    "port_client_cli_cmd",
    "[Error] Debug CLI Cmd failed due to invalid/null arguments\n",
    17,
    {16, 18, 17},
    369,
    true,
    439,
    5006,
    5011,
    5006,
    Numbering::kCli,
    true,
    "port_client_debug_cmd",
};

// Returns 0 both for an id outside the table and for a gap in it, so the caller has one refusal to
// test.
uint32_t sub_cmd_of(const PortReqHandler &h, uint32_t cmd_id) {
    const uint32_t n = sizeof(h.sub_cmds) / sizeof(h.sub_cmds[0]);
    // The lower bound is tested first because the unsigned difference would wrap for a smaller id.
    // With first_cmd_id 2, id 19 is index 17 and still inside, while id 20 is index 18 and
    // refused.
    if (cmd_id < h.first_cmd_id || cmd_id - h.first_cmd_id >= n) {
        return 0;
    }
    return h.sub_cmds[cmd_id - h.first_cmd_id];
}

// Three wordings exist: a short one without the id, one for the handler that takes an argument
// string, and one that names UDE.
void print_unknown_cmd(const PortReqHandler &h, uint32_t cmd_id) {
    if (!h.verbose_refusals) {
        std::printf("%s(%d): unknown command id\n", h.name, static_cast<int>(h.unknown_cmd_line));
    } else if (h.takes_arg_string) {
        std::printf("%s(%d): Unknown command id: %d\n", h.name,
                    static_cast<int>(h.unknown_cmd_line), static_cast<int>(cmd_id));
    } else {
        std::printf("%s(%d): Unknown UDE command id: %d\n", h.name,
                    static_cast<int>(h.unknown_cmd_line), static_cast<int>(cmd_id));
    }
}

// The verbose form adds the type and the command id; the short form gives just the handler name
// and its line number.
void print_bad_param(const PortReqHandler &h, uint32_t param_type, uint32_t cmd_id) {
    if (h.verbose_refusals) {
        std::printf("%s(%d): unknown param type: %d, command: %u\n", h.name,
                    static_cast<int>(h.bad_param_line), static_cast<int>(param_type), cmd_id);
    } else {
        std::printf("%s(%d): unknown param type\n", h.name, static_cast<int>(h.bad_param_line));
    }
}

// Fills the block from the parameters; false after printing the refusal.
bool read_port_req_params(const PortReqHandler &h, const cli_parsed_cmd_t *cmd,
                          pc_debug_port_req_t *req) {
    // Parameters are taken in order and later ones override earlier ones, both for the option and
    // for the port list.
    for (uint32_t i = 0; i < cmd->param_count; ++i) {
        const cli_cmd_param_t *param = param_at(cmd, i);
        if (param == nullptr) {
            return false;
        }
        // Options are recognised by id before the type is examined; otherwise an option of some
        // other type would be refused as an unknown parameter type.
        if (h.option_first != 0 && param->param_id >= h.option_first &&
            param->param_id <= h.option_last) {
            req->option = param->param_id;
            continue;
        }
        const bool port_list = param->param_type == CLI_PARAM_TYPE_PORT_RANGE;
        const bool arg_string = h.takes_arg_string && param->param_type == CLI_PARAM_TYPE_STRING;
        if (!port_list && !arg_string) {
            print_bad_param(h, param->param_type, cmd->cmd_id);
            return false;
        }
        // Tested once for both kinds, since either reader follows the pointer at once.
        if (!has_value(param, i)) {
            return false;
        }
        if (port_list) {
            if (!read_port_list(static_cast<const cli_port_range_list_t *>(param->value),
                                h.numbering, req)) {
                return false;
            }
        } else {
            // The string is cut up inside the command's own parameter, so after this call the text
            // there ends at its first separator that followed a value.
            read_arg_string(static_cast<char *>(param->value), req);
        }
    }
    return true;
}

// The steps run in a fixed order: choose the sub-command, set the default option, read the
// parameters over it, then send. A refusal at any step returns 1 before a queue is bound.
uint32_t run_port_req(const PortReqHandler &h, const cli_parsed_cmd_t *cmd) {
    if (cmd == nullptr) {
        if (h.null_message != nullptr) {
            std::fputs(h.null_message, stdout);
        }
        return 1;
    }
    pc_debug_port_req_t req;
    // The full block goes out whatever the parameters fill, so unused ports and arguments must be
    // zero and not stack contents.
    std::memset(&req, 0, sizeof(req));
    req.sub_cmd = sub_cmd_of(h, cmd->cmd_id);
    // Refused before the parameters are read, so an unknown command prints only this one message.
    if (req.sub_cmd == 0) {
        print_unknown_cmd(h, cmd->cmd_id);
        return 1;
    }
    req.option = h.default_option;
    if (!read_port_req_params(h, cmd, &req)) {
        return 1;
    }
    return send_debug_request(cmd, &req, sizeof(req), h.dump_name, Result::kChecked);
}

// ------------------------------------------------------------------------------------------
// Engine print-all requests
// ------------------------------------------------------------------------------------------

uint32_t run_eng_print_all(const cli_parsed_cmd_t *cmd, Numbering numbering) {
    // Builds a two-word block: a request kind and, for kind 2, a target. Ids 2 and 3 set a fixed
    // kind and never look at the parameters; ids 4 and 5 take a port.
    if (cmd == nullptr) {
        return 1;
    }
    uint32_t block[2] = {0, 0};
    uint32_t target_base = 0;
    switch (cmd->cmd_id) {
        case 2:
            block[0] = 1;
            break;
        case 3:
            block[0] = 3;
            break;
        case 4:
            target_base = 0x20000u;
            break;
        case 5:
            target_base = 0x70000u;
            break;
        default:
            return 1;
    }
    // A non-zero base marks the two commands that accept a port. Without an integer parameter the
    // block goes out as two zeros.
    if (target_base != 0) {
        uint32_t port = 0;
        bool found = false;
        if (!read_port_params(cmd, numbering, &port, &found)) {
            return 1;
        }
        if (found) {
            block[0] = 2;
            // The base fills the upper half and the port the lower 16 bits, so neither disturbs
            // the other: command 4 with hardware port 3 sends 0x20002, command 5 sends 0x70002.
            block[1] = target_base | port;
        }
    }
    return send_debug_request(cmd, block, sizeof(block), "port_client_debug_eng_print_all",
                              Result::kIgnored);
}

// ------------------------------------------------------------------------------------------
// Per-port event logs
// ------------------------------------------------------------------------------------------

struct EventLog {
    // Combined by OR with the zero-based hardware port to name the buffer of one port.
    uint32_t buffer_base;
    // Also selects the heading in print_log_header.
    uint32_t flag;  // history flag: 1 for the opal logs
};

constexpr EventLog kEthLog = {PC_EVENT_LOG_ETH_BUF, 0};
constexpr EventLog kOpalLog = {PC_EVENT_LOG_OPAL_BUF, 1};

// Expects the number as the user counts it, from 1, and not the zero-based port that show_port_log
// takes.
void print_log_header(const EventLog &log, uint32_t port) {
    if (log.flag == 1) {
        std::printf("\nOpal Event log for Port %d -----------------------------------\n",
                    static_cast<int>(port));
    } else {
        std::printf("\nEvent log for Port %d -----------------------------------\n",
                    static_cast<int>(port));
    }
}

// Takes the zero-based hardware port. The status of the display call is dropped, so one log that
// cannot be shown does not stop a walk over the ports.
void show_port_log(cli_parsed_cmd_t *cmd, const EventLog &log, uint32_t hw_port) {
    const qbus_addr_t service = kPortClientService;
    (void)vigilstub_show_hist_inst(cmd, &service, kPortClientComp, log.buffer_base | hw_port,
                                   log.flag);
}

// Refuses a null command or a different command id with 1 and no message.
uint32_t show_one_port_log(cli_parsed_cmd_t *cmd, const EventLog &log, uint32_t required_cmd_id,
                           Numbering numbering) {
    if (cmd == nullptr || cmd->cmd_id != required_cmd_id) {
        return 1;
    }
    // Stays 0 when the command has no integer parameter, so the log of the first hardware port is
    // shown; found is not consulted here.
    uint32_t port = 0;
    bool found = false;
    if (!read_port_params(cmd, numbering, &port, &found)) {
        return 1;
    }
    show_port_log(cmd, log, port);
    return 0;
}

uint32_t show_all_hw_port_logs(cli_parsed_cmd_t *cmd, const EventLog &log, bool print_max) {
    uint8_t max = 0;
    const uint32_t status = port_client_get_max_hw_port(&max);
    if (status != 0) {
        std::printf("[Error] Could not fetch max hw port. Err: %s\n", kfault2str(status));
        return 1;
    }
    // The function name and line number in this text are fixed, so the flag is to be set only by
    // the handler that the text names.
    if (print_max) {
        std::printf("%s(%d): hw  max_eth_port: %d\n",
                    "port_client_cli_debug_show_event_log_hw_eth_all", 1329, max);
    }
    // The heading counts from 1 and the buffer from 0: with max 4, headings 1 to 4 go with
    // hardware ports 0 to 3.
    for (uint32_t i = 0; i < max; ++i) {
        print_log_header(log, i + 1);
        show_port_log(cmd, log, i);
        std::printf("\n");
    }
    return 0;
}

uint32_t show_all_cli_port_logs(cli_parsed_cmd_t *cmd, const EventLog &log, bool print_max) {
    uint8_t max = 0;
    const uint32_t status = port_client_get_max_cli_port(&max);
    if (status != 0) {
        std::printf("[Error] Could not fetch max cli port. Err: %s\n", kfault2str(status));
        return 1;
    }
    if (print_max) {
        std::printf("%s(%d): max_eth_port: %d\n", "port_client_cli_debug_show_event_log_eth_all",
                    1291, max);
    }
    // The counter is wider than max on purpose or by need: an 8-bit counter would wrap after 255
    // and the test n <= max would then hold for ever.
    for (uint32_t n = 1; n <= max; ++n) {
        // Printed before the mapping, so a refusal appears beneath the heading of the port it
        // concerns.
        print_log_header(log, n);
        uint8_t hw = 0;
        // The first port that cannot be mapped ends the walk with 1; the logs shown before it stay
        // on the screen.
        if (!map_cli_port(n, &hw)) {
            return 1;
        }
        show_port_log(cmd, log, hw);
        std::printf("\n");
    }
    return 0;
}

}  // namespace

extern "C" {

// ------------------------------------------------------------------------------------------
// Port numbering
// ------------------------------------------------------------------------------------------

uint32_t port_client_get_max_hw_port(uint8_t *count) {
    if (count == nullptr) {
        return PC_CLI_E_INVALID;
    }
    // Zeroed first, so the fields are defined before the library fills them.
    lcdb_card_info_t info{};
    const uint32_t status = read_card_info(&info);
    if (status != 0) {
        // On a failure the caller's count is left as it was.
        return status;
    }
    *count = static_cast<uint8_t>(info.num_hw_ports);
    return 0;
}

// Takes the number of CLI ports from the breakout configuration and falls back to the number of
// hardware ports when that cannot be read. Failing to get memory for the record is returned as an
// error and does not take the fallback.
uint32_t port_client_get_max_cli_port(uint8_t *count) {
    if (count == nullptr) {
        return PC_CLI_E_INVALID;
    }
    lcdb_bkout_cfg_t *cfg = alloc_bkout_cfg();
    if (cfg == nullptr) {
        return PC_CLI_E_NO_MEMORY;
    }
    const uint32_t status = lcdb_lib_get_bkout_cfg(cfg);
    // Copied out before the record is freed, and used only if the status turns out to be 0.
    const uint32_t num_cli_ports = cfg->num_cli_ports;
    std::free(cfg);
    if (status == 0) {
        *count = static_cast<uint8_t>(num_cli_ports);
        return 0;
    }
    // Without a breakout configuration CLI ports are taken to correspond one to one to hardware
    // ports, the same assumption that the mapping below makes.
    return port_client_get_max_hw_port(count);
}

// The one-to-one answer, cli - 1, is stored first and stands unless breakouts apply; CLI port 5
// then gives hardware port 4. Several refusals come after that store, so *hw may hold this value
// on failure and counts only when the status is 0.
uint32_t port_client_get_hw_port_from_cli_port_num(uint32_t cli, uint8_t *hw) {
    if (hw == nullptr) {
        return PC_CLI_E_INVALID;
    }
    *hw = static_cast<uint8_t>(cli - 1u);
    lcdb_bkout_cfg_t *cfg = alloc_bkout_cfg();
    if (cfg == nullptr) {
        return PC_CLI_E_NO_MEMORY;
    }
    const uint32_t bkout_status = lcdb_lib_get_bkout_cfg(cfg);
    const uint16_t bkout_count = cfg->bkout_count;
    const uint32_t num_cli_ports = cfg->num_cli_ports;
    std::free(cfg);
    // A configuration that cannot be read, or a breakout count of 0 or 1, keeps the one-to-one
    // answer and reports success.
    if (bkout_status != 0 || bkout_count <= 1) {
        return 0;
    }
    // Tested before the card is read and the interface index is built, so a number past the
    // configured ports gets its own message.
    if (cli > num_cli_ports) {
        std::printf("[Error] CLI port cannot be greater than %d\n",
                    static_cast<int>(num_cli_ports));
        return PC_CLI_E_INVALID;
    }
    lcdb_card_info_t info{};
    const uint32_t card_status = read_card_info(&info);
    if (card_status != 0) {
        return card_status;
    }
    uint32_t if_index = 0;
    // The card's slot is passed raised by one: slot 0 goes in as 1. The resulting index is then
    // turned into the hardware port, which replaces the one-to-one answer.
    uint32_t status = if_index_phy_ethernet_cli_init(&if_index, info.slot + 1u, cli, 0, 0);
    if (status != 0) {
        std::printf("[Error] Invalid port num: %d Err: %s\n", static_cast<int>(cli),
                    kfault2str(status));
        return 1;
    }
    status = if_index_get_port(if_index, hw);
    if (status != 0) {
        // Shows the interface index too, since at this point the index was built and only its
        // conversion to a port failed.
        std::printf("[Error] Invalid port num: %d ifindex: 0x%08X Err: %s\n", static_cast<int>(cli),
                    if_index, kfault2str(status));
        return 1;
    }
    return 0;
}

// ------------------------------------------------------------------------------------------
// Reply queue
// ------------------------------------------------------------------------------------------

uint32_t pc_get_qbus_q_handle(const cli_parsed_cmd_t *cmd, int32_t *handle) {
    // A handle supplied with the command is reused and stays the command's own. Otherwise a new
    // queue is bound, and the caller has to unbind it, as send_debug_request does by testing this
    // same field.
    if (cmd->reply_qhandle != -1) {
        *handle = cmd->reply_qhandle;
        return 0;
    }
    // A selector of 1 binds with mode 1; any other value binds with mode 2.
    const uint32_t mode = cmd->bind_selector == 1 ? 1u : 2u;
    *handle = qbus_bind(mode, -1, 0, "pc_get_qbus_q_handle");
    if (*handle == -1) {
        // Saved at once, because the library calls that print the message may change errno.
        const int err = errno;
        std::fprintf(stderr, "%s :: Bind Failed - %s\n", "pc_get_qbus_q_handle",
                     std::strerror(err));
    }
    // The result is 0 on this path even after a failed bind, which shows only as a handle of -1.
    return 0;
}

// ------------------------------------------------------------------------------------------
// Debug requests
// ------------------------------------------------------------------------------------------

uint32_t port_client_cli_show_memstats(cli_parsed_cmd_t *cmd) {
    if (cmd == nullptr) {
        return 1;
    }
    uint32_t detail = 0;
    for (uint32_t i = 0; i < cmd->param_count; ++i) {
        const cli_cmd_param_t *param = param_at(cmd, i);
        if (param == nullptr) {
            return 1;
        }
        // Only the id counts here: type and value are not examined, and parameters with other ids
        // are passed over.
        if (param->param_id == 2) {
            detail = 1;
        }
    }
    // The second word is the only one that depends on the command.
    const uint32_t block[4] = {0, detail, 5, 0xFFFFFFFFu};
    return send_debug_request(cmd, block, sizeof(block), "allocmon_dump_memstats",
                              Result::kIgnored);
}

uint32_t port_client_cli_show_logging_level(cli_parsed_cmd_t *cmd) {
    if (cmd == nullptr) {
        return 1;
    }
    const uint32_t block[1] = {0};
    return send_debug_request(cmd, block, sizeof(block), "port_client_debug_show_trace_lvl",
                              Result::kChecked);
}

uint32_t port_client_cli_debug_trace_lvl(cli_parsed_cmd_t *cmd) {
    if (cmd == nullptr) {
        return 1;
    }
    // Sent when the command has no parameters; with several integers the last one wins.
    uint32_t level = 2;
    for (uint32_t i = 0; i < cmd->param_count; ++i) {
        const cli_cmd_param_t *param = param_at(cmd, i);
        if (param == nullptr) {
            return 1;
        }
        // Stricter than read_port_params: a parameter that is not an integer refuses the command
        // instead of being skipped.
        if (param->param_type != CLI_PARAM_TYPE_INTEGER) {
            std::printf("%s(%d): unknown param type\n", "port_client_cli_debug_trace_lvl", 284);
            return 1;
        }
        if (!has_value(param, i)) {
            return 1;
        }
        level = integer_value(param);
    }
    const uint32_t block[1] = {level};
    return send_debug_request(cmd, block, sizeof(block), "port_client_debug_cfg_trace_lvl",
                              Result::kChecked);
}

// Differs from the next handler only in how a port number is read: here 1 means hardware port 0,
// there it goes through the CLI mapping.
uint32_t port_client_cli_debug_show_hw_all(cli_parsed_cmd_t *cmd) {
    return run_eng_print_all(cmd, Numbering::kHardware);
}

uint32_t port_client_cli_debug_show_all(cli_parsed_cmd_t *cmd) {
    return run_eng_print_all(cmd, Numbering::kCli);
}

// ------------------------------------------------------------------------------------------
// Port command debug requests
// ------------------------------------------------------------------------------------------

uint32_t port_client_cli_debug_hw_fcot(cli_parsed_cmd_t *cmd) {
    return run_port_req(kHwFcot, cmd);
}

uint32_t port_client_cli_debug_fcot(cli_parsed_cmd_t *cmd) {
    return run_port_req(kFcot, cmd);
}

uint32_t port_client_cli_ude(cli_parsed_cmd_t *cmd) {
    return run_port_req(kUde, cmd);
}

uint32_t port_client_cli_cmd(cli_parsed_cmd_t *cmd) {
    return run_port_req(kCmd, cmd);
}

// ------------------------------------------------------------------------------------------
// Per-port event logs
// ------------------------------------------------------------------------------------------

uint32_t port_client_cli_debug_show_event_log_hw_opal(cli_parsed_cmd_t *cmd) {
    // The opal displays answer command id 7 and the Ethernet ones id 4, in both numberings.
    return show_one_port_log(cmd, kOpalLog, 7, Numbering::kHardware);
}

uint32_t port_client_cli_debug_show_event_log_hw_eth(cli_parsed_cmd_t *cmd) {
    return show_one_port_log(cmd, kEthLog, 4, Numbering::kHardware);
}

uint32_t port_client_cli_debug_show_event_log_opal(cli_parsed_cmd_t *cmd) {
    return show_one_port_log(cmd, kOpalLog, 7, Numbering::kCli);
}

uint32_t port_client_cli_debug_show_event_log_eth(cli_parsed_cmd_t *cmd) {
    return show_one_port_log(cmd, kEthLog, 4, Numbering::kCli);
}

// The handlers for all ports do not look at the command id or the parameters; they hand the
// command on to the display call for each port.
uint32_t port_client_cli_debug_show_event_hw_opal_all(cli_parsed_cmd_t *cmd) {
    return show_all_hw_port_logs(cmd, kOpalLog, false);
}

uint32_t port_client_cli_debug_show_event_log_hw_eth_all(cli_parsed_cmd_t *cmd) {
    return show_all_hw_port_logs(cmd, kEthLog, true);
}

uint32_t port_client_cli_debug_show_event_log_opal_all(cli_parsed_cmd_t *cmd) {
    return show_all_cli_port_logs(cmd, kOpalLog, false);
}

uint32_t port_client_cli_debug_show_event_log_eth_all(cli_parsed_cmd_t *cmd) {
    return show_all_cli_port_logs(cmd, kEthLog, true);
}

}  // extern "C"
