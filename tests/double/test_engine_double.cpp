// The payload functions against an engine double (codex_double.h): libportclient.so is loaded
// with a libcodex.so.1 that answers the eight engine functions as each test scripts and
// records every call, and without the real engine. Each payload function is held to its
// per-record call sequence (as described, or as docs/security.md lists where it differs), to
// the arguments the families fix, and to a payload built from what the double answered:
// sizes, bytes, failures in mid-payload and who owns an allocation.
//
// By default the double speaks a format of its own: a record is an 8-byte header (a 32-bit
// big-endian length of the contents, then 0xD0D0) followed by the record's bytes as they are.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codex_double.h"
#include "pc_bytes.h"
#include "pc_capture.h"
#include "pc_fcot.h"
#include "pc_heapcheck.h"
#include "pc_host.h"
#include "pc_port_cmd.h"
#include "pc_zel.h"
#include "test_port_cmd_fixtures.h"

namespace {

namespace cd = codex_double;
namespace heap = pctest::heap;
using pctest::Bytes;

constexpr uint32_t kBadArg = 0x40E50003u;
constexpr uint32_t kZeroSize = 0x40E5001Du;
constexpr uint32_t kFault = 0xDB1E0BADu;  // a status of the double's choosing
constexpr uint32_t kHeader = 8;

// ---- the double's default format ----

// The record size of `rec` by `tbl`, from its own counts.
uint32_t record_size(const pc_tlv_tbl_t *tbl, const uint8_t *rec) {
    if (tbl == &port_cmd_if_cfg_intf_entry_tbl) {
        return 12 + 50 * pc::load_be32(rec + 8);
    }
    if (tbl == &port_cfg_aff_intf_list_tbl) {
        return 4 + 4 * pc::load_be32(rec);
    }
    if (tbl == &if_index_vqi_map_info_tbl) {
        return 4 + 10 * pc::load_be32(rec);
    }
    if (tbl == &vqi_map_info_tbl) {
        return 8 + 12 * pc::load_be32(rec + 4);
    }
    return tbl->struct_size;
}

uint32_t encode_raw(const cd::call &c, uint32_t *written) {
    const auto *rec = static_cast<const uint8_t *>(c.record);
    const uint32_t n = record_size(c.table, rec);
    if (c.remaining < kHeader + n) {
        return kFault;
    }
    pc::store_be32(c.cursor, n);
    pc::store_be16(c.cursor + 4, 0xD0D0);
    pc::store_be16(c.cursor + 6, 0);
    std::memcpy(c.cursor + kHeader, rec, n);
    *written = kHeader + n;
    return 0;
}

uint32_t decode_raw(const cd::call &c) {
    if (c.length < kHeader) {
        return kFault;
    }
    const uint32_t n = pc::load_be32(c.tlv);
    if (n > c.length - kHeader) {
        return kFault;
    }
    std::memcpy(c.dest, c.tlv + kHeader, n);
    return 0;
}

cd::script raw_format() {
    cd::script s;
    s.to_tlv = encode_raw;
    s.to_struct = decode_raw;
    s.table_size = [](const cd::call &c) {
        return kHeader + record_size(c.table, static_cast<const uint8_t *>(c.record));
    };
    s.struct_size = [](const cd::call &c, uint32_t *size) {
        *size = pc::load_be32(c.tlv);
        return 0u;
    };
    return s;
}

// One record in the double's format.
Bytes raw(const Bytes &record) {
    // Made at its whole size and written into: growing a vector in place makes GCC 12 at -O3
    // lose track of its size and warn of writes past the old one.
    Bytes b(kHeader + record.size());
    pc::store_be32(b.data(), static_cast<uint32_t>(record.size()));
    pc::store_be16(b.data() + 4, 0xD0D0);
    std::copy(record.begin(), record.end(), b.begin() + kHeader);
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

Bytes be32(uint32_t v) {
    Bytes b(4);
    pc::store_be32(b.data(), v);
    return b;
}

// ---- the calls, as text ----

const char *name_of(const pc_tlv_tbl_t *t) {
    struct Named {
        const pc_tlv_tbl_t *t;
        const char *name;
    };
    static const Named kNames[] = {
        {&zel_dev_cfg_intf_tbl, "zel_dev_cfg_intf"},
        {&eth_port_fcot_info_tbl, "eth_port_fcot_info"},
        {&rim_eth_port_fcot_info_tbl, "rim_eth_port_fcot_info"},
        {&port_cmd_if_cfg_intf_entry_tbl, "port_cmd_if_cfg_intf_entry"},
        {&port_cfg_aff_intf_list_tbl, "port_cfg_aff_intf_list"},
        {&if_index_vqi_map_info_tbl, "if_index_vqi_map_info"},
        {&vqi_map_info_tbl, "vqi_map_info"},
    };
    for (const Named &n : kNames) {
        if (n.t == t) {
            return n.name;
        }
    }
    return "?";
}

std::string off(const void *p, const void *base) {
    if (base == nullptr) {
        return "?";
    }
    return std::to_string(
        static_cast<long long>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base)));
}

// The calls so far: record (rec@) and cursor (at@) offsets from `in` and `out`, input (tlv@)
// offsets from `in`. A to_struct's destination is not shown (it may be room of the library's).
std::vector<std::string> trace(const void *in, const void *out = nullptr) {
    std::vector<std::string> t;
    for (const cd::call &c : cd::calls()) {
        const std::string tbl = name_of(c.table);
        switch (c.f) {
            case cd::fn::to_tlv:
                t.push_back("to_tlv " + tbl + " rec@" + off(c.record, in) + " at@" +
                            off(c.cursor, out) + " free=" + std::to_string(c.remaining) +
                            " a4=" + std::to_string(c.a4) + " a6=" + std::to_string(c.a6));
                break;
            case cd::fn::to_struct:
                t.push_back("to_struct " + tbl + " tlv@" + off(c.tlv, in) +
                            " len=" + std::to_string(c.length) + " a5=" + std::to_string(c.a4));
                break;
            case cd::fn::struct_size:
                t.push_back("struct_size " + tbl + " len=" + std::to_string(c.length));
                break;
            case cd::fn::table_size:
                t.push_back("table_size " + tbl);
                break;
            case cd::fn::error_print:
                t.push_back("report " + std::string(c.text));
                break;
            default:
                t.push_back("walk");
                break;
        }
    }
    return t;
}

// The double answers the nth call (from 1) of `f` with `status` (for a to_tlv, after writing
// nothing), every other call by the raw format.
cd::script failing(cd::fn f, uint32_t nth, uint32_t status) {
    cd::script s = raw_format();
    auto seen = std::make_shared<uint32_t>(0);
    if (f == cd::fn::to_tlv) {
        s.to_tlv = [seen, nth, status](const cd::call &c, uint32_t *written) {
            return ++*seen == nth ? status : encode_raw(c, written);
        };
    } else {
        s.to_struct = [seen, nth, status](const cd::call &c) {
            return ++*seen == nth ? status : decode_raw(c);
        };
    }
    return s;
}

std::string report(const char *member, uint32_t status) {
    char text[128];
    std::snprintf(text, sizeof text, "%s: ERR 0x%x\n", member, status);
    return text;
}

class EngineDouble : public ::testing::Test {
  protected:
    void SetUp() override {
        pc_host_reset();
        dont_use_pc_debug_printf();
        cd::reset();
        cd::set(raw_format());
    }
    void TearDown() override {
        heap::disarm();
        cd::reset();
        pc_host_reset();
    }
};

TEST_F(EngineDouble, TheLibraryIsLoadedWithTheDoubleAndWithoutTheRealEngine) {
    // The double's names are the ones that the library binds to ...
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&codex_table_size), &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("double"), std::string::npos) << info.dli_fname;
    // ... and no entry point of the real engine beyond the eight is anywhere in the process.
    for (const char *name :
         {"codex_decode_ex", "codex_register_user_resolver", "codex_unregister_user_resolver"}) {
        EXPECT_EQ(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    }
}

// ---- security-tag request ----

Bytes zel_request(uint32_t n) {
    Bytes req(4 + 100 * size_t{n});
    pc::store_be32(req.data(), n);
    for (size_t i = 4; i < req.size(); ++i) {
        req[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    return req;
}

const pc_zel_dev_if_cfg_req_t *zel(const Bytes &b) {
    return reinterpret_cast<const pc_zel_dev_if_cfg_req_t *>(b.data());
}

TEST_F(EngineDouble, SecurityTagEncoderCases) {
    const Bytes req = zel_request(3);
    const Bytes rec0(req.begin() + 4, req.begin() + 104),
        rec1(req.begin() + 104, req.begin() + 204), rec2(req.begin() + 204, req.end());
    const Bytes want = cat({be32(3), raw(rec0), raw(rec1), raw(rec2)});
    const auto size = static_cast<uint32_t>(want.size());
    const std::vector<std::string> sizes = {"table_size zel_dev_cfg_intf",
                                            "table_size zel_dev_cfg_intf",
                                            "table_size zel_dev_cfg_intf"};
    const auto encodes = [&](uint32_t upto) {
        std::vector<std::string> t;
        uint32_t free = size - 4;
        for (uint32_t i = 0; i < upto; ++i) {
            t.push_back("to_tlv zel_dev_cfg_intf rec@" + std::to_string(4 + 100 * i) + " at@" +
                        std::to_string(4 + 108 * i) + " free=" + std::to_string(free) +
                        " a4=0 a6=1");
            free -= 108;
        }
        return t;
    };
    const auto concat = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    // 1. The payload size: 4 plus each record's answered size, one call per record.
    EXPECT_EQ(pc_zel_dev_if_cfg_req_get_tlv_size(zel(req)), size);
    EXPECT_EQ(trace(req.data()), sizes);

    // 2. Allocated: sized, allocated (type 8) with that size, filled with what was answered.
    cd::clear_calls();
    uint8_t *p = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(pc_zel_dev_if_cfg_req_struct_to_payload(zel(req), 0, &p, &len), 0u);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(len, size);
    EXPECT_EQ(pc_host_alloc_stats()->last_type, 8u);
    EXPECT_EQ(pc_host_alloc_stats()->last_size, size);
    EXPECT_EQ(Bytes(p, p + len), want);
    EXPECT_EQ(trace(req.data(), p), concat(sizes, encodes(3)));
    allocmon_free(p);

    // 3. A caller's buffer larger than needed: the size is stored, the bytes past it are kept.
    cd::clear_calls();
    Bytes mine(size + 8, 0xEE);
    p = mine.data();
    len = static_cast<uint32_t>(mine.size());
    ASSERT_EQ(pc_zel_dev_if_cfg_req_struct_to_payload(zel(req), 0, &p, &len), 0u);
    EXPECT_EQ(len, size);
    EXPECT_EQ(mine, cat({want, Bytes(8, 0xEE)}));
    EXPECT_EQ(trace(req.data(), mine.data()), concat(sizes, encodes(3)));

    // 4. A caller's buffer one byte short: refused after sizing, nothing encoded or written.
    cd::clear_calls();
    Bytes short_buf(size - 1, 0xEE);
    p = short_buf.data();
    len = size - 1;
    EXPECT_EQ(pc_zel_dev_if_cfg_req_struct_to_payload(zel(req), 0, &p, &len), kBadArg);
    EXPECT_EQ(short_buf, Bytes(size - 1, 0xEE));
    EXPECT_EQ(trace(req.data()), sizes);

    // 5. The second record fails in an allocated payload: the family reports, the payload is
    // released and the pointer cleared; the third record is never encoded.
    cd::set(failing(cd::fn::to_tlv, 2, kFault));
    cd::clear_calls();
    p = nullptr;
    EXPECT_EQ(pc_zel_dev_if_cfg_req_struct_to_payload(zel(req), 0, &p, &len), kFault);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(pc_host_alloc_stats()->outstanding, 0u);
    std::vector<std::string> t = trace(req.data());
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t.back(), "report " + report("zel_dev_cfg_intf_to_tlv", kFault));

    // 6. The same in a caller's buffer: it keeps the first record, the rest as it was.
    cd::set(failing(cd::fn::to_tlv, 2, kFault));
    cd::clear_calls();
    Bytes kept(size, 0xEE);
    p = kept.data();
    len = size;
    EXPECT_EQ(pc_zel_dev_if_cfg_req_struct_to_payload(zel(req), 0, &p, &len), kFault);
    EXPECT_EQ(p, kept.data());
    Bytes want_kept = cat({be32(3), raw(rec0)});
    want_kept.resize(size, 0xEE);
    EXPECT_EQ(kept, want_kept);
}

TEST_F(EngineDouble, SecurityTagDecoderAdvancesByTheAnsweredSizes) {
    const Bytes req = zel_request(2);
    const Bytes payload = cat({be32(2), raw(Bytes(req.begin() + 4, req.begin() + 104)),
                               raw(Bytes(req.begin() + 104, req.end()))});
    const auto len = static_cast<uint32_t>(payload.size());
    pc_zel_dev_if_cfg_req_t *rec = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(pc_zel_dev_if_cfg_req_payload_to_struct(&rec, &size, payload.data(), len), 1u);
    EXPECT_TRUE(cd::calls().empty());  // the first call only allocates
    ASSERT_EQ(pc_zel_dev_if_cfg_req_payload_to_struct(&rec, &size, payload.data(), len), 0u);
    const auto *got = reinterpret_cast<const uint8_t *>(rec);
    EXPECT_EQ(Bytes(got, got + size), req);
    EXPECT_EQ(
        trace(payload.data()),
        (std::vector<std::string>{
            "to_struct zel_dev_cfg_intf tlv@4 len=216 a5=1", "table_size zel_dev_cfg_intf",
            "to_struct zel_dev_cfg_intf tlv@112 len=108 a5=1", "table_size zel_dev_cfg_intf"}));
    allocmon_free(rec);
}

// ---- transceiver request ----

uint32_t local_if(uint16_t port) {
    return pc_host_make_if_index(PC_HOST_IF_TYPE_ETHERNET, 1, port);
}
uint32_t remote_if(uint16_t port) {
    return pc_host_make_if_index(IF_INDEX_TYPE_REMOTE_UNIT, 2, port);
}

Bytes fcot_request(const std::vector<uint32_t> &ifs) {
    Bytes req(4 + 420 * ifs.size());
    pc::store_be32(req.data(), static_cast<uint32_t>(ifs.size()));
    for (size_t i = 4; i < req.size(); ++i) {
        req[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    for (size_t i = 0; i < ifs.size(); ++i) {
        pc::store_be32(req.data() + 4 + 420 * i, ifs[i]);
    }
    return req;
}

const pc_port_fcot_info_req_t *fcot(const Bytes &b) {
    return reinterpret_cast<const pc_port_fcot_info_req_t *>(b.data());
}

Bytes entry(const Bytes &req, uint32_t i) {
    return Bytes(req.begin() + 4 + 420 * i, req.begin() + 4 + 420 * (i + 1));
}

TEST_F(EngineDouble, TransceiverCases) {
    const Bytes req = fcot_request({local_if(1), remote_if(2)});
    const Bytes want = cat({be32(2), raw(entry(req, 0)), raw(entry(req, 1))});
    const auto size = static_cast<uint32_t>(want.size());
    const std::vector<std::string> sizes = {"table_size eth_port_fcot_info",
                                            "table_size rim_eth_port_fcot_info"};

    // 1. The size: each entry by the table set of its port's type.
    EXPECT_EQ(pc_port_fcot_info_req_get_tlv_size(fcot(req)), size);
    EXPECT_EQ(trace(req.data()), sizes);

    // 2. The encoder into a caller's buffer: the same tables, the family's arguments.
    cd::clear_calls();
    Bytes mine(size, 0);
    uint8_t *p = mine.data();
    uint32_t len = size;
    ASSERT_EQ(pc_port_fcot_info_req_struct_to_payload(fcot(req), 0, &p, &len), 0u);
    EXPECT_EQ(mine, want);
    std::vector<std::string> t = sizes;
    t.push_back("to_tlv eth_port_fcot_info rec@4 at@4 free=" + std::to_string(size - 4) +
                " a4=0 a6=1");
    t.push_back("to_tlv rim_eth_port_fcot_info rec@424 at@432 free=" + std::to_string(size - 432) +
                " a4=0 a6=1");
    EXPECT_EQ(trace(req.data(), mine.data()), t);

    // 3. Allocated, and the second entry fails: the payload is freed and the pointer null.
    cd::set(failing(cd::fn::to_tlv, 2, kFault));
    p = nullptr;
    {
        heap::Scope armed;
        EXPECT_EQ(pc_port_fcot_info_req_struct_to_payload(fcot(req), 0, &p, &len), kFault);
        EXPECT_EQ(p, nullptr);
        if (heap::available) {
            EXPECT_EQ(heap::stats().allocs, 1u);
            EXPECT_EQ(heap::stats().outstanding, 0u);
        }
    }

    // 4. The local decoder: each entry into its slot with the bytes that remain, advanced by
    // the answered size; allocated in the same call.
    cd::set(raw_format());
    cd::clear_calls();
    const Bytes local = cat({be32(2), raw(entry(req, 0)), raw(entry(req, 0))});
    pc_port_fcot_info_req_t *rec = nullptr;
    uint32_t rec_size = 0;
    ASSERT_EQ(pc_port_fcot_info_req_payload_to_struct(&rec, &rec_size, local.data(),
                                                      static_cast<uint32_t>(local.size())),
              0u);
    EXPECT_EQ(rec_size, 2 * 420 + 4u);
    const auto *got = reinterpret_cast<const uint8_t *>(rec);
    EXPECT_EQ(Bytes(got, got + rec_size), cat({be32(2), entry(req, 0), entry(req, 0)}));
    EXPECT_EQ(
        trace(local.data()),
        (std::vector<std::string>{
            "to_struct eth_port_fcot_info tlv@4 len=856 a5=1", "table_size eth_port_fcot_info",
            "to_struct eth_port_fcot_info tlv@432 len=428 a5=1", "table_size eth_port_fcot_info"}));
    std::free(rec);

    // 5. The remote-unit decoder, its second entry failing: reported by its family member,
    // the record this call allocated freed.
    cd::set(failing(cd::fn::to_struct, 2, kFault));
    cd::clear_calls();
    rec = nullptr;
    EXPECT_EQ(rim_pc_port_fcot_info_req_payload_to_struct(&rec, &rec_size, local.data(),
                                                          static_cast<uint32_t>(local.size())),
              kFault);
    EXPECT_EQ(rec, nullptr);
    t = trace(local.data());
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[2], "to_struct rim_eth_port_fcot_info tlv@432 len=428 a5=1");
    EXPECT_EQ(t[3], "report " + report("rim_eth_port_fcot_info_to_struct", kFault));
}

// Answered record sizes whose sum with the count passes 32 bits: the payload size is 0 and
// no record after the one that passed it is sized; an encoder into a caller's buffer is then
// refused with nothing written and no record encoded. A sum of exactly 0xFFFFFFFF is a size.
TEST_F(EngineDouble, PayloadSizesPast32BitsAreRefused) {
    struct size_case {
        const char *name;
        std::vector<uint32_t> answered;  // per record, in order
        uint32_t size;                   // the payload size
        size_t asked;                    // records sized
    };
    const size_case cases[] = {
        {"sum 0xFFFFFFFF", {0x7FFFFFFEu, 0x7FFFFFFDu}, 0xFFFFFFFFu, 2},
        {"sum one past", {0x7FFFFFFEu, 0x7FFFFFFEu}, 0, 2},
        {"passed at the second of three", {0xFFFFFFF0u, 0x20u, 1u}, 0, 2},
        {"one record past", {0xFFFFFFFCu}, 0, 1},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = static_cast<uint32_t>(c.answered.size());
        std::vector<uint32_t> fcot_ifs;
        for (uint32_t i = 0; i < n; ++i) {
            const auto port = static_cast<uint16_t>(i + 1);
            fcot_ifs.push_back(i % 2 == 0 ? local_if(port) : remote_if(port));
        }
        const Bytes zreq = zel_request(n);
        const Bytes freq = fcot_request(fcot_ifs);
        const auto answer = [&c] {
            cd::script s = raw_format();
            auto seen = std::make_shared<size_t>(0);
            const std::vector<uint32_t> answered = c.answered;
            s.table_size = [seen, answered](const cd::call &) {
                return answered[(*seen)++ % answered.size()];
            };
            return s;
        };
        const auto sized = [&]() {
            size_t asked = 0;
            for (const cd::call &call : cd::calls()) {
                asked += call.f == cd::fn::table_size ? 1 : 0;
                EXPECT_NE(call.f, cd::fn::to_tlv);
            }
            return asked;
        };
        struct payload {
            const char *name;
            std::function<uint32_t()> size;
            std::function<uint32_t(uint8_t **, uint32_t *)> encode;
        };
        const payload payloads[] = {
            {"security-tag", [&] { return pc_zel_dev_if_cfg_req_get_tlv_size(zel(zreq)); },
             [&](uint8_t **p, uint32_t *len) {
                 return pc_zel_dev_if_cfg_req_struct_to_payload(zel(zreq), 0, p, len);
             }},
            {"transceiver", [&] { return pc_port_fcot_info_req_get_tlv_size(fcot(freq)); },
             [&](uint8_t **p, uint32_t *len) {
                 return pc_port_fcot_info_req_struct_to_payload(fcot(freq), 0, p, len);
             }},
        };
        for (const payload &pl : payloads) {
            SCOPED_TRACE(pl.name);
            cd::set(answer());
            cd::clear_calls();
            EXPECT_EQ(pl.size(), c.size);
            EXPECT_EQ(sized(), c.asked);
            if (c.size != 0) {
                continue;
            }
            cd::set(answer());
            cd::clear_calls();
            Bytes mine(64, 0xEE);
            uint8_t *p = mine.data();
            uint32_t len = static_cast<uint32_t>(mine.size());
            EXPECT_EQ(pl.encode(&p, &len), 0x40E50003u);
            EXPECT_EQ(mine, Bytes(64, 0xEE));
            EXPECT_EQ(sized(), c.asked);
        }
    }
}

TEST_F(EngineDouble, DecodedSizesPastTheBytesLeftAreRefused) {
    // An engine that answers a record's size larger than the bytes it was given: the
    // decoders refuse instead of reading on.
    const Bytes req = fcot_request({local_if(1)});
    const Bytes payload = cat({be32(1), raw(entry(req, 0))});
    cd::script s = raw_format();
    s.table_size = [](const cd::call &) { return 100000u; };
    cd::set(s);
    pc_port_fcot_info_req_t *rec = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(pc_port_fcot_info_req_payload_to_struct(&rec, &size, payload.data(),
                                                      static_cast<uint32_t>(payload.size())),
              kBadArg);
    EXPECT_EQ(rec, nullptr);
}

// ---- interface configuration request ----

struct IfCfg {
    Bytes request;                              // as in memory
    Bytes payload;                              // in the double's format
    std::vector<uint32_t> entry_at, entry_len;  // offset and length of each entry's bytes
    uint32_t list_at = 0, list_len = 0;
};

// n entries of 1, 2, ... commands, and an affected-interface list of k interfaces.
IfCfg if_cfg(uint32_t n, uint32_t k) {
    std::vector<pctest::Entry> entries;
    for (uint32_t i = 0; i < n; ++i) {
        pctest::Entry e{0x100 + i, 0x200 + i, {}};
        for (uint32_t c = 0; c <= i; ++c) {
            e.cmds.push_back(pctest::cfg_cmd(PORT_CMD_MTU, 20, static_cast<uint8_t>(i * 16 + c)));
        }
        entries.push_back(e);
    }
    IfCfg f;
    f.request = pctest::if_cfg_request(0xCAFE, entries, std::vector<uint32_t>(k, 0xAB));
    f.payload.assign(f.request.begin(), f.request.begin() + 8);
    size_t at = 8;
    for (uint32_t i = 0; i < n; ++i) {
        const size_t span = 12 + 50 * (i + 1);
        const Bytes r = raw(Bytes(f.request.begin() + at, f.request.begin() + at + span));
        f.entry_at.push_back(static_cast<uint32_t>(f.payload.size()));
        f.entry_len.push_back(static_cast<uint32_t>(r.size()));
        f.payload.insert(f.payload.end(), r.begin(), r.end());
        at += span;
    }
    const Bytes list = raw(Bytes(f.request.begin() + at, f.request.end()));
    f.list_at = static_cast<uint32_t>(f.payload.size());
    f.list_len = static_cast<uint32_t>(list.size());
    f.payload.insert(f.payload.end(), list.begin(), list.end());
    return f;
}

// The walk of the request size: per entry a bounded decode and the answered size; in the
// verify form the list's decode. No struct-size call.
std::vector<std::string> if_cfg_walk(const IfCfg &f, uint32_t entries, bool verify) {
    const auto len = static_cast<uint32_t>(f.payload.size());
    std::vector<std::string> t;
    for (uint32_t i = 0; i < entries; ++i) {
        t.push_back("to_struct port_cmd_if_cfg_intf_entry tlv@" + std::to_string(f.entry_at[i]) +
                    " len=" + std::to_string(len - f.entry_at[i]) + " a5=1");
        t.push_back("table_size port_cmd_if_cfg_intf_entry");
    }
    if (verify) {
        t.push_back("to_struct port_cfg_aff_intf_list tlv@" + std::to_string(f.list_at) +
                    " len=" + std::to_string(len - f.list_at) + " a5=1");
    }
    return t;
}

TEST_F(EngineDouble, InterfaceConfigurationDecodeCases) {
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "verify form" : "plain form");
        const IfCfg f = if_cfg(3, 5);
        const auto len = static_cast<uint32_t>(f.payload.size());
        // The plain form's request ends in the empty list.
        Bytes want = f.request;
        if (!verify) {
            want.resize(want.size() - 4 * 5);
            pc::store_be32(want.data() + want.size() - 4, 0);
        }
        const auto want_size = static_cast<uint32_t>(want.size());

        // 1. The request-size walk: sized from what the double decoded.
        cd::set(raw_format());
        cd::clear_calls();
        EXPECT_EQ(pc_port_cmd_if_cfg_get_all_struct_size(f.payload.data(), len, verify), want_size);
        EXPECT_EQ(trace(f.payload.data()), if_cfg_walk(f, 3, verify));

        // 2. Decoded into an allocated request: the same walk once, the request placed.
        cd::clear_calls();
        pctest::HeapBuffer out;
        uint32_t out_len = 0;
        ASSERT_EQ(pc_port_cmd_if_cfg_all_payload_to_struct(f.payload.data(), len, &out.p, &out_len,
                                                           verify),
                  0u);
        EXPECT_EQ(out_len, want_size);
        EXPECT_EQ(Bytes(out.p, out.p + out_len), want);
        EXPECT_EQ(trace(f.payload.data()), if_cfg_walk(f, 3, verify));

        // 3. Into a caller's larger buffer: placed, the rest zeroed.
        Bytes mine(want_size + 6, 0xEE);
        uint8_t *p = mine.data();
        uint32_t mine_len = want_size + 6;
        ASSERT_EQ(
            pc_port_cmd_if_cfg_all_payload_to_struct(f.payload.data(), len, &p, &mine_len, verify),
            0u);
        EXPECT_EQ(mine, cat({want, Bytes(6, 0)}));

        // 4. Each allocation of the call fails in turn (the room, when the walk needs more
        // than the stack, then the request): 1 and no buffer; the size is stored only once
        // the walk has given it.
        if (heap::available) {
            uint32_t allocs = 0;
            {
                heap::Scope armed;
                pctest::HeapBuffer once;
                uint32_t once_len = 0;
                ASSERT_EQ(pc_port_cmd_if_cfg_all_payload_to_struct(f.payload.data(), len, &once.p,
                                                                   &once_len, verify),
                          0u);
                allocs = heap::stats().allocs;
            }
            EXPECT_GE(allocs, 1u);
            for (uint32_t k = 1; k <= allocs; ++k) {
                heap::Scope armed;
                heap::fail_nth(k);
                uint8_t *none = nullptr;
                uint32_t none_len = 0;
                EXPECT_EQ(pc_port_cmd_if_cfg_all_payload_to_struct(f.payload.data(), len, &none,
                                                                   &none_len, verify),
                          PC_PORT_CMD_E_NO_MEM);
                EXPECT_EQ(none, nullptr);
                EXPECT_EQ(none_len, k == allocs ? want_size : 0u);
                EXPECT_EQ(heap::stats().outstanding, 0u);
            }
        }

        // 5. The second entry fails: the family reports it, the walk stops, the size is 0,
        // and a caller's buffer is left untouched.
        cd::set(failing(cd::fn::to_struct, 2, kFault));
        cd::clear_calls();
        Bytes untouched(want_size, 0xEE);
        p = untouched.data();
        mine_len = want_size;
        EXPECT_EQ(
            pc_port_cmd_if_cfg_all_payload_to_struct(f.payload.data(), len, &p, &mine_len, verify),
            kZeroSize);
        EXPECT_EQ(untouched, Bytes(want_size, 0xEE));
        std::vector<std::string> t = if_cfg_walk(f, 1, false);
        t.push_back("to_struct port_cmd_if_cfg_intf_entry tlv@" + std::to_string(f.entry_at[1]) +
                    " len=" + std::to_string(len - f.entry_at[1]) + " a5=1");
        t.push_back("report " + report("port_cmd_if_cfg_intf_entry_to_struct", kFault));
        EXPECT_EQ(trace(f.payload.data()), t);

        // 6. An answered entry size past the bytes left, or of 0: size 0, no further call.
        for (const uint32_t answered : {len, 0u}) {
            cd::script s = raw_format();
            s.table_size = [answered](const cd::call &) { return answered; };
            cd::set(s);
            cd::clear_calls();
            EXPECT_EQ(pc_port_cmd_if_cfg_get_all_struct_size(f.payload.data(), len, verify), 0u);
            EXPECT_EQ(cd::calls().size(), 2u);
        }

        // 7. More entries than the bytes hold: the walk stops where the bytes end and never
        // hands the engine 0 bytes.
        cd::set(raw_format());
        cd::clear_calls();
        Bytes recounted(f.payload.begin(), f.payload.begin() + f.list_at);
        pc::store_be32(recounted.data(), 4);
        EXPECT_EQ(pc_port_cmd_if_cfg_get_all_struct_size(
                      recounted.data(), static_cast<uint32_t>(recounted.size()), verify),
                  0u);
        EXPECT_EQ(trace(recounted.data()).size(), 6u);
        for (const cd::call &c : cd::calls()) {
            if (c.f == cd::fn::to_struct) {
                EXPECT_NE(c.length, 0u);
            }
        }
    }
}

TEST_F(EngineDouble, InterfaceConfigurationRoomHoldsTheLargestRecordTheBytesAllow) {
    // 8. An engine that writes as much as any record decoded from the bytes could take (one
    // 50-byte command per 8 bytes) and says so in the count: the room holds it (ASan builds
    // check every byte), and a count beyond the library's limit makes the size 0.
    for (const uint32_t entry_bytes : {16u, 200u, 2048u, 2056u, 4000u}) {
        SCOPED_TRACE(entry_bytes);
        Bytes payload(8 + entry_bytes, 0x5A);
        pc::store_be32(payload.data(), 1);
        cd::script s = raw_format();
        s.to_struct = [](const cd::call &c) {
            const uint32_t m = c.length / 8;
            auto *dest = static_cast<uint8_t *>(c.dest);
            std::memset(dest, 0x77, 12 + size_t{50} * m);
            pc::store_be32(dest + 8, m);
            return 0u;
        };
        s.table_size = [entry_bytes](const cd::call &) { return entry_bytes; };
        cd::set(s);
        const uint32_t m = entry_bytes / 8;
        const uint32_t want = m <= PC_PORT_CMD_IF_CFG_MAX_CMDS ? 8 + 12 + 50 * m + 4 : 0;
        EXPECT_EQ(pc_port_cmd_if_cfg_get_struct_size(payload.data(),
                                                     static_cast<uint32_t>(payload.size())),
                  want);
    }
}

// ---- queue-index map request ----

struct Map {
    Bytes request, payload;
    uint32_t list41 = 0, len41 = 0, list42 = 0, len42 = 0;
};

Map vqi_map(uint32_t a, uint32_t b) {
    Map m;
    m.request = pctest::vqi_map_request(0x01020304, a, b, 0x31);
    const uint32_t off = 8 + 10 * a;
    const Bytes l41 = raw(Bytes(m.request.begin() + 4, m.request.begin() + off));
    const Bytes l42 = raw(Bytes(m.request.begin() + off, m.request.end()));
    Bytes &p = m.payload;
    p = cat({be32(3),
             {0, 40, 0, 4},
             Bytes(m.request.begin(), m.request.begin() + 4),
             {0, 41, static_cast<uint8_t>(l41.size() >> 8), static_cast<uint8_t>(l41.size())}});
    m.list41 = static_cast<uint32_t>(p.size());
    m.len41 = static_cast<uint32_t>(l41.size());
    p.insert(p.end(), l41.begin(), l41.end());
    const Bytes h42 = {0, 42, static_cast<uint8_t>(l42.size() >> 8),
                       static_cast<uint8_t>(l42.size())};
    p.insert(p.end(), h42.begin(), h42.end());
    m.list42 = static_cast<uint32_t>(p.size());
    m.len42 = static_cast<uint32_t>(l42.size());
    p.insert(p.end(), l42.begin(), l42.end());
    return m;
}

TEST_F(EngineDouble, QueueIndexMapDecodeCases) {
    const Map m = vqi_map(3, 2);
    const auto len = static_cast<uint32_t>(m.payload.size());
    const std::vector<std::string> lists = {
        "to_struct if_index_vqi_map_info tlv@" + std::to_string(m.list41) +
            " len=" + std::to_string(m.len41) + " a5=1",
        "to_struct vqi_map_info tlv@" + std::to_string(m.list42) +
            " len=" + std::to_string(m.len42) + " a5=1",
    };

    // 1. The request size: each list decoded once, bounded by its element, and sized by the
    // counts the double wrote.
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_get_struct_size(m.payload.data()), m.request.size());
    EXPECT_EQ(trace(m.payload.data()), lists);

    // 2. Into a caller's buffer: the lists placed and checked to fill their elements; bytes
    // 9 to 11 of each map entry, which no row carries, are not written (the double wrote
    // them in its room).
    cd::clear_calls();
    Bytes mine(m.request.size(), 0xEE);
    uint8_t *p = mine.data();
    ASSERT_EQ(ldi_alloc_if_index_vqi_map_req_tlv_to_struct(&p, m.payload.data(), len), 0u);
    Bytes want = m.request;
    for (uint32_t i = 0; i < 2; ++i) {
        std::fill_n(want.begin() + 46 + 12 * i + 9, 3, 0xEE);
    }
    EXPECT_EQ(mine, want);
    EXPECT_EQ(trace(m.payload.data()),
              (std::vector<std::string>{lists[0], "table_size if_index_vqi_map_info", lists[1],
                                        "table_size vqi_map_info"}));

    // 3. Allocated: the same request bytes where rows carry them.
    pctest::HeapBuffer out;
    ASSERT_EQ(ldi_alloc_if_index_vqi_map_req_tlv_to_struct(&out.p, m.payload.data(), len), 0u);
    for (size_t i = 0; i < m.request.size(); ++i) {
        if (i < 46 || (i - 46) % 12 < 9) {
            ASSERT_EQ(out.p[i], m.request[i]) << i;
        }
    }

    // 4. A list that does not fill its element (the double answers one byte less): refused
    // once placed, the map not written.
    cd::script s = raw_format();
    s.table_size = [](const cd::call &c) {
        return kHeader + record_size(c.table, static_cast<const uint8_t *>(c.record)) - 1;
    };
    cd::set(s);
    Bytes part(m.request.size(), 0xEE);
    p = part.data();
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_tlv_to_struct(&p, m.payload.data(), len), kBadArg);
    EXPECT_EQ(Bytes(part.begin(), part.begin() + 38),
              Bytes(m.request.begin(), m.request.begin() + 38));
    EXPECT_EQ(Bytes(part.begin() + 38, part.end()), Bytes(m.request.size() - 38, 0xEE));

    // 5. A list that fails: reported by its family member, refused before anything is
    // allocated or written, and a request size of 0.
    cd::set(failing(cd::fn::to_struct, 2, kFault));
    cd::clear_calls();
    uint8_t *none = nullptr;
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_tlv_to_struct(&none, m.payload.data(), len), kBadArg);
    EXPECT_EQ(none, nullptr);
    std::vector<std::string> t = trace(m.payload.data());
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[3], "report " + report("vqi_map_info_to_struct", kFault));
    cd::set(failing(cd::fn::to_struct, 1, kFault));
    EXPECT_EQ(ldi_alloc_if_index_vqi_map_req_get_struct_size(m.payload.data()), 0u);
}

TEST_F(EngineDouble, QueueIndexMapEncoderSizesEachListOnce) {
    const Map m = vqi_map(3, 2);
    const auto size = static_cast<uint32_t>(m.payload.size());
    const std::vector<std::string> want = {
        "table_size if_index_vqi_map_info",
        "table_size vqi_map_info",
        "to_tlv if_index_vqi_map_info rec@4 at@16 free=" + std::to_string(size - 16) + " a4=0 a6=1",
        "to_tlv vqi_map_info rec@38 at@" + std::to_string(m.list42) +
            " free=" + std::to_string(size - m.list42) + " a4=0 a6=1",
    };

    // Into a caller's buffer: each list sized once (the payload size and its element's
    // length come from that answer), then encoded after its header with the room left.
    cd::clear_calls();
    Bytes mine(size, 0xEE);
    uint8_t *p = mine.data();
    uint32_t len = size, used = 0;
    ASSERT_EQ(ldi_alloc_if_index_vqi_map_req_struct_to_tlv(m.request.data(), &p, &len, 0, &used),
              0u);
    EXPECT_EQ(used, size);
    EXPECT_EQ(mine, m.payload);
    EXPECT_EQ(trace(m.request.data(), mine.data()), want);

    // Allocated: the same calls and bytes.
    cd::clear_calls();
    pctest::HeapBuffer out;
    len = 0;
    ASSERT_EQ(
        ldi_alloc_if_index_vqi_map_req_struct_to_tlv(m.request.data(), &out.p, &len, 0, &used), 0u);
    EXPECT_EQ(len, size);
    EXPECT_EQ(Bytes(out.p, out.p + len), m.payload);
    EXPECT_EQ(trace(m.request.data(), out.p), want);
}

}  // namespace
