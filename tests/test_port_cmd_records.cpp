// Port command records through the engine: every record type's family round trip, the
// user-defined field of port_cfg_cmd_t and its callbacks, the synonyms and the error report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pc_capture.h"
#include "pc_host.h"
#include "pc_port_cmd.h"
#include "pc_port_cmd_records.h"
#include "test_port_cmd_fixtures.h"

namespace {

using pctest::Bytes;

// Each test here runs on this fixture, so it starts from the state that pc_host_reset() leaves and
// must not rely on anything an earlier test set up.
class PortCmdRecords : public ::testing::Test {
  protected:
    void SetUp() override { pc_host_reset(); }
};

// The four functions of one record type. They take records as untyped bytes, which lets a single
// loop drive every type through the same checks.
struct Family {
    const char *name;
    uint32_t (*to_tlv)(const void *, uint8_t **, uint32_t *, uint32_t, uint32_t *, uint32_t);
    uint32_t (*to_struct)(void **, const uint8_t *, uint32_t, uint32_t);
    uint32_t (*get_tlv_sz)(const void *);
    int32_t (*get_struct_sz)(const uint8_t *);
};

// Pastes the four function names from one prefix and keeps the prefix as text. The round trip test
// searches the error report for that text followed by "_to_struct", so X has to be the exact
// prefix of the functions.
#define FAMILY(X)                                                        \
    Family {                                                             \
#X, X##_to_tlv, X##_to_struct, X##_get_tlv_sz, X##_get_struct_sz \
    }

// The record holds the fixed struct and its counted elements. Its length is the answer expected
// from get_struct_sz, so a count inside the record has to agree with the elements that follow.
struct RoundTrip {
    Family fam;
    Bytes record;
};

// Takes its buffer by value, so the caller's pattern stays as it was and calls can be nested to
// set two counts. The four bytes from offset must lie inside the buffer.
Bytes with_count(Bytes b, size_t offset, uint32_t count) {
    pc::store_be32(b.data() + offset, count);
    return b;
}

// The rows of this record carry bytes 0 to 8 only. Bytes 9 to 11 are cleared because the tests
// decode into a zeroed buffer and compare all 12 bytes, so a pattern left there would never come
// back.
Bytes vqi_entry() {
    Bytes b = pctest::pattern(12, 0x21);
    b[9] = b[10] = b[11] = 0;
    return b;
}

// Builds one record per type, with counts that match the elements present. A raw pattern in a
// count position would make the encoder look for elements beyond the buffer.
std::vector<RoundTrip> round_trips() {
    using pctest::cfg_cmd;
    using pctest::pattern;
    // Two words and then the count 2 make the 12-byte fixed part. Two 50-byte commands with
    // different record types follow, giving 12 + 2 * 50 = 112 bytes.
    Bytes entry = {0, 0, 0, 1, 0, 0, 0, 2};
    pctest::put32(entry, 2);
    for (const Bytes &c : {cfg_cmd(PORT_CMD_SPEED, 20, 3), cfg_cmd(PORT_CMD_GET_TDR, 50, 9)}) {
        entry.insert(entry.end(), c.begin(), c.end());
    }
    // The count sits in the second word of the 8-byte head, so the whole map is 8 + 2 * 12 = 32
    // bytes.
    Bytes vqi_info = with_count(pattern(8, 0x40), 4, 2);
    for (int i = 0; i < 2; ++i) {
        const Bytes e = vqi_entry();
        vqi_info.insert(vqi_info.end(), e.begin(), e.end());
    }
    // Here the count is the first word: 4 bytes of head and three 10-byte entries.
    Bytes if_info = with_count(pattern(4 + 30, 0x50), 0, 3);
    // The array has a fixed size of 1024 bytes after an 8-byte head, which is 256 words of 4
    // bytes, and the second word is set to that number.
    Bytes storm = with_count(pattern(1032, 0x60), 4, 256);
    // The queue-index map request nests both lists in its 16 bytes. The interface count is at 4
    // and the map count at 8 + 4 = 12, and both are zeroed because no elements follow the record.
    return {
        {FAMILY(port_cmd_hdr), pattern(8, 1)},
        {FAMILY(port_cmd_verify_info), pattern(8, 2)},
        {FAMILY(mac_addr), pattern(6, 3)},
        {FAMILY(port_tdr_test_info), pattern(10, 4)},
        {FAMILY(port_cmd_uint32), pattern(20, 5)},
        {FAMILY(port_cmd_suppress), pattern(24, 6)},
        {FAMILY(port_cmd_match_addr), pattern(32, 7)},
        {FAMILY(port_cmd_micro_burst), pattern(48, 8)},
        {FAMILY(port_cmd_force_timeout), pattern(21, 9)},
        {FAMILY(port_cmd_speed_percent), pattern(21, 10)},
        {FAMILY(port_cmd_tdr_test_info), pattern(50, 11)},
        {FAMILY(port_cfg_cmd), cfg_cmd(PORT_CMD_MATCH_ADDR, 32, 12)},
        {FAMILY(port_cmd_if_cfg_intf_entry), entry},
        {FAMILY(port_cfg_aff_intf_list), with_count(pattern(4 + 12, 13), 0, 3)},
        {FAMILY(eth_port_link_status_notif), pattern(30, 14)},
        {FAMILY(vqi_map_entry), vqi_entry()},
        {FAMILY(vqi_map_info), vqi_info},
        {FAMILY(if_index_vqi_map_entry), pattern(10, 15)},
        {FAMILY(if_index_vqi_map_info), if_info},
        {FAMILY(ldi_alloc_if_vqi_map_info), with_count(with_count(pattern(16, 16), 4, 0), 12, 0)},
        {FAMILY(port_storm_suppress_aff_intf_list), storm},
    };
}

// Sizes, encodes and decodes each record, checking at every step that the size getters agree with
// what the encoder and decoder did, then repeats the decode with one byte missing.
TEST_F(PortCmdRecords, EveryRecordTypeRoundTripsThroughItsFamily) {
    for (const RoundTrip &t : round_trips()) {
        SCOPED_TRACE(t.fam.name);
        const uint32_t tlv_size = t.fam.get_tlv_sz(t.record.data());
        ASSERT_GT(tlv_size, 0u);
        // The 16 spare bytes are offered to the encoder as free room, so only its own sizing keeps
        // it from writing there; the marker after the predicted size shows whether it did.
        Bytes tlv(tlv_size + 16, 0xEE);
        uint8_t *cursor = tlv.data();
        uint32_t free_count = static_cast<uint32_t>(tlv.size());
        uint32_t written = 0;
        ASSERT_EQ(t.fam.to_tlv(t.record.data(), &cursor, &free_count, 0, &written, 1), 0u);
        EXPECT_EQ(written, tlv_size);
        EXPECT_EQ(tlv[tlv_size], 0xEE) << "wrote past its own size";
        // This size is worked out from the encoding alone and includes counted elements, for
        // example 112 for the interface entry with two commands.
        EXPECT_EQ(t.fam.get_struct_sz(tlv.data()), static_cast<int32_t>(t.record.size()));

        // Zeroed over the record (bytes its rows do not carry stay 0), marked after it.
        Bytes back(t.record.size(), 0);
        back.insert(back.end(), 8, 0xCC);
        void *dest = back.data();
        ASSERT_EQ(t.fam.to_struct(&dest, tlv.data(), tlv_size, 1), 0u);
        // Only the record's own bytes are compared; the eight marker bytes behind them are checked
        // next.
        EXPECT_TRUE(std::equal(t.record.begin(), t.record.end(), back.begin()));
        EXPECT_EQ(back[t.record.size()], 0xCC) << "decoded past the record";
        // Sizing the decoded copy again shows that its counts and command ids still lead to the
        // same encoding.
        EXPECT_EQ(t.fam.get_tlv_sz(back.data()), tlv_size);

        // A truncated encoding is refused, never half decoded into a success.
        const std::string err = pctest::capture_stderr([&] {
            // The buffer of the good decode is reused, and its contents after the refusal are not
            // looked at, only the return value and the report.
            void *d = back.data();
            EXPECT_NE(t.fam.to_struct(&d, tlv.data(), tlv_size - 1, 1), 0u);
        });
        EXPECT_NE(err.find(std::string(t.fam.name) + "_to_struct: ERR 0x"), std::string::npos)
            << err;
    }
}

// The refusal has to come from the free count, because the buffer itself is large enough for the
// whole encoding.
TEST_F(PortCmdRecords, EncodingRefusesATooSmallFreeCount) {
    const Bytes rec = pctest::pattern(20, 5);
    const uint32_t size = port_cmd_uint32_get_tlv_sz(rec.data());
    ASSERT_GT(size, 0u);
    Bytes tlv(size, 0xEE);
    uint8_t *cursor = tlv.data();
    // One byte less than needed. The last byte of the buffer is thus outside the stated room but
    // still valid memory, so a write to it shows as a lost marker.
    uint32_t free_count = size - 1;
    uint32_t written = 0;
    std::string err = pctest::capture_stderr([&] {
        EXPECT_NE(port_cmd_uint32_to_tlv(rec.data(), &cursor, &free_count, 0, &written, 1), 0u);
    });
    EXPECT_NE(err.find("port_cmd_uint32_to_tlv: ERR 0x"), std::string::npos) << err;
    EXPECT_EQ(tlv[size - 1], 0xEE);
}

// Zero is not the failure value here: the size is signed and -1 marks a rejected encoding. The
// bytes of junk that are not listed are zero.
TEST_F(PortCmdRecords, StructSizeOfARejectedEncodingReportsAndGivesMinusOne) {
    const uint8_t junk[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34};
    std::string err;
    err = pctest::capture_stderr([&] { EXPECT_EQ(vqi_map_entry_get_struct_sz(junk), -1); });
    EXPECT_NE(err.find("vqi_map_entry_get_struct_sz: ERR 0x"), std::string::npos) << err;
}

// Runs the long and the short name of each function on the same input and compares sizes, bytes,
// decoded records and failure codes.
TEST_F(PortCmdRecords, SynonymsAnswerLikeTheShortNames) {
    const Bytes notif = pctest::pattern(30, 0x31);
    // With no interfaces, the map starts after the leading word and an empty 4-byte interface
    // list. Dropping those 8 bytes leaves a map of 8 + 2 * 12 = 32 bytes.
    Bytes vqi = pctest::vqi_map_request(0, 0, 2, 0x41);
    vqi.erase(vqi.begin(), vqi.begin() + 8);  // the map alone
    // Dropping the leading word puts the interface count first. The resize then keeps that count
    // and three 10-byte entries and cuts off the empty map behind them.
    Bytes ifl = pctest::vqi_map_request(0, 3, 0, 0x51);
    ifl.erase(ifl.begin(), ifl.begin() + 4);
    ifl.resize(4 + 30);

    // Each long name stands beside its short one with the same signature, so a swapped or
    // mismatched pair in the list shows up as a difference.
    struct Syn {
        const char *what;
        const Bytes *rec;
        uint32_t (*size_long)(const void *);
        uint32_t (*size_short)(const void *);
        uint32_t (*enc_long)(const void *, uint8_t **, uint32_t *, uint32_t, uint32_t *, uint32_t);
        uint32_t (*enc_short)(const void *, uint8_t **, uint32_t *, uint32_t, uint32_t *, uint32_t);
        uint32_t (*dec_long)(void **, const uint8_t *, uint32_t, uint32_t);
        uint32_t (*dec_short)(void **, const uint8_t *, uint32_t, uint32_t);
    };
    const Syn syns[] = {
        {"notif", &notif, eth_port_link_status_notif_get_tlv_size,
         eth_port_link_status_notif_get_tlv_sz, eth_port_link_status_notif_struct_to_tlv,
         eth_port_link_status_notif_to_tlv, eth_port_link_status_notif_tlv_to_struct,
         eth_port_link_status_notif_to_struct},
        {"vqi", &vqi, vqi_map_info_get_tlv_size, vqi_map_info_get_tlv_sz,
         vqi_map_info_struct_to_tlv, vqi_map_info_to_tlv, vqi_map_info_tlv_to_struct,
         vqi_map_info_to_struct},
        {"ifl", &ifl, if_index_vqi_map_info_get_tlv_size, if_index_vqi_map_info_get_tlv_sz,
         if_index_vqi_map_info_struct_to_tlv, if_index_vqi_map_info_to_tlv,
         if_index_vqi_map_info_tlv_to_struct, if_index_vqi_map_info_to_struct},
    };
    for (const Syn &s : syns) {
        SCOPED_TRACE(s.what);
        const uint32_t size = s.size_short(s.rec->data());
        ASSERT_GT(size, 0u);
        EXPECT_EQ(s.size_long(s.rec->data()), size);
        // Both buffers have exactly the predicted size and start zeroed, so comparing them whole
        // compares the two encodings and nothing else.
        Bytes a(size), b(size);
        uint8_t *ca = a.data(), *cb = b.data();
        uint32_t fa = size, fb = size, wa = 0, wb = 0;
        ASSERT_EQ(s.enc_long(s.rec->data(), &ca, &fa, 0, &wa, 1), 0u);
        ASSERT_EQ(s.enc_short(s.rec->data(), &cb, &fb, 0, &wb, 1), 0u);
        EXPECT_EQ(wa, wb);
        EXPECT_EQ(a, b);
        // The records are compared whole against zeroed destinations, so any byte that no row
        // carries has to be zero in the source too.
        Bytes da(s.rec->size()), db(s.rec->size());
        void *pa = da.data();
        void *pb = db.data();
        EXPECT_EQ(s.dec_long(&pa, a.data(), size, 1), 0u);
        EXPECT_EQ(s.dec_short(&pb, a.data(), size, 1), 0u);
        EXPECT_EQ(da, *s.rec);
        EXPECT_EQ(db, *s.rec);
        // Failures too pass through unchanged.
        pctest::capture_stderr([&] {
            void *qa = da.data();
            void *qb = db.data();
            // Three bytes are fewer than one 8-byte element header. What is checked is that both
            // names return the same code, not which code it is.
            EXPECT_EQ(s.dec_long(&qa, a.data(), 3, 1), s.dec_short(&qb, a.data(), 3, 1));
        });
    }
}

// ---- the user-defined field of port_cfg_cmd_t ----

struct CmdCase {
    uint32_t id;
    const pc::port_cmd::record_ops *record;  // null: the id carries no record
};

// Several ids share one record type, such as speed and link-up debounce. The last case sets a high
// bit on a known id, which shows that the id is matched on all 32 bits and not on its low part.
const CmdCase kCmdCases[] = {
    {PORT_CMD_SPEED, &pc::port_cmd::uint32_record},
    {PORT_CMD_SUPPRESS, &pc::port_cmd::suppress_record},
    {PORT_CMD_MATCH_ADDR, &pc::port_cmd::match_addr_record},
    {PORT_CMD_SRC_MAC_ADDR, &pc::port_cmd::match_addr_record},
    {PORT_CMD_GET_TDR, &pc::port_cmd::tdr_test_info_record},
    {PORT_CMD_EDGE_FORCE_TIMEOUT, &pc::port_cmd::force_timeout_record},
    {PORT_CMD_MICRO_BURST, &pc::port_cmd::micro_burst_record},
    {PORT_CMD_CORE_SPEED_PERCENT, &pc::port_cmd::speed_percent_record},
    {PORT_CMD_LINK_DEBOUNCE_LINKUP_TIME, &pc::port_cmd::uint32_record},
    {PORT_CMD_OPER_MAC_PARAM, nullptr},
    {PORT_CMD_MAX, nullptr},
    {0, nullptr},
    {PORT_CMD_UDE, nullptr},
    {0x01000000u | PORT_CMD_SPEED, nullptr},
};

// For an id with a record, the user-defined field must act exactly like that record's own family,
// alone and inside the container. For an id without one, sizing gives 0 and encoding fails.
TEST_F(PortCmdRecords, ContainerCarriesTheRecordOfItsCommand) {
    for (const CmdCase &c : kCmdCases) {
        SCOPED_TRACE(c.id);
        const uint32_t rec_size = c.record ? c.record->size : 20;
        // The pattern seed is the low byte of the id, so the case with the high bit set gets the
        // same seed as the plain speed command.
        const Bytes cmd = pctest::cfg_cmd(c.id, rec_size, static_cast<uint8_t>(c.id));
        if (c.record == nullptr) {
            EXPECT_EQ(port_cmd_usrdef_tlv_data_sz(cmd.data()), 0u);
            Bytes out(256);
            uint8_t *cursor = out.data();
            uint32_t written = 0;
            // An arbitrary marker: a refusing callback must leave handled as it found it rather
            // than clear it.
            uint32_t handled = 0x77;
            EXPECT_EQ(port_cmd_usrdef_struct_to_tlv(const_cast<uint8_t *>(cmd.data()), 0, &cursor,
                                                    &written, &handled),
                      PC_PORT_CMD_E_NO_CMD);
            EXPECT_EQ(handled, 0x77u);
            uint32_t free_count = 256;
            pctest::capture_stderr([&] {
                // The refusal of the callback must reach the caller of the container encoder. The
                // capture keeps the expected error report out of the test output.
                EXPECT_NE(port_cfg_cmd_to_tlv(cmd.data(), &cursor, &free_count, 0, &written, 1),
                          0u);
            });
            continue;
        }
        // Sized and encoded as its own record.
        const uint32_t inner = c.record->get_tlv_sz(cmd.data());
        EXPECT_EQ(port_cmd_usrdef_tlv_data_sz(cmd.data()), inner);
        Bytes direct(inner);
        uint8_t *cursor = direct.data();
        uint32_t written = 0;
        uint32_t handled = 0;
        ASSERT_EQ(port_cmd_usrdef_struct_to_tlv(const_cast<uint8_t *>(cmd.data()), 0, &cursor,
                                                &written, &handled),
                  0u);
        EXPECT_EQ(handled, 1u);
        EXPECT_EQ(written, inner);

        // Through the container and back.
        const uint32_t outer = port_cfg_cmd_get_tlv_sz(cmd.data());
        // The container wraps the record in an element of its own, so it is strictly larger than
        // the record's encoding.
        ASSERT_GT(outer, inner);
        Bytes tlv(outer);
        cursor = tlv.data();
        uint32_t free_count = outer;
        ASSERT_EQ(port_cfg_cmd_to_tlv(cmd.data(), &cursor, &free_count, 0, &written, 1), 0u);
        EXPECT_EQ(written, outer);
        uint32_t id = 0;
        // The id can be read from the container's encoding without decoding it first.
        EXPECT_EQ(port_cmd_get_cmd(tlv.data(), &id, 0), 0u);
        EXPECT_EQ(id, c.id);
        Bytes back(PORT_CFG_CMD_SIZE, 0);
        void *dest = back.data();
        ASSERT_EQ(port_cfg_cmd_to_struct(&dest, tlv.data(), outer, 1), 0u);
        // All 50 bytes are compared, so the bytes behind a shorter record must be zero in the
        // command and stay zero in the decoded copy.
        EXPECT_EQ(back, cmd);
        // The struct size is 50 for every command, including those whose record takes only 20
        // bytes; only the encoded size varies.
        EXPECT_EQ(port_cfg_cmd_get_struct_sz(tlv.data()), 50);
    }
}

TEST_F(PortCmdRecords, ContainerSizesFollowTheRecord) {
    // A speed command is sized as a 20-byte record, a TDR command as the whole 50 bytes.
    const Bytes speed = pctest::cfg_cmd(PORT_CMD_SPEED, 20, 1);
    const Bytes tdr = pctest::cfg_cmd(PORT_CMD_GET_TDR, 50, 1);
    EXPECT_EQ(port_cmd_usrdef_tlv_data_sz(speed.data()), port_cmd_uint32_get_tlv_sz(speed.data()));
    EXPECT_EQ(port_cmd_usrdef_tlv_data_sz(tdr.data()),
              port_cmd_tdr_test_info_get_tlv_sz(tdr.data()));
    EXPECT_LT(port_cfg_cmd_get_tlv_sz(speed.data()), port_cfg_cmd_get_tlv_sz(tdr.data()));
}

// Goes through the three callbacks directly, without the engine, with one bad argument per call so
// that each refusal has a single cause.
TEST_F(PortCmdRecords, CallbacksRefuseNullArgumentsAndUnknownIds) {
    Bytes cmd = pctest::cfg_cmd(PORT_CMD_SPEED, 20, 1);
    Bytes out(64);
    uint8_t *cursor = out.data();
    uint32_t written = 0;
    uint32_t handled = 0;
    EXPECT_EQ(port_cmd_usrdef_struct_to_tlv(cmd.data(), 0, nullptr, &written, &handled),
              PC_PORT_CMD_E_NO_CMD);
    EXPECT_EQ(port_cmd_usrdef_struct_to_tlv(cmd.data(), 0, &cursor, nullptr, &handled),
              PC_PORT_CMD_E_NO_CMD);
    EXPECT_EQ(port_cmd_usrdef_struct_to_tlv(cmd.data(), 0, &cursor, &written, nullptr),
              PC_PORT_CMD_E_NO_CMD);
    EXPECT_EQ(port_cmd_usrdef_struct_to_tlv(nullptr, 0, &cursor, &written, &handled),
              PC_PORT_CMD_E_NO_CMD);
    // None of the refused calls above may have claimed the field as handled.
    EXPECT_EQ(handled, 0u);
    EXPECT_EQ(port_cmd_usrdef_tlv_data_sz(nullptr), 0u);

    // Encode a valid command, then decode it with null arguments and with a changed id.
    uint32_t size = port_cmd_uint32_get_tlv_sz(cmd.data());
    Bytes tlv(size);
    cursor = tlv.data();
    uint32_t free_count = size;
    // The plain record is encoded here, not the container, because the decode callback works on
    // the data inside the container's element.
    ASSERT_EQ(port_cmd_uint32_to_tlv(cmd.data(), &cursor, &free_count, 0, &written, 1), 0u);
    Bytes back(PORT_CFG_CMD_SIZE, 0);
    EXPECT_EQ(port_cmd_usrdef_tlv_to_struct(nullptr, tlv.data(), size, 0), PC_PORT_CMD_E_NO_CMD);
    EXPECT_EQ(port_cmd_usrdef_tlv_to_struct(back.data(), nullptr, size, 0), PC_PORT_CMD_E_NO_CMD);
    EXPECT_EQ(port_cmd_usrdef_tlv_to_struct(back.data(), tlv.data(), size, 0), 0u);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 20, cmd.begin()));

    // The command id sits in the first element that carries tag 3.
    uint32_t id = 0;
    ASSERT_EQ(port_cmd_get_cmd(tlv.data(), &id, 0), 0u);
    ASSERT_EQ(id, uint32_t{PORT_CMD_SPEED});
    Bytes renumbered = tlv;
    // An element has its tag at byte 4 and its value at byte 8, so a match needs 12 bytes from i.
    // The scan goes byte by byte and tests tag and value together, since nested elements start
    // inside the data of others.
    for (size_t i = 0; i + 12 <= renumbered.size(); ++i) {
        if (pc::load_be16(renumbered.data() + i + 4) == 3 &&
            pc::load_be32(renumbered.data() + i + 8) == PORT_CMD_SPEED) {
            // Only the value changes and every length stays valid, so the refusal below can come
            // only from the new id.
            pc::store_be32(renumbered.data() + i + 8, PORT_CMD_OPER_MAC_PARAM);
            break;
        }
    }
    EXPECT_EQ(port_cmd_usrdef_tlv_to_struct(back.data(), renumbered.data(), size, 0),
              PC_PORT_CMD_E_NO_CMD);

    // The bounded id search never reads past the length it was given.
    for (uint32_t len = 0; len < 12; ++len) {
        // The copy holds exactly len bytes, so a longer read would leave its storage. An 8-byte
        // header and a 4-byte id need 12 bytes, hence every shorter length must be refused,
        // including 0, where data() may be null.
        Bytes head(tlv.begin(), tlv.begin() + len);
        EXPECT_NE(port_cmd_usrdef_tlv_to_struct(back.data(), head.data(), len, 0), 0u) << len;
    }
}

}  // namespace
