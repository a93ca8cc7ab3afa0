/*
 * Calls one codec function from a program of its own and checks its result.
 */
#include <pc_codec.h>

#include <cstdio>

int main() {
    unsigned char record[4] = {1, 2, 3, 4};
    const unsigned status = pc_tlv_gen_init(record, sizeof record);
    std::printf("status %u, first byte %u\n", status, record[0]);
    return status == 0 && record[0] == 0 ? 0 : 1;
}
