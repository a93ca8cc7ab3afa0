/*
 * Turns binary payloads into a report of text and JSON, and builds payloads back from that JSON.
 * decode_payload and encode_payload look a type up among the named payloads first and among the
 * descriptor tables second. Decoders walk the bytes with a Decoder, which adds to the caller's
 * Report, and stop at the first fault. Encoders lay the request structure out in a byte vector and
 * give it to the library to serialise. Templates use both directions: a zero skeleton is encoded
 * and decoded again, and is handed out only if nothing was lost on the way.
 */
#include "payloads.h"

#include "commands.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bytes_io.h"
#include "codex.h"
#include "names.h"
#include "pc_bytes.h"
#include "pc_fcot.h"
#include "pc_port_cmd.h"
#include "pc_zel.h"
#include "registry.h"

namespace pcctl {

namespace {

// ---- decoding helpers ----

struct Decoder {
    // Both members are references, so the payload and the report must outlive the Decoder. The
    // decoders below create it on the stack around their own arguments.
    const std::vector<uint8_t> &p;
    Report &r;

    // Offsets are 32-bit throughout, which assumes payloads below 4 GiB.
    uint32_t size() const { return static_cast<uint32_t>(p.size()); }

    // The offset column is six digits and two spaces, and each depth level adds two more spaces.
    // The buffer also holds a ten-digit offset, which only pushes the text to the right.
    void line(uint32_t offset, int depth, const std::string &text) {
        char head[16];
        std::snprintf(head, sizeof head, "%6u  ", offset);
        r.text += head;
        r.text.append(static_cast<size_t>(depth) * 2, ' ');
        r.text += text;
        r.text += '\n';
    }

    // Only records the fault. The caller has to return afterwards, since a second call would
    // overwrite the first fault.
    void fault(uint32_t status, uint32_t offset, const std::string &where) {
        r.status = status;
        r.fault_offset = offset;
        r.fault_where = where;
    }

    // A 32-bit framing word; false (with a truncation fault) when the bytes are not there.
    bool word(uint32_t at, const std::string &name, uint32_t *out, int depth = 0) {
        // The order of the tests matters: the subtraction is unsigned and would wrap if at lay
        // past the end. At offset 4 of a 6-byte payload 2 bytes are left, so the word is reported
        // as truncated.
        if (at > size() || size() - at < 4) {
            fault(CODEX_E_TRUNCATED, at, name);
            return false;
        }
        *out = pc::load_be32(p.data() + at);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s  u32 0x%08x %u", name.c_str(), *out, *out);
        line(at, depth, buf);
        return true;
    }

    // One record of `tbl` from `at`, bounded by `len` bytes; prints it under `title`.
    bool record(const pc_tlv_tbl_t *tbl, uint32_t at, uint32_t len, const std::string &title,
                json *out, uint32_t *consumed, int depth = 0) {
        // An empty title: the record stands alone, under its own type name.
        if (!title.empty()) {
            line(at, depth, title);
            ++depth;
        }
        // The last argument is the record's place in the payload. The fault offset that comes back
        // is stored as it is and printed as an offset into the whole payload, so it must not count
        // from the start of the record.
        Decoded d = decode_record(tbl, p.data() + at, len, at);
        // The tree is printed and converted before the status is tested, so a record that fails
        // halfway still shows the fields read so far. On failure consumed is left untouched, and
        // callers must not advance by it.
        print_tree(r.text, d.root, depth);
        *out = tree_to_json(d.root);
        if (!d.ok()) {
            fault(d.status, d.fault_offset, title.empty() ? std::string(tbl->type_name) : title);
            return false;
        }
        *consumed = d.consumed;
        return true;
    }

    // Something the decoded form does not carry: `length` bytes at `offset` (none: -1).
    void drop(const std::string &what, int64_t offset = -1, int64_t length = -1) {
        // Kept twice, as text and as a JSON object, and the two lists must grow together because
        // report_json tests one and writes the other. Anything recorded here makes
        // template_payload reject the skeleton.
        r.dropped.push_back(what);
        json j = json::object();
        j["what"] = what;
        if (offset >= 0) {
            j["offset"] = offset;
        }
        if (length >= 0) {
            j["length"] = length;
        }
        r.dropped_json.push_back(std::move(j));
    }
    // Unlike drop, a note does not count as a loss: template_payload accepts a report that has
    // notes.
    void note(const std::string &what) { r.notes.push_back(what); }

    // Does nothing when the payload ends exactly at this point. With 20 bytes and at equal to 16
    // it records 4 bytes at offset 16.
    void trailing(uint32_t at, const std::string &after) {
        if (at < size()) {
            drop(std::to_string(size() - at) + " bytes at offset " + std::to_string(at) +
                     " after " + after,
                 at, size() - at);
        }
    }
};

// ---- encoding helpers ----

using to_tlv_fn = uint32_t (*)(const void *, uint8_t **, uint32_t *, uint32_t, uint32_t *,
                               uint32_t);

// Finds a table's own encoder by name at run time: port_cmd_uint32_tbl leads to
// port_cmd_uint32_to_tlv. It relies on every exported table name ending in the four characters
// "_tbl". The cast is unchecked, so a symbol of that name must have the signature of to_tlv_fn.
// Null means there is no such symbol, and encode_record then uses the general engine.
to_tlv_fn family_encoder(const pc_tlv_tbl_t *tbl) {
    const char *name = table_name(tbl);
    if (name == nullptr) {
        return nullptr;
    }
    std::string fn(name);
    fn.resize(fn.size() - 4);  // "_tbl"
    fn += "_to_tlv";
    return reinterpret_cast<to_tlv_fn>(dlsym(RTLD_DEFAULT, fn.c_str()));
}

// Has to come before a read of doc[key] on a constant document, where the operator requires the
// key to exist. The error pointer may be null, here and in the other helpers.
bool need(const json &doc, const char *key, std::string *error) {
    if (!doc.is_object() || !doc.contains(key)) {
        if (error != nullptr) {
            *error = std::string("missing \"") + key + "\"";
        }
        return false;
    }
    return true;
}

bool get_u32(const json &doc, const char *key, uint32_t *out, std::string *error) {
    if (!need(doc, key, error)) {
        return false;
    }
    // A number, or a text with one (decimal or 0x hex), as the fields take them.
    const json &v = doc[key];
    uint64_t x = 0;
    // A number parsed from text without a sign is stored as unsigned, but one assigned from an int
    // in C++ is stored as signed. payload_skeleton sets its counts that way, so without the second
    // half the templates would be refused. A fraction such as 1.0 is neither and fails.
    bool ok = v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
    if (ok) {
        x = v.get<uint64_t>();
    } else if (v.is_string()) {
        const std::string t = v.get<std::string>();
        char *end = nullptr;
        errno = 0;
        x = std::strtoull(t.c_str(), &end, 0);
        // The whole text must be the number. A sign is refused because strtoull would accept "-1"
        // and wrap it. Base 0 reads "0x10" as 16 and "010" as 8.
        ok = !t.empty() && t[0] != '-' && t[0] != '+' && *end == '\0' && errno == 0;
    }
    if (!ok || x > 0xFFFFFFFFu) {
        if (error != nullptr) {
            *error = std::string("\"") + key + "\" must be a 32-bit unsigned number";
        }
        return false;
    }
    *out = static_cast<uint32_t>(x);
    return true;
}

// The list must be exactly as long as the count already read from the document. This also bounds
// the encoders' buffers: a huge count with a short list fails here, before any memory is sized by
// it. The result points into doc and is valid as long as doc is left unchanged.
bool get_list(const json &doc, const char *key, const json **out, uint32_t count,
              std::string *error) {
    if (!need(doc, key, error)) {
        return false;
    }
    if (!doc[key].is_array()) {
        if (error != nullptr) {
            *error = std::string("\"") + key + "\" must be a list";
        }
        return false;
    }
    if (doc[key].size() != count) {
        if (error != nullptr) {
            *error = "\"count\" is " + std::to_string(count) + " but \"" + key + "\" holds " +
                     std::to_string(doc[key].size());
        }
        return false;
    }
    *out = &doc[key];
    return true;
}

// Returns false in every case, so that an encoder can end with "st == 0 || library_failed(...)".
bool library_failed(const char *fn, uint32_t status, std::string *error) {
    if (error != nullptr) {
        *error = std::string(fn) + " failed: " + status_text(status);
    }
    return false;
}

// ---- interface configuration ----

void decode_if_cfg_form(const std::vector<uint8_t> &payload, Report &r, bool verify) {
    Decoder d{payload, r};
    uint32_t n = 0;
    uint32_t word = 0;
    // The second word is not read after the first has failed, so the reported fault stays at the
    // first missing word.
    if (!d.word(0, "count", &n) || !d.word(4, "request word", &word)) {
        return;
    }
    r.doc["count"] = n;
    r.doc["word"] = word;
    json entries = json::array();
    uint32_t at = 8;
    for (uint32_t i = 0; i < n; ++i) {
        json e;
        uint32_t used = 0;
        const bool ok = d.record(&port_cmd_if_cfg_intf_entry_tbl, at, d.size() - at,
                                 "entry " + std::to_string(i), &e, &used);
        // Stored before ok is tested, so the JSON of a failed decode includes the part of the
        // entry that was read.
        entries.push_back(std::move(e));
        if (!ok) {
            r.doc["entries"] = std::move(entries);
            return;
        }
        // Entries vary in length with their commands, so the next one can be found only from what
        // this one used.
        at += used;
    }
    r.doc["entries"] = std::move(entries);
    // The plain form may end after its entries. The verify form goes on even with no bytes left,
    // because there the list is part of the payload.
    if (!verify && at == d.size()) {
        return;
    }
    json list;
    uint32_t used = 0;
    if (verify) {
        if (!d.record(&port_cfg_aff_intf_list_tbl, at, d.size() - at, "affected interfaces", &list,
                      &used)) {
            r.doc["list"] = std::move(list);
            return;
        }
    } else {
        // The plain decoder ignores the list; show it when it is one.
        Decoded l =
            decode_record(&port_cfg_aff_intf_list_tbl, payload.data() + at, d.size() - at, at);
        // This branch calls decode_record directly and not d.record, since bytes that are no list
        // are not a fault in the plain form. They are recorded as dropped and the report stays
        // valid.
        if (!l.ok()) {
            d.trailing(at,
                       "the last entry (not an interface list; the plain decoder ignores "
                       "them)");
            return;
        }
        d.line(at, 0, "affected interfaces (the plain decoder ignores them)");
        print_tree(r.text, l.root, 1);
        list = tree_to_json(l.root);
        used = l.consumed;
        d.note("the plain form's decoder ignores the affected interface list at offset " +
               std::to_string(at));
    }
    r.doc["list"] = std::move(list);
    d.trailing(at + used, "the interface list");
}

void decode_if_cfg(const std::vector<uint8_t> &p, Report &r) {
    decode_if_cfg_form(p, r, false);
}
void decode_if_cfg_verify(const std::vector<uint8_t> &p, Report &r) {
    decode_if_cfg_form(p, r, true);
}

// Lays out the request structure that the library encoders read: the count at 0, the request word
// at 4, the entries from 8 and the interface list right after the last entry. The vector starts
// with the 8 header bytes, and json_to_record fills in the rest at the given position.
bool build_if_cfg(const json &doc, std::vector<uint8_t> &req, std::string *error) {
    uint32_t n = 0;
    uint32_t word = 0;
    const json *entries = nullptr;
    if (!get_u32(doc, "count", &n, error) || !get_u32(doc, "word", &word, error) ||
        !get_list(doc, "entries", &entries, n, error)) {
        return false;
    }
    req.assign(8, 0);
    pc::store_be32(req.data(), n);
    pc::store_be32(req.data() + 4, word);
    size_t at = 8;
    for (uint32_t i = 0; i < n; ++i) {
        if (!json_to_record(&port_cmd_if_cfg_intf_entry_tbl, (*entries)[i], at, req, error)) {
            if (error != nullptr) {
                *error = "entry " + std::to_string(i) + ": " + *error;
            }
            return false;
        }
        // An entry takes 12 bytes plus 50 for each command. The size is read back from the record
        // just written, so this must follow json_to_record. With entries of one and two commands,
        // the first is at 8, the second at 70 and the list at 182.
        at += 12 + size_t{50} * port_cmd_if_cfg_intf_entry_get_sz(req.data() + at);
    }
    if (doc.contains("list")) {
        if (!json_to_record(&port_cfg_aff_intf_list_tbl, doc["list"], at, req, error)) {
            if (error != nullptr) {
                *error = "list: " + *error;
            }
            return false;
        }
    } else {
        // The request ends in a list in either case, here one whose 4-byte count is zero.
        req.resize(at + 4, 0);  // the empty list
    }
    return true;
}

bool encode_if_cfg_form(const json &doc, std::vector<uint8_t> &out, std::string *error,
                        bool verify) {
    std::vector<uint8_t> req;
    if (!build_if_cfg(doc, req, error)) {
        return false;
    }
    uint8_t *payload = nullptr;
    uint32_t len = 0;
    const uint32_t st =
        verify ? pc_port_cmd_if_cfg_verify_struct_to_payload(req.data(), 0, &payload, &len)
               : pc_port_cmd_if_cfg_struct_to_payload(req.data(), 0, &payload, &len);
    // out is assigned only on success and keeps its old contents on failure. The library allocates
    // the buffer and it is released here on both paths; free accepts null.
    if (st == 0 && payload != nullptr) {
        out.assign(payload, payload + len);
    }
    std::free(payload);
    return st == 0 ? true
                   : library_failed(verify ? "pc_port_cmd_if_cfg_verify_struct_to_payload"
                                           : "pc_port_cmd_if_cfg_struct_to_payload",
                                    st, error);
}

bool encode_if_cfg(const json &d, std::vector<uint8_t> &o, std::string *e) {
    return encode_if_cfg_form(d, o, e, false);
}
bool encode_if_cfg_verify(const json &d, std::vector<uint8_t> &o, std::string *e) {
    return encode_if_cfg_form(d, o, e, true);
}

// ---- queue-index map request ----

void decode_vqi_map_req(const std::vector<uint8_t> &payload, Report &r) {
    // Reads a count and then that many elements, each a 2-byte tag, a 2-byte length and its
    // contents. The length, not the record inside, decides where the next element starts, so
    // unknown and repeated elements can be stepped over.
    Decoder d{payload, r};
    uint32_t count = 0;
    if (!d.word(0, "element count", &count)) {
        return;
    }
    r.doc["count"] = count;
    uint32_t at = 4;
    bool seen41 = false;
    for (uint32_t i = 0; i < count; ++i) {
        // The subtraction cannot wrap: at starts at 4 once the count has been read, and moves on
        // only over contents already found to lie inside the payload.
        if (d.size() - at < 4) {
            d.fault(CODEX_E_TRUNCATED, at, "element " + std::to_string(i) + " header");
            return;
        }
        const uint16_t tag = pc::load_be16(payload.data() + at);
        const uint16_t len = pc::load_be16(payload.data() + at + 2);
        const uint32_t contents = at + 4;
        const std::string title = "element " + std::to_string(i) + ": tag " + std::to_string(tag) +
                                  ", length " + std::to_string(len);
        // The fault is placed at the element's header, since it is the length there that reaches
        // past the end.
        if (d.size() - contents < len) {
            d.line(at, 0, title);
            d.fault(CODEX_E_TRUNCATED, at, "element " + std::to_string(i) + " contents");
            return;
        }
        const char *key = tag == 40   ? "word"
                          : tag == 41 ? "if_index_map"
                          : tag == 42 ? "vqi_map"
                                      : nullptr;
        // The first element of a kind wins. A later one with the same tag, or one with an unknown
        // tag, is recorded as dropped and is no fault. The dropped length is 4 more than the
        // contents because it includes the header.
        if (key == nullptr || r.doc.contains(key)) {
            d.line(at, 0, title + (key == nullptr ? " (skipped)" : " (repeated, skipped)"));
            d.drop("element tag " + std::to_string(tag) + " at offset " + std::to_string(at) +
                       " (" + std::to_string(len) + " bytes): " +
                       (key == nullptr ? "not a request element, skipped"
                                       : "repeated element, not shown"),
                   at, 4 + int64_t{len});
        } else if (tag == 40) {
            d.line(at, 0, title);
            uint32_t w = 0;
            // The result of d.word below can be ignored only because the length has been checked
            // to be 4 and the contents are known to be present.
            if (len != 4) {
                d.fault(CODEX_E_BAD_WIDTH, at, title);
                return;
            }
            d.word(contents, "request word", &w, 1);
            r.doc["word"] = w;
        } else {
            if (tag == 42 && !seen41) {
                d.note(
                    "element 42 comes before element 41: the library's decoder refuses "
                    "that order and its encoder writes 41 first");
            }
            seen41 = seen41 || tag == 41;
            json rec;
            uint32_t used = 0;
            const pc_tlv_tbl_t *tbl = tag == 41 ? &if_index_vqi_map_info_tbl : &vqi_map_info_tbl;
            // Bounded by the element's length and not by the rest of the payload, so a record with
            // a wrong count cannot read into the next element.
            const bool ok = d.record(tbl, contents, len, title, &rec, &used);
            r.doc[key] = std::move(rec);
            if (!ok) {
                return;
            }
            // A record may be shorter than its element. For a length of 20 with 14 bytes used, the
            // 6 left over are recorded, and the walk still continues at the end of the element.
            if (used != len) {
                d.drop(std::to_string(len - used) + " bytes at offset " +
                           std::to_string(contents + used) + " inside element " +
                           std::to_string(tag) + " after its record",
                       contents + used, len - used);
            }
        }
        at = contents + len;
    }
    d.trailing(at, "the last element");
}

// Does not read "count": the document needs the word and both maps, and the library writes the
// framing. The request holds the word at 0, the interface map at 4 and the queue map directly
// behind it.
bool encode_vqi_map_req(const json &doc, std::vector<uint8_t> &out, std::string *error) {
    uint32_t word = 0;
    if (!get_u32(doc, "word", &word, error) || !need(doc, "if_index_map", error) ||
        !need(doc, "vqi_map", error)) {
        return false;
    }
    std::vector<uint8_t> req(8, 0);
    pc::store_be32(req.data(), word);
    if (!json_to_record(&if_index_vqi_map_info_tbl, doc["if_index_map"], 4, req, error)) {
        return false;
    }
    // The 8 bytes are the word and the interface map's own count, and each of its entries takes
    // 10. With two entries the queue map starts at 28. The size getter reads the map written just
    // above, so the two steps cannot change places.
    const size_t vqi_at = 8 + size_t{10} * if_index_vqi_map_info_get_sz(req.data() + 4);
    if (!json_to_record(&vqi_map_info_tbl, doc["vqi_map"], vqi_at, req, error)) {
        return false;
    }
    uint8_t *payload = nullptr;
    uint32_t len = 0;
    uint32_t used = 0;
    const uint32_t st =
        ldi_alloc_if_index_vqi_map_req_struct_to_tlv(req.data(), &payload, &len, 0, &used);
    if (st == 0 && payload != nullptr) {
        // The bytes to copy are given by used, which the encoder sets through its last argument,
        // and not by len as in the other requests.
        out.assign(payload, payload + used);
    }
    std::free(payload);
    return st == 0 || library_failed("ldi_alloc_if_index_vqi_map_req_struct_to_tlv", st, error);
}

// ---- security tag ----

constexpr uint32_t kZelRecordSize = 100;

void decode_zel_req(const std::vector<uint8_t> &payload, Report &r) {
    Decoder d{payload, r};
    uint32_t n = 0;
    if (!d.word(0, "count", &n)) {
        return;
    }
    r.doc["count"] = n;
    json records = json::array();
    uint32_t at = 4;
    uint32_t i = 0;
    // As the receiver does: stop at the count or when the payload is used up.
    for (; i < n && at < d.size(); ++i) {
        json rec;
        uint32_t used = 0;
        const bool ok = d.record(&zel_dev_cfg_intf_tbl, at, d.size() - at,
                                 "record " + std::to_string(i), &rec, &used);
        records.push_back(std::move(rec));
        // The partly read record is already in the list, and the report is completed with it
        // before leaving.
        if (!ok) {
            r.doc["records"] = std::move(records);
            return;
        }
        at += used;
    }
    r.doc["records"] = std::move(records);
    // A payload that ends between records is reported as a loss and not as a fault. With a count
    // of 3 and bytes for one record, the text says that records 1 to 2 are missing.
    if (i < n) {
        d.drop("records " + std::to_string(i) + " to " + std::to_string(n - 1) +
               ": the payload ends after " + std::to_string(i) +
               " records (the receiver leaves them zero)");
    }
    d.trailing(at, "the last record");
}

bool encode_zel_req(const json &doc, std::vector<uint8_t> &out, std::string *error) {
    uint32_t n = 0;
    const json *records = nullptr;
    if (!get_u32(doc, "count", &n, error) || !get_list(doc, "records", &records, n, error)) {
        return false;
    }
    // In the request structure the records stand at a fixed distance, unlike in the payload:
    // record 2 begins at 4 + 2 * 100 = 204. get_list has matched n to the list, so the size
    // follows what the document really holds.
    std::vector<uint8_t> req(4 + size_t{kZelRecordSize} * n, 0);
    pc::store_be32(req.data(), n);
    for (uint32_t i = 0; i < n; ++i) {
        if (!json_to_record(&zel_dev_cfg_intf_tbl, (*records)[i], 4 + size_t{kZelRecordSize} * i,
                            req, error)) {
            if (error != nullptr) {
                *error = "record " + std::to_string(i) + ": " + *error;
            }
            return false;
        }
    }
    uint8_t *payload = nullptr;
    uint32_t len = 0;
    const uint32_t st = pc_zel_dev_if_cfg_req_struct_to_payload(
        reinterpret_cast<const pc_zel_dev_if_cfg_req_t *>(req.data()), 0, &payload, &len);
    if (st == 0 && payload != nullptr) {
        out.assign(payload, payload + len);
    }
    // This buffer goes back through allocmon_free, while the other encoders here use free. The two
    // must not be exchanged, since memory has to return to the allocator it came from.
    if (payload != nullptr) {
        allocmon_free(payload);
    }
    return st == 0 || library_failed("pc_zel_dev_if_cfg_req_struct_to_payload", st, error);
}

struct SectionPart {
    const char *name;
    const pc_tlv_tbl_t *tbl;
};

// The order of the rows is the order in the payload. Nothing in the bytes says which part comes
// next, so decoder and encoder both pick the table by position alone. Moving or inserting a row
// changes the format for both.
const std::vector<SectionPart> &section_parts() {
    static const std::vector<SectionPart> parts{
        {"command header", &zel_dev_cmd_tbl},
        {"enable", &zel_dev_zel_enable_cfg_tbl},
        {"L2 encryption", &zel_dev_l2_encrypt_cfg_tbl},
        {"L3 encryption", &zel_dev_l3_encrypt_cfg_tbl},
        {"drop packets", &zel_dev_drop_pkt_cfg_tbl},
        {"group tag", &zel_dev_sgt_cfg_tbl},
        {"SPI", &zel_dev_spi_tbl},
        {"capability", &zel_dev_capability_tbl},
    };
    return parts;
}

void decode_zel_section(const std::vector<uint8_t> &payload, Report &r) {
    Decoder d{payload, r};
    const auto &parts = section_parts();
    json out = json::array();
    uint32_t at = 0;
    size_t i = 0;
    // Ends when the payload is used up or after the last known part, whichever comes first. The
    // value of i afterwards tells the two cases apart.
    for (; i < parts.size() && at < d.size(); ++i) {
        json rec;
        uint32_t used = 0;
        const bool ok = d.record(parts[i].tbl, at, d.size() - at, parts[i].name, &rec, &used);
        out.push_back(json{{"part", parts[i].name}, {"record", std::move(rec)}});
        if (!ok) {
            r.doc["parts"] = std::move(out);
            return;
        }
        at += used;
    }
    r.doc["parts"] = std::move(out);
    // If the payload ends after the second part, the text names the parts from "L2 encryption" to
    // capability and says that the payload ends after "enable". An empty payload needs its own
    // wording, because there is no part before index 0.
    if (i < parts.size()) {
        d.drop(std::string("parts ") + parts[i].name + " to capability: the payload ends after " +
               (i == 0 ? std::string("no part") : std::string(parts[i - 1].name)) +
               " (the receiver leaves them zero)");
    }
    d.trailing(at, "the capability part (the receiver ignores them)");
}

bool encode_zel_section(const json &doc, std::vector<uint8_t> &out, std::string *error) {
    if (!need(doc, "parts", error)) {
        return false;
    }
    if (!doc["parts"].is_array()) {
        if (error != nullptr) {
            *error = "\"parts\" must be a list";
        }
        return false;
    }
    const auto &parts = section_parts();
    const json &given = doc["parts"];
    // Must be tested before the loop, which indexes parts with the positions of the given list.
    // Fewer parts are allowed and give a shorter payload.
    if (given.size() > parts.size()) {
        if (error != nullptr) {
            *error = "a section has at most " + std::to_string(parts.size()) + " parts";
        }
        return false;
    }
    out.clear();
    for (size_t i = 0; i < given.size(); ++i) {
        const json &part = given[i];
        // Only "record" is read. The "part" label that the decoder writes is not compared, so a
        // list in another order is encoded with the table of its position.
        if (!part.is_object() || !part.contains("record")) {
            if (error != nullptr) {
                *error = std::string("part ") + parts[i].name + ": missing \"record\"";
            }
            return false;
        }
        // Each part is built and encoded in vectors of its own and then appended. If a later part
        // fails, out keeps the earlier ones, so a caller must not use it after a false result.
        std::vector<uint8_t> rec;
        std::vector<uint8_t> enc;
        if (!json_to_record(parts[i].tbl, part["record"], 0, rec, error) ||
            !encode_record(parts[i].tbl, rec, enc, error)) {
            if (error != nullptr) {
                *error = std::string("part ") + parts[i].name + ": " + *error;
            }
            return false;
        }
        out.insert(out.end(), enc.begin(), enc.end());
    }
    return true;
}

// ---- transceiver ----

constexpr uint32_t kFcotEntrySize = 420;

void decode_fcot_form(const std::vector<uint8_t> &payload, Report &r, bool remote) {
    Decoder d{payload, r};
    uint32_t n = 0;
    if (!d.word(0, "count", &n)) {
        return;
    }
    r.doc["count"] = n;
    // The decoder goes by the type the user asked for and does not look at the interface index.
    // The encoder in the library works the other way round, which is why encode_fcot_form compares
    // the two.
    const pc_tlv_tbl_t *tbl = remote ? &rim_eth_port_fcot_info_tbl : &eth_port_fcot_info_tbl;
    json entries = json::array();
    uint32_t at = 4;
    for (uint32_t i = 0; i < n; ++i) {
        json rec;
        uint32_t used = 0;
        const bool ok = d.record(tbl, at, d.size() - at, "entry " + std::to_string(i), &rec, &used);
        entries.push_back(std::move(rec));
        if (!ok) {
            r.doc["entries"] = std::move(entries);
            return;
        }
        at += used;
    }
    r.doc["entries"] = std::move(entries);
    d.trailing(at, "the last entry");
}

void decode_fcot(const std::vector<uint8_t> &p, Report &r) {
    decode_fcot_form(p, r, false);
}
void decode_fcot_rim(const std::vector<uint8_t> &p, Report &r) {
    decode_fcot_form(p, r, true);
}

bool encode_fcot_form(const json &doc, std::vector<uint8_t> &out, std::string *error, bool remote) {
    uint32_t n = 0;
    const json *entries = nullptr;
    if (!get_u32(doc, "count", &n, error) || !get_list(doc, "entries", &entries, n, error)) {
        return false;
    }
    const pc_tlv_tbl_t *tbl = remote ? &rim_eth_port_fcot_info_tbl : &eth_port_fcot_info_tbl;
    // Both forms use the same distance of 420 bytes between entries, so entry 1 starts at 424.
    std::vector<uint8_t> req(4 + size_t{kFcotEntrySize} * n, 0);
    pc::store_be32(req.data(), n);
    for (uint32_t i = 0; i < n; ++i) {
        const size_t at = 4 + size_t{kFcotEntrySize} * i;
        if (!json_to_record(tbl, (*entries)[i], at, req, error)) {
            if (error != nullptr) {
                *error = "entry " + std::to_string(i) + ": " + *error;
            }
            return false;
        }
        // The encoder picks the tables by the interface's type: say when that is not the
        // form asked for.
        uint8_t type = 0;
        const uint32_t ifx = pc::load_be32(req.data() + at);
        (void)if_index_get_type(ifx, &type);
        // True for a mismatch in either direction. It only prints a warning to standard error, and
        // encoding goes on with the tables that the interface selects.
        if ((type == IF_INDEX_TYPE_REMOTE_UNIT) != remote) {
            std::fprintf(stderr,
                         "pcctl: entry %u: interface 0x%08x has type %u; the encoder uses the "
                         "%s tables for it\n",
                         i, ifx, type, remote ? "local" : "remote-unit");
        }
    }
    uint8_t *payload = nullptr;
    uint32_t len = 0;
    const uint32_t st = pc_port_fcot_info_req_struct_to_payload(
        reinterpret_cast<const pc_port_fcot_info_req_t *>(req.data()), 0, &payload, &len);
    if (st == 0 && payload != nullptr) {
        out.assign(payload, payload + len);
    }
    std::free(payload);
    return st == 0 || library_failed("pc_port_fcot_info_req_struct_to_payload", st, error);
}

bool encode_fcot(const json &d, std::vector<uint8_t> &o, std::string *e) {
    return encode_fcot_form(d, o, e, false);
}
bool encode_fcot_rim(const json &d, std::vector<uint8_t> &o, std::string *e) {
    return encode_fcot_form(d, o, e, true);
}

// ---- a single record of any table ----

void decode_table(const pc_tlv_tbl_t *tbl, const std::vector<uint8_t> &payload, Report &r) {
    Decoder d{payload, r};
    json rec;
    uint32_t used = 0;
    const bool ok = d.record(tbl, 0, d.size(), "", &rec, &used);
    r.doc["record"] = std::move(rec);
    // After a fault used is still 0, and trailing would then list the whole payload as left over.
    if (ok) {
        d.trailing(used, "the record");
    }
}

bool encode_table(const pc_tlv_tbl_t *tbl, const json &doc, std::vector<uint8_t> &out,
                  std::string *error) {
    if (!need(doc, "record", error)) {
        return false;
    }
    std::vector<uint8_t> rec;
    // Goes through the structure form: JSON to record, then record to payload. The second step is
    // skipped if the first fails, and error then holds the reason from the first.
    return json_to_record(tbl, doc["record"], 0, rec, error) && encode_record(tbl, rec, out, error);
}

}  // namespace

// Turns one record in structure form into its payload bytes. The engine computes the size first,
// the buffer is allocated once to that size, and it is cut to the bytes written at the end.
bool encode_record(const pc_tlv_tbl_t *tbl, const std::vector<uint8_t> &record,
                   std::vector<uint8_t> &out, std::string *error) {
    const uint32_t size = codex_table_size(tbl, record.data());
    if (size == 0) {
        if (error != nullptr) {
            *error = std::string("the engine cannot size this ") + tbl->type_name;
        }
        return false;
    }
    out.assign(size, 0);
    // The encoder gets the address of this copy and may move it. The vector keeps the memory and
    // must not be resized until the call returns.
    uint8_t *cursor = out.data();
    uint32_t remaining = size;
    uint32_t written = 0;
    // The table's own encoder is preferred, and the general engine serves tables without one. Both
    // get the same cursor, remaining size and flags.
    const to_tlv_fn fn = family_encoder(tbl);
    const uint32_t st = fn != nullptr
                            ? fn(record.data(), &cursor, &remaining, 0, &written, 1)
                            : codex_table_convert_struct_to_tlv(&cursor, &remaining, tbl,
                                                                record.data(), 0, &written, 1);
    if (st != 0) {
        if (error != nullptr) {
            *error = std::string("encoding ") + tbl->type_name + " failed: " + status_text(st);
        }
        return false;
    }
    out.resize(written);
    return true;
}

// The single list behind decode, encode, template and the help text. A new type also needs a
// branch in payload_skeleton, which compares names itself; without one its skeleton would hold
// nothing but the type.
const std::vector<PayloadType> &payload_types() {
    static const std::vector<PayloadType> types{
        {"if_cfg", "interface configuration request (plain form)", decode_if_cfg, encode_if_cfg},
        {"if_cfg_verify", "interface configuration request (verify form)", decode_if_cfg_verify,
         encode_if_cfg_verify},
        {"vqi_map_req", "queue-index map request", decode_vqi_map_req, encode_vqi_map_req},
        {"zel_req", "security-tag interface configuration request", decode_zel_req, encode_zel_req},
        {"zel_section", "security-tag section payload of one interface", decode_zel_section,
         encode_zel_section},
        {"fcot_req", "transceiver information request, local form", decode_fcot, encode_fcot},
        {"fcot_req_rim", "transceiver information request, remote-unit form", decode_fcot_rim,
         encode_fcot_rim},
    };
    return types;
}

namespace {

// The pointer refers to an element of the static list, so it stays valid for the whole run.
const PayloadType *find_type(const std::string &name) {
    for (const PayloadType &t : payload_types()) {
        if (name == t.name) {
            return &t;
        }
    }
    return nullptr;
}

}  // namespace

bool known_type(const std::string &type) {
    return find_type(type) != nullptr || find_table(type) != nullptr;
}

// The result tells only whether the type is known. A payload that fails to decode still returns
// true, and the caller has to ask report.ok().
bool decode_payload(const std::string &type, const std::vector<uint8_t> &payload, Report &report) {
    report.doc["type"] = type;
    if (const PayloadType *t = find_type(type)) {
        t->decode(payload, report);
        return true;
    }
    if (const pc_tlv_tbl_t *tbl = find_table(type)) {
        // Replaces the name as typed with the exported one, so the JSON has the same type however
        // the table was named.
        report.doc["type"] = table_name(tbl);
        decode_table(tbl, payload, report);
        return true;
    }
    return false;
}

std::string fault_message(const Report &report) {
    return "decode failed at byte offset " + std::to_string(report.fault_offset) + " (in " +
           report.fault_where + "): " + status_text(report.status);
}

// Works on a copy of the document and adds "dropped", "notes" and "error" only when there is
// something to say. The "error" key has a second use: encode_payload refuses a document that has
// it, so a partial decode cannot be encoded again by mistake.
json report_json(const Report &report) {
    json doc = report.doc;
    if (!report.dropped.empty()) {
        doc["dropped"] = report.dropped_json;
    }
    if (!report.notes.empty()) {
        doc["notes"] = report.notes;
    }
    if (!report.ok()) {
        doc["error"] = json{{"message", fault_message(report)},    {"exit", kExitRefused},
                            {"offset", report.fault_offset},       {"status", report.status},
                            {"fault", status_text(report.status)}, {"in", report.fault_where}};
    }
    return doc;
}

namespace {

// Depth of nested arrays and objects, found without recursion: copying or walking a deeper
// document recursively would run out of stack. Stops counting once past `limit`.
size_t json_depth(const json &doc, size_t limit) {
    // An explicit stack of nodes and their depths takes the place of recursion. It holds pointers
    // into doc, which must not change during the walk.
    std::vector<std::pair<const json *, size_t>> todo{{&doc, 1}};
    size_t deepest = 0;
    while (!todo.empty() && deepest <= limit) {
        const auto [j, depth] = todo.back();
        todo.pop_back();
        // Only arrays and objects count as levels, so [[1]] has depth 2 and a bare number has
        // depth 0.
        if (!j->is_structured()) {
            continue;
        }
        deepest = std::max(deepest, depth);
        for (const json &child : *j) {
            todo.emplace_back(&child, depth + 1);
        }
    }
    return deepest;
}

// Deepest nesting of brackets and braces in a JSON text, outside its strings.
size_t json_text_depth(const std::string &text) {
    size_t depth = 0;
    size_t deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the character after a backslash, so that an escaped quote does not end the
            // string and brackets behind it are not counted.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::string too_deep() {
    return "the JSON is nested more than " + std::to_string(kMaxJsonDepth) + " levels deep";
}

}  // namespace

bool parse_json_form(const std::string &text, json *doc, std::string *error) {
    // The limit is applied to the text first, so no document is built from input that is nested
    // too deeply.
    if (json_text_depth(text) > kMaxJsonDepth) {
        if (error != nullptr) {
            *error = too_deep();
        }
        return false;
    }
    try {
        *doc = json::parse(text);
    } catch (const json::parse_error &e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
        const std::string what = e.what();
        // Cuts the library's bracketed exception id from the front and keeps the part with line
        // and column. If the wording is not found, the whole message is used.
        const size_t at = what.find("parse error");
        if (error != nullptr) {
            *error = "the input is not JSON: " + (at != std::string::npos ? what.substr(at) : what);
        }
        return false;
    }
    return true;
}

// Checks the document as a whole before any field is read, then hands it to the encoder of its
// type. The depth is tested again here because a document need not have come through
// parse_json_form; the templates do not.
bool encode_payload(const std::string &type, const json &doc, std::vector<uint8_t> &payload,
                    std::string *error) {
    // The deepest JSON form (a nested command record in an interface entry) is 14 levels.
    if (json_depth(doc, kMaxJsonDepth) > kMaxJsonDepth) {
        if (error != nullptr) {
            *error = too_deep();
        }
        return false;
    }
    if (doc.is_object() && doc.contains("error")) {
        if (error != nullptr) {
            *error = "the JSON is of a payload that did not decode";
        }
        return false;
    }
    // A document without a type, or with one that is not text, is accepted and taken to be of the
    // type asked for.
    if (doc.is_object() && doc.contains("type") && doc["type"].is_string()) {
        const std::string given = doc["type"].get<std::string>();
        const pc_tlv_tbl_t *tbl = find_table(type);
        // Two spellings of the same table count as equal. The test for null is essential: with
        // type if_cfg and an unknown name in the document both lookups could give null, and the
        // mismatch would pass as a match.
        const bool same = given == type || (tbl != nullptr && find_table(given) == tbl);
        if (!same) {
            if (error != nullptr) {
                *error = "the JSON is a " + given + ", not a " + type;
            }
            return false;
        }
    }
    if (const PayloadType *t = find_type(type)) {
        return t->encode(doc, payload, error);
    }
    if (const pc_tlv_tbl_t *tbl = find_table(type)) {
        return encode_table(tbl, doc, payload, error);
    }
    if (error != nullptr) {
        *error = "unknown type " + type;
    }
    return false;
}

// ---- templates ----

namespace {

constexpr uint32_t kTemplateCmd = PORT_CMD_SPEED;
// An interface index of the remote-unit type (31 in the top byte), which selects the
// remote-unit tables of the transceiver request.
constexpr uint32_t kRemoteUnitIfIndex = 0x1F000000u;

json zero_int(uint32_t width) {
    return width == 8 ? json("0") : json(0);
}

bool int_row(const pc_tlv_row_t &row) {
    return row.sub_tbl == nullptr &&
           (row.elem_size == 1 || row.elem_size == 2 || row.elem_size == 4 || row.elem_size == 8);
}

// The row of `tbl` that the count getter of `counted` reads: the integer row that, set to 1
// in a zero record, makes the getter return 1. Null when there is none.
const pc_tlv_row_t *count_row(const pc_tlv_tbl_t *tbl, const pc_tlv_row_t &counted) {
    // A row without a count getter has no count field to look for.
    if (counted.count == nullptr) {
        return nullptr;
    }
    for (const pc_tlv_row_t *r = pc_tlv_tbl_rows(tbl); !pc_tlv_row_is_end(r); ++r) {
        if (r->kind != PC_TLV_KIND_SINGLE || !int_row(*r)) {
            continue;
        }
        // Each candidate is tried on a fresh zero record, so exactly one field differs from zero
        // when the getter runs. The 8 extra bytes leave room behind the structure.
        std::vector<uint8_t> rec(tbl->struct_size + 8, 0);
        // Integers in the record are big-endian, so the last byte is the lowest one. For a 4-byte
        // field at offset 4, byte 7 becomes 1 and the field reads as 1.
        rec[r->offset + r->elem_size - 1] = 1;
        if (counted.count(rec.data()) == 1) {
            return r;
        }
    }
    return nullptr;
}

// Declared ahead because the two skeleton functions call each other: a record is made of fields,
// and a field may hold records.
json record_skeleton(const pc_tlv_tbl_t *tbl, bool elements);

json field_skeleton(const pc_tlv_tbl_t *tbl, const pc_tlv_row_t &row, bool elements,
                    const std::vector<const pc_tlv_row_t *> &ones) {
    json j = json::object();
    j["tag"] = row.tag;
    if (const char *name = field_name(tbl, row.tag)) {
        j["field"] = name;
    }
    // The kind of row decides which key carries the contents: "fields" for a nested record,
    // "value" for an integer, "hex" for bytes, "elements" for an array and "record" for a command.
    switch (row.kind) {
        case PC_TLV_KIND_SINGLE:
            if (row.sub_tbl != nullptr) {
                json sub = record_skeleton(row.sub_tbl, elements);
                j["type"] = sub["type"];
                j["fields"] = sub["fields"];
            } else if (int_row(row)) {
                bool one = false;
                for (const pc_tlv_row_t *o : ones) {
                    // Compared by address, not by tag. The rows in ones come from the same table
                    // array as row, so the same row has the same address.
                    one = one || o == &row;
                }
                j["value"] = one ? json(1) : zero_int(row.elem_size);
            } else {
                j["hex"] = to_hex(std::vector<uint8_t>(row.elem_size, 0));
            }
            break;
        case PC_TLV_KIND_FIXED:
        case PC_TLV_KIND_COUNTED: {
            // A fixed array always gets its full number of elements. A counted one gets a single
            // element, and only if its count field was found, because that field must then say 1
            // as well. If the two disagreed, the record would not survive the round trip.
            const uint32_t n = row.kind == PC_TLV_KIND_FIXED
                                   ? (row.elem_size != 0 ? row.total / row.elem_size : 0)
                                   : (elements && count_row(tbl, row) != nullptr ? 1 : 0);
            if (row.sub_tbl == nullptr && row.elem_size == 1) {
                j["hex"] = to_hex(std::vector<uint8_t>(n, 0));
            } else {
                json elems = json::array();
                for (uint32_t i = 0; i < n; ++i) {
                    elems.push_back(row.sub_tbl != nullptr ? record_skeleton(row.sub_tbl, elements)
                                                           : zero_int(row.elem_size));
                }
                j["elements"] = std::move(elems);
            }
            break;
        }
        case PC_TLV_KIND_USER: {
            // The contents of such a row depend on the command, so the skeleton picks one command
            // and uses the record table that belongs to it.
            const pc_tlv_tbl_t *rec = cmd_record_table(kTemplateCmd);
            json r = record_skeleton(rec, elements);
            // The command header's command id names the command.
            for (json &f : r["fields"]) {
                if (f.contains("fields")) {
                    for (json &h : f["fields"]) {
                        if (h.value("tag", 0u) == kCmdIdTag) {
                            h["value"] = __port_cmd_type_t_find(kTemplateCmd);
                        }
                    }
                    // Stops after the first nested record, which is the command header. Later
                    // nested records keep their zeros.
                    break;
                }
            }
            j["record"] = std::move(r);
            break;
        }
        default:
            break;
    }
    return j;
}

json record_skeleton(const pc_tlv_tbl_t *tbl, bool elements) {
    // The count fields are collected in a pass of their own, because a count is usually written
    // before its array and must be known to be 1 by then. In vqi_map_info_tbl another field even
    // stands between the two.
    std::vector<const pc_tlv_row_t *> ones;
    if (elements) {
        for (const pc_tlv_row_t *r = pc_tlv_tbl_rows(tbl); !pc_tlv_row_is_end(r); ++r) {
            if (r->kind == PC_TLV_KIND_COUNTED) {
                if (const pc_tlv_row_t *c = count_row(tbl, *r)) {
                    ones.push_back(c);
                }
            }
        }
    }
    json fields = json::array();
    for (const pc_tlv_row_t *r = pc_tlv_tbl_rows(tbl); !pc_tlv_row_is_end(r); ++r) {
        fields.push_back(field_skeleton(tbl, *r, elements, ones));
    }
    return json{{"type", tbl->type_name}, {"fields", std::move(fields)}};
}

// Builds a document that encode_payload accepts. Where "count" is set it must equal the length of
// the list beside it, or get_list refuses the document. The queue-index request has none because
// its encoder does not read one.
json payload_skeleton(const std::string &type, bool elements) {
    json doc = json::object();
    doc["type"] = type;
    if (type == "if_cfg" || type == "if_cfg_verify") {
        doc["count"] = 1;
        doc["word"] = 0;
        doc["entries"] = json::array({record_skeleton(&port_cmd_if_cfg_intf_entry_tbl, elements)});
        doc["list"] = record_skeleton(&port_cfg_aff_intf_list_tbl, elements);
    } else if (type == "vqi_map_req") {
        doc["word"] = 0;
        doc["if_index_map"] = record_skeleton(&if_index_vqi_map_info_tbl, elements);
        doc["vqi_map"] = record_skeleton(&vqi_map_info_tbl, elements);
    } else if (type == "zel_req") {
        doc["count"] = 1;
        doc["records"] = json::array({record_skeleton(&zel_dev_cfg_intf_tbl, elements)});
    } else if (type == "zel_section") {
        json parts = json::array();
        for (const SectionPart &part : section_parts()) {
            parts.push_back(
                json{{"part", part.name}, {"record", record_skeleton(part.tbl, elements)}});
        }
        doc["parts"] = std::move(parts);
    } else if (type == "fcot_req" || type == "fcot_req_rim") {
        const bool remote = type == "fcot_req_rim";
        json entry = record_skeleton(remote ? &rim_eth_port_fcot_info_tbl : &eth_port_fcot_info_tbl,
                                     elements);
        if (remote) {
            // With an index of zero the library would not choose the remote-unit tables. This
            // relies on the interface index being the first field of the entry.
            entry["fields"][0]["value"] = kRemoteUnitIfIndex;
        }
        doc["count"] = 1;
        doc["entries"] = json::array({std::move(entry)});
    } else if (const pc_tlv_tbl_t *tbl = find_table(type)) {
        doc["type"] = table_name(tbl);
        doc["record"] = record_skeleton(tbl, elements);
    }
    return doc;
}

}  // namespace

bool template_payload(const std::string &type, json *doc, std::string *error) {
    if (!known_type(type)) {
        if (error != nullptr) {
            *error = "unknown type " + type;
        }
        return false;
    }
    // With an element in each counted array first; a record whose layout cannot take one
    // (its offsets describe the empty list) gets the skeleton without.
    std::string err;
    for (const bool elements : {true, false}) {
        std::vector<uint8_t> payload;
        // A failure is not final on the first pass. The loop goes on without elements, and err
        // keeps the reason of the latest attempt for the message at the end.
        if (!encode_payload(type, payload_skeleton(type, elements), payload, &err)) {
            continue;
        }
        Report r;
        decode_payload(type, payload, r);
        // A dropped item disqualifies the skeleton, since the JSON would not give the same payload
        // again. Notes do not: the plain if_cfg form gets one for its interface list. The document
        // handed out is the decoder's and not the skeleton, so it looks just like the output of
        // decode --json.
        if (r.ok() && r.dropped.empty()) {
            *doc = std::move(r.doc);
            return true;
        }
        err = "the skeleton does not decode: " + status_text(r.status);
    }
    if (error != nullptr) {
        *error = "no template for " + type + ": " + err;
    }
    return false;
}

}  // namespace pcctl
