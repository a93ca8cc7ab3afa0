// Definitions under a version node (fixture_versioned.map), so that the fixture's references
// to them carry that version.
#include <cstdint>

#include "pc_platform.h"

extern "C" uint32_t codex_table_size(const pc_tlv_tbl_t *, const void *) {
    return 0;
}
extern "C" const char *kfault2str(uint32_t) {
    return "";
}
