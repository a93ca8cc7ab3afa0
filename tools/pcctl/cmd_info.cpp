// pcctl enums and pcctl --version.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "commands.h"
#include "enums.h"
#include "payloads.h"
#include "pc_codec.h"
#include "pc_platform.h"
#include "tree.h"

#ifndef PCCTL_VERSION
#error "PCCTL_VERSION is set by the build"
#endif

namespace pcctl {

// Builds one object keyed by list name, each member an array of name and value pairs in list
// order. run_enums takes a single list out of it by the same key.
json enums_json() {
    json out = json::object();
    for (const EnumList &l : enum_lists()) {
        json values = json::array();
        for (const EnumValue &v : l.values) {
            values.push_back(json{{"name", v.name}, {"value", v.value}});
        }
        out[l.name] = std::move(values);
    }
    return out;
}

int run_enums(const std::string &which) {
    std::vector<const EnumList *> chosen;
    for (const EnumList &l : enum_lists()) {
        // An empty name chooses all lists. The pointers are used after this loop, so enum_lists()
        // has to return storage that outlives it, not a temporary.
        if (which.empty() || which == l.name) {
            chosen.push_back(&l);
        }
    }
    // With a name given, an empty choice means that nothing matched, and the message then spells
    // out the names that would.
    if (chosen.empty()) {
        std::string names;
        for (const EnumList &l : enum_lists()) {
            names += names.empty() ? "" : ", ";
            names += l.name;
        }
        return usage_error("no list named " + which + " (lists: " + names + ")");
    }
    if (ui().json) {
        const json out = enums_json();
        // out is const, so indexing it needs a key that exists. The check for an empty choice
        // above has already ruled out an unknown name.
        std::printf("%s\n", (which.empty() ? out : out[which]).dump(2).c_str());
        return 0;
    }
    bool first = true;
    for (const EnumList *l : chosen) {
        if (!first) {
            std::printf("\n");
        }
        first = false;
        std::printf("%s: %s\n", l->name, l->summary);
        for (const EnumValue &v : l->values) {
            // The casts make the argument match %llu and %llx whatever integer type the value has.
            std::printf("  %-36s %10llu  0x%llx\n", v.name.c_str(),
                        static_cast<unsigned long long>(v.value),
                        static_cast<unsigned long long>(v.value));
        }
    }
    return 0;
}

namespace {

// The file that holds `symbol`, as the loader found it.
std::string file_of(const void *symbol) {
    // dladdr finds the loaded object whose addresses include the symbol, and realpath follows
    // symbolic links to the real file. When realpath fails, the loader's own name is returned.
    Dl_info info;
    if (dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) {
        return "(unknown)";
    }
    char real[PATH_MAX];
    return realpath(info.dli_fname, real) != nullptr ? std::string(real) : info.dli_fname;
}

}  // namespace

int run_version() {
    // One function stands for each of the three parts; its address is taken and it is not called.
    // Parts linked into the same binary show the same file.
    const std::string library = file_of(reinterpret_cast<const void *>(&pc_tlv_gen_init));
    const std::string engine = file_of(reinterpret_cast<const void *>(&codex_table_size));
    const std::string services = file_of(reinterpret_cast<const void *>(&kfault2str));
    if (ui().json) {
        const json j{{"version", PCCTL_VERSION},
                     {"library", library},
                     {"engine", engine},
                     {"services", services}};
        std::printf("%s\n", j.dump(2).c_str());
        return 0;
    }
    std::printf("pcctl %s\n", PCCTL_VERSION);
    std::printf("library:  %s\n", library.c_str());
    std::printf("engine:   %s\n", engine.c_str());
    std::printf("services: %s\n", services.c_str());
    return 0;
}

}  // namespace pcctl
