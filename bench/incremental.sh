#!/usr/bin/env bash
# What the next BIOS version costs to flash, in one run: OLD.ROM and NEW.ROM are two versions
# of one board's BIOS (orbwin_bios_versions: a few modules changed in place, the layout's
# version record another, the NVRAM's event log grown into its erased tail; the other modules,
# the free space and the boot block the same), OTHER.ROM another board line's image, in which
# every block differs.
# - The shipped ORBWIN.exe (the win64 preset's build) runs "NEW.ROM /P /B /N" under Wine, its
#   output to a file, against a board running OLD.ROM with the SPI NOR timing on the real
#   clock. Its wall time over the part's time of a full rewrite (orbsim estimate of OTHER.ROM
#   on the same board: the part's time of every block erased, written and verified) is set
#   beside the fraction of the blocks that need an erase (NEW.ROM's blocks against the
#   board's flash: those that hold the same need nothing, those whose new contents only clear
#   bits need a write alone). Goal: the two within 0.02.
# - The bytes erased and programmed of that run (the board's ops.log) beside flashrom's
#   writing the same NEW.ROM over the same OLD.ROM with its dummy programmer emulating an SPI
#   chip of the same size (counted from its -VVV trace of the SPI commands), once as flashrom
#   chooses (its 4 KiB sector erase) and once with 64 KiB block erases only (the programmer
#   refuses the 4 KiB and 32 KiB erase commands), the granularity of the board's BIOS.
#   Goals: ORBWIN's bytes programmed at most flashrom's, its bytes erased at most flashrom's
#   rounded up to whole 64 KiB blocks.
#   bench/incremental.sh [BUILD_DIR]   (default: build/bench, a Release -O2 build of its own)
# Environment: MIB (the images' size: 4, 8 or 16, the sizes of flashrom's emulated SPI chips;
# default 4, whose timed run takes about a minute while every block is erased), TIMED=0 leaves
# out the timed run, JOBS (build jobs, default 4).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
mib=${MIB:-4}
block=65536

case $mib in
  4) chip=SST25VF032B ;;
  8) chip=MX25L6436 ;;
  16) chip=W25Q128FV ;;
  *) echo "incremental.sh: MIB is 4, 8 or 16 (the sizes of flashrom's emulated SPI chips)" >&2; exit 2 ;;
esac
for tool in flashrom /usr/lib/wine/wine64; do
  command -v "$tool" >/dev/null || { echo "incremental.sh: $tool is not installed (scripts/setup)" >&2; exit 1; }
done

echo "== building in $build (Release, -O2)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build "$build" --parallel "${JOBS:-4}" --target orbwin_bios_versions orbsim >/dev/null
versions=$build/bench/orbwin_bios_versions
orbsim=$build/tools/orbsim/orbsim
echo "== building ORBWIN.exe (win64 preset)"
(cd "$root" && cmake --preset win64 >/dev/null && cmake --build --preset win64 --parallel "${JOBS:-4}" --target ORBWIN >/dev/null)
exe=$root/build/win64/ORBWIN.exe
[ -f "$exe" ] || { echo "incremental.sh: $exe was not built" >&2; exit 1; }

work=$(mktemp -d)
source "$root/scripts/wine_env.sh"
wine_env_at_exit "rm -rf '$work'"
echo "== starting the Wine prefix $build/wineprefix"
wine_env_start "$build/wineprefix"
echo "== writing OLD.ROM, NEW.ROM and OTHER.ROM ($mib MiB each)"
"$versions" write "$work" "$mib"

# hex NUMBER: the value of a 0x number (mawk has no strtonum)
awk_hex='function hex(s,  v, i) { s = tolower(s); sub(/^0x/, "", s); v = 0
  for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }'

# flash TIMING : a fresh board running OLD.ROM flashed with NEW.ROM; sets wall (seconds)
flash() {
  rm -rf "$work/board" "$work/report.json"
  "$orbsim" create "$work/board" --rom "$work/OLD.ROM" --timing "$1" >/dev/null
  cp "$work/board/flash.bin" "$work/BEFORE.BIN"
  local start end
  start=$(date +%s.%N)
  (cd "$work" && ORBWIN_SIMULATE="Z:${work//\//\\}\\board" ORBWIN_REPORT="Z:${work//\//\\}\\report.json" \
     "$WINE_LOADER" "$exe" NEW.ROM /P /B /N </dev/null >"$work/out.txt" 2>&1) || {
    echo "ORBWIN.exe NEW.ROM /P /B /N failed:"; tr -d '\r' <"$work/out.txt"; exit 1; }
  end=$(date +%s.%N)
  grep -q -- "- Program ended normally." "$work/out.txt" || { tr -d '\r' <"$work/out.txt"; echo "ORBWIN.exe did not end normally"; exit 1; }
  cmp -s "$work/board/flash.bin" "$work/NEW.ROM" || { echo "ORBWIN.exe left a flash.bin that is not NEW.ROM"; exit 1; }
  wall=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
}

# ops_figures : erases, bytes erased, distinct blocks erased, bytes programmed, the part's
# microseconds, of the board's ops.log
ops_figures() {
  awk "$awk_hex"' $1 == "erase" { n++; e += hex($3); b[int(hex($2) / '"$block"')] = 1 }
    $1 == "program" { p += hex($3) }
    { if ($NF ~ /^[0-9]+us$/) us += substr($NF, 1, length($NF) - 2) }
    END { for (k in b) blocks++; printf "%d %d %d %d %d\n", n, e, blocks, p, us }' "$work/board/ops.log"
}

# report_counts : the run report's blocks, skipped, writtenWithoutErase and erased, each the
# largest of a region's passes, summed over the regions
report_counts() {
  awk '/"passes": \[/ { inside = 1; next }
    inside && /^  \]/ { inside = 0 }
    inside && /{/ { delete f }
    inside && /"[a-zA-Z]+": / { key = $1; gsub(/[":]/, "", key); value = $2; gsub(/[",]/, "", value); f[key] = value }
    inside && /}/ && ("region" in f) { r = f["region"]; regions[r] = 1
      for (k in want) if ((k in f) && f[k] + 0 > m[r, k]) m[r, k] = f[k] + 0 }
    BEGIN { want["blocks"]; want["skipped"]; want["writtenWithoutErase"]; want["erased"] }
    END { for (r in regions) { b += m[r, "blocks"]; s += m[r, "skipped"]; w += m[r, "writtenWithoutErase"]; e += m[r, "erased"] }
      printf "%d %d %d %d\n", b, s, w, e }' "$work/report.json"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# the blocks NEW.ROM needs, against the board's flash before the run (a fresh board's flash is OLD.ROM)
echo "== ORBWIN.exe NEW.ROM /P /B /N under Wine, output to a file, on an untimed board"
flash none
read -r _ blocks _ same _ clears _ erase _ least_erased _ least_programmed < <("$versions" compare "$work/BEFORE.BIN" "$work/NEW.ROM")
read -r _ _ _ _ _ _ _ other_erase _ _ _ _ < <("$versions" compare "$work/BEFORE.BIN" "$work/OTHER.ROM")
[ "$other_erase" -eq "$blocks" ] || { echo "OTHER.ROM leaves $((blocks - other_erase)) blocks without an erase"; exit 1; }
read -r orb_erases orb_erased orb_erased_blocks orb_programmed _ < <(ops_figures)
read -r rep_blocks rep_skipped rep_without rep_erased < <(report_counts)

# estimate ROM FIELD : orbsim estimate's seconds of that line ("the part's time", "the whole
# run") for "ROM /P /B /N" on a fresh SPI NOR board running OLD.ROM (the program's update on a
# virtual clock; a ROM file's name, not a path: a name that begins with "/" is an option)
estimate() {
  rm -rf "$work/board"
  "$orbsim" create "$work/board" --rom "$work/OLD.ROM" --timing spi-nor >/dev/null
  local text
  text=$(cd "$work" && "$orbsim" estimate board "$1" /P /B /N)
  grep -q "^exit value: *0 " <<<"$text" || { echo "orbsim estimate of $1:" >&2; echo "$text" >&2; exit 1; }
  sed -n "s/^$2: *\([0-9.]*\) s.*/\1/p" <<<"$text"
}
if [ "${TIMED:-1}" != 0 ]; then
  full_s=$(estimate OTHER.ROM "the part's time")
  estimate_new=$(estimate NEW.ROM "the whole run")
  echo "== the same on the SPI NOR board, on the real clock"
  flash spi-nor
  timed_wall=$wall
  read -r _ _ _ _ part_us < <(ops_figures)
fi

# flashrom_run NAME PROGRAMMER : flashrom writes NEW.ROM over the board's old contents; sets
# fr_erased, fr_erased_blocks (the 64 KiB blocks its erases touched) and fr_programmed
flashrom_run() {
  cp "$work/BEFORE.BIN" "$work/chip.bin"
  flashrom -p "$2,image=$work/chip.bin" -w "$work/NEW.ROM" -VVV 2>&1 |
    grep -E '^dummy_spi_send_command: writing [0-9]+ bytes: 0x(20|52|d8|60|c7|02|ad)( |$)' | grep -v Refusing |
    cut -d' ' -f1-8 >"$work/flashrom-$1.txt" || true
  cmp -s "$work/chip.bin" "$work/NEW.ROM" || { echo "flashrom ($1) did not write NEW.ROM"; exit 1; }
  # erase commands: 0x20 a 4 KiB sector, 0x52 32 KiB, 0xD8 64 KiB, 0x60 and 0xC7 the chip;
  # page program 0x02 the bytes after the address; AAI 0xAD two bytes a command
  read -r fr_erased fr_erased_blocks fr_programmed < <(awk "$awk_hex"' {
      n = $3; op = $5; at = hex($6) * 65536 + hex($7) * 256 + hex($8)
      size = op == "0x20" ? 4096 : op == "0x52" ? 32768 : op == "0xd8" ? 65536 : (op == "0x60" || op == "0xc7") ? '"$((mib << 20))"' : 0
      if (size) { e += size; if (size == '"$((mib << 20))"') at = 0; for (k = int(at / '"$block"'); k * '"$block"' < at + size; k++) b[k] = 1 }
      if (op == "0x02") p += n - 4
      if (op == "0xad") p += 2
    } END { for (k in b) blocks++; printf "%d %d %d\n", e, blocks, p }' "$work/flashrom-$1.txt")
}
echo "== flashrom -p dummy:emulate=$chip -w NEW.ROM -VVV, as it chooses and with 64 KiB erases only"
flashrom_run own "dummy:emulate=$chip"
own=("$fr_erased" "$fr_erased_blocks" "$fr_programmed")
flashrom_run block64 "dummy:emulate=$chip,spi_blacklist=2052"
block64=("$fr_erased" "$fr_erased_blocks" "$fr_programmed")
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

fraction=$(awk -v e="$erase" -v b="$blocks" 'BEGIN { printf "%.3f", e / b }')
echo
echo "== NEW.ROM against the board's flash ($mib MiB, $blocks blocks of 64 KiB)"
echo "hold the same: $same   only clear bits (a write alone): $clears   need an erase: $erase   (fraction $fraction)"
echo "the least a programmer of 64 KiB blocks and 1 KiB writes does: erase $least_erased bytes, program $least_programmed bytes"
echo "ORBWIN.exe's run: $orb_erases erases of $orb_erased_blocks blocks (ops.log); run report: blocks $rep_blocks, skipped $rep_skipped, written without an erase $rep_without, erased $rep_erased"
# a build that tells the three apart counts every block once, as the comparison does
if ((rep_skipped + rep_without + rep_erased == rep_blocks)) &&
   ((rep_skipped != same || rep_without != clears || rep_erased != erase)); then
  echo "THE RUN REPORT'S COUNTS DIFFER FROM THE BLOCKS' COMPARISON ($same, $clears, $erase)"
fi
((orb_erased_blocks == erase)) || echo "ORBWIN.exe erased $orb_erased_blocks blocks where $erase need an erase"
if [ "${TIMED:-1}" != 0 ]; then
  ratio=$(awk -v w="$timed_wall" -v f="$full_s" 'BEGIN { printf "%.3f", w / f }')
  difference=$(awk -v r="$ratio" -v f="$fraction" 'BEGIN { d = r - f; if (d < 0) d = -d; printf "%.3f", d }')
  echo
  echo "== the timed run (SPI NOR timing on the real clock)"
  printf '%-58s %9.3f s\n' "wall time of ORBWIN.exe NEW.ROM /P /B /N" "$timed_wall"
  printf '%-58s %9.3f s\n' "the part's time of the run (ops.log)" "$(awk -v u="$part_us" 'BEGIN { print u / 1e6 }')"
  printf '%-58s %9.3f s\n' "the wall time less the part's" "$(awk -v w="$timed_wall" -v u="$part_us" 'BEGIN { print w - u / 1e6 }')"
  printf '%-58s %9.3f s\n' "a full rewrite's part time (orbsim estimate of OTHER.ROM)" "$full_s"
  printf '%-58s %9.3f s\n' "orbsim estimate's whole run of NEW.ROM" "$estimate_new"
  echo "wall / full rewrite: $ratio   fraction needing an erase: $fraction   difference $difference (goal <= 0.02): $(awk -v d="$difference" 'BEGIN { print d <= 0.02 ? "met" : "not met" }')"
fi
echo
echo "== bytes erased and programmed (ORBWIN.exe: ops.log; flashrom: its SPI commands)"
printf '%-44s %14s %14s %16s\n' "" "bytes erased" "64 KiB blocks" "bytes programmed"
printf '%-44s %14s %14s %16s\n' "ORBWIN.exe NEW.ROM /P /B /N" "$orb_erased" "$orb_erased_blocks" "$orb_programmed"
printf '%-44s %14s %14s %16s\n' "flashrom, $chip, as it chooses" "${own[0]}" "${own[1]}" "${own[2]}"
printf '%-44s %14s %14s %16s\n' "flashrom, $chip, 64 KiB erases only" "${block64[0]}" "${block64[1]}" "${block64[2]}"
printf '%-44s %14s %14s %16s\n' "the least on 64 KiB blocks, 1 KiB writes" "$least_erased" "$erase" "$least_programmed"
verdict() { [ "$1" -le "$2" ] && echo "met ($1 <= $2)" || echo "not met ($1 > $2)"; }
echo "ORBWIN's bytes programmed <= flashrom's:                        $(verdict "$orb_programmed" "${own[2]}")"
echo "ORBWIN's bytes erased <= flashrom's rounded up to 64 KiB blocks: $(verdict "$orb_erased" "$((own[1] * block))")"
echo "beside flashrom with 64 KiB erases only: programmed $(verdict "$orb_programmed" "${block64[2]}"), erased $(verdict "$orb_erased" "${block64[0]}")"
echo
echo "flashrom writes a changed 256-byte page of an emulated SPI chip only after an erase unless"
echo "the page was erased; the board's BIOS erases 64 KiB blocks and programs 1 KiB at a time."
echo "load average before: $load_before, after: $load_after ($(nproc) processors)"
