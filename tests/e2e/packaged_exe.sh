#!/usr/bin/env bash
# An executable packed with orbpack carries its ROM image, command line and version suffix to
# a real run: OUT.exe /X flashes the embedded image, the banner shows the version suffix (also
# from records at another packager's alignment), strip gives the executable back; and a
# simulated BIOS whose default options name /N gets its NVRAM programmed after BIOS.ROM /P,
# unless /dedftcfg cancels the defaults.
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

need_tools "$ROMKIT" "$ORBPACK"

# board [BIOS] : the board directory runs OLD.ROM; BIOS, when given, is the description's "bios"
board() { board_running_old "" "${1:-}"; }

# run_packed ARGS... : runs $WORK/OUT.exe as run_orbwin runs the program
run_packed() {
    local program=$EXE
    EXE=$WORK/OUT.exe
    run_orbwin "$@"
    EXE=$program
}

same() {
    cmp -s -n "$2" -i "$1:$1" "$WORK/board/flash.bin" "$3"
}

board_line_rom 100 "$WORK/OLD.ROM"
board_line_rom 200 "$WORK/NEW.ROM"
expect_filled_blocks $((0x10000)) "$WORK/NEW.ROM" "$WORK/OLD.ROM"

for pack in "" --pack; do
    board ""
    "$ORBPACK" build "$EXE" "$WORK/OUT.exe" --about "BRDX1000 one-board update" --rom "$WORK/NEW.ROM" \
        --cmd "/P /B /N" $pack || fail "orbpack build $pack failed"
    run_packed /X
    expect_status 0
    expect_line "- Program ended normally."
    cmp -s "$WORK/board/flash.bin" "$WORK/NEW.ROM" || fail "flash.bin differs from the embedded NEW.ROM ($pack)"
done

# strip gives back what build was given, byte for byte, whatever its length: the shipped
# executable carries its drivers in a trailer already, so the program without any trailer is
# the input here, and a build over the shipped executable strips back to it too
"$ORBPACK" strip "$EXE" "$WORK/BARE.exe" || fail "orbpack strip of the shipped executable failed"
"$ORBPACK" list "$EXE" | grep -q '@W64' || fail "the shipped executable carries no @W64 record"
"$ORBPACK" build "$WORK/BARE.exe" "$WORK/BUILT.exe" --version 2011.03.28 || fail "orbpack build over the bare program failed"
"$ORBPACK" strip "$WORK/BUILT.exe" "$WORK/STRIPPED.exe" || fail "orbpack strip failed"
cmp -s "$WORK/BARE.exe" "$WORK/STRIPPED.exe" ||
    fail "orbpack strip does not give back the program ($(stat -c %s "$WORK/BARE.exe") bytes) byte for byte"
"$ORBPACK" strip "$WORK/OUT.exe" "$WORK/STRIPPED.exe" || fail "orbpack strip failed"
cmp -s "$WORK/BARE.exe" "$WORK/STRIPPED.exe" || fail "a build over the shipped executable does not strip back to the program"

# a trailer whose records lie at another alignment than orbpack's 16 (twelve bytes of text put
# the records after it between multiples of 16 at 8 and 1): the program finds its records where
# the header says, and orbpack lists what it takes; at an alignment of 0 it has none
for alignment in 16 8 1 32 200 0; do
    "$ORBPACK" build "$EXE" "$WORK/OUT.exe" --about "twelve bytes" --version 2011.03.28 --alignment $alignment ||
        fail "orbpack build --alignment $alignment failed"
    run_packed /?
    expect_status 0
    "$ORBPACK" list "$WORK/OUT.exe" >"$WORK/list.native"
    if [ "$alignment" = 0 ]; then
        grep -qF "v4.47.2011.03.28" <<<"$OUTPUT" && fail "a version suffix from a container without records"
        grep -qxF "no records: the record alignment is 0" "$WORK/list.native" ||
            fail "orbpack list does not say that the container holds no records:
$(cat "$WORK/list.native")"
        continue
    fi
    grep -qF "v4.47.2011.03.28" <<<"$OUTPUT" || fail "no v4.47.2011.03.28 in the banner at an alignment of $alignment:
$OUTPUT"
    grep -q '^@VER .* valid, used$' "$WORK/list.native" ||
        fail "orbpack list does not show the @VER record in use at an alignment of $alignment:
$(cat "$WORK/list.native")"
done

"$ORBPACK" build "$EXE" "$WORK/OUT.exe" --version 2011.03.28 || fail "orbpack build --version failed"
run_packed /?
expect_status 0
grep -qF "v4.47.2011.03.28" <<<"$OUTPUT" || fail "no v4.47.2011.03.28 in the banner:
$OUTPUT"
"$ORBPACK" list "$WORK/OUT.exe" | grep -q '^@VER .* valid, used$' || fail "orbpack list does not show the @VER record"
# the Windows build of orbpack lists the same
WINPACK=$(dirname "$EXE")/tools/orbpack/orbpack.exe
if [ -f "$WINPACK" ]; then
    (cd "$WORK" && "$LOADER" "$WINPACK" list OUT.exe </dev/null | tr -d '\r') >"$WORK/list.windows"
    "$ORBPACK" list "$WORK/OUT.exe" >"$WORK/list.native"
    cmp -s "$WORK/list.native" "$WORK/list.windows" || fail "orbpack.exe lists otherwise:
$(diff "$WORK/list.native" "$WORK/list.windows")"
else
    fail "$WINPACK is not built"
fi

# the BIOS's default options
cp "$WORK/NEW.ROM" "$WORK/BIOS.ROM"
board '{"frameVersion": 256, "defaults": {"options": ["/N"]}}'
run_orbwin BIOS.ROM /P
expect_status 0
same $((0x60000)) $((0x10000)) "$WORK/BIOS.ROM" || fail "the NVRAM the BIOS's defaults name was not programmed"
same 0 $((0x60000)) "$WORK/BIOS.ROM" || fail "the main BIOS was not programmed"
same $((0x70000)) $((0x10000)) "$WORK/OLD.ROM" || fail "the boot block changed"

board '{"frameVersion": 256, "defaults": {"options": ["/N"]}}'
run_orbwin BIOS.ROM /P /dedftcfg
expect_status 0
same 0 $((0x60000)) "$WORK/BIOS.ROM" || fail "the main BIOS was not programmed with /dedftcfg"
same $((0x60000)) $((0x10000)) "$WORK/OLD.ROM" || fail "/dedftcfg did not cancel the BIOS's /N"

e2e_done
