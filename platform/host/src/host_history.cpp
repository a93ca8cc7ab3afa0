// History service stand-in: a store of records per (component, buffer id) replayed through
// the printer of the component.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_internal.h"

namespace pchost {
namespace {

// Replays stored records through a printer callback and logs each request to show them. Records
// are added under a component and buffer id, and printers are registered per component. A show
// request is logged, then checked for an armed failure, and only then walks the records in the
// order they were added, calling the printer for each match. Each record owns a heap block, which
// pc_host_hist_clear frees; that call keeps the printers and the log, while reset_history drops
// them too.
constexpr uint32_t kPrintersMax = 16;

struct Record {
    uint32_t comp;
    uint32_t buffer_id;
    uint32_t event;
    vigilhist_time_t time;
    uint8_t *block;  // heap block; the payload starts at block + 1
    uint32_t length;
};

struct Printer {
    uint32_t comp;
    vigilhist_print_fn fn;  // null: free slot
};

Record g_records[PC_HOST_HIST_RECORDS_MAX];
uint32_t g_record_count;
Printer g_printers[kPrintersMax];
pc_host_show_call_t g_shows[PC_HOST_SHOW_CALLS_MAX];
uint32_t g_show_count;

vigilhist_print_fn printer_of(uint32_t comp) {
    for (const Printer &p : g_printers) {
        if (p.fn != nullptr && p.comp == comp) {
            return p.fn;
        }
    }
    return nullptr;
}

}  // namespace

void reset_history() {
    pc_host_hist_clear();
    std::memset(g_printers, 0, sizeof g_printers);
    // The entries can stay as they are, because pc_host_show_call rejects every index while the
    // count is 0.
    g_show_count = 0;
}

}  // namespace pchost

using namespace pchost;

extern "C" {

uint32_t vigilstub_show_hist_inst(void *context, const qbus_addr_t *service, uint32_t comp,
                                  uint32_t buffer_id, uint32_t flag) {
    // The log is a ring, so the newest call replaces the oldest once it is full. The entry is
    // written before the failure check, so a call made to fail is still counted.
    pc_host_show_call_t &call = g_shows[g_show_count % PC_HOST_SHOW_CALLS_MAX];
    ++g_show_count;
    call.context = context;
    call.service = service != nullptr ? *service : qbus_addr_t{0, 0};
    call.comp = comp;
    call.buffer_id = buffer_id;
    call.flag = flag;
    const uint32_t status = armed_failure(PC_HOST_FN_SHOW_HIST, buffer_id);
    if (status != 0) {
        return status;
    }
    const vigilhist_print_fn print = printer_of(comp);
    if (print == nullptr) {
        return 0;
    }
    int32_t position = 0;
    // The count is read on each pass: a printer that adds records sees them replayed too.
    for (uint32_t i = 0; i < g_record_count; ++i) {
        // The copy keeps the event and time passed to the printer steady even if the printer
        // changes the store. The payload is still the store's own block and is valid only until
        // the records are cleared.
        const Record r = g_records[i];
        if (r.comp == comp && r.buffer_id == buffer_id) {
            // Positions start at 1 and count matches only: records of components 1, 2, 1 in one
            // buffer, shown for component 1, get positions 1 and 2.
            ++position;
            print(r.block + 1, static_cast<int32_t>(r.length), r.event, &r.time, position, 0);
        }
    }
    return 0;
}

void pc_host_hist_set_printer(uint32_t comp, vigilhist_print_fn fn) {
    Printer *slot = nullptr;
    for (Printer &p : g_printers) {
        // A match replaces a free slot remembered earlier in the loop, so a component does not end
        // up with two printers.
        if (p.fn != nullptr && p.comp == comp) {
            slot = &p;
            break;
        }
        if (p.fn == nullptr && slot == nullptr) {
            slot = &p;
        }
    }
    if (slot == nullptr) {
        if (fn != nullptr) {
            std::fprintf(stderr, "pc_host_hist_set_printer: more than %u components\n",
                         kPrintersMax);
        }
        return;
    }
    slot->comp = comp;
    // A null fn frees the slot. For a component without a printer it only rewrites a slot that was
    // already free.
    slot->fn = fn;
}

uint32_t pc_host_hist_add(uint32_t comp, uint32_t buffer_id, uint32_t event,
                          const vigilhist_time_t *time, const void *payload, uint32_t length) {
    // The length limit exists because the printer receives the length as int32_t. A null payload
    // is accepted only with length 0, and a rejected call stores nothing.
    if ((payload == nullptr && length != 0) || length > INT32_MAX ||
        g_record_count == PC_HOST_HIST_RECORDS_MAX) {
        return PC_HOST_E_INVALID;
    }
    // One byte in front puts the payload at an odd address.
    auto *block = static_cast<uint8_t *>(std::malloc(static_cast<std::size_t>(length) + 1u));
    if (block == nullptr) {
        return 0x40E50002u;
    }
    block[0] = 0;
    if (length != 0) {
        std::memcpy(block + 1, payload, length);
    }
    Record &r = g_records[g_record_count++];
    r.comp = comp;
    r.buffer_id = buffer_id;
    r.event = event;
    r.time = time != nullptr ? *time : vigilhist_time_t{0, 0};
    r.block = block;
    r.length = length;
    return 0;
}

void pc_host_hist_clear(void) {
    // The blocks are freed before the memset, which wipes the store's pointers to them; the other
    // order would leak every payload.
    for (uint32_t i = 0; i < g_record_count; ++i) {
        std::free(g_records[i].block);
    }
    std::memset(g_records, 0, sizeof g_records);
    g_record_count = 0;
}

uint32_t pc_host_hist_count(uint32_t comp, uint32_t buffer_id) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < g_record_count; ++i) {
        if (g_records[i].comp == comp && g_records[i].buffer_id == buffer_id) {
            ++n;
        }
    }
    return n;
}

uint32_t pc_host_show_count(void) {
    return g_show_count;
}

const pc_host_show_call_t *pc_host_show_call(uint32_t i) {
    // Indexes count calls since the last reset, and overwritten ones give null. If the ring held 4
    // entries and 6 calls were logged, index 2 passes (6 - 2 = 4) and index 1 does not (6 - 1 =
    // 5).
    if (i >= g_show_count || g_show_count - i > PC_HOST_SHOW_CALLS_MAX) {
        return nullptr;
    }
    return &g_shows[i % PC_HOST_SHOW_CALLS_MAX];
}

}  // extern "C"
