// Golden corpus of the wire format: for every descriptor table and every composite payload, a
// deterministic record, its encoding and what decoding that encoding gives, stored as files
// under tests/golden/ and compared byte for byte in both directions.
//
// Each case builds its record from its own seeded generator, walking the record's descriptor
// table: integers of mixed magnitudes (0, small, large, all ones, top bit set), blocks of
// random bytes, counted arrays whose count fields agree with their elements, and port
// commands with command ids that have a record, so that the user-defined field encodes.
// Bytes that no row carries are filled at random too: the encoder must ignore them.
//
// Files of a case NAME (MANIFEST lists them with their sizes):
//   NAME.rec  the record as built, the encoder's input
//   NAME.tlv  the encoding, by the record's family or the payload encoder
//   NAME.dec  what the family or payload decoder makes of NAME.tlv, when that differs from
//             NAME.rec (the bytes that no row carries come back zero)
//
// The test never writes the files. `test_golden --update [DIR]` (run by `make golden-update`)
// rewrites them deliberately, after checking that each case decodes and re-encodes to the
// same bytes; a change of any file is a change of the wire format.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pc_codec.h"
#include "pc_fcot.h"
#include "pc_host.h"
#include "pc_platform.h"
#include "pc_port_cmd.h"
#include "pc_zel.h"

#ifndef PC_GOLDEN_DIR
#error "PC_GOLDEN_DIR must name the corpus directory"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Deterministic generator ----

// splitmix64: small, fast and the same on every target.
class Gen {
  public:
    explicit Gen(uint64_t seed) : state_(seed) {}

    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    uint8_t byte() { return static_cast<uint8_t>(next()); }

    // An integer of `width` bytes (1 to 8) of one of six magnitudes.
    uint64_t value(uint32_t width) {
        const uint32_t bits = 8 * width;
        const uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
        switch (below(6)) {
            case 0:
                return 0;
            case 1:
                return (1 + below(0xFF)) & mask;
            case 2:
                return (0x100 + below(0xFF00)) & mask;
            case 3:
                return next() & mask;
            case 4:
                return mask;
            default:
                return (1ull << (bits - 1)) | (next() & 0xF);
        }
    }

  private:
    uint64_t state_;
};

// FNV-1a of the case name: each case has its own stream of values.
uint64_t seed_of(const std::string &name) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (char c : name) {
        h = (h ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
    }
    return h;
}

// ---- Records built by their tables ----

struct Error {
    std::string text;
};

void ensure(Bytes &b, size_t size) {
    if (b.size() < size) {
        b.resize(size, 0);
    }
}

void put_be(Bytes &b, size_t at, uint64_t v, uint32_t width) {
    ensure(b, at + width);
    for (uint32_t i = 0; i < width; ++i) {
        b[at + width - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Offset of the big-endian count that a count getter reads.
size_t count_offset(pc_tlv_count_fn fn) {
    struct Getter {
        pc_tlv_count_fn fn;
        size_t offset;
    };
    static const Getter getters[] = {
        {port_cfg_aff_intf_list_get_sz, 0},
        {port_cmd_if_cfg_intf_entry_get_sz, 8},
        {vqi_map_info_get_sz, 4},
        {if_index_vqi_map_info_get_sz, 0},
        {port_storm_suppress_aff_intf_list_get_sz, 4},
        {zel_dev_spi_tbl_size, ZEL_DEV_CFG_SPI_COUNT_OFF},
    };
    for (const Getter &g : getters) {
        if (g.fn == fn) {
            return g.offset;
        }
    }
    throw Error{"a counted row names an unknown count getter"};
}

// Port commands that the user-defined field carries: ids of every record shape.
struct Command {
    uint32_t id;
    const pc_tlv_tbl_t *tbl;
};
const Command kCommands[] = {
    {PORT_CMD_MTU, &port_cmd_uint32_tbl},
    {PORT_CMD_SPEED, &port_cmd_uint32_tbl},
    {PORT_CMD_SUPPRESS, &port_cmd_suppress_tbl},
    {PORT_CMD_MATCH_ADDR, &port_cmd_match_addr_tbl},
    {PORT_CMD_SRC_MAC_ADDR, &port_cmd_match_addr_tbl},
    {PORT_CMD_GET_TDR, &port_cmd_tdr_test_info_tbl},
    {PORT_CMD_EDGE_FORCE_TIMEOUT, &port_cmd_force_timeout_tbl},
    {PORT_CMD_MICRO_BURST, &port_cmd_micro_burst_tbl},
    {PORT_CMD_CORE_SPEED_PERCENT, &port_cmd_speed_percent_tbl},
    {PORT_CMD_LINK_DEBOUNCE_LINKUP_TIME, &port_cmd_uint32_tbl},
};

// Fills a record of `tbl` at `base` of `b` and returns its extent: the larger of the struct
// size and the end of every field, counted tails included. `counts` gives the element counts
// of the counted arrays in the order the walk meets them (0 once it runs out).
class Builder {
  public:
    Builder(Gen &gen, std::vector<uint32_t> counts) : gen_(gen), counts_(std::move(counts)) {}

    size_t fill(const pc_tlv_tbl_t *tbl, Bytes &b, size_t base) {
        ensure(b, base + tbl->struct_size);
        for (size_t i = 0; i < tbl->struct_size; ++i) {
            b[base + i] = gen_.byte();
        }
        size_t end = tbl->struct_size;
        for (const pc_tlv_row_t *row = pc_tlv_tbl_rows(tbl); !pc_tlv_row_is_end(row); ++row) {
            end = std::max(end, fill_row(*row, b, base));
        }
        return end;
    }

    uint32_t next_count() {
        if (next_ >= counts_.size()) {
            return 0;
        }
        return counts_[next_++];
    }

    Gen &gen() { return gen_; }

  private:
    void fill_value(Bytes &b, size_t at, uint32_t width) {
        if (width <= 8) {
            put_be(b, at, gen_.value(width), width);
            return;
        }
        ensure(b, at + width);
        for (uint32_t i = 0; i < width; ++i) {
            b[at + i] = gen_.byte();
        }
    }

    size_t fill_row(const pc_tlv_row_t &row, Bytes &b, size_t base) {
        const size_t at = base + row.offset;
        switch (row.kind) {
            case PC_TLV_KIND_SINGLE:
                if (row.sub_tbl != nullptr) {
                    return row.offset + fill(row.sub_tbl, b, at);
                }
                fill_value(b, at, row.elem_size);
                return row.offset + row.elem_size;
            case PC_TLV_KIND_FIXED:
                for (uint32_t i = 0; i < row.total / row.elem_size; ++i) {
                    fill_value(b, at + size_t{i} * row.elem_size, row.elem_size);
                }
                return row.offset + row.total;
            case PC_TLV_KIND_COUNTED: {
                const uint32_t n = next_count();
                put_be(b, base + count_offset(row.count), n, 4);
                if (row.count(b.data() + base) != n) {
                    throw Error{"a count getter disagrees with the count just stored"};
                }
                for (uint32_t i = 0; i < n; ++i) {
                    const size_t elem = at + size_t{i} * row.elem_size;
                    if (row.sub_tbl == nullptr) {
                        fill_value(b, elem, row.elem_size);
                    } else if (fill(row.sub_tbl, b, elem) > row.elem_size) {
                        throw Error{"an array element outgrows its stride"};
                    }
                }
                return row.offset + size_t{n} * row.elem_size;
            }
            case PC_TLV_KIND_USER: {
                // The one user-defined field: a port command from offset 0 of its container.
                const Command &cmd =
                    kCommands[gen_.below(static_cast<uint32_t>(std::size(kCommands)))];
                fill(cmd.tbl, b, at);
                put_be(b, at, cmd.id, 4);
                return row.offset + row.elem_size;
            }
            default:
                throw Error{"a row of unknown kind"};
        }
    }

    Gen &gen_;
    std::vector<uint32_t> counts_;
    size_t next_ = 0;
};

Bytes build_record(const pc_tlv_tbl_t *tbl, Gen &gen, std::vector<uint32_t> counts) {
    Bytes b;
    Builder builder(gen, std::move(counts));
    b.resize(builder.fill(tbl, b, 0));
    return b;
}

// ---- Encoding and decoding ----

constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xA5;

// A buffer of `size` bytes followed by guard bytes that nothing may write.
struct Guarded {
    explicit Guarded(size_t n) : size(n), bytes(n + kGuard, 0) {
        std::memset(bytes.data() + n, kGuardByte, kGuard);
    }
    uint8_t *data() { return bytes.data(); }
    Bytes contents(const char *what) const {
        for (size_t i = size; i < bytes.size(); ++i) {
            if (bytes[i] != kGuardByte) {
                throw Error{std::string(what) + " wrote past the size it reported"};
            }
        }
        return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    }
    size_t size;
    Bytes bytes;
};

std::string status_text(const char *what, uint32_t status) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s failed with status 0x%x", what, status);
    return buf;
}

void check(const char *what, uint32_t status) {
    if (status != 0) {
        throw Error{status_text(what, status)};
    }
}

uint32_t u32(size_t n) {
    return static_cast<uint32_t>(n);
}

// A record's family: members 5 to 8.
struct Family {
    int32_t (*get_struct_sz)(const uint8_t *);
    uint32_t (*get_tlv_sz)(const void *);
    uint32_t (*to_tlv)(const void *, uint8_t **, uint32_t *, uint32_t, uint32_t *, uint32_t);
    uint32_t (*to_struct)(void **, const uint8_t *, uint32_t, uint32_t);
};

#define GOLDEN_FAMILY(X)                                             \
    Family {                                                         \
        X##_get_struct_sz, X##_get_tlv_sz, X##_to_tlv, X##_to_struct \
    }

// port_link_status_cmn_info_tbl has a table and no family: the engine's calls with that
// table, exactly as a family would make them.
int32_t cmn_info_get_struct_sz(const uint8_t *tlv) {
    uint32_t size = 0;
    return codex_table_get_struct_size_from_tlv(&size, tlv, 0, &port_link_status_cmn_info_tbl) == 0
               ? static_cast<int32_t>(size)
               : -1;
}
uint32_t cmn_info_get_tlv_sz(const void *record) {
    return codex_table_size(&port_link_status_cmn_info_tbl, record);
}
uint32_t cmn_info_to_tlv(const void *record, uint8_t **cursor_ptr, uint32_t *remaining_ptr,
                         uint32_t a4, uint32_t *written_ptr, uint32_t a6) {
    return codex_table_convert_struct_to_tlv(
        cursor_ptr, remaining_ptr, &port_link_status_cmn_info_tbl, record, a4, written_ptr, a6);
}
uint32_t cmn_info_to_struct(void **dest_ptr, const uint8_t *tlv, uint32_t length, uint32_t a4) {
    return codex_table_convert_tlv_to_struct(dest_ptr, tlv, length, &port_link_status_cmn_info_tbl,
                                             a4);
}

Bytes family_encode(const Family &f, const Bytes &rec) {
    const uint32_t size = f.get_tlv_sz(rec.data());
    if (size == 0) {
        throw Error{"the record has no encoded size"};
    }
    Guarded out(size);
    uint8_t *cursor = out.data();
    uint32_t remaining = size;
    uint32_t written = 0;
    check("encoding", f.to_tlv(rec.data(), &cursor, &remaining, 0, &written, 1));
    if (written != size) {
        throw Error{"the encoder wrote " + std::to_string(written) + " bytes, sized " +
                    std::to_string(size)};
    }
    return out.contents("the encoder");
}

Bytes family_decode(const Family &f, const Bytes &tlv) {
    const int32_t size = f.get_struct_sz(tlv.data());
    if (size <= 0) {
        throw Error{"the encoding has no decoded size"};
    }
    Guarded out(static_cast<size_t>(size));
    void *dest = out.data();
    check("decoding", f.to_struct(&dest, tlv.data(), u32(tlv.size()), 1));
    Bytes rec = out.contents("the decoder");
    if (f.get_tlv_sz(rec.data()) != tlv.size()) {
        throw Error{"the decoded record's encoded size differs from the bytes it came from"};
    }
    return rec;
}

// ---- Composite payloads ----

using Encoder = std::function<Bytes(const Bytes &)>;
using Decoder = std::function<Bytes(const Bytes &)>;

// Interface configuration request: n entries of the given command counts, then the
// affected-interface list (empty in the plain form).
Bytes build_if_cfg(Gen &gen, const std::vector<uint32_t> &cmds_per_entry, uint32_t aff) {
    Bytes b;
    put_be(b, 0, cmds_per_entry.size(), 4);
    put_be(b, 4, gen.value(4), 4);
    size_t at = PC_PORT_CMD_IF_CFG_HEAD;
    for (uint32_t m : cmds_per_entry) {
        Builder builder(gen, {m});
        at += builder.fill(&port_cmd_if_cfg_intf_entry_tbl, b, at);
    }
    Builder builder(gen, {aff});
    at += builder.fill(&port_cfg_aff_intf_list_tbl, b, at);
    b.resize(at);
    return b;
}

Encoder if_cfg_encoder(uint32_t verify) {
    return [verify](const Bytes &req) {
        const uint32_t size = pc_port_cmd_if_cfg_get_all_tlv_size(req.data(), verify);
        if (size == 0) {
            throw Error{"the request has no payload size"};
        }
        Guarded out(size);
        uint8_t *p = out.data();
        uint32_t len = size;
        check("encoding",
              pc_port_cmd_if_cfg_all_struct_to_payload(req.data(), 0, &p, &len, verify));
        if (len != size) {
            throw Error{"the payload length differs from the payload size"};
        }
        return out.contents("the encoder");
    };
}

Decoder if_cfg_decoder(uint32_t verify) {
    return [verify](const Bytes &payload) {
        const uint32_t size =
            pc_port_cmd_if_cfg_get_all_struct_size(payload.data(), u32(payload.size()), verify);
        if (size == 0) {
            throw Error{"the payload has no request size"};
        }
        Guarded out(size);
        uint8_t *p = out.data();
        uint32_t len = size;
        check("decoding", pc_port_cmd_if_cfg_all_payload_to_struct(
                              payload.data(), u32(payload.size()), &p, &len, verify));
        return out.contents("the decoder");
    };
}

// Queue-index map request: the word, a interface-index entries, then the map of b entries.
Bytes build_vqi_request(Gen &gen, uint32_t a, uint32_t b_count) {
    Bytes b;
    put_be(b, 0, gen.value(4), 4);
    Builder list(gen, {a});
    const size_t map_at = 4 + list.fill(&if_index_vqi_map_info_tbl, b, 4);
    Builder map(gen, {b_count});
    b.resize(map_at + map.fill(&vqi_map_info_tbl, b, map_at));
    return b;
}

Bytes vqi_encode(const Bytes &req) {
    const uint32_t size = ldi_alloc_if_index_vqi_map_req_get_tlv_size(req.data());
    if (size == 0) {
        throw Error{"the request has no payload size"};
    }
    Guarded out(size);
    uint8_t *p = out.data();
    uint32_t len = size;
    uint32_t used = 0;
    check("encoding", ldi_alloc_if_index_vqi_map_req_struct_to_tlv(req.data(), &p, &len, 0, &used));
    if (used != size) {
        throw Error{"the encoder used " + std::to_string(used) + " bytes, sized " +
                    std::to_string(size)};
    }
    return out.contents("the encoder");
}

Bytes vqi_decode(const Bytes &payload) {
    const uint32_t size = ldi_alloc_if_index_vqi_map_req_get_struct_size(payload.data());
    if (size == 0) {
        throw Error{"the payload has no request size"};
    }
    Guarded out(size);
    uint8_t *p = out.data();
    check("decoding",
          ldi_alloc_if_index_vqi_map_req_tlv_to_struct(&p, payload.data(), u32(payload.size())));
    return out.contents("the decoder");
}

// A request of a count word and n records of `tbl` of `stride` bytes each; `adjust` edits
// each record after it was built.
Bytes build_counted_request(Gen &gen, uint32_t n, const pc_tlv_tbl_t *tbl, size_t stride,
                            const std::function<void(Bytes &, size_t)> &adjust = {}) {
    Bytes b;
    put_be(b, 0, n, 4);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t at = 4 + size_t{i} * stride;
        Builder builder(gen, {});
        if (builder.fill(tbl, b, at) != stride) {
            throw Error{"a request entry outgrows its stride"};
        }
        if (adjust) {
            adjust(b, at);
        }
    }
    b.resize(4 + size_t{n} * stride);
    return b;
}

Bytes zel_encode(const Bytes &req) {
    const auto *r = reinterpret_cast<const pc_zel_dev_if_cfg_req_t *>(req.data());
    const uint32_t size = pc_zel_dev_if_cfg_req_get_tlv_size(r);
    if (size == 0) {
        throw Error{"the request has no payload size"};
    }
    Guarded out(size);
    uint8_t *p = out.data();
    uint32_t len = size;
    check("encoding", pc_zel_dev_if_cfg_req_struct_to_payload(r, 0, &p, &len));
    if (len != size) {
        throw Error{"the payload length differs from the payload size"};
    }
    return out.contents("the encoder");
}

Bytes zel_decode(const Bytes &payload) {
    const uint32_t size = pc_zel_dev_if_cfg_req_get_struct_size(payload.data(), 0);
    if (size == 0) {
        throw Error{"the payload has no request size"};
    }
    Guarded out(size);
    auto *r = reinterpret_cast<pc_zel_dev_if_cfg_req_t *>(out.data());
    uint32_t len = size;
    check("decoding",
          pc_zel_dev_if_cfg_req_payload_to_struct(&r, &len, payload.data(), u32(payload.size())));
    return out.contents("the decoder");
}

Bytes fcot_encode(const Bytes &req) {
    const auto *r = reinterpret_cast<const pc_port_fcot_info_req_t *>(req.data());
    const uint32_t size = pc_port_fcot_info_req_get_tlv_size(r);
    if (size == 0) {
        throw Error{"the request has no payload size"};
    }
    Guarded out(size);
    uint8_t *p = out.data();
    uint32_t len = size;
    check("encoding", pc_port_fcot_info_req_struct_to_payload(r, 0, &p, &len));
    if (len != size) {
        throw Error{"the payload length differs from the payload size"};
    }
    return out.contents("the encoder");
}

using FcotDecodeFn = uint32_t (*)(pc_port_fcot_info_req_t **, uint32_t *, const uint8_t *,
                                  uint32_t);

Decoder fcot_decoder(FcotDecodeFn fn) {
    return [fn](const Bytes &payload) {
        const uint32_t size = pc_port_fcot_info_req_get_struct_size(payload.data(), 0);
        if (size == 0) {
            throw Error{"the payload has no request size"};
        }
        Guarded out(size);
        auto *r = reinterpret_cast<pc_port_fcot_info_req_t *>(out.data());
        uint32_t len = size;
        check("decoding", fn(&r, &len, payload.data(), u32(payload.size())));
        return out.contents("the decoder");
    };
}

// One interface's section payload: the eight parts of a zel_dev_cfg_intf_t, each encoded by
// its own family, one after another in this order.
struct SectionPart {
    uint32_t offset;
    Family family;
};
const SectionPart kSectionParts[] = {
    {ZEL_DEV_CFG_INTF_CMD_OFF, GOLDEN_FAMILY(zel_dev_cmd)},
    {ZEL_DEV_CFG_INTF_ENABLE_OFF, GOLDEN_FAMILY(zel_dev_zel_enable_cfg)},
    {ZEL_DEV_CFG_INTF_L2_OFF, GOLDEN_FAMILY(zel_dev_l2_encrypt_cfg)},
    {ZEL_DEV_CFG_INTF_L3_OFF, GOLDEN_FAMILY(zel_dev_l3_encrypt_cfg)},
    {ZEL_DEV_CFG_INTF_DROP_OFF, GOLDEN_FAMILY(zel_dev_drop_pkt_cfg)},
    {ZEL_DEV_CFG_INTF_SGT_OFF, GOLDEN_FAMILY(zel_dev_sgt_cfg)},
    {ZEL_DEV_CFG_INTF_SPI_OFF, GOLDEN_FAMILY(zel_dev_spi)},
    {ZEL_DEV_CFG_INTF_CAPABILITY_OFF, GOLDEN_FAMILY(zel_dev_capability)},
};

Bytes section_encode(const Bytes &rec) {
    Bytes payload;
    for (const SectionPart &part : kSectionParts) {
        const Bytes tlv = family_encode(part.family, Bytes(rec.begin() + part.offset, rec.end()));
        payload.insert(payload.end(), tlv.begin(), tlv.end());
    }
    return payload;
}

Bytes section_decode(const Bytes &payload) {
    Guarded out(ZEL_DEV_CFG_INTF_SIZE);
    auto *r = reinterpret_cast<zel_dev_cfg_intf_t *>(out.data());
    uint32_t len = ZEL_DEV_CFG_INTF_SIZE;
    check("decoding",
          zel_dev_cfg_intf_payload_to_struct(payload.data(), u32(payload.size()), &r, &len));
    return out.contents("the decoder");
}

// An interface index of `type` (bits 24-31), a slot and a port, as the host encodes them.
// (One draw per statement: the order in which arguments are evaluated differs by target.)
void set_if_index(Bytes &b, size_t at, uint8_t type, Gen &gen) {
    const auto slot = static_cast<uint8_t>(1 + gen.below(16));
    const auto port = static_cast<uint16_t>(1 + gen.below(64));
    put_be(b, at, pc_host_make_if_index(type, slot, port), 4);
}

constexpr uint8_t kRemoteUnitType = 31;

// ---- The cases ----

struct Case {
    std::string name;
    std::function<Bytes(Gen &)> build;
    Encoder encode;
    Decoder decode;
};

Case table_case(const pc_tlv_tbl_t *tbl, const char *name, Family f,
                std::vector<uint32_t> counts = {}) {
    return Case{std::string("tbl_") + name,
                [tbl, counts](Gen &gen) { return build_record(tbl, gen, counts); },
                [f](const Bytes &rec) { return family_encode(f, rec); },
                [f](const Bytes &tlv) { return family_decode(f, tlv); }};
}

#define GOLDEN_TABLE(X, ...) table_case(&X##_tbl, #X, GOLDEN_FAMILY(X), ##__VA_ARGS__)

const std::vector<Case> &cases() {
    static const std::vector<Case> all = [] {
        std::vector<Case> c = {
            // Port command records (the table of the same prefix).
            GOLDEN_TABLE(port_cmd_hdr),
            GOLDEN_TABLE(port_cmd_verify_info),
            GOLDEN_TABLE(mac_addr),
            GOLDEN_TABLE(port_tdr_test_info),
            GOLDEN_TABLE(port_cmd_uint32),
            GOLDEN_TABLE(port_cmd_suppress),
            GOLDEN_TABLE(port_cmd_match_addr),
            GOLDEN_TABLE(port_cmd_micro_burst),
            GOLDEN_TABLE(port_cmd_force_timeout),
            GOLDEN_TABLE(port_cmd_speed_percent),
            GOLDEN_TABLE(port_cmd_tdr_test_info),
            GOLDEN_TABLE(port_cfg_cmd),
            GOLDEN_TABLE(port_cmd_if_cfg_intf_entry, {3}),
            GOLDEN_TABLE(port_cfg_aff_intf_list, {5}),
            table_case(&port_link_status_cmn_info_tbl, "port_link_status_cmn_info",
                       Family{cmn_info_get_struct_sz, cmn_info_get_tlv_sz, cmn_info_to_tlv,
                              cmn_info_to_struct}),
            GOLDEN_TABLE(eth_port_link_status_notif),
            GOLDEN_TABLE(vqi_map_entry),
            GOLDEN_TABLE(vqi_map_info, {4}),
            GOLDEN_TABLE(if_index_vqi_map_entry),
            GOLDEN_TABLE(if_index_vqi_map_info, {3}),
            // The request with an empty interface-index list: only the map may have a tail.
            GOLDEN_TABLE(ldi_alloc_if_vqi_map_info, {0, 2}),
            GOLDEN_TABLE(port_storm_suppress_aff_intf_list),
            // Security-tag device records.
            GOLDEN_TABLE(zel_dev_spi),
            GOLDEN_TABLE(zel_dev_cfg, {2}),
            GOLDEN_TABLE(zel_dev_cmd),
            GOLDEN_TABLE(zel_dev_if_cfg_intf_entry, {3}),
            GOLDEN_TABLE(zel_dev_if_cfg_intf_update),
            GOLDEN_TABLE(zel_dev_zel_enable_cfg),
            GOLDEN_TABLE(zel_dev_l2_encrypt_cfg),
            GOLDEN_TABLE(zel_dev_l3_encrypt_cfg),
            GOLDEN_TABLE(zel_dev_drop_pkt_cfg),
            GOLDEN_TABLE(zel_dev_sgt_cfg),
            GOLDEN_TABLE(zel_dev_capability),
            GOLDEN_TABLE(zel_dev_cfg_intf),
            // Transceiver records.
            GOLDEN_TABLE(port_fcot_info),
            GOLDEN_TABLE(eth_port_fcot_info),
            GOLDEN_TABLE(rim_port_fcot_info),
            GOLDEN_TABLE(rim_eth_port_fcot_info),
        };

        // Interface configuration: entries with 0 to 7 commands; the list in the verify form.
        const std::vector<uint32_t> entries = {2, 0, 7, 1};
        c.push_back({"if_cfg_plain", [entries](Gen &g) { return build_if_cfg(g, entries, 0); },
                     if_cfg_encoder(0), if_cfg_decoder(0)});
        c.push_back({"if_cfg_plain_empty", [](Gen &g) { return build_if_cfg(g, {}, 0); },
                     if_cfg_encoder(0), if_cfg_decoder(0)});
        c.push_back({"if_cfg_verify", [entries](Gen &g) { return build_if_cfg(g, entries, 6); },
                     if_cfg_encoder(1), if_cfg_decoder(1)});
        c.push_back({"if_cfg_verify_list_only", [](Gen &g) { return build_if_cfg(g, {}, 3); },
                     if_cfg_encoder(1), if_cfg_decoder(1)});

        // Link status notification through its long-named payload functions.
        const Family notif{
            eth_port_link_status_notif_get_struct_sz, eth_port_link_status_notif_get_tlv_size,
            eth_port_link_status_notif_struct_to_tlv, eth_port_link_status_notif_tlv_to_struct};
        c.push_back({"link_status_notif",
                     [](Gen &g) { return build_record(&eth_port_link_status_notif_tbl, g, {}); },
                     [notif](const Bytes &r) { return family_encode(notif, r); },
                     [notif](const Bytes &t) { return family_decode(notif, t); }});

        // Queue-index map requests: no interface-index entries, three, and lists whose
        // elements come near the 16-bit element length of the framing.
        struct Vqi {
            const char *name;
            uint32_t a, b;
        };
        for (const Vqi &v : {Vqi{"vqi_map_req_a0", 0, 2}, Vqi{"vqi_map_req_a3", 3, 5},
                             Vqi{"vqi_map_req_large", 1500, 1000}}) {
            c.push_back({v.name, [v](Gen &g) { return build_vqi_request(g, v.a, v.b); }, vqi_encode,
                         vqi_decode});
        }

        // Security-tag requests of 0, 1 and 256 interface records.
        for (uint32_t n : {0u, 1u, 256u}) {
            c.push_back({"zel_req_" + std::to_string(n),
                         [n](Gen &g) {
                             return build_counted_request(g, n, &zel_dev_cfg_intf_tbl,
                                                          ZEL_DEV_CFG_INTF_SIZE);
                         },
                         zel_encode, zel_decode});
        }

        // One interface's security-tag section (its encoding made by the parts' families).
        c.push_back({"zel_section",
                     [](Gen &g) { return build_record(&zel_dev_cfg_intf_tbl, g, {}); },
                     section_encode, section_decode});

        // Transceiver requests: entries of local ports, and of remote-unit ports (the
        // remote-unit tables, whose records leave bytes 16-27 out).
        struct Fcot {
            const char *name;
            uint8_t type;
            FcotDecodeFn decode;
        };
        for (const Fcot &f : {Fcot{"fcot_req_local", PC_HOST_IF_TYPE_ETHERNET,
                                   pc_port_fcot_info_req_payload_to_struct},
                              Fcot{"fcot_req_remote_unit", kRemoteUnitType,
                                   rim_pc_port_fcot_info_req_payload_to_struct}}) {
            const uint8_t type = f.type;
            c.push_back({f.name,
                         [type](Gen &g) {
                             return build_counted_request(
                                 g, 3, &eth_port_fcot_info_tbl, ETH_PORT_FCOT_INFO_SIZE,
                                 [&g, type](Bytes &b, size_t at) {
                                     set_if_index(b, at + ETH_PORT_FCOT_INFO_IF_INDEX_OFF, type, g);
                                 });
                         },
                         fcot_encode, fcot_decoder(f.decode)});
        }
        return c;
    }();
    return all;
}

// ---- Files ----

std::filesystem::path golden_dir = PC_GOLDEN_DIR;

bool read_file(const std::filesystem::path &path, Bytes &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void write_file(const std::filesystem::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw Error{"cannot write " + path.string()};
    }
}

// Everything a case stores, computed from its builder and the code as it is.
struct Outcome {
    Bytes rec, tlv, dec;
};

Outcome run_case(const Case &c) {
    Gen gen(seed_of(c.name));
    Outcome o;
    o.rec = c.build(gen);
    o.tlv = c.encode(o.rec);
    o.dec = c.decode(o.tlv);
    return o;
}

std::string manifest_line(const std::string &name, const Outcome &o) {
    std::ostringstream s;
    s << name << ' ' << o.rec.size() << ' ' << o.tlv.size() << ' ';
    if (o.dec == o.rec) {
        s << '-';
    } else {
        s << o.dec.size();
    }
    return s.str();
}

const char kManifestHead[] =
    "# name, record bytes, encoded bytes, decoded bytes (- when decoding gives the record)\n";

// ---- Comparison ----

::testing::AssertionResult same_bytes(const char *what, const Bytes &got, const Bytes &want) {
    if (got == want) {
        return ::testing::AssertionSuccess();
    }
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) {
        ++i;
    }
    char at[160];
    if (i < got.size() && i < want.size()) {
        std::snprintf(at, sizeof at, "first difference at byte %zu: 0x%02x, file has 0x%02x", i,
                      got[i], want[i]);
    } else {
        std::snprintf(at, sizeof at, "equal up to byte %zu", i);
    }
    return ::testing::AssertionFailure()
           << what << ": " << got.size() << " bytes, file has " << want.size() << "; " << at;
}

class Golden : public ::testing::TestWithParam<size_t> {
  protected:
    void SetUp() override {
        pc_host_reset();
        dont_use_pc_debug_printf();
    }
    void TearDown() override { pc_host_reset(); }

    static Bytes load(const std::string &file) {
        Bytes b;
        EXPECT_TRUE(read_file(golden_dir / file, b)) << "missing " << (golden_dir / file);
        return b;
    }
};

TEST_P(Golden, EncodesAndDecodesAsTheCorpus) {
    const Case &c = cases()[GetParam()];
    const Bytes rec = load(c.name + ".rec");
    const Bytes tlv = load(c.name + ".tlv");
    Bytes dec;
    if (!read_file(golden_dir / (c.name + ".dec"), dec)) {
        dec = rec;
    }
    ASSERT_FALSE(rec.empty());
    ASSERT_FALSE(tlv.empty());
    try {
        Gen gen(seed_of(c.name));
        EXPECT_TRUE(same_bytes("built record", c.build(gen), rec))
            << "the test's record builder changed; the corpus was made from another record";
        EXPECT_TRUE(same_bytes("encoding of the record", c.encode(rec), tlv));
        const Bytes decoded = c.decode(tlv);
        EXPECT_TRUE(same_bytes("decoding of the encoding", decoded, dec));
        EXPECT_TRUE(same_bytes("re-encoding of the decoded record", c.encode(decoded), tlv));
    } catch (const Error &e) {
        FAIL() << e.text;
    }
}

std::string case_name(const ::testing::TestParamInfo<size_t> &info) {
    return cases()[info.param].name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, Golden, ::testing::Range(size_t{0}, cases().size()), case_name);

// The directory holds exactly the files of the cases, as the manifest lists them.
TEST(GoldenCorpus, ManifestMatchesTheCasesAndTheFiles) {
    std::ifstream in(golden_dir / "MANIFEST");
    ASSERT_TRUE(in) << "missing " << (golden_dir / "MANIFEST");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), cases().size()) << "cases and manifest lines";

    std::set<std::string> expected = {"MANIFEST"};
    for (size_t i = 0; i < cases().size(); ++i) {
        const std::string &name = cases()[i].name;
        std::istringstream fields(lines[i]);
        std::string listed, dec_size;
        size_t rec_size = 0, tlv_size = 0;
        fields >> listed >> rec_size >> tlv_size >> dec_size;
        EXPECT_EQ(listed, name) << "manifest line " << i + 1;
        Bytes b;
        EXPECT_TRUE(read_file(golden_dir / (name + ".rec"), b) && b.size() == rec_size) << name;
        EXPECT_TRUE(read_file(golden_dir / (name + ".tlv"), b) && b.size() == tlv_size) << name;
        expected.insert(name + ".rec");
        expected.insert(name + ".tlv");
        if (dec_size != "-") {
            EXPECT_TRUE(read_file(golden_dir / (name + ".dec"), b) &&
                        std::to_string(b.size()) == dec_size)
                << name;
            expected.insert(name + ".dec");
        }
    }
    for (const auto &entry : std::filesystem::directory_iterator(golden_dir)) {
        const std::string file = entry.path().filename().string();
        EXPECT_EQ(expected.erase(file), 1u) << "stray file " << file << " in " << golden_dir;
    }
    for (const std::string &file : expected) {
        ADD_FAILURE() << "missing " << file << " in " << golden_dir;
    }
}

// ---- Deliberate regeneration ----

int update(const std::filesystem::path &dir) {
    std::string manifest = kManifestHead;
    std::vector<std::pair<std::string, Outcome>> outcomes;
    for (const Case &c : cases()) {
        pc_host_reset();
        try {
            Outcome o = run_case(c);
            if (c.encode(o.dec) != o.tlv) {
                throw Error{"the decoded record does not re-encode to the same bytes"};
            }
            manifest += manifest_line(c.name, o) + "\n";
            outcomes.emplace_back(c.name, std::move(o));
        } catch (const Error &e) {
            std::fprintf(stderr, "%s: %s\n", c.name.c_str(), e.text.c_str());
            return 1;
        }
    }
    std::filesystem::create_directories(dir);
    // Only the corpus's own files are replaced; a case that was dropped loses its files.
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::filesystem::path &path = entry.path();
        const std::string ext = path.extension().string();
        if (ext == ".rec" || ext == ".tlv" || ext == ".dec" || path.filename() == "MANIFEST") {
            std::filesystem::remove(path);
        }
    }
    for (const auto &[name, o] : outcomes) {
        write_file(dir / (name + ".rec"), o.rec);
        write_file(dir / (name + ".tlv"), o.tlv);
        if (o.dec != o.rec) {
            write_file(dir / (name + ".dec"), o.dec);
        }
    }
    write_file(dir / "MANIFEST", Bytes(manifest.begin(), manifest.end()));
    std::printf("wrote %zu cases to %s\n", outcomes.size(), dir.string().c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--update") == 0) {
        return update(argc >= 3 ? std::filesystem::path(argv[2]) : golden_dir);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
