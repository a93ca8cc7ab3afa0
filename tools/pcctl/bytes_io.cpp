#include "bytes_io.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pcctl {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':';
}

}  // namespace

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
        if (token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
            token.remove_prefix(2);
        }
        if (token.empty() || token.size() % 2 != 0) {
            if (error != nullptr) {
                *error = "hex token at character " + std::to_string(start) +
                         (token.empty() ? " has no digits" : " has an odd number of digits");
            }
            return std::nullopt;
        }
        for (size_t k = 0; k < token.size(); k += 2) {
            const int hi = hex_digit(token[k]);
            const int lo = hex_digit(token[k + 1]);
            if (hi < 0 || lo < 0) {
                if (error != nullptr) {
                    *error = "not a hex digit at character " +
                             std::to_string(start + k + (hi < 0 ? 0 : 1));
                }
                return std::nullopt;
            }
            out.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
    }
    return out;
}

bool looks_like_hex(const std::vector<uint8_t> &raw) {
    for (uint8_t b : raw) {
        if (b != '\n' && b != '\r' && b != '\t' && (b < 0x20 || b > 0x7E)) {
            return false;
        }
    }
    const std::string_view text(reinterpret_cast<const char *>(raw.data()), raw.size());
    auto bytes = parse_hex(text, nullptr);
    return bytes.has_value() && !bytes->empty();
}

std::optional<std::vector<uint8_t>> payload_from_input(const std::vector<uint8_t> &raw,
                                                       InputForm form, std::string *error) {
    if (form == InputForm::automatic) {
        form = looks_like_hex(raw) ? InputForm::hex : InputForm::binary;
    }
    if (form == InputForm::binary) {
        return raw;
    }
    const std::string_view text(reinterpret_cast<const char *>(raw.data()), raw.size());
    return parse_hex(text, error);
}

std::optional<std::vector<uint8_t>> read_input(const std::string &path, std::string *error) {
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
    const bool failed = std::ferror(f) != 0;
    if (!from_stdin) {
        std::fclose(f);
    }
    if (failed) {
        if (error != nullptr) {
            *error = "cannot read " + (from_stdin ? std::string("standard input") : path);
        }
        return std::nullopt;
    }
    return out;
}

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
