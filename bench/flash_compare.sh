#!/usr/bin/env bash
# The whole flashing run beside flashrom, each timed as a whole process with /usr/bin/time -v:
# orbwin_flash_bench runs "ORBWIN.exe NEW.ROM /P /B /N" (FakeSystem, a simulated 16 MiB board
# with 64 KiB blocks, no chip latency) in one process; flashrom writes and verifies the same
# 16 MiB image to its dummy programmer emulating a W25Q128FV, whose image file holds the old
# BIOS beforehand as the simulated board's flash does.
#   bench/flash_compare.sh [BUILD_DIR]   (default: build/bench, a Release -O2 build of its own)
# Environment: RUNS (timed runs of each program after one untimed run, default 1; with more,
# the run of median wall time is reported).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
runs=${RUNS:-1}

for tool in flashrom /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "flash_compare.sh: $tool is not installed (scripts/setup)" >&2; exit 1; }
done

echo "== building in $build (Release, -O2)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build "$build" --target orbwin_flash_bench >/dev/null
bench=$build/bench/orbwin_flash_bench

data=$build/flash-data
mkdir -p "$data"
echo "== writing OLD.ROM and NEW.ROM (16 MiB each) to $data"
"$bench" write "$data"
flash_size=$(stat -c %s "$data/NEW.ROM")

# timed CMD... : runs the command under /usr/bin/time -v; the report in $data/time.txt
timed() {
  /usr/bin/time -v -o "$data/time.txt" "$@" >"$data/out.txt" 2>&1 || {
    echo "failed: $*" >&2
    cat "$data/out.txt" "$data/time.txt" >&2
    exit 1
  }
}
# seconds and kilobytes of the last report
wall_seconds() {
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$data/time.txt"
}
peak_kb() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$data/time.txt"; }

# measure LABEL CMD... : RUNS timed runs after one untimed one; keeps the median run's figures
declare -A wall peak
measure() {
  local label=$1; shift
  local results=()
  for ((k = 0; k <= runs; k++)); do
    [ "$label" = flashrom ] && cp "$data/OLD.ROM" "$data/chip.bin"
    timed "$@"
    if [ "$label" = flashrom ]; then
      grep -q "VERIFIED" "$data/out.txt" || { cat "$data/out.txt" >&2; echo "flashrom did not verify" >&2; exit 1; }
      cmp -s "$data/chip.bin" "$data/NEW.ROM" || { echo "flashrom's chip does not hold NEW.ROM" >&2; exit 1; }
    fi
    ((k == 0)) && continue
    results+=("$(wall_seconds) $(peak_kb)")
  done
  local median
  median=$(printf '%s\n' "${results[@]}" | sort -n | sed -n "$(((${#results[@]} + 1) / 2))p")
  wall[$label]=${median% *}
  peak[$label]=${median#* }
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "== orbwin_flash_bench run (NEW.ROM /P /B /N), $runs timed run(s)"
measure orbwin "$bench" run "$data"
cp "$data/out.txt" "$data/orbwin.txt"
cat "$data/orbwin.txt"
echo "== flashrom -p dummy:emulate=W25Q128FV,image=chip.bin -w NEW.ROM, $runs timed run(s)"
measure flashrom flashrom -p "dummy:emulate=W25Q128FV,image=$data/chip.bin" -w "$data/NEW.ROM"
grep -E "^Found|VERIFIED" "$data/out.txt"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }'; }
echo
echo "== whole processes, /usr/bin/time -v"
printf '%-26s %12s %16s %26s\n' "" "wall (s)" "peak RSS (MB)" "peak less chip / flash size"
chip_kb=$((flash_size / 1024))
printf '%-26s %12.3f %16s %26s\n' "orbwin_flash_bench" "${wall[orbwin]}" "$(mb "${peak[orbwin]}")" \
  "$(awk -v p="${peak[orbwin]}" -v c="$chip_kb" 'BEGIN { printf "%.2f", (p - c) / c }')"
printf '%-26s %12.3f %16s %26s\n' "flashrom (dummy)" "${wall[flashrom]}" "$(mb "${peak[flashrom]}")" \
  "$(awk -v p="${peak[flashrom]}" -v c="$chip_kb" 'BEGIN { printf "%.2f", p / c }') (whole)"
echo
echo "== goals"
awk -v a="${wall[orbwin]}" -v b="${wall[flashrom]}" \
  'BEGIN { printf "wall time / flashrom wall time:    %.3f   (goal <= 0.1)\n", a / b }'
grep -F "block calls" "$data/orbwin.txt" | sed 's/^block calls */SMI block calls:                    /; s/$/   (goal: exactly the minimum)/'
awk -v p="${peak[orbwin]}" -v c="$chip_kb" \
  'BEGIN { printf "(peak RSS - chip storage) / flash: %.2f    (goal <= 3)\n", (p - c) / c }'
echo
echo "SMI block calls count the flash service's erase, write and read calls from the passes on;"
echo "their minimum is one per erase block (erase) plus one per KB for the read that keeps the old"
echo "contents before the erase, for the write and for the verify pass. The chip storage is the"
echo "simulated chip's 16 MiB of contents."
echo "load average before: $load_before, after: $load_after ($(nproc) processors)"
