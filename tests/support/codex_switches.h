// Switches of the engine's fast paths for test binaries that link the engine's objects
// (CMake: pc_add_seam_test), as process-wide settings that return the previous one.
#ifndef CODEX_SWITCHES_H
#define CODEX_SWITCHES_H

#include <cstdint>

#include "codex_seam.h"

namespace pctest {

// Switches the fast paths of `which` on (nonzero) or off; 1 when they were all on before.
inline int engine_fast_paths(uint32_t which, int on) {
    const uint32_t was = codex::seam::fast_paths();
    codex::seam::set_fast_paths(on != 0 ? was | which : was & ~which);
    return (was & which) == which ? 1 : 0;
}

inline int engine_vectors(int on) {
    return engine_fast_paths(codex::kFastVectors, on);
}

inline int engine_resolvers(int on) {
    return engine_fast_paths(codex::kFastResolvers, on);
}

}  // namespace pctest

#endif  // CODEX_SWITCHES_H
