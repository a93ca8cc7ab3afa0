/*
 * Turns card text into a Card, hands a Card to the host services and words it in one line. The
 * parser writes over the caller's Card, so settings the text does not mention keep their values, a
 * repeated ports, slot or breakout line replaces the earlier one, and map lines add up. It stops
 * at the first bad line, with the lines before it already in the Card.
 */
#include "card.h"

#include <sstream>

#include "numbers.h"
#include "pc_host.h"

namespace pcctl {

bool parse_card(const std::string &text, const std::string &name, Card &card, std::string *error) {
    std::istringstream in(text);
    std::string raw;
    int lineno = 0;
    auto fail = [&](const std::string &what) {
        if (error != nullptr) {
            *error = name + ":" + std::to_string(lineno) + ": " + what;
        }
        return false;
    };
    while (std::getline(in, raw)) {
        ++lineno;
        // Without a '#', find gives npos and substr keeps the whole line. A line that is only a
        // comment ends up with no words and is skipped, but still counts in lineno.
        const size_t hash = raw.find('#');
        std::istringstream words(raw.substr(0, hash));
        std::vector<std::string> w;
        for (std::string x; words >> x;) {
            w.push_back(x);
        }
        if (w.empty()) {
            continue;
        }
        uint64_t a = 0;
        uint64_t b = 0;
        if (w[0] == "ports" && w.size() == 2 && parse_unsigned(w[1], 0xFFFFFFFFu, &a)) {
            card.hw_ports = static_cast<uint32_t>(a);
        } else if (w[0] == "slot" && w.size() == 2 && parse_unsigned(w[1], 0xFFFFFFFFu, &a)) {
            card.slot = static_cast<uint32_t>(a);
        } else if (w[0] == "breakout" && w.size() == 3 && parse_unsigned(w[1], 0xFFFF, &a) &&
                   parse_unsigned(w[2], 0xFFFFFFFFu, &b)) {
            card.breakout = true;
            card.bkout_count = static_cast<uint16_t>(a);
            card.cli_ports = static_cast<uint32_t>(b);
        } else if (w[0] == "map" && w.size() == 3 && parse_unsigned(w[1], 0xFFFF, &a) && a != 0 &&
                   parse_unsigned(w[2], 0xFF, &b)) {
            card.map.emplace_back(static_cast<uint32_t>(a), static_cast<uint8_t>(b));
        } else if (w[0] == "ports" || w[0] == "slot" || w[0] == "breakout" || w[0] == "map") {
            // A known word gets here when its number of values or one of the values is wrong, such
            // as "map 0 3", where CLI port 0 is refused.
            return fail("bad \"" + w[0] + "\" line (see docs/pcctl.md)");
        } else {
            return fail("unknown setting \"" + w[0] + "\"");
        }
    }
    return true;
}

void apply_card(const Card &card) {
    pc_host_set_card(card.hw_ports, card.slot);
    if (card.breakout) {
        pc_host_set_bkout(card.bkout_count, card.cli_ports);
    } else {
        // Without this, a breakout record set for an earlier card would stay in force.
        pc_host_clear_bkout();
    }
    for (const auto &[cli, hw] : card.map) {
        pc_host_set_bkout_map(cli, hw);
    }
}

std::string describe_card(const Card &card) {
    std::string s =
        std::to_string(card.hw_ports) + " hardware ports, slot " + std::to_string(card.slot) + ", ";
    if (!card.breakout) {
        s += "no breakout";
    } else {
        s += "breakout count " + std::to_string(card.bkout_count) + " with " +
             std::to_string(card.cli_ports) + " CLI ports";
        if (!card.map.empty()) {
            s += ", " + std::to_string(card.map.size()) + " mapped CLI ports";
        }
    }
    return s;
}

}  // namespace pcctl
