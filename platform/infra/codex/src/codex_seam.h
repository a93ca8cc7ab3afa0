// Test seam of the engine: not part of any installed header, and nothing of it is exported
// from libcodex.so. Test binaries link the engine's objects (CMake target codex_seam) and
// reach its switches here: the private fast paths off and on, to show that every one of them
// gives the generic walker's results; tables refused a plan, so that twin tables compare a
// plan with the generic path; a pause in the plan build, to show that no call waits on a
// thread that is building; and the size of a table's plan.
#ifndef CODEX_SEAM_H
#define CODEX_SEAM_H

#include <cstdint>

#include "codex_internal.h"
#include "pc_platform.h"

extern "C" {

// Called by a plan build once the plan is built and before it is published, on the building
// thread (which holds its builder meanwhile); null: none.
typedef void (*codex_seam_build_hook)(const pc_tlv_tbl_t *table);
void codex_seam_set_build_hook(codex_seam_build_hook hook);

// The table never gets a plan, nor does any table that nests it: it takes the generic path,
// so that a test can compare the two paths on twin tables. Called before the table is first
// used; up to 64 tables.
void codex_seam_deny_plan(const pc_tlv_tbl_t *table);

// Full checks of a plan's words against its tables made so far, by every thread (a trusted
// plan is served without one), counted from the first call of this function on.
uint32_t codex_seam_full_checks(void);

// Per-record calls (size, encode, decode, and the record size of an encoding) that were handed
// to the generic walker, by every thread, counted from the first call of this function on: a
// prepared record whose fast paths all apply takes none.
uint32_t codex_seam_walks(void);

// Bytes of the encoding that the table's plan gives, or 0 when the table gets no plan.
uint32_t codex_seam_plan_size(const pc_tlv_tbl_t *table);

}  // extern "C"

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
