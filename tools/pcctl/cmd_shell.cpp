// pcctl show and pcctl cli: the history display and the shell handlers on the simulated card.
#include <cstdio>

#include "card.h"
#include "commands.h"
#include "history.h"
#include "pc_hist.h"
#include "pc_host.h"
#include "shell.h"
#include "tree.h"

namespace pcctl {

namespace {

// Resets the simulated card and loads it and the history; false with the error printed.
bool prepare(const std::string &card_file, Card &card, const std::string &history_file) {
    pc_host_reset();
    std::string err;
    if (!card_file.empty()) {
        std::string text;
        // Both calls share err, and parse_card runs on the text only once read_text has succeeded.
        // With no card file the block is skipped and the card that the caller passed in is applied
        // as it stands.
        if (!read_text(card_file, &text, &err) || !parse_card(text, card_file, card, &err)) {
            fail(err);
            return false;
        }
    }
    apply_card(card);
    // The built-in sample is the default for text and name together. The name goes in front of
    // parse_history's messages, as in "(sample history):3: ...", so the two must change together
    // when a file is given.
    std::string text = sample_history();
    std::string name = "(sample history)";
    if (!history_file.empty()) {
        name = history_file;
        if (!read_text(history_file, &text, &err)) {
            fail(err);
            return false;
        }
    }
    std::vector<HistRecord> records;
    // The whole text is parsed before the first record goes to the store, so a syntax error on the
    // last line means that nothing was loaded.
    if (!parse_history(text, name, records, &err) || !load_history(records, &err)) {
        fail(err);
        return false;
    }
    return true;
}

// Splits printed text into a JSON array with one string for each line. A final newline adds no
// empty element, but blank lines inside are kept: "a\n\nb\n" gives "a", "" and "b", and empty text
// gives an empty array.
json lines_of(const std::string &text) {
    json out = json::array();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            nl = text.size();
        }
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

}  // namespace

int run_show(const ShowOptions &opt) {
    if (opt.print_sample) {
        std::fputs(sample_history().c_str(), stdout);
        return 0;
    }
    if (opt.log.empty()) {
        return usage_error("show needs a LOG (pcctl show --help lists them)");
    }
    // These two logs take a port and the hardware choice. For other logs has_port and hw are
    // refused further down rather than ignored.
    const bool port_log = opt.log == "eth-log" || opt.log == "opal-log";
    bool known = false;
    for (const std::string &name : log_names()) {
        known = known || opt.log == name;
    }
    if (!known) {
        return usage_error("unknown LOG " + opt.log + " (pcctl show --help lists them)");
    }
    if (!port_log && (opt.has_port || opt.hw)) {
        return usage_error("--port and --hw apply to eth-log and opal-log only");
    }
    Card card;
    if (!prepare(opt.card_file, card, opt.history)) {
        return 1;
    }
    std::string err;
    // This check cannot join the earlier argument checks: whether the port exists depends on the
    // card, which prepare has just loaded. A bad port still counts as a usage error.
    if (opt.has_port && !log_port_on_card(card, opt.port, opt.hw, &err)) {
        return usage_error("--port " + err);
    }
    Display d;
    if (!show_log(opt.log, opt.has_port, opt.port, opt.hw, &d, &err)) {
        return usage_error(err);
    }
    const char *what = opt.log.c_str();
    // On failure the text shown so far is printed and flushed first, so that it comes out before
    // the message on standard error. With --json it is held back, because fail prints its own JSON
    // object and standard output should carry a single one.
    if (d.status != 0) {
        if (!ui().json) {
            std::fputs(d.text.c_str(), stdout);
            std::fflush(stdout);
        }
        return fail(std::string("showing ") + what + " failed with status " +
                    std::to_string(d.status));
    }
    if (ui().json) {
        const json j{{"log", opt.log}, {"lines", lines_of(d.text)}, {"status", d.status}};
        std::printf("%s\n", j.dump(2).c_str());
    } else {
        std::fputs(d.text.c_str(), stdout);
    }
    std::fflush(stdout);
    return 0;
}

// The options are taken by value because prepare writes the parsed card into opt.card; the
// caller's copy stays as it was.
int run_cli(CliOptions opt) {
    if (opt.list) {
        for (const Handler &h : handlers()) {
            std::printf("%-48s %s\n", h.name, h.summary);
        }
        return 0;
    }
    if (opt.handler.empty()) {
        return usage_error("cli needs a HANDLER (pcctl cli --list lists them)");
    }
    const Handler *h = find_handler(opt.handler);
    if (h == nullptr) {
        return usage_error("no handler named " + opt.handler + " (pcctl cli --list lists them)");
    }
    // cmd has to live until the handler has run, since h->fn works on what cmd.get() returns. Its
    // parameters are added before prepare, so a malformed one is reported before the host is
    // touched.
    ParsedCommand cmd(opt.cmd_id, opt.reply_q, opt.bind_selector);
    std::string err;
    for (const std::string &param_text : opt.params) {
        if (!cmd.add_param(param_text, &err)) {
            return usage_error(err);
        }
    }
    if (!prepare(opt.card_file, opt.card, opt.history)) {
        return 1;
    }
    // This has to follow prepare, which begins with a host reset. Zero means that no failure is
    // set up for the dump.
    if (opt.dump_status != 0) {
        pc_host_fail(PC_HOST_FN_DEBUG_DUMP, opt.dump_status);
    }
    if (ui().json) {
        // The handler runs inside display, which hands back its text and status. The host's
        // counters are read after this call because they report what the handler did.
        const Display d = display([&] { return h->fn(cmd.get()); });
        json shows = json::array();
        for (uint32_t i = 0; i < pc_host_show_count(); ++i) {
            if (const pc_host_show_call_t *s = pc_host_show_call(i)) {
                shows.push_back(
                    json{{"buffer_id", s->buffer_id}, {"component", s->comp}, {"flag", s->flag}});
            }
        }
        const pc_host_qbus_stats_t *q = pc_host_qbus_stats();
        json j{{"card", describe_card(opt.card)},
               {"handler", h->name},
               {"cmd_id", opt.cmd_id},
               {"parameters", opt.params},
               {"output", lines_of(d.text)},
               {"result", d.status},
               {"debug_requests", pc_host_dump_count()},
               {"debug_request_lines", lines_of(describe_dumps(0))},
               {"history_displays", std::move(shows)},
               {"reply_queues", {{"bound", q->binds}, {"released", q->unbinds}}}};
        // The error is added to the full result instead of going through fail, which would print a
        // second JSON object. The message for people then goes out through say, which leaves
        // standard output alone.
        if (d.status != 0) {
            j["error"] = {{"message", "the handler returned " + std::to_string(d.status)},
                          {"exit", kExitRefused}};
        }
        std::printf("%s\n", j.dump(2).c_str());
        std::fflush(stdout);
        if (d.status != 0) {
            say("the handler returned " + std::to_string(d.status));
            return kExitRefused;
        }
        return 0;
    }
    std::printf("card: %s\n", describe_card(opt.card).c_str());
    std::printf("%s, cmd id %u, %zu parameter(s)\n", h->name, opt.cmd_id, opt.params.size());
    // Flushed before the handler runs, so the heading is already out whatever the handler writes
    // or does.
    std::fflush(stdout);
    const Display d = display([&] { return h->fn(cmd.get()); });
    std::printf("handler output:%s\n", d.text.empty() ? " (none)" : "");
    if (!d.text.empty()) {
        std::fputs(d.text.c_str(), stdout);
        // Handler text may end without a newline; adding one keeps "result:" at the start of its
        // own line.
        if (d.text.back() != '\n') {
            std::printf("\n");
        }
    }
    std::printf("result: %u\n", d.status);
    const uint32_t dumps = pc_host_dump_count();
    std::printf("debug requests sent: %u\n", dumps);
    std::fputs(describe_dumps(0).c_str(), stdout);
    const uint32_t shows = pc_host_show_count();
    if (shows != 0) {
        std::printf("history displays: %u\n", shows);
        for (uint32_t i = 0; i < shows; ++i) {
            const pc_host_show_call_t *s = pc_host_show_call(i);
            if (s != nullptr) {
                std::printf("  buffer 0x%08x of component %u, flag %u\n", s->buffer_id, s->comp,
                            s->flag);
            }
        }
    }
    const pc_host_qbus_stats_t *q = pc_host_qbus_stats();
    std::printf("reply queues: %u bound, %u released\n", q->binds, q->unbinds);
    std::fflush(stdout);
    // The status was printed in full above. The process reports every nonzero one as kExitRefused,
    // since an exit status cannot carry an arbitrary 32-bit value.
    if (d.status != 0) {
        say("the handler returned " + std::to_string(d.status));
        return kExitRefused;
    }
    return 0;
}

}  // namespace pcctl
