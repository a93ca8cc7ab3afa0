// Writes, in binary on standard output, a payload of the given type made by the library's
// own encoders: a composite request payload, or one record of a descriptor table.
//   pcctl_gen TYPE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "payloads.h"
#include "pc_bytes.h"
#include "pc_fcot.h"
#include "pc_host.h"
#include "pc_port_cmd.h"
#include "pc_zel.h"
#include "registry.h"

namespace {

using bytes = std::vector<uint8_t>;

// A recognisable pattern in every byte.
void pattern(uint8_t *p, size_t n, uint32_t seed) {
    // The sum is cut to one byte. With seed 3, byte 0 is 3 * 37 + 11 = 122 (0x7a) and byte 1 is
    // 0x9f. As 37 is odd, no value comes back within 256 bytes, so a shifted field shows.
    for (size_t i = 0; i < n; ++i) {
        p[i] = static_cast<uint8_t>((i + seed) * 37 + 11);
    }
}

// A port_cfg_cmd_t holding the record of command `id`, its bytes patterned.
void port_cmd(uint8_t *p, uint32_t id, uint32_t seed) {
    // The pattern goes in first because it covers the id's four bytes too; the other way round the
    // id would be lost.
    pattern(p, PORT_CFG_CMD_SIZE, seed);
    pc::store_be32(p, id);
}

// Counted arrays need sane counts, and containers a command id with a record.
bytes table_record(const std::string &name, const pc_tlv_tbl_t *tbl) {
    // The 512 bytes past the struct give counted elements that lie beyond its fixed size something
    // to be read from. Without the branches below, a count at offset 0 would be the pattern
    // 0x7a9fc4e9, about two billion elements.
    bytes r(tbl->struct_size + 512, 0);
    pattern(r.data(), r.size(), 3);
    if (name == "port_cfg_cmd_tbl") {
        port_cmd(r.data(), PORT_CMD_SPEED, 1);
    } else if (name == "port_cmd_if_cfg_intf_entry_tbl") {
        // The count is at 8 and the commands start at 12, each 50 bytes long, so the second one is
        // at 62.
        pc::store_be32(r.data() + 8, 2);
        port_cmd(r.data() + 12, PORT_CMD_MATCH_ADDR, 2);
        port_cmd(r.data() + 62, PORT_CMD_GET_TDR, 3);
    } else if (name == "port_cfg_aff_intf_list_tbl" || name == "if_index_vqi_map_info_tbl") {
        pc::store_be32(r.data(), 3);
    } else if (name == "vqi_map_info_tbl") {
        pc::store_be32(r.data() + 4, 2);
    } else if (name == "zel_dev_cfg_tbl") {
        pc::store_be32(r.data() + ZEL_DEV_CFG_SPI_COUNT_OFF, 2);
    } else if (name == "zel_dev_if_cfg_intf_entry_tbl") {
        // Here the device settings come after a command of ZEL_DEV_CMD_SIZE bytes, so their count
        // moves by that much.
        pc::store_be32(r.data() + ZEL_DEV_CMD_SIZE + ZEL_DEV_CFG_SPI_COUNT_OFF, 1);
    } else if (name == "ldi_alloc_if_vqi_map_info_tbl") {
        pc::store_be32(r.data() + 4, 0);  // the table describes empty lists only
        pc::store_be32(r.data() + 12, 0);
    } else if (name == "port_storm_suppress_aff_intf_list_tbl") {
        pc::store_be32(r.data() + 4, 256);
    }
    return r;
}

// Copies the encoder's buffer and then releases it, so the caller must not use p again. The flag
// has to match the encoder: tracked buffers go back through allocmon_free, the others through
// free.
bytes take(uint8_t *p, uint32_t len, bool tracked) {
    bytes out(p, p + len);
    if (tracked) {
        allocmon_free(p);
    } else {
        std::free(p);
    }
    return out;
}

// Returns 1 so that main can end with "return die(...)". The message goes to stderr, since stdout
// carries only the payload.
int die(const std::string &what) {
    std::fprintf(stderr, "pcctl_gen: %s\n", what.c_str());
    return 1;
}

// Lays out two interfaces, with two commands and one command, then the affected interface list. In
// full that is 8 + 112 + 62 + 4 + 8 = 194 bytes.
bytes if_cfg_request(bool verify) {
    bytes req(8 + 12 + 2 * PORT_CFG_CMD_SIZE + 12 + PORT_CFG_CMD_SIZE + 4 + 8, 0);
    uint8_t *p = req.data();
    pc::store_be32(p, 2);
    pc::store_be32(p + 4, 0x11223344);
    p += 8;
    // An entry head is 12 bytes: the interface index, a word, and at offset 8 the number of
    // commands that follow.
    pc::store_be32(p, 0x01010001);
    pc::store_be32(p + 4, 7);
    pc::store_be32(p + 8, 2);
    port_cmd(p + 12, PORT_CMD_SPEED, 4);
    port_cmd(p + 62, PORT_CMD_MATCH_ADDR, 5);
    // The step is the 12 byte head and two commands of 50 bytes; the next entry has one command
    // and so takes 62.
    p += 112;
    pc::store_be32(p, 0x01010002);
    pc::store_be32(p + 8, 1);
    port_cmd(p + 12, PORT_CMD_GET_TDR, 6);
    p += 62;
    if (verify) {
        // The affected list names the same two interfaces as the entries above.
        pc::store_be32(p, 2);
        pc::store_be32(p + 4, 0x01010001);
        pc::store_be32(p + 8, 0x01010002);
    } else {
        // Without verify only the two indexes are cut off. The list's count stays as the zero it
        // was made with, so the request ends in an empty list at 186 bytes.
        req.resize(req.size() - 8);
    }
    return req;
}

}  // namespace

// Each branch leaves its payload in out and the encoder's status in st. Output is written only at
// the end, so a failure puts nothing on stdout.
int main(int argc, char **argv) {
    if (argc != 2) {
        return die("usage: pcctl_gen TYPE");
    }
    const std::string type = argv[1];
    pc_host_reset();
    bytes out;
    // Null and zero let take run before the status is checked: if an encoder that uses plain free
    // leaves them alone, the copy is empty and free gets null.
    uint8_t *payload = nullptr;
    uint32_t len = 0;
    uint32_t st = 0;
    if (type == "if_cfg" || type == "if_cfg_verify") {
        const bool verify = type == "if_cfg_verify";
        const bytes req = if_cfg_request(verify);
        st = verify ? pc_port_cmd_if_cfg_verify_struct_to_payload(req.data(), 0, &payload, &len)
                    : pc_port_cmd_if_cfg_struct_to_payload(req.data(), 0, &payload, &len);
        out = take(payload, len, false);
    } else if (type == "vqi_map_req") {
        // Two interface-index entries, three queue-index map entries.
        bytes req(8 + 20 + 8 + 36, 0);
        // The pattern would overwrite the counts, so they are stored after it. The second group
        // starts at 8 + 20 = 28, which puts its count at 32.
        pattern(req.data(), req.size(), 9);
        pc::store_be32(req.data() + 4, 2);
        pc::store_be32(req.data() + 28 + 4, 3);
        uint32_t used = 0;
        st = ldi_alloc_if_index_vqi_map_req_struct_to_tlv(req.data(), &payload, &len, 0, &used);
        // The output length is the used count here, not len as in the other branches.
        out = take(payload, used, false);
    } else if (type == "zel_req") {
        bytes req(4 + 2 * ZEL_DEV_CFG_INTF_SIZE, 0);
        pattern(req.data(), req.size(), 5);
        pc::store_be32(req.data(), 2);
        st = pc_zel_dev_if_cfg_req_struct_to_payload(
            reinterpret_cast<const pc_zel_dev_if_cfg_req_t *>(req.data()), 0, &payload, &len);
        out = take(payload, len, true);
    } else if (type == "zel_section") {
        // The eight parts of one interface, each encoded by its own family.
        const char *parts[] = {"zel_dev_cmd_tbl",
                               "zel_dev_zel_enable_cfg_tbl",
                               "zel_dev_l2_encrypt_cfg_tbl",
                               "zel_dev_l3_encrypt_cfg_tbl",
                               "zel_dev_drop_pkt_cfg_tbl",
                               "zel_dev_sgt_cfg_tbl",
                               "zel_dev_spi_tbl",
                               "zel_dev_capability_tbl"};
        for (const char *name : parts) {
            const pc_tlv_tbl_t *tbl = pcctl::find_table(name);
            bytes rec(tbl->struct_size, 0);
            // Seeding with the struct size gives parts of different sizes different patterns, so
            // that they can be told apart in the joined output.
            pattern(rec.data(), rec.size(), tbl->struct_size);
            bytes enc;
            std::string err;
            if (!pcctl::encode_record(tbl, rec, enc, &err)) {
                return die(err);
            }
            out.insert(out.end(), enc.begin(), enc.end());
        }
    } else if (type == "fcot_req" || type == "fcot_req_rim") {
        const uint8_t if_type =
            type == "fcot_req" ? PC_HOST_IF_TYPE_ETHERNET : IF_INDEX_TYPE_REMOTE_UNIT;
        bytes req(4 + 2 * ETH_PORT_FCOT_INFO_SIZE, 0);
        pattern(req.data(), req.size(), 7);
        pc::store_be32(req.data(), 2);
        for (uint32_t i = 0; i < 2; ++i) {
            uint8_t *e = req.data() + 4 + ETH_PORT_FCOT_INFO_SIZE * i;
            // The index replaces the first four patterned bytes of the entry; the two entries get
            // ports 1 and 2.
            pc::store_be32(e, pc_host_make_if_index(if_type, 1, static_cast<uint16_t>(i + 1)));
            if (if_type == IF_INDEX_TYPE_REMOTE_UNIT) {
                std::memset(e + 4 + RIM_PORT_FCOT_INFO_SKIP_OFF, 0, RIM_PORT_FCOT_INFO_SKIP_LEN);
            }
        }
        st = pc_port_fcot_info_req_struct_to_payload(
            reinterpret_cast<const pc_port_fcot_info_req_t *>(req.data()), 0, &payload, &len);
        out = take(payload, len, false);
    } else if (const pc_tlv_tbl_t *tbl = pcctl::find_table(type)) {
        // Table names are tried after the composite ones, so a composite name wins. This branch
        // reports through err and leaves st at 0.
        const bytes rec = table_record(type, tbl);
        std::string err;
        if (!pcctl::encode_record(tbl, rec, out, &err)) {
            return die(err);
        }
    } else {
        return die("unknown type " + type);
    }
    if (st != 0) {
        return die(type + ": the library's encoder failed with status " + std::to_string(st));
    }
    // A short write also gives exit code 1, so a cut payload is not taken for a whole one.
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
