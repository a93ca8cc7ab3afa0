// pcctl tables, decode and encode.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "payloads.h"
#include "registry.h"

namespace pcctl {

int fail(const std::string &message) {
    std::fprintf(stderr, "pcctl: %s\n", message.c_str());
    return 1;
}

bool read_text(const std::string &path, std::string *text, std::string *error) {
    auto raw = read_input(path, error);
    if (!raw) {
        return false;
    }
    text->assign(raw->begin(), raw->end());
    return true;
}

namespace {

const char *kind_name(uint32_t kind) {
    switch (kind) {
        case PC_TLV_KIND_SINGLE:
            return "1 single";
        case PC_TLV_KIND_FIXED:
            return "3 fixed";
        case PC_TLV_KIND_COUNTED:
            return "5 counted";
        case PC_TLV_KIND_USER:
            return "9 user";
        default:
            return "? unknown";
    }
}

void print_table(const TableEntry &e) {
    const pc_tlv_tbl_t *t = e.tbl;
    std::printf("%s: %s, struct size %u, init %s\n", e.name, t->type_name, t->struct_size,
                function_name(reinterpret_cast<const void *>(t->init)).c_str());
    std::printf("  %5s %6s %7s  %-10s %6s  %-36s %s\n", "tag", "width", "offset", "kind", "total",
                "count getter", "sub-table");
    for (const pc_tlv_row_t *r = pc_tlv_tbl_rows(t); !pc_tlv_row_is_end(r); ++r) {
        const char *sub = r->sub_tbl == nullptr ? "-" : table_name(r->sub_tbl);
        std::printf("  %5u %6u %7u  %-10s %6u  %-36s %s\n", r->tag, r->elem_size, r->offset,
                    kind_name(r->kind), r->total,
                    function_name(reinterpret_cast<const void *>(r->count)).c_str(),
                    sub != nullptr ? sub : "(not in the catalogue)");
        if (r->kind == PC_TLV_KIND_USER) {
            std::printf("  %5s callbacks: encode %s, decode %s, data size %s\n", "",
                        function_name(reinterpret_cast<const void *>(r->encode)).c_str(),
                        function_name(reinterpret_cast<const void *>(r->decode)).c_str(),
                        function_name(reinterpret_cast<const void *>(r->data_size)).c_str());
        }
    }
}

}  // namespace

int run_tables(const std::string &name) {
    if (!name.empty()) {
        const pc_tlv_tbl_t *t = find_table(name);
        if (t == nullptr) {
            return fail("no table named " + name + " (pcctl tables lists them)");
        }
        print_table(TableEntry{table_name(t), t});
        return 0;
    }
    bool first = true;
    for (const TableEntry &e : all_tables()) {
        if (!first) {
            std::printf("\n");
        }
        first = false;
        print_table(e);
    }
    return 0;
}

int run_decode(const DecodeOptions &opt) {
    if (!known_type(opt.type)) {
        return fail("unknown type " + opt.type + " (pcctl decode --help lists them)");
    }
    std::string err;
    auto raw = read_input(opt.input, &err);
    if (!raw) {
        return fail(err);
    }
    auto payload = payload_from_input(*raw, opt.form, &err);
    if (!payload) {
        return fail("input is not hex: " + err);
    }
    if (payload->empty()) {
        return fail("empty payload");
    }
    Report r;
    decode_payload(opt.type, *payload, r);
    if (opt.json) {
        std::printf("%s\n", report_json(r).dump(2).c_str());
    } else {
        std::printf("%s: %zu bytes\n", opt.type.c_str(), payload->size());
        std::printf("%s", r.text.c_str());
        for (const std::string &d : r.dropped) {
            std::printf("dropped: %s\n", d.c_str());
        }
        for (const std::string &n : r.notes) {
            std::printf("note: %s\n", n.c_str());
        }
    }
    std::fflush(stdout);
    if (!r.ok()) {
        return fail("decode failed at byte offset " + std::to_string(r.fault_offset) + " (in " +
                    r.fault_where + "): " + status_text(r.status));
    }
    return 0;
}

int run_encode(const EncodeOptions &opt) {
    if (!known_type(opt.type)) {
        return fail("unknown type " + opt.type + " (pcctl encode --help lists them)");
    }
    std::string text;
    std::string err;
    if (!read_text(opt.input, &text, &err)) {
        return fail(err);
    }
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        return fail("the input is not JSON");
    }
    std::vector<uint8_t> payload;
    if (!encode_payload(opt.type, doc, payload, &err)) {
        return fail(err);
    }
    if (doc.contains("dropped")) {
        std::fprintf(stderr, "pcctl: note: what decode dropped is not encoded again\n");
    }
    const bool to_stdout = opt.output.empty() || opt.output == "-";
    if (to_stdout && !opt.hex && isatty(1)) {
        return fail("refusing to write binary to a terminal: use --hex or -o FILE");
    }
    FILE *out = to_stdout ? stdout : std::fopen(opt.output.c_str(), "wb");
    if (out == nullptr) {
        return fail("cannot open " + opt.output + ": " + std::strerror(errno));
    }
    bool ok;
    if (opt.hex) {
        const std::string hex = to_hex(payload, 16) + "\n";
        ok = std::fwrite(hex.data(), 1, hex.size(), out) == hex.size();
    } else {
        ok = std::fwrite(payload.data(), 1, payload.size(), out) == payload.size();
    }
    ok = (to_stdout ? std::fflush(out) : std::fclose(out)) == 0 && ok;
    return ok ? 0 : fail("cannot write the payload");
}

}  // namespace pcctl
