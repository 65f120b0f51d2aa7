# Shared helpers of the end-to-end tests: run the real ORBWIN.exe under Wine, the way a
# technician's script runs it (standard output redirected), and read back the registry.
# Usage in a test: source lib.sh; e2e_init "$@"; ... ; e2e_done

set -u

e2e_init() {
    EXE=$1
    LOADER=$2
    LANGUAGE=$3
    export WINEDEBUG=${WINEDEBUG:--all}
    # a prefix this test's first program creates offers no Mono or Gecko download
    export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
    : "${WINEPREFIX:?the Wine prefix is prepared by scripts/test}"
    REGVIEW=/reg:64
    if [ "$LOADER" = "/usr/lib/wine/wine" ]; then REGVIEW=/reg:32; fi
    if [ "$LANGUAGE" = "zh" ]; then export LC_ALL=zh_CN.UTF-8; fi
    WORK=$(mktemp -d)
    trap 'rm -rf "$WORK"' EXIT
    FAILURES=0
    # every run is served by a simulated board unless a test says otherwise
    make_board "$WORK/board"
    export ORBWIN_SIMULATE="Z:${WORK//\//\\}\\board"
}

# The native build's tools the tests use to make their images and boards.
NATIVE_TOOLS="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/native/tools"
ROMKIT=$NATIVE_TOOLS/romkit
ORBSIM=$NATIVE_TOOLS/orbsim/orbsim
ORBPACK=$NATIVE_TOOLS/orbpack/orbpack

# need_tools PATH... : every one is built, or the test ends before it starts
need_tools() {
    local tool
    for tool in "$@"; do
        [ -x "$tool" ] || { echo "FAIL: $tool is missing: build the native preset first (cmake --build --preset native)" >&2; exit 1; }
    done
}

# board_line_rom SEED OUT [ROMID] : a 512 KB image of the board line BRDX1000 (or ROMID; two
# modules of random data), its free space filled from the seed
board_line_rom() {
    local id=${3:-BRDX1000}
    cat >"$WORK/rom$1.json" <<JSON
{"size": "0x80000", "filler": $1, "boot_block": {"size": "0x10000", "rom_id": "$id"}, "rom_id_module": "$id",
 "modules": [{"type": "0x22", "random": [$1, 12288]}, {"type": "0x23", "random": [$(($1 + 7)), 8192]}]}
JSON
    "$ROMKIT" build "$WORK/rom$1.json" "$2" >/dev/null || fail "romkit could not build $2"
}

# board_running_old [FAULTS] [BIOS] : the board directory runs $WORK/OLD.ROM: 512 KB in 64 KB
# blocks, the NVRAM below the boot block; FAULTS are the entries of faults.flash, BIOS, when
# given, the description's "bios" object
board_running_old() {
    rm -rf "$WORK/board"
    mkdir -p "$WORK/board"
    printf '{"flash": {"size": "0x80000", "blockSize": "0x10000"}, "smiPort": "0xB2", "faults": {"flash": [%s]}%s}\n' \
        "${1:-}" "${2:+, \"bios\": $2}" >"$WORK/board/board.json"
    cp "$WORK/OLD.ROM" "$WORK/board/flash.bin"
    head -c 128 /dev/zero >"$WORK/board/cmos.bin"
}

# make_board DIR : a board directory as orbsim writes it: description, erased 1 MB flash,
# zero CMOS.
make_board() {
    mkdir -p "$1"
    printf '{"flash": {"size": "0x100000", "blockSize": "0x10000"}, "smiPort": "0xB2"}\n' >"$1/board.json"
    head -c 1048576 /dev/zero | tr '\0' '\377' >"$1/flash.bin"
    head -c 128 /dev/zero >"$1/cmos.bin"
}

fail() {
    echo "FAIL: $*" >&2
    FAILURES=$((FAILURES + 1))
}

# say ENGLISH CHINESE : the text in the language of the build under test
say() {
    if [ "$LANGUAGE" = "zh" ]; then printf '%s' "$2"; else printf '%s' "$1"; fi
}

decode_text() {
    if [ "$LANGUAGE" = "zh" ]; then iconv -f CP936 -t UTF-8; else cat; fi
}

# The 32-bit build writes its Chinese messages in code page 936. Wine's Powrprof.DLL lacks
# PowerWriteACValueIndex, so every run there starts with the program's report of it; the
# tests look past that one line.
decode() {
    decode_text |
        sed '1{/^- GetProcAddress "PowerWriteACValueIndex" failure\r$/d}'
}

# Each line as a console shows it: CR LF as LF, and a line rewritten in place after a carriage
# return (the progress lines) as its last rewrite.
as_shown() {
    sed 's/\r$//; s/.*\r//'
}

# run_orbwin ARGS... : runs the program in $WORK; sets STATUS and OUTPUT (carriage returns
# before line feeds removed, so that lines compare as text).
run_orbwin() {
    "$LOADER" reg delete 'HKLM\Software\QOR\ORBWIN' /f "$REGVIEW" >/dev/null 2>&1
    (cd "$WORK" && "$LOADER" "$EXE" "$@" </dev/null >"$WORK/stdout.raw" 2>"$WORK/stderr.txt")
    STATUS=$?
    OUTPUT=$(decode <"$WORK/stdout.raw" | as_shown)
}

# registry_value NAME : the value's data as reg prints it
registry_value() {
    local value="" try
    # reg itself has been seen to print nothing once on a loaded machine: a value that is not
    # there is asked for three times before it counts as absent
    for try in 1 2 3; do
        value=$("$LOADER" reg query 'HKLM\Software\QOR\ORBWIN' /v "$1" "$REGVIEW" 2>/dev/null | decode_text |
            tr -d '\r' | awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^  */, ""); print }')
        [ -n "$value" ] && break
    done
    printf '%s\n' "$value"
}

# registry_exported NAME : the value as reg export writes it ("TEXT" for a string). Export
# shows a string's stored length less its terminating NUL, so a string stored without the NUL
# loses its last character here (reg query shows it whole).
registry_exported() {
    local file="$WORK/registry.reg"
    rm -f "$file"
    "$LOADER" reg export 'HKLM\Software\QOR\ORBWIN' "Z:${file//\//\\}" /y "$REGVIEW" >/dev/null 2>&1
    iconv -f UTF-16LE -t UTF-8 "$file" 2>/dev/null | tr -d '\r' | sed -n "s/^\"$1\"=//p"
}

# lock_value : the workstation lock value the flash-time guards set (DisableLockWorkstation of
# the current user's system policies) as reg prints it, empty when there is none
POLICIES_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Policies\System'
lock_value() {
    "$LOADER" reg query "$POLICIES_KEY" /v DisableLockWorkstation "$REGVIEW" 2>/dev/null | tr -d '\r' |
        awk '$1 == "DisableLockWorkstation" { print $3 }'
}
# clear_lock_value : no lock value, as on a machine no run has left one on
clear_lock_value() {
    "$LOADER" reg delete "$POLICIES_KEY" /v DisableLockWorkstation /f "$REGVIEW" >/dev/null 2>&1
}

expect_status() {
    [ "$STATUS" -eq "$1" ] || fail "exit value $STATUS, expected $1"
}

expect_line() {
    grep -qxF -- "$1" <<<"$OUTPUT" || fail "no line '$1' in the output:
$OUTPUT"
}

expect_registry() {
    local actual
    actual=$(registry_value "$1")
    [ "$actual" = "$2" ] || fail "registry $1 is '$actual', expected '$2'"
}

# expect_output_file FILE : the whole output, as shown, equals the file as it would be shown
expect_output_file() {
    decode <"$WORK/stdout.raw" | as_shown >"$WORK/stdout.txt"
    as_shown <"$1" >"$WORK/expected.txt"
    cmp -s "$WORK/stdout.txt" "$WORK/expected.txt" || fail "the output differs from $1:
$(diff "$WORK/expected.txt" "$WORK/stdout.txt" | head -n 20)"
}

# expect_filled_blocks SIZE FILE [OTHER] : every SIZE-byte block of FILE holds data (is not
# erased) and, with OTHER, differs from OTHER's block at the same offset; so that a block of the
# flash that was erased and not written, or left as it was, cannot pass for programmed
expect_filled_blocks() {
    local size=$1 file=$2 other=${3:-} length offset
    length=$(stat -c %s "$file")
    head -c "$size" /dev/zero | tr '\0' '\377' >"$WORK/erased.block"
    for ((offset = 0; offset < length; offset += size)); do
        cmp -s -n "$size" -i "$offset:0" "$file" "$WORK/erased.block" &&
            fail "$(basename "$file") is erased in [$(printf '0x%X' "$offset"), +$(printf '0x%X' "$size"))"
        if [ -n "$other" ] && cmp -s -n "$size" -i "$offset:$offset" "$file" "$other"; then
            fail "$(basename "$file") and $(basename "$other") are the same in [$(printf '0x%X' "$offset"), +$(printf '0x%X' "$size"))"
        fi
    done
}

banner_lines() {
    local border=" +$(printf '%.0s-' $(seq 75))+ "
    printf '%s\n' "$border"
    printf ' | %s | \n' "                    QOR Firmware Update Utility  v4.47                   "
    printf ' | %s | \n' "             Copyright (C) 2026 QOR Inc. All Rights Reserved.            "
}

e2e_done() {
    if [ "$FAILURES" -ne 0 ]; then
        echo "$FAILURES check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}
