/*
 * Loads bytes from a file or standard input, works out whether they are raw binary, plain hex text
 * or a dump with offsets, and formats bytes back as hex. read_input collects the bytes unchanged,
 * and payload_from_input either obeys the form it is told or tries both text parsers and chooses
 * between their results. Failure is an empty optional, with a message if the caller passed an
 * error string, so an empty vector still counts as success. No state is kept between calls.
 */
#include "bytes_io.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hexdump.h"

namespace pcctl {

namespace {

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':';
}

}  // namespace

// Each token must hold whole bytes: "0x1234 ab" gives 12 34 ab, while "1 2" fails. Text with only
// separators and # comments succeeds with no bytes.
std::optional<std::vector<uint8_t>> parse_hex(std::string_view text, std::string *error) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (is_separator(c)) {
            ++i;
            continue;
        }
        if (c == '#') {
            // Stops on the newline itself, which the separator branch then skips.
            while (i < text.size() && text[i] != '\n') {
                ++i;
            }
            continue;
        }
        size_t start = i;
        while (i < text.size() && !is_separator(text[i]) && text[i] != '#') {
            ++i;
        }
        std::string_view token = text.substr(start, i - start);
        // The prefix is dropped per token, while start still points at its 0, so a bare "0x"
        // becomes empty and is reported at the right place.
        if (token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
            token.remove_prefix(2);
        }
        // The even length also keeps token[k + 1] in range in the loop below.
        if (token.empty() || token.size() % 2 != 0) {
            if (error != nullptr) {
                // Appended piece by piece: GCC 12 at -O3 raises a false -Wrestrict on
                // "literal" + std::string(view) + "literal".
                std::string e = position_of(text, start);
                if (token.empty()) {
                    e += ": a hex token has no digits";
                } else {
                    e += ": \"";
                    e += token;
                    e += "\" has an odd number of hex digits";
                }
                *error = std::move(e);
            }
            return std::nullopt;
        }
        for (size_t k = 0; k < token.size(); k += 2) {
            const int hi = hex_value(token[k]);
            const int lo = hex_value(token[k + 1]);
            if (hi < 0 || lo < 0) {
                if (error != nullptr) {
                    // The offset comes from the pointers because the token may have lost its
                    // prefix. For "0x1g" it is 2 + 0 + 1 = 3, the g.
                    const size_t at =
                        static_cast<size_t>(token.data() - text.data()) + k + (hi < 0 ? 0 : 1);
                    std::string e = position_of(text, at);
                    e += ": '";
                    e += text[at];
                    e += "' is not a hex digit";
                    *error = std::move(e);
                }
                return std::nullopt;
            }
            out.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
    }
    return out;
}

namespace {

// Any byte above 0x7E makes the input binary, so text with UTF-8 accents does too. Empty input
// passes.
bool printable(const std::vector<uint8_t> &raw) {
    for (uint8_t b : raw) {
        if (b != '\n' && b != '\r' && b != '\t' && (b < 0x20 || b > 0x7E)) {
            return false;
        }
    }
    return true;
}

void say(std::string *form_read, const std::string &form) {
    if (form_read != nullptr) {
        *form_read = form;
    }
}

}  // namespace

bool looks_like_hex(const std::vector<uint8_t> &raw) {
    if (!printable(raw)) {
        return false;
    }
    const std::string_view text(reinterpret_cast<const char *>(raw.data()), raw.size());
    auto bytes = parse_hex(text, nullptr);
    // Blank or comment-only text parses without error, so at least one byte is required.
    return bytes.has_value() && !bytes->empty();
}

std::optional<std::vector<uint8_t>> payload_from_input(const std::vector<uint8_t> &raw,
                                                       InputForm form, std::string *error,
                                                       std::string *form_read) {
    const std::string_view text(reinterpret_cast<const char *>(raw.data()), raw.size());
    switch (form) {
        case InputForm::binary:
            say(form_read, "binary");
            return raw;
        case InputForm::hex:
            // Set before parsing, so the form is reported even when the hex turns out to be bad;
            // the dump case reports it only on success.
            say(form_read, "plain hex");
            return parse_hex(text, error);
        case InputForm::dump: {
            auto d = parse_dump(text, error);
            if (!d) {
                return std::nullopt;
            }
            say(form_read, d->kind);
            return std::move(d->bytes);
        }
        case InputForm::automatic:
            break;
    }
    if (raw.empty() || !printable(raw)) {
        say(form_read, "binary");
        return raw;
    }
    std::string hex_error;
    std::string dump_error;
    auto plain = parse_hex(text, &hex_error);
    auto dump = parse_dump(text, &dump_error);
    // Offsets can themselves be valid hex, so a dump may also parse as plain hex. Two or more dump
    // lines settle it for the dump; a single line wins only if plain hex failed.
    if (dump && (!plain || dump->lines >= 2)) {
        say(form_read, dump->kind);
        return std::move(dump->bytes);
    }
    if (dump && plain) {
        if (error != nullptr) {
            *error = "the input reads as plain hex (" + std::to_string(plain->size()) +
                     " bytes) and as a dump with offsets (" + std::to_string(dump->bytes.size()) +
                     " bytes); say which with --hex or --dump";
        }
        return std::nullopt;
    }
    if (plain) {
        say(form_read, "plain hex");
        return plain;
    }
    // Neither parser accepted the text, so the message comes from the one whose format the text
    // resembles.
    if (error != nullptr) {
        *error = starts_like_dump(text) ? "not a dump with offsets: " + dump_error
                                        : "not hex: " + hex_error;
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> read_input(const std::string &path, std::string *error) {
    // A file really named "-" has to be given as "./-".
    const bool from_stdin = path.empty() || path == "-";
    FILE *f = from_stdin ? stdin : std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        if (error != nullptr) {
            *error = "cannot open " + path + ": " + std::strerror(errno);
        }
        return std::nullopt;
    }
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out.insert(out.end(), buf, buf + n);
    }
    // fread returns 0 both at the end and on an error, so the flag tells them apart. It must be
    // read before fclose, after which the stream can't be used.
    const bool failed = std::ferror(f) != 0;
    if (!from_stdin) {
        std::fclose(f);
    }
    if (failed) {
        if (error != nullptr) {
            *error = "cannot read " + (from_stdin ? std::string("standard input") : path);
        }
        // Bytes read before the error are dropped, so a partial input is not passed on as
        // complete.
        return std::nullopt;
    }
    return out;
}

// A per_line of 0 puts everything on one line. Separators go only between bytes: three bytes at
// two per line give "00 1b", a newline and "21", with nothing after it.
std::string to_hex(const uint8_t *data, size_t len, size_t per_line) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(len * 3);
    for (size_t i = 0; i < len; ++i) {
        if (i != 0) {
            s += (per_line != 0 && i % per_line == 0) ? '\n' : ' ';
        }
        s += digits[data[i] >> 4];
        s += digits[data[i] & 0xF];
    }
    return s;
}

}  // namespace pcctl
