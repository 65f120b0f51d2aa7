#!/usr/bin/env bash
# The real drivers loaded by Wine's service manager: a test client of ours checks every refusal
# class and malformed buffer by its error code and that the device still answers, and 50 loads
# and unloads leave nothing behind.
#   driver_loaded.sh ORBWIN.exe LOADER LANGUAGE halix_probe.exe BUILD_DIR
source "$(dirname "$0")/driver_lib.sh" "$@"

cp "$BUILD/$DRIVER.SYS" "$WORK/"
out=$(probe check "$(winpath "$WORK/$DRIVER.SYS")" "$DRIVER") || fail "the loaded $DRIVER refuses otherwise:
$out"
grep -q '^ok: free with none held -> 5$' <<<"$out" || fail "the client did not run its requests:
$out"
rm -f "$WORK/$DRIVER.SYS"

# 50 loads and unloads, in the 64-bit build's run (the 32-bit build makes the same HALIXW64):
# Wine's service manager waits about ten seconds for each new driver process, so they take
# about nine minutes
if [ "$LOADER" = "/usr/lib/wine/wine64" ]; then
    cp "$BUILD/$DRIVER.SYS" "$WORK/"
    out=$(probe cycles "$(winpath "$WORK/$DRIVER.SYS")" "$DRIVER" 50) || fail "load and unload cycles:
$out"
    rm -f "$WORK/$DRIVER.SYS"
    expect_nothing_left "after 50 loads and unloads"
fi

# The 32-bit driver: a 32-bit process in this 64-bit prefix loads HALIXW64 (as the program
# does under WOW64), so HALIXSYS is checked in a 32-bit prefix of its own, with its own server
if [ "$LOADER" = "/usr/lib/wine/wine" ]; then
    PREFIX32=$BUILD/wineprefix32
    (
        set -o pipefail
        export WINEPREFIX=$PREFIX32 WINEARCH=win32
        /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
        "$LOADER" wineboot -i </dev/null >/dev/null 2>&1
        cp "$BUILD/HALIXSYS.SYS" "$WORK/"
        out=$("$LOADER" "$PROBE" check "$("$LOADER" winepath -w "$WORK/HALIXSYS.SYS" 2>/dev/null | tr -d '\r')" HALIXSYS \
            </dev/null 2>&1 | tr -d '\r')
        status=$?
        /usr/lib/wine/wineserver -k >/dev/null 2>&1
        /usr/lib/wine/wineserver -w >/dev/null 2>&1
        rm -f "$WORK/HALIXSYS.SYS"
        grep -q '^ok: free with none held -> 5$' <<<"$out" && [ $status -eq 0 ] && ! grep -q '^FAIL' <<<"$out"
    ) || fail "the loaded HALIXSYS in a 32-bit prefix refuses otherwise"
fi

e2e_done
