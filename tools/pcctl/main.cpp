// pcctl: the port client library on a workstation. Decode and build payloads, list the
// descriptor tables, replay histories and run shell handlers against a simulated line card.
#include <CLI/CLI.hpp>

#include "commands.h"
#include "payloads.h"

namespace {

std::string types_footer() {
    std::string s = "\nTYPE is one of the request payloads\n";
    for (const pcctl::PayloadType &t : pcctl::payload_types()) {
        s += "  " + std::string(t.name) + std::string(16 - std::string(t.name).size(), ' ') +
             t.summary + "\n";
    }
    s += "or the name of a descriptor table (see pcctl tables), e.g. port_cmd_hdr_tbl.\n";
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"pcctl: the port client library on a workstation"};
    app.require_subcommand(1);
    app.footer("Run pcctl SUBCOMMAND --help for the options of each subcommand.");

    std::string table;
    auto *tables = app.add_subcommand(
        "tables", "List every descriptor table: type name, struct size and rows");
    tables->add_option("NAME", table, "Only this table (name with or without _tbl)");

    pcctl::DecodeOptions dec;
    auto *decode = app.add_subcommand("decode", "Decode a payload field by field");
    decode->add_option("TYPE", dec.type, "Payload type or table name")->required();
    decode->add_option("FILE", dec.input, "Input file, - for standard input (default)");
    bool in_hex = false;
    bool in_bin = false;
    auto *dhex = decode->add_flag("--hex", in_hex, "The input is hex text");
    auto *dbin = decode->add_flag("--bin", in_bin, "The input is binary");
    dhex->excludes(dbin);
    decode->add_flag("--json", dec.json, "Print the JSON form that encode reads");
    decode->footer(types_footer() +
                   "\nThe input is read as hex text when it looks like it, else as binary.");

    pcctl::EncodeOptions enc;
    auto *encode = app.add_subcommand("encode", "Build a payload from the JSON form of decode");
    encode->add_option("TYPE", enc.type, "Payload type or table name")->required();
    encode->add_option("FILE", enc.input, "JSON input, - for standard input (default)");
    encode->add_option("-o,--output", enc.output, "Write to this file instead of standard output");
    encode->add_flag("--hex", enc.hex, "Write hex text instead of binary");
    encode->footer(types_footer());

    pcctl::ShowOptions show;
    auto *showc = app.add_subcommand("show", "Show a history buffer through the library's printer");
    showc->add_option("LOG", show.log,
                      "link-events, opal-link-events, control-cmds, detailed, ts-update, "
                      "ts-control, eth-log or opal-log");
    showc->add_option("--history", show.history, "History file (default: the built-in sample)");
    auto *port = showc->add_option("--port", show.port,
                                   "eth-log and opal-log: one port (default: all ports)");
    showc->add_flag("--hw", show.hw,
                    "eth-log and opal-log: hardware numbering (ports from 1) instead of CLI ports");
    showc->add_option("--card", show.card_file, "Card file for the simulated line card");
    showc->add_flag("--print-sample", show.print_sample,
                    "Print the built-in sample history as a history file and exit");
    showc->footer("\nHistory files and card files are described in docs/pcctl.md.");

    pcctl::CliOptions cli;
    auto *clic = app.add_subcommand("cli", "Run a shell handler against the simulated line card");
    clic->add_option("HANDLER", cli.handler, "Handler name, e.g. port_client_cli_debug_fcot");
    clic->add_option("--cmd-id", cli.cmd_id, "Command id of the parsed command");
    clic->add_option("--param", cli.params,
                     "Parameter ID:TYPE:VALUE; TYPE int, str or range (VALUE like 1-4,7)");
    clic->add_option("--card", cli.card_file, "Card file (ports, slot, breakout, map)");
    clic->add_option("--ports", cli.card.hw_ports, "Number of hardware ports (default 48)");
    clic->add_option("--slot", cli.card.slot, "Slot, counted from 0 (default 0)");
    std::string breakout;
    clic->add_option("--breakout", breakout, "Breakout COUNT:CLI_PORTS");
    std::vector<std::string> maps;
    clic->add_option("--map", maps, "With breakout: CLI port to hardware port, CLI:HW");
    clic->add_option("--reply-q", cli.reply_q, "The shell's reply queue (default -1: none)");
    clic->add_option("--bind-selector", cli.bind_selector, "Bind selector of the parsed command");
    clic->add_option("--dump-status", cli.dump_status,
                     "Status that the simulated debug dump returns (default 0)");
    clic->add_option("--history", cli.history,
                     "History file for the event log handlers (default: the built-in sample)");
    clic->add_flag("--list", cli.list, "List the handlers and exit");
    clic->footer("\nCard files and history files are described in docs/pcctl.md.");

    auto *demo = app.add_subcommand("demo", "A tour of the library on the simulated line card");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    }

    if (tables->parsed()) {
        return pcctl::run_tables(table);
    }
    if (decode->parsed()) {
        dec.form = in_hex   ? pcctl::InputForm::hex
                   : in_bin ? pcctl::InputForm::binary
                            : pcctl::InputForm::automatic;
        return pcctl::run_decode(dec);
    }
    if (encode->parsed()) {
        return pcctl::run_encode(enc);
    }
    if (showc->parsed()) {
        show.has_port = port->count() != 0;
        return pcctl::run_show(show);
    }
    if (clic->parsed()) {
        if (!breakout.empty()) {
            unsigned count = 0;
            unsigned ports = 0;
            char tail = 0;
            if (std::sscanf(breakout.c_str(), "%u:%u%c", &count, &ports, &tail) != 2 ||
                count > 0xFFFF) {
                return pcctl::fail("--breakout takes COUNT:CLI_PORTS, e.g. 4:64");
            }
            cli.card.breakout = true;
            cli.card.bkout_count = static_cast<uint16_t>(count);
            cli.card.cli_ports = ports;
        }
        for (const std::string &m : maps) {
            unsigned c = 0;
            unsigned h = 0;
            char tail = 0;
            if (std::sscanf(m.c_str(), "%u:%u%c", &c, &h, &tail) != 2 || c == 0 || c > 0xFFFF ||
                h > 0xFF) {
                return pcctl::fail("--map takes CLI:HW, e.g. 5:4");
            }
            cli.card.map.emplace_back(c, static_cast<uint8_t>(h));
        }
        return pcctl::run_cli(cli);
    }
    if (demo->parsed()) {
        return pcctl::run_demo();
    }
    return 1;
}
