// Workloads of the benchmark suite: deterministic requests whose integer fields hold non-zero
// values of mixed magnitudes (a random bit length per value) and whose byte arrays hold varied
// bytes, each with its reference payload, and page-aligned buffers to run them in.
#ifndef BENCH_WORKLOADS_H
#define BENCH_WORKLOADS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc_bytes.h"

namespace bench {

// A record's integer of `width` bytes (1, 2, 4 or 8), big-endian at p.
inline uint64_t load_int(const uint8_t *p, uint32_t width) {
    switch (width) {
        case 1:
            return *p;
        case 2:
            return pc::load_be16(p);
        case 4:
            return pc::load_be32(p);
        default:
            return pc::load_be64(p);
    }
}

inline void store_int(uint8_t *p, uint32_t width, uint64_t v) {
    switch (width) {
        case 1:
            *p = static_cast<uint8_t>(v);
            break;
        case 2:
            pc::store_be16(p, static_cast<uint16_t>(v));
            break;
        case 4:
            pc::store_be32(p, static_cast<uint32_t>(v));
            break;
        default:
            pc::store_be64(p, v);
            break;
    }
}

// A zeroed buffer that starts on a page boundary and owns whole pages, so that every input
// and output (ours and memcpy's) sits at the same offset modulo 4 KiB.
class page_buffer {
  public:
    page_buffer() = default;
    explicit page_buffer(size_t size);
    ~page_buffer();
    page_buffer(page_buffer &&other) noexcept;
    page_buffer &operator=(page_buffer &&other) noexcept;
    page_buffer(const page_buffer &) = delete;
    page_buffer &operator=(const page_buffer &) = delete;

    uint8_t *data() { return data_; }
    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }

  private:
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

page_buffer copy_to_pages(const std::vector<uint8_t> &bytes);

// The payload kinds of the suite.
enum class kind {
    zel,       // security-tag request: N interface records
    if_cfg,    // interface configuration request: N interfaces x 8 commands
    fcot,      // transceiver request: N local entries
    vqi_map,   // queue-index map request: N interface-index and N map entries
    port_cmd,  // one port_cfg_cmd_t (a micro-burst command)
    link,      // one link status notification
};

const char *kind_name(kind k);

// A request in memory and its encoding, as the library itself makes them (canonical: bytes
// that no row carries are zero, so that a decode gives the request back byte for byte).
struct workload {
    kind k;
    uint32_t entries;
    std::vector<uint8_t> request;
    std::vector<uint8_t> payload;
};

// Builds a workload of `entries` entries (ignored for port_cmd and link). Aborts with a
// message when the library refuses its own request, since no figure would mean anything.
workload make_workload(kind k, uint32_t entries);

// Largest N for which a queue-index map request of N interface-index and N map entries can
// be framed (each list's encoding must fit its 16-bit element length).
uint32_t vqi_map_max_entries();

}  // namespace bench

#endif  // BENCH_WORKLOADS_H
