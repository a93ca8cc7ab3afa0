#!/usr/bin/env python3
"""Medians over several runs of the benchmark suite's tables.

Reads the output of pc_bench runs (one file per run, as scripts/bench-rounds.sh writes them)
and prints, for each workload and operation of the table against C++ protobuf, the median of
the runs' ratios (vector form and field copies) with the lowest and highest, and for each
series of the scaling table the median of its flatness figure. A figure missing from a run is
left out of that figure's median; a file with neither table is an error.
"""
import statistics
import sys

PEER_HEADER = "Against C++ protobuf"
SCALING_HEADER = "Scaling ("
PEER_TARGET = 0.5
FLAT_TARGET = 1.2


def parse_run(text):
    """The run's peer ratios {(workload, op): (vec, scalar)}, its flatness figures
    {(workload, op): flat} and its load lines."""
    peer, flat, loads = {}, {}, []
    section = None
    for line in text.splitlines():
        if line.startswith(PEER_HEADER):
            section = "peer"
            continue
        if line.startswith(SCALING_HEADER):
            section = "scaling"
            continue
        if line.startswith("cores:") or line.startswith("load average at the end"):
            loads.append(line.strip())
            continue
        if not line.strip():
            if section == "peer" and peer:
                section = None
            continue
        words = line.split()
        if section == "peer" and len(words) == 12:
            try:
                peer[(words[0], words[1])] = (float(words[6]), float(words[7]))
            except ValueError:
                continue  # the header line
        elif section == "scaling" and len(words) in (8, 9):
            # The largest size of a series carries its flatness (and MISS past the target).
            try:
                flat[(words[0], words[1])] = float(words[7])
            except ValueError:
                continue
    return peer, flat, loads


def spread(values):
    return "%.2f (%.2f-%.2f)" % (statistics.median(values), min(values), max(values))


def report(runs):
    """The text of the medians over `runs` (each a parse_run result)."""
    lines = []
    n = len(runs)
    keys = []
    for peer, _, _ in runs:
        keys += [k for k in peer if k not in keys]
    if keys:
        lines.append("Against C++ protobuf: median of %d runs (lowest-highest) of ours / protobuf;"
                     " target <= %.1f" % (n, PEER_TARGET))
        lines.append("%-9s %-7s %5s %-18s %-18s %s" %
                     ("workload", "op", "runs", "vec/pb", "scal/pb", "target"))
        for key in keys:
            vec = [peer[key][0] for peer, _, _ in runs if key in peer]
            scal = [peer[key][1] for peer, _, _ in runs if key in peer]
            ok = statistics.median(vec) <= PEER_TARGET and statistics.median(scal) <= PEER_TARGET
            lines.append("%-9s %-7s %5d %-18s %-18s %s" % (key[0], key[1], len(vec), spread(vec),
                                                           spread(scal), "ok" if ok else "MISS"))
    keys = []
    for _, flat, _ in runs:
        keys += [k for k in flat if k not in keys]
    if keys:
        if lines:
            lines.append("")
        lines.append("Scaling: median of %d runs (lowest-highest) of per entry at the largest size"
                     " / at 16; target <= %.1f" % (n, FLAT_TARGET))
        lines.append("%-9s %-7s %5s %-18s %s" % ("workload", "op", "runs", "flat", "target"))
        for key in keys:
            values = [flat[key] for _, flat, _ in runs if key in flat]
            ok = statistics.median(values) <= FLAT_TARGET
            lines.append("%-9s %-7s %5d %-18s %s" % (key[0], key[1], len(values), spread(values),
                                                     "ok" if ok else "MISS"))
    loads = [line for _, _, run_loads in runs for line in run_loads]
    if loads:
        lines.append("")
        lines.append("Machine, run by run:")
        lines += ["  " + line for line in loads]
    return "\n".join(lines) + "\n"


def main(paths):
    if not paths:
        print("usage: bench_rounds.py RUN_OUTPUT...", file=sys.stderr)
        return 2
    runs = []
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            run = parse_run(f.read())
        if not run[0] and not run[1]:
            print("bench_rounds.py: %s holds no protobuf or scaling table" % path,
                  file=sys.stderr)
            return 1
        runs.append(run)
    sys.stdout.write(report(runs))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
