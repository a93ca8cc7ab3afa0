// The parts of pcctl that the golden and round-trip checks do not reach one by one: input
// detection, history and card files, parsed-command parameters, the JSON checks of encode
// and what decode says it dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bytes_io.h"
#include "card.h"
#include "enums.h"
#include "hexdump.h"
#include "history.h"
#include "names.h"
#include "payloads.h"
#include "pc_bytes.h"
#include "pc_capture.h"
#include "pc_hist.h"
#include "pc_host.h"
#include "pc_port_cmd.h"
#include "pc_zel.h"
#include "registry.h"
#include "shell.h"
#include "tree.h"

namespace {

using bytes = std::vector<uint8_t>;
using pcctl::json;

// Takes the string's own length, so there is no terminating zero and a zero inside the text is
// kept.
bytes text_bytes(const std::string &s) {
    return bytes(s.begin(), s.end());
}

// ---- hex input ----

struct HexCase {
    const char *text;
    bool ok;
    bytes want;       // when ok
    const char *err;  // part of the error otherwise
};

TEST(HexInput, ParsesTokensAndRefusesMalformedOnes) {
    const HexCase cases[] = {
        {"00 01 ff", true, {0x00, 0x01, 0xff}, ""},
        {"0x0a0B\n", true, {0x0a, 0x0b}, ""},
        {"00:11,22\t33", true, {0x00, 0x11, 0x22, 0x33}, ""},
        {"# a comment\n01 # another\n", true, {0x01}, ""},
        {"", true, {}, ""},
        {"0", false, {}, "line 1, column 1: \"0\" has an odd number of hex digits"},
        {"abc", false, {}, "odd number of hex digits"},
        {"zz", false, {}, "line 1, column 1: 'z' is not a hex digit"},
        {"00 01\n02 0g", false, {}, "line 2, column 5: 'g' is not a hex digit"},
        {"00 0x", false, {}, "line 1, column 4: a hex token has no digits"},
    };
    for (const HexCase &c : cases) {
        std::string err;
        auto got = pcctl::parse_hex(c.text, &err);
        EXPECT_EQ(got.has_value(), c.ok) << c.text;
        // The EXPECT above does not stop the test, so got is checked again before it is
        // dereferenced.
        if (c.ok && got) {
            EXPECT_EQ(*got, c.want) << c.text;
        } else if (!c.ok) {
            EXPECT_NE(err.find(c.err), std::string::npos) << c.text << ": " << err;
        }
    }
}

// Detection looks at the bytes alone. Text needs at least one hex digit to count as hex, so blank
// text is not taken for an empty payload.
TEST(HexInput, DetectsHexTextAndKeepsBinary) {
    EXPECT_TRUE(pcctl::looks_like_hex(text_bytes("00 01\n02\n")));
    EXPECT_FALSE(pcctl::looks_like_hex(bytes{0x00, 0x01, 0x02}));
    EXPECT_FALSE(pcctl::looks_like_hex(text_bytes("hello")));
    EXPECT_FALSE(pcctl::looks_like_hex(text_bytes("   \n")));  // no digits: not a payload

    std::string err;
    // Binary that happens to be hex digits is taken as text unless binary is forced.
    const bytes digits = text_bytes("0a");
    EXPECT_EQ(*pcctl::payload_from_input(digits, pcctl::InputForm::automatic, &err), bytes{0x0a});
    // The same two characters stay 0x30 0x61 when binary is forced, where the automatic form gave
    // the single byte 0x0a.
    EXPECT_EQ(*pcctl::payload_from_input(digits, pcctl::InputForm::binary, &err), digits);
    // Forcing hex turns detection off, so bytes that are not text are an error and do not fall
    // back to binary.
    EXPECT_FALSE(pcctl::payload_from_input(bytes{0x01, 0x02}, pcctl::InputForm::hex, &err));
}

// ---- dumps with offsets ----

// The 20 bytes 00 01 .. 13 as each tool prints them.
const bytes kTwenty = [] {
    // Filled once, before main runs. The values include 0x09, 0x0a and 0x0d, which are white space
    // in text, so the data also serves as a hard case for telling binary from text at the end of
    // the next test.
    bytes b(20);
    for (size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<uint8_t>(i);
    }
    return b;
}();

struct FormCase {
    const char *name;
    std::string text;
    pcctl::InputForm form;
    bool ok;
    bytes want;        // when ok
    const char *read;  // the form read, when ok; part of the error otherwise
};

TEST(InputForms, TellsDumpsFromPlainHexAndSaysWhichWasRead) {
    // The same 20 bytes in each style. xxd puts a colon after the offset, groups bytes in pairs
    // and sets off the text column with two or more spaces, so the dots must not be read as data.
    const std::string xxd =
        "00000000: 0001 0203 0405 0607 0809 0a0b 0c0d 0e0f  ................\n"
        "00000010: 1011 1213                                ....\n";
    const std::string xxd_cut =  // xxd | cut -c1-49: the offsets, no text column
        "00000000: 0001 0203 0405 0607 0809 0a0b 0c0d 0e0f\n"
        "00000010: 1011 1213\n";
    // The last line of od holds an offset and no bytes. It is the total length, 0x14 = 20, and
    // must not become data.
    const std::string od =
        "000000 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
        "000010 10 11 12 13\n"
        "000014\n";
    // Offsets of four digits with no colon, and a wider gap after the eighth byte that must not be
    // taken for the start of the text column.
    const std::string packet =
        "0000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f   ................\n"
        "0010  10 11 12 13                                        ....\n";
    // No offsets here, though the first line starts with 00 as a dump would; all 20 bytes are
    // data.
    const std::string plain = "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n10 11 12 13\n";
    // od leaves out lines like the one before, with a "*".
    const std::string od_star = "000000 00 00 00 00 00 00 00 00\n*\n000018 01 02\n00001a\n";
    // The star stands for the bytes from 8 up to the next offset, 0x18 = 24. With the first line's
    // 8 that makes 24 zeros, followed by 01 02, and the closing offset is 0x1a = 26.
    bytes starred(24, 0);
    starred.push_back(1);
    starred.push_back(2);
    // "0000 0001" gives four bytes as plain hex but two as a dump, where the first group is the
    // offset. When both readings hold and no form is forced, the input is refused rather than
    // guessed. Offsets have to start at 0 and agree with the bytes before them: four bytes at 0
    // followed by offset 8 is an error, reported at the place where the hex of the short line ends
    // or its text column starts. A bad group is reported at the column of its first character.
    const FormCase cases[] = {
        {"xxd", xxd, pcctl::InputForm::automatic, true, kTwenty, "xxd dump"},
        {"xxd cut to its hex", xxd_cut, pcctl::InputForm::automatic, true, kTwenty, "xxd dump"},
        {"od -A x -t x1", od, pcctl::InputForm::automatic, true, kTwenty, "od dump"},
        {"od with a star", od_star, pcctl::InputForm::automatic, true, starred, "od dump"},
        {"packet tool", packet, pcctl::InputForm::automatic, true, kTwenty,
         "hex dump with offsets"},
        {"plain hex", plain, pcctl::InputForm::automatic, true, kTwenty, "plain hex"},
        {"plain hex forced", "0000 0001", pcctl::InputForm::hex, true, {0, 0, 0, 1}, "plain hex"},
        {"dump forced", "0000 0001", pcctl::InputForm::dump, true, {0, 1}, "hex dump with offsets"},
        {"one line reads both ways",
         "0000 0001 0002\n",
         pcctl::InputForm::automatic,
         false,
         {},
         "reads as plain hex (6 bytes) and as a dump with offsets (4 bytes); say which with "
         "--hex or --dump"},
        {"offsets that do not follow",
         "0000  00 01 02 03\n0008  04 05\n",
         pcctl::InputForm::dump,
         false,
         {},
         "line 1, column 18: the line holds 4 bytes, the next offset says 8"},
        {"offsets that do not follow, with a text column",
         "00000000: 0001 0203  ....\n00000008: 0405  ..\n",
         pcctl::InputForm::automatic,
         false,
         {},
         "not a dump with offsets: line 1, column 22: the line holds 4 bytes, the next offset "
         "says 8"},
        {"a bad digit in a dump",
         "00000000: 0001 0g03\n",
         pcctl::InputForm::automatic,
         false,
         {},
         "line 1, column 16: \"0g03\" is not a group of hex bytes"},
        {"a dump not from 0",
         "00000010: 0001\n",
         pcctl::InputForm::dump,
         false,
         {},
         "line 1, column 1: the first offset is not 0"},
        {"text that is neither",
         "hello\n",
         pcctl::InputForm::automatic,
         false,
         {},
         "not hex: line 1, column 1"},
    };
    for (const FormCase &c : cases) {
        // Adds the case's name to any failure, as the loop body alone would not tell which form
        // broke.
        SCOPED_TRACE(c.name);
        std::string err;
        std::string read;
        auto got = pcctl::payload_from_input(text_bytes(c.text), c.form, &err, &read);
        // ASSERT, because the dereference below needs a value in got; a failure here ends the
        // whole test and not just this case.
        ASSERT_EQ(got.has_value(), c.ok) << err;
        if (c.ok) {
            EXPECT_EQ(*got, c.want);
            EXPECT_EQ(read, c.read);
        } else {
            // In a refused case c.read holds the expected piece of the error, not a form.
            EXPECT_NE(err.find(c.read), std::string::npos) << err;
        }
    }
    // Binary stays binary, whatever bytes it holds.
    std::string read;
    std::string err;
    // The automatic form must also report its choice, so that a user can see when input was not
    // taken as hex.
    EXPECT_EQ(*pcctl::payload_from_input(kTwenty, pcctl::InputForm::automatic, &err, &read),
              kTwenty);
    EXPECT_EQ(read, "binary");
}

// ---- names ----

TEST(FieldNames, NameEveryRowOfEveryTableAndNothingElse) {
    // Checks both directions. The first loop goes from table rows to names and collects all
    // (table, tag) pairs; the second goes from names back to those pairs. A new row without a name
    // fails the first, a name left behind after its row is gone fails the second.
    std::set<std::pair<std::string, uint32_t>> rows;
    for (const pcctl::TableEntry &e : pcctl::all_tables()) {
        std::set<std::string> names;
        // Tables have no length here: the walk ends at the row that pc_tlv_row_is_end accepts.
        for (const pc_tlv_row_t *r = pc_tlv_tbl_rows(e.tbl); !pc_tlv_row_is_end(r); ++r) {
            rows.insert({e.name, r->tag});
            const char *name = pcctl::field_name(e.tbl, r->tag);
            if (name == nullptr) {
                ADD_FAILURE() << e.name << " tag " << r->tag << " has no name";
                // The null must not reach the set below, as building a std::string from a null
                // pointer is undefined.
                continue;
            }
            names.insert(name);
            // Looking the name up again has to give the tag it came from, which fails if the name
            // leads to another row first.
            EXPECT_EQ(pcctl::field_tag(e.tbl, name), r->tag) << e.name << " " << name;
        }
        // Tags are collected in a set as well, so a table that uses one tag in several rows is
        // compared by distinct tags. Fewer names than tags means that two tags share a name or one
        // has none.
        std::set<uint32_t> tags;
        for (const pc_tlv_row_t *r = pc_tlv_tbl_rows(e.tbl); !pc_tlv_row_is_end(r); ++r) {
            tags.insert(r->tag);
        }
        EXPECT_EQ(names.size(), tags.size()) << e.name << ": two rows share a name";
    }
    std::set<std::pair<std::string, uint32_t>> named;
    for (const pcctl::FieldName &n : pcctl::field_names()) {
        EXPECT_TRUE(rows.count({n.table, n.tag}) != 0)
            << n.table << " has no tag " << n.tag << " for the name " << n.name;
        // insert gives false in second when the pair was there already, which is how a double
        // entry is found.
        EXPECT_TRUE(named.insert({n.table, n.tag}).second)
            << n.table << " tag " << n.tag << " is named twice";
    }
}

TEST(FieldNames, EncodeTakesNamesInsteadOfTagsAndChecksBoth) {
    // Builds a command header whose first field is the one under test. The second, tag 4, is fixed
    // and valid, so an error can only come from the first.
    const auto field = [](const json &f) {
        return json{
            {"type", "port_cmd_hdr_tbl"},
            {"record", {{"type", "port_cmd_hdr_t"}, {"fields", {f, {{"tag", 4}, {"value", 0}}}}}}};
    };
    // A field may be given by tag, by name or by both, and then both must agree. Position counts
    // too: "word" is a real field of this record but stands where cmd_id belongs, while "speed" is
    // no field of it at all. PORT_CMD_SPEED and 12 are the same id, which is why the accepted
    // cases all decode to 12.
    struct {
        json f;
        bool ok;
        const char *err;
    } const cases[] = {
        {{{"field", "cmd_id"}, {"value", "PORT_CMD_SPEED"}}, true, ""},
        {{{"tag", 3}, {"field", "cmd_id"}, {"value", 12}}, true, ""},
        {{{"field", "word"}, {"value", 12}},
         false,
         "expected tag 3 (cmd_id), found field word (tag 4)"},
        {{{"tag", 4}, {"field", "cmd_id"}, {"value", 12}},
         false,
         "expected tag 3 (cmd_id), found tag 4"},
        {{{"field", "speed"}, {"value", 12}}, false, "has no field named \"speed\""},
        {{{"value", 12}}, false, "missing \"tag\" or \"field\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.f.dump());
        bytes out;
        std::string err;
        EXPECT_EQ(pcctl::encode_payload("port_cmd_hdr_tbl", field(c.f), out, &err), c.ok) << err;
        if (c.ok) {
            // Decodes what was just encoded, to see that the value and not only the return code is
            // right.
            pcctl::Report r;
            pcctl::decode_payload("port_cmd_hdr_tbl", out, r);
            EXPECT_EQ(r.doc["record"]["fields"][0]["value"], 12);
        } else {
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
        }
    }
}

// ---- JSON numbers ----

TEST(JsonNumbers, SixtyFourBitFieldsAreStringsAndEitherFormIsRead) {
    // port_cmd_micro_burst_t: tags 83 and 84 are the 64-bit fields.
    json doc;
    std::string err;
    ASSERT_TRUE(pcctl::template_payload("port_cmd_micro_burst_tbl", &doc, &err)) << err;
    // A reference into doc, so that setting a value in the loop changes the document that gets
    // encoded.
    json &fields = doc["record"]["fields"];
    ASSERT_EQ(fields[7]["tag"], 83);
    EXPECT_EQ(fields[7]["value"], "0");  // a string even when 0
    EXPECT_EQ(fields[6]["value"], 0);    // narrower fields stay numbers
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold, so a reader that
    // goes through double would lose its last digit. 4096.0 is a float but exact and is accepted.
    // 1.8446744073709552e19 is 2^64, one past the largest value, and is refused both as a float
    // and as a string.
    struct {
        json value;
        bool ok;
        uint64_t want;
        const char *err;
    } const cases[] = {
        {"18446744073709551615", true, UINT64_MAX, ""},
        {"9007199254740993", true, 9007199254740993u, ""},
        {"0x8000000000000000", true, 0x8000000000000000u, ""},
        {json(uint64_t{9007199254740993u}), true, 9007199254740993u, ""},
        {json(4096.0), true, 4096, ""},
        {json(1.8446744073709552e19), false, 0, "is not an exact integer"},
        {"18446744073709551616", false, 0, "not a number"},
        {"-1", false, 0, "not a number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.dump());
        fields[7]["value"] = c.value;
        bytes out;
        // err is shared by all cases, so it is emptied here; an older message could otherwise
        // satisfy the search below.
        err.clear();
        ASSERT_EQ(pcctl::encode_payload("port_cmd_micro_burst_tbl", doc, out, &err), c.ok) << err;
        if (!c.ok) {
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
            continue;
        }
        pcctl::Report r;
        pcctl::decode_payload("port_cmd_micro_burst_tbl", out, r);
        ASSERT_TRUE(r.ok());
        // The decoded value is a decimal string whatever form went in: 0x8000000000000000 comes
        // back as "9223372036854775808".
        EXPECT_EQ(r.doc["record"]["fields"][7]["value"], std::to_string(c.want));
    }
}

// ---- enums ----

TEST(Enums, ListsAgreeWithTheLibrarysLookups) {
    // The names are compared as a whole set, so adding or renaming a list means changing this test
    // as well.
    std::set<std::string> lists;
    for (const pcctl::EnumList &l : pcctl::enum_lists()) {
        lists.insert(l.name);
        EXPECT_FALSE(l.values.empty()) << l.name;
    }
    EXPECT_EQ(lists, (std::set<std::string>{"port-commands", "events", "entry-types", "speeds"}));
    for (const pcctl::EnumList &l : pcctl::enum_lists()) {
        for (const pcctl::EnumValue &v : l.values) {
            // Commands and events are looked up from name to value, entry types from value to
            // name. Speeds have no lookup here; the next test checks them against printed output.
            const std::string name(l.name);
            if (name == "port-commands") {
                EXPECT_EQ(__port_cmd_type_t_str2enum(v.name.c_str()), v.value) << v.name;
            } else if (name == "events") {
                EXPECT_EQ(__pc_log_event_t_str2enum(v.name.c_str()), v.value) << v.name;
            } else if (name == "entry-types") {
                EXPECT_STREQ(__vigilhist_ent_t_find(static_cast<uint32_t>(v.value)),
                             v.name.c_str());
            }
        }
    }
    // Relies on port-commands being the first list. It pins one known pair, which the loop above
    // would not miss if the list lacked it.
    const auto *cmds = &pcctl::enum_lists()[0].values;
    EXPECT_NE(std::find_if(cmds->begin(), cmds->end(),
                           [](const pcctl::EnumValue &v) {
                               return v.name == "PORT_CMD_SPEED" && v.value == PORT_CMD_SPEED;
                           }),
              cmds->end());
}

// Compares the speed names with the text that the event printer writes for a link-up record.
TEST(Enums, SpeedNamesAreThoseTheLinkEventsLogPrints) {
    // Makes a 30 byte record with the interface index at 0, the state byte at 12 and the speed at
    // 13. The speed is not aligned, so it is stored bytewise in big-endian order and not through a
    // uint32_t pointer.
    const auto printed = [](uint32_t speed) {
        bytes rec(30, 0);
        pc::store_be32(rec.data(), 0x01010001u);
        rec[12] = 2;  // link state up
        pc::store_be32(rec.data() + 13, speed);
        const vigilhist_time_t t{1700000000, 0};
        // A global that is set before the print call and is not put back afterwards.
        instance_name_is = 4;
        return pctest::capture_stdout([&] {
            (void)pc_hist_print_event(rec.data(), static_cast<int32_t>(rec.size()), E_PC_LOG_IF_UP,
                                      &t, 2, 0);
        });
    };
    for (const pcctl::EnumValue &v : pcctl::speed_names()) {
        SCOPED_TRACE(v.name);
        const std::string out = printed(static_cast<uint32_t>(v.value));
        // The spaces around the name keep it from matching as part of a longer word.
        EXPECT_NE(out.find(" " + v.name + " "), std::string::npos) << out;
        // One more or less is no named speed.
        EXPECT_NE(printed(static_cast<uint32_t>(v.value) + 1).find("----"), std::string::npos);
    }
}

// ---- templates ----

TEST(Templates, EveryTypeGivesASkeletonThatEncodesAsItStands) {
    // Gathers the composite types and the single tables, so a newly registered type is covered
    // without a change here.
    std::vector<std::string> types;
    for (const pcctl::PayloadType &t : pcctl::payload_types()) {
        types.push_back(t.name);
    }
    for (const pcctl::TableEntry &e : pcctl::all_tables()) {
        types.push_back(e.name);
    }
    for (const std::string &type : types) {
        SCOPED_TRACE(type);
        json doc;
        std::string err;
        // Template, encode and decode run in turn on an unedited document. The ASSERTs end the
        // test at the first type that fails, as the later steps need the earlier result.
        ASSERT_TRUE(pcctl::template_payload(type, &doc, &err)) << err;
        bytes out;
        ASSERT_TRUE(pcctl::encode_payload(type, doc, out, &err)) << err;
        pcctl::Report r;
        pcctl::decode_payload(type, out, r);
        EXPECT_TRUE(r.ok());
        // Nothing may be dropped, which shows that the template's counts and its elements agree.
        EXPECT_TRUE(r.dropped.empty());
    }
    // A counted array gets one element where its count field can say so.
    json doc;
    std::string err;
    ASSERT_TRUE(pcctl::template_payload("if_cfg", &doc, &err)) << err;
    // num_cmd and the commands that follow it must match: the count says 1 and the array has one
    // element.
    const json &entry = doc["entries"][0]["fields"];
    EXPECT_EQ(entry[2]["field"], "num_cmd");
    EXPECT_EQ(entry[2]["value"], 1);
    EXPECT_EQ(entry[3]["elements"].size(), 1u);
}

// ---- history files ----

TEST(HistoryFile, ReadsEveryFieldForm) {
    const std::string text =
        "# comment\n"
        "E_PC_LOG_IF_UP 1700000000.000125 link-events 01 02\n"
        "0x143000a 12.5 eth:3 \"a \\\"b\\\"\\n\"\n"
        "e_pc_log_ts_enable 7 3 -\n"
        "E_PC_LOG_IF_CMD 1 opal:258 00000002\n"
        "E_PC_LOG_IF_CMD 1 0x6000000 00\n";
    std::vector<pcctl::HistRecord> r;
    std::string err;
    ASSERT_TRUE(pcctl::parse_history(text, "f", r, &err)) << err;
    // Stops here on a wrong count, since the lines below index the records directly.
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].event, 0x1430001u);
    EXPECT_EQ(r[0].sec, 1700000000u);
    EXPECT_EQ(r[0].usec, 125u);
    EXPECT_EQ(r[0].buffer_id, 0x4000000u);
    EXPECT_EQ(r[0].payload, (bytes{1, 2}));
    EXPECT_EQ(r[1].event, 0x143000Au);
    EXPECT_EQ(r[1].usec, 500000u);
    EXPECT_EQ(r[1].buffer_id, 0x20003u);
    EXPECT_EQ(r[1].payload, text_bytes("a \"b\"\n"));
    EXPECT_EQ(r[2].event, 0x1430007u);
    EXPECT_EQ(r[2].buffer_id, 0x3000000u);
    EXPECT_TRUE(r[2].payload.empty());
    EXPECT_EQ(r[3].buffer_id, 0x80020102u);
    EXPECT_EQ(r[4].buffer_id, 0x6000000u);
}

// Each case has one bad field and is otherwise well formed. Seven fraction digits are refused
// because microseconds have six. Three fields give "missing payload", while two give the general
// message with the expected layout.
TEST(HistoryFile, NamesTheLineOfEachError) {
    const struct {
        const char *line;
        const char *err;
    } cases[] = {
        {"E_NO_SUCH_EVENT 1 4 00", "unknown event"},
        {"E_PC_LOG_INFO x 4 00", "bad time"},
        {"E_PC_LOG_INFO 1.1234567 4 00", "bad time"},
        {"E_PC_LOG_INFO -1 4 00", "bad time"},
        {"E_PC_LOG_INFO 1 eth:x 00", "bad buffer"},
        {"E_PC_LOG_INFO 1 wan:1 00", "bad buffer"},
        {"E_PC_LOG_INFO 1 4", "missing payload"},
        {"E_PC_LOG_INFO 1 4 0g", "bad payload"},
        {"E_PC_LOG_INFO 1 4 \"open", "bad text payload"},
        {"E_PC_LOG_INFO 1", "expected EVENT TIME BUFFER PAYLOAD"},
    };
    for (const auto &c : cases) {
        std::vector<pcctl::HistRecord> r;
        std::string err;
        EXPECT_FALSE(
            pcctl::parse_history(std::string("# first\n") + c.line + "\n", "h.txt", r, &err))
            << c.line;
        // rfind with position 0 matches only at the start. The bad line comes after a comment, so
        // the number 2 shows that comment lines are counted.
        EXPECT_EQ(err.rfind("h.txt:2: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.err), std::string::npos) << c.line << ": " << err;
    }
}

// Pins how many records the built-in sample puts into each of four buffers (4, 3, 2 and 1), so
// editing the sample means editing these numbers.
TEST(HistoryFile, SampleLoadsIntoTheStore) {
    pc_host_reset();
    std::vector<pcctl::HistRecord> r;
    std::string err;
    ASSERT_TRUE(pcctl::parse_history(pcctl::sample_history(), "sample", r, &err)) << err;
    ASSERT_TRUE(pcctl::load_history(r, &err)) << err;
    EXPECT_EQ(pc_host_hist_count(323, 0x4000000), 4u);
    EXPECT_EQ(pc_host_hist_count(323, 0x5000000), 3u);
    EXPECT_EQ(pc_host_hist_count(323, pcctl::eth_log_buffer(1)), 2u);
    EXPECT_EQ(pc_host_hist_count(323, pcctl::opal_log_buffer(2)), 1u);
}

// Tests both sides of the limit: 4095 records in one buffer and one in another just fit, and one
// more is refused.
TEST(HistoryFile, RefusesMoreRecordsThanTheStoreKeepsNamingTheLimit) {
    pcctl::HistRecord r;
    r.event = E_PC_LOG_IF_CMD;
    r.buffer_id = 0x5000000;
    r.payload = bytes(12, 0);
    std::vector<pcctl::HistRecord> records(PC_HOST_HIST_RECORDS_MAX - 1, r);
    r.buffer_id = 0x4000000;  // the limit is on all buffers together
    records.push_back(r);
    std::string err;
    pc_host_reset();
    ASSERT_TRUE(pcctl::load_history(records, &err)) << err;
    EXPECT_EQ(pc_host_hist_count(323, 0x5000000), PC_HOST_HIST_RECORDS_MAX - 1);
    // The store has to be empty before the second load. Otherwise the records of the first would
    // still be there and the zero count below would prove nothing.
    pc_host_reset();
    records.push_back(r);
    EXPECT_FALSE(pcctl::load_history(records, &err));
    EXPECT_EQ(err,
              "the history holds 4097 records; the history store keeps at most 4096 (all "
              "buffers together)");
    EXPECT_EQ(pc_host_hist_count(323, 0x5000000), 0u);  // nothing half loaded
    // Leaves the store empty for the tests that run after this one.
    pc_host_reset();
}

// ---- card files ----

TEST(CardFile, ReadsSettingsAndRefusesBadLines) {
    // Each line is a setting followed by its numbers, and a # comment may follow on the same line.
    // "breakout 4 32" sets three fields at once: the flag, the count per port and the number of
    // ports, and a map line adds a pair in the order written.
    pcctl::Card card;
    std::string err;
    ASSERT_TRUE(
        pcctl::parse_card("ports 8 # comment\nslot 3\nbreakout 4 32\nmap 5 1\n", "c", card, &err))
        << err;
    EXPECT_EQ(card.hw_ports, 8u);
    EXPECT_EQ(card.slot, 3u);
    EXPECT_TRUE(card.breakout);
    EXPECT_EQ(card.bkout_count, 4u);
    EXPECT_EQ(card.cli_ports, 32u);
    ASSERT_EQ(card.map.size(), 1u);
    EXPECT_EQ(card.map[0].first, 5u);
    EXPECT_EQ(card.map[0].second, 1u);

    // Covers a missing number, a negative one, numbers that are too large (70000 does not fit 16
    // bits, 256 does not fit a byte), a zero as the first number of map, and an unknown word.
    const struct {
        const char *text;
        const char *err;
    } bad[] = {
        {"ports\n", "bad \"ports\" line"},
        {"ports -1\n", "bad \"ports\" line"},
        {"breakout 70000 1\n", "bad \"breakout\""},
        {"map 0 1\n", "bad \"map\""},
        {"map 1 256\n", "bad \"map\""},
        {"colour blue\n", "unknown setting"},
    };
    for (const auto &c : bad) {
        // A fresh card for each case, so that no setting from an earlier line can carry over.
        pcctl::Card other;
        EXPECT_FALSE(pcctl::parse_card(c.text, "c", other, &err)) << c.text;
        EXPECT_NE(err.find("c:1: "), std::string::npos) << err;
        EXPECT_NE(err.find(c.err), std::string::npos) << c.text << ": " << err;
    }
}

// ---- parsed-command parameters ----

TEST(ParsedCommand, BuildsParametersFromSpecs) {
    // A spec is ID:TYPE:VALUE. The constructor's three numbers become the command id, the reply
    // handle and the bind selector, and parameters are kept in the order they were added.
    pcctl::ParsedCommand cmd(17, 7, 1);
    std::string err;
    ASSERT_TRUE(cmd.add_param("5:int:-3", &err)) << err;
    ASSERT_TRUE(cmd.add_param("6:str:1;2", &err)) << err;
    ASSERT_TRUE(cmd.add_param("7:range:1-4,9,8-2", &err)) << err;
    // The pointer is read again after the refused specs at the end, so it has to stay valid across
    // calls to add_param.
    const cli_parsed_cmd_t *c = cmd.get();
    EXPECT_EQ(c->cmd_id, 17u);
    EXPECT_EQ(c->reply_qhandle, 7);
    EXPECT_EQ(c->bind_selector, 1u);
    ASSERT_EQ(c->param_count, 3u);
    EXPECT_EQ(c->params[0]->param_id, 5u);
    EXPECT_EQ(c->params[0]->param_type, CLI_PARAM_TYPE_INTEGER);
    int32_t v = 0;
    // The value is an untyped pointer, and copying the bytes makes no assumption about its
    // alignment.
    std::memcpy(&v, c->params[0]->value, sizeof v);
    EXPECT_EQ(v, -3);
    EXPECT_EQ(c->params[1]->param_type, CLI_PARAM_TYPE_STRING);
    EXPECT_STREQ(static_cast<const char *>(c->params[1]->value), "1;2");
    const auto *list = static_cast<const cli_port_range_list_t *>(c->params[2]->value);
    // A single number becomes a range with equal ends, so 9 is 9 to 9. A reversed range such as
    // 8-2 is passed on as written, neither swapped nor refused.
    ASSERT_EQ(list->range_count, 3u);
    EXPECT_EQ(list->ranges[0].first, 1u);
    EXPECT_EQ(list->ranges[0].last, 4u);
    EXPECT_EQ(list->ranges[1].first, 9u);
    EXPECT_EQ(list->ranges[1].last, 9u);
    EXPECT_EQ(list->ranges[2].first, 8u);
    EXPECT_EQ(list->ranges[2].last, 2u);

    // Missing value, bad id, unknown type, letters in a range, a number beyond 32 bits and a range
    // without an end. Each error has to quote the whole spec, so that a user with several
    // parameters can find the bad one.
    for (const char *bad :
         {"1:int", "x:int:1", "1:float:1", "1:range:a-b", "1:int:99999999999", "1:range:1-"}) {
        EXPECT_FALSE(cmd.add_param(bad, &err)) << bad;
        EXPECT_NE(err.find(bad), std::string::npos) << err;
    }
    // A refused spec must not leave a half-made parameter behind, so the count is still 3.
    EXPECT_EQ(c->param_count, 3u);
}

// ---- JSON to record ----

json uint32_cmd(const json &id, uint64_t param) {
    // Builds a valid document for a command with one number: a header (tags 3 and 4), verify
    // information (tags 5 and 6) and the parameter. The id is passed on as JSON so that a test can
    // use a name, a hex string or a number, and param has 64 bits so that a value too big for the
    // field can be tried.
    return json{{"type", "port_cmd_uint32_t"},
                {"fields",
                 {{{"tag", 1},
                   {"type", "port_cmd_hdr_t"},
                   {"fields", {{{"tag", 3}, {"value", id}}, {{"tag", 4}, {"value", 0}}}}},
                  {{"tag", 2},
                   {"type", "port_cmd_verify_info_t"},
                   {"fields", {{{"tag", 5}, {"value", 0}}, {{"tag", 6}, {"value", 0}}}}},
                  {{"tag", 10}, {"value", param}}}}};
}

TEST(JsonToRecord, WritesFieldsAtTheirOffsets) {
    bytes rec;
    std::string err;
    ASSERT_TRUE(pcctl::json_to_record(&port_cmd_uint32_tbl, uint32_cmd("PORT_CMD_SPEED", 40000), 0,
                                      rec, &err))
        << err;
    // Five words of 4 bytes: the header takes 0 to 7, the verify information 8 to 15 and the
    // parameter 16 to 19.
    ASSERT_EQ(rec.size(), 20u);
    EXPECT_EQ(pc::load_be32(rec.data()), static_cast<uint32_t>(PORT_CMD_SPEED));
    EXPECT_EQ(pc::load_be32(rec.data() + 16), 40000u);

    // A container takes the command record at its offset 0.
    json cfg{{"type", "port_cfg_cmd_t"},
             {"fields", {{{"tag", 47}, {"record", uint32_cmd("0x0c", 7)}}}}};
    ASSERT_TRUE(pcctl::json_to_record(&port_cfg_cmd_tbl, cfg, 0, rec, &err)) << err;
    // rec held 40000 at this offset after the first call, so the 7 shows that the second call
    // wrote it.
    EXPECT_EQ(pc::load_be32(rec.data() + 16), 7u);
}

// The documents start out valid and are changed in one place each, so the expected message can
// only come from that change. Index 2 is the parameter, the last field of the record.
TEST(JsonToRecord, RefusesWhatDoesNotFitTheTable) {
    json wrong_tag = uint32_cmd(12, 1);
    wrong_tag["fields"][2]["tag"] = 11;
    json missing = uint32_cmd(12, 1);
    missing["fields"].erase(2);
    json extra = uint32_cmd(12, 1);
    extra["fields"].push_back(json{{"tag", 99}, {"value", 0}});
    json wrong_type = uint32_cmd(12, 1);
    wrong_type["fields"][0]["type"] = "mac_t";
    json negative = uint32_cmd(12, 1);
    negative["fields"][2]["value"] = -1;
    json no_name = uint32_cmd("PORT_CMD_NOPE", 1);

    // 0x100000000 is one more than 4 bytes can hold. An array's count has to equal the number of
    // elements given; it is not corrected. In a container the command id decides which record type
    // belongs inside: id 94 asks for the TDR record, so a plain number record is refused, and raw
    // hex is not taken in place of a record.
    const struct {
        const pc_tlv_tbl_t *tbl;
        json doc;
        const char *err;
    } cases[] = {
        {&port_cmd_uint32_tbl, wrong_tag, "expected tag 10 (param), found tag 11"},
        {&port_cmd_uint32_tbl, missing, "missing field"},
        {&port_cmd_uint32_tbl, extra, "more fields than record"},
        {&port_cmd_uint32_tbl, wrong_type, "expected record port_cmd_hdr_t, found mac_t"},
        {&port_cmd_uint32_tbl, uint32_cmd(12, 0x100000000ull), "does not fit 4 bytes"},
        {&port_cmd_uint32_tbl, negative, "negative value"},
        {&port_cmd_uint32_tbl, no_name, "no port command named PORT_CMD_NOPE"},
        {&port_cfg_aff_intf_list_tbl,
         json{{"fields", {{{"tag", 7}, {"value", 2}}, {{"tag", 8}, {"elements", {5}}}}}},
         "the count field says 2 but 1 elements are given"},
        {&mac_addr_tbl, json{{"fields", {{{"tag", 9}, {"hex", "00 11"}}}}},
         "expected 6 bytes, got 2"},
        {&port_cfg_cmd_tbl,
         json{{"fields", {{{"tag", 47}, {"record", uint32_cmd("PORT_CMD_GET_TDR", 1)}}}}},
         "command id 94 is carried by port_cmd_tdr_test_info_t, not port_cmd_uint32_t"},
        {&port_cfg_cmd_tbl, json{{"fields", {{{"tag", 47}, {"hex", "00"}}}}},
         "needs its \"record\""},
    };
    for (const auto &c : cases) {
        bytes rec;
        std::string err;
        EXPECT_FALSE(pcctl::json_to_record(c.tbl, c.doc, 0, rec, &err)) << c.doc.dump();
        EXPECT_NE(err.find(c.err), std::string::npos) << c.err << " / " << err;
    }
}

// ---- what decode drops ----

bytes encode_if_cfg_one_cmd() {
    // The smallest useful request: 8 bytes of head, a 12 byte entry head, one 50 byte command and
    // an empty affected list of 4 bytes, 74 in all. The command count sits at 8 + 8 = 16 and the
    // command itself at 8 + 12 = 20.
    bytes req(8 + 12 + 50 + 4, 0);
    pc::store_be32(req.data(), 1);
    pc::store_be32(req.data() + 16, 1);
    pc::store_be32(req.data() + 20, PORT_CMD_ENABLE);
    uint8_t *p = nullptr;
    uint32_t len = 0;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(pc_port_cmd_if_cfg_struct_to_payload(req.data(), 0, &p, &len), 0u);
    bytes out(p, p + len);
    std::free(p);
    return out;
}

bytes encode_zel_req(uint32_t n) {
    // A 4 byte count and then 100 bytes for each record, all zero except the count.
    bytes req(4 + 100 * n, 0);
    pc::store_be32(req.data(), n);
    uint8_t *p = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(pc_zel_dev_if_cfg_req_struct_to_payload(
                  reinterpret_cast<const pc_zel_dev_if_cfg_req_t *>(req.data()), 0, &p, &len),
              0u);
    bytes out(p, p + len);
    // This encoder's buffer goes back through allocmon_free, unlike the one above, which takes
    // free.
    allocmon_free(p);
    return out;
}

// Searches for a part of the text, so the tests do not depend on the rest of the wording.
bool mentions(const std::vector<std::string> &list, const std::string &what) {
    for (const std::string &d : list) {
        if (d.find(what) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(DecodeDrops, SaysWhatItDropped) {
    pc_host_reset();
    const bytes if_cfg = encode_if_cfg_one_cmd();
    const bytes zel1 = encode_zel_req(1);
    const bytes zel2 = encode_zel_req(2);

    // Three extra bytes after a complete payload, which should be reported at the offset where the
    // real data ends.
    bytes trailing = if_cfg;
    trailing.insert(trailing.end(), {0xde, 0xad, 0xbe});
    // Count 2 with one record present.
    bytes short_zel(zel2.begin(), zel2.begin() + static_cast<long>(zel1.size()));
    // A section of the first three parts only.
    bytes section;
    // The parts are encoded one by one and joined in order. Stopping after three leaves the
    // decoder without the fourth and later ones.
    for (const char *t :
         {"zel_dev_cmd_tbl", "zel_dev_zel_enable_cfg_tbl", "zel_dev_l2_encrypt_cfg_tbl"}) {
        const pc_tlv_tbl_t *tbl = pcctl::find_table(t);
        bytes rec(tbl->struct_size, 0x21);
        bytes enc;
        std::string err;
        ASSERT_TRUE(pcctl::encode_record(tbl, rec, enc, &err)) << err;
        section.insert(section.end(), enc.begin(), enc.end());
    }
    // A queue-index map request with a foreign element in front.
    bytes vqi{0, 0, 0, 1, 0, 99, 0, 2, 0xaa, 0xbb};

    // Record numbers in the messages start at 0, so "records 1 to 1" is the second of two. In the
    // last payload the element follows four leading bytes, which gives offset 4; its tag is 99 and
    // its length 2.
    const struct {
        const char *type;
        bytes payload;
        std::string dropped;
    } cases[] = {
        {"if_cfg", trailing,
         "3 bytes at offset " + std::to_string(if_cfg.size()) + " after the interface list"},
        {"zel_req", short_zel, "records 1 to 1: the payload ends after 1 records"},
        {"zel_section", section, "parts L3 encryption to capability"},
        {"vqi_map_req", vqi, "element tag 99 at offset 4 (2 bytes)"},
    };
    for (const auto &c : cases) {
        pcctl::Report r;
        ASSERT_TRUE(pcctl::decode_payload(c.type, c.payload, r));
        // Dropping data is not a failure: the status stays good, and only the dropped list tells
        // the user.
        EXPECT_TRUE(r.ok()) << c.type << ": " << pcctl::status_text(r.status);
        EXPECT_TRUE(mentions(r.dropped, c.dropped)) << c.type << " should drop: " << c.dropped;
    }
    // What a receiver ignores but the decoded form keeps is a note, not dropped.
    pcctl::Report plain;
    ASSERT_TRUE(pcctl::decode_payload("if_cfg", if_cfg, plain));
    EXPECT_TRUE(plain.dropped.empty());
    EXPECT_TRUE(mentions(plain.notes, "ignores the affected interface list"));
    // A payload the library made drops nothing beyond what its own decoder ignores.
    pcctl::Report whole;
    // The uncut form of the payload that was shortened above, so the drop reported there came from
    // the cut.
    ASSERT_TRUE(pcctl::decode_payload("zel_req", zel2, whole));
    EXPECT_TRUE(whole.ok());
    EXPECT_TRUE(whole.dropped.empty());
}

// Cuts a valid payload at three places and checks that the fault is placed inside what is left.
TEST(DecodeFaults, ReportTheOffsetInsideThePayload) {
    pc_host_reset();
    const bytes if_cfg = encode_if_cfg_one_cmd();
    // The head is 8 bytes long, so both longer cuts get past it and their fault must lie at 8 or
    // later. 40 falls in the middle of the only entry.
    const struct {
        size_t keep;
        uint32_t min_offset;
    } cases[] = {
        {3, 0},   // not even the count
        {8, 8},   // the head and nothing of the entry
        {40, 8},  // the entry ends early
    };
    for (const auto &c : cases) {
        pcctl::Report r;
        // decode_payload still returns true for a damaged payload; the failure is found in the
        // report.
        ASSERT_TRUE(pcctl::decode_payload(
            "if_cfg", bytes(if_cfg.begin(), if_cfg.begin() + static_cast<long>(c.keep)), r));
        EXPECT_FALSE(r.ok()) << c.keep;
        EXPECT_GE(r.fault_offset, c.min_offset) << c.keep;
        // The offset may equal the kept length, meaning that the data ran out, but it may not
        // point beyond it.
        EXPECT_LE(r.fault_offset, c.keep) << c.keep;
        EXPECT_FALSE(r.fault_where.empty());
    }
}

}  // namespace
