#include "bench_engine_switch.h"

#include "codex.h"

namespace bench {

bool set_vector_form(bool on) {
    return codex_prepared_vectors(on ? 1 : 0) != 0;
}

}  // namespace bench
