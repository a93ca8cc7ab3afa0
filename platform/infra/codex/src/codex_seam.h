// Test-only switches of the engine, compiled in only where CODEX_TEST_SEAM is defined (the
// codex_seam static library that test programs link); the production libcodex.so has none
// of them.
#ifndef CODEX_SEAM_H
#define CODEX_SEAM_H

#include <stdint.h>

#include "pc_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called by a plan build once the plan is built and before it is published, on the
 * building thread (which holds its builder meanwhile); null: none. */
typedef void (*codex_seam_build_hook)(const pc_tlv_tbl_t *table);
void codex_seam_set_build_hook(codex_seam_build_hook hook);

/* The table never gets a plan, nor does any table that nests it: it takes the generic path,
 * so that a test can compare the two paths on twin tables. Called before the table is first
 * used; up to 64 tables. */
void codex_seam_deny_plan(const pc_tlv_tbl_t *table);

/* Full checks of a plan's words against its tables made so far, by every thread (a trusted
 * plan is served without one). */
uint32_t codex_seam_full_checks(void);

/* Bytes of the encoding that the table's plan gives, or 0 when the table gets no plan. */
uint32_t codex_seam_plan_size(const pc_tlv_tbl_t *table);

#ifdef __cplusplus
}
#endif

#endif /* CODEX_SEAM_H */
