// Names the engine that the loader gave libportclient.so and fails unless it is the file
// named on the command line, after one record has gone through the library and that engine.
//
//   engine_probe EXPECTED_ENGINE_FILE
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pc_port_cmd.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: engine_probe EXPECTED_ENGINE_FILE\n");
        return 2;
    }
    // A command header, encoded by its family and decoded back.
    const uint8_t hdr[8] = {0, 0, 0, PORT_CMD_MTU, 0x12, 0x34, 0x56, 0x78};
    uint8_t tlv[64] = {};
    uint8_t *cursor = tlv;
    uint32_t remaining = sizeof tlv;
    uint32_t written = 0;
    uint8_t back[8] = {};
    void *dest = back;
    if (port_cmd_hdr_to_tlv(hdr, &cursor, &remaining, 0, &written, 1) != 0 || written == 0 ||
        port_cmd_hdr_to_struct(&dest, tlv, written, 1) != 0 || std::memcmp(hdr, back, 8) != 0) {
        std::fprintf(stderr, "a command header does not go through the library and the engine\n");
        return 1;
    }
    void *engine = dlopen("libcodex.so.1", RTLD_NOW | RTLD_NOLOAD);
    link_map *map = nullptr;
    if (engine == nullptr || dlinfo(engine, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        std::fprintf(stderr, "libcodex.so.1 is not loaded: %s\n", dlerror());
        return 1;
    }
    char loaded[PATH_MAX];
    char expected[PATH_MAX];
    if (realpath(map->l_name, loaded) == nullptr || realpath(argv[1], expected) == nullptr) {
        std::fprintf(stderr, "cannot resolve %s or %s\n", map->l_name, argv[1]);
        return 1;
    }
    std::printf("libcodex.so.1 loaded from %s\n", loaded);
    if (std::strcmp(loaded, expected) != 0) {
        std::fprintf(stderr, "expected the engine %s\n", expected);
        return 1;
    }
    return 0;
}
