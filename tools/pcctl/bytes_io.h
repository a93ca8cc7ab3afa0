// Reading and writing payloads: binary or hexadecimal text, from a file or standard input.
#ifndef PCCTL_BYTES_IO_H
#define PCCTL_BYTES_IO_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pcctl {

// How a payload's input is read: told apart from what it holds, plain hex text, a dump
// with offsets (hexdump.h), or raw binary.
enum class InputForm { automatic, hex, dump, binary };

// Bytes of hexadecimal text: tokens separated by blanks, commas or colons, each an even
// number of hex digits with an optional 0x prefix; '#' starts a comment up to the line end.
// Empty when the text is not of that form (and `error` says why).
std::optional<std::vector<uint8_t>> parse_hex(std::string_view text, std::string *error);

// Whether raw input bytes read as hexadecimal text (every byte printable or blank, and
// parse_hex accepts them). Binary payloads practically never do; --bin forces binary.
bool looks_like_hex(const std::vector<uint8_t> &raw);

// The payload from raw input in the given form. Automatic: binary unless every byte is
// printable text; text is a dump when it reads as one over two or more lines (the offsets
// confirm it), plain hex when it reads only as that; text that reads as both on one line is
// refused, naming --hex and --dump. `form_read` gets the form that was read.
std::optional<std::vector<uint8_t>> payload_from_input(const std::vector<uint8_t> &raw,
                                                       InputForm form, std::string *error,
                                                       std::string *form_read = nullptr);

// Whole contents of a file, or of standard input for "-" or an empty path.
std::optional<std::vector<uint8_t>> read_input(const std::string &path, std::string *error);

// Lower-case hex, `per_line` bytes a line separated by blanks (0: one line, no breaks).
std::string to_hex(const uint8_t *data, size_t len, size_t per_line = 0);
inline std::string to_hex(const std::vector<uint8_t> &v, size_t per_line = 0) {
    return to_hex(v.data(), v.size(), per_line);
}

}  // namespace pcctl

#endif  // PCCTL_BYTES_IO_H
