#include "enums.h"

#include "pc_hist.h"
#include "pc_port_cmd.h"

namespace pcctl {

namespace {

// Every id of [first, last] that `find` names, through the library's own lookup.
std::vector<EnumValue> named(uint32_t first, uint32_t last, const char *(*find)(uint32_t)) {
    std::vector<EnumValue> out;
    for (uint64_t id = first; id <= last; ++id) {
        if (const char *name = find(static_cast<uint32_t>(id))) {
            out.push_back(EnumValue{name, id});
        }
    }
    return out;
}

}  // namespace

const std::vector<EnumValue> &speed_names() {
    // As the history printer's link events log shows them; other speeds show as "----".
    static const std::vector<EnumValue> speeds{{"10M", 10},    {"100M", 100},  {"1G", 1000},
                                               {"10G", 10000}, {"40G", 40000}, {"100G", 100000}};
    return speeds;
}

const std::vector<EnumList> &enum_lists() {
    static const std::vector<EnumList> lists = [] {
        std::vector<EnumList> l;
        l.push_back({"port-commands", "port command ids (tag 3 of port_cmd_hdr_t)",
                     named(0, 0xFFFF, __port_cmd_type_t_find)});
        l.push_back({"events", "history event ids of the port client (pc_log_event_t)",
                     named(PC_HIST_COMP_ID << 16, (PC_HIST_COMP_ID << 16) | 0xFFFF,
                           __pc_log_event_t_find)});
        // The history service's entry types are sparse: the ranges that its enumeration uses.
        std::vector<EnumValue> entries = named(0, 0xFF, __vigilhist_ent_t_find);
        for (const uint32_t base : {0x190000u, 0x730000u}) {
            const std::vector<EnumValue> more = named(base, base | 0xFF, __vigilhist_ent_t_find);
            entries.insert(entries.end(), more.begin(), more.end());
        }
        l.push_back({"entry-types", "entry types of the history service (vigilhist_ent_t)",
                     std::move(entries)});
        l.push_back(
            {"speeds", "link speeds in Mb/s that the link events log names", speed_names()});
        return l;
    }();
    return lists;
}

}  // namespace pcctl
