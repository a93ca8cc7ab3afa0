/*
 * Builds the benchmark inputs. make_workload seeds a filler, lets the kind's request function lay
 * out big-endian bytes with pseudo-random field values, then encodes, decodes and encodes again
 * through the kind's ops, so that the request it keeps is in the form that decoding yields. The
 * filler is passed by reference and advances with each draw, so the order of the fill calls
 * decides the bytes. page_buffer owns zeroed, page-aligned memory and hands it over by a move. A
 * failed step ends the program through die.
 */
#include "bench_workloads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "bench_ops.h"
#include "pc_bytes.h"
#include "pc_host.h"
#include "pc_port_cmd_records.h"

namespace bench {

namespace {

constexpr size_t kPage = 4096;

[[noreturn]] void die(const char *what, uint32_t status) {
    std::fprintf(stderr, "bench: %s failed (0x%x)\n", what, status);
    std::abort();
}

// Deterministic values (xorshift32): varied non-zero bytes, and integers of mixed magnitudes.
class filler {
  public:
    // Xorshift maps 0 to 0, so a zero seed would produce nothing but zeros; from any other state
    // it cannot reach 0.
    explicit filler(uint32_t seed) : state_(seed != 0 ? seed : 1) {}
    uint32_t next32() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // A byte from 1 to 255.
    uint8_t next() { return static_cast<uint8_t>(next32() % 255u + 1u); }
    void fill(uint8_t *p, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            p[i] = next();
        }
    }
    // A non-zero integer of `width` bytes (1, 2, 4 or 8) whose bit length is drawn uniformly
    // from 1 to 8 x width, so that variable-length encodings of it vary in length.
    uint64_t integer(uint32_t width) {
        const uint32_t bits = next32() % (8 * width) + 1;
        const uint64_t low = (uint64_t{next32()} << 32) | next32();
        // Sets the highest of the drawn bits and takes the ones below it from low: 5 bits give top
        // = 16 and a value from 16 to 31, 1 bit gives 1. The shift is at most 63.
        const uint64_t top = uint64_t{1} << (bits - 1);
        return top | (low & (top - 1));
    }
    // Stores integer(width) big-endian at p.
    void store_integer(uint8_t *p, uint32_t width) { store_int(p, width, integer(width)); }

  private:
    uint32_t state_;
};

// Fills every field that a row of `tbl` carries, nested records included: integers (single
// values and the elements of fixed integer arrays) with mixed magnitudes, byte arrays and
// fields of other widths with varied bytes. Counted arrays and user-defined fields are left
// to the caller, which knows their counts and records.
void fill_fields(const pc_tlv_tbl_t *tbl, uint8_t *rec, filler &f) {
    for (const pc_tlv_row_t *r = pc_tlv_tbl_rows(tbl); !pc_tlv_row_is_end(r); ++r) {
        uint8_t *p = rec + r->offset;
        const uint32_t w = r->elem_size;
        // Single bytes count as integers, but a fixed array of bytes goes to fill, which draws
        // each byte from 1 to 255.
        const bool integer =
            w == 2 || w == 4 || w == 8 || (w == 1 && r->kind == PC_TLV_KIND_SINGLE);
        // Comes first because a nested record may have the width of an integer.
        if (r->kind == PC_TLV_KIND_SINGLE && r->sub_tbl != nullptr) {
            fill_fields(r->sub_tbl, p, f);
        } else if (r->kind != PC_TLV_KIND_SINGLE && r->kind != PC_TLV_KIND_FIXED) {
            continue;
        } else if (!integer) {
            f.fill(p, r->total);
        } else {
            for (uint32_t at = 0; at < r->total; at += w) {
                f.store_integer(p + at, w);
            }
        }
    }
}

// The ops of a kind, chosen at run time (set-up only).
struct any_ops {
    // tlv_size reports failure as 0, struct_size as 0 or UINT32_MAX; encode and decode return 0 on
    // success. encode also takes the room in the output and hands back a length through its last
    // argument.
    uint32_t (*tlv_size)(const uint8_t *);
    uint32_t (*struct_size)(const uint8_t *, uint32_t);
    uint32_t (*encode)(const uint8_t *, uint8_t *, uint32_t, uint32_t *);
    uint32_t (*decode)(const uint8_t *, uint32_t, uint8_t *, uint32_t);
};

template <typename Ops>
constexpr any_ops ops_of() {
    return any_ops{Ops::tlv_size, Ops::struct_size, Ops::encode, Ops::decode};
}

any_ops ops_for(kind k) {
    switch (k) {
        case kind::zel:
            return ops_of<zel_ops>();
        case kind::if_cfg:
            return ops_of<if_cfg_ops>();
        case kind::fcot:
            return ops_of<fcot_ops>();
        case kind::vqi_map:
            return ops_of<vqi_map_ops>();
        case kind::port_cmd:
            return ops_of<port_cmd_ops>();
        case kind::link:
            break;
    }
    return ops_of<link_ops>();
}

std::vector<uint8_t> zel_request(uint32_t n, filler &f) {
    std::vector<uint8_t> req(4 + size_t{ZEL_DEV_CFG_INTF_SIZE} * n);
    pc::store_be32(req.data(), n);
    for (uint32_t i = 0; i < n; ++i) {
        fill_fields(&zel_dev_cfg_intf_tbl, req.data() + 4 + size_t{ZEL_DEV_CFG_INTF_SIZE} * i, f);
    }
    return req;
}

// One port command of 50 bytes: the fields of the id's record, then the id itself.
void fill_command(uint8_t *slot, uint32_t id, filler &f) {
    // Bytes that the record's table does not carry stay zero.
    std::memset(slot, 0, PORT_CFG_CMD_SIZE);
    fill_fields(pc::port_cmd::record_for_cmd(id)->tbl, slot, f);
    // Stored last, since a row of the table that covers the first word would otherwise replace the
    // id with a random value.
    pc::store_be32(slot, id);
}

// uint32, suppress, match-address, micro-burst and TDR records, in turn.
constexpr uint32_t kShapes[] = {
    PORT_CMD_SUPPRESS, 1, PORT_CMD_MATCH_ADDR, PORT_CMD_MICRO_BURST, 2, PORT_CMD_GET_TDR, 3,
};
// Eight commands over seven shapes: turn runs on across interfaces, so interface 0 uses shapes 0
// to 6 and then 0 again, and interface 1 starts at shape 1.
constexpr uint32_t kCommandsPerInterface = 8;

std::vector<uint8_t> if_cfg_request(uint32_t n, filler &f) {
    const size_t entry =
        PORT_CMD_IF_CFG_INTF_ENTRY_HEAD + PORT_CFG_CMD_SIZE * kCommandsPerInterface;
    std::vector<uint8_t> req(PC_PORT_CMD_IF_CFG_HEAD + entry * n + 4);  // plain form: empty list
    pc::store_be32(req.data(), n);
    f.store_integer(req.data() + 4, 4);
    uint8_t *p = req.data() + PC_PORT_CMD_IF_CFG_HEAD;
    uint32_t turn = 0;
    for (uint32_t i = 0; i < n; ++i, p += entry) {
        f.store_integer(p, 4);
        f.store_integer(p + 4, 4);
        pc::store_be32(p + 8, kCommandsPerInterface);
        for (uint32_t c = 0; c < kCommandsPerInterface; ++c) {
            fill_command(p + PORT_CMD_IF_CFG_INTF_ENTRY_HEAD + PORT_CFG_CMD_SIZE * c,
                         kShapes[turn++ % std::size(kShapes)], f);
        }
    }
    return req;  // the list after the entries stays the empty list (count 0)
}

std::vector<uint8_t> fcot_request(uint32_t n, filler &f) {
    std::vector<uint8_t> req(4 + size_t{ETH_PORT_FCOT_INFO_SIZE} * n);
    pc::store_be32(req.data(), n);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t *e = req.data() + 4 + size_t{ETH_PORT_FCOT_INFO_SIZE} * i;
        // Ports run from 1 to 48 and then start over: entry 47 gets port 48, entry 48 gets port 1.
        const auto port = static_cast<uint16_t>(i % 48 + 1);
        pc::store_be32(e, pc_host_make_if_index(PC_HOST_IF_TYPE_ETHERNET, 1, port));
        // The table describes the part after the 4-byte interface index, hence e + 4.
        fill_fields(&port_fcot_info_tbl, e + 4, f);
    }
    return req;
}

std::vector<uint8_t> vqi_map_request(uint32_t n, filler &f) {
    // Two lists, each behind a 4-byte word and a 4-byte count, with entries of 10 and 12 bytes:
    // for n = 2 that is 8 + 20 + 8 + 24 = 60.
    std::vector<uint8_t> req(4 + 4 + 10 * size_t{n} + 8 + 12 * size_t{n});
    uint8_t *p = req.data();
    f.store_integer(p, 4);  // request word
    pc::store_be32(p + 4, n);
    for (uint32_t i = 0; i < n; ++i) {
        fill_fields(&if_index_vqi_map_entry_tbl, p + 8 + 10 * size_t{i}, f);
    }
    // For n = 2 the second list starts at byte 28.
    uint8_t *map = p + 8 + 10 * size_t{n};
    f.store_integer(map, 4);  // tag 38
    pc::store_be32(map + 4, n);
    for (uint32_t i = 0; i < n; ++i) {
        fill_fields(&vqi_map_entry_tbl, map + 8 + 12 * size_t{i}, f);
    }
    return req;
}

std::vector<uint8_t> port_cmd_request(filler &f) {
    std::vector<uint8_t> req(PORT_CFG_CMD_SIZE);
    fill_command(req.data(), PORT_CMD_MICRO_BURST, f);
    return req;
}

std::vector<uint8_t> link_request(filler &f) {
    std::vector<uint8_t> req(sizeof(eth_port_link_status_notif_t));
    fill_fields(&eth_port_link_status_notif_tbl, req.data(), f);
    return req;
}

std::vector<uint8_t> encode_all(const any_ops &ops, const std::vector<uint8_t> &req) {
    // Sizing first gives encode a buffer of the length it needs; 0 means that the request cannot
    // be encoded.
    const uint32_t size = ops.tlv_size(req.data());
    if (size == 0) {
        die("sizing the request", 0);
    }
    std::vector<uint8_t> out(size);
    uint32_t len = 0;
    if (const uint32_t st = ops.encode(req.data(), out.data(), size, &len)) {
        die("encoding the request", st);
    }
    return out;
}

std::vector<uint8_t> decode_all(const any_ops &ops, const std::vector<uint8_t> &payload) {
    const auto len = static_cast<uint32_t>(payload.size());
    const uint32_t size = ops.struct_size(payload.data(), len);
    if (size == 0 || size == UINT32_MAX) {
        die("sizing the decoded request", 0);
    }
    std::vector<uint8_t> rec(size);
    if (const uint32_t st = ops.decode(payload.data(), len, rec.data(), size)) {
        die("decoding the payload", st);
    }
    return rec;
}

}  // namespace

page_buffer::page_buffer(size_t size) {
    size_ = size;
    // Rounded up because aligned_alloc wants a multiple of the alignment: 5000 becomes 8192. A
    // size of 0 stays 0 here and is replaced by one page below, so an empty buffer still has an
    // address.
    const size_t whole = (size + kPage - 1) / kPage * kPage;
    data_ = static_cast<uint8_t *>(std::aligned_alloc(kPage, whole == 0 ? kPage : whole));
    if (data_ == nullptr) {
        die("allocating a page buffer", 0);
    }
    std::memset(data_, 0, whole == 0 ? kPage : whole);
}

page_buffer::~page_buffer() {
    std::free(data_);
}

page_buffer::page_buffer(page_buffer &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

page_buffer &page_buffer::operator=(page_buffer &&other) noexcept {
    // Without this test a self-move would leave the object pointing at freed memory.
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

page_buffer copy_to_pages(const std::vector<uint8_t> &bytes) {
    page_buffer b(bytes.size());
    std::memcpy(b.data(), bytes.data(), bytes.size());
    return b;
}

const char *kind_name(kind k) {
    switch (k) {
        case kind::zel:
            return "zel";
        case kind::if_cfg:
            return "if_cfg";
        case kind::fcot:
            return "fcot";
        case kind::vqi_map:
            return "vqi_map";
        case kind::port_cmd:
            return "port_cmd";
        case kind::link:
            break;
    }
    return "link";
}

workload make_workload(kind k, uint32_t entries) {
    // Kind and entry count both go into the seed, and nothing else does, so calls with the same
    // arguments build the same bytes.
    filler f(0x9E3779B9u ^ (static_cast<uint32_t>(k) * 0x85EBCA6Bu) ^ entries);
    std::vector<uint8_t> raw;
    switch (k) {
        case kind::zel:
            raw = zel_request(entries, f);
            break;
        case kind::if_cfg:
            raw = if_cfg_request(entries, f);
            break;
        case kind::fcot:
            raw = fcot_request(entries, f);
            break;
        case kind::vqi_map:
            raw = vqi_map_request(entries, f);
            break;
        case kind::port_cmd:
            // The last two kinds hold a single record and take no entry count; it affects their
            // bytes just through the seed.
            raw = port_cmd_request(f);
            break;
        case kind::link:
            raw = link_request(f);
            break;
    }
    const any_ops ops = ops_for(k);
    // The decoded request drops the bytes that no row carries; it encodes to the same payload.
    const std::vector<uint8_t> first = encode_all(ops, raw);
    // The payload is left empty here and then encoded from the stored request, so the two belong
    // together.
    workload w{k, entries, decode_all(ops, first), {}};
    w.payload = encode_all(ops, w.request);
    if (w.payload != first) {
        die("re-encoding the decoded request", 0);
    }
    return w;
}

uint32_t vqi_map_max_entries() {
    // Each list's encoding grows by a fixed amount per entry: find the last N that frames.
    uint32_t lo = 1;
    uint32_t hi = 65536;
    while (lo + 1 < hi) {
        // Lies strictly between lo and hi, so each round shrinks the range; the first one is 1 +
        // 65535 / 2 = 32768.
        const uint32_t mid = lo + (hi - lo) / 2;
        filler f(mid);
        const std::vector<uint8_t> req = vqi_map_request(mid, f);
        (ldi_alloc_if_index_vqi_map_req_get_tlv_size(req.data()) != 0 ? lo : hi) = mid;
    }
    return lo;
}

}  // namespace bench
