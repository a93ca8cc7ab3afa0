// Driver for the instruction profile of the interface configuration path
// (scripts/profile-if-cfg.sh): builds the suite's workload of 48 interfaces x 8 commands, runs
// one operation once outside the measured region (so that plans are built and pages touched),
// then the same operation `iterations` times with callgrind's collection switched on around
// the loop only. Every call's status is checked, and the results against the reference.
//   pc_profile_if_cfg encode|decode|tlv_size|struct_size [iterations] [interfaces]
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_ops.h"
#include "bench_workloads.h"

namespace {

int fail(const char *what) {
    std::fprintf(stderr, "pc_profile_if_cfg: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        return fail(
            "usage: pc_profile_if_cfg encode|decode|tlv_size|struct_size [iterations] "
            "[interfaces]");
    }
    const std::string op = argv[1];
    const long iterations = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 20;
    const long interfaces = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 48;
    if (iterations <= 0 || interfaces <= 0 || interfaces > 4096) {
        return fail("iterations and interfaces must be positive (interfaces at most 4096)");
    }
    using ops = bench::if_cfg_ops;
    const bench::workload w =
        bench::make_workload(bench::kind::if_cfg, static_cast<uint32_t>(interfaces));
    bench::page_buffer request = bench::copy_to_pages(w.request);
    bench::page_buffer payload = bench::copy_to_pages(w.payload);
    bench::page_buffer payload_out(w.payload.size());
    bench::page_buffer request_out(w.request.size());
    const auto payload_len = static_cast<uint32_t>(w.payload.size());
    const auto request_len = static_cast<uint32_t>(w.request.size());

    auto run = [&]() -> bool {
        if (op == "encode") {
            uint32_t len = 0;
            return ops::encode(request.data(), payload_out.data(), payload_len, &len) == 0 &&
                   len == payload_len;
        }
        if (op == "decode") {
            return ops::decode(payload.data(), payload_len, request_out.data(), request_len) == 0;
        }
        if (op == "tlv_size") {
            return ops::tlv_size(request.data()) == payload_len;
        }
        if (op == "struct_size") {
            return ops::struct_size(payload.data(), payload_len) == request_len;
        }
        return false;
    };
    if (!run()) {
        return fail("unknown operation, or its first call failed");
    }
    bool ok = true;
    CALLGRIND_TOGGLE_COLLECT;
    for (long i = 0; i < iterations; ++i) {
        ok &= run();
    }
    CALLGRIND_TOGGLE_COLLECT;
    if (!ok) {
        return fail("a measured call failed");
    }
    if ((op == "encode" && std::memcmp(payload_out.data(), w.payload.data(), payload_len) != 0) ||
        (op == "decode" && std::memcmp(request_out.data(), w.request.data(), request_len) != 0)) {
        return fail("the result differs from the reference");
    }
    std::printf("%s: %ld calls of %ld interfaces x 8 commands, %u payload bytes\n", op.c_str(),
                iterations, interfaces, payload_len);
    return 0;
}
