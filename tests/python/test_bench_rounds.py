"""The medians over runs of the benchmark suite (scripts/bench_rounds.py), on small outputs
written in the suite's own table layout."""

import runpy
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR

SCRIPT = SOURCE_DIR / "scripts" / "bench_rounds.py"
bench_rounds = runpy.run_path(str(SCRIPT))
parse_run, report = bench_rounds["parse_run"], bench_rounds["report"]

PEER_HEAD = """cores: 15, load average: 0.50 0.40 0.30 (figures are noisy)

Against C++ protobuf (median ns; ours / protobuf within this run; target <= 0.5;
vec = vector form of prepared records, scalar = field copies; x memcpy as above)
workload  op       pb_bytes    ours_vec ours_scalar    protobuf   vec/pb  scal/pb   vec_xm  scal_xm  target pb_heap
"""
SCALING_HEAD = """
Scaling (ns per entry; flat = per entry at the largest size / at 16, <= 1.2)
workload  op      entries     bytes      median_ns ns_per_entry   x_memcpy   flat
"""


def peer_row(workload, op, vec, scal):
    return ("%-9s %-7s %9d %11.1f %11.1f %11.1f %8.2f %8.2f %8.2f %8.2f %7s %6.2f\n" %
            (workload, op, 100, 10.0, 20.0, 40.0, vec, scal, 1.0, 2.0, "ok", 0.0))


def scaling_rows(workload, op, flat):
    mark = "" if flat <= 1.2 else " MISS"
    return ("%-9s %-7s %6u %9d %14.1f %11.2f %10.2f\n" % (workload, op, 16, 100, 16.0, 1.0, 2.0) +
            "%-9s %-7s %6u %9d %14.1f %11.2f %10.2f %6.2f%s\n" %
            (workload, op, 4096, 9000, 4096.0 * flat, flat, 2.0, flat, mark))


def run_text(peer, scaling):
    text = PEER_HEAD + "".join(peer_row(*r) for r in peer)
    text += SCALING_HEAD + "".join(scaling_rows(*r) for r in scaling)
    return text + "load average at the end: 0.60 0.40 0.30\n"


RUNS = [
    run_text([("fcot", "encode", 0.40, 0.60), ("link", "decode", 0.10, 0.20)],
             [("if_cfg", "decode", 1.10)]),
    run_text([("fcot", "encode", 0.50, 0.40), ("link", "decode", 0.30, 0.20)],
             [("if_cfg", "decode", 1.30)]),
    run_text([("fcot", "encode", 0.45, 0.55)], [("if_cfg", "decode", 1.25)]),
]


def line_of(text, workload, op, section):
    part = text.split("Scaling:")[0 if section == "peer" else 1]
    rows = [l for l in part.splitlines() if l.split()[:2] == [workload, op]]
    assert len(rows) == 1, text
    return rows[0].split()


@pytest.mark.parametrize("workload, op, section, expected", [
    # median with the lowest and highest of each form, and the target on both medians
    ("fcot", "encode", "peer", ["3", "0.45", "(0.40-0.50)", "0.55", "(0.40-0.60)", "MISS"]),
    # a figure missing from a run is left out of its median, not counted as zero
    ("link", "decode", "peer", ["2", "0.20", "(0.10-0.30)", "0.20", "(0.20-0.20)", "ok"]),
    # the flatness is read from the series' largest size, past a MISS mark too
    ("if_cfg", "decode", "scaling", ["3", "1.25", "(1.10-1.30)", "MISS"]),
])
def test_medians_over_runs(workload, op, section, expected):
    text = report([parse_run(t) for t in RUNS])
    assert line_of(text, workload, op, section)[2:] == expected
    assert text.count("load average at the end") == len(RUNS)


def test_a_run_without_tables_is_an_error(tmp_path):
    good, bad = tmp_path / "round-1.txt", tmp_path / "round-2.txt"
    good.write_text(RUNS[0])
    bad.write_text("bench: libprotobuf-dev is missing\n")
    proc = subprocess.run([sys.executable, str(SCRIPT), str(good), str(bad)],
                          capture_output=True, text=True)
    assert proc.returncode == 1
    assert "round-2.txt holds no protobuf or scaling table" in proc.stderr
    assert proc.stdout == ""
