#!/usr/bin/env bash
# The shipped ORBWIN.exe without a simulated board loads the driver it carries, fails at the
# mapping of F0000h (Wine maps no physical memory) and leaves no service, file or directory
# behind, also when the device of the driver it started does not open.
#   shipped_driver.sh ORBWIN.exe LOADER LANGUAGE halix_probe.exe BUILD_DIR
source "$(dirname "$0")/../lib.sh"
e2e_init "$1" "$2" "$3"
PROBE=$4
BUILD=$5
need_tools "$ORBPACK"

# this prefix is 64-bit: the program, 64- or 32-bit, loads HALIXW64
DRIVER=HALIXW64
probe() { "$LOADER" "$PROBE" "$@" </dev/null 2>&1 | tr -d '\r'; }
winpath() { "$LOADER" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
TEMP_DIR=$(ls -d "$WINEPREFIX"/drive_c/users/*/Temp 2>/dev/null | head -n 1)
leftovers() { ls -d "$TEMP_DIR"/ORBWIN* "$WORK"/HALIX* 2>/dev/null; }

# expect_nothing_left WHAT : no service of the driver, no driver file, no temporary directory
expect_nothing_left() {
    probe absent "$DRIVER" >/dev/null || fail "$1: the service $DRIVER is still registered"
    [ -z "$(leftovers)" ] || fail "$1: left behind: $(leftovers)"
}

# the shipped executable, without a board: it carries its driver, loads it and gets past it
unset ORBWIN_SIMULATE
expect_nothing_left "before the runs"
run_orbwin BIOS.ROM
expect_status 26
expect_line " error mapping physical memory!"
expect_registry ErrorCode 0x1a
expect_nothing_left "after a run that loaded the driver"

# a driver that starts but whose device the program does not find (its device has another
# name): 17, and still nothing left. (A driver that cannot start at all is the native tests'
# case: Wine keeps a kernel service that was stopped and deleted without ever running, marked
# for deletion, until its server ends, and no later run could install the driver.)
"$ORBPACK" build "$EXE" "$WORK/OTHER.exe" --driver64 "$BUILD/HALIXOTH.SYS" --driver32 "$BUILD/HALIXOTH.SYS" ||
    fail "orbpack build failed"
EXE_SHIPPED=$EXE
EXE=$WORK/OTHER.exe
run_orbwin BIOS.ROM
expect_status 17
expect_line "- $(say "Error: Loading driver" "错误: 加载驱动程序")"
expect_nothing_left "after a driver whose device did not open"
EXE=$EXE_SHIPPED
rm -f "$WORK/OTHER.exe"

# and the shipped executable loads its driver again afterwards
run_orbwin BIOS.ROM
expect_status 26
expect_nothing_left "after the last run"

e2e_done
