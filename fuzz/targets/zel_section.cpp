// Security-tag section payload of one interface (its eight parts, each by its own table):
// the decoder of any bytes into records of any stated size, and for what decodes, the round
// trip through the eight parts' encoders.
//
// Input: flags (1 byte: bit 0 use_printf, bit 1 the payload at an odd address, bit 2 the record
// at an odd address), record size (1 byte: the size stated is 100 - 4 + this byte % 8, so
// 96 to 103), then the payload.
#include "../fuzz_support.h"
#include "pc_zel.h"

namespace pcfuzz_zel_section {

using pcfuzz::buffer;

struct part {
    uint32_t offset;
    uint32_t (*encode)(const void *record, uint8_t **cursor_ptr, uint32_t *remaining_ptr,
                       uint32_t a4, uint32_t *written_ptr, uint32_t a6);
    uint32_t (*tlv_size)(const void *record);
};

// In the order of the section payload.
constexpr part kParts[] = {
    {ZEL_DEV_CFG_INTF_CMD_OFF, zel_dev_cmd_to_tlv, zel_dev_cmd_get_tlv_sz},
    {ZEL_DEV_CFG_INTF_ENABLE_OFF, zel_dev_zel_enable_cfg_to_tlv, zel_dev_zel_enable_cfg_get_tlv_sz},
    {ZEL_DEV_CFG_INTF_L2_OFF, zel_dev_l2_encrypt_cfg_to_tlv, zel_dev_l2_encrypt_cfg_get_tlv_sz},
    {ZEL_DEV_CFG_INTF_L3_OFF, zel_dev_l3_encrypt_cfg_to_tlv, zel_dev_l3_encrypt_cfg_get_tlv_sz},
    {ZEL_DEV_CFG_INTF_DROP_OFF, zel_dev_drop_pkt_cfg_to_tlv, zel_dev_drop_pkt_cfg_get_tlv_sz},
    {ZEL_DEV_CFG_INTF_SGT_OFF, zel_dev_sgt_cfg_to_tlv, zel_dev_sgt_cfg_get_tlv_sz},
    {ZEL_DEV_CFG_INTF_SPI_OFF, zel_dev_spi_to_tlv, zel_dev_spi_get_tlv_sz},
    {ZEL_DEV_CFG_INTF_CAPABILITY_OFF, zel_dev_capability_to_tlv, zel_dev_capability_get_tlv_sz},
};

// Encodes all eight parts of `rec` one after another; false if one fails.
bool encode_section(const uint8_t *rec, buffer *out) {
    uint32_t total = 0;
    for (const part &pt : kParts) {
        total += pt.tlv_size(rec + pt.offset);
    }
    *out = buffer(total);
    if (!out->ok()) {
        return false;
    }
    uint8_t *cursor = out->data();
    uint32_t room = total;
    for (const part &pt : kParts) {
        uint32_t written = 0;
        const uint32_t status = pt.encode(rec + pt.offset, &cursor, &room, 0, &written, 1);
        PC_FUZZ_CHECK(status == 0 && written <= room);
        if (status != 0 || written > room) {
            return false;
        }
        cursor += written;
        room -= written;
    }
    PC_FUZZ_CHECK(room == 0);
    return true;
}

PC_FUZZ_TARGET(zel_section) {
    pcfuzz::input in(data, size);
    const uint8_t flags = in.u8();
    const uint32_t stated = ZEL_DEV_CFG_INTF_SIZE - 4 + in.u8() % 8;
    const auto len = static_cast<uint32_t>(in.remaining());
    const buffer p(in.rest(), len, (flags & 2u) != 0);
    use_printf = flags & 1u;

    buffer rec(stated, (flags & 4u) != 0);
    auto *rec_p = reinterpret_cast<zel_dev_cfg_intf_t *>(rec.data());
    uint32_t rec_size = stated;
    const uint32_t status = zel_dev_cfg_intf_payload_to_struct(p.data(), len, &rec_p, &rec_size);
    PC_FUZZ_CHECK(rec_p == reinterpret_cast<zel_dev_cfg_intf_t *>(rec.data()) &&
                  rec_size == stated);
    if (len == 0 || stated < ZEL_DEV_CFG_INTF_SIZE) {
        PC_FUZZ_CHECK(status == PC_ZEL_E_BAD_ARG);
    }
    if (status == 0) {
        buffer section;
        if (encode_section(rec.data(), &section)) {
            buffer back(stated, (flags & 4u) == 0);
            auto *back_p = reinterpret_cast<zel_dev_cfg_intf_t *>(back.data());
            uint32_t back_size = stated;
            PC_FUZZ_CHECK(zel_dev_cfg_intf_payload_to_struct(section.data(),
                                                             static_cast<uint32_t>(section.size()),
                                                             &back_p, &back_size) == 0);
            PC_FUZZ_CHECK(pcfuzz::same_bytes(back.data(), rec.data(), stated));
        }
    }
    use_printf = 0;
    return 0;
}

}  // namespace pcfuzz_zel_section
