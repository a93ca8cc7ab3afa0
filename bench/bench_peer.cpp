// C++ protobuf as a peer: each workload's request carried by the messages of bench/proto
// (filled from the very request that our benchmarks encode), encoded with SerializeToArray
// into a preallocated buffer and parsed into a message on an arena that is reset every
// iteration. Before timing, each peer's message is checked to give back the request byte for
// byte, through its own encoding and parse.
#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_proto_map.h"
#include "bench_registry.h"
#include "bench_workloads.h"
#include "fcot.pb.h"
#include "if_cfg.pb.h"
#include "link.pb.h"
#include "pc_bytes.h"
#include "pc_fcot.h"
#include "pc_heapcheck.h"
#include "pc_port_cmd.h"
#include "pc_port_cmd_records.h"
#include "pc_zel.h"
#include "port_cmd.pb.h"
#include "vqi_map.pb.h"
#include "zel.pb.h"

namespace bench {
namespace {

using google::protobuf::Arena;

// Ends the whole process, since a peer that does not carry the same data would make its comparison
// meaningless. Being noreturn, it also lets command_member end without a return value.
[[noreturn]] void die(const char *kind_text, const char *what) {
    std::fprintf(stderr, "bench: protobuf peer of %s: %s\n", kind_text, what);
    std::abort();
}

// The record a port command carries, as the member of PortCommand's oneof: the members are
// declared in the order of the library's record shapes.
int command_member(const uint8_t *field) {
    // The record is found through the command id, the big-endian word at the start of the field.
    const pc::port_cmd::record_ops *rec = pc::port_cmd::record_for_cmd(pc::load_be32(field));
    // Entry 0 of the table is passed over, so members count from 0 while their records count from
    // 1: a match at records[3] gives member 2. A command whose record is not among the entries
    // from 1 on ends in die.
    for (int i = 1; i < static_cast<int>(std::size(pc::port_cmd::records)); ++i) {
        if (pc::port_cmd::records[i] == rec) {
            return i - 1;
        }
    }
    die("a port command", "a command id that carries no record");
}

// The inverse of command_member: member 2 leads back to the table of records[3]. Both offsets have
// to change together.
const pc_tlv_tbl_t *command_table(int member) {
    return pc::port_cmd::records[member + 1]->tbl;
}

// Handed to the mapping calls for the kinds whose records contain port commands, if_cfg and
// port_cmd; the other peers do without it.
constexpr pbmap::user_records kCommands{command_member, command_table};

// Per kind: the request message, filled from a request record and written back into one.
struct zel_peer {
    using msg = pcbench::zel::Request;
    // The request is a 4-byte count followed by entries of one fixed size, so entry i starts at 4
    // + ZEL_DEV_CFG_INTF_SIZE * i. The size_t operand makes the product as wide as a pointer
    // offset.
    static void fill(const uint8_t *rec, msg &m) {
        const uint32_t n = pc::load_be32(rec);
        m.set_num_req(n);
        for (uint32_t i = 0; i < n; ++i) {
            pbmap::to_message(&zel_dev_cfg_intf_tbl, rec + 4 + size_t{ZEL_DEV_CFG_INTF_SIZE} * i,
                              *m.add_req());
        }
    }
    // The count comes from its own field, but the loop follows the entries really present, so an
    // entry lost in the parse leaves its place unwritten for check to compare. The caller's buffer
    // must hold the whole request.
    static void write(const msg &m, uint8_t *rec) {
        pc::store_be32(rec, m.num_req());
        for (int i = 0; i < m.req_size(); ++i) {
            pbmap::to_record(&zel_dev_cfg_intf_tbl, m.req(i),
                             rec + 4 + size_t{ZEL_DEV_CFG_INTF_SIZE} * static_cast<size_t>(i));
        }
    }
};

// Same layout as the zel request, a count and then fixed-size entries, with the table and entry
// size of this kind.
struct fcot_peer {
    using msg = pcbench::fcot::Request;
    static void fill(const uint8_t *rec, msg &m) {
        const uint32_t n = pc::load_be32(rec);
        m.set_num_req(n);
        for (uint32_t i = 0; i < n; ++i) {
            pbmap::to_message(&eth_port_fcot_info_tbl,
                              rec + 4 + size_t{ETH_PORT_FCOT_INFO_SIZE} * i, *m.add_req());
        }
    }
    static void write(const msg &m, uint8_t *rec) {
        pc::store_be32(rec, m.num_req());
        for (int i = 0; i < m.req_size(); ++i) {
            pbmap::to_record(&eth_port_fcot_info_tbl, m.req(i),
                             rec + 4 + size_t{ETH_PORT_FCOT_INFO_SIZE} * static_cast<size_t>(i));
        }
    }
};

struct if_cfg_peer {
    using msg = pcbench::if_cfg::Request;
    // Entries vary in length here, so a running pointer takes the place of an index.
    static void fill(const uint8_t *rec, msg &m) {
        const uint32_t n = pc::load_be32(rec);
        m.set_num_intf(n);
        m.set_word(pc::load_be32(rec + 4));
        const uint8_t *p = rec + PC_PORT_CMD_IF_CFG_HEAD;
        for (uint32_t i = 0; i < n; ++i) {
            pbmap::to_message(&port_cmd_if_cfg_intf_entry_tbl, p, *m.add_entries(), &kCommands);
            // The word at offset 8 of an entry is its number of commands: an entry with two
            // commands advances p by the head plus twice PORT_CFG_CMD_SIZE. After the last entry p
            // stands at the interface list that closes the request.
            p += PORT_CMD_IF_CFG_INTF_ENTRY_HEAD + size_t{PORT_CFG_CMD_SIZE} * pc::load_be32(p + 8);
        }
        pbmap::to_message(&port_cfg_aff_intf_list_tbl, p, *m.mutable_aff());
    }
    static void write(const msg &m, uint8_t *rec) {
        pc::store_be32(rec, m.num_intf());
        pc::store_be32(rec + 4, m.word());
        uint8_t *p = rec + PC_PORT_CMD_IF_CFG_HEAD;
        for (const auto &e : m.entries()) {
            // Advances by the size that to_record returns, which has to equal the step taken in
            // fill for the request to come back unchanged.
            p += pbmap::to_record(&port_cmd_if_cfg_intf_entry_tbl, e, p, &kCommands);
        }
        pbmap::to_record(&port_cfg_aff_intf_list_tbl, m.aff(), p);
    }
};

struct vqi_map_peer {
    using msg = pcbench::vqi_map::Request;
    static void fill(const uint8_t *rec, msg &m) {
        m.set_word(pc::load_be32(rec));
        pbmap::to_message(&if_index_vqi_map_info_tbl, rec + 4, *m.mutable_if_index_list());
        // The first list starts at offset 4 with its count and has 10-byte entries from offset 8
        // on, so three entries place the map at 8 + 30 = 38.
        const size_t map = 8 + size_t{10} * pc::load_be32(rec + 4);
        pbmap::to_message(&vqi_map_info_tbl, rec + map, *m.mutable_vqi_map());
    }
    static void write(const msg &m, uint8_t *rec) {
        pc::store_be32(rec, m.word());
        // The returned size of the list replaces the sum used in fill: for three entries it has to
        // be 34, which again puts the map at offset 38.
        const uint32_t list =
            pbmap::to_record(&if_index_vqi_map_info_tbl, m.if_index_list(), rec + 4);
        pbmap::to_record(&vqi_map_info_tbl, m.vqi_map(), rec + 4 + list);
    }
};

struct port_cmd_peer {
    using msg = pcbench::port_cmd::PortCommand;
    // The request is a single record, so the message itself is the mapping's target and there is
    // no count to handle.
    static void fill(const uint8_t *rec, msg &m) {
        pbmap::to_message(&port_cfg_cmd_tbl, rec, m, &kCommands);
    }
    static void write(const msg &m, uint8_t *rec) {
        pbmap::to_record(&port_cfg_cmd_tbl, m, rec, &kCommands);
    }
};

struct link_peer {
    using msg = pcbench::link::Notification;
    static void fill(const uint8_t *rec, msg &m) {
        pbmap::to_message(&eth_port_link_status_notif_tbl, rec, m);
    }
    static void write(const msg &m, uint8_t *rec) {
        pbmap::to_record(&eth_port_link_status_notif_tbl, m, rec);
    }
};

// A workload's message with its encoding, an output buffer and an arena block, all made
// before timing.
template <typename Peer>
struct peer_fixture {
    workload w;
    typename Peer::msg message;
    std::string encoding;
    page_buffer out;
    std::vector<char> arena_block;

    // The steps build on each other: the message is filled from the request, the encoding is made
    // from the message, and the output buffer takes its size from the encoding.
    explicit peer_fixture(workload wl) : w(std::move(wl)) {
        const char *name = kind_name(w.k);
        Peer::fill(w.request.data(), message);
        if (!message.SerializeToString(&encoding)) {
            die(name, "SerializeToString failed");
        }
        // Exactly the size of the encoding, which is enough because SerializeToArray fails only
        // when the message does not fit.
        out = page_buffer(encoding.size());
        // Parse once on a growing arena to learn what a parse takes, then give the timed
        // arena a first block with room to spare, so that a parse never needs another.
        size_t used = 0;
        {
            Arena probe;
            auto *m = Arena::CreateMessage<typename Peer::msg>(&probe);
            if (!m->ParseFromString(encoding)) {
                die(name, "its encoding does not parse");
            }
            // Counts the space of the blocks that the probe arena took, which is at least what the
            // message needs. A figure of 10,000 bytes leads to a first block of 24,096.
            used = probe.SpaceAllocated();
            // Has to run inside this scope, since the message goes away with its arena.
            check(*m);
        }
        arena_block.assign(2 * used + 4096, 0);
    }

    // The decoded message must give back the request byte for byte.
    void check(const typename Peer::msg &m) const {
        // Starts out as zeros, so a nonzero byte that the message fails to carry shows up as a
        // difference.
        std::vector<uint8_t> back(w.request.size(), 0);
        Peer::write(m, back.data());
        if (back != w.request) {
            die(kind_name(w.k), "the decoded message differs from the request");
        }
    }

    // The arena works inside arena_block without owning it, so the fixture must outlive each arena
    // made from these options, and only one such arena may be in use at a time.
    google::protobuf::ArenaOptions arena_options() {
        google::protobuf::ArenaOptions o;
        o.initial_block = arena_block.data();
        o.initial_block_size = arena_block.size();
        return o;
    }
};

// Keyed by the entry count alone, because each Peer type has a cache of its own and is registered
// for a single kind. The fixture is built on first use and then kept, so repeated calls of a
// benchmark share it.
template <typename Peer>
peer_fixture<Peer> &peer_for(kind k, uint32_t entries) {
    static std::map<uint32_t, std::unique_ptr<peer_fixture<Peer>>> cache;
    auto &slot = cache[entries];
    if (!slot) {
        slot = std::make_unique<peer_fixture<Peer>>(make_workload(k, entries));
    }
    return *slot;
}

void report(benchmark::State &state, size_t bytes) {
    // Counting stops first, so that the allocations made for the counters below are not charged to
    // the loop.
    pctest::heap::disarm();
    state.counters["bytes"] = static_cast<double>(bytes);
    // The total is divided by the number of iterations, so one allocation in each pass prints as
    // 1.
    state.counters["heap_allocs"] =
        benchmark::Counter(pctest::heap::stats().allocs, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

template <typename Peer>
void bm_pb_encode(benchmark::State &state, kind k, uint32_t entries) {
    peer_fixture<Peer> &f = peer_for<Peer>(k, entries);
    const int cap = static_cast<int>(f.out.size());
    bool ok = true;
    // Armed only after the fixture exists, which keeps its allocations out of the count.
    pctest::heap::arm();
    for (auto _ : state) {
        // Failures accumulate in ok and are looked at after the loop, so that the timed part has
        // no branch for errors.
        ok &= f.message.SerializeToArray(f.out.data(), cap);
        benchmark::DoNotOptimize(f.out.data());
        benchmark::ClobberMemory();
    }
    report(state, f.encoding.size());
    // Every iteration writes to the same buffer, so this compares the output of the last one.
    if (!ok || std::memcmp(f.out.data(), f.encoding.data(), f.encoding.size()) != 0) {
        state.SkipWithError("encoding differs from the reference encoding");
    }
}

template <typename Peer>
void bm_pb_decode(benchmark::State &state, kind k, uint32_t entries) {
    peer_fixture<Peer> &f = peer_for<Peer>(k, entries);
    const char *data = f.encoding.data();
    const int len = static_cast<int>(f.encoding.size());
    bool ok = true;
    {
        // Made before counting starts, and in a scope of its own so that it is gone before the
        // function ends.
        Arena arena(f.arena_options());
        pctest::heap::arm();
        for (auto _ : state) {
            // A new message each time, because the reset below ends the life of the previous one.
            auto *m = Arena::CreateMessage<typename Peer::msg>(&arena);
            ok &= m->ParseFromArray(data, len);
            benchmark::DoNotOptimize(m);
            // Part of the timed work, as a caller would also have to release each message. The
            // arena keeps its first block across the reset, so the next parse starts in the same
            // memory. m must not be used after this.
            arena.Reset();
        }
        report(state, f.encoding.size());
        // The messages of the loop are gone by now, so one more parse, outside the timing,
        // supplies a message to compare with the request.
        auto *m = Arena::CreateMessage<typename Peer::msg>(&arena);
        ok &= m->ParseFromArray(data, len);
        f.check(*m);
    }
    if (!ok) {
        state.SkipWithError("the encoding did not parse");
    }
}

template <typename Peer>
void register_peer(kind k, uint32_t entries) {
    // print_peer finds these figures by the prefix pb/ followed by the name of our own benchmark.
    const std::string base = std::string("pb/") + kind_name(k) + "/";
    benchmark::RegisterBenchmark((base + "encode").c_str(), bm_pb_encode<Peer>, k, entries);
    benchmark::RegisterBenchmark((base + "decode").c_str(), bm_pb_decode<Peer>, k, entries);
}

}  // namespace

// Turns the runtime kind into the peer type that the templates need. A new kind needs a case here,
// otherwise nothing is registered for it and print_peer leaves out its rows.
void register_peer_benchmarks(kind k, uint32_t entries) {
    switch (k) {
        case kind::zel:
            return register_peer<zel_peer>(k, entries);
        case kind::if_cfg:
            return register_peer<if_cfg_peer>(k, entries);
        case kind::fcot:
            return register_peer<fcot_peer>(k, entries);
        case kind::vqi_map:
            return register_peer<vqi_map_peer>(k, entries);
        case kind::port_cmd:
            return register_peer<port_cmd_peer>(k, entries);
        case kind::link:
            return register_peer<link_peer>(k, entries);
    }
}

}  // namespace bench
