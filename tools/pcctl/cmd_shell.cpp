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
        if (!read_text(card_file, &text, &err) || !parse_card(text, card_file, card, &err)) {
            fail(err);
            return false;
        }
    }
    apply_card(card);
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
    if (!parse_history(text, name, records, &err) || !load_history(records, &err)) {
        fail(err);
        return false;
    }
    return true;
}

struct CardLog {
    const char *name;
    uint32_t (*show)(void *);
};

constexpr CardLog kCardLogs[] = {
    {"link-events", show_port_client_link_event_logs},
    {"opal-link-events", show_port_client_opal_link_event_logs},
    {"control-cmds", show_port_client_control_cmd_logs},
    {"detailed", show_port_client_event_hist_info_logs},
    {"ts-update", port_client_cli_show_ts_update},
    {"ts-control", port_client_cli_show_ts_control},
};

// Shell command ids of the one-port event log displays.
constexpr uint32_t kEthLogCmd = 4;
constexpr uint32_t kOpalLogCmd = 7;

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

handler_fn port_log_handler(bool opal, bool one, bool hw) {
    if (opal) {
        return one ? (hw ? port_client_cli_debug_show_event_log_hw_opal
                         : port_client_cli_debug_show_event_log_opal)
                   : (hw ? port_client_cli_debug_show_event_hw_opal_all
                         : port_client_cli_debug_show_event_log_opal_all);
    }
    return one ? (hw ? port_client_cli_debug_show_event_log_hw_eth
                     : port_client_cli_debug_show_event_log_eth)
               : (hw ? port_client_cli_debug_show_event_log_hw_eth_all
                     : port_client_cli_debug_show_event_log_eth_all);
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
    const CardLog *card_log = nullptr;
    for (const CardLog &l : kCardLogs) {
        if (opt.log == l.name) {
            card_log = &l;
        }
    }
    const bool port_log = opt.log == "eth-log" || opt.log == "opal-log";
    if (card_log == nullptr && !port_log) {
        return usage_error("unknown LOG " + opt.log + " (pcctl show --help lists them)");
    }
    if (card_log != nullptr && (opt.has_port || opt.hw)) {
        return usage_error("--port and --hw apply to eth-log and opal-log only");
    }
    Card card;
    if (!prepare(opt.card_file, card, opt.history)) {
        return 1;
    }
    if (opt.has_port) {
        // CLI ports count from 1 up to the card's CLI ports (its hardware ports without
        // breakout); hardware numbering counts from 1 up to the hardware ports.
        const uint32_t ports =
            !opt.hw && card.breakout && card.bkout_count > 1 ? card.cli_ports : card.hw_ports;
        if (opt.port == 0 || opt.port > ports) {
            return usage_error("--port " + std::to_string(opt.port) + ": the card has " +
                               (opt.hw ? "hardware" : "CLI") + " ports 1 to " +
                               std::to_string(ports));
        }
    }
    int context = 0;
    Display d;
    const char *what = nullptr;
    if (card_log != nullptr) {
        what = card_log->name;
        d = display([&] { return card_log->show(&context); });
    } else {
        const bool opal = opt.log == "opal-log";
        ParsedCommand cmd(opal ? kOpalLogCmd : kEthLogCmd);
        if (opt.has_port) {
            cmd.add_int(1, static_cast<int32_t>(opt.port));
        }
        const handler_fn fn = port_log_handler(opal, opt.has_port, opt.hw);
        what = opt.log.c_str();
        d = display([&] { return fn(cmd.get()); });
    }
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
    if (opt.dump_status != 0) {
        pc_host_fail(PC_HOST_FN_DEBUG_DUMP, opt.dump_status);
    }
    if (ui().json) {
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
    std::fflush(stdout);
    const Display d = display([&] { return h->fn(cmd.get()); });
    std::printf("handler output:%s\n", d.text.empty() ? " (none)" : "");
    if (!d.text.empty()) {
        std::fputs(d.text.c_str(), stdout);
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
    if (d.status != 0) {
        say("the handler returned " + std::to_string(d.status));
        return kExitRefused;
    }
    return 0;
}

}  // namespace pcctl
