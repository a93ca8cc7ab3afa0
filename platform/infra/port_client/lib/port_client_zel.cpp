// Security-tag interface configuration: the device records' tables and families, the
// request payload, the section payload of one interface, the debug-print switch and the hex
// dump.
#include <cstdio>
#include <cstring>

#include "pc_bytes.h"
#include "pc_count_payload.h"
#include "pc_platform.h"
#include "pc_table.h"
#include "pc_zel.h"

// ---- Descriptor tables (rows in table order) ----

// clang-format off
PC_TLV_TABLE(zel_dev_spi_tbl, ZEL_DEV_SPI_SIZE, "zel_dev_spi_t", zel_dev_spi_init,
             pc::field(1, 2, 0),
             pc::field(2, 4, 2),
             pc::field(3, 2, 6),
             pc::fixed_array(4, 1, 8, 16),
             pc::field(5, 4, 24),
             pc::field(6, 1, 28),
             pc::field(7, 1, 29),
             pc::field(8, 1, 30),
             pc::field(9, 4, 31),
             pc::field(10, 4, 35),
             pc::field(11, 4, 39),
             pc::field(12, 4, 43),
             pc::field(13, 4, 47));

// Row order follows the tags, not the offsets: tag 3 sits at byte 13 and tag 6 at byte 9. No row
// covers bytes 0 to 3 or 6 to 8. The fixed part ends at byte 21, where the 51-byte SPI records
// begin, so a record with two of them spans 21 + 2 x 51 = 123 bytes. Their number comes from
// zel_dev_spi_tbl_size, not from this table.
PC_TLV_TABLE(zel_dev_cfg_tbl, ZEL_DEV_CFG_SIZE, "zel_dev_config_t", zel_dev_cfg_init,
             pc::field(1, 1, 4),
             pc::field(2, 1, 5),
             pc::field(3, 1, 13),
             pc::field(4, 1, 16),
             pc::field(5, 2, 14),
             pc::field(6, 4, 9),
             pc::field(7, 4, 17),
             pc::counted(8, 51, 21, zel_dev_spi_tbl_size, &zel_dev_spi_tbl));

PC_TLV_TABLE(zel_dev_cmd_tbl, ZEL_DEV_CMD_SIZE, "zel_dev_cmd_t", zel_dev_cmd_init,
             pc::field(1, 4, 0),
             pc::field(2, 4, 4),
             pc::field(3, 4, 8));

// The nested width of 21 covers only the fixed part of the configuration record. Its SPI records
// follow from byte 12 + 21 = 33, so an entry has no constant size and cannot be stepped over by
// the table's size alone.
PC_TLV_TABLE(zel_dev_if_cfg_intf_entry_tbl, ZEL_DEV_IF_CFG_INTF_ENTRY_SIZE,
             "zel_dev_if_cfg_intf_entry_t", zel_dev_if_cfg_intf_entry_init,
             pc::nested(1, 12, 0, &zel_dev_cmd_tbl),
             pc::nested(2, 21, 12, &zel_dev_cfg_tbl));

// Unlike the entry above, this record holds exactly one SPI record in place, with no count, so its
// rows always end at 12 + 51 = 63.
PC_TLV_TABLE(zel_dev_if_cfg_intf_update_tbl, ZEL_DEV_IF_CFG_INTF_UPDATE_SIZE,
             "zel_dev_if_cfg_intf_update_t", zel_dev_if_cfg_intf_update_init,
             pc::nested(1, 12, 0, &zel_dev_cmd_tbl),
             pc::nested(2, 51, 12, &zel_dev_spi_tbl));

PC_TLV_TABLE(zel_dev_zel_enable_cfg_tbl, ZEL_DEV_ZEL_ENABLE_CFG_SIZE,
             "zel_dev_zel_enable_cfg_t", zel_dev_zel_enable_cfg_init,
             pc::field(1, 1, 0),
             pc::field(2, 4, 1),
             pc::field(3, 4, 5));

PC_TLV_TABLE(zel_dev_l2_encrypt_cfg_tbl, ZEL_DEV_L2_ENCRYPT_CFG_SIZE,
             "zel_dev_l2_encrypt_cfg_t", zel_dev_l2_encrypt_cfg_init,
             pc::field(1, 1, 0),
             pc::field(2, 4, 1),
             pc::field(3, 4, 5),
             pc::field(4, 2, 9));

PC_TLV_TABLE(zel_dev_l3_encrypt_cfg_tbl, ZEL_DEV_L3_ENCRYPT_CFG_SIZE,
             "zel_dev_l3_encrypt_cfg_t", zel_dev_l3_encrypt_cfg_init,
             pc::field(1, 1, 0),
             pc::field(2, 2, 1));

// The init function is spelled "packet" where the table says "pkt". That is why the families below
// define the init separately and use the form without an init for this table.
PC_TLV_TABLE(zel_dev_drop_pkt_cfg_tbl, ZEL_DEV_DROP_PKT_CFG_SIZE,
             "zel_dev_drop_pkt_cfg_t", zel_dev_drop_packet_cfg_init,
             pc::field(1, 1, 0),
             pc::field(2, 1, 1),
             pc::field(3, 1, 2),
             pc::field(4, 1, 3),
             pc::field(5, 1, 4));

PC_TLV_TABLE(zel_dev_sgt_cfg_tbl, ZEL_DEV_SGT_CFG_SIZE, "zel_dev_sgt_cfg_t", zel_dev_sgt_cfg_init,
             pc::field(1, 1, 0),
             pc::field(2, 2, 1));

PC_TLV_TABLE(zel_dev_capability_tbl, ZEL_DEV_CAPABILITY_SIZE,
             "zel_dev_capability_t", zel_dev_capability_init,
             pc::field(1, 2, 0),
             pc::field(2, 2, 2),
             pc::field(3, 2, 4));

// The parts lie back to back and end at 94 + 6 = 100. The row for tag 7 stands before the one for
// tag 6, although tag 6 has the lower offset (40 against 43). There is no counted row at this
// level or in the nested tables, which is what lets requests treat entries as fixed-size.
PC_TLV_TABLE(zel_dev_cfg_intf_tbl, ZEL_DEV_CFG_INTF_SIZE,
             "zel_dev_cfg_intf_t", zel_dev_cfg_intf_init,
             pc::nested(1, 12, 0, &zel_dev_cmd_tbl),
             pc::nested(2, 9, 12, &zel_dev_zel_enable_cfg_tbl),
             pc::nested(3, 11, 21, &zel_dev_l2_encrypt_cfg_tbl),
             pc::nested(4, 3, 32, &zel_dev_l3_encrypt_cfg_tbl),
             pc::nested(5, 5, 35, &zel_dev_drop_pkt_cfg_tbl),
             pc::nested(7, 51, 43, &zel_dev_spi_tbl),
             pc::nested(6, 3, 40, &zel_dev_sgt_cfg_tbl),
             pc::nested(10, 6, 94, &zel_dev_capability_tbl));
// clang-format on

// ---- Codec families ----

PC_TLV_FAMILY(zel_dev_spi, zel_dev_spi_tbl)
PC_TLV_FAMILY(zel_dev_cfg, zel_dev_cfg_tbl)
PC_TLV_FAMILY(zel_dev_cmd, zel_dev_cmd_tbl)
PC_TLV_FAMILY(zel_dev_if_cfg_intf_entry, zel_dev_if_cfg_intf_entry_tbl)
PC_TLV_FAMILY(zel_dev_if_cfg_intf_update, zel_dev_if_cfg_intf_update_tbl)
PC_TLV_FAMILY(zel_dev_zel_enable_cfg, zel_dev_zel_enable_cfg_tbl)
PC_TLV_FAMILY(zel_dev_l2_encrypt_cfg, zel_dev_l2_encrypt_cfg_tbl)
PC_TLV_FAMILY(zel_dev_l3_encrypt_cfg, zel_dev_l3_encrypt_cfg_tbl)
PC_TLV_INIT(zel_dev_drop_packet_cfg_init)
PC_TLV_FAMILY_NO_INIT(zel_dev_drop_pkt_cfg, zel_dev_drop_pkt_cfg_tbl)
PC_TLV_FAMILY(zel_dev_sgt_cfg, zel_dev_sgt_cfg_tbl)
PC_TLV_FAMILY(zel_dev_capability, zel_dev_capability_tbl)
PC_TLV_FAMILY(zel_dev_cfg_intf, zel_dev_cfg_intf_tbl)

extern "C" uint32_t zel_dev_spi_tbl_size(const void *record) {
    // A null record counts as an empty list.
    if (record == nullptr) {
        return 0;
    }
    // The argument is the start of the whole zel_dev_cfg record, not of its SPI list. The count is
    // stored big-endian and is returned as it stands, with no upper limit applied here.
    return pc::load_be32(static_cast<const uint8_t *>(record) + ZEL_DEV_CFG_SPI_COUNT_OFF);
}

// ---- Debug printing ----

extern "C" {

// Process-wide switch with C linkage, off at start. It is a plain integer with no synchronisation.
uint32_t use_printf = 0;

void use_pc_debug_printf(void) {
    use_printf = 1;
}

void dont_use_pc_debug_printf(void) {
    use_printf = 0;
}

// Prints 16 bytes to a row. A length of 20 gives a line break, 16 values, a line break, 4 values
// and a closing line break.
void dump_bytes(const void *buffer, int32_t length) {
    if (use_printf == 0) {
        return;
    }
    // The length is signed, so a negative one also ends here, with just an empty line printed.
    if (length <= 0 || buffer == nullptr) {
        std::printf("\n");
        return;
    }
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    for (int32_t i = 0; i < length; ++i) {
        // True for i = 0 too, so the dump starts on a fresh line after whatever was printed before
        // it.
        if (i % 16 == 0) {
            std::printf("\n");
        }
        // The width pads with a space, not a zero: the byte 5 prints as " 5", which keeps the
        // columns aligned.
        std::printf("%2x ", static_cast<unsigned>(bytes[i]));
    }
    std::printf("\n");
}

}  // extern "C"

// ---- Request payload ----

namespace {

namespace cp = pc::count_payload;

constexpr uint32_t kComponent = 323;
constexpr uint32_t kPayloadType = 8;
constexpr uint32_t kRecordType = 9;
// The allocation-failure warning names this source as the build records it, and the line of
// each allocation; both are fixed texts that the port client's logs are matched against.
constexpr const char *kSourcePath = "platform/infra/port_client/lib/port_client_zel";
constexpr int kPayloadAllocLine = 869;
constexpr int kRecordAllocLine = 968;

// Goes straight to printf, so the warning appears whatever use_printf is set to.
void warn_refused(int line, uint32_t size) {
    std::printf("Warning! Malloc Failure in %s[%d] for size %d\n", kSourcePath, line,
                cp::as_int(size));
}

// Memory source for encoded payloads. Allocation and release must stay a matching allocmon pair;
// the payload type tells these blocks apart from decoded records.
const cp::buffer_source kPayloadSource{
    [](uint32_t size) { return allocmon_alloc(kComponent, kPayloadType, size); },
    allocmon_free,
    [](uint32_t size) { warn_refused(kPayloadAllocLine, size); },
};

const cp::buffer_source kRecordSource{
    [](uint32_t size) { return allocmon_alloc(kComponent, kRecordType, size); },
    allocmon_free,
    [](uint32_t size) { warn_refused(kRecordAllocLine, size); },
};

// Must stay constexpr, because it is passed as a template argument to the shared size, encode and
// decode routines. It gives them one constant entry size, which holds only while
// zel_dev_cfg_intf_tbl has no counted rows.
constexpr cp::entry_codec kCfgIntfCodec{
    ZEL_DEV_CFG_INTF_SIZE,
    [](const uint8_t *entry) { return zel_dev_cfg_intf_get_tlv_sz(entry); },
    [](const uint8_t *entry, uint8_t **cursor, uint32_t *free_count, uint32_t *written) {
        return zel_dev_cfg_intf_to_tlv(entry, cursor, free_count, 0, written, 1);
    },
    [](uint8_t *entry, const uint8_t *tlv, uint32_t length) {
        // The decoder takes a pointer to the destination pointer. A local copy serves for that, so
        // a change to it would not reach the caller.
        void *dest = entry;
        return zel_dev_cfg_intf_to_struct(&dest, tlv, length, 1);
    },
    &zel_dev_cfg_intf_tbl,
    nullptr,
    nullptr,
    nullptr,
};

// The struct-size function can be applied to a payload because it reads nothing but the leading
// big-endian count. The count limit is the same constant whatever argument its callback receives.
const cp::decode_rules kDecodeRules{
    [](const uint8_t *payload) { return pc_zel_dev_if_cfg_req_get_struct_size(payload, 0); },
    [](uint32_t) { return PC_ZEL_DEV_IF_CFG_REQ_MAX_COUNT; },
    true,
    true,
};

const uint8_t *bytes_of(const pc_zel_dev_if_cfg_req_t *req) {
    return static_cast<const uint8_t *>(static_cast<const void *>(req));
}

// Adapter that lets the encoder, which works on byte pointers, call the public size function.
uint32_t size_of_payload(const uint8_t *request) {
    return pc_zel_dev_if_cfg_req_get_tlv_size(
        static_cast<const pc_zel_dev_if_cfg_req_t *>(static_cast<const void *>(request)));
}

}  // namespace

// The second argument is ignored. At least four bytes must be readable at ptr, since the count is
// loaded without any length to check against.
extern "C" uint32_t pc_zel_dev_if_cfg_req_get_struct_size(const void *ptr, uint32_t) {
    if (ptr == nullptr) {
        return 0;
    }
    const uint32_t count = pc::load_be32(ptr);
    const uint32_t size = cp::record_size(count, ZEL_DEV_CFG_INTF_SIZE);
    PC_DEBUGF("%s: num_req %d Struct size %d\n", "pc_zel_dev_if_cfg_req_get_struct_size",
              cp::as_int(count), cp::as_int(size));
    return size;
}

extern "C" uint32_t pc_zel_dev_if_cfg_req_get_tlv_size(const pc_zel_dev_if_cfg_req_t *req) {
    if (req == nullptr) {
        return 0;
    }
    return cp::payload_size<kCfgIntfCodec>("pc_zel_dev_if_cfg_req_get_tlv_size", bytes_of(req));
}

extern "C" uint32_t pc_zel_dev_if_cfg_req_struct_to_payload(const pc_zel_dev_if_cfg_req_t *req,
                                                            uint32_t, uint8_t **payload_ptr,
                                                            uint32_t *payload_size_ptr) {
    return cp::encode<kCfgIntfCodec>("pc_zel_dev_if_cfg_req_struct_to_payload", bytes_of(req),
                                     payload_ptr, payload_size_ptr, size_of_payload,
                                     kPayloadSource);
}

// The output pointers come first here, while zel_dev_cfg_intf_payload_to_struct below takes the
// payload first.
extern "C" uint32_t pc_zel_dev_if_cfg_req_payload_to_struct(pc_zel_dev_if_cfg_req_t **req_ptr,
                                                            uint32_t *req_size_ptr,
                                                            const uint8_t *payload,
                                                            uint32_t payload_len) {
    return cp::decode<kCfgIntfCodec>("pc_zel_dev_if_cfg_req_payload_to_struct", req_ptr,
                                     req_size_ptr, payload, payload_len, kRecordSource,
                                     kDecodeRules);
}

// ---- Section payload of one interface ----

namespace {

// One part of a zel_dev_cfg_intf_t as the section payload carries it, in payload order.
struct section_part {
    uint32_t offset;
    // Used to clear the part again when it fails.
    uint32_t size;
    uint32_t (*decode)(void **dest_ptr, const uint8_t *tlv, uint32_t length, uint32_t a4);
    // Measures the part from its decoded form; the decoding loop uses this to find where the next
    // part starts.
    uint32_t (*tlv_size)(const void *record);
    const char *failure_line;  // null: the part fails without a line
};

// The order is the wire order, since the decoder goes through the payload once and never searches
// for a part. SGT therefore comes before SPI here, the reverse of their rows in
// zel_dev_cfg_intf_tbl.
constexpr section_part kSectionParts[] = {
    {ZEL_DEV_CFG_INTF_CMD_OFF, ZEL_DEV_CMD_SIZE, zel_dev_cmd_to_struct, zel_dev_cmd_get_tlv_sz,
     " Failed on CMD to struct"},
    {ZEL_DEV_CFG_INTF_ENABLE_OFF, ZEL_DEV_ZEL_ENABLE_CFG_SIZE, zel_dev_zel_enable_cfg_to_struct,
     zel_dev_zel_enable_cfg_get_tlv_sz, " Failed on Enable to struct"},
    {ZEL_DEV_CFG_INTF_L2_OFF, ZEL_DEV_L2_ENCRYPT_CFG_SIZE, zel_dev_l2_encrypt_cfg_to_struct,
     zel_dev_l2_encrypt_cfg_get_tlv_sz, " Failed on L2 Encrypt to struct"},
    {ZEL_DEV_CFG_INTF_L3_OFF, ZEL_DEV_L3_ENCRYPT_CFG_SIZE, zel_dev_l3_encrypt_cfg_to_struct,
     zel_dev_l3_encrypt_cfg_get_tlv_sz, " Failed on L3 Encrypt to struct"},
    {ZEL_DEV_CFG_INTF_DROP_OFF, ZEL_DEV_DROP_PKT_CFG_SIZE, zel_dev_drop_pkt_cfg_to_struct,
     zel_dev_drop_pkt_cfg_get_tlv_sz, " Failed on Dropt Pkts to struct"},
    {ZEL_DEV_CFG_INTF_SGT_OFF, ZEL_DEV_SGT_CFG_SIZE, zel_dev_sgt_cfg_to_struct,
     zel_dev_sgt_cfg_get_tlv_sz, " Failed on SGT to struct"},
    {ZEL_DEV_CFG_INTF_SPI_OFF, ZEL_DEV_SPI_SIZE, zel_dev_spi_to_struct, zel_dev_spi_get_tlv_sz,
     " Failed on SPI to struct"},
    {ZEL_DEV_CFG_INTF_CAPABILITY_OFF, ZEL_DEV_CAPABILITY_SIZE, zel_dev_capability_to_struct,
     zel_dev_capability_get_tlv_sz, nullptr},
};

}  // namespace

// Decodes part by part into a record the caller already owns; nothing is allocated. On failure the
// parts decoded earlier stay in the record, so its contents count only when 0 is returned.
extern "C" uint32_t zel_dev_cfg_intf_payload_to_struct(const uint8_t *payload, uint32_t payload_len,
                                                       zel_dev_cfg_intf_t **rec_ptr,
                                                       uint32_t *rec_size_ptr) {
    if (rec_ptr == nullptr || *rec_ptr == nullptr || rec_size_ptr == nullptr ||
        payload == nullptr || payload_len == 0) {
        return cp::kBadArg;
    }
    // The size is the capacity of the caller's buffer. It may be larger than the record and is not
    // updated.
    if (*rec_size_ptr < ZEL_DEV_CFG_INTF_SIZE) {
        return cp::kBadArg;
    }
    uint8_t *record = (*rec_ptr)->bytes;
    // Clears the full stated capacity, so parts that the payload leaves out read as zero.
    std::memset(record, 0, *rec_size_ptr);

    const uint8_t *pos = payload;
    uint32_t remaining = payload_len;
    for (const section_part &part : kSectionParts) {
        void *dest = record + part.offset;
        // The decoder is offered all the remaining bytes, as the length of this part is not known
        // beforehand.
        const uint32_t status = part.decode(&dest, pos, remaining, 1);
        if (status != 0) {
            std::memset(record + part.offset, 0, part.size);  // no half-decoded part is left
            if (part.failure_line != nullptr) {
                PC_DEBUGF("%s\n", part.failure_line);
            }
            return status;
        }
        // The decoder does not report what it consumed, so the length is taken from the encoded
        // size of the record just filled. The next part is found only if the payload used that
        // same encoding.
        const uint32_t used = part.tlv_size(record + part.offset);
        // Without this check the unsigned subtraction below would wrap and pos would run past the
        // payload.
        if (used > remaining) {
            std::memset(record + part.offset, 0, part.size);
            return cp::kBadArg;
        }
        remaining -= used;
        // A payload may end after any whole part. With 60 bytes and parts measuring 36 and 24, the
        // loop returns success after the second and the other six stay zero.
        if (remaining == 0) {
            return 0;
        }
        pos += used;
    }
    // Reached when bytes are left over after the last part; they are ignored.
    return 0;
}
