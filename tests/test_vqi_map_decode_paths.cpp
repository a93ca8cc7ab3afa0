// The queue-index map decoder and request-size function take a list whose headers the engine
// confirms by a copy of its fields only; any other list goes through the engine's one-pass
// decoder. Here both library functions are compared with that one-pass path written out
// (the walk of the three elements, each list measured and then decoded by
// codex_decode_sized) on good payloads, every one-byte corruption, every truncation and lists
// with bytes left over in their element: the same statuses, sizes, request bytes and
// messages. The encoder, which writes each list whole, is compared with the lists' own
// family functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codex.h"
#include "pc_bytes.h"
#include "pc_capture.h"
#include "pc_host.h"
#include "pc_port_cmd.h"
#include "test_port_cmd_fixtures.h"

namespace {

using pctest::Bytes;

std::string failure_text(const char *name, uint32_t status) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s: ERR 0x%x\n", name, status);
    return buf;
}

// ---- the one-pass path, written out ----

struct ref_layout {
    bool empty = false;
    uint32_t word = 0;
    uint32_t lists[2][3] = {};  // contents offset, length, decoded size
    uint32_t request_size = 0;
};

const pc_tlv_tbl_t *const kListTables[2] = {&if_index_vqi_map_info_tbl, &vqi_map_info_tbl};
const char *const kSizeNames[2] = {"if_index_vqi_map_info_get_struct_sz",
                                   "vqi_map_info_get_struct_sz"};
const char *const kDecodeNames[2] = {"if_index_vqi_map_info_to_struct", "vqi_map_info_to_struct"};

uint32_t ref_list_size(int which, const uint8_t *tlv, uint32_t len, std::string *err) {
    if (len == 0) {
        return 0;
    }
    uint32_t size = 0;
    const uint32_t st =
        codex_decode_sized(nullptr, 0, tlv, len, kListTables[which], &size, nullptr, nullptr);
    if (st != 0) {
        *err += failure_text(kSizeNames[which], st);
        return 0;
    }
    return size;
}

bool ref_walk(const uint8_t *payload, uint32_t limit, ref_layout *out, std::string *err) {
    const bool bounded = limit != 0;
    if (bounded && limit < 4) {
        return false;
    }
    const uint32_t count = pc::load_be32(payload);
    if (count == 0) {
        out->empty = true;
        return true;
    }
    if (count > LDI_VQI_MAP_MAX_ELEMS) {
        return false;
    }
    uint32_t pos = 4;
    uint32_t next = 40;
    for (uint32_t i = 0; i < count; ++i) {
        if (bounded && limit - pos < 4) {
            return false;
        }
        const uint32_t tag = pc::load_be16(payload + pos);
        const uint32_t len = pc::load_be16(payload + pos + 2);
        const uint32_t contents = pos + 4;
        if (bounded && limit - contents < len) {
            return false;
        }
        if (tag >= 40 && tag <= 42) {
            if (tag != next) {
                return false;
            }
            if (tag == 40) {
                if (len != 4) {
                    return false;
                }
                out->word = contents;
            } else {
                const int which = tag == 41 ? 0 : 1;
                uint32_t *l = out->lists[which];
                l[0] = contents;
                l[1] = len;
                l[2] = ref_list_size(which, payload + contents, len, err);
                if (l[2] == 0) {
                    return false;
                }
            }
            next = tag == 42 ? 0 : tag + 1;
        }
        pos = contents + len;
    }
    if (next != 0) {
        return false;
    }
    out->request_size = 4 + out->lists[0][2] + out->lists[1][2];
    return true;
}

uint32_t ref_decode(uint8_t *req, const uint8_t *payload, uint32_t length, std::string *err) {
    ref_layout layout;
    if (!ref_walk(payload, length, &layout, err)) {
        return PC_PORT_CMD_E_BAD_ARG;
    }
    if (layout.empty) {
        return 0;
    }
    std::memcpy(req, payload + layout.word, 4);
    uint32_t at = 4;
    for (int which = 0; which < 2; ++which) {
        const uint32_t *l = layout.lists[which];
        uint32_t size = 0;
        uint32_t consumed = 0;
        const uint32_t st = codex_decode_sized(req + at, l[2], payload + l[0], l[1],
                                               kListTables[which], &size, &consumed, nullptr);
        if (st != 0) {
            *err += failure_text(kDecodeNames[which], st);
            return st;
        }
        if (size != l[2] || consumed != l[1]) {
            return PC_PORT_CMD_E_BAD_ARG;
        }
        at += l[2];
    }
    return 0;
}

// ---- comparison ----

constexpr uint8_t kFill = 0xA5;

// The request-size function has no length: the payload lies at the start of a buffer whose
// rest is zero (elements of tag 0 and length 0), so that a corrupted length that points past
// the payload reads zeros rather than past the buffer, on both paths alike.
Bytes &padded() {
    static Bytes buf(4 + LDI_VQI_MAP_MAX_ELEMS * (4 + 0xFFFFu) + 4096, 0);
    return buf;
}

void expect_same_as_one_pass(const Bytes &payload, uint32_t room, const std::string &where) {
    // Decoding, into a caller's buffer of `room` bytes with guard bytes after it.
    const Bytes in(payload);  // exact size, for the sanitizer build
    const auto len = static_cast<uint32_t>(in.size());
    Bytes got(room + 64, kFill);
    Bytes want(room + 64, kFill);
    uint32_t got_st = 0;
    uint8_t *p = got.data();
    const std::string got_err = pctest::capture_stderr(
        [&] { got_st = ldi_alloc_if_index_vqi_map_req_tlv_to_struct(&p, in.data(), len); });
    std::string want_err;
    const uint32_t want_st = ref_decode(want.data(), in.data(), len, &want_err);
    EXPECT_EQ(got_st, want_st) << where;
    EXPECT_EQ(got, want) << where;
    EXPECT_EQ(got_err, want_err) << where;

    // The request size, from the padded buffer.
    Bytes &buf = padded();
    std::copy(in.begin(), in.end(), buf.begin());
    uint32_t got_size = 0;
    const std::string got_size_err = pctest::capture_stderr(
        [&] { got_size = ldi_alloc_if_index_vqi_map_req_get_struct_size(buf.data()); });
    std::string want_size_err;
    ref_layout layout;
    const uint32_t want_size =
        ref_walk(buf.data(), 0, &layout, &want_size_err) ? layout.request_size : 0;
    std::fill(buf.begin(), buf.begin() + static_cast<long>(in.size()), 0);
    EXPECT_EQ(got_size, want_size) << where;
    EXPECT_EQ(got_size_err, want_size_err) << where;
}

class VqiMapDecodePaths : public ::testing::Test {
  protected:
    void SetUp() override { pc_host_reset(); }

    static Bytes encode(const Bytes &request) {
        pctest::HeapBuffer out;
        uint32_t len = 0;
        uint32_t used = 0;
        EXPECT_EQ(
            ldi_alloc_if_index_vqi_map_req_struct_to_tlv(request.data(), &out.p, &len, 0, &used),
            0u);
        return Bytes(out.p, out.p + used);
    }
};

TEST_F(VqiMapDecodePaths, GoodPayloadsEncodeAsTheirListsAndDecodeAsTheRequest) {
    struct shape {
        uint32_t a, b;
    };
    for (const shape s : {shape{0, 0}, shape{1, 0}, shape{0, 1}, shape{3, 4}, shape{40, 25}}) {
        const Bytes request = pctest::vqi_map_request(0x01020304, s.a, s.b, 0x21);
        const Bytes payload = encode(request);
        const std::string where = std::to_string(s.a) + "x" + std::to_string(s.b);
        // The payload frames each list as the list's own family function encodes it.
        const uint32_t off = ldi_alloc_if_vqi_map_info_get_vqi_ldi_offset(request.data());
        Bytes lists[2];
        for (int which = 0; which < 2; ++which) {
            const uint8_t *rec = request.data() + (which == 0 ? 4 : off);
            uint32_t free_count =
                which == 0 ? if_index_vqi_map_info_get_tlv_sz(rec) : vqi_map_info_get_tlv_sz(rec);
            lists[which].resize(free_count);
            uint8_t *c = lists[which].data();
            uint32_t written = 0;
            ASSERT_EQ(which == 0
                          ? if_index_vqi_map_info_to_tlv(rec, &c, &free_count, 0, &written, 1)
                          : vqi_map_info_to_tlv(rec, &c, &free_count, 0, &written, 1),
                      0u);
        }
        Bytes framed = {0, 0, 0, 3, 0, 40, 0, 4, 1, 2, 3, 4, 0, 41};
        framed.push_back(static_cast<uint8_t>(lists[0].size() >> 8));
        framed.push_back(static_cast<uint8_t>(lists[0].size()));
        framed.insert(framed.end(), lists[0].begin(), lists[0].end());
        framed.insert(framed.end(), {0, 42, static_cast<uint8_t>(lists[1].size() >> 8),
                                     static_cast<uint8_t>(lists[1].size())});
        framed.insert(framed.end(), lists[1].begin(), lists[1].end());
        EXPECT_EQ(payload, framed) << where;

        expect_same_as_one_pass(payload, static_cast<uint32_t>(request.size()), where);
        EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_get_struct_size(payload.data()), request.size())
            << where;
        Bytes got(request.size(), 0);
        uint8_t *p = got.data();
        ASSERT_EQ(ldi_alloc_if_index_vqi_map_req_tlv_to_struct(
                      &p, payload.data(), static_cast<uint32_t>(payload.size())),
                  0u)
            << where;
        EXPECT_EQ(got, request) << where;
        // Into a buffer of the library's own, which is not cleared: bytes 9 to 11 of each
        // map entry are left as they were (0 in the request).
        pctest::HeapBuffer heap;
        ASSERT_EQ(ldi_alloc_if_index_vqi_map_req_tlv_to_struct(
                      &heap.p, payload.data(), static_cast<uint32_t>(payload.size())),
                  0u);
        Bytes from_heap(heap.p, heap.p + request.size());
        for (uint32_t i = 0; i < s.b; ++i) {
            std::fill_n(from_heap.begin() + 16 + 10 * s.a + 12 * i + 9, 3, 0);
        }
        EXPECT_EQ(from_heap, request) << where;
    }
}

TEST_F(VqiMapDecodePaths, DamagedPayloadsFailAsOnThePathWithoutConfirmation) {
    const Bytes request = pctest::vqi_map_request(0x0A0B0C0D, 3, 4, 0x40);
    const Bytes payload = encode(request);
    const auto room = static_cast<uint32_t>(request.size());
    for (size_t i = 0; i < payload.size(); ++i) {
        for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
            Bytes bad = payload;
            bad[i] ^= flip;
            expect_same_as_one_pass(bad, room,
                                    "byte " + std::to_string(i) + " ^ " + std::to_string(flip));
        }
    }
    for (size_t n = 1; n < payload.size(); ++n) {
        expect_same_as_one_pass(Bytes(payload.begin(), payload.begin() + static_cast<long>(n)),
                                room, "cut at " + std::to_string(n));
    }
}

TEST_F(VqiMapDecodePaths, ListsWithBytesLeftInTheirElement) {
    const Bytes request = pctest::vqi_map_request(7, 2, 3, 0x55);
    const Bytes payload = encode(request);
    // Element 41's header is at 12; element 42's follows element 41's contents.
    const uint32_t l1 = pc::load_be16(payload.data() + 14);
    const uint32_t at42 = 16 + l1;
    const uint32_t l2 = pc::load_be16(payload.data() + at42 + 2);
    for (const uint32_t extra : {1u, 3u, 8u}) {
        for (const uint32_t hdr : {12u, at42}) {
            Bytes longer = payload;
            const uint32_t len = pc::load_be16(longer.data() + hdr + 2);
            const uint32_t end = hdr + 4 + len;
            longer.insert(longer.begin() + end, extra, 0x33);
            pc::store_be16(longer.data() + hdr + 2, static_cast<uint16_t>(len + extra));
            const std::string where =
                "element at " + std::to_string(hdr) + " +" + std::to_string(extra);
            expect_same_as_one_pass(longer, static_cast<uint32_t>(request.size()), where);
            // Sized as the request, decoded, then refused: the list does not fill its element.
            EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_get_struct_size(longer.data()), request.size())
                << where;
        }
    }
    EXPECT_EQ(at42 + 4 + l2, payload.size());
}

}  // namespace
