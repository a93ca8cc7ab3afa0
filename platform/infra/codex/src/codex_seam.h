// Test seam of the engine: not part of any installed header, and nothing of it is exported
// from libcodex.so. Test binaries link the engine's objects (CMake target codex_seam) and
// switch its private fast paths off and on here, to show that every one of them gives the
// generic walker's results.
#ifndef CODEX_SEAM_H
#define CODEX_SEAM_H

#include <cstdint>

#include "codex_internal.h"

namespace codex::seam {

// The fast paths that are on (kFast* bits of codex_internal.h); all of them by default.
inline uint32_t fast_paths() {
    return g_fast.load(std::memory_order_relaxed);
}

// Switches on exactly the fast paths of `on` for the whole process; gives the previous set.
inline uint32_t set_fast_paths(uint32_t on) {
    return g_fast.exchange(on & kFastAll, std::memory_order_relaxed);
}

// The fast paths of `on` while it lives, the previous set again afterwards.
class fast_paths_scope {
  public:
    explicit fast_paths_scope(uint32_t on) : before_(set_fast_paths(on)) {}
    ~fast_paths_scope() { set_fast_paths(before_); }
    fast_paths_scope(const fast_paths_scope &) = delete;
    fast_paths_scope &operator=(const fast_paths_scope &) = delete;

  private:
    uint32_t before_;
};

}  // namespace codex::seam

#endif  // CODEX_SEAM_H
