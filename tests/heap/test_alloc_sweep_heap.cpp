// Allocation-failure sweep of every operation that takes memory from the process heap: for
// n = 1, 2, ... the n-th allocation of the call fails, until a call runs with none refused.
// Each time the status must be the operation's documented one, the caller's pointer must be
// what the header promises, and nothing may stay allocated once the caller has released what
// it was handed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pc_capture.h"
#include "pc_cli.h"
#include "pc_fcot.h"
#include "pc_heapcheck.h"
#include "pc_host.h"
#include "pc_port_cmd.h"

namespace {

namespace heap = pctest::heap;

// Stores v most significant byte first, whatever the host's byte order: 0x1234 becomes 00 00 12
// 34. The caller must own four writable bytes at p.
void put_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// One operation under the sweep. `call` runs it with the heap armed and returns its status;
// `check` sees the status and whether an allocation was refused, checks the caller's pointers
// and releases what the call handed over (still armed, so that the release is counted).
struct sweep_case {
    std::string name;
    std::function<void()> prepare;  // unarmed: fresh inputs for one attempt
    std::function<uint32_t()> call;
    std::function<void(uint32_t status, bool refused)> check;
};

// Runs the sweep; returns the number of failure points (allocations the call makes).
uint32_t run_sweep(const sweep_case &c) {
    // Bounds the sweep: an operation that still meets a refusal at n = 256 is reported as a
    // failure instead of looping without end.
    constexpr uint32_t kMaxPoints = 256;
    for (uint32_t n = 1; n <= kMaxPoints; ++n) {
        SCOPED_TRACE(c.name + ", allocation " + std::to_string(n) + " failing");
        // Runs before arm(), so that what the preparation allocates takes up none of the numbered
        // failure points. An empty function is skipped, since calling it would throw.
        if (c.prepare) {
            c.prepare();
        }
        pctest::Capture out(1);
        // The failed count has to start from zero here, or the refusal of the previous attempt
        // would keep the loop from ever seeing a clean run.
        heap::arm();
        heap::fail_nth(n);
        const uint32_t status = c.call();
        // Read before check() runs, so it speaks of the operation alone and not of anything the
        // check does.
        const bool refused = heap::stats().failed != 0;
        c.check(status, refused);
        // Taken after check() has freed the caller's buffers and before disarm(), so that
        // outstanding covers both the call and its release.
        const heap::Stats after = heap::stats();
        heap::disarm();
        (void)out.take();
        EXPECT_EQ(after.outstanding, 0u) << "blocks left: " << heap::report_leaks(nullptr);
        // No refusal means the n-th allocation was not reached. A call that allocates three times
        // is refused at n = 1, 2 and 3, runs through at n = 4, and gives 4 - 1 = 3.
        if (!refused) {
            return n - 1;
        }
    }
    ADD_FAILURE() << c.name << " makes more than " << kMaxPoints << " allocations";
    return kMaxPoints;
}

// ---- inputs ----

std::vector<uint8_t> port_cmd(uint32_t id) {
    std::vector<uint8_t> rec(PORT_CFG_CMD_SIZE);
    for (size_t i = 0; i < rec.size(); ++i) {
        rec[i] = static_cast<uint8_t>(i * 3);
    }
    // Overwrites the first four bytes of the pattern 0, 3, 6, ... with the command id, so it has
    // to come after the fill.
    put_be32(rec.data(), id);
    return rec;
}

// Two entries (one and two commands) and an affected-interface list of two interfaces.
std::vector<uint8_t> if_cfg_request() {
    // Two header words, the entry count 2 and 0x1234. With both entries and the list the request
    // comes to 44 + 3 * PORT_CFG_CMD_SIZE bytes.
    std::vector<uint8_t> req(8);
    put_be32(req.data(), 2);
    put_be32(req.data() + 4, 0x1234);
    for (uint32_t m : {1u, 2u}) {
        // Each entry opens with the words 1, 2 and m; m, the number of commands that follow,
        // overwrites the zeros at offset 8.
        uint8_t head[12] = {0, 0, 0, 1, 0, 0, 0, 2};
        put_be32(head + 8, m);
        req.insert(req.end(), head, head + 12);
        for (uint32_t c = 0; c < m; ++c) {
            const auto cmd = port_cmd(c == 0 ? PORT_CMD_SPEED : PORT_CMD_SUPPRESS);
            req.insert(req.end(), cmd.begin(), cmd.end());
        }
    }
    const uint8_t list[12] = {0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 9};
    req.insert(req.end(), list, list + 12);
    return req;
}

// Builds 48 bytes, zero except for three words: 0x55 at offset 0, 2 at offset 4, and 1 at offset 8
// + 20 + 4 = 32, which is the second word of the second 20-byte block.
std::vector<uint8_t> vqi_request() {
    std::vector<uint8_t> req(4 + 4 + 20 + 8 + 12);
    put_be32(req.data(), 0x55);
    put_be32(req.data() + 4, 2);
    put_be32(req.data() + 8 + 20 + 4, 1);
    return req;
}

// Builds a count word and n records. Each record starts with an interface index of the given type,
// for ports 1 to n, and is zero otherwise.
std::vector<uint8_t> fcot_request(uint8_t type, uint32_t n) {
    std::vector<uint8_t> req(4 + ETH_PORT_FCOT_INFO_SIZE * n);
    put_be32(req.data(), n);
    for (uint32_t i = 0; i < n; ++i) {
        put_be32(req.data() + 4 + ETH_PORT_FCOT_INFO_SIZE * i,
                 pc_host_make_if_index(type, 1, static_cast<uint16_t>(i + 1)));
    }
    return req;
}

// Copies the bytes an encoder hands over and frees its buffer. It is used while the case lists are
// being built, with the heap unarmed, so preparing decoder input is not part of a sweep.
template <typename Encode>
std::vector<uint8_t> encoded(Encode encode) {
    uint8_t *payload = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(encode(&payload, &len), 0u);
    std::vector<uint8_t> out(payload, payload + len);
    std::free(payload);
    return out;
}

// A parsed command whose parameters stay valid as long as it lives.
struct parsed {
    cli_parsed_cmd_t rec{};
    // rec.params points into this array and each value into the members below, so a copied or
    // moved object still refers to its source until its pointers are set again.
    cli_cmd_param_t params[2]{};
    uint32_t integer = 0;
    uint32_t list[4] = {0, 1, 0, 0};
    char text[16] = "1;2";

    explicit parsed(uint32_t cmd_id) {
        rec.cmd_id = cmd_id;
        rec.reply_qhandle = -1;
    }
    parsed &with_integer(uint32_t v) {
        integer = v;
        return add(CLI_PARAM_TYPE_INTEGER, &integer);
    }
    parsed &with_ports(uint32_t first, uint32_t last) {
        list[2] = first;
        list[3] = last;
        return add(CLI_PARAM_TYPE_PORT_RANGE, list);
    }
    parsed &with_text() { return add(CLI_PARAM_TYPE_STRING, text); }
    // Takes the slot at the current param_count in both arrays, then raises the count. A chain may
    // add two parameters at most, and one of each type, since each type has a single storage
    // member.
    parsed &add(uint32_t type, void *value) {
        cli_cmd_param_t &p = params[rec.param_count];
        p.param_type = type;
        p.value = value;
        rec.params[rec.param_count] = &p;
        ++rec.param_count;
        return *this;
    }
};

// ---- the cases ----

std::vector<sweep_case> payload_cases() {
    std::vector<sweep_case> cases;
    // The variables used by the lambdas are static because the cases run after this function has
    // returned; a lambda names them without capturing them.
    static const std::vector<uint8_t> ifc = if_cfg_request();
    static uint8_t *out = nullptr;
    static uint32_t out_len = 0;
    static uint8_t *req_out = nullptr;
    static uint32_t req_len = 0;
    // Clears the pointers left by the attempt before, whose buffers are already freed. Without
    // this a call that leaves the pointer alone would seem to hand over a buffer, and the check
    // would free it twice.
    const auto reset_out = [] {
        out = nullptr;
        out_len = 0;
        req_out = nullptr;
        req_len = 0;
    };
    // The interface configuration functions leave every buffer with the caller.
    const auto if_cfg_check = [](uint8_t **p) {
        return [p](uint32_t status, bool refused) {
            if (refused) {
                EXPECT_EQ(status, PC_PORT_CMD_E_NO_MEM);
                EXPECT_EQ(*p, nullptr);
            } else {
                EXPECT_EQ(status, 0u);
                EXPECT_NE(*p, nullptr);
            }
            // Runs on both outcomes, since free() of a null pointer does nothing.
            std::free(*p);
        };
    };
    for (uint32_t verify = 0; verify < 2; ++verify) {
        const std::string form = verify ? "verify_" : "";
        cases.push_back({"pc_port_cmd_if_cfg_" + form + "struct_to_payload", reset_out,
                         [verify] {
                             return verify ? pc_port_cmd_if_cfg_verify_struct_to_payload(
                                                 ifc.data(), 0, &out, &out_len)
                                           : pc_port_cmd_if_cfg_struct_to_payload(ifc.data(), 0,
                                                                                  &out, &out_len);
                         },
                         if_cfg_check(&out)});
        // One array serves both passes of the loop, each filling its own slot; the decoder cases
        // read it later, after the loop is over.
        static std::vector<uint8_t> payloads[2];
        // The last argument selects the form, so that the verify decoder receives a verify payload
        // and the plain decoder a plain one.
        payloads[verify] = encoded([verify](uint8_t **p, uint32_t *l) {
            return pc_port_cmd_if_cfg_all_struct_to_payload(ifc.data(), 0, p, l, verify);
        });
        cases.push_back({"pc_port_cmd_if_cfg_" + form + "payload_to_struct", reset_out,
                         [verify] {
                             const std::vector<uint8_t> &p = payloads[verify];
                             const auto len = static_cast<uint32_t>(p.size());
                             return verify ? pc_port_cmd_if_cfg_verify_payload_to_struct(
                                                 p.data(), len, &req_out, &req_len)
                                           : pc_port_cmd_if_cfg_payload_to_struct(
                                                 p.data(), len, &req_out, &req_len);
                         },
                         if_cfg_check(&req_out)});
    }

    static const std::vector<uint8_t> vqi = vqi_request();
    static uint32_t used = 0;
    cases.push_back({"ldi_alloc_if_index_vqi_map_req_struct_to_tlv", reset_out,
                     [] {
                         return ldi_alloc_if_index_vqi_map_req_struct_to_tlv(vqi.data(), &out,
                                                                             &out_len, 0, &used);
                     },
                     if_cfg_check(&out)});
    static const std::vector<uint8_t> vqi_payload = encoded([](uint8_t **p, uint32_t *l) {
        uint32_t u = 0;
        return ldi_alloc_if_index_vqi_map_req_struct_to_tlv(vqi.data(), p, l, 0, &u);
    });
    cases.push_back({"ldi_alloc_if_index_vqi_map_req_tlv_to_struct", reset_out,
                     [] {
                         return ldi_alloc_if_index_vqi_map_req_tlv_to_struct(
                             &req_out, vqi_payload.data(),
                             static_cast<uint32_t>(vqi_payload.size()));
                     },
                     if_cfg_check(&req_out)});

    // The transceiver functions hand over nothing when they fail.
    static const std::vector<uint8_t> mixed = [] {
        // Starts with two type 1 indexes, then replaces the second, at offset 4 +
        // ETH_PORT_FCOT_INFO_SIZE, by a type 31 one, so that a single encoder run meets both
        // types.
        std::vector<uint8_t> r = fcot_request(1, 2);
        put_be32(r.data() + 4 + ETH_PORT_FCOT_INFO_SIZE, pc_host_make_if_index(31, 1, 2));
        return r;
    }();
    const auto fcot_check = [](uint8_t **p) {
        return [p](uint32_t status, bool refused) {
            EXPECT_EQ(status, refused ? PC_FCOT_E_NO_MEMORY : 0u);
            EXPECT_EQ(*p == nullptr, refused);
            std::free(*p);
        };
    };
    cases.push_back({"pc_port_fcot_info_req_struct_to_payload", reset_out,
                     [] {
                         return pc_port_fcot_info_req_struct_to_payload(
                             reinterpret_cast<const pc_port_fcot_info_req_t *>(mixed.data()), 0,
                             &out, &out_len);
                     },
                     fcot_check(&out)});
    // Type 31 payloads go to the rim_ decoder and type 1 payloads to the other. The types are not
    // mixed here, because each decoder fails on an entry of the other kind.
    for (uint8_t type : {uint8_t{1}, uint8_t{31}}) {
        static std::vector<uint8_t> fcot_payloads[2];
        const int k = type == 31 ? 1 : 0;
        const std::vector<uint8_t> request = fcot_request(type, 2);
        fcot_payloads[k] = encoded([&request](uint8_t **p, uint32_t *l) {
            return pc_port_fcot_info_req_struct_to_payload(
                reinterpret_cast<const pc_port_fcot_info_req_t *>(request.data()), 0, p, l);
        });
        cases.push_back({k ? "rim_pc_port_fcot_info_req_payload_to_struct"
                           : "pc_port_fcot_info_req_payload_to_struct",
                         reset_out,
                         [k] {
                             // Views the byte pointer as a record pointer, so that reset_out and
                             // fcot_check serve this case too.
                             auto **rec = reinterpret_cast<pc_port_fcot_info_req_t **>(&req_out);
                             const std::vector<uint8_t> &p = fcot_payloads[k];
                             return (k ? rim_pc_port_fcot_info_req_payload_to_struct
                                       : pc_port_fcot_info_req_payload_to_struct)(
                                 rec, &req_len, p.data(), static_cast<uint32_t>(p.size()));
                         },
                         fcot_check(&req_out)});
    }
    return cases;
}

std::vector<sweep_case> cli_cases() {
    std::vector<sweep_case> cases;
    // Ports broken out, so that every numbering call reads the breakout record.
    const auto card = [] {
        // Every attempt starts from a reset host with this card and breakout. The second breakout
        // argument, 3, is the CLI port count the first case expects, and the ports given to the
        // handlers below stay within 1 to 3.
        pc_host_reset();
        pc_host_set_card(8, 0);
        pc_host_set_bkout(4, 3);
    };
    static uint8_t count = 0;
    static uint8_t hw = 0;
    cases.push_back({"port_client_get_max_cli_port", card,
                     [] { return port_client_get_max_cli_port(&count); },
                     [](uint32_t status, bool refused) {
                         EXPECT_EQ(status, refused ? PC_CLI_E_NO_MEMORY : 0u);
                         // count is static and keeps the value of an earlier attempt, so it is
                         // only compared when the call went through.
                         if (!refused) {
                             EXPECT_EQ(count, 3u);
                         }
                     }});
    cases.push_back({"port_client_get_hw_port_from_cli_port_num", card,
                     [] { return port_client_get_hw_port_from_cli_port_num(2, &hw); },
                     [](uint32_t status, bool refused) {
                         EXPECT_EQ(status, refused ? PC_CLI_E_NO_MEMORY : 0u);
                         EXPECT_EQ(hw, 1u);  // cli - 1 is stored first, and is the mapping
                     }});

    // Handlers: a refused allocation refuses the command before any queue is bound.
    using handler_fn = uint32_t (*)(cli_parsed_cmd_t *);
    struct handler_case {
        const char *name;
        handler_fn fn;
        // Returns the record by value, which leaves its parameter pointers aimed at the temporary;
        // the loop below sets them again.
        std::function<parsed()> make;
    };
    const handler_case handlers[] = {
        {"port_client_cli_debug_show_all", port_client_cli_debug_show_all,
         [] { return std::move(parsed(4).with_integer(2)); }},
        {"port_client_cli_debug_fcot", port_client_cli_debug_fcot,
         [] { return std::move(parsed(3).with_ports(1, 3)); }},
        {"port_client_cli_ude", port_client_cli_ude,
         [] { return std::move(parsed(8).with_ports(2, 3)); }},
        {"port_client_cli_cmd", port_client_cli_cmd,
         [] { return std::move(parsed(17).with_text().with_ports(1, 2)); }},
        {"port_client_cli_debug_show_event_log_opal", port_client_cli_debug_show_event_log_opal,
         [] { return std::move(parsed(7).with_integer(3)); }},
        {"port_client_cli_debug_show_event_log_eth", port_client_cli_debug_show_event_log_eth,
         [] { return std::move(parsed(4).with_integer(1)); }},
        {"port_client_cli_debug_show_event_log_opal_all",
         port_client_cli_debug_show_event_log_opal_all, [] { return parsed(0); }},
        {"port_client_cli_debug_show_event_log_eth_all",
         port_client_cli_debug_show_event_log_eth_all, [] { return parsed(0); }},
    };
    static std::vector<parsed> records;
    // The cases keep pointers into this vector, and a reallocation during the loop would leave
    // them dangling; hence one slot is reserved for each handler.
    records.reserve(sizeof handlers / sizeof handlers[0]);
    for (const handler_case &h : handlers) {
        records.push_back(h.make());
        parsed *p = &records.back();
        // Re-point the parameters at this copy's storage.
        for (uint8_t i = 0; i < p->rec.param_count; ++i) {
            p->rec.params[i] = &p->params[i];
            // The type tells which member holds the value: for the port_client_cli_cmd record,
            // params[0] goes to text and params[1] to list.
            const uint32_t type = p->params[i].param_type;
            p->params[i].value = type == CLI_PARAM_TYPE_INTEGER ? static_cast<void *>(&p->integer)
                                 : type == CLI_PARAM_TYPE_PORT_RANGE ? static_cast<void *>(p->list)
                                                                     : static_cast<void *>(p->text);
        }
        const handler_fn fn = h.fn;
        cases.push_back({h.name,
                         [card, p] {
                             card();
                             // The handler gets a writable pointer to this text, so it is written
                             // anew before each attempt.
                             std::strcpy(p->text, "1;2");
                         },
                         [fn, p] { return fn(&p->rec); },
                         [](uint32_t status, bool refused) {
                             EXPECT_EQ(status, refused ? 1u : 0u);
                             // Checked on both outcomes: a run that succeeds must also have closed
                             // whatever queue it opened.
                             EXPECT_EQ(pc_host_qbus_stats()->open_queues, 0);
                             if (refused) {
                                 EXPECT_EQ(pc_host_dump_count(), 0u);
                             }
                         }});
    }
    return cases;
}

// Whether an allocation of this process reaches the interposer.
bool interposer_sees_the_heap() {
    heap::arm();
    // volatile keeps the compiler from dropping a malloc and free pair whose result is never used.
    void *volatile p = std::malloc(16);
    std::free(p);
    const bool seen = heap::stats().allocs != 0;
    heap::disarm();
    return seen;
}

// Skips the sweep where failures cannot be injected. Otherwise each call would run clean at n = 1,
// the sweep would return 0 points, and run_all would report a failure.
class AllocSweep : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!heap::available) {
            GTEST_SKIP() << "the heap interposer is not linked into this build";
        }
        if (!interposer_sees_the_heap()) {
            GTEST_SKIP() << "another allocator (valgrind's) displaces the heap interposer";
        }
        pc_host_reset();
    }
};

// A case with 0 points counts as a failure here, since a sweep that never refused an allocation
// has tested nothing.
void run_all(const std::vector<sweep_case> &cases) {
    uint32_t points = 0;
    for (const sweep_case &c : cases) {
        const uint32_t n = run_sweep(c);
        EXPECT_GT(n, 0u) << c.name << " was expected to allocate";
        std::printf("alloc sweep (heap): %-48s %u failure points\n", c.name.c_str(), n);
        points += n;
    }
    std::printf("alloc sweep (heap): %zu functions, %u failure points\n", cases.size(), points);
}

TEST_F(AllocSweep, PayloadEncodersAndDecoders) {
    run_all(payload_cases());
}

TEST_F(AllocSweep, PortNumberingAndTheHandlersThatUseIt) {
    run_all(cli_cases());
}

}  // namespace
