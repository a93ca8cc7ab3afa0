"""The simulated card: handlers, history logs and the one-card-per-process rule."""

import gc
import threading

import pytest

import portclient
from conftest import SOURCE_DIR

INPUTS = SOURCE_DIR / "tests" / "pcctl" / "inputs"
GOLDEN = SOURCE_DIR / "tests" / "pcctl" / "golden"
SAMPLE = portclient.sample_history()


def parse_cli(text):
    """The parts of pcctl cli's report: output, result, dumps (name, fields), displays, queues."""
    lines = text.splitlines()
    i = next(n for n, line in enumerate(lines) if line.startswith("handler output:"))
    j = next(n for n, line in enumerate(lines) if line.startswith("result: "))
    out = {"output": lines[i + 1:j], "status": int(lines[j].split()[1]),
           "dumps": [], "shows": []}
    for line in lines[j + 1:]:
        if line.startswith("  dump "):
            out["dumps"].append((line.split('"')[1], {}))
        elif line.startswith("    "):
            name, values = line[4:16].strip(), line[17:].split()
            nums = [int(v, 0) for v in values if v != "(none)"]
            out["dumps"][-1][1][name] = nums if name in ("ports", "args") else nums[0]
        elif line.startswith("  buffer "):
            w = line.split()
            out["shows"].append((int(w[1], 16), int(w[4].rstrip(",")), int(w[6])))
        elif line.startswith("reply queues: "):
            w = line.split()
            out["queues"] = (int(w[2]), int(w[4]))
    return out


# (pcctl cli arguments, Card arguments, run arguments)
CLI_CASES = {
    "hw_fcot": (["port_client_cli_debug_hw_fcot", "--cmd-id", 3, "--param", "1:range:1-4"],
                {}, dict(cmd_id=3, params=[(1, range(1, 5))])),
    "cmd_args": (["port_client_cli_cmd", "--cmd-id", 19, "--param", "1:str:10;;-20;x7",
                  "--param", "2:range:2-3,9-7"],
                 {}, dict(cmd_id=19, params=[(1, "10;;-20;x7"), (2, [(2, 3), (9, 7)])])),
    "breakout": (["port_client_cli_debug_fcot", "--cmd-id", 16, "--param", "5003:int:1",
                  "--param", "1:range:1-2", "--card", INPUTS / "card_breakout.txt"],
                 dict(ports=4, slot=2, breakout=(4, 16), map={1: 0, 2: 0}),
                 dict(cmd_id=16, params=[(5003, 1), (1, [(1, 2)])])),
    "bad_port": (["port_client_cli_debug_show_all", "--cmd-id", 4, "--param", "1:int:9",
                  "--breakout", "4:8"],
                 dict(breakout=(4, 8)), dict(cmd_id=4, params=[(1, 9)])),
    "event_log": (["port_client_cli_debug_show_event_log_eth", "--cmd-id", 4, "--param",
                   "1:int:2"], {}, dict(cmd_id=4, params=["1:int:2"])),
    "dump_refused": (["port_client_cli_debug_hw_fcot", "--cmd-id", 3, "--param", "1:range:5",
                      "--dump-status", 0x40E50003],
                     {}, dict(cmd_id=3, params=[(1, [5])], dump_status=0x40E50003)),
    "memstats": (["port_client_cli_show_memstats", "--cmd-id", 0, "--param", "2:int:1"],
                 {}, dict(params=[(2, 1)])),
    "trace_level": (["port_client_cli_debug_trace_lvl", "--param", "1:int:3"],
                    {}, dict(params=[(1, 3)])),
    "all_opal_logs": (["port_client_cli_debug_show_event_log_opal_all", "--ports", 4], dict(ports=4),
                      {}),
}


@pytest.mark.parametrize("name", CLI_CASES)
def test_run_reports_what_pcctl_cli_reports(name, pcctl):
    cli_args, card_args, run_args = CLI_CASES[name]
    proc = pcctl("cli", *cli_args)
    want = parse_cli(proc.stdout.decode())
    with portclient.Card(history=SAMPLE, **card_args) as card:
        r = card.run(cli_args[0], **run_args)
    assert r.handler == cli_args[0]
    assert r.status == want["status"] and r.ok == (r.status == 0)
    assert proc.returncode == (0 if r.ok else 1)
    assert r.output.splitlines() == want["output"]
    assert [(d.name, d.fields) for d in r.dumps] == want["dumps"]
    assert [(s.buffer_id, s.comp, s.flag) for s in r.shows] == want["shows"]
    assert (r.queues_bound, r.queues_released) == want["queues"]
    for d in r.dumps:
        assert d.block_len == len(d.block)


def test_the_cases_cover_failures_and_output():
    # The table above holds a failing handler, a refused dump and a handler that prints.
    with portclient.Card(breakout=(4, 8)) as card:
        assert card.run("port_client_cli_debug_show_all", cmd_id=4, params=[(1, 9)]).status != 0
    with portclient.Card() as card:
        refused = card.run("port_client_cli_debug_hw_fcot", cmd_id=3, params=[(1, [5])],
                           dump_status=0x40E50003)
        assert refused.dumps and refused.status != 0
    with portclient.Card(history=SAMPLE) as card:
        assert "Ethernet" in card.run("port_client_cli_debug_show_event_log_eth", cmd_id=4,
                                      params=[(1, 2)]).output


@pytest.mark.parametrize("params", [
    ["1:range:1-4"], [(1, range(1, 5))], [(1, [(1, 4)])], [(1, [1, 2, (3, 4)])],
])
def test_port_list_spellings_send_the_same_request(params):
    with portclient.Card() as card:
        r = card.run("port_client_cli_debug_hw_fcot", cmd_id=3, params=params)
    assert r.dumps[0].fields["ports"] == [0, 1, 2, 3]


@pytest.mark.parametrize("params,error", [
    (["1:bogus:3"], ValueError),
    (["no colons"], ValueError),
    ([(1, 2**40)], ValueError),
    ([(1, -2**31 - 1)], ValueError),
    ([(1, object())], TypeError),
    ([(1, "a\0b")], ValueError),
    ([(1, range(5, 1))], ValueError),
    ([(1, range(1, 9, 2))], ValueError),
    ([(-1, 3)], ValueError),
    ([(1, [(-1, 3)])], ValueError),
    ([(1, 2, 3)], TypeError),
    ([7], TypeError),
    ([(n, n) for n in range(256)], ValueError),
])
def test_bad_parameters_are_refused_before_the_handler_runs(params, error):
    with portclient.Card() as card:
        with pytest.raises(error):
            card.run("port_client_cli_debug_hw_fcot", cmd_id=3, params=params)
        with pytest.raises(ValueError, match="no handler"):
            card.run("no_such_handler")
        # Nothing reached the card.
        assert card.run("port_client_cli_show_logging_level").dumps[0].name != ""


def test_handler_list_is_pcctls(pcctl):
    listed = [line.split()[0] for line in pcctl("cli", "--list").stdout.decode().splitlines()]
    assert [name for name, _ in portclient.handlers()] == listed


# (pcctl show arguments, Card arguments, show arguments)
SHOW_CASES = {
    **{log: ([log], {}, (log,)) for log in
       ["link-events", "opal-link-events", "control-cmds", "detailed", "ts-update",
        "ts-control"]},
    "eth-log_all": (["eth-log", "--card", INPUTS / "card4.txt"], dict(ports=4), ("eth-log",)),
    "opal-log_hw": (["opal-log", "--hw", "--port", 3], {}, ("opal-log", 3, True)),
}


@pytest.mark.parametrize("name", SHOW_CASES)
def test_show_prints_the_golden_views(name):
    _, card_args, show_args = SHOW_CASES[name]
    golden = (GOLDEN / f"show_{name}.txt").read_text()
    with portclient.Card(history=SAMPLE, **card_args) as card:
        assert card.show(*show_args) == golden


def test_history_file_and_logged_records_show_as_pcctl_shows_them(pcctl, tmp_path):
    history = (INPUTS / "history.txt").read_text()
    want = (GOLDEN / "show_history_file.txt").read_text()
    with portclient.Card(history=history) as card:
        assert card.show("control-cmds") == want
    # The same records, one by one through log().
    line = "E_PC_LOG_IF_UP 1700000000.25 link-events 01010003 00000000 00000000 02 " \
           "00002710 0001 0000 01 00000000 00000000\n"
    (tmp_path / "h.txt").write_text(line)
    want = pcctl("show", "link-events", "--history", tmp_path / "h.txt").stdout.decode()
    payload = bytes.fromhex("".join(line.split()[3:]))
    with portclient.Card() as card:
        card.log("E_PC_LOG_IF_UP", "link-events", payload, time=1700000000.25)
        assert card.log_count("link-events") == 1
        assert card.show("link-events") == want
        card.log(0x1430001, 0x4000000, payload, time=1700000000.25)
        assert card.log_count(0x4000000) == 2


@pytest.mark.parametrize("call,error", [
    (lambda c: c.show("no-such-log"), ValueError),
    (lambda c: c.show("link-events", port=1), ValueError),
    (lambda c: c.show("eth-log", port=-1), ValueError),
    (lambda c: c.show("eth-log", port=0), ValueError),
    (lambda c: c.show("eth-log", port=49), ValueError),
    (lambda c: c.show("opal-log", port=49, hw=True), ValueError),
    (lambda c: c.log("E_NO_SUCH_EVENT", "link-events"), ValueError),
    (lambda c: c.log("E_PC_LOG_IF_UP", "nowhere"), ValueError),
    (lambda c: c.log("E_PC_LOG_IF_UP", "link-events", time=-1), ValueError),
    (lambda c: c.log("E_PC_LOG_IF_UP", "link-events", time=float("inf")), ValueError),
    (lambda c: c.log(1.5, "link-events"), TypeError),
    (lambda c: c.load_history("E_PC_LOG_IF_UP\n"), ValueError),
])
def test_bad_history_calls(call, error):
    with portclient.Card() as card:
        with pytest.raises(error):
            call(card)
        assert card.log_count("link-events") == 0


def test_a_full_history_store_is_a_card_error():
    line = "E_PC_LOG_IF_UP 1 link-events 01010001\n"
    with portclient.Card() as card:
        card.load_history(line * 4096)
        with pytest.raises(portclient.CardError, match="refused record 1"):
            card.log("E_PC_LOG_IF_UP", "link-events", b"\x01")


@pytest.mark.parametrize("kwargs,error", [
    (dict(ports=0), ValueError),
    (dict(ports="8"), TypeError),
    (dict(slot=-1), ValueError),
    (dict(slot=255), ValueError),
    (dict(breakout=(4,)), ValueError),
    (dict(breakout="4:8"), ValueError),
    (dict(breakout=(4, -8)), ValueError),
    (dict(map={1: 0}), ValueError),
    (dict(breakout=(4, 8), map={0: 1}), ValueError),
    (dict(breakout=(4, 8), map={1: 256}), ValueError),
    (dict(ports=4, breakout=(4, 8), map={1: 4}), ValueError),
    (dict(breakout=(4, 8), map=[(1, 0)]), TypeError),
    (dict(history="bogus line\n"), ValueError),
    (dict(history=b"x"), TypeError),
])
def test_bad_card_settings(kwargs, error):
    with pytest.raises(error):
        portclient.Card(**kwargs)


def test_card_describes_its_settings():
    card = portclient.Card(ports=4, slot=2, breakout=(4, 16), map={1: 0})
    assert card.describe() == ("4 hardware ports, slot 2, breakout count 4 with 16 CLI ports, "
                               "1 mapped CLI ports")


def test_one_card_at_a_time():
    first = portclient.Card()
    with first:
        assert first.open
        with pytest.raises(portclient.CardError, match="one Card can be open"):
            with portclient.Card():
                pass
        with pytest.raises(portclient.CardError, match="already open"):
            first.__enter__()
        # The refused card did not reset the open one.
        first.log("E_PC_LOG_IF_UP", "link-events", b"\x01")
        assert first.log_count("link-events") == 1
    assert not first.open
    # Closed, the next one opens, with nothing left of the first.
    with portclient.Card() as second:
        assert second.log_count("link-events") == 0
    # And the first can be opened again.
    with first:
        assert first.open


def test_a_closed_card_refuses_work():
    card = portclient.Card()
    for call in (lambda: card.run("port_client_cli_show_logging_level"),
                 lambda: card.show("link-events"),
                 lambda: card.log("E_PC_LOG_IF_UP", "link-events"),
                 lambda: card.load_history(""),
                 lambda: card.log_count("link-events")):
        with pytest.raises(portclient.CardError, match="with block"):
            call()


def test_an_exception_in_the_block_closes_the_card():
    card = portclient.Card()
    with pytest.raises(KeyError):
        with card:
            raise KeyError("x")
    assert not card.open
    with portclient.Card():
        pass


def test_a_card_dropped_while_open_frees_the_process():
    card = portclient.Card()
    card.__enter__()
    del card
    gc.collect()
    with portclient.Card() as again:
        assert again.open


def test_the_rule_holds_across_threads():
    opened, release, seen = threading.Event(), threading.Event(), []

    def hold():
        with portclient.Card():
            opened.set()
            release.wait(10)

    t = threading.Thread(target=hold)
    t.start()
    assert opened.wait(10)
    try:
        with portclient.Card():
            seen.append("opened")
    except portclient.CardError as e:
        seen.append(str(e))
    release.set()
    t.join()
    assert len(seen) == 1 and "one Card can be open" in seen[0]


def test_decoding_from_threads_gives_the_same_trees(generated):
    payload = generated("zel_req")
    want = portclient.decode("zel_req", payload)
    results = []

    def work():
        for _ in range(50):
            results.append(portclient.decode("zel_req", payload) == want and
                           portclient.encode("zel_req", want) == payload)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [True] * 200
