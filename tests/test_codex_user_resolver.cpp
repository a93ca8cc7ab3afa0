// A user-defined field whose callbacks have a registered resolver is sized, encoded and
// decoded by the engine itself where the carried record's plan confirms the outcome, and by
// the callbacks everywhere else. Every operation here runs twice, with the resolvers in use
// and with them switched off (the engine's test control), and the two runs must agree on
// every status, size, byte written, consumed count, fault offset and printed report: for port
// commands of every record shape and of ids without a record, for interface configuration
// requests in both forms, and for corrupted and truncated encodings and too-small buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codex.h"
#include "pc_bytes.h"
#include "pc_capture.h"
#include "pc_port_cmd.h"
#include "pc_port_cmd_records.h"
#include "pc_table.h"
#include "test_port_cmd_fixtures.h"

namespace {

using pctest::Bytes;

// What a run of operations gave: each value with a label for the report, and all that was
// printed on standard error meanwhile.
struct trace {
    std::vector<std::string> labels;
    std::vector<Bytes> values;
    std::string printed;
    bool fast = false;  // whether this run had the resolvers in use

    void add(const std::string &label, const Bytes &bytes) {
        labels.push_back(label);
        values.push_back(bytes);
    }
    void add(const std::string &label, uint32_t v) {
        Bytes b(4);
        pc::store_be32(b.data(), v);
        add(label, b);
    }
    uint32_t number(size_t i) const { return pc::load_be32(values.at(i).data()); }
};

// Runs ops once with the resolvers in use and once without.
template <typename Ops>
std::pair<trace, trace> both_ways(Ops &&ops) {
    std::pair<trace, trace> runs;
    for (const bool fast : {true, false}) {
        trace &t = fast ? runs.first : runs.second;
        t.fast = fast;
        const int before = codex_set_user_resolvers_enabled(fast ? 1 : 0);
        pctest::Capture err(2);
        ops(t);
        t.printed = err.take();
        codex_set_user_resolvers_enabled(before);
    }
    return runs;
}

void expect_same(const std::pair<trace, trace> &runs, const std::string &where) {
    const trace &a = runs.first;
    const trace &b = runs.second;
    ASSERT_EQ(a.labels, b.labels) << where;
    for (size_t i = 0; i < a.values.size(); ++i) {
        if (a.values[i] != b.values[i]) {
            ADD_FAILURE() << where << ": " << a.labels[i] << " is "
                          << ::testing::PrintToString(a.values[i]) << " with the resolvers and "
                          << ::testing::PrintToString(b.values[i]) << " without";
            return;
        }
    }
    EXPECT_EQ(a.printed, b.printed) << where;
}

// ---- a port_cfg_cmd_t --------------------------------------------------------------------

// Every operation on one encoding of a port_cfg_cmd_t, by the family and by the engine.
void decode_all(trace &t, const Bytes &tlv) {
    const auto len = static_cast<uint32_t>(tlv.size());
    Bytes rec(PORT_CFG_CMD_SIZE + 16, 0xCC);
    void *dest = rec.data();
    t.add("to_struct", port_cfg_cmd_to_struct(&dest, tlv.data(), len, 1));
    t.add("to_struct record", rec);

    Bytes ex(PORT_CFG_CMD_SIZE + 16, 0xCC);
    dest = ex.data();
    uint32_t consumed = 0xDEAD;
    uint32_t fault = 0xDEAD;
    t.add("decode_ex",
          codex_decode_ex(&dest, tlv.data(), len, &port_cfg_cmd_tbl, &consumed, &fault));
    t.add("decode_ex consumed", consumed);
    t.add("decode_ex fault", fault);
    t.add("decode_ex record", ex);

    // Measuring (room 0), and decoding into rooms too small for the container, just large
    // enough and larger.
    for (const uint32_t room : {0u, 20u, PORT_CFG_CMD_SIZE - 1, PORT_CFG_CMD_SIZE, 64u}) {
        Bytes sized(PORT_CFG_CMD_SIZE + 16, 0xCC);
        uint32_t size = 0xDEAD;
        consumed = 0xDEAD;
        fault = 0xDEAD;
        const std::string r = "sized room " + std::to_string(room);
        t.add(r, codex_decode_sized(room == 0 ? nullptr : sized.data(), room, tlv.data(), len,
                                    &port_cfg_cmd_tbl, &size, &consumed, &fault));
        t.add(r + " size", size);
        t.add(r + " consumed", consumed);
        t.add(r + " fault", fault);
        t.add(r + " record", sized);
    }
    if (len != 0) {
        uint32_t size = 0xDEAD;
        t.add("struct size",
              codex_table_get_struct_size_from_tlv(&size, tlv.data(), len, &port_cfg_cmd_tbl));
        t.add("struct size value", size);
    }
}

// The record size of command id, or the whole container for an id without a record.
uint32_t record_size(uint32_t id) {
    const pc::port_cmd::record_ops *r = pc::port_cmd::record_for_cmd(id);
    return r == nullptr ? PORT_CFG_CMD_SIZE : r->size;
}

// One id of each record shape, the ends of the id ranges, and ids that carry no record.
const uint32_t kIds[] = {1,
                         7,
                         PORT_CMD_SUPPRESS,
                         PORT_CMD_MATCH_ADDR,
                         20,
                         31,
                         0,
                         32,
                         41,
                         PORT_CMD_GET_TDR,
                         PORT_CMD_SRC_MAC_ADDR,
                         93,
                         107,
                         108,
                         110,
                         117,
                         PORT_CMD_MICRO_BURST,
                         118,
                         119,
                         121,
                         124,
                         125,
                         0xFFFFFFFF};

TEST(UserResolver, PortCommandSizeAndEncodeAgreeAtEveryFreeCount) {
    for (const uint32_t id : kIds) {
        const Bytes cmd = pctest::cfg_cmd(id, record_size(id), static_cast<uint8_t>(id * 7));
        const std::string where = "id " + std::to_string(id);
        const auto runs = both_ways([&](trace &t) {
            const uint32_t size = port_cfg_cmd_get_tlv_sz(cmd.data());
            t.add("tlv size", size);
            t.add("usrdef data size", port_cmd_usrdef_tlv_data_sz(cmd.data()));
            for (uint32_t room = 0; room <= size + 2; ++room) {
                Bytes out(size + 24, 0xEE);
                uint8_t *cursor = out.data();
                uint32_t free_count = room;
                uint32_t written = 0xDEAD;
                const std::string r = "room " + std::to_string(room);
                t.add(r, port_cfg_cmd_to_tlv(cmd.data(), &cursor, &free_count, 0, &written, 1));
                t.add(r + " written", written);
                t.add(r + " free", free_count);
                t.add(r + " out", out);
            }
        });
        expect_same(runs, where);
        // A command with a record encodes; one without is refused by its callbacks.
        const bool has_record = pc::port_cmd::record_for_cmd(id) != nullptr;
        EXPECT_EQ(runs.first.number(1) != 0, has_record) << where;
    }
}

// The encoding of a command with a record.
Bytes encoding_of(const Bytes &cmd) {
    const uint32_t size = port_cfg_cmd_get_tlv_sz(cmd.data());
    Bytes out(size);
    uint8_t *cursor = out.data();
    uint32_t free_count = size;
    uint32_t written = 0;
    EXPECT_EQ(port_cfg_cmd_to_tlv(cmd.data(), &cursor, &free_count, 0, &written, 1), 0u);
    EXPECT_EQ(written, size);
    return out;
}

TEST(UserResolver, PortCommandDecodeAgreesOnGoodCorruptedAndTruncatedInput) {
    for (const uint32_t id : kIds) {
        if (pc::port_cmd::record_for_cmd(id) == nullptr) {
            continue;  // no encoding; ids without a record are put into encodings below
        }
        const Bytes cmd = pctest::cfg_cmd(id, record_size(id), static_cast<uint8_t>(id * 5));
        const Bytes tlv = encoding_of(cmd);
        const std::string where = "id " + std::to_string(id);

        const auto good = both_ways([&](trace &t) { decode_all(t, tlv); });
        expect_same(good, where + " good");
        EXPECT_EQ(good.first.number(0), 0u) << where;
        EXPECT_TRUE(good.first.printed.empty()) << where;

        Bytes longer = tlv;
        longer.insert(longer.end(), {0x5A, 0x5A, 0x5A});
        expect_same(both_ways([&](trace &t) { decode_all(t, longer); }), where + " longer");

        // Every single-byte corruption, one run each way for all of them.
        expect_same(both_ways([&](trace &t) {
                        for (size_t i = 0; i < tlv.size(); ++i) {
                            for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
                                Bytes bad = tlv;
                                bad[i] ^= flip;
                                t.add("byte " + std::to_string(i), flip);
                                decode_all(t, bad);
                            }
                        }
                    }),
                    where + " corrupted");
        expect_same(both_ways([&](trace &t) {
                        for (size_t n = 0; n < tlv.size(); ++n) {
                            t.add("cut", static_cast<uint32_t>(n));
                            decode_all(t, Bytes(tlv.begin(), tlv.begin() + static_cast<long>(n)));
                        }
                    }),
                    where + " truncated");
    }
}

TEST(UserResolver, EncodingsCarryingAnotherIdAgree) {
    // The command id sits in the contents of the id element: user (8), header record (8),
    // id element header (8). Another shape's id, or an id without a record, in an encoding
    // makes the resolved record disagree with the bytes or gives no record at all.
    constexpr size_t kIdAt = 24;
    const uint32_t sources[] = {1, PORT_CMD_SUPPRESS, PORT_CMD_MICRO_BURST, PORT_CMD_GET_TDR};
    for (const uint32_t from : sources) {
        const Bytes tlv = encoding_of(pctest::cfg_cmd(from, record_size(from), 3));
        ASSERT_EQ(pc::load_be32(tlv.data() + kIdAt), from);
        for (const uint32_t to : kIds) {
            Bytes patched = tlv;
            pc::store_be32(patched.data() + kIdAt, to);
            const auto runs = both_ways([&](trace &t) { decode_all(t, patched); });
            expect_same(runs, "id " + std::to_string(from) + " as " + std::to_string(to));
            const bool same_shape =
                pc::port_cmd::record_for_cmd(to) == pc::port_cmd::record_for_cmd(from);
            EXPECT_EQ(runs.first.number(0) == 0, same_shape) << from << " as " << to;
        }
    }
}

// ---- interface configuration requests ----------------------------------------------------

Bytes small_request() {
    using pctest::cfg_cmd;
    return pctest::if_cfg_request(
        0x0A0B0C0D,
        {{0x11,
          0x12,
          {cfg_cmd(1, 20, 3), cfg_cmd(PORT_CMD_SUPPRESS, 24, 9),
           cfg_cmd(PORT_CMD_MATCH_ADDR, 32, 17)}},
         {0x21, 0x22, {}},
         {0x31,
          0x32,
          {cfg_cmd(PORT_CMD_MICRO_BURST, 48, 5), cfg_cmd(PORT_CMD_GET_TDR, 50, 11),
           cfg_cmd(107, 21, 13), cfg_cmd(118, 21, 19)}}},
        {7, 8, 9});
}

void if_cfg_decode_all(trace &t, const Bytes &payload, uint32_t room) {
    const auto len = static_cast<uint32_t>(payload.size());
    for (const uint32_t verify : {0u, 1u}) {
        const std::string v = verify != 0 ? "verify " : "plain ";
        t.add(v + "struct size",
              pc_port_cmd_if_cfg_get_all_struct_size(payload.data(), len, verify));
        Bytes req(room + 16, 0xCC);
        uint8_t *p = req.data();
        uint32_t req_len = room;
        t.add(v + "decode",
              pc_port_cmd_if_cfg_all_payload_to_struct(payload.data(), len, &p, &req_len, verify));
        t.add(v + "decode length", req_len);
        t.add(v + "decoded", req);
    }
}

TEST(UserResolver, InterfaceConfigurationAgreesInBothForms) {
    const Bytes request = small_request();
    const uint32_t size = pc_port_cmd_if_cfg_verify_get_tlv_size(request.data());
    ASSERT_NE(size, 0u);

    // Sizes and encodes into every buffer length around the payload size.
    const auto enc = both_ways([&](trace &t) {
        for (const uint32_t verify : {0u, 1u}) {
            const std::string v = verify != 0 ? "verify " : "plain ";
            t.add(v + "tlv size", pc_port_cmd_if_cfg_get_all_tlv_size(request.data(), verify));
            for (uint32_t len = size - 2; len <= size + 1; ++len) {
                Bytes out(size + 16, 0xEE);
                uint8_t *p = out.data();
                uint32_t n = len;
                const std::string l = v + "length " + std::to_string(len);
                t.add(l,
                      pc_port_cmd_if_cfg_all_struct_to_payload(request.data(), 0, &p, &n, verify));
                t.add(l + " out", out);
            }
        }
    });
    expect_same(enc, "encode");

    Bytes payload(size);
    uint8_t *p = payload.data();
    uint32_t n = size;
    ASSERT_EQ(pc_port_cmd_if_cfg_verify_struct_to_payload(request.data(), 0, &p, &n), 0u);

    // Good input into buffers from too small to larger than needed.
    const uint32_t need = pc_port_cmd_if_cfg_verify_get_struct_size(payload.data(), size);
    ASSERT_EQ(need, request.size());
    const auto good = both_ways([&](trace &t) {
        for (uint32_t room = need - 2; room <= need + 1; ++room) {
            if_cfg_decode_all(t, payload, room);
        }
    });
    expect_same(good, "good");
    Bytes decoded(request.size());
    p = decoded.data();
    n = static_cast<uint32_t>(decoded.size());
    ASSERT_EQ(pc_port_cmd_if_cfg_verify_payload_to_struct(payload.data(), size, &p, &n), 0u);
    EXPECT_EQ(decoded, request);

    expect_same(both_ways([&](trace &t) {
                    for (size_t i = 0; i < payload.size(); ++i) {
                        for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
                            Bytes bad = payload;
                            bad[i] ^= flip;
                            t.add("byte " + std::to_string(i), flip);
                            if_cfg_decode_all(t, bad, need);
                        }
                    }
                }),
                "corrupted");
    expect_same(both_ways([&](trace &t) {
                    for (size_t cut = 8; cut < payload.size(); ++cut) {
                        t.add("cut", static_cast<uint32_t>(cut));
                        if_cfg_decode_all(
                            t, Bytes(payload.begin(), payload.begin() + static_cast<long>(cut)),
                            need);
                    }
                }),
                "truncated");
}

// ---- the engine's side, on tables of this test -------------------------------------------

// rec: tag 1, 4 bytes at 0 (the record's kind, as a command id); tag 2, 2 bytes at 4.
constexpr uint32_t kRecSize = 6;
constinit const auto ro_rec =
    pc::make_table(kRecSize, "rec_t", nullptr, pc::field(1, 4, 0), pc::field(2, 2, 4));
auto rw_rec = pc::make_table(kRecSize, "rec_t", nullptr, pc::field(1, 4, 0), pc::field(2, 2, 4));

// Kind 1 is the read-only table, kind 2 the writable twin (both have a plan), anything else
// no record.
const pc_tlv_tbl_t *table_of_kind(uint32_t kind) {
    return kind == 1 ? &ro_rec.hdr : kind == 2 ? &rw_rec.hdr : nullptr;
}

uint32_t g_calls = 0;  // callback invocations

uint32_t rec_encode(void *field, uint32_t, uint8_t **cursor_ptr, uint32_t *written_ptr,
                    uint32_t *handled_ptr) {
    ++g_calls;
    const pc_tlv_tbl_t *tbl = table_of_kind(pc::load_be32(field));
    if (tbl == nullptr) {
        return 0x77;
    }
    const uint32_t st =
        codex_table_convert_struct_to_tlv(cursor_ptr, nullptr, tbl, field, 0, written_ptr, 0);
    if (st == 0) {
        *handled_ptr = 1;
    }
    return st;
}

uint32_t rec_decode(void *field, const uint8_t *tlv, uint32_t length, uint32_t a4) {
    ++g_calls;
    // The kind is the contents of the first inner element.
    const pc_tlv_tbl_t *tbl = length >= 12 ? table_of_kind(pc::load_be32(tlv + 8)) : nullptr;
    if (tbl == nullptr) {
        return 0x78;
    }
    return codex_table_convert_tlv_to_struct(&field, tlv, length, tbl, a4);
}

uint32_t rec_size(const void *field) {
    ++g_calls;
    const pc_tlv_tbl_t *tbl = table_of_kind(pc::load_be32(field));
    return tbl == nullptr ? 0 : codex_table_size(tbl, field);
}

const pc_tlv_tbl_t *rec_of_field(const void *field) {
    return table_of_kind(pc::load_be32(field));
}

const pc_tlv_tbl_t *rec_of_contents(const uint8_t *contents, uint32_t length) {
    return length >= 12 ? table_of_kind(pc::load_be32(contents + 8)) : nullptr;
}

constexpr codex_user_resolver_t kRecResolver{rec_encode, rec_decode, rec_size, rec_of_field,
                                             rec_of_contents};

// holder: tag 5, 4 bytes at 0; the user-defined field (tag 6) at 4.
constexpr uint32_t kHolderSize = 4 + kRecSize;
constinit const auto ro_holder =
    pc::make_table(kHolderSize, "holder_t", nullptr, pc::field(5, 4, 0),
                   pc::user_defined(6, kRecSize, 4, rec_encode, rec_decode, rec_size));

Bytes holder(uint32_t kind) {
    Bytes h = pctest::pattern(kHolderSize, 41);
    pc::store_be32(h.data() + 4, kind);
    return h;
}

// A callback set of its own (no row has it), for filling the registrations.
template <uint32_t N>
uint32_t size_of_n(const void *) {
    return N;
}
template <uint32_t N>
codex_user_resolver_t with_size() {
    codex_user_resolver_t r = kRecResolver;
    r.data_size = size_of_n<N>;
    return r;
}

TEST(UserResolver, RegistrationChecksItsArguments) {
    EXPECT_EQ(codex_register_user_resolver(nullptr), CODEX_E_NULL_ARG);
    for (int missing = 0; missing < 5; ++missing) {
        codex_user_resolver_t r = kRecResolver;
        switch (missing) {
            case 0:
                r.encode = nullptr;
                break;
            case 1:
                r.decode = nullptr;
                break;
            case 2:
                r.data_size = nullptr;
                break;
            case 3:
                r.record_of_field = nullptr;
                break;
            default:
                r.record_of_contents = nullptr;
                break;
        }
        EXPECT_EQ(codex_register_user_resolver(&r), CODEX_E_NULL_ARG) << missing;
    }
    EXPECT_EQ(codex_unregister_user_resolver(nullptr), CODEX_E_NULL_ARG);
    EXPECT_EQ(codex_unregister_user_resolver(&kRecResolver), CODEX_E_NOT_FOUND);
    EXPECT_EQ(codex_register_user_resolver(&kRecResolver), 0u);
    EXPECT_EQ(codex_register_user_resolver(&kRecResolver), 0u) << "again: kept once";
    // The port commands' resolver is registered by the library; room remains for the rest.
    static_assert(CODEX_MAX_USER_RESOLVERS == 8);
    static const codex_user_resolver_t others[] = {
        with_size<1>(), with_size<2>(), with_size<3>(), with_size<4>(),
        with_size<5>(), with_size<6>(), with_size<7>(),
    };
    uint32_t accepted = 2;
    uint32_t st = 0;
    for (const codex_user_resolver_t &o : others) {
        st = codex_register_user_resolver(&o);
        if (st != 0) {
            break;
        }
        ++accepted;
    }
    EXPECT_EQ(st, CODEX_E_NO_SPACE);
    EXPECT_EQ(accepted, CODEX_MAX_USER_RESOLVERS);

    EXPECT_EQ(codex_set_user_resolvers_enabled(0), 1);
    EXPECT_EQ(codex_set_user_resolvers_enabled(1), 0);
    EXPECT_EQ(codex_set_user_resolvers_enabled(1), 1);
}

TEST(UserResolver, EngineUsesThePlanOnlyWhereItHasOne) {
    ASSERT_EQ(codex_register_user_resolver(&kRecResolver), 0u);
    struct row {
        uint32_t kind;
        bool without_callbacks;  // with the resolvers in use, on good input
    } const rows[] = {{1, true}, {2, true}, {3, false}};
    for (const row &r : rows) {
        const Bytes h = holder(r.kind);
        const std::string where = "kind " + std::to_string(r.kind);
        uint32_t calls_fast = 0;
        const auto runs = both_ways([&](trace &t) {
            const uint32_t calls = g_calls;
            const uint32_t size = codex_table_size(&ro_holder.hdr, h.data());
            t.add("size", size);
            Bytes out(size + 8, 0xEE);
            uint8_t *cursor = out.data();
            uint32_t room = size;
            uint32_t written = 0;
            t.add("encode", codex_table_convert_struct_to_tlv(&cursor, &room, &ro_holder.hdr,
                                                              h.data(), 0, &written, 1));
            t.add("written", written);
            t.add("out", out);
            if (size != 0) {
                Bytes rec(kHolderSize + 8, 0xCC);
                void *dest = rec.data();
                uint32_t consumed = 0;
                uint32_t fault = 0;
                t.add("decode",
                      codex_decode_ex(&dest, out.data(), size, &ro_holder.hdr, &consumed, &fault));
                t.add("consumed", consumed);
                t.add("fault", fault);
                t.add("record", rec);
            }
            if (t.fast) {
                calls_fast = g_calls - calls;
            }
        });
        expect_same(runs, where);
        EXPECT_EQ(calls_fast == 0, r.without_callbacks) << where << ": " << calls_fast;
    }
}

}  // namespace
