#!/usr/bin/env bash
# Runs the demo from a build tree (default: build/default).
set -euo pipefail
build=${1:-build/default}
if [ -x "$build/tools/pcctl/pcctl" ]; then
  exec "$build/tools/pcctl/pcctl" demo
fi
exec "$build/tools/pc_demo"
