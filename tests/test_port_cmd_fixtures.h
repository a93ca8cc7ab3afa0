// Builders of port command records and requests for the port command tests.
#ifndef TEST_PORT_CMD_FIXTURES_H
#define TEST_PORT_CMD_FIXTURES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pc_bytes.h"
#include "pc_port_cmd.h"

namespace pctest {

using Bytes = std::vector<uint8_t>;

// Appends into a new vector of the whole size: growing the vector in place (by a range insert
// or a resize) makes GCC 12 at -O3 lose track of the new size and warn of writes past the old
// one. The fixtures are small; the copies cost nothing that matters.
inline void append(Bytes &b, const Bytes &tail) {
    Bytes out(b.size() + tail.size());
    std::copy(b.begin(), b.end(), out.begin());
    std::copy(tail.begin(), tail.end(), out.begin() + static_cast<std::ptrdiff_t>(b.size()));
    b.swap(out);
}

inline void put32(Bytes &b, uint32_t v) {
    Bytes w(4);
    pc::store_be32(w.data(), v);
    append(b, w);
}

// `size` bytes counting up from `seed` (never 0, so a dropped byte shows).
inline Bytes pattern(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) {
        b[i] = static_cast<uint8_t>(seed + i) | 1u;
    }
    return b;
}

// A port_cfg_cmd_t carrying command `id`: the bytes of its record filled, the rest zero.
inline Bytes cfg_cmd(uint32_t id, uint32_t record_size, uint8_t seed) {
    Bytes b(PORT_CFG_CMD_SIZE, 0);
    const Bytes p = pattern(record_size, seed);
    std::copy(p.begin(), p.end(), b.begin());
    pc::store_be32(b.data(), id);
    return b;
}

struct Entry {
    uint32_t word1, word2;
    std::vector<Bytes> cmds;
};

// An interface configuration request: head, entries, then the affected-interface list.
inline Bytes if_cfg_request(uint32_t word, const std::vector<Entry> &entries,
                            const std::vector<uint32_t> &aff) {
    Bytes b;
    put32(b, static_cast<uint32_t>(entries.size()));
    put32(b, word);
    for (const Entry &e : entries) {
        put32(b, e.word1);
        put32(b, e.word2);
        put32(b, static_cast<uint32_t>(e.cmds.size()));
        for (const Bytes &c : e.cmds) {
            append(b, c);
        }
    }
    put32(b, static_cast<uint32_t>(aff.size()));
    for (uint32_t w : aff) {
        put32(b, w);
    }
    return b;
}

// A queue-index map request with `a` interface-index entries and `b` map entries.
inline Bytes vqi_map_request(uint32_t word, uint32_t a, uint32_t b, uint8_t seed) {
    Bytes r;
    put32(r, word);
    put32(r, a);
    for (uint32_t i = 0; i < a; ++i) {
        append(r, pattern(10, static_cast<uint8_t>(seed + 10 * i)));
    }
    put32(r, 0x38383838u);  // tag 38 word
    put32(r, b);
    for (uint32_t i = 0; i < b; ++i) {
        Bytes e = pattern(12, static_cast<uint8_t>(seed + 7 * i));
        e[9] = e[10] = e[11] = 0;  // carried by no row
        append(r, e);
    }
    return r;
}

// Frees a buffer that the library allocated from the process heap.
struct HeapBuffer {
    uint8_t *p = nullptr;
    ~HeapBuffer() { std::free(p); }
};

}  // namespace pctest

#endif  // TEST_PORT_CMD_FIXTURES_H
