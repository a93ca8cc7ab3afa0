// Registration of resolvers of user-defined fields, and what a registered resolver changes:
// the engine sizes, encodes and decodes a carried record by its plan without calling the
// field's callbacks where the plan confirms the outcome, and calls them everywhere else.
// (That results never change with a resolver is shown by tests/test_codex_paths.cpp.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codex.h"
#include "codex_switches.h"
#include "pc_bytes.h"
#include "pc_capture.h"
#include "pc_port_cmd.h"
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
        const int before = pctest::engine_resolvers(fast ? 1 : 0);
        pctest::Capture err(2);
        ops(t);
        t.printed = err.take();
        pctest::engine_resolvers(before);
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
    // The port commands' resolver is registered by the library (loaded, as this binary uses
    // its tables); room remains for the rest.
    ASSERT_EQ(port_cfg_cmd_tbl.struct_size, PORT_CFG_CMD_SIZE);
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

// A record whose one row is the user-defined field (tag 6, the carried record at 0): the
// engine takes such a record by the carried record's plan where it can.
constinit const auto ro_carrier =
    pc::make_table(kRecSize, "carrier_t", nullptr,
                   pc::user_defined(6, kRecSize, 0, rec_encode, rec_decode, rec_size));

// With the plans switched off the resolvers change nothing either: a carried record is
// sized, encoded and decoded by the field's callbacks, each step, as the walker does, and
// with the same results as with every fast path on.
TEST(UserResolver, WithPlansOffEveryStepCallsTheCallbacks) {
    ASSERT_EQ(codex_register_user_resolver(&kRecResolver), 0u);
    Bytes h = pctest::pattern(kRecSize, 43);
    pc::store_be32(h.data(), 1);  // the read-only record's kind
    struct step_calls {
        uint32_t size = 0, encode = 0, decode = 0;
    };
    const auto run = [&](trace &t, step_calls &calls) {
        uint32_t before = g_calls;
        const uint32_t size = codex_table_size(&ro_carrier.hdr, h.data());
        calls.size = g_calls - before;
        t.add("size", size);
        Bytes out(size, 0xEE);
        uint8_t *cursor = out.data();
        uint32_t room = size;
        uint32_t written = 0;
        before = g_calls;
        t.add("encode", codex_table_convert_struct_to_tlv(&cursor, &room, &ro_carrier.hdr, h.data(),
                                                          0, &written, 1));
        calls.encode = g_calls - before;
        t.add("out", out);
        Bytes rec(kRecSize, 0xCC);
        void *dest = rec.data();
        before = g_calls;
        t.add("decode",
              codex_table_convert_tlv_to_struct(&dest, out.data(), size, &ro_carrier.hdr, 1));
        calls.decode = g_calls - before;
        t.add("record", rec);
    };
    trace all_on;
    trace plans_off;
    step_calls on_calls;
    step_calls off_calls;
    run(all_on, on_calls);
    {
        const codex::seam::fast_paths_scope scope(codex::kFastAll & ~codex::kFastPlans);
        run(plans_off, off_calls);
    }
    expect_same({all_on, plans_off}, "plans off");
    EXPECT_EQ(on_calls.size + on_calls.encode + on_calls.decode, 0u);
    EXPECT_GT(off_calls.size, 0u);
    EXPECT_GT(off_calls.encode, 0u);
    EXPECT_GT(off_calls.decode, 0u);
    // The user element's header (8) and the carried record's two values (8 + 4, 8 + 2).
    EXPECT_EQ(all_on.number(0), 8u + 12u + 10u);
}

}  // namespace
