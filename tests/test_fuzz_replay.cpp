// Replays the fuzz corpora and regression inputs (fuzz/corpus/<target>, fuzz/regressions/<target>)
// through the fuzz targets themselves, built here from the same sources, so that every preset
// (host, sanitizers, the 32-bit big-endian target) checks the targets' properties on them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define PC_FUZZ_REPLAY 1
#include "../fuzz/targets/cli.cpp"
#include "../fuzz/targets/engine.cpp"
#include "../fuzz/targets/fcot_req.cpp"
#include "../fuzz/targets/hist_print.cpp"
#include "../fuzz/targets/if_cfg.cpp"
#include "../fuzz/targets/port_cmd_get_cmd.cpp"
#include "../fuzz/targets/vqi_map.cpp"
#include "../fuzz/targets/zel_req.cpp"
#include "../fuzz/targets/zel_section.cpp"
#include "pc_hist.h"
#include "pc_host.h"
#include "pc_small_stack.h"

// Allocations above a cap fail here, as in the fuzz builds, so that an input whose count the
// design allows does not exhaust the test machine (or the emulator). Without the sanitizers
// the process heap is wrapped; with them their allocator is told to return null.
namespace {
constexpr size_t kAllocCap = size_t{64} << 20;
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}
#else
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t size);

void *malloc(size_t size) {
    if (size > kAllocCap) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
void *calloc(size_t n, size_t size) {
    if (size != 0 && n > kAllocCap / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t size) {
    if (size > kAllocCap) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(p, size);
}
}
#endif

namespace {

namespace fs = std::filesystem;

const fs::path kFuzzDir = fs::path(__FILE__).parent_path().parent_path() / "fuzz";

std::vector<std::string> target_names() {
    std::vector<std::string> names;
    for (const pcfuzz::target &t : pcfuzz::registry()) {
        names.emplace_back(t.name);
    }
    return names;
}

std::vector<fs::path> inputs_of(const std::string &target) {
    std::vector<fs::path> files;
    for (const char *kind : {"corpus", "regressions"}) {
        const fs::path dir = kFuzzDir / kind / target;
        if (fs::is_directory(dir)) {
            for (const auto &entry : fs::directory_iterator(dir)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs one input with standard output discarded (the printer and the handlers print a lot)
// and returns the properties it violated.
std::vector<std::string> run(const pcfuzz::target &t, const std::vector<uint8_t> &data) {
    pcfuzz::failures().clear();
    std::fflush(stdout);
    const int saved = dup(1);
    std::FILE *null = std::fopen("/dev/null", "w");
    if (saved >= 0 && null != nullptr) {
        dup2(fileno(null), 1);
    }
    t.fn(data.data(), data.size());
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
    }
    if (null != nullptr) {
        std::fclose(null);
    }
    return pcfuzz::failures();
}

TEST(FuzzReplay, EveryTargetSourceIsReplayed) {
    const std::vector<std::string> names = target_names();
    size_t sources = 0;
    for (const auto &entry : fs::directory_iterator(kFuzzDir / "targets")) {
        if (entry.path().extension() == ".cpp") {
            ++sources;
            const std::string name = entry.path().stem().string();
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end())
                << name << " is not included in this test";
        }
    }
    EXPECT_EQ(sources, names.size());
}

class FuzzReplayTarget : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        pc_host_reset();
        pc_host_hist_set_printer(323, pc_hist_print_event);
    }
};

TEST_P(FuzzReplayTarget, CorpusAndRegressionInputsKeepEveryProperty) {
    const auto &targets = pcfuzz::registry();
    const auto it = std::find_if(targets.begin(), targets.end(),
                                 [&](const pcfuzz::target &t) { return t.name == GetParam(); });
    ASSERT_NE(it, targets.end());
    const std::vector<fs::path> files = inputs_of(GetParam());
    EXPECT_FALSE(files.empty()) << "no corpus for " << GetParam();
    for (const fs::path &file : files) {
        for (const std::string &failure : run(*it, read_file(file))) {
            ADD_FAILURE() << file.string() << ": " << failure;
        }
    }
}

#if !defined(PC_SANITIZED)
// The same inputs, good and failing, on a thread with a small stack: none may touch more of
// it than the budget of docs/security.md (the sanitizers' frames are larger: not with them).
TEST_P(FuzzReplayTarget, InputsOnASmallStackStayWithinTheBudget) {
    const auto &targets = pcfuzz::registry();
    const auto it = std::find_if(targets.begin(), targets.end(),
                                 [&](const pcfuzz::target &t) { return t.name == GetParam(); });
    ASSERT_NE(it, targets.end());
    const std::vector<fs::path> files = inputs_of(GetParam());
    EXPECT_FALSE(files.empty()) << "no corpus for " << GetParam();
    std::vector<std::string> failures;
    const pctest::StackRun stack = pctest::run_on_stack(pctest::kSmallStack, [&] {
        for (const fs::path &file : files) {
            for (const std::string &failure : run(*it, read_file(file))) {
                failures.push_back(file.string() + ": " + failure);
            }
        }
    });
    ASSERT_EQ(stack.error, 0) << "no thread with a stack of " << stack.size << " bytes";
    for (const std::string &failure : failures) {
        ADD_FAILURE() << failure;
    }
    const size_t tls = pctest::thread_local_total();
    std::printf("stack peak: %s, %zu inputs: %zu of %zu bytes (thread-local data %zu)\n",
                GetParam().c_str(), files.size(), stack.peak, stack.size, tls);
    EXPECT_LE(stack.peak, tls + pctest::kCallStackBudget);
}
#endif

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTarget, ::testing::ValuesIn(target_names()),
                         [](const ::testing::TestParamInfo<std::string> &param) {
                             return param.param;
                         });

}  // namespace
