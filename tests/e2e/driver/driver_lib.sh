# shellcheck shell=bash
# Sourced by the driver e2e scripts: the e2e start-up with the test client, and the check that
# a driver left nothing behind.
#   source driver_lib.sh ORBWIN.exe LOADER LANGUAGE halix_probe.exe BUILD_DIR
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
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
