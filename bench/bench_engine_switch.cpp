/*
 * Passes the flag to the engine as 1 or 0 and turns its nonzero answer into true.
 */
#include "bench_engine_switch.h"

#include "codex_switches.h"

namespace bench {

bool set_vector_form(bool on) {
    return pctest::engine_vectors(on ? 1 : 0) != 0;
}

}  // namespace bench
