// The text forms of a payload that engineers paste: plain hex, and dumps whose lines start
// with the offset of their first byte (xxd's default form, od -A x -t x1, and the
// "0000  00 01 ..." form of packet tools), told apart by their offsets.
#ifndef PCCTL_HEXDUMP_H
#define PCCTL_HEXDUMP_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pcctl {

// The value of a hex digit (either case), or -1 for any other character.
int hex_value(char c);

// Line and column (from 1) of character `index` of `text`.
std::string position_of(std::string_view text, size_t index);

// A dump with offsets: every line (blank lines and lines starting with '#' aside) is an
// offset of 4 to 8 hex digits (optional 0x, optional ':'), then the line's bytes as hex
// groups of 2 to 16 digits, then optionally a text column after two or more blanks. The
// first offset is 0 and each next offset is the byte count so far; od's "*" (lines like
// the one before, left out) and its closing line (the total, alone) are read. `kind` gets
// "xxd dump", "od dump" or "hex dump with offsets"; `lines` the number of lines with bytes.
// Empty with `error` (line and column) when the text is not of that form.
struct Dump {
    std::vector<uint8_t> bytes;
    std::string kind;
    size_t lines = 0;
};
std::optional<Dump> parse_dump(std::string_view text, std::string *error);

// Whether the text's first line starts as a dump's would (an offset, then ':' or a gap).
bool starts_like_dump(std::string_view text);

}  // namespace pcctl

#endif  // PCCTL_HEXDUMP_H
