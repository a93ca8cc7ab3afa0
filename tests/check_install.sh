#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and checks what a user of the package gets:
# the layout, the components, no run path in the libraries, and the two consumers of the
# README ("Using the library"), built through find_package and through pkg-config and run
# without LD_LIBRARY_PATH.
#   check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1; src=$2
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in lib/libportclient.so lib/libportclient.so.1 lib/libcodex.so.1 lib/libpcplatform.so.1 \
         include/portclient/pc_codec.h include/portclient/pc_platform.h \
         include/portclient/codex.h include/portclient/pc_host.h \
         lib/cmake/PortClient/PortClientConfig.cmake lib/pkgconfig/portclient.pc; do
  [ -e "$prefix/$f" ] || fail "missing after install: $f"
done
flat=$(find "$prefix/include" -maxdepth 1 -name '*.h')
[ -z "$flat" ] || fail "headers outside include/portclient/: $flat"

# No installed library carries a run path: the library finds the platform's engine and
# services wherever the platform's loader finds them.
for lib in "$prefix"/lib/lib*.so.1; do
  if readelf -d "$lib" | grep -Eq '\((RPATH|RUNPATH)\)'; then
    readelf -d "$lib" | grep -E 'RPATH|RUNPATH' >&2
    fail "$(basename "$lib") has a run path"
  fi
done

# The tool, when it was built, with its man page and completion; it runs from the prefix.
if [ -e "$build/tools/pcctl/pcctl" ]; then
  for f in bin/pcctl share/man/man1/pcctl.1 share/bash-completion/completions/pcctl; do
    [ -e "$prefix/$f" ] || fail "missing after install: $f"
  done
  "$prefix/bin/pcctl" --version | grep -q "$prefix/lib/libportclient.so" ||
    fail "the installed pcctl does not load the installed library"
fi

# Components: the library's headers without the engine's tool header and the host control
# header, and each of those on its own.
cmake --install "$build" --prefix "$work/dev" --component Development >/dev/null
[ -e "$work/dev/include/portclient/pc_codec.h" ] || fail "Development lacks pc_codec.h"
for h in codex.h pc_host.h; do
  [ ! -e "$work/dev/include/portclient/$h" ] || fail "Development installs $h"
done
cmake --install "$build" --prefix "$work/eng" --component EngineTools >/dev/null
[ -e "$work/eng/include/portclient/codex.h" ] || fail "EngineTools lacks codex.h"
[ ! -e "$work/eng/include/portclient/pc_codec.h" ] || fail "EngineTools installs pc_codec.h"
cmake --install "$build" --prefix "$work/host" --component HostControl >/dev/null
[ "$(cd "$work/host" && find . -type f)" = "./include/portclient/pc_host.h" ] ||
  fail "HostControl installs more or less than pc_host.h"

runpath_of() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }

# The CMake consumer.
cmake -S "$src/tests/install" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "consumer configure"; }
cmake --build "$work/consumer" >"$work/consumer.log" 2>&1 || {
  cat "$work/consumer.log"; fail "consumer build"; }
case "$(runpath_of "$work/consumer/consumer")" in
  *"$prefix/lib"*) ;;
  *) readelf -d "$work/consumer/consumer" >&2; fail "the CMake consumer has no RUNPATH to lib/" ;;
esac
"$work/consumer/consumer"

# The pkg-config consumer, held to C99.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046
cc -std=c99 -pedantic-errors -Wall -Wextra -Werror $(pkg-config --cflags portclient) \
   "$src/tests/install/consumer.c" -o "$work/consumer_pc" $(pkg-config --libs portclient)
[ -n "$(runpath_of "$work/consumer_pc")" ] || fail "the pkg-config consumer has no RUNPATH"
"$work/consumer_pc"
echo "install: layout, components, no library run path; both consumers ran without LD_LIBRARY_PATH"
