// Moves a record between its packed big-endian bytes and the protobuf message that carries
// the same fields, led by the record's descriptor table: the message's fields, in declaration
// order, stand for the table's rows in row order (a row that repeats the one before it, same
// tag, width and offset, is one field). Integers of up to 4 bytes are uint32, 8-byte ones
// uint64, byte arrays bytes, fixed and counted integer arrays repeated uint32/uint64, nested
// records and counted arrays of records (repeated) messages, and a user-defined field a oneof
// whose members are the records it can carry. Set-up only: a message that does not match its
// table ends the program with a message, since no figure would mean anything.
#ifndef BENCH_PROTO_MAP_H
#define BENCH_PROTO_MAP_H

#include <google/protobuf/message.h>

#include <cstdint>

#include "pc_codec.h"

namespace bench::pbmap {

// Which record a user-defined field carries: the index of the oneof member from the field's
// bytes, and the table of the record of a member.
struct user_records {
    int (*member_of)(const uint8_t *field);
    const pc_tlv_tbl_t *(*table_of)(int member);
};

// Fills `m` (cleared first) from the record at `rec`.
void to_message(const pc_tlv_tbl_t *tbl, const uint8_t *rec, google::protobuf::Message &m,
                const user_records *user = nullptr);

// Writes the fields of `m` into the record at `rec` (bytes that no row carries are left as
// they are). Returns the record's size: the table's fixed part plus its counted elements.
uint32_t to_record(const pc_tlv_tbl_t *tbl, const google::protobuf::Message &m, uint8_t *rec,
                   const user_records *user = nullptr);

}  // namespace bench::pbmap

#endif  // BENCH_PROTO_MAP_H
