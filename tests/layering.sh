#!/usr/bin/env bash
# Checks that the libraries keep their layers: each folder includes only its own headers and
# those of the folders below it, nothing below app/ includes app/, the ROM model sees nothing
# but the base layer, <windows.h> stays in the Win32 adapters, and only the hardware backend's
# opener sets session.hardware.
#
#   tests/layering.sh SOURCE_DIR
set -u
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
failures=0

fail() {
    echo "layering: $*" >&2
    failures=$((failures + 1))
}

# the folders each folder's files may include, itself first
declare -A allowed=(
    [os]="os"
    [driver]="driver"
    [base]="base os"
    [options]="options base os"
    [rom]="rom base"
    [core]="core options base os"
    [platform]="platform core rom options base os"
    [update]="update platform core rom options base os"
    [gui]="gui update platform core rom options base os"
    [gui/pages]="gui update platform core rom options base os"
    [app]="app gui update platform core rom options base os"
    [sim]="sim platform core rom options base os"
    [tools/romkit]="tools/romkit rom base"
    [tools/orbsim]="tools/orbsim app sim platform core rom options base os"
    [tools/orbpack]="tools/orbpack tools/romkit options rom base os"
)

# the folder an include names: "tools/romkit/x.h" -> tools/romkit, "rom/x.h" -> rom
included_folder() {
    case $1 in
    tools/*) echo "${1%/*}" ;;
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
    esac
}

for folder in "${!allowed[@]}"; do
    [ -d "$folder" ] || continue
    while IFS= read -r file; do
        while IFS= read -r line; do
            target=${line#*\"}
            target=${target%%\"*}
            dir=$(included_folder "$target")
            [ -n "$dir" ] || continue
            ok=0
            for a in ${allowed[$folder]}; do
                [ "$dir" = "$a" ] && ok=1
            done
            # the Windows entry picks the hardware backend: the simulator's is one of them
            [ "$file" = "app/main_win32.cpp" ] && [ "$dir" = "sim" ] && ok=1
            [ $ok -eq 1 ] || fail "$file includes \"$target\" ($folder/ may include ${allowed[$folder]})"
        done < <(grep -E '^\s*#\s*include\s+"' "$file")
    done < <(find "$folder" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \))
done

# app/ is included by app/ and by the harnesses that run whole programs (tests, benchmarks,
# fuzz targets, orbsim's estimate), by nothing else
while IFS= read -r hit; do
    file=${hit%%:*}
    case $file in
    app/* | tests/* | bench/* | fuzz/* | tools/orbsim/estimate.cpp) ;;
    *) fail "$file includes app/: ${hit#*:}" ;;
    esac
done < <(grep -rnE '^\s*#\s*include\s+"app/' --include='*.h' --include='*.cpp' --exclude-dir=build --exclude-dir=.git . | sed 's|^\./||')

# <windows.h> only in the Win32 adapter, the Windows entry, the GUI, its Win32 tests, the GUI
# test driver and the driver's test client
while IFS= read -r file; do
    case $file in
    os/win32_* | app/main_win32.cpp | gui/* | tests/os/win32_* | tests/gui/pages/win32/* | tests/e2e/gui/* | tests/e2e/driver/*) ;;
    *) fail "$file includes <windows.h>" ;;
    esac
done < <(grep -rlE '^\s*#\s*include\s+<windows\.h>' --include='*.h' --include='*.cpp' --exclude-dir=build --exclude-dir=.git . | sed 's|^\./||')

# the hardware backend is set in one place of the program
while IFS= read -r hit; do
    file=${hit%%:*}
    [ "$file" = "platform/driver.cpp" ] || fail "$file sets the session's hardware: ${hit#*:}"
done < <(grep -rnE '\.hardware\s*=[^=]' --include='*.h' --include='*.cpp' \
    app base core gui options os platform rom sim update tools 2>/dev/null)

# no library links back up the tree through a repeated link group
if grep -rn 'LINK_INTERFACE_MULTIPLICITY' --include=CMakeLists.txt . >/dev/null; then
    fail "a library repeats its link group (LINK_INTERFACE_MULTIPLICITY)"
fi

if [ $failures -ne 0 ]; then
    echo "layering: $failures rule(s) broken" >&2
    exit 1
fi
echo "layering: every include keeps to the layers"
