/*
 * Turns a tag-length-value record into a tree of nodes, renders that tree as text or JSON, and
 * packs the JSON form back into a record buffer. Decoding follows the engine's field iterator with
 * a stack of open containers, then runs the engine's full decoder over the same bytes for a final
 * verdict. Both renderers recurse over the finished tree and share helpers for labels, integers
 * and command names. The way back is driven by the record table rather than by the JSON: rows and
 * JSON fields advance in step, and counts are checked once a record is filled. Its first mismatch
 * ends the build and is kept per thread for later query.
 */
#include "tree.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "bytes_io.h"
#include "codex.h"
#include "names.h"
#include "pc_bytes.h"
#include "pc_port_cmd.h"
#include "registry.h"

namespace pcctl {

namespace {

// Reads big-endian, first byte most significant: the bytes 01 02 with width 2 give 0x0102, which
// is 258. A width above 8 would shift the leading bytes out, so callers test the width with
// is_int_width first.
uint64_t load_uint(const uint8_t *p, uint32_t width) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < width; ++i) {
        v = v << 8 | p[i];
    }
    return v;
}

// The inverse of load_uint, filling from the last byte back: 258 in width 2 stores 02 and then 01
// in front of it. Bits beyond the width are dropped silently, so the range check in parse_int has
// to come first.
void store_uint(uint8_t *p, uint32_t width, uint64_t v) {
    for (uint32_t i = width; i-- > 0;) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// Decides between the two forms of a value throughout the text, JSON and rebuild code: these
// widths are shown as numbers, others as hex. The three must agree or JSON output could not be
// read back.
bool is_int_width(uint32_t w) {
    return w == 1 || w == 2 || w == 4 || w == 8;
}

// Copies only what the iterator reports alike for each item. The caller still sets kind, element,
// tbl, count and data, and corrects owner for a nested record.
Node leaf_from(const codex_field_t &f, uint32_t base, const uint8_t *start) {
    Node n;
    n.tag = f.tag;
    n.row_kind = f.kind;
    n.width = f.width;
    n.index = f.index;
    n.offset = base + f.offset;
    n.owner = f.tbl;
    (void)start;
    return n;
}

// Expands a port command container: finds the command id in the contents and walks them
// by the record that the id selects.
void expand_user(Node &node, const codex_field_t &f, const uint8_t *start, uint32_t base,
                 Decoded &outcome) {
    // A container without a readable command id, or whose id has no record table, is no error
    // here: the node keeps its raw bytes and no children, and the renderers then fall back to hex.
    uint32_t id = 0;
    // Nested offsets count from the contents, not from the container's header, which is what
    // node.offset holds. With base 4 and contents 20 bytes after start, the inner record starts at
    // payload offset 24.
    const uint32_t contents_off = base + static_cast<uint32_t>(f.data - start);
    if (!cmd_id_of(f.data, f.data_len, &id)) {
        return;
    }
    const pc_tlv_tbl_t *rec = cmd_record_table(id);
    if (rec == nullptr) {
        return;
    }
    Decoded inner = decode_record(rec, f.data, f.data_len, contents_off);
    node.tbl = rec;
    // The inner root is attached even after a failed decode, so the part that was readable can
    // still be shown. It is the container's single child, which the renderers reach with
    // children.front().
    node.children.push_back(std::move(inner.root));
    // Keeps an earlier fault if there is one. The inner offset already counts from the payload
    // start, so it is copied without adding base again.
    if (!inner.ok() && outcome.ok()) {
        outcome.status = inner.status;
        outcome.fault_offset = inner.fault_offset;
    }
}

}  // namespace

// Asks the engine's texts first, then handles the one port command status named here, and leaves
// the remaining codes to the general fault table.
std::string status_name(uint32_t status) {
    const char *name = codex_strerror(status);
    if (name == nullptr && status == PC_PORT_CMD_E_NO_CMD) {
        name = "no usable command id";
    }
    if (name == nullptr) {
        name = kfault2str(status);
    }
    return name;
}

std::string status_text(uint32_t status) {
    // Ten characters and the terminator fit: "0x" and eight hex digits for any 32-bit status.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", status);
    return status_name(status) + " (" + code + ")";
}

// The returned tree is useful even when ok() is false: it holds the nodes gathered before the
// fault. Calls itself through expand_user for port command containers, passing a base that keeps
// offsets relative to the whole payload.
Decoded decode_record(const pc_tlv_tbl_t *tbl, const uint8_t *data, uint32_t len, uint32_t base) {
    Decoded out;
    out.root.kind = NodeKind::record;
    out.root.tbl = tbl;
    out.root.offset = base;

    codex_field_itr_t itr;
    // Clearing the iterator also defines its fault_offset, which is read below if the init call
    // fails and the loop never runs.
    std::memset(&itr, 0, sizeof itr);
    uint32_t st = codex_field_itr_init(&itr, data, len, tbl, 0, 0);
    // The innermost open container is on top. The pointers refer to elements of children vectors,
    // which is sound because nodes are added only to the top: a parent's vector cannot grow and
    // move its elements while one of its children is still open.
    std::vector<Node *> stack{&out.root};
    codex_field_t f;
    while (st == 0) {
        std::memset(&f, 0, sizeof f);
        st = codex_field_itr_get_next(&itr, &f);
        if (st != 0) {
            break;
        }
        Node *parent = stack.back();
        Node n = leaf_from(f, base, data);
        // Depends on the parent rather than on the item, so records inside an array are marked as
        // elements just like plain values. Labels and JSON then use the index instead of the tag.
        n.element = parent->kind == NodeKind::array;
        switch (f.item) {
            case CODEX_ITEM_VALUE:
                n.kind = NodeKind::value;
                n.data.assign(f.data, f.data + f.data_len);
                parent->children.push_back(std::move(n));
                break;
            case CODEX_ITEM_USER:
                n.kind = NodeKind::user;
                n.data.assign(f.data, f.data + f.data_len);
                expand_user(n, f, data, base, out);
                parent->children.push_back(std::move(n));
                // The node has been attached by now, so the caller sees the partly decoded
                // container. Walking on would add nodes after the fault that status and
                // fault_offset describe.
                if (!out.ok()) {
                    return out;
                }
                break;
            case CODEX_ITEM_RECORD_BEGIN:
                n.kind = NodeKind::record;
                n.tbl = f.tbl;
                // The walk names the nested record's table; its row is the enclosing one's.
                if (parent->kind == NodeKind::record) {
                    // The owner is used to look up the field's name, so it must be the table that
                    // contains the row. Elements of an array keep the owner from leaf_from, as
                    // they are labelled by index.
                    n.owner = parent->tbl;
                }
                parent->children.push_back(std::move(n));
                stack.push_back(&parent->children.back());
                break;
            case CODEX_ITEM_ARRAY_BEGIN:
                n.kind = NodeKind::array;
                n.count = f.count;
                // Stays null for arrays of plain values, which is how the renderers tell them from
                // arrays of records.
                n.tbl = f.row != nullptr ? f.row->sub_tbl : nullptr;
                parent->children.push_back(std::move(n));
                stack.push_back(&parent->children.back());
                break;
            case CODEX_ITEM_RECORD_END:
            case CODEX_ITEM_ARRAY_END:
                // The root is never popped, so stack.back() stays valid for whatever item comes
                // next.
                if (stack.size() > 1) {
                    stack.pop_back();
                }
                break;
            default:
                break;
        }
    }
    // The end of the walk is itself a nonzero status, so leaving the loop is not yet a failure.
    // Another status, including one from the init call, is reported with the iterator's offset
    // moved to payload terms.
    if (st != CODEX_ITR_DONE) {
        out.status = st;
        out.fault_offset = base + itr.fault_offset;
        return out;
    }
    out.consumed = itr.consumed;

    // The walk accepted the bytes; the engine's decoder has the last word on the record.
    uint32_t size = 0;
    st = codex_table_get_struct_size_from_tlv(&size, data, len, tbl);
    if (st == 0) {
        // Takes the larger of the size computed from the bytes and the table's fixed size, so the
        // buffer is never smaller than the plain struct. The decoded record is discarded on
        // return; only the decoder's status and offsets matter.
        std::vector<uint8_t> record(size > tbl->struct_size ? size : tbl->struct_size);
        void *dest = record.data();
        uint32_t consumed = 0;
        uint32_t fault = 0;
        st = codex_decode_ex(&dest, data, len, tbl, &consumed, &fault);
        if (st == 0) {
            out.consumed = consumed;
            return out;
        }
        out.fault_offset = base + fault;
    } else {
        out.fault_offset = base;
    }
    // Here the walk succeeded but the size calculation or the decoder refused the bytes, so the
    // tree is complete while ok() is false.
    out.status = st;
    return out;
}

// ---- text ----

namespace {

std::string type_of(const pc_tlv_tbl_t *tbl) {
    return tbl != nullptr && tbl->type_name != nullptr ? tbl->type_name : "?";
}

const char *int_name(uint32_t width) {
    switch (width) {
        case 1:
            return "u8";
        case 2:
            return "u16";
        case 4:
            return "u32";
        default:
            return "u64";
    }
}

// Pads the hex to two digits a byte, so the field's width shows: 258 in two bytes prints as "u16
// 0x0102 258".
std::string int_text(const uint8_t *p, uint32_t width) {
    char buf[64];
    const uint64_t v = load_uint(p, width);
    std::snprintf(buf, sizeof buf, "%s 0x%0*" PRIx64 " %" PRIu64, int_name(width),
                  static_cast<int>(width * 2), v, v);
    return buf;
}

// The offset column takes eight characters, six digits and two blanks, and each depth adds two
// more. Offsets above 999999 widen the column instead of being cut.
void line(std::string &out, uint32_t offset, int depth, const std::string &text) {
    char head[16];
    std::snprintf(head, sizeof head, "%6u  ", offset);
    out += head;
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += text;
    out += '\n';
}

// Splits the dump at its line ends and indents each piece by eight blanks, the width of line's
// offset column, so the bytes align under the text of their field.
void hex_lines(std::string &out, const std::vector<uint8_t> &data, int depth) {
    const std::string hex = to_hex(data, 16);
    size_t pos = 0;
    while (pos <= hex.size()) {
        size_t nl = hex.find('\n', pos);
        if (nl == std::string::npos) {
            nl = hex.size();
        }
        out.append(8 + static_cast<size_t>(depth) * 2, ' ');
        out.append(hex, pos, nl - pos);
        out += '\n';
        // Steps past the line end. For the last piece nl equals hex.size(), so pos becomes one
        // larger and ends the loop.
        pos = nl + 1;
    }
}

// Elements show their index, fields their tag and, if known, name. A walk's root has tag 0 and no
// owner, which gives it an empty label. A real field with tag 0 is still labelled because its
// owner is set.
std::string label(const Node &n) {
    if (n.element) {
        return "[" + std::to_string(n.index) + "] ";
    }
    if (n.tag != 0 || n.owner != nullptr) {
        const char *name = field_name(n.owner, n.tag);
        return "tag " + std::to_string(n.tag) + (name != nullptr ? std::string(" ") + name : "") +
               "  ";
    }
    return "";
}

// Gives text only for a four-byte command id inside a command header, and an empty string
// otherwise. value_json relies on the exact form, two blanks and then either the name or an
// opening parenthesis, so a change here must be matched there.
std::string cmd_note(const Node &n) {
    if (n.kind == NodeKind::value && n.tag == kCmdIdTag && is_cmd_header(n.owner) &&
        n.data.size() == 4) {
        const char *name = __port_cmd_type_t_find(pc::load_be32(n.data.data()));
        return name != nullptr ? std::string("  ") + name : "  (no such command)";
    }
    return "";
}

void print_node(std::string &out, const Node &n, int depth) {
    switch (n.kind) {
        case NodeKind::value:
            // The contents must also have the row's width: a four-byte field that arrived with
            // three bytes is dumped as hex, since reading it as an integer would run past the
            // data.
            if (is_int_width(n.width) && n.data.size() == n.width) {
                line(out, n.offset, depth,
                     label(n) + int_text(n.data.data(), n.width) + cmd_note(n));
            } else {
                line(out, n.offset, depth,
                     label(n) + std::to_string(n.data.size()) + " bytes" +
                         (n.data.empty() ? "" : ":"));
                if (!n.data.empty()) {
                    hex_lines(out, n.data, depth + 1);
                }
            }
            break;
        case NodeKind::record:
            line(out, n.offset, depth, label(n) + type_of(n.tbl));
            for (const Node &c : n.children) {
                print_node(out, c, depth + 1);
            }
            break;
        case NodeKind::array: {
            // Arrays of single bytes are joined into one hex dump; printing each element would
            // take a line for every byte.
            const bool bytes = n.tbl == nullptr && n.width == 1;
            std::string what = std::to_string(n.count) + " x " +
                               (n.tbl != nullptr ? type_of(n.tbl) : int_name(n.width));
            if (bytes) {
                std::vector<uint8_t> all;
                for (const Node &c : n.children) {
                    all.insert(all.end(), c.data.begin(), c.data.end());
                }
                line(out, n.offset, depth, label(n) + what + (all.empty() ? "" : ":"));
                if (!all.empty()) {
                    hex_lines(out, all, depth + 1);
                }
            } else {
                line(out, n.offset, depth, label(n) + what);
                for (const Node &c : n.children) {
                    print_node(out, c, depth + 1);
                }
            }
            break;
        }
        case NodeKind::user:
            if (n.tbl != nullptr && !n.children.empty()) {
                line(out, n.offset, depth, label(n) + "port command: " + type_of(n.tbl));
                // Skips the inner root and prints its fields directly, because the container's own
                // line has already named the record type.
                for (const Node &c : n.children.front().children) {
                    print_node(out, c, depth + 1);
                }
            } else {
                line(out, n.offset, depth,
                     label(n) + "user-defined, " + std::to_string(n.data.size()) + " bytes:");
                hex_lines(out, n.data, depth + 1);
            }
            break;
    }
}

}  // namespace

// The argument serves as the starting depth, so each unit adds two blanks after the offset column:
// 2 gives four blanks.
void print_tree(std::string &out, const Node &node, int indent) {
    print_node(out, node, indent);
}

// ---- JSON ----

namespace {

// An integer of the JSON form: a number, or for 64-bit fields a decimal string whatever its
// value, so that tools that read numbers as doubles (jq, JavaScript) keep every digit.
json int_json(const uint8_t *p, uint32_t width) {
    const uint64_t v = load_uint(p, width);
    if (width == 8) {
        return std::to_string(v);
    }
    return v;
}

// The tag of a field and, when it has one, its name.
void tag_json(json &j, const Node &n) {
    j["tag"] = n.tag;
    if (const char *name = field_name(n.owner, n.tag)) {
        j["field"] = name;
    }
}

// Elements are written without tag and width, since their array already carries both.
json value_json(const Node &n, bool with_tag) {
    json j = json::object();
    if (with_tag) {
        tag_json(j, n);
        j["width"] = n.width;
    }
    if (is_int_width(n.width) && n.data.size() == n.width) {
        j["value"] = int_json(n.data.data(), n.width);
        const std::string note = cmd_note(n);
        // Drops the two leading blanks of cmd_note, and leaves out "name" altogether for an
        // unknown id, whose note starts with a parenthesis at index 2. The number in "value" still
        // identifies the command.
        if (!note.empty() && note[2] != '(') {
            j["name"] = note.substr(2);
        }
    } else {
        j["hex"] = to_hex(n.data);
    }
    return j;
}

json node_json(const Node &n) {
    switch (n.kind) {
        case NodeKind::value:
            return value_json(n, !n.element);
        case NodeKind::record: {
            json j = json::object();
            // The root of a walk has no owner, so its object starts directly with "type". The same
            // holds for the record inside a port command container.
            if (!n.element && n.owner != nullptr) {
                tag_json(j, n);
            }
            j["type"] = type_of(n.tbl);
            json fields = json::array();
            for (const Node &c : n.children) {
                fields.push_back(node_json(c));
            }
            j["fields"] = std::move(fields);
            return j;
        }
        case NodeKind::array: {
            json j = json::object();
            tag_json(j, n);
            j["width"] = n.width;
            // Informative for the reader: the rebuild takes the number of elements from "hex" or
            // "elements" and compares it with the record's count field.
            j["count"] = n.count;
            if (n.tbl != nullptr) {
                j["type"] = type_of(n.tbl);
            }
            if (n.tbl == nullptr && n.width == 1) {
                std::vector<uint8_t> all;
                for (const Node &c : n.children) {
                    all.insert(all.end(), c.data.begin(), c.data.end());
                }
                j["hex"] = to_hex(all);
            } else {
                json elems = json::array();
                for (const Node &c : n.children) {
                    // Integer elements become bare numbers, or strings for 64-bit ones, and
                    // put_value accepts that short form. Other elements become objects.
                    if (c.kind == NodeKind::value && is_int_width(c.width) &&
                        c.data.size() == c.width) {
                        elems.push_back(int_json(c.data.data(), c.width));
                    } else {
                        elems.push_back(node_json(c));
                    }
                }
                j["elements"] = std::move(elems);
            }
            return j;
        }
        case NodeKind::user: {
            json j = json::object();
            tag_json(j, n);
            j["width"] = n.width;
            if (n.tbl != nullptr && !n.children.empty()) {
                // Carries the "type" by which the rebuild selects the command's table. The hex
                // form below is for display: Builder::user accepts a container only with its
                // "record".
                j["record"] = node_json(n.children.front());
            } else {
                j["hex"] = to_hex(n.data);
            }
            return j;
        }
    }
    return json();
}

}  // namespace

json tree_to_json(const Node &node) {
    return node_json(node);
}

// ---- JSON to record ----

namespace {

// One slot per thread, so builds running in parallel do not overwrite each other's fault.
thread_local RecordFault t_record_fault;

struct Builder {
    std::vector<uint8_t> &buf;
    std::string *error;

    // Returns false so that a check can report and leave in one statement. The fault is stored
    // even when the caller passed no error string.
    bool fail(const std::string &where, const std::string &what) {
        t_record_fault = RecordFault{where, what};
        if (error != nullptr) {
            *error = where + ": " + what;
        }
        return false;
    }

    // Grows only, with zeros, so gaps between fields hold zero. Growing may move the storage,
    // which is why callers take buf.data() after this call and not before.
    void ensure(size_t end) {
        if (buf.size() < end) {
            buf.resize(end, 0);
        }
    }

    // An integer of `width` bytes from a JSON number or a text (decimal, 0x hex, or a
    // command name where `cmd_names`).
    bool parse_int(const json &v, uint32_t width, bool cmd_names, const std::string &where,
                   uint64_t *out) {
        // Width 8 is handled apart because shifting a 64-bit one by 64 is undefined. Width 1 gives
        // 255, so 256 is refused at the end of the function.
        const uint64_t max =
            width >= 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << (width * 8)) - 1;
        // Must be tested before is_number_integer, which is also true for unsigned numbers; going
        // through int64_t would turn values from 2^63 up into negative ones.
        if (v.is_number_unsigned()) {
            *out = v.get<uint64_t>();
        } else if (v.is_number_float()) {
            // What a tool that reads numbers as doubles writes back: exact only up to 2^53.
            const double d = v.get<double>();
            // Written as a negated condition so that NaN fails too. The range tests come first
            // because converting a double outside the target's range is undefined. 5.0 passes, 5.5
            // does not.
            if (!(d >= 0 && d <= 9007199254740992.0 &&
                  d == static_cast<double>(static_cast<uint64_t>(d)))) {
                return fail(where, "the number " + v.dump() +
                                       " is not an exact integer (write 64-bit values as "
                                       "decimal strings, e.g. \"18446744073709551615\")");
            }
            *out = static_cast<uint64_t>(d);
        } else if (v.is_number_integer()) {
            const int64_t s = v.get<int64_t>();
            if (s < 0) {
                return fail(where, "negative value " + std::to_string(s));
            }
            *out = static_cast<uint64_t>(s);
        } else if (v.is_string()) {
            const std::string s = v.get<std::string>();
            // Text that starts with a digit is always read as a number, so "0x10" is never looked
            // up as a command name.
            if (cmd_names && !s.empty() && !std::isdigit(static_cast<unsigned char>(s[0]))) {
                const uint32_t id = __port_cmd_type_t_str2enum(s.c_str());
                if (id == 0) {
                    return fail(where, "no port command named " + s);
                }
                *out = id;
                return true;
            }
            char *end = nullptr;
            errno = 0;
            *out = std::strtoull(s.c_str(), &end, 0);
            // strtoull accepts empty text as 0 and wraps negative input to a large value without
            // an error, hence the separate tests. errno reports overflow, and was cleared above
            // because a success does not reset it.
            if (s.empty() || *end != '\0' || errno != 0 || s[0] == '-') {
                return fail(where, "not a number: \"" + s + "\"");
            }
        } else {
            return fail(where, "expected a number");
        }
        if (*out > max) {
            return fail(where, "value " + std::to_string(*out) + " does not fit " +
                                   std::to_string(width) + " bytes");
        }
        return true;
    }

    bool put_hex(const json &v, size_t at, uint32_t len, const std::string &where) {
        if (!v.is_string()) {
            return fail(where, "expected a hex string");
        }
        std::string err;
        auto bytes = parse_hex(v.get<std::string>(), &err);
        if (!bytes) {
            return fail(where, err);
        }
        // The length must match exactly; short input is not padded. The buffer is touched only
        // after the checks have passed.
        if (bytes->size() != len) {
            return fail(where, "expected " + std::to_string(len) + " bytes, got " +
                                   std::to_string(bytes->size()));
        }
        ensure(at + len);
        std::memcpy(buf.data() + at, bytes->data(), len);
        return true;
    }

    bool put_value(const json &field, const pc_tlv_tbl_t *tbl, const pc_tlv_row_t &row, size_t at,
                   const std::string &where) {
        // Serves both single fields and array elements. For an element, row is the array's row and
        // elem_size the width of one element.
        if (is_int_width(row.elem_size)) {
            const json *v = nullptr;
            // "value" wins over "name". The JSON form of a command id has both, so editing the
            // name alone changes nothing until "value" is removed.
            if (field.is_object() && field.contains("value")) {
                v = &field["value"];
            } else if (field.is_object() && field.contains("name")) {
                v = &field["name"];
            } else if (!field.is_object()) {
                v = &field;
            }
            if (v == nullptr) {
                return fail(where, "missing \"value\"");
            }
            uint64_t x = 0;
            const bool names = row.tag == kCmdIdTag && is_cmd_header(tbl);
            if (!parse_int(*v, row.elem_size, names, where, &x)) {
                return false;
            }
            ensure(at + row.elem_size);
            store_uint(buf.data() + at, row.elem_size, x);
            return true;
        }
        if (!field.is_object() || !field.contains("hex")) {
            return fail(where, "missing \"hex\"");
        }
        return put_hex(field["hex"], at, row.elem_size, where);
    }

    // A field names its row by "tag", by "field" (its name), or by both, which must agree.
    bool check_tag(const json &field, const pc_tlv_tbl_t *tbl, uint32_t tag,
                   const std::string &where) {
        if (!field.is_object() || (!field.contains("tag") && !field.contains("field"))) {
            return fail(where, "missing \"tag\" or \"field\"");
        }
        const char *name = field_name(tbl, tag);
        const std::string expected =
            "tag " + std::to_string(tag) + (name != nullptr ? std::string(" (") + name + ")" : "");
        if (field.contains("field")) {
            const json &f = field["field"];
            if (!f.is_string()) {
                return fail(where, "\"field\" must be a field name");
            }
            // The name is looked up in this record's table, so an unknown name and a known name in
            // the wrong place get different messages.
            const auto t = field_tag(tbl, f.get<std::string>());
            if (!t) {
                return fail(where, "record " + type_of(tbl) + " has no field named \"" +
                                       f.get<std::string>() + "\"; expected " + expected);
            }
            if (*t != tag) {
                return fail(where, "expected " + expected + ", found field " +
                                       f.get<std::string>() + " (tag " + std::to_string(*t) + ")");
            }
        }
        if (field.contains("tag")) {
            uint64_t t = 0;
            // Goes through parse_int, so a tag may also be given as text such as "0x12".
            if (!parse_int(field["tag"], 4, false, where, &t)) {
                return false;
            }
            if (t != tag) {
                return fail(where, "expected " + expected + ", found tag " + std::to_string(t));
            }
        }
        return true;
    }

    // For a fixed array count_expected comes from the table and must be met exactly. For a counted
    // one it is unused, and the number given is compared with the count field later.
    bool array(const json &field, const pc_tlv_tbl_t *tbl, const pc_tlv_row_t &row, size_t at,
               uint32_t count_expected, bool fixed, const std::string &where) {
        const uint32_t w = row.elem_size;
        // The counterpart of the joined hex that node_json writes for byte arrays. Without "hex",
        // such an array can still be given as "elements".
        if (row.sub_tbl == nullptr && w == 1 && field.contains("hex")) {
            std::string err;
            if (!field["hex"].is_string()) {
                return fail(where, "expected a hex string");
            }
            auto bytes = parse_hex(field["hex"].get<std::string>(), &err);
            if (!bytes) {
                return fail(where, err);
            }
            if (fixed && bytes->size() != count_expected) {
                return fail(where, "expected " + std::to_string(count_expected) + " bytes, got " +
                                       std::to_string(bytes->size()));
            }
            ensure(at + bytes->size());
            if (!bytes->empty()) {
                std::memcpy(buf.data() + at, bytes->data(), bytes->size());
            }
            return count_ok(tbl, row, at, static_cast<uint32_t>(bytes->size()), fixed, where);
        }
        if (!field.contains("elements") || !field["elements"].is_array()) {
            return fail(where, "missing \"elements\"");
        }
        const json &elems = field["elements"];
        if (fixed && elems.size() != count_expected) {
            return fail(where, "expected " + std::to_string(count_expected) + " elements, got " +
                                   std::to_string(elems.size()));
        }
        for (size_t i = 0; i < elems.size(); ++i) {
            const std::string at_i = where + "[" + std::to_string(i) + "]";
            // Elements lie one after another at the row's element size: with w 4 and at 8, element
            // 2 goes to offset 16.
            const size_t elem_at = at + i * w;
            if (row.sub_tbl != nullptr) {
                if (!record(row.sub_tbl, elems[i], elem_at, at_i)) {
                    return false;
                }
            } else if (!put_value(elems[i], tbl, row, elem_at, at_i)) {
                return false;
            }
        }
        return count_ok(tbl, row, at, static_cast<uint32_t>(elems.size()), fixed, where);
    }

    // Only notes the number of elements for a counted array. The count field may not have been
    // written yet at this point, so the comparison waits until record has filled every row.
    bool count_ok(const pc_tlv_tbl_t *, const pc_tlv_row_t &row, size_t at, uint32_t n, bool fixed,
                  const std::string &where) {
        (void)at;
        if (fixed || row.count == nullptr) {
            return true;
        }
        pending.push_back({&row, n, where});
        return true;
    }

    // A counted array whose number of elements awaits comparison; where is kept so that the
    // message names the array and not the record.
    struct Pending {
        const pc_tlv_row_t *row;
        uint32_t n;
        std::string where;
        size_t record_at = 0;
    };
    std::vector<Pending> pending;

    bool record(const pc_tlv_tbl_t *tbl, const json &rec, size_t base, const std::string &where) {
        if (!rec.is_object() || !rec.contains("fields") || !rec["fields"].is_array()) {
            return fail(where, "expected a record with \"fields\"");
        }
        if (rec.contains("type") && rec["type"].is_string() &&
            rec["type"].get<std::string>() != type_of(tbl)) {
            return fail(where, "expected record " + type_of(tbl) + ", found " +
                                   rec["type"].get<std::string>());
        }
        // Makes room for the whole fixed part up front, so the count callbacks below can read the
        // record even where no field wrote to it.
        ensure(base + tbl->struct_size);
        const json &fields = rec["fields"];
        size_t i = 0;
        // Entries before this index belong to enclosing records that are still being filled.
        // Nested records must leave them alone, so this level checks and removes only its own.
        const size_t first_pending = pending.size();
        // Fields must come in table order, one for each row. A missing, extra or swapped field is
        // an error, never a default.
        for (const pc_tlv_row_t *row = pc_tlv_tbl_rows(tbl); !pc_tlv_row_is_end(row); ++row, ++i) {
            const char *fname = field_name(tbl, row->tag);
            const std::string w =
                where + "." + (fname != nullptr ? std::string(fname) : std::to_string(row->tag));
            if (i >= fields.size()) {
                return fail(w, "missing field (record " + type_of(tbl) + " has more rows)");
            }
            const json &field = fields[i];
            if (!check_tag(field, tbl, row->tag, w)) {
                return false;
            }
            const size_t at = base + row->offset;
            bool ok = true;
            switch (row->kind) {
                case PC_TLV_KIND_SINGLE:
                    ok = row->sub_tbl != nullptr ? record(row->sub_tbl, field, at, w)
                                                 : put_value(field, tbl, *row, at, w);
                    break;
                case PC_TLV_KIND_FIXED:
                    // The number of elements follows from the row: total 12 with elem_size 4 gives
                    // 3. The test avoids dividing by zero.
                    ok = array(field, tbl, *row, at,
                               row->elem_size ? row->total / row->elem_size : 0, true, w);
                    break;
                case PC_TLV_KIND_COUNTED:
                    ok = array(field, tbl, *row, at, 0, false, w);
                    break;
                case PC_TLV_KIND_USER:
                    ok = user(field, at, w);
                    break;
                default:
                    ok = fail(w, "row kind " + std::to_string(row->kind) + " is not supported");
            }
            if (!ok) {
                return false;
            }
        }
        if (i < fields.size()) {
            return fail(where, "more fields than record " + type_of(tbl) + " has rows");
        }
        // Every counted array of this record must agree with its count field.
        for (size_t k = first_pending; k < pending.size(); ++k) {
            const Pending &p = pending[k];
            // The callback reads the count from the packed record itself, so it gets the record's
            // start, not the array's. It runs after the loop, when the count field is certain to
            // be in place.
            const uint32_t n = p.row->count(buf.data() + base);
            if (n != p.n) {
                return fail(p.where, "the count field says " + std::to_string(n) + " but " +
                                         std::to_string(p.n) + " elements are given");
            }
        }
        pending.resize(first_pending);
        return true;
    }

    bool user(const json &field, size_t at, const std::string &where) {
        if (!field.contains("record")) {
            return fail(where, "a user-defined field needs its \"record\"");
        }
        const json &rec = field["record"];
        if (!rec.is_object() || !rec.contains("type") || !rec["type"].is_string()) {
            return fail(where, "the record needs its \"type\"");
        }
        const std::string type = rec["type"].get<std::string>();
        // The type name selects the table here because the command id is not known until the
        // record has been built.
        const pc_tlv_tbl_t *tbl = cmd_record_table_by_type(type);
        if (tbl == nullptr) {
            return fail(where, "no port command record named " + type);
        }
        if (!record(tbl, rec, at, where)) {
            return false;
        }
        // The id is the first big-endian word of the record just written. Looking it up again
        // catches a type and an id that do not belong together, which would otherwise decode by a
        // different table than the one used to pack.
        const uint32_t id = pc::load_be32(buf.data() + at);
        if (cmd_record_table(id) != tbl) {
            const pc_tlv_tbl_t *want = cmd_record_table(id);
            return fail(where, "command id " + std::to_string(id) + " is carried by " +
                                   (want != nullptr ? type_of(want) : "no record") + ", not " +
                                   type);
        }
        return true;
    }
};

}  // namespace

// The reference is to this thread's slot, so a later failure on the same thread changes what it
// shows. Copy it to keep it.
const RecordFault &last_record_fault() {
    return t_record_fault;
}

void clear_record_fault() {
    t_record_fault = RecordFault{};
}

// On failure buf may already have grown and hold part of the record, so its contents should be
// discarded. Paths in messages start with the type name of tbl.
bool json_to_record(const pc_tlv_tbl_t *tbl, const json &record, size_t base,
                    std::vector<uint8_t> &buf, std::string *error) {
    Builder b{buf, error, {}};
    return b.record(tbl, record, base, type_of(tbl));
}

}  // namespace pcctl
