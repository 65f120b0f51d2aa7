#!/usr/bin/env bash
# What ships, on a timed part: "ORBWIN.exe NEW.ROM /P /B /N" under Wine on the real clock against
# a 1 MiB and a 4 MiB simulated board with the SPI NOR preset, the run's wall time (Wine's
# start-up included) beside the part's own time, the sum of what the board charged per
# operation in ops.log. Goal: wall time at most 1.02 times the part's time.
#   bench/timed_part.sh [WIN64_BUILD_DIR]   (default: build/win64; the native tools from build/native)
# Environment: SIZES (default "1 4", in MiB).
set -euo pipefail

source "$(dirname "$0")/wine_bench.sh" timed_part.sh "${1:-}"

rom() {  # rom SEED MIB OUT
  cat >"$work/rom.json" <<JSON
{"size": "$(printf '0x%X' $(($2 << 20)))", "pointers32": $([ "$2" -gt 1 ] && echo true || echo false), "filler": $1, "boot_block": {"size": "0x10000", "rom_id": "BRDX1000"},
 "rom_id_module": "BRDX1000", "modules": [{"type": "0x22", "random": [$1, 65536]}]}
JSON
  "$romkit" build "$work/rom.json" "$3" >/dev/null
}

# run TIMING : flashes a fresh board of that timing; sets wall (seconds) and part_us
run() {
  rm -rf "$work/board"
  "$orbsim" create "$work/board" --rom "$work/OLD.ROM" --rom-id BRDX1000 --timing "$1" >/dev/null
  local start end
  start=$(date +%s.%N)
  (cd "$work" && ORBWIN_SIMULATE="Z:${work//\//\\}\\board" "$WINE_LOADER" "$exe" NEW.ROM /P /B /N /Q \
     </dev/null >"$work/out.txt" 2>&1) || { echo "the run failed:"; cat "$work/out.txt"; exit 1; }
  end=$(date +%s.%N)
  cmp -s "$work/board/flash.bin" "$work/NEW.ROM" || { echo "the board does not hold NEW.ROM"; exit 1; }
  wall=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
  part_us=$(sed -n 's/.* \([0-9]*\)us$/\1/p' "$work/board/ops.log" | awk '{ s += $1 } END { print s + 0 }')
}

printf '%-8s %14s %12s %12s %8s %s\n' "board" "untimed wall" "wall s" "part s" "ratio" "(goal <= 1.02)"
for mib in ${SIZES:-1 4}; do
  rom 100 "$mib" "$work/OLD.ROM" || { echo "$mib MiB: romkit cannot build the image"; continue; }
  rom 200 "$mib" "$work/NEW.ROM"
  run none
  untimed=$wall
  run spi-nor
  awk -v b="${mib} MiB" -v u="$untimed" -v w="$wall" -v p="$part_us" \
    'BEGIN { q = p / 1e6; printf "%-8s %14.3f %12.3f %12.3f %8.4f\n", b, u, w, q, w / q }'
done
