// The history printer over 10,000 records (5,000 link events in the link events view, 5,000
// port commands in the control commands view) written to a discarded standard output,
// against printf of the very texts that the printer produced; and the same records logged
// in bursts of four a second, which the printer's cache of the last second's time text
// serves.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_registry.h"
#include "pc_bytes.h"
#include "pc_hist.h"
#include "pc_host.h"
#include "pc_port_cmd.h"

namespace bench {
namespace {

constexpr uint32_t kRecordsPerView = 5000;

// One call of the printer, kept ready so that the timed loops build nothing. The payload array
// fits the longer of the two layouts: link events fill all 30 bytes, port commands use the first
// 12.
struct record {
    uint32_t view;  // instance_name_is while it is shown
    uint32_t event;
    vigilhist_time_t time;
    int32_t position;
    uint8_t payload[30];
    int32_t length;
};

// Each record a second of its own (several seconds apart), or four records a second.
std::vector<record> make_records(bool bursts = false) {
    std::vector<record> out;
    out.reserve(2 * kRecordsPerView);
    const uint32_t link_events[] = {E_PC_LOG_IF_UP, E_PC_LOG_IF_DN_START, E_PC_LOG_IF_DN};
    const uint32_t commands[] = {
        PORT_CMD_SUPPRESS, PORT_CMD_MATCH_ADDR, PORT_CMD_MICRO_BURST, PORT_CMD_GET_TDR, 1, 2, 3};
    for (uint32_t i = 0; i < kRecordsPerView; ++i) {
        // Value initialization zeroes the payload, so the offsets that are not stored below print
        // the same on every run.
        record r{};
        r.view = 4;
        r.event = link_events[i % 3];
        // Record 5 gets second 1700000035 when spaced and 1700000001 in bursts, where records 4 to
        // 7 share that second. The product stays far below 2^32 (at most 4999 * 7919), and the
        // remainder keeps the second field under one million.
        r.time = {1700000000u + (bursts ? i / 4 : 7 * i), (i * 7919u) % 1000000u};
        r.position = static_cast<int32_t>(i + 1);
        r.length = 30;
        // Because 4 divides 48, both remainders follow from i % 48, so the records cycle through
        // 48 different interface indexes.
        pc::store_be32(r.payload, pc_host_make_if_index(PC_HOST_IF_TYPE_ETHERNET, 1 + i % 4,
                                                        static_cast<uint16_t>(1 + i % 48)));
        pc::store_be32(r.payload + 4, i % 5 == 0 ? 0x40E50003u : 0);
        r.payload[12] = r.event == E_PC_LOG_IF_DN ? 3 : 1;
        pc::store_be32(r.payload + 13, i % 2 == 0 ? 10000 : 100000);
        pc::store_be16(r.payload + 17, static_cast<uint16_t>(1 + i % 2));
        pc::store_be16(r.payload + 19, static_cast<uint16_t>(i % 3));
        r.payload[21] = static_cast<uint8_t>(1 + i % 2);
        out.push_back(r);
    }
    for (uint32_t i = 0; i < kRecordsPerView; ++i) {
        record r{};
        r.view = 5;
        r.event = E_PC_LOG_IF_CMD;
        // The start lies 100,000 seconds after that of the link events, which span at most 34,993
        // seconds, so the two halves never share a second.
        r.time = {1700100000u + (bursts ? i / 4 : 3 * i), (i * 104729u) % 1000000u};
        r.position = static_cast<int32_t>(i + 1);
        r.length = 12;
        pc::store_be32(r.payload, commands[i % 7]);
        pc::store_be32(r.payload + 4, pc_host_make_if_index(PC_HOST_IF_TYPE_ETHERNET, 1 + i % 4,
                                                            static_cast<uint16_t>(1 + i % 48)));
        pc::store_be32(r.payload + 8, i % 9 == 0 ? 0x40E50002u : 0);
        out.push_back(r);
    }
    return out;
}

// The view is a global of the printer, so it must be set before each call. After a pass it stays
// at the last record's view, and the next pass sets it again.
void print_all(const std::vector<record> &records) {
    for (const record &r : records) {
        instance_name_is = r.view;
        pc_hist_print_event(r.payload, r.length, r.event, &r.time, r.position, 0);
    }
}

// Points standard output at another descriptor while it lives.
class stdout_to {
  public:
    // The original descriptor is duplicated first, since dup2 replaces it. The flush before dup2
    // sends text that is still buffered to the old output instead of the new one.
    explicit stdout_to(int fd) : saved_(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        dup2(fd, STDOUT_FILENO);
    }
    // Flushes while the redirection still holds, so that everything printed during it goes to the
    // other descriptor. Only the saved duplicate is closed; the descriptor passed in stays the
    // caller's to close.
    ~stdout_to() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    stdout_to(const stdout_to &) = delete;
    stdout_to &operator=(const stdout_to &) = delete;

  private:
    int saved_;
};

// The records are built by their member initializer, before the constructor body prints each of
// them once to learn its text.
struct hist_fixture {
    std::vector<record> records = make_records();
    std::vector<std::string> texts;  // what the printer wrote for each record
    size_t bytes = 0;

    hist_fixture() {
        std::FILE *tmp = std::tmpfile();
        if (tmp == nullptr) {
            std::abort();
        }
        std::vector<long> ends;
        {
            // The inner scope puts standard output back before the file is read.
            stdout_to redirect(fileno(tmp));
            for (const record &r : records) {
                instance_name_is = r.view;
                pc_hist_print_event(r.payload, r.length, r.event, &r.time, r.position, 0);
                std::fflush(stdout);
                // After dup2 both descriptors share one file offset, so once the stream is flushed
                // the offset is the end of this record's text. Texts of 90 and 110 bytes give ends
                // 90 and 200, which are later cut as bytes 0 to 89 and 90 to 199.
                ends.push_back(lseek(STDOUT_FILENO, 0, SEEK_CUR));
            }
        }
        std::string all(static_cast<size_t>(ends.back()), '\0');
        std::rewind(tmp);
        if (std::fread(all.data(), 1, all.size(), tmp) != all.size()) {
            std::abort();
        }
        std::fclose(tmp);
        long start = 0;
        for (const long end : ends) {
            texts.push_back(
                all.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
            start = end;
        }
        bytes = all.size();
    }
};

// Built on the first call and shared by the printer and printf benchmarks, which fetch it before
// their timed loops.
hist_fixture &hist() {
    static hist_fixture f;
    return f;
}

class discarded {
  public:
    discarded() : fd_(open("/dev/null", O_WRONLY)), redirect_(fd_) {}
    // The descriptor is closed before redirect_ is destroyed, yet the last flush still reaches
    // /dev/null, because dup2 gave standard output a reference of its own.
    ~discarded() { close(fd_); }
    discarded(const discarded &) = delete;
    discarded &operator=(const discarded &) = delete;

  private:
    int fd_;
    stdout_to redirect_;
};

void bm_printer(benchmark::State &state) {
    hist_fixture &f = hist();
    {
        // The sink ends with this block, so what the benchmark library prints after the run goes
        // to the real output.
        discarded sink;
        for (auto _ : state) {
            // One iteration is a pass over the whole list, so the reported time is for 10,000
            // records, not for one.
            print_all(f.records);
        }
    }
    state.counters["bytes"] = static_cast<double>(f.bytes);
    state.counters["records"] = static_cast<double>(f.records.size());
}

void bm_printer_bursts(benchmark::State &state) {
    // Static, because the library may call this function several times while it looks for an
    // iteration count.
    static const std::vector<record> records = make_records(true);
    {
        discarded sink;
        for (auto _ : state) {
            print_all(records);
        }
    }
    state.counters["records"] = static_cast<double>(records.size());
}

void bm_printf(benchmark::State &state) {
    hist_fixture &f = hist();
    {
        discarded sink;
        for (auto _ : state) {
            for (const std::string &t : f.texts) {
                // One call for each record, as in the printer's loop, so both sides make the same
                // number of calls.
                std::printf("%s", t.c_str());
            }
        }
    }
    state.counters["bytes"] = static_cast<double>(f.bytes);
    state.counters["records"] = static_cast<double>(f.records.size());
}

}  // namespace

// print_hist looks up the first two by these exact names. The unit affects only the console, since
// the reporter converts to nanoseconds.
void register_hist_benchmarks() {
    benchmark::RegisterBenchmark("hist/printf", bm_printf)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("hist/printer", bm_printer)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("hist/printer_bursts", bm_printer_bursts)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace bench
