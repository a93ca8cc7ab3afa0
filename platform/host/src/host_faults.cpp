// Fault-code texts.
#include <cstdio>
#include <cstring>

#include "codex.h"
#include "host_internal.h"

namespace pchost {
namespace {

// Turns a fault code into readable text. The lookup tries the texts set through
// pc_host_set_fault_text, then the fixed table, then the engine's own names, and ends with a
// generic hexadecimal message. The first two steps return stored text directly, while the last two
// format into a ring of static buffers, so the caller has nothing to free. A returned pointer
// keeps its text only until that storage is written again.
struct FaultText {
    uint32_t code;
    const char *text;
};

constexpr FaultText kTexts[] = {
    {0, "Success"},
    {1, "Operation failed"},
    {73, "No usable port command id"},
    {0x40E50002u, "Memory allocation failed"},
    {0x40E50003u, "Invalid argument or size"},
    {0x40E5001Du, "Computed size is zero"},
    {PC_HOST_E_INVALID, "Invalid argument to a platform service"},
    {PC_HOST_E_NO_CONFIG, "No configuration available"},
    {CODEX_ITR_DONE, "Codec engine: walk complete"},
    {CODEX_E_NULL_ARG, "Codec engine: null argument"},
    {CODEX_E_BAD_TABLE, "Codec engine: unusable table row"},
    {CODEX_E_TRUNCATED, "Codec engine: element truncated"},
    {CODEX_E_BAD_TAG, "Codec engine: unexpected tag"},
    {CODEX_E_BAD_WIDTH, "Codec engine: wrong element width"},
    {CODEX_E_BAD_COUNT, "Codec engine: bad array count"},
    {CODEX_E_OVERFLOW, "Codec engine: size overflow"},
    {CODEX_E_TOO_DEEP, "Codec engine: nesting too deep"},
    {CODEX_E_NO_SPACE, "Codec engine: no space left"},
    {CODEX_E_TRAILING, "Codec engine: trailing bytes in element"},
    {CODEX_E_USER_SIZE, "Codec engine: user field size mismatch"},
    {CODEX_E_NOT_FOUND, "Codec engine: field not found"},
};

constexpr uint32_t kOverridesMax = 64;
constexpr std::size_t kOverrideLen = 128;
constexpr std::size_t kRingLen = 96;

struct Override {
    uint32_t code;
    bool used;
    char text[kOverrideLen];
};

Override g_overrides[kOverridesMax];
char g_ring[PC_HOST_FAULT_RING][kRingLen];
uint32_t g_ring_next;

Override *find_override(uint32_t code) {
    for (Override &o : g_overrides) {
        // The used flag is needed because 0 is itself a valid code: without it, a zeroed slot
        // would match code 0 and hide "Success".
        if (o.used && o.code == code) {
            return &o;
        }
    }
    return nullptr;
}

char *next_ring_buffer() {
    // Buffers are handed out in turn, so a formatted text survives the next PC_HOST_FAULT_RING - 1
    // formatted results and is overwritten by the one after them.
    return g_ring[g_ring_next++ % PC_HOST_FAULT_RING];
}

}  // namespace

// Override texts handed out earlier turn into empty strings here. The ring is left alone, so
// formatted texts stay readable across a reset.
void reset_faults() {
    std::memset(g_overrides, 0, sizeof g_overrides);
}

}  // namespace pchost

using namespace pchost;

// The engine's fault names are a tool of our engine, not part of the engine interface: an
// engine that has none (one that offers only the interface's functions) leaves its codes
// unnamed here.
extern "C" const char *codex_strerror(uint32_t code) __attribute__((weak));

extern "C" {

const char *kfault2str(uint32_t code) {
    if (const Override *o = find_override(code)) {
        return o->text;
    }
    for (const FaultText &t : kTexts) {
        if (t.code == code) {
            return t.text;
        }
    }
    char *buf = next_ring_buffer();
    if ((code & 0xFFFF0000u) == (CODEX_ITR_DONE & 0xFFFF0000u)) {
        // A weak function that nobody defines has a null address, so it is tested before the call.
        // A null name falls through to the generic text, which uses the same buffer.
        if (const char *name = codex_strerror != nullptr ? codex_strerror(code) : nullptr) {
            std::snprintf(buf, kRingLen, "Codec engine: %s (0x%08x)", name, code);
            return buf;
        }
    }
    std::snprintf(buf, kRingLen, "Unknown fault 0x%08x", code);
    return buf;
}

// Sets, replaces or, with a null text, removes an override. The text is copied and cut to 127
// bytes, so the caller may release its own. Replacing writes into the same entry, so a pointer
// returned earlier for this code shows the new text.
void pc_host_set_fault_text(uint32_t code, const char *text) {
    Override *o = find_override(code);
    if (text == nullptr) {
        if (o != nullptr) {
            o->used = false;
        }
        return;
    }
    // A new slot is taken only when the code has none, which keeps one entry per code and lets
    // find_override stop at its first match.
    if (o == nullptr) {
        for (Override &slot : g_overrides) {
            if (!slot.used) {
                o = &slot;
                break;
            }
        }
    }
    if (o == nullptr) {
        std::fprintf(stderr, "pc_host_set_fault_text: more than %u texts\n", kOverridesMax);
        return;
    }
    o->code = code;
    o->used = true;
    copy_text(o->text, sizeof o->text, text);
}

}  // extern "C"
