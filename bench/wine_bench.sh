# Shared by the benchmarks of the shipped executable under Wine against simulated boards:
# sourced with the script's name and its first argument, it sets root, win, exe, romkit and
# orbsim, checks that they are built, makes the work directory (removed at exit) and starts
# the benchmarks' own Wine prefix.
#   source bench/wine_bench.sh NAME [WIN64_BUILD_DIR]
bench_name=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
win=${2:-}
win=${win:-$root/build/win64}
exe=$win/ORBWIN.exe
romkit=$root/build/native/tools/romkit
orbsim=$root/build/native/tools/orbsim/orbsim
for file in "$exe" "$romkit" "$orbsim"; do
  [ -x "$file" ] || [ -f "$file" ] || { echo "$bench_name: $file is not built" >&2; exit 1; }
done

work=$(mktemp -d)
source "$root/scripts/wine_env.sh"
wine_env_at_exit "rm -rf '$work'"
wine_env_start "$win/wineprefix-bench"
