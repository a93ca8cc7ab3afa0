// Entry point of the suite: runs the benchmarks with the usual console output, keeps the
// median of each (or its only run without repetitions), and closes with the ratio tables,
// every ratio taken between figures of this same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_engine_switch.h"
#include "bench_registry.h"
#include "bench_workloads.h"

namespace bench {
namespace {

// The figures kept under one benchmark name; median tells whether they come from the aggregate or
// from a plain run.
struct result {
    double ns = 0;
    double bytes = 0;
    double heap_allocs = 0;
    double tracked_allocs = 0;
    bool failed = false;
    bool median = false;
};

// Lets the console reporter print as usual and, on the side, stores one result for each name,
// which the table printers read after the run.
class median_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool is_median =
                run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Other aggregates, such as the mean and the standard deviation, are printed above but
            // must not overwrite the stored figures.
            if (run.run_type == Run::RT_Aggregate && !is_median) {
                continue;
            }
            // run_name leaves out the aggregate's suffix, so the repetitions and their median meet
            // under one key.
            result &r = results_[run.run_name.str()];
            // Once a median is stored, a plain run no longer replaces it. Until then the latest
            // plain run wins, which is the only one when there are no repetitions.
            if (r.median && !is_median) {
                continue;
            }
            r.median = is_median;
            // An error sticks: one failed repetition keeps the name out of every table, even if a
            // median follows.
            r.failed = r.failed || run.error_occurred;
            // The adjusted time is per iteration in the run's own unit, and the multiplier is the
            // number of such units in a second: 2.5 us becomes 2.5 * 1e9 / 1e6 = 2500 ns.
            r.ns =
                run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            r.bytes = counter(run, "bytes");
            r.heap_allocs = counter(run, "heap_allocs");
            r.tracked_allocs = counter(run, "tracked_allocs");
        }
    }

    // Gives null both for a benchmark that did not run, for example because a filter left it out,
    // and for one that failed; the tables skip such rows. The pointer stays valid while the
    // reporter lives, as map nodes do not move.
    const result *find(const std::string &name) const {
        const auto it = results_.find(name);
        return it == results_.end() || it->second.failed ? nullptr : &it->second;
    }

  private:
    // A counter that a benchmark did not set reads as zero, as with tracked_allocs of the protobuf
    // runs.
    static double counter(const Run &run, const char *name) {
        const auto it = run.counters.find(name);
        return it == run.counters.end() ? 0.0 : it->second.value;
    }

    std::map<std::string, result> results_;
};

const kind kAll[] = {kind::zel,     kind::if_cfg,   kind::fcot,
                     kind::vqi_map, kind::port_cmd, kind::link};
// The kinds for which register_payload_benchmarks registers a scaling series; a kind added there
// needs an entry here to appear in the table.
const kind kScaled[] = {kind::zel, kind::if_cfg, kind::fcot, kind::vqi_map};

// Must agree with the counts that register_payload_benchmarks passes for the stated sizes. The
// value is only printed and enters no ratio.
uint32_t stated_entries(kind k) {
    switch (k) {
        case kind::zel:
        case kind::vqi_map:
            return 256;
        case kind::if_cfg:
        case kind::fcot:
            return 48;
        default:
            return 1;
    }
}

void print_workloads(const median_reporter &rep) {
    std::printf("\nPayload paths (median ns; x memcpy = time / memcpy of the payload bytes)\n");
    std::printf("%-9s %7s %7s %-12s %12s %10s %7s %6s %8s\n", "workload", "entries", "bytes", "op",
                "median_ns", "x_memcpy", "target", "heap", "tracked");
    for (const kind k : kAll) {
        const std::string base = std::string(kind_name(k)) + "/";
        const result *copy = rep.find(base + "memcpy");
        // These are the last parts of the registered names, so they have to match the strings in
        // register_kind. Only encode and decode have a target.
        for (const char *op : {"memcpy", "encode", "decode", "tlv_size", "struct_size"}) {
            const result *r = rep.find(base + op);
            if (r == nullptr) {
                continue;
            }
            const double ratio = copy != nullptr && copy->ns > 0 ? r->ns / copy->ns : 0;
            const std::string o = op;
            const char *target = "";
            if (o == "encode") {
                target = ratio <= 4.0 ? "<=4 ok" : "<=4 MISS";
            } else if (o == "decode") {
                target = ratio <= 5.0 ? "<=5 ok" : "<=5 MISS";
            }
            std::printf("%-9s %7u %7.0f %-12s %12.1f %10.2f %7s %6.2f %8.2f\n", kind_name(k),
                        stated_entries(k), r->bytes, op, r->ns, ratio, target, r->heap_allocs,
                        r->tracked_allocs);
        }
    }
}

// Ours against C++ protobuf on the same requests: our time over protobuf's, for our engine
// with the vector form of prepared records (vec) and with field copies (scalar).
void print_peer(const median_reporter &rep) {
    std::printf(
        "\nAgainst C++ protobuf (median ns; ours / protobuf within this run; target <= 0.5;\n"
        "vec = vector form of prepared records, scalar = field copies; x memcpy as above)\n");
    std::printf("%-9s %-7s %9s %11s %11s %11s %8s %8s %8s %8s %7s %6s\n", "workload", "op",
                "pb_bytes", "ours_vec", "ours_scalar", "protobuf", "vec/pb", "scal/pb", "vec_xm",
                "scal_xm", "target", "pb_heap");
    for (const kind k : kAll) {
        const std::string base = std::string(kind_name(k)) + "/";
        const result *copy = rep.find(base + "memcpy");
        for (const char *op : {"encode", "decode"}) {
            const result *vec = rep.find(base + op);
            const result *scalar = rep.find(base + op + "_scalar");
            const result *pb = rep.find("pb/" + base + op);
            // A row needs all three figures, and the check on the protobuf time also guards the
            // two divisions below.
            if (vec == nullptr || scalar == nullptr || pb == nullptr || pb->ns <= 0) {
                continue;
            }
            const double rv = vec->ns / pb->ns;
            const double rs = scalar->ns / pb->ns;
            // Zero stands for no usable memcpy figure, and the two memcpy columns then print 0
            // instead of dividing by it.
            const double cm = copy != nullptr && copy->ns > 0 ? copy->ns : 0;
            // The verdict needs both forms to take at most half of protobuf's time: ratios of 0.30
            // and 0.60 print MISS, although the vector form alone would pass.
            std::printf("%-9s %-7s %9.0f %11.1f %11.1f %11.1f %8.2f %8.2f %8.2f %8.2f %7s %6.2f\n",
                        kind_name(k), op, pb->bytes, vec->ns, scalar->ns, pb->ns, rv, rs,
                        cm > 0 ? vec->ns / cm : 0, cm > 0 ? scalar->ns / cm : 0,
                        rv <= 0.5 && rs <= 0.5 ? "ok" : "MISS", pb->heap_allocs);
        }
    }
}

// Compares the cost per entry across sizes. With 800 ns at 16 entries (50 each) and 225,280 ns at
// 4096 (55 each), flat is 1.10 and within the limit of 1.2.
void print_scaling(const median_reporter &rep) {
    std::printf("\nScaling (ns per entry; flat = per entry at the largest size / at 16, <= 1.2)\n");
    std::printf("%-9s %-7s %6s %9s %14s %11s %10s %6s\n", "workload", "op", "entries", "bytes",
                "median_ns", "ns_per_entry", "x_memcpy", "flat");
    for (const kind k : kScaled) {
        const std::vector<uint32_t> points = scale_points(k);
        for (const char *op : {"encode", "decode", "memcpy"}) {
            const std::string base = std::string("scale/") + kind_name(k) + "/";
            // The reference for flatness is fetched by the size 16, so scale_points must keep 16
            // among its points for the column to appear.
            const result *at16 = rep.find(base + op + "/16");
            for (const uint32_t n : points) {
                const result *r = rep.find(base + op + "/" + std::to_string(n));
                const result *copy = rep.find(base + "memcpy/" + std::to_string(n));
                if (r == nullptr) {
                    continue;
                }
                const double per = r->ns / n;
                const double ratio = copy != nullptr && copy->ns > 0 ? r->ns / copy->ns : 0;
                // The row is left without its newline, so that the flat figure can follow on the
                // same line.
                std::printf("%-9s %-7s %6u %9.0f %14.1f %11.2f %10.2f", kind_name(k), op, n,
                            r->bytes, r->ns, per, ratio);
                // Only the largest size carries the flat figure, and memcpy has none because it
                // serves as the baseline.
                if (n == points.back() && at16 != nullptr && at16->ns > 0 &&
                    std::string(op) != "memcpy") {
                    const double flat = per / (at16->ns / 16);
                    std::printf(" %6.2f%s", flat, flat <= 1.2 ? "" : " MISS");
                }
                std::printf("\n");
            }
        }
    }
    std::printf(
        "(queue-index map series stops at %u entries: the largest request whose lists "
        "fit their 16-bit element lengths)\n",
        scale_points(kind::vqi_map).back());
}

// The first three fields of /proc/loadavg, or "unknown".
std::string load_average() {
    std::FILE *f = std::fopen("/proc/loadavg", "r");
    if (f == nullptr) {
        return "unknown";
    }
    double a = 0;
    double b = 0;
    double c = 0;
    const int got = std::fscanf(f, "%lf %lf %lf", &a, &b, &c);
    // Closed before the count is checked, so that both returns below leave no open stream.
    std::fclose(f);
    if (got != 3) {
        return "unknown";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
    // Converts to a std::string, so the result does not refer to the local array.
    return text;
}

// Prints nothing unless both benchmarks have a result, as the line is about their ratio.
void print_hist(const median_reporter &rep) {
    const result *printer = rep.find("hist/printer");
    const result *plain = rep.find("hist/printf");
    if (printer == nullptr || plain == nullptr) {
        return;
    }
    std::printf(
        "\nHistory printer, 10,000 records to a discarded stream: %.1f us, printf of the "
        "same texts %.1f us, ratio %.2f\n",
        printer->ns / 1e3, plain->ns / 1e3, plain->ns > 0 ? printer->ns / plain->ns : 0);
}

}  // namespace
}  // namespace bench

int main(int argc, char **argv) {
    // Set before anything is printed or timed, so that local time conversions in this process give
    // UTC and the texts do not vary with the machine's zone. tzset makes the C library take up the
    // new value.
    setenv("TZ", "UTC", 1);
    tzset();
    // A full buffer for standard output, so that the printer and its printf baseline write
    // through the same kind of stream whatever the output is.
    static char out_buffer[1 << 16];
    // Has to come before the first output on the stream. The buffer is static because the stream
    // still uses it when the process flushes at exit, after main has returned.
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);

    // PC_BENCH_FIELD_COPIES=1 runs the prepared flat records field by field instead of with
    // their vector form, so that the two can be compared in one sitting.
    if (const char *v = std::getenv("PC_BENCH_FIELD_COPIES"); v != nullptr && v[0] == '1') {
        // with_field_copies restores the setting it found, so the vector form stays off for the
        // whole run, and the columns labelled vec then show field copies too.
        bench::set_vector_form(false);
        std::printf("prepared vector forms: off\n");
    }
    // Registration has to precede the run, which only sees benchmarks that are already registered.
    bench::register_payload_benchmarks();
    bench::register_hist_benchmarks();
    benchmark::Initialize(&argc, argv);
    // The library removes the flags it knows from argv; anything left over is reported and ends
    // the program before any timing.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::printf(
        "cores: %u, load average: %s (figures are noisy: medians of repetitions, ratios "
        "within this run)\n",
        std::thread::hardware_concurrency(), bench::load_average().c_str());
    bench::median_reporter reporter;
    // Returns when all selected benchmarks are done, so the tables below read a complete set of
    // results.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::print_workloads(reporter);
    bench::print_peer(reporter);
    bench::print_scaling(reporter);
    bench::print_hist(reporter);
    // Taken again so that a reader can see whether the machine became busier during the run.
    std::printf("load average at the end: %s\n", bench::load_average().c_str());
    std::fflush(stdout);
    benchmark::Shutdown();
    return 0;
}
