// Byte-wise big-endian access to packed records, which may sit at any address.
#ifndef PC_BYTES_H
#define PC_BYTES_H

#include <cstdint>

namespace pc {

inline uint16_t load_be16(const void *p) {
    const auto *b = static_cast<const uint8_t *>(p);
    // Both bytes are promoted to int before the shift, so the high byte is not lost: 0x12, 0x34
    // gives 0x1234.
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

inline uint32_t load_be32(const void *p) {
    const auto *b = static_cast<const uint8_t *>(p);
    // Each byte is widened before its shift; a plain uint8_t would become a signed int, and 0x80
    // << 24 does not fit in one.
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

inline uint64_t load_be64(const void *p) {
    const auto *b = static_cast<const uint8_t *>(p);
    // The high word must be 64 bits wide before the shift, because shifting a 32-bit value by 32
    // is undefined.
    return (uint64_t{load_be32(b)} << 32) | load_be32(b + 4);
}

inline void store_be16(void *p, uint16_t v) {
    auto *b = static_cast<uint8_t *>(p);
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
}

inline void store_be32(void *p, uint32_t v) {
    auto *b = static_cast<uint8_t *>(p);
    b[0] = static_cast<uint8_t>(v >> 24);
    b[1] = static_cast<uint8_t>(v >> 16);
    b[2] = static_cast<uint8_t>(v >> 8);
    b[3] = static_cast<uint8_t>(v);
}

inline void store_be64(void *p, uint64_t v) {
    auto *b = static_cast<uint8_t *>(p);
    store_be32(b, static_cast<uint32_t>(v >> 32));
    store_be32(b + 4, static_cast<uint32_t>(v));
}

}  // namespace pc

#endif  // PC_BYTES_H
