// Seed corpora of the fuzz targets: valid encodings made by the library itself, each behind
// the input prefix of its target (see the head of each fuzz/targets/*.cpp).
//
//   fuzz_gen_corpus <corpus directory>
//
// writes <corpus directory>/<target>/seed-<what> for every target; the names are stable, so
// running it again rewrites the same files.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_tables.h"
#include "pc_cli.h"
#include "pc_fcot.h"
#include "pc_hist.h"
#include "pc_host.h"
#include "pc_port_cmd.h"
#include "pc_zel.h"

namespace {

using bytes = std::vector<uint8_t>;

// Set once by main before a seed function runs. write_seed builds its paths from it and counts
// finished files in g_written.
std::string g_root;
int g_written = 0;

// Appends the low 16 bits of v, high byte first; the casts drop higher bits, so 0x12345 appends 23
// 45.
void put_be16(bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put_be32(bytes &b, uint32_t v) {
    put_be16(b, v >> 16);
    put_be16(b, v & 0xFFFFu);
}
// Overwrites four bytes in place, unlike put_be32, which grows the vector. The seed builders
// pattern a whole record first and then use this to put real counts and ids over the pattern, so
// the four bytes must already exist.
void set_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
// p must not point into b itself, because the insertion may move b's storage.
void append(bytes &b, const uint8_t *p, size_t n) {
    b.insert(b.end(), p, p + n);
}
// Byte i is seed + 7 * i modulo 256, so 0x31 gives 31 38 3F 46. As 7 is odd, 256 consecutive bytes
// are all different, which makes a shifted or swapped field show up. A zero byte can still occur.
void fill_pattern(uint8_t *p, size_t n, uint8_t seed) {
    for (size_t i = 0; i < n; ++i) {
        p[i] = static_cast<uint8_t>(seed + 7 * i);
    }
}

void write_seed(const char *target, const std::string &what, const bytes &data) {
    const std::string dir = g_root + "/" + target;
    // The result is ignored because the directory usually exists on a second run; if it really
    // can't be made, the fopen below fails and reports it. Only one level is created, so g_root
    // has to exist already.
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/seed-" + what;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
    ++g_written;
}

// Encodes a record with its table; empty when the engine refuses it.
bytes encode(const pc_tlv_tbl_t *tbl, const uint8_t *record) {
    // The size pass gives the capacity for the conversion, and the vector is cut afterwards to the
    // bytes actually written. A size of 0 counts as refusal and is tested first, so the conversion
    // never runs on an empty buffer.
    const uint32_t t = codex_table_size(tbl, record);
    bytes out(t);
    uint8_t *cursor = out.data();
    uint32_t room = t;
    uint32_t written = 0;
    if (t == 0 ||
        codex_table_convert_struct_to_tlv(&cursor, &room, tbl, record, 0, &written, 1) != 0) {
        return {};
    }
    out.resize(written);
    return out;
}

// A port command record of `id` in a 50-byte container, its parameters patterned.
bytes port_cmd(uint32_t id, uint8_t seed) {
    bytes rec(PORT_CFG_CMD_SIZE);
    // The pattern goes in first and the id then replaces its first four bytes; the other way round
    // the id would be lost.
    fill_pattern(rec.data(), rec.size(), seed);
    set_be32(rec.data(), id);
    return rec;
}

// if_cfg_seeds picks from this list with a literal modulo 7, so adding or removing an id means
// changing that number too.
constexpr uint32_t kCmdIds[] = {PORT_CMD_SPEED,
                                PORT_CMD_SUPPRESS,
                                PORT_CMD_MATCH_ADDR,
                                PORT_CMD_GET_TDR,
                                PORT_CMD_EDGE_FORCE_TIMEOUT,
                                PORT_CMD_MICRO_BURST,
                                PORT_CMD_EDGE_SPEED_PERCENT};

// ---- engine ----

size_t family_index(const pc_tlv_tbl_t *tbl) {
    // Tables are matched by address, not by content. The position found becomes the first byte of
    // an engine seed, so reordering kFamilies changes the bytes of existing seeds, and the
    // position has to fit in one byte.
    for (size_t i = 0; i < pcfuzz::kFamilyCount; ++i) {
        if (pcfuzz::kFamilies[i].tbl == tbl) {
            return i;
        }
    }
    std::fprintf(stderr, "table not in the list\n");
    std::exit(1);
}

void engine_seed(const pc_tlv_tbl_t *tbl, const bytes &record, const std::string &what) {
    const bytes tlv = encode(tbl, record.data());
    if (tlv.empty()) {
        std::fprintf(stderr, "engine refused the %s seed\n", what.c_str());
        std::exit(1);
    }
    // The five-byte prefix is the table's position, a zero, the tag of the table's first row in
    // two bytes, and another zero. The encoding starts at byte 5.
    const pc_tlv_row_t *row = pc_tlv_tbl_rows(tbl);
    bytes in{static_cast<uint8_t>(family_index(tbl)), 0};
    put_be16(in, row->tag);
    in.push_back(0);
    append(in, tlv.data(), tlv.size());
    write_seed("engine", what, in);
}

// Looks through nested tables as well, since a counted row deep inside makes the record's size
// depend on its contents just as one at the top does. The recursion ends only if no table nests
// itself.
bool has_counted_or_user_row(const pc_tlv_tbl_t *tbl) {
    for (const pc_tlv_row_t *row = pc_tlv_tbl_rows(tbl); !pc_tlv_row_is_end(row); ++row) {
        if (row->kind == PC_TLV_KIND_COUNTED || row->kind == PC_TLV_KIND_USER ||
            (row->sub_tbl != nullptr && has_counted_or_user_row(row->sub_tbl))) {
            return true;
        }
    }
    return false;
}

void engine_seeds() {
    for (size_t i = 0; i < pcfuzz::kFamilyCount; ++i) {
        const pcfuzz::family &f = pcfuzz::kFamilies[i];
        if (f.tbl == &port_cfg_cmd_tbl) {
            continue;  // needs a command id, below
        }
        // All counts in a zeroed record are 0, so struct_size bytes are enough even for tables
        // with counted rows.
        bytes zero(f.tbl->struct_size);
        engine_seed(f.tbl, zero, std::string(f.name) + "-zero");
        // A patterned count would claim elements the record doesn't hold: with seed 0x31, a count
        // at offset 0 reads as 0x31383F46, over 800 million elements behind a buffer of
        // struct_size bytes. Such tables get hand-built records below.
        if (!has_counted_or_user_row(f.tbl)) {
            bytes filled(f.tbl->struct_size);
            fill_pattern(filled.data(), filled.size(), 0x31);
            engine_seed(f.tbl, filled, std::string(f.name) + "-filled");
        }
    }
    for (uint32_t id : kCmdIds) {
        engine_seed(&port_cfg_cmd_tbl, port_cmd(id, 0x40), "port_cfg_cmd-" + std::to_string(id));
    }
    // Counted arrays with elements.
    bytes entry(PORT_CMD_IF_CFG_INTF_ENTRY_HEAD + 2 * PORT_CFG_CMD_SIZE);
    fill_pattern(entry.data(), 8, 0x11);
    // The count sits at offset 8 and the commands follow at 12 and at 12 + 50 = 62. The count must
    // equal the number of containers copied in, because the encoder walks that many.
    set_be32(entry.data() + 8, 2);
    bytes c1 = port_cmd(PORT_CMD_ENABLE, 1), c2 = port_cmd(PORT_CMD_SUPPRESS, 2);
    std::memcpy(entry.data() + 12, c1.data(), c1.size());
    std::memcpy(entry.data() + 62, c2.data(), c2.size());
    engine_seed(&port_cmd_if_cfg_intf_entry_tbl, entry, "port_cmd_if_cfg_intf_entry-2");

    bytes list(4 + 3 * 4);
    fill_pattern(list.data(), list.size(), 0x21);
    set_be32(list.data(), 3);
    engine_seed(&port_cfg_aff_intf_list_tbl, list, "port_cfg_aff_intf_list-3");

    bytes vqi(8 + 2 * 12);
    fill_pattern(vqi.data(), vqi.size(), 0x51);
    // The count is at offset 4 and the 12-byte entries start at 8, so the loop below clears bytes
    // 17 to 19 and 29 to 31.
    set_be32(vqi.data() + 4, 2);
    for (int e = 0; e < 2; ++e) {
        std::memset(vqi.data() + 8 + 12 * e + 9, 0, 3);  // carried by no row
    }
    engine_seed(&vqi_map_info_tbl, vqi, "vqi_map_info-2");

    bytes ifx(4 + 2 * 10);
    fill_pattern(ifx.data(), ifx.size(), 0x61);
    set_be32(ifx.data(), 2);
    engine_seed(&if_index_vqi_map_info_tbl, ifx, "if_index_vqi_map_info-2");

    bytes cfg(ZEL_DEV_CFG_SIZE + 2 * ZEL_DEV_SPI_SIZE);
    fill_pattern(cfg.data(), cfg.size(), 0x71);
    set_be32(cfg.data() + ZEL_DEV_CFG_SPI_COUNT_OFF, 2);
    // Runs after the pattern and leaves bytes 4 and 5 patterned.
    for (uint32_t off : {0u, 1u, 2u, 3u, 6u, 7u, 8u}) {
        cfg[off] = 0;  // carried by no row
    }
    engine_seed(&zel_dev_cfg_tbl, cfg, "zel_dev_cfg-2");

    bytes zentry(ZEL_DEV_IF_CFG_INTF_ENTRY_SIZE + ZEL_DEV_SPI_SIZE);
    fill_pattern(zentry.data(), zentry.size(), 0x13);
    // The configuration is nested at offset 12 of the entry, so its count offset is taken from
    // there. The one element it announces is the extra ZEL_DEV_SPI_SIZE at the end of the buffer.
    set_be32(zentry.data() + 12 + ZEL_DEV_CFG_SPI_COUNT_OFF, 1);
    engine_seed(&zel_dev_if_cfg_intf_entry_tbl, zentry, "zel_dev_if_cfg_intf_entry-1");
}

// ---- payloads ----

void if_cfg_seeds() {
    // n entries of m_i commands each, then the list of k interfaces.
    struct shape {
        const char *what;
        std::vector<uint32_t> cmds_per_entry;
        uint32_t k;
    };
    // The shapes cover no entries, an entry without commands and an empty interface list. "two"
    // makes a request of 8 + 12 + (12 + 3 * 50) + (4 + 2 * 4) = 194 bytes.
    const shape shapes[] = {
        {"empty", {}, 0}, {"one", {1}, 0}, {"two", {0, 3}, 2}, {"many", {7}, 4}};
    for (const shape &s : shapes) {
        bytes req(8);
        set_be32(req.data(), static_cast<uint32_t>(s.cmds_per_entry.size()));
        fill_pattern(req.data() + 4, 4, 0x5E);
        uint8_t seed = 0;
        for (uint32_t m : s.cmds_per_entry) {
            bytes head(12);
            fill_pattern(head.data(), 8, ++seed);
            set_be32(head.data() + 8, m);
            append(req, head.data(), head.size());
            for (uint32_t c = 0; c < m; ++c) {
                // Adding the entry's seed makes entries start at different commands. In "many" the
                // seed is 1, so c = 0 to 6 picks positions 1 to 6 and then 0, each id once.
                const bytes cmd = port_cmd(kCmdIds[(c + seed) % 7], static_cast<uint8_t>(seed + c));
                append(req, cmd.data(), cmd.size());
            }
        }
        bytes list(4 + 4 * s.k);
        fill_pattern(list.data(), list.size(), 0x3C);
        set_be32(list.data(), s.k);
        append(req, list.data(), list.size());
        // The same request is encoded with the flag off and on. The flag is also the seed's first
        // byte, so the input records which form its payload has.
        for (uint8_t verify = 0; verify < 2; ++verify) {
            uint8_t *payload = nullptr;
            uint32_t len = 0;
            if (pc_port_cmd_if_cfg_all_struct_to_payload(req.data(), 0, &payload, &len, verify) !=
                0) {
                std::fprintf(stderr, "interface configuration seed %s refused\n", s.what);
                std::exit(1);
            }
            bytes in{verify};
            append(in, payload, len);
            write_seed("if_cfg", std::string(s.what) + (verify ? "-verify" : "-plain"), in);
            // The encoder allocates the payload and the caller releases it, once per pass, after
            // its bytes are copied into the seed.
            std::free(payload);
        }
    }
}

void vqi_map_seeds() {
    for (const auto &[a, b] : {std::pair{0u, 0u}, std::pair{3u, 2u}, std::pair{1u, 5u}}) {
        bytes req(4 + 4 + 10 * a + 8 + 12 * b);
        fill_pattern(req.data(), req.size(), 0x29);
        set_be32(req.data() + 4, a);
        // The second list starts right behind the a entries of 10 bytes. For a = 3 and b = 2 the
        // request has 70 bytes: off is 38, the count b is at 42, and the entries start at 46 and
        // 58.
        const uint32_t off = 8 + 10 * a;
        set_be32(req.data() + off + 4, b);
        for (uint32_t e = 0; e < b; ++e) {
            std::memset(req.data() + off + 8 + 12 * e + 9, 0, 3);
        }
        uint8_t *payload = nullptr;
        uint32_t len = 0;
        uint32_t used = 0;
        if (ldi_alloc_if_index_vqi_map_req_struct_to_tlv(req.data(), &payload, &len, 0, &used) !=
            0) {
            std::fprintf(stderr, "queue-index map seed refused\n");
            std::exit(1);
        }
        bytes in{0};
        append(in, payload, used);
        write_seed("vqi_map", "a" + std::to_string(a) + "-b" + std::to_string(b), in);
        std::free(payload);
    }
}

bytes zel_record(uint8_t seed) {
    bytes rec(ZEL_DEV_CFG_INTF_SIZE);
    fill_pattern(rec.data(), rec.size(), seed);
    return rec;
}

void zel_seeds() {
    for (uint32_t n : {0u, 1u, 2u}) {
        bytes req(4);
        set_be32(req.data(), n);
        for (uint32_t i = 0; i < n; ++i) {
            // Each record gets its own pattern, 0x10 and then 0x20, so that records decoded in the
            // wrong order would differ.
            const bytes rec = zel_record(static_cast<uint8_t>(0x10 * (i + 1)));
            append(req, rec.data(), rec.size());
        }
        uint8_t *payload = nullptr;
        uint32_t len = 0;
        const auto *r = reinterpret_cast<const pc_zel_dev_if_cfg_req_t *>(req.data());
        if (pc_zel_dev_if_cfg_req_struct_to_payload(r, 0, &payload, &len) != 0) {
            std::fprintf(stderr, "security-tag seed refused\n");
            std::exit(1);
        }
        bytes in{0};
        append(in, payload, len);
        write_seed("zel_req", std::to_string(n), in);
        // This payload goes back through allocmon_free, whereas the other request encoders'
        // payloads here are released with std::free; keep each release with its encoder.
        allocmon_free(payload);
    }

    // Section payload: the eight parts one after another, in full and cut after the first.
    const bytes rec = zel_record(0x44);
    struct part {
        const pc_tlv_tbl_t *tbl;
        uint32_t offset;
    };
    // The array order is the order of the parts in the section payload; the offsets only say where
    // each part lies in the record.
    const part parts[] = {{&zel_dev_cmd_tbl, ZEL_DEV_CFG_INTF_CMD_OFF},
                          {&zel_dev_zel_enable_cfg_tbl, ZEL_DEV_CFG_INTF_ENABLE_OFF},
                          {&zel_dev_l2_encrypt_cfg_tbl, ZEL_DEV_CFG_INTF_L2_OFF},
                          {&zel_dev_l3_encrypt_cfg_tbl, ZEL_DEV_CFG_INTF_L3_OFF},
                          {&zel_dev_drop_pkt_cfg_tbl, ZEL_DEV_CFG_INTF_DROP_OFF},
                          {&zel_dev_sgt_cfg_tbl, ZEL_DEV_CFG_INTF_SGT_OFF},
                          {&zel_dev_spi_tbl, ZEL_DEV_CFG_INTF_SPI_OFF},
                          {&zel_dev_capability_tbl, ZEL_DEV_CFG_INTF_CAPABILITY_OFF}};
    bytes section;
    size_t first_part = 0;
    for (const part &pt : parts) {
        const bytes tlv = encode(pt.tbl, rec.data() + pt.offset);
        append(section, tlv.data(), tlv.size());
        // Remembers where the first part ends, as the length is 0 only until something has been
        // appended. The cut seed uses it to stop exactly on a part boundary.
        if (first_part == 0) {
            first_part = section.size();
        }
    }
    bytes full{0, 4};
    append(full, section.data(), section.size());
    write_seed("zel_section", "full", full);
    bytes cut{0, 4};
    append(cut, section.data(), first_part);
    write_seed("zel_section", "header-only", cut);
}

void fcot_seeds() {
    struct shape {
        const char *what;
        uint32_t type;
        uint32_t n;
    };
    const shape shapes[] = {
        {"local-1", 1, 1}, {"local-2", 1, 2}, {"remote-1", 31, 1}, {"none", 1, 0}};
    for (const auto &[what, type, n] : shapes) {
        bytes req(4);
        set_be32(req.data(), n);
        for (uint32_t i = 0; i < n; ++i) {
            bytes entry(ETH_PORT_FCOT_INFO_SIZE);
            fill_pattern(entry.data(), entry.size(), static_cast<uint8_t>(0x20 + i));
            // Each entry begins with its interface index, written over the pattern. The type in
            // that index tells local entries from remote ones, and ports count up from 1.
            set_be32(entry.data(), pc_host_make_if_index(static_cast<uint8_t>(type), 1,
                                                         static_cast<uint16_t>(i + 1)));
            // Must follow the pattern fill, which would otherwise leave non-zero bytes in the
            // skipped range of a remote record.
            if (type == IF_INDEX_TYPE_REMOTE_UNIT) {
                std::memset(
                    entry.data() + ETH_PORT_FCOT_INFO_FCOT_OFF + RIM_PORT_FCOT_INFO_SKIP_OFF, 0,
                    RIM_PORT_FCOT_INFO_SKIP_LEN);
            }
            append(req, entry.data(), entry.size());
        }
        uint8_t *payload = nullptr;
        uint32_t len = 0;
        const auto *r = reinterpret_cast<const pc_port_fcot_info_req_t *>(req.data());
        if (pc_port_fcot_info_req_struct_to_payload(r, 0, &payload, &len) != 0) {
            std::fprintf(stderr, "transceiver seed refused\n");
            std::exit(1);
        }
        bytes in{static_cast<uint8_t>(type == IF_INDEX_TYPE_REMOTE_UNIT ? 1 : 0)};
        append(in, payload, len);
        write_seed("fcot_req", what, in);
        std::free(payload);
    }
}

void get_cmd_seeds() {
    for (uint32_t id : kCmdIds) {
        const bytes rec = port_cmd(id, 0x66);
        // The whole container (tag 47 first), and the contents of its tag-47 element.
        const bytes tlv = encode(&port_cfg_cmd_tbl, rec.data());
        // The second pass drops the first 8 bytes, the header of the outer element, so the seed
        // starts directly with the elements inside it. Both forms stand behind five zero bytes.
        for (int inner = 0; inner < 2; ++inner) {
            bytes in;
            put_be32(in, 0);
            in.push_back(0);
            append(in, tlv.data() + (inner ? 8 : 0), tlv.size() - (inner ? 8 : 0));
            write_seed("port_cmd_get_cmd", std::to_string(id) + (inner ? "-record" : "-container"),
                       in);
        }
    }
}

// ---- history printer ----

void hist_seed(const std::string &what, uint8_t view, uint32_t event, int32_t position,
               const bytes &payload) {
    // The event is stored as its distance from E_PC_LOG_IF_CMD in one byte, so events passed here
    // must not lie below that one or more than 255 above it. The whole prefix is 16 bytes long.
    bytes in{view, static_cast<uint8_t>(event - E_PC_LOG_IF_CMD)};
    put_be32(in, static_cast<uint32_t>(position));
    in.push_back(0);  // a time follows
    put_be32(in, 86400 * 365);
    put_be32(in, 7);
    in.push_back(0);  // the payload's size
    append(in, payload.data(), payload.size());
    write_seed("hist_print", what, in);
}

void hist_seeds() {
    bytes link(30);
    fill_pattern(link.data(), link.size(), 3);
    set_be32(link.data(), pc_host_make_if_index(1, 1, 5));
    set_be32(link.data() + 4, 0);
    link[12] = 2;
    set_be32(link.data() + 13, 40000);
    bytes cmd(12);
    set_be32(cmd.data(), PORT_CMD_ENABLE);
    set_be32(cmd.data() + 4, pc_host_make_if_index(1, 1, 3));
    bytes ts(4);
    set_be32(ts.data(), 4660);
    const char text[] = "hello";
    const bytes txt(text, text + 5);
    hist_seed("link-up-4", 4, E_PC_LOG_IF_UP, 1, link);
    // The down event carries only the first 13 bytes, ending with the byte set at offset 12; the
    // value written at 13 belongs to the longer up record.
    hist_seed("link-down-7", 7, E_PC_LOG_IF_DN, 2, bytes(link.begin(), link.begin() + 13));
    hist_seed("link-up-6", 6, E_PC_LOG_IF_UP, 1, link);
    hist_seed("cmd-5", 5, E_PC_LOG_IF_CMD, 1, cmd);
    hist_seed("cmd-6", 6, E_PC_LOG_IF_CMD, 3, cmd);
    hist_seed("ts-load", 4, E_PC_LOG_TS_LOAD, 1, ts);
    hist_seed("ts-enable", 0, E_PC_LOG_TS_ENABLE, 1, {});
    hist_seed("info", 6, E_PC_LOG_INFO, 4, txt);
    hist_seed("zel", 0, E_PC_LOG_IF_ZEL, 1, txt);
}

// ---- shell handlers ----

struct cli_seed {
    const char *what;
    uint8_t handler;
    uint8_t cmd_id;
    bytes params;  // the parameters as the target reads them
    // Must equal the number of parameters concatenated in params, since nothing here derives it
    // from those bytes.
    uint8_t count;
};

bytes integer_param(uint8_t id, uint32_t v) {
    // The first byte tells the parameter forms apart: 1 for a string, 2 for an integer, 3 for a
    // range. An integer takes 6 bytes in all.
    bytes b{2, id};
    put_be32(b, v);
    return b;
}
bytes string_param(uint8_t id, const char *s) {
    // The length is one byte, so s may have at most 255 characters. "10;;-20;x7" gives 1, the id,
    // 10 and the ten characters, without a terminator.
    bytes b{1, id, static_cast<uint8_t>(std::strlen(s))};
    append(b, reinterpret_cast<const uint8_t *>(s), std::strlen(s));
    return b;
}
bytes range_param(uint8_t id, uint32_t first, uint32_t last) {
    bytes b{3, id, 1};
    put_be32(b, first);
    put_be32(b, last);
    return b;
}
bytes cat(std::initializer_list<bytes> parts) {
    bytes b;
    for (const bytes &p : parts) {
        append(b, p.data(), p.size());
    }
    return b;
}

void cli_seeds() {
    // Parameter id bytes index the target's list: 2 is id 2, 5 is 5001, 8 is 5006.
    const cli_seed seeds[] = {
        {"memstats", 0, 0, integer_param(2, 1), 1},
        {"trace-lvl", 2, 0, cat({integer_param(0, 3), integer_param(0, 5)}), 2},
        {"show-hw-all", 3, 4, integer_param(0, 3), 1},
        {"show-all", 4, 5, integer_param(0, 7), 1},
        {"hw-fcot", 5, 3, range_param(0, 1, 4), 1},
        {"fcot", 6, 16, cat({integer_param(5, 0), range_param(0, 1, 2), range_param(0, 5, 5)}), 3},
        {"ude", 7, 8, range_param(0, 7, 3), 1},
        {"cmd", 8, 19, cat({string_param(0, "10;;-20;x7"), range_param(0, 2, 6)}), 2},
        {"event-hw-opal", 9, 7, integer_param(0, 12), 1},
        {"event-eth", 12, 4, integer_param(0, 9), 1},
        {"event-opal-all", 15, 0, {}, 0},
        {"event-hw-eth-all", 14, 0, {}, 0},
    };
    for (const cli_seed &s : seeds) {
        bytes in{s.handler, 8, 0, 4, 48, 0};  // 8 ports, slot 0, breakout 4 of 48; no failures
        in.push_back(s.count);
        in.push_back(0);     // bind selector
        in.push_back(0xFF);  // no reply queue of the shell's
        in.push_back(s.cmd_id);
        append(in, s.params.data(), s.params.size());
        write_seed("cli", s.what, in);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    // Comes before the seed functions because write_seed creates just the directory below it. A
    // refused or unwritable seed ends the process with status 1 and leaves the files written so
    // far.
    mkdir(g_root.c_str(), 0755);
    pc_host_reset();
    engine_seeds();
    if_cfg_seeds();
    vqi_map_seeds();
    zel_seeds();
    fcot_seeds();
    get_cmd_seeds();
    hist_seeds();
    cli_seeds();
    std::printf("%d seeds written to %s\n", g_written, g_root.c_str());
    return 0;
}
