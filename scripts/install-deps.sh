#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when some are missing and we
# are allowed to (root). Safe to run again: it does nothing when everything is there.
#   scripts/install-deps.sh        what the library, its tools and its tests need
#   scripts/install-deps.sh bench  the same, and the benchmark suite's own dependencies
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev
          libbenchmark-dev g++-powerpc-linux-gnu g++-mips-linux-gnu qemu-user libcli11-dev
          nlohmann-json3-dev abigail-tools valgrind pkg-config xxd
          python3-dev pybind11-dev python3-pytest
          jq)  # jq: the README's tour of pcctl edits a template with it
# Benchmark-only: C++ protobuf, the peer that bench/ measures the payloads against. Nothing
# but the pc_bench binary links it; the library stays on the standard library.
bench_packages=(libprotobuf-dev protobuf-compiler)
if [ "${1:-}" = "bench" ]; then
  packages+=("${bench_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 0
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine has no package lists yet: fetch them first (only reached when something is
# missing).
apt-get update >/dev/null
apt-get install -y --no-install-recommends "${missing[@]}"
