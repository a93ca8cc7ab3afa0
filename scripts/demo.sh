#!/usr/bin/env bash
# make demo: installs what is missing, configures and builds pcctl (preset default), then
# runs its tour of the library. One line per step; the build's full log is kept in
# build/logs/demo-build.log and shown only when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build/logs
log=build/logs/demo-build.log
step() { printf 'demo: %s\n' "$*"; }

step "checking the packages that the build needs"
./scripts/install-deps.sh
if [ ! -f build/default/build.ninja ]; then
  step "configuring build/default (preset default)"
  cmake --preset default >"$log" 2>&1 || { cat "$log"; exit 1; }
fi
step "building pcctl, log in $log"
cmake --build --preset default -j "${JOBS:-$(nproc)}" --target pcctl >>"$log" 2>&1 || {
  cat "$log"; exit 1; }
step "running build/default/tools/pcctl/pcctl demo"
exec build/default/tools/pcctl/pcctl demo
