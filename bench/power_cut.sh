#!/usr/bin/env bash
# What a power cut leaves: "ORBWIN.exe NEW.ROM /P /N" and "/P /B /N" under Wine against a 1 MiB
# simulated board, the power cut during each erase and each 1 KB write of the run in turn
# (orbsim create --power-cut-after N), and per cut point what the boot block holds afterwards:
# intact (a whole image: the board can still recover) or damaged.
#   bench/power_cut.sh [WIN64_BUILD_DIR]   (default: build/win64; the native tools from build/native)
# Environment: CUTS=blocks: every erase, and of the writes only each 64 KB block's first and
# last (the default, all, is every erase and write: about 1000 runs of 3 s for each table);
# OPTIONS (default "/P /N|/P /B /N"): the runs, separated by "|".
set -euo pipefail

source "$(dirname "$0")/wine_bench.sh" power_cut.sh "${1:-}"

rom() {  # rom SEED OUT
  cat >"$work/rom.json" <<JSON
{"size": "0x100000", "filler": $1, "boot_block": {"size": "0x10000", "rom_id": "BRDX1000"},
 "rom_id_module": "BRDX1000", "modules": [{"type": "0x22", "random": [$1, 65536]}]}
JSON
  "$romkit" build "$work/rom.json" "$2" >/dev/null
}
rom 100 "$work/OLD.ROM"
rom 200 "$work/NEW.ROM"

# flash CUT OPTIONS... : a fresh board running OLD.ROM, its power cut after CUT erases and
# writes (none when CUT is empty), flashed; sets status
flash() {
  local cut=$1
  shift
  rm -rf "$work/board"
  "$orbsim" create "$work/board" --rom "$work/OLD.ROM" --rom-id BRDX1000 ${cut:+--power-cut-after "$cut"} >/dev/null
  cp "$work/board/flash.bin" "$work/HELD.BIN"
  status=0
  (cd "$work" && ORBWIN_SIMULATE="Z:${work//\//\\}\\board" "$WINE_LOADER" "$exe" NEW.ROM "$@" /Q \
     </dev/null >"$work/out.txt" 2>&1) || status=$?
}

IFS='|' read -r -a runs <<<"${OPTIONS:-/P /N|/P /B /N}"
for options in "${runs[@]}"; do
  # the whole run: its erases and writes in order
  # shellcheck disable=SC2086
  flash "" $options
  [ "$status" -eq 0 ] || { echo "$options: the run without a cut failed:"; cat "$work/out.txt"; exit 1; }
  mapfile -t ops < <(grep -E '^(erase|program) ' "$work/board/ops.log" | awk '{ print $1, $2 }')
  total=${#ops[@]}
  echo
  echo "ORBWIN.exe NEW.ROM $options /Q, 1 MiB board: $total erases and writes; cut points: ${CUTS:-all}"
  printf '%-10s %-30s %-5s %s\n' "cut after" "in progress when the power goes" "exit" "boot block"
  for ((n = 0; n < total; n++)); do
    op=${ops[$n]}
    offset=$((${op#* }))
    if [ "${CUTS:-all}" = "blocks" ] && [ "${op%% *}" = program ] &&
       ((offset % 0x10000 != 0 && offset % 0x10000 != 0xFC00)); then
      continue
    fi
    # shellcheck disable=SC2086
    flash "$n" $options
    boot=$("$orbsim" show "$work/board" --old "$work/HELD.BIN" --new "$work/NEW.ROM" | sed -n 's/^boot block  [^:]*: //p')
    printf '%-10s %-30s %-5s %s\n' "$n" "${op%% *} ${op#* }" "$status" "$boot"
  done
done
