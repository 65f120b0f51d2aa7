#!/usr/bin/env bash
# What ships, on a timed part: "ORBWIN.exe NEW.ROM /P /B /N" under Wine on the real clock against
# a 1 MiB and a 4 MiB simulated board with the SPI NOR preset, with /Q and without it (the
# progress lines written to a file, as a script has them), the run's wall time (Wine's start-up
# included) beside the part's own time, the sum of what the board charged per operation in
# ops.log. Goal: wall time at most 1.02 times the part's time, with and without /Q.
#   bench/timed_part.sh [WIN64_BUILD_DIR]   (default: build/win64; the native tools from build/native)
# Environment: SIZES (default "1 4", in MiB); RUNS (timed runs of each, default 3: the median
# wall time is shown, and the load average before and after, as the machine may be shared).
set -euo pipefail

source "$(dirname "$0")/wine_bench.sh" timed_part.sh "${1:-}"
runs=${RUNS:-3}

rom() {  # rom SEED MIB OUT
  cat >"$work/rom.json" <<JSON
{"size": "$(printf '0x%X' $(($2 << 20)))", "pointers32": $([ "$2" -gt 1 ] && echo true || echo false), "filler": $1, "boot_block": {"size": "0x10000", "rom_id": "BRDX1000"},
 "rom_id_module": "BRDX1000", "modules": [{"type": "0x22", "random": [$1, 65536]}]}
JSON
  "$romkit" build "$work/rom.json" "$3" >/dev/null
}

# run TIMING OPTIONS... : flashes a fresh board of that timing; sets wall (seconds) and part_us
run() {
  local timing=$1
  shift
  rm -rf "$work/board"
  "$orbsim" create "$work/board" --rom "$work/OLD.ROM" --rom-id BRDX1000 --timing "$timing" >/dev/null
  local start end
  start=$(date +%s.%N)
  (cd "$work" && ORBWIN_SIMULATE="Z:${work//\//\\}\\board" "$WINE_LOADER" "$exe" NEW.ROM /P /B /N "$@" \
     </dev/null >"$work/out.txt" 2>&1) || { echo "the run failed:"; cat "$work/out.txt"; exit 1; }
  end=$(date +%s.%N)
  cmp -s "$work/board/flash.bin" "$work/NEW.ROM" || { echo "the board does not hold NEW.ROM"; exit 1; }
  wall=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
  part_us=$(sed -n 's/.* \([0-9]*\)us$/\1/p' "$work/board/ops.log" | awk '{ s += $1 } END { print s + 0 }')
}

# median TIMING OPTIONS... : the run RUNS times; sets wall to the median wall time, part_us
median() {
  local walls=()
  for ((i = 0; i < runs; i++)); do
    run "$@"
    walls+=("$wall")
  done
  wall=$(printf '%s\n' "${walls[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); medians of $runs runs; goal: ratio <= 1.02"
printf '%-8s %8s | %-26s | %-26s\n' "" "" "with /Q" "without /Q"
printf '%-8s %8s | %9s %8s %7s | %9s %8s %7s\n' "board" "part s" "untimed s" "wall s" "ratio" "untimed s" "wall s" "ratio"
for mib in ${SIZES:-1 4}; do
  rom 100 "$mib" "$work/OLD.ROM" || { echo "$mib MiB: romkit cannot build the image"; continue; }
  rom 200 "$mib" "$work/NEW.ROM"
  line=""
  part_shown=""
  for quiet in /Q ""; do
    median none $quiet
    untimed=$wall
    median spi-nor $quiet
    part=$(awk -v p="$part_us" 'BEGIN { printf "%.3f", p / 1e6 }')
    part_shown=${part_shown:-$part}
    [ "$part" = "$part_shown" ] || part_shown="$part_shown/$part"  # the same operations either way
    line+=$(awk -v u="$untimed" -v w="$wall" -v p="$part" 'BEGIN { printf " | %9.3f %8.3f %7.4f", u, w, w / p }')
  done
  printf '%-8s %8s%s\n' "${mib} MiB" "$part_shown" "$line"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
