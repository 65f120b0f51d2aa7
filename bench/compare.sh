#!/usr/bin/env bash
# Expansion and analysis figures side by side, measured in one run: ExpandStream against lhasa
# and bsdtar on the same lh5 streams (16 MiB of x86-like code, 4 MiB of mixed data), and the
# analysis of a 32 MiB ROM image with 1280 modules against reading that file.
#   bench/compare.sh [BUILD_DIR]        (default: build/bench, a Release -O2 build of its own)
# Environment: RUNS (command timings per tool, default 10), REPETITIONS (Google Benchmark
# repetitions, default 5), JOBS (build jobs, default 4). Every figure is a median.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
runs=${RUNS:-10}
repetitions=${REPETITIONS:-5}

for tool in lhasa bsdtar; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is not installed (scripts/setup)" >&2; exit 1; }
done

echo "== building in $build (Release, -O2)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build "$build" --parallel "${JOBS:-4}" --target expand_benchmark orbwin_bench_tool >/dev/null
benchmark=$build/bench/expand_benchmark
benchtool=$build/bench/orbwin_bench_tool

data=$build/bench-data
mkdir -p "$data"
echo "== writing the data to $data"
"$benchtool" write "$data"

# every program must give back the bytes that were encoded before its time counts
for set in code mixed; do
  lhasa -pq "$data/$set.lzh" | cmp -s - "$data/$set.bin" || { echo "lhasa expands $set.lzh wrongly" >&2; exit 1; }
  bsdtar -xOf "$data/$set.lzh" | cmp -s - "$data/$set.bin" || { echo "bsdtar expands $set.lzh wrongly" >&2; exit 1; }
  "$benchtool" expand "$data/$set.stream" | cmp -s - "$data/$set.bin" || { echo "ExpandStream expands $set.stream wrongly" >&2; exit 1; }
done

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- in-process figures (Google Benchmark) ----
echo "== Google Benchmark, $repetitions repetitions"
"$benchmark" --data "$data" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
  --benchmark_out="$data/benchmark.csv" --benchmark_out_format=csv 2>&1 | grep -E '_median|^Benchmark|^---' || true

# seconds of the median of one benchmark: wall time, or with "cpu" the processor time
benchmark_seconds() {
  awk -F, -v name="\"$1/real_time_median\"" -v column=$([ "${2:-}" = cpu ] && echo 4 || echo 3) '
    $1 == name { t = $column; u = $5; gsub(/"/, "", u)
                 f = (u == "ns") ? 1e-9 : (u == "us") ? 1e-6 : (u == "ms") ? 1e-3 : 1
                 printf "%.9f\n", t * f }' "$data/benchmark.csv"
}

# ---- the programs as commands ----
declare -A command_seconds command_cpu
time_commands() {  # label=command pairs; medians into command_seconds[label], user + system means into command_cpu
  local set=$1; shift
  if command -v hyperfine >/dev/null; then
    local args=() labels=()
    for pair in "$@"; do labels+=("${pair%%=*}"); args+=("${pair#*=}"); done
    hyperfine -N --warmup 2 --runs "$runs" --export-csv "$data/commands-$set.csv" "${args[@]}" >/dev/null
    local i=0
    while IFS=, read -r _ _ _ median user system _; do
      command_seconds[$set/${labels[$i]}]=$median
      command_cpu[$set/${labels[$i]}]=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.9f\n", u + s }')
      i=$((i + 1))
    done < <(tail -n +2 "$data/commands-$set.csv")
  else
    for pair in "$@"; do
      local label=${pair%%=*} cmd=${pair#*=} times=()
      for ((k = 0; k < runs + 2; k++)); do
        local t0 t1
        t0=$(date +%s%N)
        $cmd >/dev/null
        t1=$(date +%s%N)
        ((k >= 2)) && times+=($((t1 - t0)))
      done
      command_seconds[$set/$label]=$(printf '%s\n' "${times[@]}" | sort -n |
        awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.9f\n", m / 1e9 }')
    done
  fi
}

timer=$(command -v hyperfine >/dev/null && echo "hyperfine, $runs runs" || echo "a shell loop, $runs runs")
echo "== the programs as commands ($timer each, output to /dev/null)"
for set in code mixed; do
  time_commands "$set" \
    "orbwin=$benchtool expand $data/$set.stream" \
    "lhasa=lhasa -pq $data/$set.lzh" \
    "bsdtar=bsdtar -xOf $data/$set.lzh"
done

load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- the table ----
mib() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%8.1f", b / s / 1048576 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }
size() { stat -c %s "$1"; }

code_bytes=$(size "$data/code.bin")
mixed_bytes=$(size "$data/mixed.bin")
image_bytes=$(size "$data/image.rom")
expand_code=$(benchmark_seconds BM_ExpandCode)
expand_mixed=$(benchmark_seconds BM_ExpandMixed)
analyse=$(benchmark_seconds BM_AnalyseRomImage)
read_file=$(benchmark_seconds BM_ReadRomFile)

echo
echo "== expansion, MiB/s of expanded data (medians)"
printf '%-48s %14s %14s\n' "" "x86-like code" "mixed data"
printf '%-48s %14s %14s\n' "" "(16 MiB)" "(4 MiB)"
printf '%-48s %14s %14s\n' "ExpandStream, in the process" "$(mib "$code_bytes" "$expand_code")" "$(mib "$mixed_bytes" "$expand_mixed")"
printf '%-48s %14s %14s\n' "ExpandStream, as a command (orbwin_bench_tool)" \
  "$(mib "$code_bytes" "${command_seconds[code/orbwin]}")" "$(mib "$mixed_bytes" "${command_seconds[mixed/orbwin]}")"
printf '%-48s %14s %14s\n' "lhasa -pq" "$(mib "$code_bytes" "${command_seconds[code/lhasa]}")" "$(mib "$mixed_bytes" "${command_seconds[mixed/lhasa]}")"
printf '%-48s %14s %14s\n' "bsdtar -xOf" "$(mib "$code_bytes" "${command_seconds[code/bsdtar]}")" "$(mib "$mixed_bytes" "${command_seconds[mixed/bsdtar]}")"
echo
echo "== analysis of the 32 MiB image with 1280 modules"
printf '%-48s %10.2f ms %8s MiB/s\n' "AnalyseRomImage" "$(awk -v s="$analyse" 'BEGIN { print s * 1000 }')" "$(mib "$image_bytes" "$analyse")"
printf '%-48s %10.2f ms %8s MiB/s\n' "reading the file" "$(awk -v s="$read_file" 'BEGIN { print s * 1000 }')" "$(mib "$image_bytes" "$read_file")"
echo
echo "== ratios"
echo "expansion / bsdtar, 16 MiB of code:  $(ratio "$expand_code" "${command_seconds[code/bsdtar]}")   (goal >= 3; as commands: $(ratio "${command_seconds[code/orbwin]}" "${command_seconds[code/bsdtar]}"), goal >= 2)"
echo "expansion / bsdtar, mixed data:      $(ratio "$expand_mixed" "${command_seconds[mixed/bsdtar]}")   (goal >= 3; as commands: $(ratio "${command_seconds[mixed/orbwin]}" "${command_seconds[mixed/bsdtar]}"), goal >= 2)"
echo "analysis time / read time:           $(awk -v a="$analyse" -v r="$read_file" 'BEGIN { printf "%.2f", a / r }')   (goal <= 2)"
if [ -n "${command_cpu[code/bsdtar]:-}" ]; then
  # processor time (user + system): what a loaded machine disturbs least
  echo
  echo "== ratios of processor time (in process: Google Benchmark's CPU time; commands: user + system)"
  echo "expansion / bsdtar, 16 MiB of code:  $(ratio "$(benchmark_seconds BM_ExpandCode cpu)" "${command_cpu[code/bsdtar]}")   (as commands: $(ratio "${command_cpu[code/orbwin]}" "${command_cpu[code/bsdtar]}"))"
  echo "expansion / bsdtar, mixed data:      $(ratio "$(benchmark_seconds BM_ExpandMixed cpu)" "${command_cpu[mixed/bsdtar]}")   (as commands: $(ratio "${command_cpu[mixed/orbwin]}" "${command_cpu[mixed/bsdtar]}"))"
fi
echo
echo "load average before: $load_before, after: $load_after ($(nproc) processors)"
