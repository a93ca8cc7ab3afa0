// The names that payloads and histories carry as numbers: port commands, history event ids,
// history entry types and link speeds, as the library names them.
#ifndef PCCTL_ENUMS_H
#define PCCTL_ENUMS_H

#include <cstdint>
#include <string>
#include <vector>

namespace pcctl {

struct EnumValue {
    std::string name;
    uint64_t value;
};

struct EnumList {
    const char *name;     // e.g. "port-commands"
    const char *summary;  // one line
    std::vector<EnumValue> values;
};

// Every list, in the order pcctl enums prints them.
const std::vector<EnumList> &enum_lists();

// The link speeds (Mb/s) that the history printer names, with their names.
const std::vector<EnumValue> &speed_names();

}  // namespace pcctl

#endif  // PCCTL_ENUMS_H
