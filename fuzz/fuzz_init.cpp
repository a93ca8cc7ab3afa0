// Process set-up of every fuzz target.
#include <cstdlib>
#include <ctime>

#include "pc_hist.h"
#include "pc_host.h"

// Allocations above 256 MiB fail, as they would on a control processor, instead of being
// reported: a count the design allows must not read as a finding. The environment's
// ASAN_OPTIONS still override these.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=256:detect_leaks=1";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setenv("TZ", "UTC", 1);
    tzset();
    pc_host_reset();
    pc_host_hist_set_printer(323, pc_hist_print_event);
    return 0;
}
