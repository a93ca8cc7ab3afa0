// The simulated line card: number of ports, slot and breakout, from flags or a card file.
#ifndef PCCTL_CARD_H
#define PCCTL_CARD_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pcctl {

struct Card {
    uint32_t hw_ports = 48;
    uint32_t slot = 0;         // counted from 0
    bool breakout = false;     // a breakout record exists
    uint16_t bkout_count = 0;  // greater than 1: ports are broken out
    uint32_t cli_ports = 0;
    std::vector<std::pair<uint32_t, uint8_t>> map;  // CLI port -> hardware port
};

// Reads a card file (format in docs/pcctl.md) over `card`; false with `error` (file:line).
bool parse_card(const std::string &text, const std::string &name, Card &card, std::string *error);

// Programs the host stand-ins with the card.
void apply_card(const Card &card);

// One line describing the card, e.g. "48 ports, slot 0, no breakout".
std::string describe_card(const Card &card);

}  // namespace pcctl

#endif  // PCCTL_CARD_H
