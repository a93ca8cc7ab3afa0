// What each part of the suite registers, and the sizes of the scaling series.
#ifndef BENCH_REGISTRY_H
#define BENCH_REGISTRY_H

#include <cstdint>
#include <vector>

#include "bench_workloads.h"

namespace bench {

void register_payload_benchmarks();
void register_hist_benchmarks();
// C++ protobuf on the same workload (bench_peer.cpp): pb/<kind>/encode and pb/<kind>/decode.
void register_peer_benchmarks(kind k, uint32_t entries);

// Entry counts of the scaling series of a kind: 1, 16, 256 and 4096, except that the
// queue-index map stops at vqi_map_max_entries().
std::vector<uint32_t> scale_points(kind k);

}  // namespace bench

#endif  // BENCH_REGISTRY_H
