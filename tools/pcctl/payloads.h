// The payload types that pcctl decodes and encodes: every composite request payload of the
// library, and every descriptor table as a single record.
#ifndef PCCTL_PAYLOADS_H
#define PCCTL_PAYLOADS_H

#include <cstdint>
#include <string>
#include <vector>

#include "registry.h"
#include "tree.h"

namespace pcctl {

// What decoding a payload gave: the text and JSON forms as far as it decoded, what it
// dropped, and the fault that stopped it (status 0: none).
struct Report {
    std::string text;
    json doc = json::object();
    std::vector<std::string> dropped;   // what the decoded form does not carry
    json dropped_json = json::array();  // the same, as objects: what, offset, length
    std::vector<std::string> notes;     // what a receiver makes of the payload
    uint32_t status = 0;
    uint32_t fault_offset = 0;
    std::string fault_where;  // what was being decoded
    bool ok() const { return status == 0; }
};

struct PayloadType {
    const char *name;
    const char *summary;
    void (*decode)(const std::vector<uint8_t> &payload, Report &report);
    // Builds the request from the JSON form and encodes it with the library's encoder.
    bool (*encode)(const json &doc, std::vector<uint8_t> &payload, std::string *error);
};

// The composite payload types, in catalogue order.
const std::vector<PayloadType> &payload_types();

// Decodes `payload` as `type` (a composite type or a table name); false for an unknown type.
bool decode_payload(const std::string &type, const std::vector<uint8_t> &payload, Report &report);

// The JSON form of a decoded payload, as `pcctl decode --json` prints it: the report's
// document with its `dropped`, `notes` and, when decoding failed, `error` members.
json report_json(const Report &report);

// What a payload that did not decode prints: "decode failed at byte offset N (in WHAT):
// FAULT (0xCODE)".
std::string fault_message(const Report &report);

// Deepest nesting of arrays and objects that encode_payload and parse_json_form take.
constexpr size_t kMaxJsonDepth = 64;

// The JSON text of a payload's form, parsed; false with `error` ("the input is not JSON:
// parse error at line L, column C: ...", or too deeply nested: such a text is refused before
// it is parsed, since parsing and copying a deeper document recurse).
bool parse_json_form(const std::string &text, json *doc, std::string *error);

// Encodes the JSON form of `type`; false with `error` set on failure (also for the JSON of
// a payload that did not decode, and for a document nested deeper than kMaxJsonDepth).
bool encode_payload(const std::string &type, const json &doc, std::vector<uint8_t> &payload,
                    std::string *error);

// A JSON skeleton of `type` that encode accepts as it stands: the decoded form of a payload
// made from zero fields, with one element in each counted array where the record allows it
// and a port command (PORT_CMD_SPEED) in each command container. False with `error`.
bool template_payload(const std::string &type, json *doc, std::string *error);

// The JSON form of a descriptor table, as `pcctl tables --json` prints it.
json table_json(const TableEntry &entry);

// The name lists of `pcctl enums --json`: {LIST: [{"name", "value"}...]} for every list.
json enums_json();

// Whether `type` names a composite type or a table.
bool known_type(const std::string &type);

// Encodes one record of `tbl` with its family's encoder (the engine for a table without
// one); false with `error` set on failure.
bool encode_record(const pc_tlv_tbl_t *tbl, const std::vector<uint8_t> &record,
                   std::vector<uint8_t> &out, std::string *error);

}  // namespace pcctl

#endif  // PCCTL_PAYLOADS_H
