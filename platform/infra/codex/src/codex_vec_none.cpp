// The vector forms' interface for processors without the x86 byte shuffle (the PowerPC and
// MIPS targets among them): no plan has a vector form, so plans keep their field copies.
#include "codex_vec.h"

namespace codex {

const vec_plan *build_vec_plan(uint32_t, const plan_hdr *, uint32_t, const plan_copy *,
                               const uint32_t *, uint32_t, uint32_t) {
    return nullptr;
}

vec_list vec_list_matches(const uint8_t *, const plan_hdr *, uint32_t, uint32_t, uint32_t,
                          const uint8_t *) {
    return vec_list::declined;
}

bool vec_list_copy(const plan &, uint32_t, uint8_t *, uint32_t, const uint8_t *, uint32_t) {
    return false;
}

}  // namespace codex
