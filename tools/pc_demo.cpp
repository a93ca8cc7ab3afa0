// A short tour of the codec: encode a small record through its family, show the record and
// its TLV encoding, decode the encoding back and show the result.
#include <cstdio>
#include <cstring>

#include "codex.h"
#include "pc_bytes.h"
#include "pc_table.h"

// The demo's own record, 14 bytes plus its counted tail:
//   port u16 @0, speed u32 @2, mac u8[6] @6, vlan count u16 @12, vlans u16[n] @14
extern "C" {
extern const pc_tlv_tbl_t demo_port_tbl;
PC_TLV_FAMILY_DECL(demo_port);
uint32_t demo_port_vlan_count(const void *record);
}

// The table calls this to size the tail. It returns a number of elements, not bytes, so a stored 3
// means 6 bytes of vlans. A null record counts as 0; otherwise at least 14 bytes must be readable.
extern "C" uint32_t demo_port_vlan_count(const void *record) {
    return record == nullptr ? 0 : pc::load_be16(static_cast<const uint8_t *>(record) + 12);
}

// Each plain field gives its number, width and offset, so field(2, 4, 2) is the 4-byte speed at
// offset 2. These offsets must stay in step with the ones written by hand in main and
// print_record.
PC_TLV_TABLE(demo_port_tbl, 14, "demo_port_t", demo_port_init, pc::field(1, 2, 0),
             pc::field(2, 4, 2), pc::fixed_array(3, 1, 6, 6), pc::field(4, 2, 12),
             pc::counted(5, 2, 14, demo_port_vlan_count));
PC_TLV_FAMILY(demo_port, demo_port_tbl)

namespace {

constexpr uint32_t kVlans = 3;
constexpr uint32_t kRecordSize = 14 + 2 * kVlans;

// Trusts the stored count, so the buffer must hold 14 + 2 * count bytes.
void print_record(const char *title, const uint8_t *r) {
    std::printf("%s:\n", title);
    std::printf("  port   %u\n", pc::load_be16(r));
    std::printf("  speed  %u Mb/s\n", pc::load_be32(r + 2));
    std::printf("  mac    %02x:%02x:%02x:%02x:%02x:%02x\n", r[6], r[7], r[8], r[9], r[10], r[11]);
    const uint32_t n = demo_port_vlan_count(r);
    std::printf("  vlans  %u:", n);
    for (uint32_t i = 0; i < n; ++i) {
        std::printf(" %u", pc::load_be16(r + 14 + 2 * i));
    }
    std::printf("\n");
}

void print_hex(const char *title, const uint8_t *p, uint32_t n) {
    std::printf("%s (%u bytes):\n", title, n);
    for (uint32_t i = 0; i < n; ++i) {
        std::printf("%s%02x", i % 16 == 0 ? "  " : " ", p[i]);
        // Ends a row after its 16th byte or after the last byte, so 20 bytes print as rows of 16
        // and 4 and a full last row gets no blank line after it.
        if (i % 16 == 15 || i + 1 == n) {
            std::printf("\n");
        }
    }
}

}  // namespace

int main() {
    uint8_t record[kRecordSize];
    demo_port_init(record, sizeof record);
    pc::store_be16(record, 5);
    pc::store_be32(record + 2, 25000);
    const uint8_t mac[6] = {0x00, 0x1b, 0x21, 0x3c, 0x4d, 0x5e};
    std::memcpy(record + 6, mac, sizeof mac);
    pc::store_be16(record + 12, kVlans);
    const uint16_t vlans[kVlans] = {10, 20, 4094};
    for (uint32_t i = 0; i < kVlans; ++i) {
        pc::store_be16(record + 14 + 2 * i, vlans[i]);
    }
    print_record("record", record);

    uint8_t tlv[256];
    uint8_t *cursor = tlv;
    uint32_t free_count = sizeof tlv;
    uint32_t written = 0;
    uint32_t st = demo_port_to_tlv(record, &cursor, &free_count, 0, &written, 1);
    if (st != 0) {
        return 1;
    }
    print_hex("encoding", tlv, written);

    // Asked before decoding because the destination is a fixed 20-byte array; an encoding that
    // needs another size is refused here.
    const int32_t size = demo_port_get_struct_sz(tlv);
    if (size != static_cast<int32_t>(kRecordSize)) {
        std::fprintf(stderr, "unexpected decoded size %d\n", size);
        return 1;
    }
    uint8_t decoded[kRecordSize];
    demo_port_init(decoded, sizeof decoded);
    void *dest = decoded;
    st = demo_port_to_struct(&dest, tlv, written, 1);
    if (st != 0) {
        std::fprintf(stderr, "decode failed: %s\n", codex_strerror(st));
        return 1;
    }
    print_record("decoded", decoded);
    // Comparing raw bytes works because the fields fill the record without padding: 2 + 4 + 6 + 2
    // + 6 = 20.
    const bool same = std::memcmp(record, decoded, sizeof record) == 0;
    std::printf("round trip: %s, TLV size of the decoded record %u\n",
                same ? "identical" : "DIFFERENT", demo_port_get_tlv_sz(decoded));
    return same ? 0 : 1;
}
