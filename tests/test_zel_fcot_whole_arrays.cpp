// The security-tag and transceiver payload functions hand runs of entries of one table to the
// engine's whole-array calls and go on with the per-entry calls wherever those stop. This
// executable stands in for the whole-array calls so that each request is also run with them
// doing nothing (every entry by the per-entry calls) and with them stopping after a few
// records; every outcome must be the per-entry one: status, bytes written, sizes, what was
// allocated or freed, the record's bytes and every message.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "codex.h"
#include "pc_bytes.h"
#include "pc_capture.h"
#include "pc_fcot.h"
#include "pc_host.h"
#include "pc_zel.h"

namespace {

// How the whole-array calls behave: as the engine does, doing none, or stopping after at
// most `cap` records per call.
struct Mode {
    const char *name;
    bool none;
    uint32_t cap;  // 0: no cap
};
constexpr Mode kReal{"whole arrays", false, 0};
constexpr Mode kPerEntry{"per entry", true, 0};
constexpr Mode kCapped[] = {{"stop after 1", false, 1}, {"stop after 3", false, 3}};

Mode g_mode = kReal;
uint32_t g_batched = 0;  // records the engine's whole-array calls did

template <typename Fn>
Fn real(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

uint32_t capped(uint32_t count) {
    return g_mode.cap != 0 && count > g_mode.cap ? g_mode.cap : count;
}

}  // namespace

extern "C" uint32_t codex_prepared_size(const pc_tlv_tbl_t *table) {
    using Fn = decltype(&codex_prepared_size);
    static const Fn next = real<Fn>("codex_prepared_size");
    return g_mode.none ? 0 : next(table);
}

extern "C" uint32_t codex_encode_records(const pc_tlv_tbl_t *table, const void *records,
                                         uint32_t count, uint32_t stride, uint8_t *out,
                                         uint32_t room, uint32_t *written) {
    using Fn = decltype(&codex_encode_records);
    static const Fn next = real<Fn>("codex_encode_records");
    if (g_mode.none) {
        *written = 0;
        return 0;
    }
    const uint32_t done = next(table, records, capped(count), stride, out, room, written);
    g_batched += done;
    return done;
}

extern "C" uint32_t codex_decode_records(const pc_tlv_tbl_t *table, void *records, uint32_t count,
                                         uint32_t stride, const uint8_t *tlv, uint32_t length,
                                         uint32_t flags, uint32_t *consumed) {
    using Fn = decltype(&codex_decode_records);
    static const Fn next = real<Fn>("codex_decode_records");
    if (g_mode.none) {
        *consumed = 0;
        return 0;
    }
    const uint32_t done = next(table, records, capped(count), stride, tlv, length, flags, consumed);
    g_batched += done;
    return done;
}

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kZelEntry = ZEL_DEV_CFG_INTF_SIZE;
constexpr uint32_t kFcotEntry = ETH_PORT_FCOT_INFO_SIZE;

uint32_t local_if(uint16_t port) {
    return pc_host_make_if_index(PC_HOST_IF_TYPE_ETHERNET, 1, port);
}
uint32_t remote_if(uint16_t port) {
    return pc_host_make_if_index(IF_INDEX_TYPE_REMOTE_UNIT, 2, port);
}

// A request of `n` entries with varied bytes.
Bytes request(uint32_t n, uint32_t entry_size, uint8_t seed) {
    Bytes req(4 + size_t{entry_size} * n);
    pc::store_be32(req.data(), n);
    for (size_t i = 4; i < req.size(); ++i) {
        req[i] = static_cast<uint8_t>(seed + i * 29 + i / 251);
    }
    return req;
}

// A transceiver request whose entries are local ('L') or on a remote unit ('R'), or on a
// remote unit whose type lookup fails ('F', encoded by the local tables).
Bytes fcot_request(const std::string &kinds) {
    Bytes req = request(static_cast<uint32_t>(kinds.size()), kFcotEntry, 3);
    for (size_t i = 0; i < kinds.size(); ++i) {
        const auto port = static_cast<uint16_t>(i + 1);
        const uint32_t ifx = kinds[i] == 'L' ? local_if(port) : remote_if(port);
        pc::store_be32(req.data() + 4 + kFcotEntry * i, ifx);
        if (kinds[i] == 'F') {
            pc_host_fail_for(PC_HOST_FN_IF_GET_TYPE, ifx, 0x40E8AAAAu);
        }
    }
    return req;
}

struct Outcome {
    uint32_t status = 0;
    uint32_t size = 0;
    bool have_buffer = false;
    Bytes bytes;  // the payload or record as left, up to the caller's capacity
    uint32_t outstanding = 0;
    std::string out, err;
};

void expect_same(const Outcome &got, const Outcome &want, const std::string &where) {
    EXPECT_EQ(got.status, want.status) << where;
    EXPECT_EQ(got.size, want.size) << where;
    EXPECT_EQ(got.have_buffer, want.have_buffer) << where;
    EXPECT_EQ(got.bytes, want.bytes) << where;
    EXPECT_EQ(got.outstanding, want.outstanding) << where;
    EXPECT_EQ(got.out, want.out) << where;
    EXPECT_EQ(got.err, want.err) << where;
}

enum class Buffer { kAllocate, kExact, kLarger, kSmaller };
constexpr Buffer kBuffers[] = {Buffer::kAllocate, Buffer::kExact, Buffer::kLarger,
                               Buffer::kSmaller};

std::string buffer_name(Buffer b) {
    switch (b) {
        case Buffer::kAllocate:
            return "allocated";
        case Buffer::kExact:
            return "exact buffer";
        case Buffer::kLarger:
            return "larger buffer";
        default:
            return "smaller buffer";
    }
}

uint32_t caller_size(Buffer b, uint32_t need) {
    return b == Buffer::kLarger ? need + 16 : b == Buffer::kSmaller ? need - 1 : need;
}

// The two requests' encoders and payload-size functions, over request bytes.
struct Encoder {
    const char *name;
    uint32_t (*size)(const Bytes &req);
    uint32_t (*encode)(const Bytes &req, uint8_t **p, uint32_t *size);
    void (*release)(void *p);
};

const Encoder kZelEncoder{
    "security tag",
    [](const Bytes &req) {
        return pc_zel_dev_if_cfg_req_get_tlv_size(
            reinterpret_cast<const pc_zel_dev_if_cfg_req_t *>(req.data()));
    },
    [](const Bytes &req, uint8_t **p, uint32_t *size) {
        return pc_zel_dev_if_cfg_req_struct_to_payload(
            reinterpret_cast<const pc_zel_dev_if_cfg_req_t *>(req.data()), 0, p, size);
    },
    allocmon_free,
};

const Encoder kFcotEncoder{
    "transceiver",
    [](const Bytes &req) {
        return pc_port_fcot_info_req_get_tlv_size(
            reinterpret_cast<const pc_port_fcot_info_req_t *>(req.data()));
    },
    [](const Bytes &req, uint8_t **p, uint32_t *size) {
        return pc_port_fcot_info_req_struct_to_payload(
            reinterpret_cast<const pc_port_fcot_info_req_t *>(req.data()), 0, p, size);
    },
    std::free,
};

Outcome run_encode(const Encoder &e, const Bytes &req, Buffer b) {
    Outcome o;
    const uint32_t need = e.size(req);
    uint8_t *p = nullptr;
    Bytes caller;
    if (b != Buffer::kAllocate) {
        caller.assign(need + 32, 0xCC);
        p = caller.data();
        o.size = caller_size(b, need);
    }
    o.out = pctest::capture_stdout(
        [&] { o.err = pctest::capture_stderr([&] { o.status = e.encode(req, &p, &o.size); }); });
    o.have_buffer = p != nullptr;
    if (b != Buffer::kAllocate) {
        EXPECT_EQ(p, caller.data());
        o.bytes = caller;
    } else if (p != nullptr) {
        o.bytes.assign(p, p + need);
        e.release(p);
    }
    o.outstanding = pc_host_alloc_stats()->outstanding;
    return o;
}

// The three decoders, over payload bytes.
struct Decoder {
    const char *name;
    uint32_t entry_size;
    bool two_calls;  // the first call only allocates
    uint32_t (*decode)(void **rec, uint32_t *size, const Bytes &payload, uint32_t length);
    void (*release)(void *p);
};

const Decoder kDecoders[] = {
    {"security tag", kZelEntry, true,
     [](void **rec, uint32_t *size, const Bytes &payload, uint32_t length) {
         return pc_zel_dev_if_cfg_req_payload_to_struct(
             reinterpret_cast<pc_zel_dev_if_cfg_req_t **>(rec), size, payload.data(), length);
     },
     allocmon_free},
    {"transceiver, local", kFcotEntry, false,
     [](void **rec, uint32_t *size, const Bytes &payload, uint32_t length) {
         return pc_port_fcot_info_req_payload_to_struct(
             reinterpret_cast<pc_port_fcot_info_req_t **>(rec), size, payload.data(), length);
     },
     std::free},
    {"transceiver, remote unit", kFcotEntry, false,
     [](void **rec, uint32_t *size, const Bytes &payload, uint32_t length) {
         return rim_pc_port_fcot_info_req_payload_to_struct(
             reinterpret_cast<pc_port_fcot_info_req_t **>(rec), size, payload.data(), length);
     },
     std::free},
};

Outcome run_decode(const Decoder &d, const Bytes &payload, uint32_t length, Buffer b) {
    Outcome o;
    const uint32_t count = pc::load_be32(payload.data());
    const uint32_t need = count * d.entry_size + 4;  // the test's counts stay small
    void *rec = nullptr;
    Bytes caller;
    o.out = pctest::capture_stdout([&] {
        o.err = pctest::capture_stderr([&] {
            if (b == Buffer::kAllocate) {
                o.status = d.decode(&rec, &o.size, payload, length);
                if (d.two_calls && o.status == PC_ZEL_E_NO_MEMORY && rec != nullptr) {
                    o.status = d.decode(&rec, &o.size, payload, length);
                }
            } else {
                caller.assign(need + 32, 0xCC);
                rec = caller.data();
                o.size = caller_size(b, need);
                o.status = d.decode(&rec, &o.size, payload, length);
            }
        });
    });
    o.have_buffer = rec != nullptr;
    if (b != Buffer::kAllocate) {
        o.bytes = caller;
    } else if (rec != nullptr) {
        const auto *r = static_cast<const uint8_t *>(rec);
        o.bytes.assign(r, r + o.size);
        d.release(rec);
    }
    o.outstanding = pc_host_alloc_stats()->outstanding;
    return o;
}

class WholeArrays : public ::testing::Test {
  protected:
    void SetUp() override {
        pc_host_reset();
        g_mode = kReal;
    }
    void TearDown() override {
        g_mode = kReal;
        pc_host_reset();
    }

    // Runs `fn` per entry, then with the whole-array calls as the engine makes them and
    // stopping early, and expects the per-entry outcome from each. Returns the records that
    // the engine's whole-array calls did in the run with them.
    template <typename Fn>
    uint32_t expect_per_entry_outcome(Fn fn, const std::string &where) {
        g_mode = kPerEntry;
        const Outcome want = fn();
        g_mode = kReal;
        g_batched = 0;
        expect_same(fn(), want, where + ", " + kReal.name);
        const uint32_t batched = g_batched;
        for (const Mode &m : kCapped) {
            g_mode = m;
            expect_same(fn(), want, where + ", " + m.name);
        }
        g_mode = kReal;
        return batched;
    }
};

TEST_F(WholeArrays, TablesOfTheEntriesArePrepared) {
    // Without this the comparisons below would only compare the per-entry path with itself.
    EXPECT_EQ(codex_prepared_size(&zel_dev_cfg_intf_tbl), 444u);
    EXPECT_NE(codex_prepared_size(&eth_port_fcot_info_tbl), 0u);
    EXPECT_NE(codex_prepared_size(&rim_eth_port_fcot_info_tbl), 0u);
}

TEST_F(WholeArrays, EncodeAndSizeGiveThePerEntryResults) {
    struct Case {
        std::string name;
        const Encoder *encoder;
        Bytes req;
    };
    std::vector<Case> cases;
    for (uint32_t n : {0u, 1u, 2u, 7u, 40u}) {
        cases.push_back({"security tag x" + std::to_string(n), &kZelEncoder,
                         request(n, kZelEntry, static_cast<uint8_t>(n))});
    }
    // Runs of one table, alternating tables (more runs than the size pass keeps), lookups
    // that fail.
    for (const std::string kinds :
         {"", "L", "R", "LR", "LLRRRL", "RRRRRRRRRR", "LRLRLRLRLRLRLRLRLRLRLR", "RFRLFR"}) {
        cases.push_back({"transceiver " + kinds, &kFcotEncoder, fcot_request(kinds)});
    }
    for (const Case &c : cases) {
        const Bytes &req = c.req;
        const Encoder &e = *c.encoder;
        expect_per_entry_outcome(
            [&] {
                Outcome o;
                o.size = e.size(req);
                return o;
            },
            c.name + ", payload size");
        for (Buffer b : kBuffers) {
            const uint32_t batched = expect_per_entry_outcome([&] { return run_encode(e, req, b); },
                                                              c.name + ", " + buffer_name(b));
            // Every entry by whole arrays, but where the buffer is refused before writing.
            const uint32_t n = pc::load_be32(req.data());
            EXPECT_EQ(batched, b == Buffer::kSmaller ? 0 : n) << c.name << ", " << buffer_name(b);
        }
    }
}

TEST_F(WholeArrays, DecodeGivesThePerEntryResults) {
    struct Case {
        std::string name;  // "x<n>": n entries of the decoder's own table set
        const Decoder *decoder;
        Bytes payload;
        uint32_t entries;
    };
    const auto encoded = [](const Encoder &e, const Bytes &req) {
        uint8_t *p = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(e.encode(req, &p, &size), 0u);
        Bytes payload(p, p + size);
        e.release(p);
        return payload;
    };
    std::vector<Case> cases;
    for (uint32_t n : {0u, 1u, 2u, 7u}) {
        const std::string name = "x" + std::to_string(n);
        cases.push_back({name, &kDecoders[0], encoded(kZelEncoder, request(n, kZelEntry, 9)), n});
        cases.push_back(
            {name, &kDecoders[1], encoded(kFcotEncoder, fcot_request(std::string(n, 'L'))), n});
        cases.push_back(
            {name, &kDecoders[2], encoded(kFcotEncoder, fcot_request(std::string(n, 'R'))), n});
    }
    // Entries of the other table set: the decoder fails where they begin.
    cases.push_back({"LLRL", &kDecoders[1], encoded(kFcotEncoder, fcot_request("LLRL")), 4});
    cases.push_back({"RRLR", &kDecoders[2], encoded(kFcotEncoder, fcot_request("RRLR")), 4});

    for (const Case &c : cases) {
        const Decoder &d = *c.decoder;
        const std::string name = std::string(d.name) + " " + c.name;
        const auto len = static_cast<uint32_t>(c.payload.size());
        const uint32_t entry_len = c.entries == 0 ? 0 : (len - 4) / c.entries;

        // The payload as encoded, at its length and cut short; and changed whole: a byte
        // changed in several entries (in element headers and in field bytes), bytes after the
        // entries, counts that disagree with the entries present.
        std::vector<std::tuple<std::string, Bytes, uint32_t>> runs = {{"good", c.payload, len}};
        if (len > 4) {
            runs.emplace_back("cut by one", c.payload, len - 1);
            runs.emplace_back("count only", c.payload, 4);
        }
        for (uint32_t k : {0u, c.entries / 2, c.entries - 1}) {
            if (k >= c.entries) {
                continue;
            }
            const std::string entry = "entry " + std::to_string(k);
            runs.emplace_back("cut in " + entry, c.payload, 4 + k * entry_len + 9);
            runs.emplace_back("cut before " + entry, c.payload, 4 + k * entry_len);
            for (uint32_t at : {5u, 6u, 7u, 12u, entry_len / 2, entry_len - 1}) {
                Bytes bad = c.payload;
                bad[4 + k * entry_len + at] ^= 0x5A;
                runs.emplace_back(entry + " byte " + std::to_string(at), bad, len);
            }
        }
        Bytes trailing = c.payload;
        trailing.insert(trailing.end(), {0, 0, 0, 1, 0, 7});
        runs.emplace_back("bytes after", trailing, len + 6);
        for (uint32_t count : {c.entries + 1, c.entries == 0 ? 0 : c.entries - 1, 0u}) {
            Bytes recounted = c.payload;
            pc::store_be32(recounted.data(), count);
            runs.emplace_back("count " + std::to_string(count), recounted, len);
        }

        for (const auto &run : runs) {
            const std::string &what = std::get<0>(run);
            const Bytes &payload = std::get<1>(run);
            const uint32_t length = std::get<2>(run);
            for (Buffer b : kBuffers) {
                const std::string where = name + ", " + what + ", " + buffer_name(b);
                const uint32_t batched = expect_per_entry_outcome(
                    [&] { return run_decode(d, payload, length, b); }, where);
                if (what == "good" && b != Buffer::kSmaller && c.name[0] == 'x') {
                    EXPECT_EQ(batched, c.entries) << where;  // all of them by whole arrays
                }
            }
        }
    }
}

}  // namespace
