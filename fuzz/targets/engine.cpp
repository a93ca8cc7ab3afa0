// The engine over every descriptor table: size from TLV, decode, walk and field lookup of any
// bytes; and for what decodes, the round trip through the table's family.
//
// Input: table index (1 byte, modulo the number of tables), flags (1 byte: bit 0 the TLV at
// an odd address, bit 1 the record at an odd address, bit 2 a flat walk), lookup tag
// (2 bytes), lookup occurrence (1 byte), then the TLV bytes.
#include <vector>

#include "../fuzz_support.h"
#include "../fuzz_tables.h"

namespace pcfuzz_engine {

using pcfuzz::buffer;
using pcfuzz::family;

constexpr size_t kPrefix = 5;

// Walks `len` bytes; returns the final status (CODEX_ITR_DONE or a fault).
uint32_t walk(const family &f, const uint8_t *tlv, uint32_t len, uint32_t flags) {
    codex_field_itr_t itr;
    std::memset(&itr, 0, sizeof itr);
    uint32_t status = f.itr_init != nullptr ? f.itr_init(&itr, tlv, len, flags, 0)
                                            : codex_field_itr_init(&itr, tlv, len, f.tbl, flags, 0);
    if (status != 0) {
        return status;
    }
    // Every item but an end marker starts at an element (8 bytes at least), and each begin
    // has one end: a walk that yields more items than this does not terminate.
    const uint64_t limit = 4 * uint64_t{len} + 64;
    for (uint64_t n = 0;; ++n) {
        PC_FUZZ_CHECK(n <= limit);
        if (n > limit) {
            return 0;
        }
        codex_field_t item;
        std::memset(&item, 0, sizeof item);
        status =
            f.get_next != nullptr ? f.get_next(&itr, &item) : codex_field_itr_get_next(&itr, &item);
        if (status != 0) {
            break;
        }
        PC_FUZZ_CHECK(item.depth <= CODEX_ITR_MAX_DEPTH);
        if (item.data != nullptr) {
            PC_FUZZ_CHECK(item.data >= tlv && item.data <= tlv + len);
            PC_FUZZ_CHECK(item.data_len <= static_cast<size_t>(tlv + len - item.data));
        } else {
            PC_FUZZ_CHECK(item.data_len == 0);
        }
    }
    // A finished or failed walk stays where it stopped.
    codex_field_t again;
    const uint32_t next =
        f.get_next != nullptr ? f.get_next(&itr, &again) : codex_field_itr_get_next(&itr, &again);
    PC_FUZZ_CHECK(next == status);
    return status;
}

void lookup(const family &f, const uint8_t *tlv, uint32_t len, uint32_t tag, uint32_t occurrence) {
    codex_field_t out;
    std::memset(&out, 0, sizeof out);
    const uint32_t status = f.get_field != nullptr
                                ? f.get_field(tlv, len, tag, occurrence, &out)
                                : codex_get_field(tlv, len, tag, occurrence, &out, f.tbl);
    if (status == 0 && out.data != nullptr) {
        PC_FUZZ_CHECK(out.tag == tag);
        PC_FUZZ_CHECK(out.data >= tlv && out.data <= tlv + len);
        PC_FUZZ_CHECK(out.data_len <= static_cast<size_t>(tlv + len - out.data));
    }
}

uint32_t decode(const family &f, void **dest, const uint8_t *tlv, uint32_t len) {
    return f.to_struct != nullptr ? f.to_struct(dest, tlv, len, 1)
                                  : codex_table_convert_tlv_to_struct(dest, tlv, len, f.tbl, 1);
}

uint32_t encode(const family &f, const void *record, uint8_t **cursor, uint32_t *room,
                uint32_t *written) {
    return f.to_tlv != nullptr
               ? f.to_tlv(record, cursor, room, 0, written, 1)
               : codex_table_convert_struct_to_tlv(cursor, room, f.tbl, record, 0, written, 1);
}

// A record decoded from `len` bytes: sizes agree, it encodes back to the bytes it came from
// (unless two rows describe the same bytes), an encoding with one byte too few is refused, and
// decoding the encoding gives it back.
void round_trip(const family &f, const uint8_t *tlv, uint32_t len, const buffer &rec, uint32_t size,
                bool odd) {
    const uint32_t t = codex_table_size(f.tbl, rec.data());
    PC_FUZZ_CHECK(t != 0 && t <= len);
    if (t == 0 || t > len) {
        return;
    }
    if (f.get_tlv_sz != nullptr) {
        PC_FUZZ_CHECK(f.get_tlv_sz(rec.data()) == t);
    }

    buffer out(t, odd);
    if (!out.ok()) {
        return;
    }
    uint8_t *cursor = out.data();
    uint32_t room = t;
    uint32_t written = 0;
    PC_FUZZ_CHECK(encode(f, rec.data(), &cursor, &room, &written) == 0);
    PC_FUZZ_CHECK(written == t);
    PC_FUZZ_CHECK(cursor == out.data() && room == t);  // the caller advances, not the engine
    PC_FUZZ_CHECK(pcfuzz::same_bytes(out.data(), tlv, t) || pcfuzz::has_aliased_rows(f.tbl));

    buffer short_out(t - 1, odd);
    if (short_out.ok()) {
        cursor = short_out.data();
        room = t - 1;
        written = 0;
        PC_FUZZ_CHECK(encode(f, rec.data(), &cursor, &room, &written) != 0);
    }

    // Size of the exact encoding, bounded and (as the family calls it) trusting.
    uint32_t again = 0;
    PC_FUZZ_CHECK(codex_table_get_struct_size_from_tlv(&again, out.data(), t, f.tbl) == 0);
    PC_FUZZ_CHECK(again == size);
    if (f.get_struct_sz != nullptr) {
        PC_FUZZ_CHECK(f.get_struct_sz(out.data()) == static_cast<int32_t>(size));
    }

    buffer back(size, !odd);
    if (!back.ok()) {
        return;
    }
    void *dest = back.data();
    PC_FUZZ_CHECK(decode(f, &dest, out.data(), t) == 0);
    PC_FUZZ_CHECK(pcfuzz::same_bytes(back.data(), rec.data(), size));
    PC_FUZZ_CHECK(walk(f, out.data(), t, 0) == CODEX_ITR_DONE);
}

PC_FUZZ_TARGET(engine) {
    if (size < kPrefix) {
        return 0;
    }
    pcfuzz::input in(data, size);
    const family &f = pcfuzz::kFamilies[in.u8() % pcfuzz::kFamilyCount];
    const uint8_t flags = in.u8();
    const uint32_t tag = in.u16();
    const uint32_t occurrence = in.u8();
    const bool odd_tlv = (flags & 1u) != 0;
    const bool odd_rec = (flags & 2u) != 0;
    const uint32_t walk_flags = (flags & 4u) != 0 ? CODEX_ITR_FLAT : 0;

    const auto len = static_cast<uint32_t>(in.remaining());
    const buffer tlv(in.rest(), len, odd_tlv);

    (void)walk(f, tlv.data(), len, walk_flags);
    lookup(f, tlv.data(), len, tag, occurrence);

    if (len == 0) {
        // Length 0 would ask the engine to trust the bytes; the bounded paths never pass it.
        buffer rec(f.tbl->struct_size, odd_rec);
        void *dest = rec.data();
        PC_FUZZ_CHECK(decode(f, &dest, tlv.data(), 0) != 0);
        return 0;
    }

    uint32_t struct_size = 0;
    const uint32_t size_status =
        codex_table_get_struct_size_from_tlv(&struct_size, tlv.data(), len, f.tbl);
    if (size_status == 0) {
        PC_FUZZ_CHECK(struct_size >= f.tbl->struct_size);
    }
    if (size_status != 0) {
        // The caller sizes first; without a size, decoding must fail too. It may write what it
        // read before the fault (a counted tail past the fixed part, at most one element of
        // 1 KiB or less per 8 bytes of input), so it gets room for that much.
        static std::vector<uint8_t> scratch;
        scratch.assign(f.tbl->struct_size + (size_t{len} / 8 + 1) * 1032, 0);
        void *dest = scratch.data();
        PC_FUZZ_CHECK(decode(f, &dest, tlv.data(), len) != 0);
        return 0;
    }
    buffer rec(struct_size, odd_rec);
    if (!rec.ok()) {
        return 0;
    }
    void *dest = rec.data();
    const uint32_t status = decode(f, &dest, tlv.data(), len);
    PC_FUZZ_CHECK(dest == rec.data());
    if (status != 0) {
        return 0;
    }
    if (struct_size <= pcfuzz::kRoundTripMax) {
        round_trip(f, tlv.data(), len, rec, struct_size, odd_tlv);
    }
    return 0;
}

}  // namespace pcfuzz_engine
