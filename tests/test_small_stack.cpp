// The deepest calls on a thread with a small stack: records nested as deep as the engine
// allows, encoded, sized, walked and decoded, and the same calls failing at that depth so
// that the family prints its report. Each call runs on a fresh thread of kSmallStack bytes
// whose stack is painted first; the test checks each result and that the most any call
// touched stays within the stack budget of the thread-local data plus kCallStackBudget.
// (Not built with the sanitizers, whose frames are larger.)
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "codex.h"
#include "pc_bytes.h"
#include "pc_capture.h"
#include "pc_codec.h"
#include "pc_small_stack.h"
#include "pc_table.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t kLevels = 16;  // the engine's nesting limit
constexpr uint8_t V = CODEX_FMT_VALUE;
constexpr uint8_t R = CODEX_FMT_RECORD;

// A constant chain of kLevels tables: level i holds a byte (tag 1) and, but for the last,
// the record of level i + 1 (tag 2) right after it.
struct Chain {
    pc::table_def<3> t[kLevels];
};

constexpr Chain make_chain(const Chain *self) {
    Chain c{};
    for (uint32_t i = 0; i < kLevels; ++i) {
        const uint32_t size = kLevels - i;
        c.t[i].hdr = {size, "tt_deep_t", pc_tlv_gen_init, 0};
        c.t[i].rows[0] = pc::field(1, 1, 0);
        if (i + 1 < kLevels) {
            c.t[i].rows[1] = pc::nested(2, size - 1, 1, &self->t[i + 1].hdr);
            c.t[i].rows[2] = pc::end_row;
        } else {
            c.t[i].rows[1] = pc::end_row;
            c.t[i].rows[2] = pc::end_row;
        }
    }
    return c;
}

extern const Chain kDeep;
constinit const Chain kDeep = make_chain(&kDeep);

// A record that nests itself: any encoding deep enough fails at the limit.
extern const pc::table_def<2> kSelf;
constinit const pc::table_def<2> kSelf{{4, "tt_self_t", pc_tlv_gen_init, 0},
                                       {pc::nested(1, 4, 0, &kSelf.hdr), pc::end_row}};

}  // namespace

extern "C" {
PC_TLV_FAMILY_DECL(tt_deep);
PC_TLV_FAMILY_DECL(tt_self);
PC_TLV_FAMILY(tt_deep, kDeep.t[0].hdr)
PC_TLV_FAMILY(tt_self, kSelf.hdr)
}

namespace {

bytes el(uint32_t tag, uint8_t format, const bytes &contents) {
    // Made at its whole size and written into: growing a vector in place makes GCC 12 at -O3
    // lose track of its size and warn of writes past the old one.
    bytes out(8 + contents.size());
    pc::store_be32(out.data(), static_cast<uint32_t>(contents.size()));
    pc::store_be16(out.data() + 4, static_cast<uint16_t>(tag));
    out[6] = format;
    std::copy(contents.begin(), contents.end(), out.begin() + 8);
    return out;
}

// The record of the chain: byte i is 0x40 + i.
bytes deep_record() {
    bytes r(kLevels);
    for (uint32_t i = 0; i < kLevels; ++i) {
        r[i] = static_cast<uint8_t>(0x40 + i);
    }
    return r;
}

// Its encoding, with the innermost value `last` (one byte when it is right).
bytes deep_encoding(const bytes &last = {0x4F}) {
    bytes b = el(1, V, last);
    for (uint32_t i = kLevels - 1; i-- > 0;) {
        bytes level = el(1, V, {static_cast<uint8_t>(0x40 + i)});
        const bytes inner = el(2, R, b);
        level.insert(level.end(), inner.begin(), inner.end());
        b = level;
    }
    return b;
}

// `levels` records of the self-nesting table, the innermost empty.
bytes self_encoding(uint32_t levels) {
    bytes b;
    for (uint32_t i = 0; i < levels; ++i) {
        b = el(1, R, b);
    }
    return b;
}

struct DeepCase {
    const char *name;
    std::function<uint32_t()> call;
    uint32_t status;
    const char *report;  // what the family prints on standard error ("" for nothing)
};

std::vector<DeepCase> deep_cases() {
    static const bytes record = deep_record();
    static const bytes good = deep_encoding();
    static const bytes wide = deep_encoding({0x4F, 0x00});
    static const bytes too_deep = self_encoding(kLevels + 2);
    const auto len = [](const bytes &b) { return static_cast<uint32_t>(b.size()); };
    // Status of the call, or 1 when it succeeded with other bytes than expected.
    const auto encode = [](uint32_t room) {
        bytes out(room);
        uint8_t *cursor = out.data();
        uint32_t written = 0;
        const uint32_t st = tt_deep_to_tlv(record.data(), &cursor, &room, 0, &written, 1);
        out.resize(written);
        return st != 0 ? st : out == good ? 0u : 1u;
    };
    const auto decode = [](const bytes &tlv, const pc_tlv_tbl_t &tbl) {
        bytes back(tbl.struct_size);
        void *dest = back.data();
        const auto n = static_cast<uint32_t>(tlv.size());
        const uint32_t st = &tbl == &kSelf.hdr ? tt_self_to_struct(&dest, tlv.data(), n, 1)
                                               : tt_deep_to_struct(&dest, tlv.data(), n, 1);
        return st != 0 ? st : back == record ? 0u : 1u;
    };
    return {
        {"size", [len] { return tt_deep_get_tlv_sz(record.data()) == len(good) ? 0u : 1u; }, 0, ""},
        {"encode", [encode, len] { return encode(len(good)); }, 0, ""},
        {"encode into one byte too few", [encode, len] { return encode(len(good) - 1); },
         CODEX_E_NO_SPACE, "tt_deep_to_tlv: ERR 0x40e70009\n"},
        {"decode", [decode] { return decode(good, kDeep.t[0].hdr); }, 0, ""},
        {"decode a wrong width at the deepest level",
         [decode] { return decode(wide, kDeep.t[0].hdr); }, CODEX_E_BAD_WIDTH,
         "tt_deep_to_struct: ERR 0x40e70005\n"},
        {"decode past the nesting limit", [decode] { return decode(too_deep, kSelf.hdr); },
         CODEX_E_TOO_DEEP, "tt_self_to_struct: ERR 0x40e70008\n"},
        {"size from the encoding",
         [] {
             return tt_deep_get_struct_sz(good.data()) == static_cast<int32_t>(kLevels) ? 0u : 1u;
         },
         0, ""},
        {"size from an encoding past the nesting limit",
         [] { return tt_self_get_struct_sz(too_deep.data()) == -1 ? CODEX_E_TOO_DEEP : 0u; },
         CODEX_E_TOO_DEEP, "tt_self_get_struct_sz: ERR 0x40e70008\n"},
        {"walk every field",
         [len] {
             codex_field_itr_t it;
             codex_field_t f;
             uint32_t st = tt_deep_field_itr_init(&it, good.data(), len(good), 0, 0);
             uint32_t values = 0;
             while (st == 0 && (st = tt_deep_field_get_next(&it, &f)) == 0) {
                 values += f.item == CODEX_ITEM_VALUE ? 1u : 0u;
             }
             return st == CODEX_ITR_DONE && values == kLevels ? 0u : 1u;
         },
         0, ""},
        {"walk past the nesting limit",
         [len] {
             codex_field_itr_t it;
             codex_field_t f;
             uint32_t st = tt_self_field_itr_init(&it, too_deep.data(), len(too_deep), 0, 0);
             while (st == 0) {
                 st = tt_self_field_get_next(&it, &f);
             }
             return st;
         },
         CODEX_E_TOO_DEEP, ""},
    };
}

TEST(SmallStack, DeepestCallsFitTheBudget) {
    const size_t tls = pctest::thread_local_total();
    const pctest::StackRun idle = pctest::run_on_stack(pctest::kSmallStack, [] {});
    ASSERT_EQ(idle.error, 0) << "no thread with a stack of " << idle.size << " bytes";
    size_t deepest = 0;
    const char *deepest_name = "";
    for (const DeepCase &c : deep_cases()) {
        SCOPED_TRACE(c.name);
        uint32_t status = 0xFFFFFFFFu;
        pctest::Capture err(2);
        const pctest::StackRun run =
            pctest::run_on_stack(pctest::kSmallStack, [&] { status = c.call(); });
        const std::string report = err.take();
        ASSERT_EQ(run.error, 0) << "no thread with a stack of " << run.size << " bytes";
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(report, c.report);
        std::printf("stack peak: %-48s %6zu bytes\n", c.name, run.peak);
        if (run.peak > deepest) {
            deepest = run.peak;
            deepest_name = c.name;
        }
    }
    // On powerpc and mips the C library takes no stack below 128 KiB: the thread is given
    // that, and can reach only the top kSmallStack bytes of it.
    std::printf(
        "stack peak: deepest %zu of %zu bytes (%s; stack given %zu): thread-local data"
        " %zu, a thread doing nothing %zu; budget %zu + %zu\n",
        deepest, idle.size, deepest_name, idle.given, tls, idle.peak, tls,
        pctest::kCallStackBudget);
    EXPECT_LE(deepest, tls + pctest::kCallStackBudget);
}

}  // namespace
