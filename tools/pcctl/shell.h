// The shell's side: parsed commands built from pcctl's options, the handlers by name, and
// the history display that lays out what the library's printer prints.
#ifndef PCCTL_SHELL_H
#define PCCTL_SHELL_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "card.h"
#include "pc_cli.h"
#include "pc_host.h"

namespace pcctl {

// A cli_parsed_cmd_t and the parameters and values it points to.
class ParsedCommand {
  public:
    ParsedCommand(uint32_t cmd_id, int32_t reply_q = -1, uint32_t bind_selector = 0);
    ParsedCommand(const ParsedCommand &) = delete;
    ParsedCommand &operator=(const ParsedCommand &) = delete;

    void add_int(uint32_t id, int32_t value);
    void add_string(uint32_t id, const std::string &value);
    void add_ranges(uint32_t id, const std::vector<cli_port_range_t> &ranges);
    // ID:TYPE:VALUE with TYPE int, str or range ("1-4,7"); false with `error`.
    bool add_param(const std::string &param_text, std::string *error);

    cli_parsed_cmd_t *get() { return &cmd_; }

  private:
    void add(uint32_t id, uint32_t type, void *value);
    cli_parsed_cmd_t cmd_{};
    std::vector<std::unique_ptr<cli_cmd_param_t>> params_;
    std::vector<std::unique_ptr<uint8_t[]>> values_;
};

using handler_fn = uint32_t (*)(cli_parsed_cmd_t *);

struct Handler {
    const char *name;
    handler_fn fn;
    const char *summary;
};

// Every shell handler of the library.
const std::vector<Handler> &handlers();
const Handler *find_handler(const std::string &name);

// One field of a debug request's parameter block: a single word, or a list of words (only
// the ones that the count before it announces, at most the block's room).
struct DumpField {
    std::string name;
    bool list = false;
    bool is_signed = false;       // list elements are signed 32-bit words
    bool hex = false;             // a single word shown in hexadecimal
    std::vector<int64_t> values;  // one value for a single word
};

// The parameter block of a recorded debug request, field by field: the layout of the
// request's dump when pcctl knows it (and the block has its size), else word by word.
std::vector<DumpField> dump_fields(const pc_host_dump_call_t &call);

// The recorded debug requests from index `first` on, each with its parameter block
// decoded field by field.
std::string describe_dumps(uint32_t first);

// Runs `show` with the library's printer installed for the port client and returns what
// was printed, each record ending on a line end (table rows have none of their own), and
// the result of `show`.
struct Display {
    std::string text;
    uint32_t status = 0;
};
Display display(const std::function<uint32_t()> &show);

// Installs the library's printer in the host history service for the port client.
void install_printer();

// The history logs that `show_log` shows, in the order of pcctl show's help.
const std::vector<std::string> &log_names();

// Shows history log `log` (a name of log_names()) through the library's printer: a card log,
// or a per-port event log of one port (`has_port`) or of every port, in CLI numbering or
// with `hw` hardware numbering. False with `error` for an unknown log or options that do
// not apply to it; else the display and the show's result in `out`.
bool show_log(const std::string &log, bool has_port, uint32_t port, bool hw, Display *out,
              std::string *error);

// Whether `port` names a port of the card for a per-port log: CLI ports count from 1 up to
// the card's CLI ports (its hardware ports without breakout), hardware numbering (`hw`) from 1
// up to the hardware ports. False with `error` ("N: the card has CLI ports 1 to M").
bool log_port_on_card(const Card &card, uint32_t port, bool hw, std::string *error);

}  // namespace pcctl

#endif  // PCCTL_SHELL_H
