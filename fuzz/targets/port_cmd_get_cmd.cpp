// Command id of an encoded port command. port_cmd_get_cmd takes no length: it gets buffers
// that meet its documented bound (it reads at most 8 x (PC_PORT_CMD_GET_CMD_MAX_DESCENTS + 1)
// + 4 bytes), and the length-bounded path that the library itself uses (the user-defined
// field's decode callback) gets the exact bytes, with the round trip of what it decodes.
//
// Input: the third argument (4 bytes), flags (1 byte: bit 0 the payload at an odd address),
// then the payload.
#include "../fuzz_support.h"
#include "pc_port_cmd.h"

namespace pcfuzz_port_cmd_get_cmd {

using pcfuzz::buffer;

constexpr uint32_t kBound = 8 * (PC_PORT_CMD_GET_CMD_MAX_DESCENTS + 1) + 4;
constexpr uint32_t kUntouched = 0xA5A5A5A5u;

uint32_t be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void user_field_round_trip(const uint8_t *tlv, uint32_t len, bool odd) {
    buffer field(PORT_CFG_CMD_SIZE, odd);
    const uint32_t status = port_cmd_usrdef_tlv_to_struct(field.data(), tlv, len, 1);
    if (status != 0) {
        return;
    }
    // What decodes is a well-formed command: the unbounded lookup agrees with it.
    uint32_t id = kUntouched;
    PC_FUZZ_CHECK(port_cmd_get_cmd(tlv, &id, 0) == 0);
    PC_FUZZ_CHECK(id == be32(field.data()));

    const uint32_t t = port_cmd_usrdef_tlv_data_sz(field.data());
    PC_FUZZ_CHECK(t != 0 && t <= len);
    if (t == 0 || t > len) {
        return;
    }
    buffer out(t, !odd);
    uint8_t *cursor = out.data();
    uint32_t written = 0;
    uint32_t handled = 0;
    PC_FUZZ_CHECK(port_cmd_usrdef_struct_to_tlv(field.data(), 0, &cursor, &written, &handled) == 0);
    PC_FUZZ_CHECK(handled == 1 && written == t);
    PC_FUZZ_CHECK(pcfuzz::same_bytes(out.data(), tlv, t));

    buffer back(PORT_CFG_CMD_SIZE, !odd);
    PC_FUZZ_CHECK(port_cmd_usrdef_tlv_to_struct(back.data(), out.data(), t, 1) == 0);
    PC_FUZZ_CHECK(pcfuzz::same_bytes(back.data(), field.data(), PORT_CFG_CMD_SIZE));
}

PC_FUZZ_TARGET(port_cmd_get_cmd) {
    pcfuzz::input in(data, size);
    const uint32_t third = in.u32();
    const bool odd = (in.u8() & 1u) != 0;
    const auto len = static_cast<uint32_t>(in.remaining());

    // A buffer of exactly the bound, the input's first bytes zero-padded.
    buffer bounded(kBound, odd);
    std::memcpy(bounded.data(), in.rest(), len < kBound ? len : kBound);
    uint32_t id = kUntouched;
    const uint32_t status = port_cmd_get_cmd(bounded.data(), &id, third);
    PC_FUZZ_CHECK(status == 0 || status == PC_PORT_CMD_E_NO_CMD);
    if (status != 0) {
        PC_FUZZ_CHECK(id == kUntouched);
    }
    uint32_t id0 = kUntouched;
    PC_FUZZ_CHECK(port_cmd_get_cmd(bounded.data(), &id0, 0) == status && id0 == id);

    // The parameter size reads the first four bytes only.
    buffer four(bounded.data(), 4, odd);
    PC_FUZZ_CHECK(port_cmd_param_size(four.data()) ==
                  port_cmd_param_size_for_cfg_cmd(be32(bounded.data())));

    const buffer exact(in.rest(), len, odd);
    user_field_round_trip(exact.data(), len, odd);
    return 0;
}

}  // namespace pcfuzz_port_cmd_get_cmd
