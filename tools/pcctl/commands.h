// The subcommands of pcctl. Each returns the process exit status.
#ifndef PCCTL_COMMANDS_H
#define PCCTL_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "bytes_io.h"
#include "card.h"

namespace pcctl {

// Exit statuses: success, the payload or a file was refused, a usage error.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

// How the tool reports, set from the command line before a subcommand runs.
struct Ui {
    bool json = false;     // the subcommand's --json: failures print a JSON object too
    bool quiet = false;    // -q: nothing on standard error (standard output is closed)
    bool verbose = false;  // -v: what input form was read, and other notes
};
Ui &ui();

int run_tables(const std::string &name);

struct DecodeOptions {
    std::string type;
    std::string input = "-";
    InputForm form = InputForm::automatic;
    bool json = false;
};
int run_decode(const DecodeOptions &opt);

struct EncodeOptions {
    std::string type;
    std::string input = "-";
    std::string output;  // empty: standard output
    bool hex = false;
};
int run_encode(const EncodeOptions &opt);

struct ShowOptions {
    std::string log;
    std::string history;  // empty: the built-in sample
    std::string card_file;
    bool has_port = false;
    uint32_t port = 0;
    bool hw = false;
    bool print_sample = false;
};
int run_show(const ShowOptions &opt);

struct CliOptions {
    std::string handler;
    uint32_t cmd_id = 0;
    std::vector<std::string> params;  // ID:TYPE:VALUE
    Card card;
    std::string card_file;
    int32_t reply_q = -1;
    uint32_t bind_selector = 0;
    uint32_t dump_status = 0;  // the simulated dump's answer
    std::string history;       // empty: the built-in sample
    bool list = false;
};
int run_cli(CliOptions opt);

int run_demo();

// Reads a whole text file ("-": standard input); false with `error`.
bool read_text(const std::string &path, std::string *text, std::string *error);

// Prints "pcctl: <message>" on standard error (and with --json {"error": {...}} on standard
// output) and returns kExitRefused, or kExitUsage for usage_error.
int fail(const std::string &message);
int usage_error(const std::string &message);

// Prints "pcctl: <message>" on standard error only (unless -q).
void say(const std::string &message);

int run_template(const std::string &type);

int run_enums(const std::string &which);

// "pcctl VERSION" and the library, engine and service files that the tool loaded.
int run_version();

}  // namespace pcctl

#endif  // PCCTL_COMMANDS_H
