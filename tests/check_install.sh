#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, then builds and runs a consumer of the
# installed package through find_package and through pkg-config.
set -euo pipefail
build=$1; src=$2
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in lib/libportclient.so lib/libcodex.so lib/libpcplatform.so include/pc_codec.h \
         include/pc_platform.h lib/cmake/PortClient/PortClientConfig.cmake \
         lib/pkgconfig/portclient.pc; do
  [ -e "$work/prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
cmake -S "$src/tests/install" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib" "$work/consumer/consumer"
flags=$(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs portclient)
c++ -std=c++20 "$src/tests/install/consumer.cpp" $flags -o "$work/consumer_pc"
LD_LIBRARY_PATH="$work/prefix/lib" "$work/consumer_pc"
echo "install: package config and pkg-config consumers built and ran"
