// A decoded record as a tree, made from the engine's field walk: printed as text or JSON,
// and rebuilt from JSON into the packed record that the library's encoders take.
#ifndef PCCTL_TREE_H
#define PCCTL_TREE_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pc_platform.h"

namespace pcctl {

using json = nlohmann::ordered_json;

enum class NodeKind { record, value, array, user };

struct Node {
    NodeKind kind = NodeKind::record;
    uint32_t tag = 0;       // 0 for a walk's root and for array elements
    uint32_t row_kind = 0;  // PC_TLV_KIND_* of the row that describes the element
    uint32_t width = 0;     // element size of that row
    uint32_t index = 0;     // position inside the enclosing array
    bool element = false;   // an element of an array
    uint32_t offset = 0;    // payload offset of the element's header (root: of the record)
    uint32_t count = 0;     // arrays: number of elements
    const pc_tlv_tbl_t *tbl = nullptr;    // record: its table; array of records: element table;
                                          // user: the table of the record it holds, if known
    const pc_tlv_tbl_t *owner = nullptr;  // table whose row describes the element
    std::vector<uint8_t> data;            // value: contents; user: raw contents
    std::vector<Node> children;
};

// A walk's outcome: the tree as far as it decoded, the number of payload bytes the record
// took, and the engine's fault (status 0: none) with the payload offset where it happened.
struct Decoded {
    Node root;
    uint32_t consumed = 0;
    uint32_t status = 0;
    uint32_t fault_offset = 0;
    bool ok() const { return status == 0; }
};

// Walks one record of table `tbl` at `data` (at most `len` bytes), whose first byte is at
// payload offset `base`. Port command containers are expanded through their command id.
Decoded decode_record(const pc_tlv_tbl_t *tbl, const uint8_t *data, uint32_t len, uint32_t base);

// Text form: one line a field, indented by depth, each line prefixed by `indent` blanks.
void print_tree(std::string &out, const Node &node, int indent);

// JSON form of a record node ({"type", "fields"}).
json tree_to_json(const Node &node);

// Writes the record that `record` (JSON form of a `tbl` record) describes into `buf` at
// `base`, growing `buf` as needed. False with `error` set when the JSON does not fit the
// table (wrong tag, width, count or type).
bool json_to_record(const pc_tlv_tbl_t *tbl, const json &record, size_t base,
                    std::vector<uint8_t> &buf, std::string *error);

// Name of an engine or library status, e.g. "truncated (0x40e70003)".
std::string status_text(uint32_t status);
// The same without the code, e.g. "truncated".
std::string status_name(uint32_t status);

// Where the last json_to_record call of this thread that failed found the mismatch (the
// record path that its error message starts with) and what it was. Both empty until a
// call fails (or clear_record_fault); a call that succeeds leaves them alone.
struct RecordFault {
    std::string path;
    std::string what;
};
const RecordFault &last_record_fault();
void clear_record_fault();

}  // namespace pcctl

#endif  // PCCTL_TREE_H
