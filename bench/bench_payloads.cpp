// Benchmarks of every payload path: the size functions, encode into a caller buffer, decode
// into a caller record (at the stated sizes also with the vector form of prepared records
// off: encode_scalar, decode_scalar), and memcpy of the payload's bytes as the baseline, each
// between distinct page-aligned buffers. Heap calls (the process heap and the tracked allocator)
// are counted over the timed loop; every run checks its result against the reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "bench_engine_switch.h"
#include "bench_ops.h"
#include "bench_registry.h"
#include "bench_workloads.h"
#include "pc_heapcheck.h"
#include "pc_host.h"

namespace bench {
namespace {

// A workload laid out in page-aligned buffers: the request and the payload as inputs, one
// output buffer for each direction, and memcpy's own source and destination.
struct fixture {
    workload w;
    page_buffer request;
    page_buffer payload;
    page_buffer payload_out;
    page_buffer request_out;
    page_buffer copy_dst;

    explicit fixture(workload wl)
        : w(std::move(wl)),
          request(copy_to_pages(w.request)),
          payload(copy_to_pages(w.payload)),
          payload_out(w.payload.size()),
          request_out(w.request.size()),
          copy_dst(w.payload.size()) {}

    uint32_t payload_len() const { return static_cast<uint32_t>(w.payload.size()); }
    uint32_t request_len() const { return static_cast<uint32_t>(w.request.size()); }
};

fixture &fixture_for(kind k, uint32_t entries) {
    static std::map<std::pair<kind, uint32_t>, std::unique_ptr<fixture>> cache;
    auto &slot = cache[{k, entries}];
    if (!slot) {
        slot = std::make_unique<fixture>(make_workload(k, entries));
    }
    return *slot;
}

// Counts heap calls over a timed loop and reports them per iteration.
class heap_count {
  public:
    heap_count() : tracked_before_(pc_host_alloc_stats()->allocs) { pctest::heap::arm(); }
    void report(benchmark::State &state, uint32_t bytes) {
        pctest::heap::disarm();
        const pctest::heap::Stats s = pctest::heap::stats();
        const uint32_t tracked = pc_host_alloc_stats()->allocs - tracked_before_;
        state.counters["bytes"] = bytes;
        state.counters["heap_allocs"] =
            benchmark::Counter(s.allocs, benchmark::Counter::kAvgIterations);
        state.counters["tracked_allocs"] =
            benchmark::Counter(tracked, benchmark::Counter::kAvgIterations);
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    }

  private:
    uint32_t tracked_before_;
};

template <typename Ops>
void bm_encode(benchmark::State &state, kind k, uint32_t entries) {
    fixture &f = fixture_for(k, entries);
    uint32_t len = 0;
    uint32_t status = 0;
    heap_count heap;
    for (auto _ : state) {
        status |= Ops::encode(f.request.data(), f.payload_out.data(), f.payload_len(), &len);
        benchmark::DoNotOptimize(f.payload_out.data());
        benchmark::ClobberMemory();
    }
    heap.report(state, f.payload_len());
    if (status != 0 ||
        std::memcmp(f.payload_out.data(), f.w.payload.data(), f.payload_len()) != 0) {
        state.SkipWithError("encoding differs from the reference payload");
    }
}

template <typename Ops>
void bm_decode(benchmark::State &state, kind k, uint32_t entries) {
    fixture &f = fixture_for(k, entries);
    uint32_t status = 0;
    heap_count heap;
    for (auto _ : state) {
        status |=
            Ops::decode(f.payload.data(), f.payload_len(), f.request_out.data(), f.request_len());
        benchmark::DoNotOptimize(f.request_out.data());
        benchmark::ClobberMemory();
    }
    heap.report(state, f.payload_len());
    if (status != 0 ||
        std::memcmp(f.request_out.data(), f.w.request.data(), f.request_len()) != 0) {
        state.SkipWithError("decoded request differs from the reference");
    }
}

template <typename Ops>
void bm_tlv_size(benchmark::State &state, kind k, uint32_t entries) {
    fixture &f = fixture_for(k, entries);
    uint32_t size = 0;
    heap_count heap;
    for (auto _ : state) {
        size = Ops::tlv_size(f.request.data());
        benchmark::DoNotOptimize(size);
    }
    heap.report(state, f.payload_len());
    if (size != f.payload_len()) {
        state.SkipWithError("payload size differs from the reference");
    }
}

template <typename Ops>
void bm_struct_size(benchmark::State &state, kind k, uint32_t entries) {
    fixture &f = fixture_for(k, entries);
    uint32_t size = 0;
    heap_count heap;
    for (auto _ : state) {
        size = Ops::struct_size(f.payload.data(), f.payload_len());
        benchmark::DoNotOptimize(size);
    }
    heap.report(state, f.payload_len());
    if (size != f.request_len()) {
        state.SkipWithError("request size differs from the reference");
    }
}

void bm_memcpy(benchmark::State &state, kind k, uint32_t entries) {
    fixture &f = fixture_for(k, entries);
    heap_count heap;
    for (auto _ : state) {
        std::memcpy(f.copy_dst.data(), f.payload.data(), f.payload_len());
        benchmark::DoNotOptimize(f.copy_dst.data());
        benchmark::ClobberMemory();
    }
    heap.report(state, f.payload_len());
}

// Runs a benchmark with the engine's vector form of prepared records off (field copies, as on
// processors without a byte shuffle), and restores the setting after it.
template <void (*Bm)(benchmark::State &, kind, uint32_t)>
void with_field_copies(benchmark::State &state, kind k, uint32_t entries) {
    const bool before = set_vector_form(false);
    Bm(state, k, entries);
    set_vector_form(before);
}

template <typename Ops>
void register_kind(kind k, uint32_t entries, bool with_sizes, const std::string &prefix) {
    std::string base = prefix;
    base.append(kind_name(k)).append("/");
    std::string suffix;
    if (!prefix.empty()) {
        suffix.append("/").append(std::to_string(entries));
    }
    benchmark::RegisterBenchmark((base + "memcpy" + suffix).c_str(), bm_memcpy, k, entries);
    benchmark::RegisterBenchmark((base + "encode" + suffix).c_str(), bm_encode<Ops>, k, entries);
    benchmark::RegisterBenchmark((base + "decode" + suffix).c_str(), bm_decode<Ops>, k, entries);
    if (with_sizes) {
        // At the stated sizes: the same paths with field copies, then the protobuf peer, so
        // that the figures compared are taken close together.
        benchmark::RegisterBenchmark((base + "encode_scalar").c_str(),
                                     with_field_copies<bm_encode<Ops>>, k, entries);
        benchmark::RegisterBenchmark((base + "decode_scalar").c_str(),
                                     with_field_copies<bm_decode<Ops>>, k, entries);
        benchmark::RegisterBenchmark((base + "tlv_size" + suffix).c_str(), bm_tlv_size<Ops>, k,
                                     entries);
        benchmark::RegisterBenchmark((base + "struct_size" + suffix).c_str(), bm_struct_size<Ops>,
                                     k, entries);
        register_peer_benchmarks(k, entries);
    }
}

}  // namespace

void register_payload_benchmarks() {
    // The workloads at their stated sizes.
    register_kind<zel_ops>(kind::zel, 256, true, "");
    register_kind<if_cfg_ops>(kind::if_cfg, 48, true, "");
    register_kind<fcot_ops>(kind::fcot, 48, true, "");
    register_kind<vqi_map_ops>(kind::vqi_map, 256, true, "");
    register_kind<port_cmd_ops>(kind::port_cmd, 1, true, "");
    register_kind<link_ops>(kind::link, 1, true, "");

    // Scaling series; the queue-index map stops at the largest request it can frame.
    for (const uint32_t n : scale_points(kind::zel)) {
        register_kind<zel_ops>(kind::zel, n, false, "scale/");
    }
    for (const uint32_t n : scale_points(kind::if_cfg)) {
        register_kind<if_cfg_ops>(kind::if_cfg, n, false, "scale/");
    }
    for (const uint32_t n : scale_points(kind::fcot)) {
        register_kind<fcot_ops>(kind::fcot, n, false, "scale/");
    }
    for (const uint32_t n : scale_points(kind::vqi_map)) {
        register_kind<vqi_map_ops>(kind::vqi_map, n, false, "scale/");
    }
}

std::vector<uint32_t> scale_points(kind k) {
    if (k == kind::vqi_map) {
        static const uint32_t max = vqi_map_max_entries();
        return {1, 16, 256, max};
    }
    return {1, 16, 256, 4096};
}

}  // namespace bench
