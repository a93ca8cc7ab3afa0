// Shared pieces of the fuzz targets: the target declaration, the property check, a reader
// of the fuzz input and exact-size buffers.
//
// A target is written once and built two ways:
//   - as a libFuzzer target (fuzz/CMakeLists.txt): PC_FUZZ_TARGET defines
//     LLVMFuzzerTestOneInput and a failed PC_FUZZ_CHECK aborts with its expression;
//   - inside the replay test (tests/test_fuzz_replay.cpp, PC_FUZZ_REPLAY defined): the target
//     registers itself under its name, and a failed check is recorded for the test to report.
// The name of a target is also the name of its corpus and regression directories.
#ifndef PC_FUZZ_SUPPORT_H
#define PC_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace pcfuzz {

using target_fn = int (*)(const uint8_t *data, size_t size);

struct target {
    const char *name;
    target_fn fn;
};

// Every target registered in this process (replay builds).
inline std::vector<target> &registry() {
    static std::vector<target> targets;
    return targets;
}

struct registrar {
    registrar(const char *name, target_fn fn) { registry().push_back({name, fn}); }
};

// Failed checks of the current input (replay builds).
inline std::vector<std::string> &failures() {
    static std::vector<std::string> list;
    return list;
}

inline void check_failed(const char *file, int line, const char *expr) {
    char text[512];
    std::snprintf(text, sizeof text, "%s:%d: property violated: %s", file, line, expr);
#ifdef PC_FUZZ_REPLAY
    failures().push_back(text);
#else
    std::fprintf(stderr, "%s\n", text);
    std::abort();
#endif
}

// Reads the fuzz input front to back; past its end every read gives zeros.
class input {
  public:
    input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>((u8() << 8) | u8()); }
    uint32_t u32() {
        const uint32_t hi = u16();
        return (hi << 16) | u16();
    }
    bool flag() { return (u8() & 1u) != 0; }
    // Up to n bytes from the current position.
    size_t take(size_t n, const uint8_t **out) {
        const size_t k = n < size_ - pos_ ? n : size_ - pos_;
        *out = data_ + pos_;
        pos_ += k;
        return k;
    }
    const uint8_t *rest() const { return data_ + pos_; }
    size_t remaining() const { return size_ - pos_; }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// A heap buffer of exactly `size` usable bytes, so that a read or write one byte past it is
// caught. With `odd` the bytes start at an odd address (one byte into the allocation; the end
// stays the allocation's end), for the records that sit at any address. The allocation may
// fail under the fuzz builds' allocation cap: then ok() is false.
class buffer {
  public:
    buffer() = default;
    explicit buffer(size_t size, bool odd = false)
        : mem_(new (std::nothrow) uint8_t[size + (odd ? 1 : 0)]), size_(size) {
        data_ = mem_ ? mem_.get() + (odd ? 1 : 0) : nullptr;
        if (data_ != nullptr && size != 0) {
            std::memset(data_, 0, size);
        }
    }
    buffer(const uint8_t *src, size_t size, bool odd = false) : buffer(size, odd) {
        if (data_ != nullptr && size != 0) {
            std::memcpy(data_, src, size);
        }
    }
    bool ok() const { return data_ != nullptr; }
    uint8_t *data() const { return data_; }
    size_t size() const { return size_; }

  private:
    std::unique_ptr<uint8_t[]> mem_;
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

inline bool same_bytes(const void *a, const void *b, size_t n) {
    return n == 0 || std::memcmp(a, b, n) == 0;
}

// Records above this size (a few thousand entries) are not taken through the round trip: it
// would re-encode and decode every entry again, seconds of work per input that proves nothing
// a smaller count does not. The decoders themselves still see every size that the allocation
// cap lets through.
inline constexpr size_t kRoundTripMax = size_t{256} << 10;

}  // namespace pcfuzz

#define PC_FUZZ_CHECK(cond)                                    \
    do {                                                       \
        if (!(cond)) {                                         \
            ::pcfuzz::check_failed(__FILE__, __LINE__, #cond); \
        }                                                      \
    } while (0)

#ifdef PC_FUZZ_REPLAY
#define PC_FUZZ_TARGET(NAME)                                                    \
    static int pc_fuzz_##NAME(const uint8_t *data, size_t size);                \
    static const ::pcfuzz::registrar pc_fuzz_reg_##NAME{#NAME, pc_fuzz_##NAME}; \
    static int pc_fuzz_##NAME(const uint8_t *data, size_t size)
#else
#define PC_FUZZ_TARGET(NAME) extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
#endif

#endif  // PC_FUZZ_SUPPORT_H
