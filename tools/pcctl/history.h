// History files: records of the port client's history buffers, one a line, loaded into the
// host history store (format in docs/pcctl.md).
#ifndef PCCTL_HISTORY_H
#define PCCTL_HISTORY_H

#include <cstdint>
#include <string>
#include <vector>

namespace pcctl {

struct HistRecord {
    uint32_t event = 0;
    uint32_t sec = 0;
    uint32_t usec = 0;
    uint32_t buffer_id = 0;
    std::vector<uint8_t> payload;
};

// Buffer ids of the per-port logs of hardware port `port` (from 0).
constexpr uint32_t eth_log_buffer(uint32_t port) {
    return 0x20000u | (port & 0xFFFFu);
}
constexpr uint32_t opal_log_buffer(uint32_t port) {
    return 0x80020000u | (port & 0xFFFFu);
}

// Parses a history file; false with `error` ("name:line: what").
bool parse_history(const std::string &text, const std::string &name, std::vector<HistRecord> &out,
                   std::string *error);

// One field of a history file line: EVENT (a name of pc_log_event_t or a number) and
// BUFFER (a log name, a buffer number, a buffer id, or eth:N / opal:N); false for text that
// is not of that form.
bool parse_history_event(const std::string &text, uint32_t *event);
bool parse_history_buffer(const std::string &text, uint32_t *buffer_id);

// The built-in sample history, in the file format.
const std::string &sample_history();

// Adds the records to the host history store of the port client (component 323); false
// with `error` when the store refuses one.
bool load_history(const std::vector<HistRecord> &records, std::string *error);

}  // namespace pcctl

#endif  // PCCTL_HISTORY_H
