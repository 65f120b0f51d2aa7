#!/usr/bin/env bash
# The layering check against violations planted in a copy of the tree, one per case: each must
# fail it with its own message, and the tree as it is (and a kernel driver that includes only
# the DDK's headers) must pass.
#
#   tests/layering_test.sh SOURCE_DIR
set -u
source_dir=$(cd "${1:-$(dirname "$0")/..}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
pristine=$scratch/pristine
mkdir -p "$pristine"
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$pristine" -xf -
failures=0

# put FILE TEXT: writes a source file of the copy (its folders created)
put() {
    mkdir -p "$(dirname "$1")"
    printf '%s\n' "$2" >"$1"
}

# case NAME BUILDS EXPECTED PLANT: runs the check on a fresh copy changed by PLANT (a command
# run in the copy), reading the link graph of BUILDS ("" for none); EXPECTED is "pass", or a
# text the check's report must hold when it fails
case_() {
    local name=$1 builds=$2 expected=$3 plant=$4 tree=$scratch/case
    rm -rf "$tree"
    cp -a "$pristine" "$tree"
    (cd "$tree" && eval "$plant") || { echo "FAIL $name: the plant did not apply"; failures=$((failures + 1)); return; }
    local report status
    report=$(LAYERING_BUILDS=$builds bash "$tree/tests/layering.sh" "$tree" 2>&1)
    status=$?
    if [ "$expected" = pass ]; then
        if [ $status -eq 0 ]; then echo "ok   $name: passes"; return; fi
        echo "FAIL $name: expected to pass, ended $status:"
    elif [ $status -eq 1 ] && [[ "$report" == *"$expected"* ]]; then
        echo "ok   $name: fails with \"$expected\""
        return
    else
        echo "FAIL $name: expected to fail with \"$expected\", ended $status:"
    fi
    printf '%s\n' "$report" | sed 's/^/    /'
    failures=$((failures + 1))
}

both="native win64"
command -v x86_64-w64-mingw32-g++-posix >/dev/null || both=native

case_ "the tree as it is" "$both" pass ':'
case_ "a kernel driver with the DDK's headers" native pass \
    'put driver/halix_entry.c "#include <ntddk.h>
#include <wdmsec.h>
#include <ntstrsafe.h>
#include \"driver/request_checks.h\""; put driver/request_checks.h "#include <cstdint>"'
case_ "a driver that includes a layer of the program" "" 'driver/halix_entry.c:2 includes platform/session.h' \
    'put driver/halix_entry.c "#include <ntddk.h>
#include \"platform/session.h\""'
case_ "a driver that includes <windows.h>" "" 'includes the win header <windows.h>' \
    'put driver/halix_entry.c "#include <windows.h>"'
case_ "a DDK header outside the driver" "" 'gui/window.cpp:1 includes the ddk header <wdm.h>' \
    'sed -i "1i #include <wdm.h>" gui/window.cpp'
case_ "an include in angle brackets" "" 'rom/checksums.cpp:1 includes update/session.h' \
    'sed -i "1i #include <update/session.h>" rom/checksums.cpp'
case_ "spaces inside the directive" "" 'rom/checksums.cpp:1 includes app/session.h' \
    'sed -i "1i \  #   include   \"app/session.h\"" rom/checksums.cpp'
case_ "a relative include" "" 'base/file_io.cpp:1 includes app/pipeline.h' \
    'sed -i "1i #include \"../app/pipeline.h\"" base/file_io.cpp'
case_ "an include in another letter case" "" 'core/output.cpp:1 includes App/Session.h' \
    'sed -i "1i #include \"App/Session.h\"" core/output.cpp'
case_ "a file two folders down" "" 'rom/lh5/tables/extra.h:1 includes app/session.h' \
    'put rom/lh5/tables/extra.h "#include \"app/session.h\""'
case_ "a file of the ground layer two folders down" "" 'base/detail/more/x.cpp:1 includes rom/checksums.h' \
    'put base/detail/more/x.cpp "#include \"rom/checksums.h\""'
case_ "a file in a folder of no layer" "" 'newlib/helper.cpp lies in no layer' \
    'put newlib/helper.cpp "#include <cstdint>"'
case_ "a file at the top of the tree" "" 'stray.h lies in no layer' 'put stray.h "#pragma once"'
case_ "<Windows.h> outside the Win32 files" "" 'core/output.cpp:1 includes the win header <windows.h>' \
    'sed -i "1i #include <Windows.h>" core/output.cpp'
case_ "<winioctl.h> outside the Win32 files" "" 'platform/halix_client.cpp:1 includes the win header <winioctl.h>' \
    'sed -i "1i #include <winioctl.h>" platform/halix_client.cpp'
case_ "\"windows.h\" in quotes" "" 'update/cmos.cpp:1 includes the win header <windows.h>' \
    'sed -i "1i #include \"windows.h\"" update/cmos.cpp'
case_ "a Windows header two folders down" "" 'options/parse/more/x.h:1 includes the win header <shellapi.h>' \
    'put options/parse/more/x.h "#include <shellapi.h>"'
case_ "a POSIX header in a library" "" 'sim/board.cpp:1 includes the posix header <unistd.h>' \
    'sed -i "1i #include <unistd.h>" sim/board.cpp'
case_ "s->hardware = ..." "" 'update/cmos.cpp sets the session'"'"'s hardware' \
    'echo "void f(platform::Session* s) { s->hardware = nullptr; }" >>update/cmos.cpp'
case_ "an assignment split over two lines" "" 'core/power.cpp sets the session'"'"'s hardware' \
    'printf "void f(S& session) {\n    session.hardware\n        = nullptr;\n}\n" >>core/power.cpp'
case_ "std::exchange of the hardware" "" 'sim/board.cpp sets the session'"'"'s hardware' \
    'echo "void f(S& s) { (void)std::exchange(s.hardware, nullptr); }" >>sim/board.cpp'
case_ "a reference bound to the hardware" "" 'gui/prompts.cpp sets the session'"'"'s hardware' \
    'echo "void f(S& s) { auto& h = s.hardware; h = nullptr; }" >>gui/prompts.cpp'
case_ "a link up the tree" native 'the native build links orbwin_rom (rom/) to orbwin_options (options/)' \
    'echo "target_link_libraries(orbwin_rom PUBLIC orbwin_options)" >>rom/CMakeLists.txt'
case_ "a link cycle across layers" native 'the native build'"'"'s link graph has a cycle' \
    'echo "target_link_libraries(orbwin_base PUBLIC orbwin_update)" >>base/CMakeLists.txt'
case_ "a link cycle inside one layer" native 'the native build'"'"'s link graph has a cycle' \
    'echo "target_link_libraries(orbwin_gui_pages PUBLIC orbwin_gui_logic)" >>gui/pages/CMakeLists.txt'
if [[ "$both" == *win64* ]]; then
    case_ "a link cycle of the Windows build only" win64 'the win64 build'"'"'s link graph has a cycle' \
        'sed -i "s/^  target_link_libraries(orbwin_gui_pages_win32 PUBLIC orbwin_gui_pages /&orbwin_gui /" gui/pages/CMakeLists.txt'
fi
case_ "a table that reaches back up" "" 'the table'"'"'s layers reach back up' \
    'sed -i "s/^    \[base\]=\"std | base os\"$/    [base]=\"std | base os update\"/" tests/layering.sh && grep -q "base os update" tests/layering.sh'

if [ $failures -ne 0 ]; then
    echo "layering_test: $failures case(s) wrong" >&2
    exit 1
fi
echo "layering_test: every planted violation fails the check"
