// Count-then-entries framing shared by the security-tag and transceiver requests
// (library-internal).
//
// A request record is a big-endian 32-bit count followed by that many fixed-size entries;
// its payload is the count as a big-endian word followed by each entry's TLV encoding, back
// to back. The framing here sizes, encodes and decodes such payloads; each user brings its
// own entry codec, buffer source and decode rules, and its own operation names for the
// messages, which are printed only while use_printf is set.
//
// Every entry goes through its record family, one call per entry and step: X_get_tlv_sz to
// size, X_to_tlv to encode, X_to_struct then X_get_tlv_sz to decode and advance. The entries'
// tables have no counted array, so an entry decoded from any number of bytes fits its slot in
// the request record (checked once per call against the bound of pc_room.h).
//
// The framing is instantiated per codec (each codec is a constant that the functions take as
// a template argument), so that the calls to the family members are direct calls that the
// compiler binds inside the library. Whether messages are printed is read once per call.
#ifndef PC_COUNT_PAYLOAD_H
#define PC_COUNT_PAYLOAD_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pc_bytes.h"
#include "pc_room.h"
#include "pc_zel.h"

namespace pc::count_payload {

inline constexpr uint32_t kBadArg = 0x40E50003u;
inline constexpr uint32_t kNoMemory = 1u;
inline constexpr uint32_t kCountSize = 4u;
inline constexpr uint32_t kDumpMax = 32u;

// Prints on standard output while use_printf is set.
__attribute__((format(printf, 1, 2), noinline, cold)) inline void print(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}

// Prints on standard output while use_printf is set (the flag is tested inline).
#define PC_DEBUGF(...) PC_TRACEF(use_printf != 0, __VA_ARGS__)
// Prints on standard output when `on` (use_printf as the caller read it once).
#define PC_TRACEF(on, ...)                           \
    do {                                             \
        if (on) {                                    \
            ::pc::count_payload::print(__VA_ARGS__); \
        }                                            \
    } while (0)

inline int as_int(uint32_t v) {
    return static_cast<int>(static_cast<int32_t>(v));
}

// Adds `size` to *total; true when the sum does not fit in 32 bits (*total is then unusable).
inline bool add_overflows(uint32_t *total, uint32_t size) {
    return __builtin_add_overflow(*total, size, total);
}

// count x entry_size + 4, or 0 when that does not fit in 32 bits.
constexpr uint32_t record_size(uint32_t count, uint32_t entry_size) {
    const uint64_t size = uint64_t{count} * entry_size + kCountSize;
    return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

// One entry's codec: its size in the request record, its encoded size, its encoder (which
// never writes more than *free_count bytes) and its decoder (into `entry`, from `length`
// bytes at `tlv`) with the table it decodes by (null for a codec that only encodes). A codec
// is a constant that the framing takes as a template argument.
struct entry_codec {
    uint32_t entry_size;
    uint32_t (*tlv_size)(const uint8_t *entry);
    uint32_t (*encode)(const uint8_t *entry, uint8_t **cursor, uint32_t *free_count,
                       uint32_t *written);
    uint32_t (*decode)(uint8_t *entry, const uint8_t *tlv, uint32_t length);
    const pc_tlv_tbl_t *table;
    // For an encoding codec whose entries are encoded with one of two table sets (null when
    // there is one): which set an entry takes (true: `second`), and the codec of each set.
    // While nothing is printed, the encoder asks once per entry and call (for up to
    // kSetMemo entries) and both sizes and writes the entry with the set it was told.
    bool (*second_set)(const uint8_t *entry);
    const entry_codec *first;
    const entry_codec *second;
};

// Entries whose table set the encoder keeps for the call (one bit each, on the stack).
inline constexpr uint32_t kSetMemo = 4096;

// The request's own payload-size function (which prints under its own name).
using payload_size_fn = uint32_t (*)(const uint8_t *request);

// Where a buffer comes from and goes back to. `refused` (may be null) is told the size of an
// allocation that failed, before the framing's own message.
struct buffer_source {
    void *(*allocate)(uint32_t size);
    void (*release)(void *buffer);
    void (*refused)(uint32_t size);
};

// How a decoder differs between the requests.
struct decode_rules {
    // Record size of the request whose count the payload begins with (0: not computable).
    uint32_t (*record_size)(const uint8_t *payload);
    // The largest count accepted from a payload of `length` bytes (at least 4); a larger one
    // is refused with kBadArg before anything is allocated or written.
    uint32_t (*max_count)(uint32_t length);
    // The first call only allocates a zeroed record and returns 1; a second call decodes.
    bool return_after_allocating;
    // Decode only when the payload is longer than the count and stop once no bytes remain;
    // otherwise decode every one of the count's entries.
    bool stop_at_end_of_payload;
};

// The bytes of an entry that no row of its table carries (its gaps), as runs. A successful
// X_to_struct stores every field that the record's rows carry, so an entry decoded over
// whatever its slot held is, once its gaps are zeroed, what a decode into a zeroed slot
// gives; the decoder then writes each slot once instead of zeroing the whole record first.
class entry_gaps {
  public:
    static constexpr uint32_t kMaxEntry = 1024;
    static constexpr uint32_t kMaxRuns = 16;

    // Lists the gaps; false when they are not listed (an entry larger than kMaxEntry, a row that is
    // not a value, a fixed array or a nested record, a row past the entry, nesting deeper than
    // kMaxDepth, more than kMaxRuns runs): the decoder then zeroes the whole record first.
    entry_gaps(const pc_tlv_tbl_t *tbl, uint32_t entry_size) : listed_(collect(tbl, entry_size)) {}

    bool listed() const { return listed_; }
    // Whether a listed entry has no gap at all.
    bool empty() const { return count_ == 0; }

    void zero(uint8_t *entry) const {
        for (uint32_t i = 0; i < count_; ++i) {
            std::memset(entry + runs_[i].at, 0, runs_[i].len);
        }
    }

  private:
    static constexpr uint32_t kMaxDepth = 16;

    struct run {
        uint32_t at, len;
    };

    bool collect(const pc_tlv_tbl_t *tbl, uint32_t entry_size) {
        if (tbl == nullptr || entry_size > kMaxEntry) {
            return false;
        }
        uint64_t carried[kMaxEntry / 64] = {};
        if (!mark(tbl, 0, entry_size, carried, 0)) {
            return false;
        }
        for (uint32_t i = 0; i < entry_size;) {
            if (is_set(carried, i)) {
                ++i;
                continue;
            }
            const uint32_t begin = i;
            while (i < entry_size && !is_set(carried, i)) {
                ++i;
            }
            if (count_ == kMaxRuns) {
                return false;
            }
            runs_[count_++] = {begin, i - begin};
        }
        return true;
    }

    static bool is_set(const uint64_t *bits, uint32_t i) {
        return ((bits[i / 64] >> (i % 64)) & 1u) != 0;
    }

    static bool mark(const pc_tlv_tbl_t *tbl, uint32_t base, uint32_t size, uint64_t *bits,
                     uint32_t depth) {
        if (depth >= kMaxDepth) {
            return false;
        }
        for (const pc_tlv_row_t *row = pc_tlv_tbl_rows(tbl); !pc_tlv_row_is_end(row); ++row) {
            const uint64_t at = uint64_t{base} + row->offset;
            if (row->kind == PC_TLV_KIND_SINGLE && row->sub_tbl != nullptr) {
                if (at + row->sub_tbl->struct_size > size ||
                    !mark(row->sub_tbl, static_cast<uint32_t>(at), size, bits, depth + 1)) {
                    return false;
                }
            } else if (row->kind == PC_TLV_KIND_SINGLE || row->kind == PC_TLV_KIND_FIXED) {
                if (at + row->total > size) {
                    return false;
                }
                for (uint64_t i = at; i < at + row->total; ++i) {
                    bits[i / 64] |= uint64_t{1} << (i % 64);
                }
            } else {
                return false;
            }
        }
        return true;
    }

    run runs_[kMaxRuns] = {};
    uint32_t count_ = 0;
    bool listed_;
};

// Entry i of a request record (or of a record being decoded).
template <const entry_codec &Codec, typename Byte>
Byte *entry_at(Byte *request, uint32_t i) {
    return request + kCountSize + static_cast<size_t>(Codec.entry_size) * i;
}

// 4 plus each entry's encoded size, 0 when the total does not fit in 32 bits. The loop reads
// the count again from the record before each comparison.
template <const entry_codec &Codec>
uint32_t payload_size(const char *name, const uint8_t *request) {
    const bool trace = use_printf != 0;
    uint32_t total = kCountSize;
    PC_TRACEF(trace, "%s:After num_req tlv_size = %d\n", name, as_int(kCountSize));
    for (uint32_t i = 0; i < load_be32(request); ++i) {
        if (add_overflows(&total, Codec.tlv_size(entry_at<Codec>(request, i)))) {
            return 0;
        }
        PC_TRACEF(trace, "%s:After %d iter tlv_size = %d\n", name, as_int(i), as_int(total));
    }
    return total;
}

inline void dump_first_bytes(const uint8_t *buffer, uint32_t size) {
    dump_bytes(buffer, static_cast<int32_t>(size < kDumpMax ? size : kDumpMax));
}

// Encodes `request` into *payload_ptr, allocating it when it is null; `size_of` sizes it.
template <const entry_codec &Codec>
uint32_t encode(const char *name, const uint8_t *request, uint8_t **payload_ptr, uint32_t *size_ptr,
                payload_size_fn size_of, const buffer_source &source) {
    if (request == nullptr || size_ptr == nullptr || payload_ptr == nullptr) {
        return kBadArg;
    }
    const bool trace = use_printf != 0;
    bool allocated = false;
    uint32_t size;
    // The table set of each entry, asked once (see entry_codec::second_set): a bit per entry
    // (the words in use zeroed first) and how many entries take the second set.
    uint64_t sets[Codec.second_set != nullptr ? kSetMemo / 64 : 1];
    bool memo = false;
    uint32_t seconds = 0;
    const auto size_request = [&]() -> uint32_t {
        if constexpr (Codec.second_set != nullptr) {
            const uint32_t n = load_be32(request);
            if (!trace && n <= kSetMemo) {
                memo = true;
                std::memset(sets, 0, (size_t{n} + 63u) / 64u * sizeof sets[0]);
                uint32_t total = kCountSize;
                for (uint32_t i = 0; i < n; ++i) {
                    const uint8_t *entry = entry_at<Codec>(request, i);
                    uint32_t entry_size;
                    if (Codec.second_set(entry)) {
                        sets[i / 64] |= uint64_t{1} << (i % 64);
                        ++seconds;
                        entry_size = Codec.second->tlv_size(entry);
                    } else {
                        entry_size = Codec.first->tlv_size(entry);
                    }
                    if (add_overflows(&total, entry_size)) {
                        return 0;
                    }
                }
                return total;
            }
        }
        return size_of(request);
    };
    if (*payload_ptr == nullptr) {
        PC_TRACEF(trace, "Allocating memory\n");
        size = size_request();
        if (size < kCountSize) {
            return kBadArg;
        }
        *size_ptr = size;
        void *buffer = source.allocate(size);
        if (buffer == nullptr) {
            if (source.refused != nullptr) {
                source.refused(size);
            }
            *payload_ptr = nullptr;
            PC_TRACEF(trace, "No Memory to allocate\n");
            return kNoMemory;
        }
        std::memset(buffer, 0, size);
        *payload_ptr = static_cast<uint8_t *>(buffer);
        allocated = true;
    } else {
        const uint32_t buffer_size = *size_ptr;
        size = size_request();
        if (size < kCountSize) {
            return kBadArg;
        }
        *size_ptr = size;
        if (buffer_size < size) {
            PC_TRACEF(trace, "%s:Calculated size %d is not same as provided size %d \n", name,
                      as_int(size), as_int(buffer_size));
            return kBadArg;
        }
    }

    uint8_t *payload = *payload_ptr;
    uint8_t *cursor = payload;
    uint32_t free_count = size;
    const uint32_t count = load_be32(request);
    store_be32(cursor, count);
    cursor += kCountSize;
    free_count -= kCountSize;
    PC_TRACEF(trace, "after PC_HTNOL: free %d payload_size %d\n", as_int(free_count), as_int(size));

    // Writes every entry, each by encode_one(i, entry, &written).
    const auto write_entries = [&](auto encode_one) -> uint32_t {
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t written = 0;
            uint32_t status = encode_one(i, entry_at<Codec>(request, i), &written);
            if (status == 0 && written > free_count) {
                status = kBadArg;  // an encoder that claims more than the room it was given
            }
            if (status != 0) {
                if (allocated) {
                    source.release(payload);
                    *payload_ptr = nullptr;
                }
                return status;
            }
            free_count -= written;
            cursor += written;
            PC_TRACEF(trace, "%s:added in iter %d  bytes %d free tlv = %d\n", name, as_int(i),
                      as_int(written), as_int(free_count));
        }
        return 0;
    };
    uint32_t status;
    if constexpr (Codec.second_set != nullptr) {
        if (memo && seconds == 0) {
            // Every entry was told the first set.
            status = write_entries([&](uint32_t, const uint8_t *entry, uint32_t *written) {
                return Codec.first->encode(entry, &cursor, &free_count, written);
            });
        } else if (memo) {
            status = write_entries([&](uint32_t i, const uint8_t *entry, uint32_t *written) {
                return ((sets[i / 64] >> (i % 64)) & 1u) != 0
                           ? Codec.second->encode(entry, &cursor, &free_count, written)
                           : Codec.first->encode(entry, &cursor, &free_count, written);
            });
        } else {
            status = write_entries([&](uint32_t, const uint8_t *entry, uint32_t *written) {
                return Codec.encode(entry, &cursor, &free_count, written);
            });
        }
    } else {
        status = write_entries([&](uint32_t, const uint8_t *entry, uint32_t *written) {
            return Codec.encode(entry, &cursor, &free_count, written);
        });
    }
    if (status != 0) {
        return status;
    }

    PC_TRACEF(trace, "%s: dumping qbus payload ...\n", name);
    dump_first_bytes(payload, size);
    return 0;
}

// Decodes `payload` into *record_ptr, allocating it when it is null.
template <const entry_codec &Codec, typename Record>
uint32_t decode(const char *name, Record **record_ptr, uint32_t *size_ptr, const uint8_t *payload,
                uint32_t length, const buffer_source &source, const decode_rules &rules) {
    if (size_ptr == nullptr || payload == nullptr || record_ptr == nullptr) {
        return kBadArg;
    }
    if (length < kCountSize) {
        return kBadArg;
    }
    const uint32_t count = load_be32(payload);
    if (count > rules.max_count(length)) {
        return kBadArg;
    }
    // Each entry is decoded in its own slot of the record: the room it may take, whatever
    // its bytes, must fit the slot (the bound's terms taken once per process).
    static const room::terms entry_terms = room::terms_of(Codec.table);
    if (room::bound(entry_terms, length - kCountSize) > Codec.entry_size) {
        return kBadArg;
    }
    const bool trace = use_printf != 0;
    bool allocated = false;
    if (*record_ptr == nullptr) {
        const uint32_t size = rules.record_size(payload);
        if (size == 0) {
            return kBadArg;
        }
        *size_ptr = size;
        PC_TRACEF(trace, "Allocating Memory of size %d \n", as_int(size));
        void *buffer = source.allocate(size);
        if (buffer == nullptr) {
            if (source.refused != nullptr) {
                source.refused(size);
            }
            *record_ptr = nullptr;
            PC_TRACEF(trace, "NO memory to allocated\n");
            return kNoMemory;
        }
        *record_ptr = static_cast<Record *>(buffer);
        if (rules.return_after_allocating) {
            std::memset(buffer, 0, size);
            return kNoMemory;
        }
        allocated = true;  // zeroed below with the rest of the record
    } else {
        const uint32_t required = rules.record_size(payload);
        if (required == 0) {
            return kBadArg;
        }
        if (required > *size_ptr) {
            PC_TRACEF(trace, "%s: supplied size %d is less than required size %d\n", name,
                      as_int(*size_ptr), as_int(required));
            return kBadArg;
        }
    }

    auto *record = static_cast<uint8_t *>(static_cast<void *>(*record_ptr));
    const uint32_t record_bytes = *size_ptr;
    const auto fail = [&](uint32_t i, uint32_t status) {
        if (allocated) {
            source.release(record);
            *record_ptr = nullptr;
        }
        PC_TRACEF(trace, "%s: faile to convert to stuct iter %d ret=0x%x\n", name, as_int(i),
                  status);
        return status;
    };

    // The record is zeroed: the bytes after its entries at once, and each entry's slot either
    // with the rest (no gap list) or as it is decoded (its gaps), the slots left undecoded
    // when the loop ends (from_slot).
    const size_t slots_end = kCountSize + size_t{Codec.entry_size} * count;
    // The gaps of the codec's table, listed once per process (the library's tables are
    // constants).
    static const entry_gaps gaps(Codec.table, Codec.entry_size);
    const bool by_gaps = count != 0 && gaps.listed();
    std::memset(record + (by_gaps ? slots_end : 0), 0, record_bytes - (by_gaps ? slots_end : 0));
    const auto zero_from_slot = [&](uint32_t i) {
        if (by_gaps) {
            uint8_t *from = entry_at<Codec>(record, i);
            std::memset(from, 0, static_cast<size_t>(record + slots_end - from));
        }
    };
    store_be32(record, count);
    PC_TRACEF(trace, "%s: Num of req %d\n", name, as_int(count));

    uint32_t decoded = 0;
    if (count != 0 && (!rules.stop_at_end_of_payload || length > kCountSize)) {
        uint8_t *const first = entry_at<Codec>(record, 0);
        uint8_t *const end = entry_at<Codec>(record, count);
        const auto index = [first](const uint8_t *entry) {
            return static_cast<uint32_t>(static_cast<size_t>(entry - first) / Codec.entry_size);
        };
        // Decodes the entries in order, from the first; after_entry(entry, used) runs once an
        // entry is decoded and accepted. 0, with `decoded` set, or the status of the failure.
        const auto decode_entries = [&](auto after_entry) -> uint32_t {
            uint32_t remaining = length - kCountSize;
            const uint8_t *pos = payload + kCountSize;
            for (uint8_t *entry = first; entry != end; entry += Codec.entry_size) {
                if (remaining == 0) {
                    zero_from_slot(index(entry));
                    return fail(index(entry), kBadArg);  // entries beyond the bytes: never a
                                                         // decode of 0 bytes
                }
                const uint32_t status = Codec.decode(entry, pos, remaining);
                if (status != 0) {
                    std::memset(entry, 0, Codec.entry_size);  // no half-decoded entry is left
                    zero_from_slot(index(entry));
                    return fail(index(entry), status);
                }
                const uint32_t used = Codec.tlv_size(entry);
                if (used > remaining) {
                    std::memset(entry, 0, Codec.entry_size);
                    zero_from_slot(index(entry));
                    return fail(index(entry), kBadArg);
                }
                after_entry(entry, used);
                pos += used;
                remaining -= used;
                if (rules.stop_at_end_of_payload && remaining == 0) {
                    decoded = index(entry) + 1;
                    return 0;
                }
            }
            decoded = count;
            return 0;
        };
        // While nothing is printed and no entry has gaps to zero, nothing runs between the
        // entries but the framing itself.
        const uint32_t status = !trace && (!by_gaps || gaps.empty())
                                    ? decode_entries([](uint8_t *, uint32_t) {})
                                    : decode_entries([&](uint8_t *entry, uint32_t used) {
                                          if (by_gaps) {
                                              gaps.zero(entry);
                                          }
                                          PC_TRACEF(trace, "%s:After %d iter tlv_size = %d\n", name,
                                                    as_int(index(entry)), as_int(used));
                                      });
        if (status != 0) {
            return status;
        }
    }
    if (decoded < count) {
        zero_from_slot(decoded);
    }

    PC_TRACEF(trace, "%s dump first 32 bytes of struct ...\n", name);
    dump_first_bytes(record, record_bytes);
    return 0;
}

}  // namespace pc::count_payload

#endif  // PC_COUNT_PAYLOAD_H
