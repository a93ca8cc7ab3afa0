// Unsigned numbers in the tool's text inputs (card files, history files, shell parameters).
#ifndef PCCTL_NUMBERS_H
#define PCCTL_NUMBERS_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace pcctl {

// The whole of `s` as an unsigned number in C notation (decimal, 0x hex or 0 octal) of at
// most `max`; no sign. False, *out untouched, for anything else.
inline bool parse_unsigned(const std::string &s, uint64_t max, uint64_t *out) {
    if (s.empty() || s[0] == '-' || s[0] == '+') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (*end != '\0' || errno != 0 || v > max) {
        return false;
    }
    *out = v;
    return true;
}

}  // namespace pcctl

#endif  // PCCTL_NUMBERS_H
