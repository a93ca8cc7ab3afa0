// The subcommands of pcctl. Each returns the process exit status.
#ifndef PCCTL_COMMANDS_H
#define PCCTL_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "bytes_io.h"
#include "card.h"

namespace pcctl {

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

// Prints "pcctl: <message>" on standard error and returns 1.
int fail(const std::string &message);

}  // namespace pcctl

#endif  // PCCTL_COMMANDS_H
