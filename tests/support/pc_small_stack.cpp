/*
 * Runs a callable on a thread whose stack was painted beforehand and scans the paint afterwards
 * for the deepest write. The mapping is made, partly blocked, painted, used by the thread and
 * unmapped only after the join. A separate helper adds up the thread-local segments of the loaded
 * objects.
 */
#include "pc_small_stack.h"

#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace pctest {
namespace {

constexpr uint32_t kPaint = 0x5AC3A55Cu;

struct Call {
    const std::function<void()> *fn;
};

void *thread_main(void *arg) {
    const Call *call = static_cast<const Call *>(arg);
    (*call->fn)();
    return nullptr;
}

}  // namespace

StackRun run_on_stack(size_t size, const std::function<void()> &fn) {
    StackRun run;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size = (size + page - 1) / page * page;
    run.size = size;
    // The C library refuses a stack below its minimum (128 KiB on the 32-bit targets): it is
    // given that much, of which only the top `size` bytes can be reached.
    const long min = sysconf(_SC_THREAD_STACK_MIN);
    size_t given = min > 0 && static_cast<size_t>(min) > size ? static_cast<size_t>(min) : size;
    given = (given + page - 1) / page * page;
    run.given = given;
    void *map =
        mmap(nullptr, given + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) {
        run.error = -1;
        return run;
    }
    auto *base = static_cast<uint8_t *>(map);
    // With 4 KiB pages, a size of 64 KiB and a given stack of 128 KiB, the reachable part starts 4
    // + 64 = 68 KiB above base, and all below it is blocked.
    uint8_t *stack = base + page + (given - size);
    if (mprotect(base, page + (given - size), PROT_NONE) != 0) {
        munmap(map, given + page);
        run.error = -1;
        return run;
    }
    auto *words = reinterpret_cast<uint32_t *>(stack);
    const size_t n_words = size / sizeof(uint32_t);
    for (size_t i = 0; i < n_words; ++i) {
        words[i] = kPaint;
    }

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    run.error = pthread_attr_setstack(&attr, base + page, given);
    Call call{&fn};
    pthread_t thread;
    if (run.error == 0) {
        run.error = pthread_create(&thread, &attr, thread_main, &call);
    }
    pthread_attr_destroy(&attr);
    if (run.error == 0) {
        pthread_join(thread, nullptr);
        size_t lowest = 0;
        // The stack is used from its top downwards, so the first word from the bottom without the
        // paint marks the deepest write, to within four bytes.
        while (lowest < n_words && words[lowest] == kPaint) {
            ++lowest;
        }
        run.peak = size - lowest * sizeof(uint32_t);
    }
    munmap(map, given + page);
    return run;
}

namespace {

int add_thread_local_size(struct dl_phdr_info *info, size_t, void *data) {
    auto *total = static_cast<size_t *>(data);
    for (size_t i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_TLS) {
            *total += info->dlpi_phdr[i].p_memsz;
        }
    }
    // Zero tells dl_iterate_phdr to go on with the next object.
    return 0;
}

}  // namespace

size_t thread_local_total() {
    size_t total = 0;
    dl_iterate_phdr(add_thread_local_size, &total);
    return total;
}

}  // namespace pctest
