// History record printer: any payload and length (within the bytes given), any event id,
// position, time and shown buffer.
//
// Input: shown buffer (1 byte: instance_name_is is this byte when below 16, else a 32-bit
// word read next), event (1 byte: below 0x80 one of the port client's events plus its bit 7
// as bit 31, else a 32-bit word read next), position (4 bytes, signed), time (1 byte: bit 0 a
// null time pointer, else 8 bytes of seconds and microseconds follow), length form (1 byte:
// bit 7 the payload at an odd address; low 7 bits 0 the payload's size, 1 a negative length,
// 2 a null payload, n > 2 a length n below the size), then the payload.
#include "../fuzz_support.h"
#include "pc_hist.h"

namespace pcfuzz_hist_print {

using pcfuzz::buffer;

constexpr uint32_t kEventCount = E_PC_LOG_INFO - E_PC_LOG_IF_CMD + 1;

PC_FUZZ_TARGET(hist_print) {
    pcfuzz::input in(data, size);
    const uint8_t view = in.u8();
    instance_name_is = view < 16 ? view : in.u32();
    const uint8_t ev = in.u8();
    uint32_t event = ev < 0x80 ? E_PC_LOG_IF_CMD + ev % (kEventCount + 1) : in.u32();
    if (ev < 0x80 && (ev & 0x40u) != 0) {
        event |= 0x80000000u;
    }
    const auto position = static_cast<int32_t>(in.u32());
    vigilhist_time_t when{};
    const bool null_time = in.flag();
    if (!null_time) {
        when.sec = in.u32();
        when.usec = in.u32();
    }
    const uint8_t form = in.u8();

    const auto len = static_cast<uint32_t>(in.remaining());
    const buffer payload(in.rest(), len, (form & 0x80u) != 0);
    int32_t length = static_cast<int32_t>(len);
    const void *p = payload.data();
    switch (form & 0x7Fu) {
        case 0:
            break;
        case 1:
            length = -1 - static_cast<int32_t>(len);
            break;
        case 2:
            p = nullptr;
            break;
        default:
            length = len > (form & 0x7Fu) ? static_cast<int32_t>(len - (form & 0x7Fu)) : 0;
            break;
    }

    const uint32_t result =
        pc_hist_print_event(p, length, event, null_time ? nullptr : &when, position, 0);
    PC_FUZZ_CHECK(result == (p == nullptr ? 1u : 0u));
    instance_name_is = 0;
    return 0;
}

}  // namespace pcfuzz_hist_print
