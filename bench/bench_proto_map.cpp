/*
 * Walks a record's descriptor table and a protobuf message's fields side by side and copies the
 * values one way or the other. each_field pairs rows with fields and hands each pair to a lambda;
 * to_message and to_record each supply one that switches on the row's kind and recurses into
 * nested records, with the record base moved to the nested bytes. to_message checks field types
 * through expect, while to_record checks lengths and counts before it copies. A failed check
 * prints a line and aborts.
 */
#include "bench_proto_map.h"

#include <google/protobuf/descriptor.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_workloads.h"
#include "pc_bytes.h"

namespace bench::pbmap {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

[[noreturn]] void mismatch(const pc_tlv_tbl_t *tbl, const pc_tlv_row_t &row, const char *what) {
    std::fprintf(stderr, "bench: %s tag %u does not match its message: %s\n", tbl->type_name,
                 row.tag, what);
    std::abort();
}

bool same_row(const pc_tlv_row_t &a, const pc_tlv_row_t &b) {
    return a.tag == b.tag && a.elem_size == b.elem_size && a.offset == b.offset &&
           a.kind == b.kind && a.total == b.total && a.sub_tbl == b.sub_tbl;
}

// Calls f(row, field) for each row and its field; checks that the fields are used up.
template <typename F>
void each_field(const pc_tlv_tbl_t *tbl, const Descriptor *d, F f) {
    int next = 0;
    const pc_tlv_row_t *prev = nullptr;
    for (const pc_tlv_row_t *r = pc_tlv_tbl_rows(tbl); !pc_tlv_row_is_end(r); prev = r, ++r) {
        // prev moves on even when a row is skipped, so a run of three equal rows still takes just
        // one field.
        if (prev != nullptr && same_row(*prev, *r)) {
            continue;
        }
        if (next >= d->field_count()) {
            mismatch(tbl, *r, "the message has too few fields");
        }
        const FieldDescriptor *fd = d->field(next);
        if (r->kind == PC_TLV_KIND_USER) {
            // The field must be the oneof's first member, because the whole oneof is then stepped
            // over at once: with three members at indexes 4 to 6, the row gets field 4 and next
            // becomes 7.
            if (fd->containing_oneof() == nullptr || fd->index_in_oneof() != 0) {
                mismatch(tbl, *r, "a user-defined field needs a oneof");
            }
            next += fd->containing_oneof()->field_count();
        } else {
            ++next;
        }
        // Rows are passed on in table order, which to_record depends on: a count must be in the
        // record before the array that reads it.
        f(*r, fd);
    }
    if (next != d->field_count()) {
        std::fprintf(stderr, "bench: %s: the message %s has fields that no row carries\n",
                     tbl->type_name, d->full_name().c_str());
        std::abort();
    }
}

// The protobuf type that stands for an integer of `width` bytes (0: none, carried as bytes).
FieldDescriptor::Type int_type(uint32_t width) {
    // A width of 3 or 6 gives type 0, which no real field has: single values of such a width go as
    // bytes, while arrays of them fail in expect.
    if (width == 1 || width == 2 || width == 4) {
        return FieldDescriptor::TYPE_UINT32;
    }
    return width == 8 ? FieldDescriptor::TYPE_UINT64 : FieldDescriptor::Type(0);
}

// Runs before the reflection call for the field, so a wrong type or a singular field in place of a
// repeated one is reported with its table, tag and name.
void expect(const pc_tlv_tbl_t *tbl, const pc_tlv_row_t &row, const FieldDescriptor *fd,
            FieldDescriptor::Type type, bool repeated) {
    if (fd->type() != type || fd->is_repeated() != repeated) {
        mismatch(tbl, row,
                 (std::string("field ") + fd->full_name() + " has the wrong type").c_str());
    }
}

// The cast drops nothing: expect has already tied uint32 fields to elements of 1, 2 or 4 bytes.
void add_int(const Reflection *rf, Message &m, const FieldDescriptor *fd, uint64_t v) {
    if (fd->type() == FieldDescriptor::TYPE_UINT32) {
        rf->AddUInt32(&m, fd, static_cast<uint32_t>(v));
    } else {
        rf->AddUInt64(&m, fd, v);
    }
}

uint64_t get_int(const Reflection *rf, const Message &m, const FieldDescriptor *fd, int i) {
    if (fd->type() == FieldDescriptor::TYPE_UINT32) {
        return i < 0 ? rf->GetUInt32(m, fd) : rf->GetRepeatedUInt32(m, fd, i);
    }
    return i < 0 ? rf->GetUInt64(m, fd) : rf->GetRepeatedUInt64(m, fd, i);
}

}  // namespace

void to_message(const pc_tlv_tbl_t *tbl, const uint8_t *rec, Message &m, const user_records *user) {
    // The Add calls below append, so elements left from an earlier use would otherwise stay in
    // front of the new ones.
    m.Clear();
    const Reflection *rf = m.GetReflection();
    each_field(tbl, m.GetDescriptor(), [&](const pc_tlv_row_t &r, const FieldDescriptor *fd) {
        const uint8_t *p = rec + r.offset;
        switch (r.kind) {
            case PC_TLV_KIND_SINGLE:
                // Tested before the width, since a nested record of 4 or 8 bytes would otherwise
                // pass for an integer.
                if (r.sub_tbl != nullptr) {
                    expect(tbl, r, fd, FieldDescriptor::TYPE_MESSAGE, false);
                    to_message(r.sub_tbl, p, *rf->MutableMessage(&m, fd), user);
                } else if (int_type(r.elem_size) == FieldDescriptor::TYPE_UINT32) {
                    expect(tbl, r, fd, FieldDescriptor::TYPE_UINT32, false);
                    rf->SetUInt32(&m, fd, static_cast<uint32_t>(load_int(p, r.elem_size)));
                } else if (int_type(r.elem_size) == FieldDescriptor::TYPE_UINT64) {
                    expect(tbl, r, fd, FieldDescriptor::TYPE_UINT64, false);
                    rf->SetUInt64(&m, fd, load_int(p, r.elem_size));
                } else {
                    expect(tbl, r, fd, FieldDescriptor::TYPE_BYTES, false);
                    rf->SetString(&m, fd, std::string(reinterpret_cast<const char *>(p), r.total));
                }
                break;
            case PC_TLV_KIND_FIXED:
                if (r.elem_size == 1) {
                    expect(tbl, r, fd, FieldDescriptor::TYPE_BYTES, false);
                    rf->SetString(&m, fd, std::string(reinterpret_cast<const char *>(p), r.total));
                } else {
                    expect(tbl, r, fd, int_type(r.elem_size), true);
                    // at counts bytes, not elements: a total of 12 with 4-byte elements reads at
                    // 0, 4 and 8.
                    for (uint32_t at = 0; at < r.total; at += r.elem_size) {
                        add_int(rf, m, fd, load_int(p + at, r.elem_size));
                    }
                }
                break;
            case PC_TLV_KIND_COUNTED: {
                // count gets the start of the record, not p, because the number is a field outside
                // the array. Zero leaves the list empty, but the field's type is still checked.
                const uint32_t n = r.count(rec);
                if (r.sub_tbl != nullptr) {
                    expect(tbl, r, fd, FieldDescriptor::TYPE_MESSAGE, true);
                    for (uint32_t i = 0; i < n; ++i) {
                        to_message(r.sub_tbl, p + size_t{r.elem_size} * i, *rf->AddMessage(&m, fd),
                                   user);
                    }
                } else {
                    expect(tbl, r, fd, int_type(r.elem_size), true);
                    for (uint32_t i = 0; i < n; ++i) {
                        add_int(rf, m, fd, load_int(p + size_t{r.elem_size} * i, r.elem_size));
                    }
                }
                break;
            }
            case PC_TLV_KIND_USER: {
                if (user == nullptr) {
                    mismatch(tbl, r, "no record choice for a user-defined field");
                }
                // The same index picks the oneof member and the record table, so member_of,
                // table_of and the declaration order of the oneof must agree.
                const int member = user->member_of(p);
                const FieldDescriptor *chosen = fd->containing_oneof()->field(member);
                // fd is just the oneof's first member, so the check is made on the chosen one.
                expect(tbl, r, chosen, FieldDescriptor::TYPE_MESSAGE, false);
                to_message(user->table_of(member), p, *rf->MutableMessage(&m, chosen), user);
                break;
            }
            default:
                mismatch(tbl, r, "unknown row kind");
        }
    });
}

uint32_t to_record(const pc_tlv_tbl_t *tbl, const Message &m, uint8_t *rec,
                   const user_records *user) {
    const Reflection *rf = m.GetReflection();
    // Starts from the fixed part and grows in the counted case. Sizes returned by nested calls are
    // not added.
    uint32_t size = tbl->struct_size;
    each_field(tbl, m.GetDescriptor(), [&](const pc_tlv_row_t &r, const FieldDescriptor *fd) {
        uint8_t *p = rec + r.offset;
        switch (r.kind) {
            case PC_TLV_KIND_SINGLE:
                if (r.sub_tbl != nullptr) {
                    to_record(r.sub_tbl, rf->GetMessage(m, fd), p, user);
                } else if (int_type(r.elem_size) != 0) {
                    store_int(p, r.elem_size, get_int(rf, m, fd, -1));
                } else {
                    const std::string b = rf->GetString(m, fd);
                    // A bytes field can hold any length, but the record has room for exactly total
                    // bytes here; a longer one would overwrite what follows.
                    if (b.size() != r.total) {
                        mismatch(tbl, r, "bytes of the wrong length");
                    }
                    std::memcpy(p, b.data(), b.size());
                }
                break;
            case PC_TLV_KIND_FIXED:
                if (r.elem_size == 1) {
                    const std::string b = rf->GetString(m, fd);
                    if (b.size() != r.total) {
                        mismatch(tbl, r, "bytes of the wrong length");
                    }
                    std::memcpy(p, b.data(), b.size());
                } else {
                    // A repeated field has a length of its own, so it must equal the array's: 12
                    // bytes of 4-byte elements need 3 values.
                    if (static_cast<uint32_t>(rf->FieldSize(m, fd)) != r.total / r.elem_size) {
                        mismatch(tbl, r, "an array of the wrong length");
                    }
                    for (uint32_t i = 0; i < r.total / r.elem_size; ++i) {
                        store_int(p + size_t{r.elem_size} * i, r.elem_size,
                                  get_int(rf, m, fd, static_cast<int>(i)));
                    }
                }
                break;
            case PC_TLV_KIND_COUNTED: {
                // The count is a field of its own, stored by an earlier row.
                const uint32_t n = r.count(rec);
                // The message holds the count and the list separately and nothing ties them
                // together, so they are compared before n elements are read.
                if (static_cast<uint32_t>(rf->FieldSize(m, fd)) != n) {
                    mismatch(tbl, r, "a list whose length differs from its count");
                }
                for (uint32_t i = 0; i < n; ++i) {
                    uint8_t *e = p + size_t{r.elem_size} * i;
                    if (r.sub_tbl != nullptr) {
                        to_record(r.sub_tbl, rf->GetRepeatedMessage(m, fd, static_cast<int>(i)), e,
                                  user);
                    } else {
                        store_int(e, r.elem_size, get_int(rf, m, fd, static_cast<int>(i)));
                    }
                }
                // With a struct_size of 8 and three elements of 12 bytes the result is 8 + 36 =
                // 44.
                size += r.elem_size * n;
                break;
            }
            case PC_TLV_KIND_USER: {
                const FieldDescriptor *chosen =
                    rf->GetOneofFieldDescriptor(m, fd->containing_oneof());
                if (user == nullptr || chosen == nullptr) {
                    mismatch(tbl, r, "no record in the oneof");
                }
                // index_in_oneof is the number that member_of yields in to_message, so both
                // directions use the same table.
                to_record(user->table_of(chosen->index_in_oneof()), rf->GetMessage(m, chosen), p,
                          user);
                break;
            }
            default:
                mismatch(tbl, r, "unknown row kind");
        }
    });
    return size;
}

}  // namespace bench::pbmap
