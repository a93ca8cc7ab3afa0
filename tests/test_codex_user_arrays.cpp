// Arrays whose elements are records of one user-defined field with a registered resolver (a
// "cell": the interface configuration entries' command lists are such arrays) are sized,
// encoded and decoded element by element through the carried record's plan, and through the
// generic loop and the callbacks wherever the plan cannot confirm the outcome. Every
// operation here runs with the resolvers in use and with them switched off (then every
// carried record goes through its callbacks, the definition of the result), each with the
// vector forms of plans on and off, and the runs must agree on every status, size, byte
// written, consumed count, fault offset and printed report: for lists of 0, 1, 8 and 256
// cells, cells in read-only and writable tables, records with and without a plan and
// without a record at all, every one-byte corruption and truncation, too-small rooms and
// free counts, the depth limit, and interface configuration requests in both forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "codex.h"
#include "codex_switches.h"
#include "pc_bytes.h"
#include "pc_capture.h"
#include "pc_port_cmd.h"
#include "pc_port_cmd_records.h"
#include "pc_table.h"
#include "test_port_cmd_fixtures.h"

namespace {

using pctest::Bytes;

// What a run of operations gave, labelled for the report, and all it printed on stderr.
struct trace {
    std::vector<std::string> labels;
    std::vector<Bytes> values;
    std::string printed;

    void add(const std::string &label, const Bytes &bytes) {
        labels.push_back(label);
        values.push_back(bytes);
    }
    void add(const std::string &label, uint32_t v) {
        Bytes b(4);
        pc::store_be32(b.data(), v);
        add(label, b);
    }
};

struct outcome {
    trace fast;  // resolvers in use
    trace slow;  // callbacks only
};

// Runs ops with the resolvers in use and without, under the given vector setting.
template <typename Ops>
outcome both_ways(bool vectors, Ops &&ops) {
    outcome o;
    const int vec_before = pctest::engine_vectors(vectors ? 1 : 0);
    for (const bool fast : {true, false}) {
        trace &t = fast ? o.fast : o.slow;
        const int before = pctest::engine_resolvers(fast ? 1 : 0);
        pctest::Capture err(2);
        ops(t);
        t.printed = err.take();
        pctest::engine_resolvers(before);
    }
    pctest::engine_vectors(vec_before);
    return o;
}

void expect_same(const outcome &o, const std::string &where) {
    ASSERT_EQ(o.fast.labels, o.slow.labels) << where;
    for (size_t i = 0; i < o.fast.values.size(); ++i) {
        if (o.fast.values[i] != o.slow.values[i]) {
            ADD_FAILURE() << where << ": " << o.fast.labels[i] << " is "
                          << ::testing::PrintToString(o.fast.values[i])
                          << " with the resolvers and "
                          << ::testing::PrintToString(o.slow.values[i]) << " without";
            return;
        }
    }
    EXPECT_EQ(o.fast.printed, o.slow.printed) << where;
}

// Runs ops both ways with the vector forms on and off, requiring agreement each time.
template <typename Ops>
void check_both_ways(const std::string &where, Ops &&ops) {
    for (const bool vectors : {true, false}) {
        expect_same(both_ways(vectors, ops), where + (vectors ? " (vectors)" : " (copies)"));
    }
}

// ---- the engine, on tables of this test ---------------------------------------------------

// rec: tag 1, 4 bytes at 0 (its kind); tag 2, 2 bytes at 4. Kind 1 is the read-only table
// (it has a plan), kind 2 its writable twin (no plan), kind 4 a read-only record of the same
// size with one more level (its 2 bytes are a nested record), any other kind carries no
// record. Encoded, kind 5 is read as kind 1's record, although a field of kind 5 has none.
constexpr uint32_t kRecSize = 6;
constinit const auto ro_rec =
    pc::make_table(kRecSize, "rec_t", nullptr, pc::field(1, 4, 0), pc::field(2, 2, 4));
auto rw_rec = pc::make_table(kRecSize, "rec_t", nullptr, pc::field(1, 4, 0), pc::field(2, 2, 4));
constinit const auto ro_inner = pc::make_table(2, "inner_t", nullptr, pc::field(4, 2, 0));
constinit const auto ro_deep = pc::make_table(kRecSize, "deep_t", nullptr, pc::field(1, 4, 0),
                                              pc::nested(3, 2, 4, &ro_inner.hdr));

const pc_tlv_tbl_t *table_of_kind(uint32_t kind) {
    switch (kind) {
        case 1:
            return &ro_rec.hdr;
        case 2:
            return &rw_rec.hdr;
        case 4:
            return &ro_deep.hdr;
        default:
            return nullptr;
    }
}

const pc_tlv_tbl_t *table_of_encoded_kind(uint32_t kind) {
    return kind == 5 ? &ro_rec.hdr : table_of_kind(kind);
}

uint32_t rec_encode(void *field, uint32_t, uint8_t **cursor_ptr, uint32_t *written_ptr,
                    uint32_t *handled_ptr) {
    const pc_tlv_tbl_t *tbl = table_of_kind(pc::load_be32(field));
    if (tbl == nullptr) {
        std::fprintf(stderr, "rec_encode: no record\n");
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
    // The kind is the contents of the first inner element.
    const pc_tlv_tbl_t *tbl =
        length >= 12 ? table_of_encoded_kind(pc::load_be32(tlv + 8)) : nullptr;
    if (tbl == nullptr) {
        std::fprintf(stderr, "rec_decode: no record\n");
        return 0x78;
    }
    return codex_table_convert_tlv_to_struct(&field, tlv, length, tbl, a4);
}

uint32_t rec_size(const void *field) {
    const pc_tlv_tbl_t *tbl = table_of_kind(pc::load_be32(field));
    return tbl == nullptr ? 0 : codex_table_size(tbl, field);
}

const pc_tlv_tbl_t *rec_of_field(const void *field) {
    return table_of_kind(pc::load_be32(field));
}

const pc_tlv_tbl_t *rec_of_contents(const uint8_t *contents, uint32_t length) {
    return length >= 12 ? table_of_encoded_kind(pc::load_be32(contents + 8)) : nullptr;
}

constexpr codex_user_resolver_t kRecResolver{rec_encode, rec_decode, rec_size, rec_of_field,
                                             rec_of_contents};

// Cells: one user-defined row (tag 6) at offset 0, or at offset 2 behind two bytes that no
// row carries, or at 0 with two bytes after it; read-only, or writable.
constexpr auto kUser0 = pc::user_defined(6, kRecSize, 0, rec_encode, rec_decode, rec_size);
constexpr auto kUser2 = pc::user_defined(6, kRecSize, 2, rec_encode, rec_decode, rec_size);
constinit const auto ro_cell = pc::make_table(kRecSize, "cell_t", nullptr, kUser0);
constinit const auto ro_cell_at2 = pc::make_table(kRecSize + 2, "cell2_t", nullptr, kUser2);
constinit const auto ro_cell_padded = pc::make_table(kRecSize + 2, "cellpad_t", nullptr, kUser0);
auto rw_cell = pc::make_table(kRecSize, "cell_t", nullptr, kUser0);

uint32_t list_count(const void *rec) {
    return pc::load_be32(rec);
}

// Lists: tag 5, the count (4 bytes at 0); tag 7, the cells from offset 4.
constinit const auto ro_list =
    pc::make_table(4, "list_t", nullptr, pc::field(5, 4, 0),
                   pc::counted(7, kRecSize, 4, list_count, &ro_cell.hdr));
constinit const auto ro_list_at2 =
    pc::make_table(4, "list2_t", nullptr, pc::field(5, 4, 0),
                   pc::counted(7, kRecSize + 2, 4, list_count, &ro_cell_at2.hdr));
constinit const auto ro_list_padded =
    pc::make_table(4, "listpad_t", nullptr, pc::field(5, 4, 0),
                   pc::counted(7, kRecSize, 4, list_count, &ro_cell_padded.hdr));
auto rw_list = pc::make_table(4, "list_t", nullptr, pc::field(5, 4, 0),
                              pc::counted(7, kRecSize, 4, list_count, &rw_cell.hdr));

struct list_kind {
    const char *name;
    const pc_tlv_tbl_t *tbl;
    uint32_t cell_size;
    uint32_t user_at;
    uint32_t tail;  // bytes that the last cell's record extends past the list's cells
};
const list_kind kLists[] = {
    {"read-only list", &ro_list.hdr, kRecSize, 0, 0},
    {"list of cells at 2", &ro_list_at2.hdr, kRecSize + 2, 2, 0},
    {"list of cells wider than its stride", &ro_list_padded.hdr, kRecSize, 0, 2},
    {"writable list", &rw_list.hdr, kRecSize, 0, 0}};

// A list record of cells carrying records of the given kinds.
Bytes list_record(const list_kind &l, const std::vector<uint32_t> &kinds) {
    Bytes r(4 + kinds.size() * l.cell_size, 0);
    pc::store_be32(r.data(), static_cast<uint32_t>(kinds.size()));
    for (size_t i = 0; i < kinds.size(); ++i) {
        uint8_t *cell = r.data() + 4 + i * l.cell_size;
        pc::store_be32(cell + l.user_at, kinds[i]);
        pc::store_be16(cell + l.user_at + 4, static_cast<uint16_t>(0x0101 * (i + 3)));
    }
    return r;
}

// Size, and encode at the given free counts (every one from 0 when `every`).
void encode_all(trace &t, const pc_tlv_tbl_t *tbl, const Bytes &rec, bool every) {
    const uint32_t size = codex_table_size(tbl, rec.data());
    t.add("size", size);
    std::vector<uint32_t> rooms;
    if (every) {
        for (uint32_t room = 0; room <= size + 2; ++room) {
            rooms.push_back(room);
        }
    } else {
        rooms = {size == 0 ? 0 : size - 1, size, size + 1};
    }
    for (const uint32_t room : rooms) {
        Bytes out(size + 24, 0xEE);
        uint8_t *cursor = out.data();
        uint32_t free_count = room;
        uint32_t written = 0xDEAD;
        const std::string r = "room " + std::to_string(room);
        t.add(r, codex_table_convert_struct_to_tlv(&cursor, &free_count, tbl, rec.data(), 0,
                                                   &written, 1));
        t.add(r + " written", written);
        t.add(r + " out", out);
    }
}

// Every decoding operation on tlv, into records of `rec_size` bytes and rooms around it.
void decode_all(trace &t, const pc_tlv_tbl_t *tbl, const Bytes &tlv, uint32_t rec_size) {
    const auto len = static_cast<uint32_t>(tlv.size());
    Bytes ex(rec_size + 16, 0xCC);
    void *dest = ex.data();
    uint32_t consumed = 0xDEAD;
    uint32_t fault = 0xDEAD;
    t.add("decode_ex", codex_decode_ex(&dest, tlv.data(), len, tbl, &consumed, &fault));
    t.add("decode_ex consumed", consumed);
    t.add("decode_ex fault", fault);
    t.add("decode_ex record", ex);
    for (const uint32_t room : {0u, rec_size / 2, rec_size - 1, rec_size, rec_size + 8}) {
        Bytes sized(rec_size + 16, 0xCC);
        uint32_t size = 0xDEAD;
        consumed = 0xDEAD;
        fault = 0xDEAD;
        const std::string r = "sized room " + std::to_string(room);
        t.add(r, codex_decode_sized(room == 0 ? nullptr : sized.data(), room, tlv.data(), len, tbl,
                                    &size, &consumed, &fault));
        t.add(r + " size", size);
        t.add(r + " consumed", consumed);
        t.add(r + " fault", fault);
        t.add(r + " record", sized);
    }
    if (len != 0) {
        uint32_t size = 0xDEAD;
        t.add("struct size", codex_table_get_struct_size_from_tlv(&size, tlv.data(), len, tbl));
        t.add("struct size value", size);
    }
}

Bytes encoding_of(const pc_tlv_tbl_t *tbl, const Bytes &rec) {
    const uint32_t size = codex_table_size(tbl, rec.data());
    Bytes out(size);
    uint8_t *cursor = out.data();
    uint32_t free_count = size;
    uint32_t written = 0;
    EXPECT_EQ(
        codex_table_convert_struct_to_tlv(&cursor, &free_count, tbl, rec.data(), 0, &written, 1),
        0u);
    EXPECT_EQ(written, size);
    return out;
}

std::vector<uint32_t> kinds_of(size_t n, std::initializer_list<uint32_t> cycle) {
    std::vector<uint32_t> k;
    const std::vector<uint32_t> c(cycle);
    for (size_t i = 0; i < n; ++i) {
        k.push_back(c[i % c.size()]);
    }
    return k;
}

class UserArrays : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(codex_register_user_resolver(&kRecResolver), 0u); }
};

TEST_F(UserArrays, SizeAndEncodeAgreeAtEveryFreeCount) {
    struct row {
        size_t count;
        std::initializer_list<uint32_t> kinds;
    } const rows[] = {
        {0, {1}},    {1, {1}},       {1, {2}},       {1, {3}},   {8, {1}},
        {8, {1, 2}}, {8, {2, 1, 1}}, {3, {1, 1, 3}}, {256, {1}}, {256, {1, 1, 1, 2}},
    };
    for (const list_kind &l : kLists) {
        for (const row &r : rows) {
            const Bytes rec = list_record(l, kinds_of(r.count, r.kinds));
            const std::string where = std::string(l.name) + ", " + std::to_string(r.count) +
                                      " cells of kinds " +
                                      ::testing::PrintToString(std::vector<uint32_t>(r.kinds));
            check_both_ways(where, [&](trace &t) { encode_all(t, l.tbl, rec, r.count <= 8); });
        }
    }
}

TEST_F(UserArrays, DecodeAgreesOnGoodCorruptedAndTruncatedInput) {
    struct row {
        size_t count;
        std::initializer_list<uint32_t> kinds;
        bool damage;  // also every corruption and truncation
    } const rows[] = {{0, {1}, true},       {1, {1}, true},    {8, {1}, true},
                      {8, {1, 2, 4}, true}, {256, {1}, false}, {256, {2, 1}, false}};
    for (const list_kind &l : kLists) {
        for (const row &r : rows) {
            const Bytes rec = list_record(l, kinds_of(r.count, r.kinds));
            const Bytes tlv = encoding_of(l.tbl, rec);
            const auto rec_size = static_cast<uint32_t>(rec.size());
            const std::string where =
                std::string(l.name) + ", " + std::to_string(r.count) + " cells";

            // Good input decodes back to the record, with nothing printed.
            for (const bool fast : {true, false}) {
                const int before = pctest::engine_resolvers(fast ? 1 : 0);
                Bytes back(rec.size(), 0);
                void *dest = back.data();
                uint32_t consumed = 0;
                EXPECT_EQ(codex_decode_ex(&dest, tlv.data(), static_cast<uint32_t>(tlv.size()),
                                          l.tbl, &consumed, nullptr),
                          0u)
                    << where;
                EXPECT_EQ(consumed, tlv.size()) << where;
                EXPECT_EQ(back, rec) << where;
                uint32_t size = 0;
                EXPECT_EQ(codex_table_get_struct_size_from_tlv(&size, tlv.data(), 0, l.tbl), 0u);
                EXPECT_EQ(size, rec_size + (r.count != 0 ? l.tail : 0)) << where;
                pctest::engine_resolvers(before);
            }
            check_both_ways(where + " good",
                            [&](trace &t) { decode_all(t, l.tbl, tlv, rec_size); });
            Bytes longer = tlv;
            longer.insert(longer.end(), {0x5A, 0x5A, 0x5A});
            check_both_ways(where + " longer",
                            [&](trace &t) { decode_all(t, l.tbl, longer, rec_size); });
            if (!r.damage) {
                continue;
            }
            check_both_ways(where + " corrupted", [&](trace &t) {
                for (size_t i = 0; i < tlv.size(); ++i) {
                    for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
                        Bytes bad = tlv;
                        bad[i] ^= flip;
                        t.add("byte " + std::to_string(i), flip);
                        decode_all(t, l.tbl, bad, rec_size);
                    }
                }
            });
            check_both_ways(where + " truncated", [&](trace &t) {
                for (size_t n = 0; n < tlv.size(); ++n) {
                    t.add("cut", static_cast<uint32_t>(n));
                    decode_all(t, l.tbl, Bytes(tlv.begin(), tlv.begin() + static_cast<long>(n)),
                               rec_size);
                }
            });
        }
    }
}

TEST_F(UserArrays, SingleCellsAgree) {
    struct cell_kind {
        const char *name;
        const pc_tlv_tbl_t *tbl;
        uint32_t size;
        uint32_t user_at;
    } const cells[] = {{"read-only cell", &ro_cell.hdr, kRecSize, 0},
                       {"cell at 2", &ro_cell_at2.hdr, kRecSize + 2, 2},
                       {"padded cell", &ro_cell_padded.hdr, kRecSize + 2, 0},
                       {"writable cell", &rw_cell.hdr, kRecSize, 0}};
    for (const cell_kind &c : cells) {
        for (const uint32_t kind : {1u, 2u, 3u, 4u}) {
            Bytes rec(c.size, 0);
            pc::store_be32(rec.data() + c.user_at, kind);
            pc::store_be16(rec.data() + c.user_at + 4, 0x0A0B);
            const std::string where = std::string(c.name) + " of kind " + std::to_string(kind);
            check_both_ways(where, [&](trace &t) { encode_all(t, c.tbl, rec, true); });
            if (kind == 3) {
                continue;  // no record, no encoding
            }
            const Bytes tlv = encoding_of(c.tbl, rec);
            Bytes longer = tlv;
            longer.insert(longer.end(), {0x5A, 0x5A});
            check_both_ways(where + " decode", [&](trace &t) {
                decode_all(t, c.tbl, tlv, c.size);
                decode_all(t, c.tbl, longer, c.size);
                for (size_t i = 0; i < tlv.size(); ++i) {
                    for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x04}, uint8_t{0x80}}) {
                        Bytes bad = tlv;
                        bad[i] ^= flip;
                        t.add("byte " + std::to_string(i), flip);
                        decode_all(t, c.tbl, bad, c.size);
                    }
                }
                for (size_t n = 0; n < tlv.size(); ++n) {
                    t.add("cut", static_cast<uint32_t>(n));
                    decode_all(t, c.tbl, Bytes(tlv.begin(), tlv.begin() + static_cast<long>(n)),
                               c.size);
                }
            });
        }
    }
}

TEST_F(UserArrays, EncodingsCarryingAnotherKindAgree) {
    // A cell's element: its header, the user element's header, the tag 1 element's header,
    // then the kind. Kind 2 has no plan, 3 no record, 4 another plan, and 5 the record of
    // kind 1, whose decoded field does not size back to its element.
    for (const list_kind &l : kLists) {
        const Bytes rec = list_record(l, kinds_of(8, {1}));
        const Bytes tlv = encoding_of(l.tbl, rec);
        const auto rec_size = static_cast<uint32_t>(rec.size());
        for (size_t cell = 0; cell < 8; ++cell) {
            const size_t kind_at = 12 + 8 + cell * 38 + 24;
            ASSERT_EQ(pc::load_be32(tlv.data() + kind_at), 1u);
            for (const uint32_t kind : {2u, 3u, 4u, 5u}) {
                Bytes patched = tlv;
                pc::store_be32(patched.data() + kind_at, kind);
                check_both_ways(std::string(l.name) + ", cell " + std::to_string(cell) +
                                    " as kind " + std::to_string(kind),
                                [&](trace &t) { decode_all(t, l.tbl, patched, rec_size); });
            }
        }
    }
}

// Lists nested K records deep (each level a record whose only row is the level below), so
// that the cells' records reach and pass the depth limit.
template <int K>
struct nest {
    static constexpr auto def =
        pc::make_table(4, "nest_t", nullptr, pc::nested(1, 4, 0, &nest<K - 1>::def.hdr));
    static const pc_tlv_tbl_t *tbl() { return &def.hdr; }
};
template <>
struct nest<0> {
    static constexpr const auto &def = ro_list;
    static const pc_tlv_tbl_t *tbl() { return &ro_list.hdr; }
};

template <int... K>
std::vector<const pc_tlv_tbl_t *> nests(std::integer_sequence<int, K...>) {
    return {nest<K>::tbl()...};
}

TEST_F(UserArrays, DepthLimitAgrees) {
    // The list sits at level K + 1, its cells at K + 2, their records at K + 3: records of
    // one level fit the limit of 16 levels up to K = 13, those of kind 4 up to K = 12.
    static_assert(CODEX_MAX_DEPTH == 16);
    const std::vector<const pc_tlv_tbl_t *> tables = nests(std::make_integer_sequence<int, 17>{});
    const list_kind &l = kLists[0];
    const Bytes rec = list_record(l, kinds_of(3, {1, 2, 4}));
    const Bytes tlv = encoding_of(l.tbl, rec);
    for (size_t k = 0; k < tables.size(); ++k) {
        // The same bytes as the list's, inside k record elements.
        Bytes nested = tlv;
        for (size_t i = 0; i < k; ++i) {
            Bytes outer(8, 0);
            pc::store_be32(outer.data(), static_cast<uint32_t>(nested.size()));
            pc::store_be16(outer.data() + 4, 1);
            outer[6] = CODEX_FMT_RECORD;
            outer.insert(outer.end(), nested.begin(), nested.end());
            nested = outer;
        }
        const std::string where = "depth " + std::to_string(k);
        check_both_ways(where, [&](trace &t) {
            encode_all(t, tables[k], rec, false);
            decode_all(t, tables[k], nested, static_cast<uint32_t>(rec.size()));
        });
        uint32_t size = 0;
        const uint32_t st = codex_table_get_struct_size_from_tlv(
            &size, nested.data(), static_cast<uint32_t>(nested.size()), tables[k]);
        EXPECT_EQ(st, k <= 12 ? 0u : CODEX_E_TOO_DEEP) << where;
    }
}

// ---- interface configuration requests -----------------------------------------------------

uint32_t record_size(uint32_t id) {
    const pc::port_cmd::record_ops *r = pc::port_cmd::record_for_cmd(id);
    return r == nullptr ? PORT_CFG_CMD_SIZE : r->size;
}

// One command of each record shape.
const uint32_t kShapes[] = {
    1, PORT_CMD_SUPPRESS, PORT_CMD_MATCH_ADDR, PORT_CMD_MICRO_BURST, PORT_CMD_GET_TDR, 107, 118, 7};

std::vector<Bytes> commands(size_t n, uint8_t seed) {
    std::vector<Bytes> cmds;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t id = kShapes[i % std::size(kShapes)];
        cmds.push_back(pctest::cfg_cmd(id, record_size(id), static_cast<uint8_t>(seed + i)));
    }
    return cmds;
}

Bytes request_of(size_t commands_in_entry) {
    return pctest::if_cfg_request(
        0x01020304, {{0x51, 0x52, commands(commands_in_entry, 9)}, {0x61, 0x62, commands(2, 40)}},
        {3, 4});
}

// Every size and encode of a request, into lengths around its payload size.
void if_cfg_encode_all(trace &t, const Bytes &request) {
    for (const uint32_t verify : {0u, 1u}) {
        const std::string v = verify != 0 ? "verify " : "plain ";
        const uint32_t size = pc_port_cmd_if_cfg_get_all_tlv_size(request.data(), verify);
        t.add(v + "tlv size", size);
        for (const uint32_t len : {size == 0 ? 0 : size - 1, size, size + 1}) {
            Bytes out(size + 16, 0xEE);
            uint8_t *p = out.data();
            uint32_t n = len;
            const std::string l = v + "length " + std::to_string(len);
            t.add(l, pc_port_cmd_if_cfg_all_struct_to_payload(request.data(), 0, &p, &n, verify));
            t.add(l + " length", n);
            t.add(l + " out", out);
        }
    }
}

// Both request sizes and decodes of a payload, into a buffer of `room` bytes.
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

Bytes payload_of(const Bytes &request) {
    const uint32_t size = pc_port_cmd_if_cfg_verify_get_tlv_size(request.data());
    Bytes payload(size);
    uint8_t *p = payload.data();
    uint32_t n = size;
    EXPECT_EQ(pc_port_cmd_if_cfg_verify_struct_to_payload(request.data(), 0, &p, &n), 0u);
    return payload;
}

TEST_F(UserArrays, InterfaceConfigurationAgreesForEveryCommandCount) {
    for (const size_t count : {size_t{0}, size_t{1}, size_t{8}, size_t{256}}) {
        const Bytes request = request_of(count);
        const std::string where = std::to_string(count) + " commands";
        check_both_ways(where + " encode", [&](trace &t) { if_cfg_encode_all(t, request); });

        const Bytes payload = payload_of(request);
        const auto len = static_cast<uint32_t>(payload.size());
        const uint32_t need = pc_port_cmd_if_cfg_verify_get_struct_size(payload.data(), len);
        ASSERT_EQ(need, request.size()) << where;
        for (const bool fast : {true, false}) {
            const int before = pctest::engine_resolvers(fast ? 1 : 0);
            Bytes back(need);
            uint8_t *p = back.data();
            uint32_t n = need;
            EXPECT_EQ(pc_port_cmd_if_cfg_verify_payload_to_struct(payload.data(), len, &p, &n), 0u);
            EXPECT_EQ(back, request) << where;
            pctest::engine_resolvers(before);
        }
        check_both_ways(where + " decode", [&](trace &t) {
            for (uint32_t room = need - 2; room <= need + 1; ++room) {
                if_cfg_decode_all(t, payload, room);
            }
        });
    }
}

TEST_F(UserArrays, InterfaceConfigurationCommandsWithoutRecordAgree) {
    // An id without a record in an entry's commands: its encode is refused by the callbacks,
    // and, put into a payload, the decode finds no record for it.
    for (const uint32_t id : {0u, 32u, 41u, 93u, 0xFFFFFFFFu}) {
        for (const size_t at : {size_t{0}, size_t{5}, size_t{7}}) {
            Bytes request = request_of(8);
            const size_t cmd =
                PC_PORT_CMD_IF_CFG_HEAD + PORT_CMD_IF_CFG_INTF_ENTRY_HEAD + at * PORT_CFG_CMD_SIZE;
            pc::store_be32(request.data() + cmd, id);
            const std::string where = "id " + std::to_string(id) + " at " + std::to_string(at);
            check_both_ways(where + " encode", [&](trace &t) { if_cfg_encode_all(t, request); });
        }
        // In a payload: the id element's contents of a command (its element header, the
        // user element's, the header record's and the id element's headers before them).
        const Bytes request = request_of(8);
        Bytes payload = payload_of(request);
        // The first entry: three integer elements, then the command list's header.
        size_t pos = PC_PORT_CMD_IF_CFG_HEAD + 3 * 12 + 8;  // its first command
        for (int skip = 0; skip < 5; ++skip) {
            pos += 8 + pc::load_be32(payload.data() + pos);
        }
        ASSERT_EQ(pc::load_be16(payload.data() + pos + 4), 46u);
        const size_t id_at = pos + 4 * 8;
        ASSERT_EQ(pc::load_be32(payload.data() + id_at), kShapes[5]);
        pc::store_be32(payload.data() + id_at, id);
        check_both_ways("id " + std::to_string(id) + " in payload", [&](trace &t) {
            if_cfg_decode_all(t, payload, static_cast<uint32_t>(request.size()));
        });
    }
}

TEST_F(UserArrays, InterfaceConfigurationEntryCorruptionsAndTruncationsAgree) {
    const Bytes request = pctest::if_cfg_request(7, {{0x51, 0x52, commands(8, 21)}}, {5});
    const Bytes payload = payload_of(request);
    const auto need = static_cast<uint32_t>(request.size());
    check_both_ways("corrupted", [&](trace &t) {
        for (size_t i = 0; i < payload.size(); ++i) {
            for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
                Bytes bad = payload;
                bad[i] ^= flip;
                t.add("byte " + std::to_string(i), flip);
                if_cfg_decode_all(t, bad, need);
            }
        }
    });
    check_both_ways("truncated", [&](trace &t) {
        for (size_t cut = 8; cut < payload.size(); ++cut) {
            t.add("cut", static_cast<uint32_t>(cut));
            if_cfg_decode_all(t, Bytes(payload.begin(), payload.begin() + static_cast<long>(cut)),
                              need);
        }
    });
}

}  // namespace
