#!/usr/bin/env bash
# The shipped ORBWIN.exe without a simulated board loads the driver it carries, fails at the
# mapping of F0000h (Wine maps no physical memory) and leaves no service, file or directory
# behind, also when the device of the driver it started does not open.
#   shipped_driver.sh ORBWIN.exe LOADER LANGUAGE halix_probe.exe BUILD_DIR
source "$(dirname "$0")/driver_lib.sh" "$@"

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
