#!/usr/bin/env bash
# Checks that the libraries keep their layers, whatever the spelling of what breaks them:
# - every source file of the tree, at any depth, belongs to a layer of the table below;
# - a layer's files include only the layers the table allows it (in quotes or angle brackets,
#   relative or not, in any letter case), and only the kinds of system header it allows
#   (Windows headers only in the Win32 files, the DDK's only in the kernel driver);
# - the table itself is a tree: no layer reaches back up through another;
# - the link graph that CMake builds (cmake --graphviz, for the native build and, when its
#   compiler is installed, the 64-bit Windows build) links no layer to one it may not include,
#   and has no cycle;
# - only the hardware backend's opener sets the session's hardware.
#
#   tests/layering.sh SOURCE_DIR
# Environment: LAYERING_BUILDS, the builds whose link graph is read ("native win64" when unset,
# none when empty; "win64" is skipped with a note when its compiler is missing).
set -u
set -f  # the table's patterns and "*" are data, not file names
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
failures=0

fail() {
    echo "layering: $*" >&2
    failures=$((failures + 1))
}

# ---- the table ----

# Each layer: the kinds of system header its files may include, then "|", then the layers they
# may include, itself first. A subfolder belongs to the layer of its nearest folder in the
# table. "*" is any layer (the harnesses that run whole programs). Header kinds: std (the C and
# C++ standard libraries), lib (the libraries the build uses: nlohmann, GoogleTest, benchmark),
# posix (native-only harnesses), ddk (the kernel driver's kit).
declare -A layers=(
    [os]="std | os"
    [base]="std | base os"
    [options]="std | options base os"
    [rom]="std | rom base"
    [core]="std | core options base os"
    [platform]="std | platform core rom options base os"
    [update]="std | update platform core rom options base os"
    [gui]="std | gui update platform core rom options base os"
    [app]="std lib | app gui update platform core rom options base os resources"
    [sim]="std lib | sim platform core rom options base os"
    [driver]="std ddk | driver"
    [resources]="std | resources"
    [tools/romkit]="std lib | tools/romkit rom base"
    [tools/orbsim]="std lib | tools/orbsim sim platform core rom options base os"
    [tools/orbpack]="std lib | tools/orbpack tools/romkit options rom base os"
    [tests]="std lib posix | *"
    [bench]="std lib posix | *"
    [fuzz]="std lib posix | *"
)

# files that may include one layer more than their own: the Windows entry picks the hardware
# backend (the simulator's is one of them); orbsim's estimate runs the whole program
declare -A file_layers=(
    [app/main_win32.cpp]="sim"
    [tools/orbsim/estimate.cpp]="app"
)

# the Win32 adapter, the Windows entry, the GUI, their Win32 tests, the GUI test driver and the
# driver's test client: the only files that include Windows headers
win32_files=('os/win32_*' app/main_win32.cpp 'gui/*' 'tests/os/win32_*' 'tests/gui/pages/win32/*' 'tests/e2e/gui/*'
    'tests/e2e/driver/*')

std_headers=" algorithm any array atomic barrier bit bitset cassert ccomplex cctype cerrno cfenv cfloat
    charconv chrono cinttypes ciso646 climits clocale cmath codecvt compare complex concepts
    condition_variable coroutine csetjmp csignal cstdarg cstdbool cstddef cstdint cstdio cstdlib
    cstring ctgmath ctime cuchar cwchar cwctype deque exception execution expected filesystem
    flat_map flat_set format forward_list fstream functional future generator initializer_list
    iomanip ios iosfwd iostream istream iterator latch limits list locale map mdspan memory
    memory_resource mutex new numbers numeric optional ostream print queue random ranges ratio
    regex scoped_allocator semaphore set shared_mutex source_location span spanstream sstream
    stack stacktrace stdexcept stop_token streambuf string string_view syncstream system_error
    thread tuple type_traits typeindex typeinfo unordered_map unordered_set utility valarray
    variant vector version
    assert.h complex.h ctype.h errno.h fenv.h float.h inttypes.h iso646.h limits.h locale.h
    math.h setjmp.h signal.h stdalign.h stdarg.h stdatomic.h stdbool.h stddef.h stdint.h stdio.h
    stdlib.h stdnoreturn.h string.h tgmath.h threads.h time.h uchar.h wchar.h wctype.h "

# the kind of a system header (its name in lower case); what is no other kind is a Windows
# header (or another system's, which the portable code may not include either)
header_kind() {
    case $1 in
    nlohmann/* | gtest/* | gmock/* | benchmark/*) kind=lib ;;
    ntddk.h | ntifs.h | wdm.h | wdm?*.h | ntstrsafe.h | wdf*.h | ddk/* | km/*) kind=ddk ;;
    unistd.h | fcntl.h | sys/* | dirent.h | dlfcn.h | pthread.h | poll.h | spawn.h | termios.h) kind=posix ;;
    *)
        if [[ "$std_headers" == *[[:space:]]"$1"[[:space:]]* ]]; then kind=std; else kind=win; fi
        ;;
    esac
}

# ---- paths ----

# "a/./b/../c" -> "a/c" in path; ".." left over at the front when it leaves the tree
normalize() {
    local part out=() IFS=/
    for part in $1; do
        case $part in
        '' | .) ;;
        ..) if [ ${#out[@]} -gt 0 ] && [ "${out[-1]}" != .. ]; then unset 'out[-1]'; else out+=(..); fi ;;
        *) out+=("$part") ;;
        esac
    done
    path="${out[*]}"
}

# the layer of a path of the tree (in lower case): its nearest folder in the table, else empty
layer_of() {
    local p=${1,,}
    layer=
    while [[ "$p" == */* ]]; do
        p=${p%/*}
        if [ -n "${layers[$p]+x}" ]; then
            layer=$p
            return
        fi
    done
}

top_folders=" $(for key in "${!layers[@]}"; do echo "${key%%/*}"; done | sort -u | tr '\n' ' ') "

# what an include names: a file of the tree (included=path) or a system header (system=name)
resolve() {
    local file=$1 target=${2//\\//} quoted=$3 dir=.
    [[ "$file" == */* ]] && dir=${file%/*}
    included= system=
    if [ "$quoted" = 1 ]; then
        normalize "$dir/$target"
        if [ -e "$path" ] || [[ "$target" == .* ]]; then included=$path; return; fi
        case $file in tests/* | fuzz/*)
            normalize "tests/$target"
            if [ -e "$path" ]; then included=$path; return; fi ;;
        esac
    fi
    normalize "$target"
    local top=${path%%/*}
    if [ -e "$path" ] || [[ "$target" == .* ]] || { [[ "$path" == */* ]] && [[ "$top_folders" == *" ${top,,} "* ]]; }; then
        included=$path
    else
        system=${target,,}
    fi
}

is_win32_file() {
    local pattern
    for pattern in "${win32_files[@]}"; do
        # shellcheck disable=SC2053
        [[ "$1" == $pattern ]] && return 0
    done
    return 1
}

# ---- the files and their includes ----

mapfile -t files < <(find . \( -path ./build -o -path ./.git \) -prune -o -type f \( -iname '*.h' -o -iname '*.hh' \
    -o -iname '*.hpp' -o -iname '*.hxx' -o -iname '*.inc' -o -iname '*.ipp' -o -iname '*.c' -o -iname '*.cc' \
    -o -iname '*.cpp' -o -iname '*.cxx' \) -print | sed 's|^\./||' | sort)

declare -A file_layer
for file in "${files[@]}"; do
    layer_of "$file"
    if [ -z "$layer" ]; then
        fail "$file lies in no layer of the table"
        continue
    fi
    file_layer[$file]=$layer
done

while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    directive=${rest#*:}
    [ -n "${file_layer[$file]+x}" ] || continue
    own=${file_layer[$file]}
    rule=${layers[$own]}
    kinds=" ${rule%%|*} "
    allowed=" ${rule#*|} ${file_layers[$file]:-} "
    if [[ "$directive" =~ \<([^\>]*)\> ]]; then
        resolve "$file" "${BASH_REMATCH[1]}" 0
    elif [[ "$directive" =~ \"([^\"]*)\" ]]; then
        resolve "$file" "${BASH_REMATCH[1]}" 1
    else
        continue  # an include through a macro
    fi
    if [ -n "$included" ]; then
        if [[ "$included" == ..* ]]; then
            fail "$file:$line includes $included, outside the tree"
            continue
        fi
        layer_of "$included"
        [ -n "$layer" ] || layer=${included,,}
        [[ "$allowed" == *" * "* ]] && continue
        [[ "$allowed" == *" $layer "* ]] || fail "$file:$line includes $included ($own/ may include ${rule#*| })"
    else
        header_kind "$system"
        [ "$kind" = win ] && is_win32_file "$file" && continue
        [[ "$kinds" == *" $kind "* ]] || fail "$file:$line includes the $kind header <$system> ($own/ may include ${rule%% |*})"
    fi
done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "${files[@]}" /dev/null)

# ---- the table is a tree ----

edges=()
for key in "${!layers[@]}"; do
    for to in ${layers[$key]#*|}; do
        [ "$to" = "$key" ] || [ "$to" = "*" ] || edges+=("$key $to")
    done
done
if ! printf '%s\n' "${edges[@]}" | tsort >/dev/null 2>&1; then
    fail "the table's layers reach back up: $(printf '%s\n' "${edges[@]}" | tsort 2>&1 >/dev/null | tr '\n' ' ')"
fi

# ---- the link graph ----

# every target the build defines belongs to the layer of its first source (read from CMake's file API)
check_link_graph() {
    local name=$1 build=$2
    shift 2
    mkdir -p "$build/.cmake/api/v1/query"
    touch "$build/.cmake/api/v1/query/codemodel-v2"
    if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" --graphviz="$build/links.dot" \
        >"$build/configure.log" 2>&1; then
        fail "the $name build does not configure: $(tail -n 5 "$build/configure.log")"
        return
    fi
    declare -A target_layer=() target_extra=()
    local reply target source replies
    set +f
    replies=("$build"/.cmake/api/v1/reply/target-*.json)
    set -f
    for reply in "${replies[@]}"; do
        target=$(sed -n 's/^\t"name" : "\(.*\)",$/\1/p' "$reply")
        source=$(awk '/^\t"sources" :/ { in_sources = 1 } in_sources && /"path" :/ {
            sub(/.*"path" : "/, ""); sub(/",?$/, ""); print; exit }' "$reply")
        [ -n "$target" ] && [ -n "$source" ] && [[ "$source" != /* ]] || continue
        layer_of "$source"
        [ -n "$layer" ] || continue
        target_layer[$target]=$layer
        target_extra[$target]=${file_layers[$source]:-}
    done
    local links from to
    links=$(sed -nE 's|^.*"node[0-9]+" -> "node[0-9]+".*// ([^ ]+) -> ([^ ]+)$|\1 \2|p' "$build/links.dot")
    if [ -z "$links" ]; then
        fail "the $name build's link graph is empty"
        return
    fi
    while read -r from to; do
        [ -n "${target_layer[$from]+x}" ] && [ -n "${target_layer[$to]+x}" ] || continue
        local rule=${layers[${target_layer[$from]}]}
        [[ " ${rule#*|} " == *" * "* ]] && continue
        [[ " ${rule#*|} ${target_extra[$from]} " == *" ${target_layer[$to]} "* ]] ||
            fail "the $name build links $from (${target_layer[$from]}/) to $to (${target_layer[$to]}/)"
    done <<<"$links"
    if ! tsort <<<"$links" >/dev/null 2>&1; then
        fail "the $name build's link graph has a cycle: $(tsort <<<"$links" 2>&1 >/dev/null | tr '\n' ' ')"
    fi
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for build in ${LAYERING_BUILDS-native win64}; do
    case $build in
    native) check_link_graph native "$scratch/native" ;;
    win64)
        if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
            check_link_graph win64 "$scratch/win64" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-x86_64.cmake"
        else
            echo "layering: no 64-bit Windows compiler: its link graph is not read" >&2
        fi
        ;;
    *) fail "no build named $build" ;;
    esac
done

# ---- the hardware backend is set in one place of the program ----

# an assignment to a member hardware (also across lines), an exchange or swap of it, its address
# or a reference bound to it
setter='(\.|->)\s*hardware\s*(=(?!=)|\{)|\b(exchange|swap)\s*\([^,;]*\bhardware\b|(?<![&\w)\]])&(?!&)\s*[\w\]\[)(.>*-]*(\.|->)\s*hardware\b(?!\s*\()|&\s*\w+\s*=\s*[\w.>-]*(\.|->)\s*hardware\s*;'
for file in "${files[@]}"; do
    [ -n "${file_layer[$file]+x}" ] || continue
    [[ " ${layers[${file_layer[$file]}]#*|} " == *" * "* ]] && continue
    [ "$file" = platform/driver.cpp ] && continue
    if grep -qPz "$setter" "$file"; then
        fail "$file sets the session's hardware: $(grep -oPz "$setter" "$file" | tr '\0\n' '  ')"
    fi
done

if [ $failures -ne 0 ]; then
    echo "layering: $failures rule(s) broken" >&2
    exit 1
fi
echo "layering: every include and link keeps to the layers"
