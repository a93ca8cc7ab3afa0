// Name tables of the library's enumerations and their two lookups (library-internal).
#ifndef PC_ENUM_H
#define PC_ENUM_H

#include <cstdint>

namespace pc {

// One entry {value, name}; a table ends with {0, ""}.
struct enum_entry {
    uint32_t value;
    const char *name;
};

// Name of the first entry whose value is `value`, or null.
const char *enum_find(const enum_entry *table, uint32_t value);
// Value of the first entry whose name equals `text` ignoring ASCII case, or 0.
uint32_t enum_str2enum(const enum_entry *table, const char *text);

}  // namespace pc

#endif  // PC_ENUM_H
