// pcctl tables, decode and encode.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "names.h"
#include "payloads.h"
#include "registry.h"

namespace pcctl {

// The static local is built on the first call, so all callers share one Ui and none can meet it
// before it is constructed.
Ui &ui() {
    static Ui u;
    return u;
}

// Messages go to stderr, which leaves stdout to payloads, tables and JSON that may be piped
// onwards.
void say(const std::string &message) {
    if (!ui().quiet) {
        std::fprintf(stderr, "pcctl: %s\n", message.c_str());
    }
}

namespace {

// Reports on both channels: with JSON output on, stdout gets an "error" object holding the message
// and the exit status, and in either case the text goes through say(), which the quiet setting
// silences. The status comes back unchanged, so a caller can return the call itself.
int failure(const std::string &message, int status) {
    if (ui().json) {
        const json j{{"error", {{"message", message}, {"exit", status}}}};
        std::printf("%s\n", j.dump(2).c_str());
        std::fflush(stdout);
    }
    say(message);
    return status;
}

}  // namespace

int fail(const std::string &message) {
    return failure(message, kExitRefused);
}

// For a request that is wrong in itself, such as an unknown type or table name; fail() is for
// input or output that could not be handled.
int usage_error(const std::string &message) {
    return failure(message, kExitUsage);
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
    std::printf("  %5s %-14s %6s %7s  %-10s %6s  %-36s %s\n", "tag", "field", "width", "offset",
                "kind", "total", "count getter", "sub-table");
    // The rows carry no count here: the walk ends at the row that pc_tlv_row_is_end recognises.
    for (const pc_tlv_row_t *r = pc_tlv_tbl_rows(t); !pc_tlv_row_is_end(r); ++r) {
        // A row without a sub-table shows "-", while a sub-table that table_name cannot name is
        // reported as not in the catalogue, so the two cases stay apart.
        const char *sub = r->sub_tbl == nullptr ? "-" : table_name(r->sub_tbl);
        const char *field = field_name(t, r->tag);
        std::printf("  %5u %-14s %6u %7u  %-10s %6u  %-36s %s\n", r->tag,
                    field != nullptr ? field : "-", r->elem_size, r->offset, kind_name(r->kind),
                    r->total, function_name(reinterpret_cast<const void *>(r->count)).c_str(),
                    sub != nullptr ? sub : "(not in the catalogue)");
        // The callbacks are printed for user rows only, on a second line whose first two columns
        // are blank to keep the alignment.
        if (r->kind == PC_TLV_KIND_USER) {
            std::printf("  %5s %-14s callbacks: encode %s, decode %s, data size %s\n", "", "",
                        function_name(reinterpret_cast<const void *>(r->encode)).c_str(),
                        function_name(reinterpret_cast<const void *>(r->decode)).c_str(),
                        function_name(reinterpret_cast<const void *>(r->data_size)).c_str());
        }
    }
}

}  // namespace

// Makes the same walk as print_table, but a row without a field name, count getter or sub-table
// simply lacks that key, where the text table fills the column. Readers of the JSON have to test
// for the key.
json table_json(const TableEntry &e) {
    const pc_tlv_tbl_t *t = e.tbl;
    json rows = json::array();
    for (const pc_tlv_row_t *r = pc_tlv_tbl_rows(t); !pc_tlv_row_is_end(r); ++r) {
        json row = json::object();
        row["tag"] = r->tag;
        if (const char *name = field_name(t, r->tag)) {
            row["field"] = name;
        }
        row["width"] = r->elem_size;
        row["offset"] = r->offset;
        row["kind"] = r->kind;
        row["total"] = r->total;
        if (r->count != nullptr) {
            row["count_getter"] = function_name(reinterpret_cast<const void *>(r->count));
        }
        if (r->sub_tbl != nullptr) {
            const char *sub = table_name(r->sub_tbl);
            row["sub_table"] = sub != nullptr ? sub : "(not in the catalogue)";
        }
        if (r->kind == PC_TLV_KIND_USER) {
            row["callbacks"] = {
                {"encode", function_name(reinterpret_cast<const void *>(r->encode))},
                {"decode", function_name(reinterpret_cast<const void *>(r->decode))},
                {"data_size", function_name(reinterpret_cast<const void *>(r->data_size))}};
        }
        rows.push_back(std::move(row));
    }
    return json{{"table", e.name},
                {"type", t->type_name},
                {"struct_size", t->struct_size},
                {"init", function_name(reinterpret_cast<const void *>(t->init))},
                {"rows", std::move(rows)}};
}

int run_tables(const std::string &name) {
    std::vector<TableEntry> chosen;
    if (!name.empty()) {
        const pc_tlv_tbl_t *t = find_table(name);
        if (t == nullptr) {
            return usage_error("no table named " + name + " (pcctl tables lists them)");
        }
        chosen.push_back(TableEntry{table_name(t), t});
    } else {
        chosen = all_tables();
    }
    if (ui().json) {
        json out = json::array();
        for (const TableEntry &e : chosen) {
            out.push_back(table_json(e));
        }
        // A named table prints as one object and the full catalogue as an array, so the shape of
        // the JSON depends on whether a name was given.
        std::printf("%s\n", (name.empty() ? out : out[0]).dump(2).c_str());
        return 0;
    }
    bool first = true;
    for (const TableEntry &e : chosen) {
        if (!first) {
            std::printf("\n");
        }
        first = false;
        print_table(e);
    }
    return 0;
}

// The type is checked before the input is read, so a mistyped name is reported at once instead of
// after waiting on standard input.
int run_decode(const DecodeOptions &opt) {
    if (!known_type(opt.type)) {
        return usage_error("unknown type " + opt.type + " (pcctl decode --help lists them)");
    }
    std::string err;
    auto raw = read_input(opt.input, &err);
    if (!raw) {
        return fail(err);
    }
    std::string form;
    auto payload = payload_from_input(*raw, opt.form, &err, &form);
    if (!payload) {
        return fail(err);
    }
    if (ui().verbose) {
        say("read " + std::to_string(payload->size()) + " bytes as " + form);
    }
    if (payload->empty()) {
        return fail("empty payload");
    }
    Report r;
    decode_payload(opt.type, *payload, r);
    // A fault does not end the command here: the report is still printed, and only afterwards does
    // the message go to stderr and the status become kExitRefused.
    const std::string message = r.ok() ? std::string() : fault_message(r);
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
    // Flushed before the message goes to stderr, so that the report comes ahead of its fault where
    // both streams share a terminal or log.
    std::fflush(stdout);
    if (!r.ok()) {
        say(message);  // the JSON form already carries the error
        return kExitRefused;
    }
    return 0;
}

// Reading, parsing and encoding all come before the output is opened, so a bad document leaves an
// existing output file as it was.
int run_encode(const EncodeOptions &opt) {
    if (!known_type(opt.type)) {
        return usage_error("unknown type " + opt.type + " (pcctl encode --help lists them)");
    }
    std::string text;
    std::string err;
    if (!read_text(opt.input, &text, &err)) {
        return fail(err);
    }
    json doc;
    if (!parse_json_form(text, &doc, &err)) {
        return fail(err);
    }
    std::vector<uint8_t> payload;
    if (!encode_payload(opt.type, doc, payload, &err)) {
        return fail(err);
    }
    // Only a notice: the rest of the document has been encoded and is still written.
    if (doc.contains("dropped")) {
        say("note: what decode dropped is not encoded again");
    }
    const bool to_stdout = opt.output.empty() || opt.output == "-";
    // Only raw bytes to a terminal are refused. Hex text passes, and so does binary when stdout is
    // a pipe or a file.
    if (to_stdout && !opt.hex && isatty(1)) {
        return usage_error("refusing to write binary to a terminal: use --hex or -o FILE");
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
    // The flush or close stands first in the && so that it runs even after a short write. Its
    // result counts too, since buffered bytes may reach a full disk only now. stdout is flushed
    // and left open, while a file opened here is closed.
    ok = (to_stdout ? std::fflush(out) : std::fclose(out)) == 0 && ok;
    return ok ? 0 : fail("cannot write the payload");
}

}  // namespace pcctl

namespace pcctl {

// An unknown type is a usage error, while a known type whose template cannot be built is a
// refusal.
int run_template(const std::string &type) {
    if (!known_type(type)) {
        return usage_error("unknown type " + type + " (pcctl template --help lists them)");
    }
    json doc;
    std::string err;
    if (!template_payload(type, &doc, &err)) {
        return fail(err);
    }
    std::printf("%s\n", doc.dump(2).c_str());
    return 0;
}

}  // namespace pcctl
