#!/usr/bin/env bash
# The two hardware backends: without ORBWIN_SIMULATE the program installs the driver it
# carries, which loads under Wine, and fails at the mapping of F0000h (26); a copy without its
# drivers finds no driver file and ends with error 17; with a board directory it runs against
# the board, touches no service and writes the board back at exit.
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
need_tools "$ORBPACK"

unset ORBWIN_SIMULATE
run_orbwin BIOS.ROM
expect_status 26
expect_line " error mapping physical memory!"
expect_registry ErrorCode 0x1a

"$ORBPACK" build "$EXE" "$WORK/NODRIVER.exe" --drop-drivers || fail "orbpack build --drop-drivers failed"
EXE_SHIPPED=$EXE
EXE=$WORK/NODRIVER.exe
run_orbwin BIOS.ROM
expect_status 17
expect_line "- $(say "Error: Loading driver" "错误: 加载驱动程序")"
expect_registry ErrorCode 0x11
EXE=$EXE_SHIPPED

# a board directory as orbsim writes it: description, erased 1 MB flash, zero CMOS
BOARD=$WORK/board
mkdir -p "$BOARD"
printf '{"flash": {"size": "0x100000", "blockSize": "0x10000"}, "smiPort": "0xB2"}\n' >"$BOARD/board.json"
head -c 1048576 /dev/zero | tr '\0' '\377' >"$BOARD/flash.bin"
head -c 128 /dev/zero >"$BOARD/cmos.bin"
export ORBWIN_SIMULATE="Z:${BOARD//\//\\}"
run_orbwin BIOS.ROM
[ "$STATUS" -ne 17 ] || fail "the simulated board did not stand in for the driver:
$OUTPUT"
grep -qF -- "- $(say "Error: Loading driver" "错误: 加载驱动程序")" <<<"$OUTPUT" && fail "the simulated run tried to load the driver"
[ -f "$BOARD/ops.log" ] || fail "the board was not saved at exit"

rm -rf "$BOARD"
run_orbwin BIOS.ROM
expect_status 17
expect_line "- Simulated board \"$ORBWIN_SIMULATE\": not a board directory"

e2e_done
