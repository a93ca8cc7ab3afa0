#!/usr/bin/env bash
# ABI lock of libportclient.so: the exported ABI of a built library (abidw of abigail-tools)
# against the baseline committed as abi/libportclient.abi (abidiff). The baseline is that of
# the host build (preset default); any change to an exported function, variable, table or
# type, added or removed ones included, fails until the baseline is deliberately updated.
#
#   scripts/abi-check.sh <library>              compare; non-zero on any difference
#   scripts/abi-check.sh --update <library>     rewrite the baseline from the library
#   scripts/abi-check.sh --self-test <library>  show that a change is caught: the library's
#                                               own ABI less one exported function must fail
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
baseline=$root/abi/libportclient.abi
mode=check
case "${1:-}" in
  --update | --self-test) mode=${1#--}; shift ;;
esac
lib=${1:?usage: abi-check.sh [--update|--self-test] <libportclient.so>}

# Source paths are made relative, so that every checkout of the tree gives the same dump.
dump() {
  abidw --no-show-locs --no-corpus-path --no-comp-dir-path "$1" | sed "s|$root/||g"
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

case $mode in
  update)
    dump "$lib" >"$baseline"
    echo "abi: baseline written to ${baseline#$root/}"
    ;;
  check)
    dump "$lib" >"$tmp/current.abi"
    if abidiff "$baseline" "$tmp/current.abi" >"$tmp/diff"; then
      echo "abi: libportclient matches ${baseline#$root/}"
    else
      cat "$tmp/diff"
      echo "abi: libportclient differs from ${baseline#$root/}; if the change is deliberate," \
           "run make abi-baseline and commit the new baseline" >&2
      exit 1
    fi
    ;;
  self-test)
    dump "$lib" >"$tmp/current.abi"
    sym=$(sed -n "s/.*<elf-symbol name='\([a-z_0-9]*\)' .*type='func-type'.*/\1/p" \
          "$tmp/current.abi" | sed -n 1p)
    [ -n "$sym" ] || { echo "abi: no exported function found" >&2; exit 1; }
    sed "/<elf-symbol name='$sym' /d" "$tmp/current.abi" |
      awk -v s="<function-decl name='$sym' " 'index($0, s) { skip = 1 } !skip { print } skip && /<\/function-decl>/ { skip = 0 }' \
      >"$tmp/changed.abi"
    if abidiff "$tmp/changed.abi" "$tmp/current.abi" >"$tmp/diff"; then
      echo "abi: removing $sym from the ABI went unnoticed" >&2
      exit 1
    fi
    grep -q "$sym" "$tmp/diff" || { cat "$tmp/diff"; exit 1; }
    echo "abi: a change ($sym) is reported"
    ;;
esac
