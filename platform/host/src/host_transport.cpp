// Message transport and service-debug framework stand-ins.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host_internal.h"

namespace pchost {
namespace {

// Hands out queue handles and tracks which are open, and logs debug dump requests while answering
// them through registered callbacks. A bind or a dump is recorded before its armed failure is
// checked, so failed calls show up in the bookkeeping too. Handles rise from kFirstHandle and sit
// in a table until an unbind releases them. reset_transport has to run before the first bind,
// since the table marks free slots with -1 rather than zero.
constexpr int32_t kFirstHandle = 100;
constexpr uint32_t kOpenMax = 256;

pc_host_qbus_stats_t g_qbus;
int32_t g_next_handle = kFirstHandle;
int32_t g_open[kOpenMax];  // open handles; -1 marks a free slot

struct Dump {
    char name[64];
    pc_host_dump_fn fn;  // null: free slot
    void *ctx;
};

Dump g_dumps[PC_HOST_DUMPS_MAX];
pc_host_dump_call_t g_calls[PC_HOST_DUMP_CALLS_MAX];
uint32_t g_call_count;

bool track_open(int32_t handle) {
    for (int32_t &h : g_open) {
        if (h == -1) {
            h = handle;
            return true;
        }
    }
    return false;
}

bool release_open(int32_t handle) {
    // Without this test, unbinding the -1 of a failed bind would match a free slot, count as a
    // success and lower open_queues.
    if (handle == -1) {
        return false;
    }
    for (int32_t &h : g_open) {
        if (h == handle) {
            h = -1;
            return true;
        }
    }
    return false;
}

Dump *find_dump(const char *name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (Dump &d : g_dumps) {
        // The fn test is needed because a slot freed by a null callback keeps its old name.
        if (d.fn != nullptr && std::strcmp(d.name, name) == 0) {
            return &d;
        }
    }
    return nullptr;
}

}  // namespace

void reset_transport() {
    std::memset(&g_qbus, 0, sizeof g_qbus);
    g_qbus.last_bound = -1;
    g_qbus.last_unbound = -1;
    g_next_handle = kFirstHandle;
    for (int32_t &h : g_open) {
        h = -1;
    }
}

void reset_debug() {
    std::memset(g_dumps, 0, sizeof g_dumps);
    g_call_count = 0;
}

}  // namespace pchost

using namespace pchost;

extern "C" {

int32_t qbus_bind(uint32_t mode, int32_t, uint32_t, const char *owner) {
    ++g_qbus.binds;
    g_qbus.last_mode = mode;
    copy_text(g_qbus.last_owner, sizeof g_qbus.last_owner, owner);
    const uint32_t status = armed_failure(PC_HOST_FN_QBUS_BIND, mode);
    if (status != 0) {
        g_qbus.last_bound = -1;
        // The return value can only say -1, so the armed status travels in errno. No handle is
        // used up: if the first bind fails, the next successful one still gets 100.
        errno = static_cast<int>(status);
        return -1;
    }
    const int32_t handle = g_next_handle++;
    if (!track_open(handle)) {
        std::fprintf(stderr, "qbus_bind: more than %u queues open\n", kOpenMax);
    }
    ++g_qbus.open_queues;
    g_qbus.last_bound = handle;
    return handle;
}

uint32_t qbus_unbind(int32_t handle, uint32_t) {
    ++g_qbus.unbinds;
    g_qbus.last_unbound = handle;
    // A second unbind of the same handle ends here with open_queues unchanged, though it still
    // counts in unbinds.
    if (!release_open(handle)) {
        return PC_HOST_E_INVALID;
    }
    --g_qbus.open_queues;
    return 0;
}

const pc_host_qbus_stats_t *pc_host_qbus_stats(void) {
    // This points to the live counters, not a snapshot; a caller comparing before and after must
    // copy the fields it needs.
    return &g_qbus;
}

uint32_t vigilwrap_debug_dump(int32_t qhandle, const qbus_addr_t *target, const void *block,
                              uint32_t block_len, const char *dump_name) {
    pc_host_dump_call_t &call = g_calls[g_call_count % PC_HOST_DUMP_CALLS_MAX];
    ++g_call_count;
    // The slot may hold an older call once the ring has wrapped. Without the clear, a null target
    // or a short block would leave that call's bytes visible.
    std::memset(&call, 0, sizeof call);
    copy_text(call.name, sizeof call.name, dump_name);
    call.qhandle = qhandle;
    if (target != nullptr) {
        call.target = *target;
    }
    // This keeps the caller's full length even when the copy below is cut, so it can exceed the
    // bytes held in call.block.
    call.block_len = block_len;
    if (block != nullptr) {
        std::memcpy(call.block, block,
                    block_len < PC_HOST_DUMP_BLOCK_MAX ? block_len : PC_HOST_DUMP_BLOCK_MAX);
    }
    const uint32_t status = armed_failure(PC_HOST_FN_DEBUG_DUMP);
    if (status != 0) {
        return status;
    }
    const Dump *dump = find_dump(dump_name);
    // The callback gets the logged entry, with its possibly shortened block, and its result
    // becomes the service's status. A name with no registered dump succeeds with 0.
    return dump != nullptr ? dump->fn(dump->ctx, &call) : 0;
}

void pc_host_register_dump(const char *name, pc_host_dump_fn fn, void *ctx) {
    // The name must fit whole, at most 63 characters: copy_text would cut a longer one, and
    // find_dump would then not match it.
    if (name == nullptr || std::strlen(name) >= sizeof(Dump::name)) {
        std::fprintf(stderr, "pc_host_register_dump: bad name\n");
        return;
    }
    Dump *d = find_dump(name);
    if (d == nullptr) {
        if (fn == nullptr) {
            return;
        }
        for (Dump &slot : g_dumps) {
            if (slot.fn == nullptr) {
                d = &slot;
                break;
            }
        }
        if (d == nullptr) {
            std::fprintf(stderr, "pc_host_register_dump: more than %u dumps\n", PC_HOST_DUMPS_MAX);
            return;
        }
        copy_text(d->name, sizeof d->name, name);
    }
    // For a name already registered this replaces the callback, and a null fn frees the slot.
    d->fn = fn;
    d->ctx = ctx;
}

uint32_t pc_host_dump_count(void) {
    return g_call_count;
}

const pc_host_dump_call_t *pc_host_dump_call(uint32_t i) {
    // The first test also keeps the unsigned subtraction from wrapping; the second rejects calls
    // whose ring slot has since been reused.
    if (i >= g_call_count || g_call_count - i > PC_HOST_DUMP_CALLS_MAX) {
        return nullptr;
    }
    return &g_calls[i % PC_HOST_DUMP_CALLS_MAX];
}

}  // extern "C"
