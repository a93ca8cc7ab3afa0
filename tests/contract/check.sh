#!/usr/bin/env bash
# Checks of the contract between libportclient.so, the engine and the platform services,
# read from the dynamic symbol tables with readelf (the cross readelf for a cross build).
#
#   check.sh imports READELF LIB ENGINE_LIST PLATFORM_HEADER [RUNTIME_LIB...]
#     Every undefined dynamic symbol of LIB must be one of: the engine functions of
#     ENGINE_LIST (each of them present, as a strong reference), the service functions that
#     PLATFORM_HEADER declares, or a symbol of the C/C++ runtime and the loader: versioned by
#     glibc, libstdc++ or libgcc, one of their weak hooks, or defined by one of the RUNTIME_LIBs
#     (the sanitizer runtimes of a sanitizer build, which stand in for parts of libc). No engine
#     or service reference may carry a symbol version.
#   check.sh engine READELF LIB ENGINE_LIST exact|all
#     LIB defines every function of ENGINE_LIST; `exact`: nothing else, none of them versioned.
#   check.sh self-test READELF FIXTURE ENGINE_LIST PLATFORM_HEADER
#     The imports check fails on FIXTURE (a library with a stray, a missing and a versioned
#     engine reference, and a versioned service reference) and names each fault.
#
# Every fault is printed on its own line; the exit status is 1 when there is one.
set -uo pipefail

die() {
    echo "check.sh: $*" >&2
    exit 2
}

# Names of a list file: one a line, # comments and blank lines ignored.
read_list() {
    sed -e 's/#.*//' -e 's/[[:space:]]//g' "$1" | grep -v '^$'
}

# Functions that a header declares with PC_API, in declaration order.
declared_functions() {
    tr '\n' ' ' <"$1" | grep -oE 'PC_API[^;{}()]*\(' | sed -E 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*\($/\1/'
}

# "bind name version" for each undefined dynamic symbol (version "-" when none).
undefined_symbols() {
    "$1" --dyn-syms -W "$2" | awk '$7 == "UND" && $8 != "" {
        name = $8; ver = "-"
        at = index(name, "@")
        if (at > 0) { ver = substr(name, at); sub(/^@+/, "", ver); name = substr(name, 1, at - 1) }
        print $5, name, ver
    }'
}

# "name version" for each defined global or weak dynamic function or object.
defined_symbols() {
    "$1" --dyn-syms -W "$2" | awk '$7 != "UND" && $7 != "ABS" && $7 != "Ndx" && ($5 == "GLOBAL" || $5 == "WEAK") &&
                                   ($4 == "FUNC" || $4 == "OBJECT" || $4 == "IFUNC") {
        name = $8; ver = "-"
        at = index(name, "@")
        if (at > 0) { ver = substr(name, at); sub(/^@+/, "", ver); name = substr(name, 1, at - 1) }
        print name, ver
    }'
}

check_imports() {
    local readelf=$1 lib=$2 list=$3 header=$4
    shift 4
    [ -r "$lib" ] || die "cannot read $lib"
    local -A engine=() service=() seen=() runtime=()
    local name ver runtime_lib
    for runtime_lib in "$@"; do
        [ -r "$runtime_lib" ] || die "cannot read $runtime_lib"
        while read -r name ver; do
            [ -n "$name" ] && runtime[$name]=1
        done < <(defined_symbols "$readelf" "$runtime_lib")
    done
    for name in $(read_list "$list"); do engine[$name]=1; done
    [ ${#engine[@]} -gt 0 ] || die "no engine functions in $list"
    for name in $(declared_functions "$header"); do
        if [[ $name == codex_* ]]; then
            [ -n "${engine[$name]:-}" ] ||
                echo "FAULT: $header declares engine function $name, which $list does not list"
        else
            service[$name]=1
        fi
    done
    local faults=0 n_engine=0 n_service=0 n_runtime=0 bind
    local symbols
    symbols=$(undefined_symbols "$readelf" "$lib") || die "$readelf failed on $lib"
    while read -r bind name ver; do
        if [ -n "${engine[$name]:-}" ]; then
            seen[$name]=1
            n_engine=$((n_engine + 1))
            if [ "$ver" != - ]; then
                echo "FAULT: engine reference $name carries symbol version $ver"; faults=1
            fi
            if [ "$bind" != GLOBAL ]; then
                echo "FAULT: engine reference $name is $bind, not a strong reference"; faults=1
            fi
        elif [ -n "${service[$name]:-}" ]; then
            n_service=$((n_service + 1))
            if [ "$ver" != - ]; then
                echo "FAULT: service reference $name carries symbol version $ver"; faults=1
            fi
        elif [[ $ver =~ ^(GLIBC|GLIBCXX|CXXABI|GCC)_[0-9] ]]; then
            n_runtime=$((n_runtime + 1))
        elif [ "$bind" = WEAK ] &&
            [[ $name =~ ^(__gmon_start__|_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable)$ ]]; then
            n_runtime=$((n_runtime + 1))
        elif [ "$ver" = - ] && [ -n "${runtime[$name]:-}" ]; then
            n_runtime=$((n_runtime + 1))
        else
            if [ "$ver" = - ]; then
                echo "FAULT: stray import $name"
            else
                echo "FAULT: stray import $name (version $ver)"
            fi
            faults=1
        fi
    done <<<"$symbols"
    for name in $(read_list "$list"); do
        if [ -z "${seen[$name]:-}" ]; then
            echo "FAULT: missing import $name (an engine function of $list)"; faults=1
        fi
    done
    echo "imports of $lib: $n_engine engine, $n_service service, $n_runtime runtime"
    return $faults
}

check_engine() {
    local readelf=$1 lib=$2 list=$3 mode=$4
    [ -r "$lib" ] || die "cannot read $lib"
    local -A wanted=() have=()
    local name ver faults=0 symbols
    for name in $(read_list "$list"); do wanted[$name]=1; done
    symbols=$(defined_symbols "$readelf" "$lib") || die "$readelf failed on $lib"
    while read -r name ver; do
        [ -n "$name" ] || continue
        have[$name]=1
        if [ "$mode" = exact ]; then
            if [ -z "${wanted[$name]:-}" ]; then
                echo "FAULT: $lib exports $name, which $list does not list"; faults=1
            elif [ "$ver" != - ]; then
                echo "FAULT: $lib exports $name with symbol version $ver"; faults=1
            fi
        fi
    done <<<"$symbols"
    for name in $(read_list "$list"); do
        if [ -z "${have[$name]:-}" ]; then
            echo "FAULT: $lib does not define $name"; faults=1
        fi
    done
    echo "engine $lib: ${#have[@]} functions defined, checked against $list ($mode)"
    return $faults
}

self_test() {
    local readelf=$1 fixture=$2 list=$3 header=$4 out rc=0
    out=$(check_imports "$readelf" "$fixture" "$list" "$header")
    if [ $? -eq 0 ]; then
        echo "the imports check passed a library with faulty imports"; rc=1
    fi
    local want
    for want in "stray import codex_decode_records" \
        "missing import codex_error_print" \
        "engine reference codex_table_size carries symbol version CONTRACT_FIXTURE_1" \
        "service reference kfault2str carries symbol version CONTRACT_FIXTURE_1"; do
        if ! grep -qF "FAULT: $want" <<<"$out"; then
            echo "the imports check did not report: $want"; rc=1
        fi
    done
    [ $rc -eq 0 ] && echo "the imports check reports each fault of $fixture"
    [ $rc -eq 0 ] || printf '%s\n' "$out"
    return $rc
}

[ $# -ge 1 ] || die "usage: check.sh imports|engine|self-test ..."
cmd=$1
shift
case $cmd in
    imports) [ $# -ge 4 ] || die "usage: check.sh imports READELF LIB ENGINE_LIST HEADER [RUNTIME_LIB...]"
        check_imports "$@" ;;
    engine) [ $# -eq 4 ] || die "usage: check.sh engine READELF LIB ENGINE_LIST exact|all"
        check_engine "$@" ;;
    self-test) [ $# -eq 4 ] || die "usage: check.sh self-test READELF FIXTURE ENGINE_LIST HEADER"
        self_test "$@" ;;
    *) die "unknown check $cmd" ;;
esac
