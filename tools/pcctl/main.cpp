// pcctl: the port client library on a workstation. Decode and build payloads, list the
// descriptor tables and the names the payloads carry as numbers, replay histories and run
// shell handlers against a simulated line card.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "payloads.h"

namespace {

// Pads each type name to 16 columns: if_cfg has 6 characters and gets 10 spaces. The pad is an
// unsigned subtraction, so a name longer than 16 would wrap to a huge count and make the string
// constructor throw. Keep the names in payload_types() within 16 characters.
std::string types_footer() {
    std::string s = "\nTYPE is one of the request payloads\n";
    for (const pcctl::PayloadType &t : pcctl::payload_types()) {
        s += "  " + std::string(t.name) + std::string(16 - std::string(t.name).size(), ' ') +
             t.summary + "\n";
    }
    s += "or the name of a descriptor table (see pcctl tables), e.g. port_cmd_hdr_tbl.\n";
    return s;
}

const char *const kExitFooter =
    "\nExit status: 0 success, 1 the payload or a file was refused, 2 usage error.";

// Parses "A:B" of two unsigned numbers; false for anything else.
bool pair_of(const std::string &s, unsigned *a, unsigned *b) {
    // The extra %c finds text after the second number: "4:64" converts two items and passes,
    // "4:64x" converts three and fails. The search for '-' is needed because %u takes a minus sign
    // and wraps the value.
    char tail = 0;
    return std::sscanf(s.c_str(), "%u:%u%c", a, b, &tail) == 2 && s.find('-') == std::string::npos;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"pcctl: the port client library on a workstation", "pcctl"};
    // Zero subcommands must pass the parser, since pcctl --version stands alone. A bare pcctl is
    // refused at the end of main instead.
    app.require_subcommand(0, 1);
    // Lets options of the main command, such as -q and -v, also stand after the subcommand.
    app.fallthrough();
    app.footer(std::string("Run pcctl SUBCOMMAND --help for the options of each subcommand.") +
               kExitFooter);
    // The flags write straight into this shared object, so the run functions see them without a
    // parameter.
    pcctl::Ui &ui = pcctl::ui();
    bool version = false;
    app.add_flag("--version", version, "Print the version and the library files loaded");
    app.add_flag("-q,--quiet", ui.quiet, "Print nothing; only the exit status tells");
    app.add_flag("-v,--verbose", ui.verbose, "Say which input form was read");

    std::string table;
    bool tables_json = false;
    auto *tables = app.add_subcommand(
        "tables", "List every descriptor table: type name, struct size and named rows");
    tables->add_option("NAME", table, "Only this table (name with or without _tbl)");
    tables->add_flag("--json", tables_json, "Print the tables as JSON");

    pcctl::DecodeOptions dec;
    auto *decode = app.add_subcommand("decode", "Decode a payload field by field");
    decode->add_option("TYPE", dec.type, "Payload type or table name")->required();
    decode->add_option("FILE", dec.input, "Input file, - for standard input (default)");
    bool in_hex = false;
    bool in_dump = false;
    bool in_bin = false;
    auto *dhex = decode->add_flag("--hex", in_hex, "The input is plain hex text");
    auto *ddump = decode->add_flag("--dump", in_dump,
                                   "The input is a dump with offsets (xxd, od -A x -t x1, ...)");
    auto *dbin = decode->add_flag("--bin", in_bin, "The input is binary");
    // An exclusion works in both directions, and excludes() returns the option it was called on.
    // These two statements therefore cover all three pairs, and at most one of the flags is set
    // after parsing.
    dhex->excludes(dbin)->excludes(ddump);
    ddump->excludes(dbin);
    decode->add_flag("--json", dec.json, "Print the JSON form that encode reads");
    decode->footer(types_footer() +
                   "\nWithout --hex, --dump or --bin the form is told from the input (-v says "
                   "which was read): binary,\nplain hex, or a dump whose lines start with "
                   "offsets.");

    pcctl::EncodeOptions enc;
    auto *encode = app.add_subcommand("encode", "Build a payload from the JSON form of decode");
    encode->add_option("TYPE", enc.type, "Payload type or table name")->required();
    encode->add_option("FILE", enc.input, "JSON input, - for standard input (default)");
    encode->add_option("-o,--output", enc.output, "Write to this file instead of standard output");
    encode->add_flag("--hex", enc.hex, "Write hex text instead of binary");
    bool encode_json = false;
    encode->add_flag("--json", encode_json, "Report a failure as a JSON object too");
    encode->footer(types_footer());

    std::string template_type;
    auto *templ = app.add_subcommand(
        "template", "Print a JSON skeleton of a payload type that encode accepts as it stands");
    templ->add_option("TYPE", template_type, "Payload type or table name")->required();
    templ->footer(types_footer());

    std::string enum_list;
    bool enums_json = false;
    auto *enums = app.add_subcommand(
        "enums", "List the port commands, event ids, entry types and link speeds by name");
    enums->add_option("LIST", enum_list, "port-commands, events, entry-types or speeds");
    enums->add_flag("--json", enums_json, "Print the lists as JSON");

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
    bool show_json = false;
    showc->add_flag("--json", show_json, "Print the display's lines as JSON");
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
    bool cli_json = false;
    clic->add_flag("--json", cli_json, "Print what the handler did as JSON");
    clic->footer("\nCard files and history files are described in docs/pcctl.md.");

    auto *demo = app.add_subcommand("demo", "A tour of the library on the simulated line card");

    // -q and --json apply to the errors of the command line itself too.
    for (int i = 1; i < argc; ++i) {
        // This runs before app.parse because the two error returns below, for an unknown
        // subcommand and for a failed parse, would otherwise not know about quiet or JSON output.
        // The words are compared as they stand, wherever they occur on the line.
        const std::string a = argv[i];
        ui.quiet = ui.quiet || a == "-q" || a == "--quiet";
        ui.json = ui.json || a == "--json";
    }

    // A first word that is no subcommand is named as such (CLI11 would only say that a
    // subcommand is required, or that an argument was not expected).
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The main command has flags only and no option that takes a value, so the first word
        // without a dash must be the subcommand. If such an option is added at this level, its
        // value would be taken for a subcommand here.
        if (a.empty() || a[0] == '-') {
            continue;
        }
        std::string names;
        bool known = false;
        // Given a filter, get_subcommands returns the registered subcommands. Without one it
        // returns those already parsed, and nothing has been parsed yet.
        for (const CLI::App *s : app.get_subcommands([](const CLI::App *) { return true; })) {
            names += (names.empty() ? "" : ", ") + s->get_name();
            known = known || s->get_name() == a;
        }
        if (!known) {
            return pcctl::usage_error("unknown subcommand '" + a + "' (subcommands: " + names +
                                      ")");
        }
        // Later words are arguments of the subcommand and are left to the parser.
        break;
    }

    try {
        // The order of the handlers matters: Success and ExtrasError both derive from ParseError,
        // so a ParseError handler placed first would turn --help into a usage error.
        app.parse(argc, argv);
    } catch (const CLI::Success &e) {
        return app.exit(e);  // --help
    } catch (const CLI::ExtrasError &e) {
        std::string what = e.what();
        const std::string prefix = "The following argument";
        const size_t colon = what.find(':');
        // The prefix stops before the plural "s", so it matches the message for one argument and
        // for several. The text after the colon keeps its leading space. A message with another
        // wording is passed on unchanged.
        if (what.rfind(prefix, 0) == 0 && colon != std::string::npos) {
            what = "unknown option or argument:" + what.substr(colon + 1);
        }
        return pcctl::usage_error(what + " (pcctl --help, pcctl SUBCOMMAND --help)");
    } catch (const CLI::ParseError &e) {
        return pcctl::usage_error(std::string(e.what()) + " (pcctl SUBCOMMAND --help)");
    }

    // Standard output goes to /dev/null for the rest of the run, so no run function has to test
    // quiet before printing there. It must happen before the first of them is called.
    if (ui.quiet && std::freopen("/dev/null", "w", stdout) == nullptr) {
        return pcctl::kExitUsage;
    }
    // Tested ahead of the subcommands, so --version wins when both are given.
    if (version) {
        return pcctl::run_version();
    }
    if (tables->parsed()) {
        // The scan above set ui.json for errors of the command line itself. From here on the
        // parsed flag of the chosen subcommand decides, and every branch that has such a flag
        // overwrites the scanned value.
        ui.json = tables_json;
        return pcctl::run_tables(table);
    }
    if (decode->parsed()) {
        ui.json = dec.json;
        // The exclusions declared above leave at most one flag set, so the order of these tests
        // has no effect. With none set the form is told from the input.
        dec.form = in_hex    ? pcctl::InputForm::hex
                   : in_dump ? pcctl::InputForm::dump
                   : in_bin  ? pcctl::InputForm::binary
                             : pcctl::InputForm::automatic;
        return pcctl::run_decode(dec);
    }
    if (encode->parsed()) {
        ui.json = encode_json;
        return pcctl::run_encode(enc);
    }
    if (templ->parsed()) {
        // A template has no --json flag because JSON is its only form of output.
        ui.json = true;
        return pcctl::run_template(template_type);
    }
    if (enums->parsed()) {
        ui.json = enums_json;
        return pcctl::run_enums(enum_list);
    }
    if (showc->parsed()) {
        ui.json = show_json;
        // Taken from the number of times the option was given, not from its value, so that an
        // explicit --port 0 counts as a choice of port.
        show.has_port = port->count() != 0;
        return pcctl::run_show(show);
    }
    if (clic->parsed()) {
        ui.json = cli_json;
        if (!breakout.empty()) {
            unsigned count = 0;
            unsigned ports = 0;
            // The count is narrowed to 16 bits below, so a larger one is refused here instead of
            // being cut off. "4:64" gives a count of 4 and 64 CLI ports.
            if (!pair_of(breakout, &count, &ports) || count > 0xFFFF) {
                return pcctl::usage_error("--breakout takes COUNT:CLI_PORTS, e.g. 4:64");
            }
            cli.card.breakout = true;
            cli.card.bkout_count = static_cast<uint16_t>(count);
            cli.card.cli_ports = ports;
        }
        // With a card file the test is left out, because the breakout may come from that file and
        // it has not been read at this point.
        if (!maps.empty() && breakout.empty() && cli.card_file.empty()) {
            return pcctl::usage_error("--map applies with --breakout (or a card file's breakout)");
        }
        for (const std::string &m : maps) {
            unsigned c = 0;
            unsigned h = 0;
            // CLI port 0 is refused. The hardware port is stored in 8 bits, so its limit must be
            // checked before the cast: 256 would otherwise become port 0.
            if (!pair_of(m, &c, &h) || c == 0 || c > 0xFFFF || h > 0xFF) {
                return pcctl::usage_error("--map takes CLI:HW, e.g. 5:4");
            }
            // The port count is known here only when no card file can set it. With 48 hardware
            // ports, 47 is accepted and 48 refused.
            if (cli.card_file.empty() && h >= cli.card.hw_ports) {
                return pcctl::usage_error("--map " + m + ": the card has hardware ports 0 to " +
                                          std::to_string(cli.card.hw_ports - 1));
            }
            cli.card.map.emplace_back(c, static_cast<uint8_t>(h));
        }
        return pcctl::run_cli(cli);
    }
    if (demo->parsed()) {
        return pcctl::run_demo();
    }
    // Reached when the parser accepted a line without a subcommand, for example pcctl alone or
    // pcctl -v.
    return pcctl::usage_error("a subcommand is required (pcctl --help lists them)");
}
