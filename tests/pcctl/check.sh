#!/usr/bin/env bash
# Checks of the pcctl tool, run by CTest (see CMakeLists.txt beside this file).
#   check.sh golden    PCCTL GOLDEN RC ARGS...    stdout of pcctl ARGS equals GOLDEN, exit RC
#   check.sh demo      PCCTL GOLDEN               the demo's two log tables equal GOLDEN
#   check.sh roundtrip PCCTL GEN TYPE             decode --json | encode gives the same bytes
#   check.sh damaged   PCCTL GEN TYPE HOW PATTERN
#       the payload of TYPE, damaged by HOW (cut:N drops the last N bytes, set:OFFSET:HEX
#       overwrites a byte), does not decode: pcctl exits non-zero, prints what decoded, and
#       its standard error matches PATTERN (ERE)
#   check.sh template  PCCTL TYPE                 template | encode | decode --json | encode
#       gives the same bytes twice
#   check.sh cli       PCCTL RC OUT ERR ARGS...   pcctl ARGS exits RC, its standard output
#       matches OUT and its standard error ERR (ERE; "^$" for empty)
#   check.sh input     PCCTL GEN TYPE FORM        the payload of TYPE written by FORM (xxd,
#       xxd-cut, od, packet, plain) decodes to the same JSON as the binary, and -v names it
# PCCTL_UPDATE_GOLDEN=1 rewrites the golden files instead of comparing.
set -uo pipefail
export TZ=UTC LC_ALL=C
mode=$1; shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

compare() {  # compare GOLDEN ACTUAL
    if [ "${PCCTL_UPDATE_GOLDEN:-0}" = 1 ]; then
        cp "$2" "$1"
        echo "updated $1"
        return 0
    fi
    diff -u "$1" "$2" && return 0
    echo "FAIL: output differs from $1" >&2
    return 1
}

case $mode in
golden)
    pcctl=$1 golden=$2 want=$3; shift 3
    "$pcctl" "$@" >"$work/out" 2>"$work/err"; rc=$?
    if [ $rc -ne "$want" ]; then
        cat "$work/err" >&2; echo "FAIL: pcctl $* exited with $rc, not $want" >&2; exit 1
    fi
    compare "$golden" "$work/out"
    ;;
demo)
    pcctl=$1 golden=$2
    "$pcctl" demo >"$work/out" 2>"$work/err" || {
        cat "$work/out" "$work/err" >&2; echo "FAIL: pcctl demo failed" >&2; exit 1; }
    # From the link events log's title to the line before step 7.
    sed -n '/Port Client Link Events Log/,/^Step 7/p' "$work/out" | sed '$d' >"$work/tables"
    [ -s "$work/tables" ] || { echo "FAIL: the demo shows no log tables" >&2; exit 1; }
    compare "$golden" "$work/tables"
    ;;
roundtrip)
    pcctl=$1 gen=$2 type=$3
    "$gen" "$type" >"$work/in.bin" || { echo "FAIL: generator failed for $type" >&2; exit 1; }
    [ -s "$work/in.bin" ] || { echo "FAIL: the generator made no bytes" >&2; exit 1; }
    "$pcctl" decode "$type" --bin --json "$work/in.bin" >"$work/doc.json" || {
        cat "$work/doc.json" >&2; echo "FAIL: decode failed" >&2; exit 1; }
    if grep -q '"dropped"' "$work/doc.json"; then
        echo "FAIL: decode dropped something of a payload the library made:" >&2
        cat "$work/doc.json" >&2; exit 1
    fi
    "$pcctl" encode "$type" -o "$work/out.bin" <"$work/doc.json" || {
        echo "FAIL: encode failed" >&2; exit 1; }
    if ! cmp -s "$work/in.bin" "$work/out.bin"; then
        echo "FAIL: $type does not round trip" >&2
        echo "in:  $(od -An -tx1 -v "$work/in.bin" | tr -s ' \n' ' ')" >&2
        echo "out: $(od -An -tx1 -v "$work/out.bin" | tr -s ' \n' ' ')" >&2
        exit 1
    fi
    # The hex form gives the same bytes too.
    "$pcctl" encode "$type" --hex <"$work/doc.json" >"$work/out.hex" &&
        "$pcctl" decode "$type" --json <"$work/out.hex" | cmp -s - "$work/doc.json" || {
        echo "FAIL: the hex form of $type does not decode to the same JSON" >&2; exit 1; }
    echo "$type: $(stat -c %s "$work/in.bin") bytes round trip"
    ;;
damaged)
    pcctl=$1 gen=$2 type=$3 how=$4 pattern=$5
    "$gen" "$type" >"$work/good.bin" || { echo "FAIL: generator failed for $type" >&2; exit 1; }
    size=$(stat -c %s "$work/good.bin")
    case $how in
    cut:*) head -c $((size - ${how#cut:})) "$work/good.bin" >"$work/bad.bin" ;;
    set:*)
        damage=${how#set:}; off=${damage%%:*}; byte=${damage#*:}
        cp "$work/good.bin" "$work/bad.bin"
        printf "\\x$byte" | dd of="$work/bad.bin" bs=1 seek="$off" conv=notrunc status=none ;;
    *) echo "unknown damage $how" >&2; exit 2 ;;
    esac
    "$pcctl" decode "$type" "$work/bad.bin" >"$work/out" 2>"$work/err"; rc=$?
    cat "$work/out"; cat "$work/err"
    if [ $rc -eq 0 ]; then
        echo "FAIL: the damaged payload decoded" >&2; exit 1
    fi
    grep -Eq "$pattern" "$work/err" || {
        echo "FAIL: standard error does not match: $pattern" >&2; exit 1; }
    [ "$(wc -l <"$work/out")" -gt 1 ] || {
        echo "FAIL: nothing of what decoded is shown" >&2; exit 1; }
    ;;
template)
    pcctl=$1 type=$2
    "$pcctl" template "$type" >"$work/t.json" || { echo "FAIL: template failed" >&2; exit 1; }
    "$pcctl" encode "$type" -o "$work/a.bin" "$work/t.json" || {
        cat "$work/t.json" >&2; echo "FAIL: encode does not take the template" >&2; exit 1; }
    "$pcctl" decode "$type" --json "$work/a.bin" >"$work/d.json" || {
        echo "FAIL: decode failed" >&2; exit 1; }
    "$pcctl" encode "$type" -o "$work/b.bin" "$work/d.json" || { echo "FAIL: re-encode" >&2; exit 1; }
    cmp -s "$work/a.bin" "$work/b.bin" || { echo "FAIL: $type does not round trip" >&2; exit 1; }
    echo "$type: template of $(stat -c %s "$work/a.bin") bytes round trips"
    ;;
cli)
    pcctl=$1 want=$2 out=$3 err=$4; shift 4
    "$pcctl" "$@" </dev/null >"$work/out" 2>"$work/err"; rc=$?
    echo "--- pcctl $* (exit $rc)"; cat "$work/out" "$work/err"
    [ $rc -eq "$want" ] || { echo "FAIL: exit status $rc, not $want" >&2; exit 1; }
    match() {  # match FILE PATTERN: "^$" means empty
        if [ "$2" = '^$' ]; then [ ! -s "$1" ]; else grep -Eq -- "$2" "$1"; fi
    }
    match "$work/out" "$out" || { echo "FAIL: standard output does not match: $out" >&2; exit 1; }
    match "$work/err" "$err" || { echo "FAIL: standard error does not match: $err" >&2; exit 1; }
    ;;
input)
    pcctl=$1 gen=$2 type=$3 form=$4
    "$gen" "$type" >"$work/p.bin" || { echo "FAIL: generator failed for $type" >&2; exit 1; }
    case $form in
    xxd) xxd "$work/p.bin" ;;
    xxd-cut) xxd "$work/p.bin" | cut -c1-49 ;;
    od) od -A x -t x1 "$work/p.bin" ;;
    packet)  # "0000  00 01 ...   ................": 4-digit offsets and a text column
        od -A x -t x1 -v "$work/p.bin" |
            awk 'NF > 1 { o = substr($1, 3); $1 = ""; print o " " $0 "   ................" }' ;;
    plain) od -An -t x1 -v "$work/p.bin" ;;
    *) echo "unknown form $form" >&2; exit 2 ;;
    esac >"$work/p.txt"
    "$pcctl" decode "$type" --json --bin "$work/p.bin" >"$work/want.json" || exit 1
    "$pcctl" -v decode "$type" --json "$work/p.txt" >"$work/got.json" 2>"$work/err" || {
        cat "$work/err" >&2; echo "FAIL: the $form form does not decode" >&2; exit 1; }
    cmp -s "$work/want.json" "$work/got.json" || {
        echo "FAIL: the $form form decodes otherwise than the binary" >&2; exit 1; }
    cat "$work/err"
    grep -q "read $(stat -c %s "$work/p.bin") bytes as" "$work/err" || {
        echo "FAIL: -v does not say what was read" >&2; exit 1; }
    ;;
*)
    echo "unknown mode $mode" >&2; exit 2
    ;;
esac
