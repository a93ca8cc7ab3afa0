#!/usr/bin/env bash
# Instruction profile of the interface configuration path (48 interfaces x 8 commands), per
# command, broken down by where the instructions go. callgrind counts instructions, so the
# figures repeat for the same binary whatever else the machine is doing.
#
# Builds bench/profile_if_cfg.cpp in a Release tree with debug information (build/profile:
# the same optimisation as `make bench`, plus -g so that inlined code keeps its source file),
# runs each operation (encode, decode, tlv_size, struct_size) under callgrind with collection
# on around the measured loop only, and prints for each operation the instructions per
# command by category, then encode and decode split into the measuring walk that runs before
# them (the payload size, the request size) and the pass that writes. The raw profiles stay in
# build/profile/if_cfg/ for callgrind_annotate.
#   scripts/profile-if-cfg.sh [iterations]     (default 10: runs of 10 and 20 calls)
set -euo pipefail
cd "$(dirname "$0")/.."

iterations=${1:-10}
build=build/profile
out=$build/if_cfg
if ! command -v valgrind >/dev/null || ! command -v callgrind_annotate >/dev/null; then
  echo "profile: valgrind is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g \
      -DPC_BUILD_BENCH=ON -DPC_BUILD_TESTS=OFF -DPC_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "${PROFILE_JOBS:-$(nproc)}" --target pc_profile_if_cfg >/dev/null
mkdir -p "$out"
# Each operation runs twice, `iterations` and twice as many calls: the figures are the
# difference, so that nothing outside the measured loop counts (callgrind counts calls made
# while collection is off too, such as those that build the workload).
for op in encode decode tlv_size struct_size; do
  for n in "$iterations" $((2 * iterations)); do
    base="$out/$op.$n"
    valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$base.callgrind" \
      "$build/bench/pc_profile_if_cfg" "$op" "$n" >"$base.log" 2>&1 || { cat "$base.log"; exit 1; }
    callgrind_annotate --threshold=100 --auto=no "$base.callgrind" >"$base.exclusive.txt"
    callgrind_annotate --threshold=100 --auto=no --tree=calling "$base.callgrind" >"$base.calls.txt"
  done
done

# The protobuf peer on the same request, when the suite can be built here: instructions of
# SerializeToArray and of ParseFromArray (the arena's reset not included) per call.
peer=0
if cmake --build "$build" -j "${PROFILE_JOBS:-$(nproc)}" --target pc_bench >/dev/null 2>&1; then
  peer=1
  for op in encode decode; do
    entry='google::protobuf::MessageLite::SerializeToArray*'
    [ "$op" = decode ] && entry='google::protobuf::MessageLite::ParseFromArray*'
    valgrind --tool=callgrind --callgrind-out-file="$out/pb_$op.callgrind" \
      --toggle-collect="$entry" "$build/bench/pc_bench" --benchmark_filter="^pb/if_cfg/$op\$" \
      --benchmark_min_time=0.3 --benchmark_repetitions=1 >"$out/pb_$op.log" 2>&1 ||
      { cat "$out/pb_$op.log"; exit 1; }
    callgrind_annotate --threshold=100 --auto=no --tree=calling "$out/pb_$op.callgrind" \
      >"$out/pb_$op.calls.txt"
  done
fi

python3 - "$out" "$iterations" "$peer" <<'PY'
import re, sys
out, iterations, peer = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
commands = iterations * 48 * 8

# Category of a (source file, function) pair, first match wins.
RULES = [
    ("user-defined field: resolver", lambda f, fn: "usrdef_" in fn or f.endswith(("codex_user.h", "codex_user.cpp"))),
    ("headers: carried record's, compared", lambda f, fn: "headers_match" in fn),
    ("carried record's plan: field bytes", lambda f, fn: re.search(r"vec_|run_pieces|encode_flat|decode_flat|copy_fields|copy_run", fn) or "intrin.h" in f),
    ("headers: array and user elements", lambda f, fn: f.endswith("pc_bytes.h") and "codex::" in fn),
    ("engine: plan lookup", lambda f, fn: f.endswith("codex_plan.h")),
    ("engine: switch and depth reads", lambda f, fn: f.endswith("atomic_base.h") or "tls_get_addr" in fn),
    ("engine: entry points", lambda f, fn: re.match(r"codex_table_", fn) or re.search(r"decode_top|size_walk|encode_walk|decode_walk|measure_entry|thread_depth", fn)),
    ("library: per-entry framing", lambda f, fn: f.endswith(("port_cmd.cpp", "pc_codec.cpp", "pc_bytes.h")) or re.search(r"if_cfg|aff_intf", fn)),
    ("engine: record and array loop", lambda f, fn: "codex" in f or "pc_codec.h" in f),
    ("C library (memset, memcpy)", lambda f, fn: "sysdeps" in f or "string/" in f),
]
LINE = re.compile(r"^\s*([\d,]+)\s+\([\s\d.]+%\)\s+(\S.*?):(.*?)(?: \[[^\]]*\])?$")

def categories_of(path):
    cats, total = {}, 0
    for line in open(path):
        m = LINE.match(line)
        if not m or m.group(2) == "PROGRAM TOTALS":
            continue
        ir = int(m.group(1).replace(",", ""))
        f, fn = m.group(2), m.group(3)
        name = next((c for c, rule in RULES if rule(f, fn)), "other")
        cats[name] = cats.get(name, 0) + ir
        total += ir
    return cats, total

def difference(a, b):
    return {k: b.get(k, 0) - a.get(k, 0) for k in set(a) | set(b)}

def categories(op):
    a, ta = categories_of(f"{out}/{op}.{iterations}.exclusive.txt")
    b, tb = categories_of(f"{out}/{op}.{2 * iterations}.exclusive.txt")
    return difference(a, b), tb - ta

def calls_of(path):
    counts = {}
    for line in open(path):
        m = re.search(r"\s>\s+\S+?:(.*?)\s+\((\d[\d,]*)x\)", line)
        if m:
            fn = m.group(1).replace("(anonymous namespace)", "")
            fn = re.sub(r"[(<].*", "", fn).split("::")[-1].strip()
            counts[fn] = counts.get(fn, 0) + int(m.group(2).replace(",", ""))
    return counts

def calls(op):
    return difference(calls_of(f"{out}/{op}.{iterations}.calls.txt"),
                      calls_of(f"{out}/{op}.{2 * iterations}.calls.txt"))

order = [c for c, _ in RULES] + ["other"]
data = {op: categories(op) for op in ("encode", "decode", "tlv_size", "struct_size")}
print(f"Instructions per command (callgrind; the difference between {2 * iterations} and "
      f"{iterations} calls of 48 interfaces x 8 commands)")
for op, (cats, total) in data.items():
    print(f"\n{op}: {total / commands:.1f} per command, {total / iterations:.0f} per call")
    for c in order:
        if c in cats:
            if cats[c] != 0:
                print(f"  {c:40s} {cats[c] / commands:8.1f}  {100.0 * cats[c] / total:5.1f}%")
    interesting = ("decode_flat", "encode_flat", "vec_decode", "vec_encode", "vec_headers_match",
                   "usrdef_record_of_field", "usrdef_record_of_contents", "size_record",
                   "codex_table_convert_struct_to_tlv", "codex_table_convert_tlv_to_struct",
                   "codex_table_get_struct_size_from_tlv", "codex_table_size",
                   "__memset_avx2_unaligned_erms")
    cs = calls(op)
    shown = [f"{k} {cs[k] / commands:.2f}" for k in interesting if cs.get(k, 0) > 0]
    if shown:
        print("  calls per command: " + ", ".join(shown))

print("\nSplit: the measuring walk (tlv_size / struct_size, which the encoder / decoder runs first)"
      "\nand the pass that writes (the rest), per command")
for op, walk in (("encode", "tlv_size"), ("decode", "struct_size")):
    cats, total = data[op]
    wcats, wtotal = data[walk]
    print(f"\n{op}: {total / commands:.1f} = walk {wtotal / commands:.1f} + pass "
          f"{(total - wtotal) / commands:.1f}")
    print(f"  {'category':40s} {'walk':>8s} {'pass':>8s}")
    for c in order:
        if cats.get(c, 0) != 0 or wcats.get(c, 0) != 0:
            w = wcats.get(c, 0)
            print(f"  {c:40s} {w / commands:8.1f} {(cats.get(c, 0) - w) / commands:8.1f}")

if peer:
    print("\nC++ protobuf on the same request, instructions per command")
    for op, fn in (("encode", "SerializeToArray"), ("decode", "ParseFromArray")):
        # The call site with the most calls is the timed loop (the others are set-up).
        total, n = 0, 0
        for line in open(f"{out}/pb_{op}.calls.txt"):
            m = re.match(r"^\s*([\d,]+) .*\s>\s+.*MessageLite::" + fn + r"\(.*\((\d[\d,]*)x\)", line)
            if m and int(m.group(2).replace(",", "")) > n:
                total = int(m.group(1).replace(",", ""))
                n = int(m.group(2).replace(",", ""))
        ours = data[op][1] / commands
        if n:
            theirs = total / n / 384
            print(f"  {op}: protobuf {theirs:.1f} ({fn}, {n} calls), ours {ours:.1f}, "
                  f"ours / protobuf {ours / theirs:.2f}")
PY
