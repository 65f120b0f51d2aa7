#!/usr/bin/env bash
# Both kernel drivers are native-subsystem images that import from ntoskrnl.exe and hal.dll
# only, enter at DriverEntry, carry a test signature, and have no section both writable and
# executable (what memory integrity asks of a driver).
#   driver_imports.sh BUILD_DIR
set -u
build=$1
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
for sys in "$build/HALIXW64.SYS" "$build/HALIXSYS.SYS"; do
    name=$(basename "$sys")
    [ -s "$sys" ] || { fail "$name is missing"; continue; }
    headers=$(x86_64-w64-mingw32-objdump -p "$sys") || { fail "objdump cannot read $name"; continue; }
    dlls=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers" | sort -u)
    [ -n "$dlls" ] || fail "$name imports nothing"
    for dll in $dlls; do
        case $dll in
        ntoskrnl.exe | hal.dll) ;;
        *) fail "$name imports $dll" ;;
        esac
    done
    grep -q 'Subsystem.*(NT native)' <<<"$headers" || fail "$name is not a native-subsystem image"
    case $name in
    HALIXW64.SYS) grep -q 'file format pei-x86-64' <<<"$headers" || fail "$name is not a 64-bit image" ;;
    HALIXSYS.SYS) grep -q 'file format pei-i386' <<<"$headers" || fail "$name is not a 32-bit image" ;;
    esac
    # the entry point is DriverEntry's address
    entry=$(awk '/^AddressOfEntryPoint/ {print $2}' <<<"$headers")
    symbol=$(x86_64-w64-mingw32-nm "$build/driver/${name%.SYS}/${name%.SYS}.unsigned.sys" 2>/dev/null |
        awk '$3 == "DriverEntry" || $3 == "_DriverEntry@8" {print $1}')
    base=$(awk '/^ImageBase/ {print $2}' <<<"$headers")
    [ -n "$symbol" ] && [ $((16#$symbol - 16#$base)) -eq $((16#$entry)) ] || fail "$name does not enter at DriverEntry"
    # no section writable and executable at once
    x86_64-w64-mingw32-objdump -h "$sys" | awk 'NR > 5 && /^ *[0-9]/ {name = $2; getline; if ($0 ~ /CODE/ && $0 !~ /READONLY/) print name}' |
        while read -r section; do echo "FAIL: $name: section $section is writable code" >&2; exit 1; done || failures=$((failures + 1))
    osslsigncode verify -CAfile "$build/driver-signing/test-signing.crt" -in "$sys" >/dev/null 2>&1 || fail "$name is not signed"
done
[ "$failures" -eq 0 ] || exit 1
echo "all checks passed"
