/* A program using the installed library: encodes a MAC address record with its codec family
 * and decodes it back. C99. */
#include <pc_port_cmd.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    const mac_t mac = {{0x00, 0x1b, 0x21, 0x3c, 0x4d, 0x5e}};
    uint8_t tlv[64];
    uint8_t *cursor = tlv;
    uint32_t room = sizeof tlv;
    uint32_t written = 0;
    /* a4 = 0 (reserved); a6 = 1: never write more than `room` bytes */
    uint32_t status = mac_addr_to_tlv(&mac, &cursor, &room, 0, &written, 1);
    if (status != 0) {
        fprintf(stderr, "encode failed: 0x%08x\n", (unsigned)status);
        return 1;
    }
    mac_t back;
    void *dest = &back;
    /* a4 = 1: the strict decode, which never reads past `written` bytes */
    status = mac_addr_to_struct(&dest, tlv, written, 1);
    if (status != 0 || memcmp(&back, &mac, sizeof mac) != 0) {
        fprintf(stderr, "decode failed: 0x%08x\n", (unsigned)status);
        return 1;
    }
    printf("mac record: %u bytes encoded and decoded back\n", (unsigned)written);
    return 0;
}
