#!/usr/bin/env bash
# The whole flashing run beside flashrom, each timed as a whole process with /usr/bin/time -v,
# in one run, at each flash size of SIZES:
# - orbwin_flash_bench runs "ORBWIN.exe NEW.ROM /P /B /N" (FakeSystem, a simulated board with
#   64 KiB blocks, no chip latency) in one process;
# - the shipped ORBWIN.exe (the win64 preset's build) runs "NEW.ROM /P /B /N" under Wine against
#   a board directory of the same board (ORBWIN_SIMULATE), its output redirected to a file as
#   a script would have it; once more with /Q. Wine's start-up counts (the Wine server of the
#   prefix runs already, as it does on a machine that ran a Windows program before);
# - flashrom writes and verifies the same image to its dummy programmer, whose image file
#   holds the old BIOS beforehand as the simulated board's flash does: emulating a W25Q128FV at
#   16 MiB, its chip of configurable size (VARIABLE_SIZE) at the other sizes.
# OLD.ROM and NEW.ROM differ in every block. After the table, where the executable's time goes
# (Wine's start-up, the request frames' fixed wait, the passes, the board's load and save) and
# its memory beyond Wine's own and the simulated chip's.
#   bench/flash_compare.sh [BUILD_DIR]   (default: build/bench, a Release -O2 build of its own)
# Environment: SIZES (flash sizes in MiB, default "1 4 16 32"), RUNS (timed runs of each
# program after one untimed run, default 1; with more, the run of median wall time is
# reported), JOBS (build jobs, default 4).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
runs=${RUNS:-1}
sizes=${SIZES:-1 4 16 32}
frame_wait_ms=100  # platform::kFrameWaitMs: the fixed wait after each request frame

for tool in flashrom /usr/bin/time /usr/lib/wine/wine64; do
  command -v "$tool" >/dev/null || { echo "flash_compare.sh: $tool is not installed (scripts/setup)" >&2; exit 1; }
done
for mib in $sizes; do
  [[ $mib =~ ^(1|2|4|8|16|32|64)$ ]] || { echo "flash_compare.sh: SIZES holds $mib; the sizes are 1, 2, 4, ... 64 MiB" >&2; exit 2; }
done

echo "== building in $build (Release, -O2)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build "$build" --parallel "${JOBS:-4}" --target orbwin_flash_bench >/dev/null
bench=$build/bench/orbwin_flash_bench
echo "== building ORBWIN.exe (win64 preset)"
(cd "$root" && cmake --preset win64 >/dev/null && cmake --build --preset win64 --parallel "${JOBS:-4}" --target ORBWIN >/dev/null)
exe=$root/build/win64/ORBWIN.exe
[ -f "$exe" ] || { echo "flash_compare.sh: $exe was not built" >&2; exit 1; }

data=$build/flash-data
mkdir -p "$data"
board=$data/board
# reset_board MIB : the simulated board of the shipped executable, running OLD.ROM
reset_board() {
  rm -rf "$board"
  mkdir -p "$board"
  printf '{"flash": {"size": "0x%X", "blockSize": "0x10000"}, "smiPort": "0xB2"}\n' "$(($1 << 20))" >"$board/board.json"
  cp "$data/OLD.ROM" "$board/flash.bin"
  head -c 128 /dev/zero >"$board/cmos.bin"
}
# the shipped executable, run in the data directory
exe_run=(env -C "$data" /usr/lib/wine/wine64 "$exe")

source "$root/scripts/wine_env.sh"
echo "== starting the Wine prefix $build/wineprefix"
wine_env_start "$build/wineprefix"
export ORBWIN_SIMULATE="Z:${board//\//\\}"
export ORBWIN_REPORT="Z:${data//\//\\}\\report.json"

# timed CMD... : runs the command under /usr/bin/time -v; the report in $data/time.txt, its
# standard output in $data/out.txt and its error output in $data/err.txt; its input is empty.
# The wall time in $data/wall.txt, to the microsecond (the report's is to the 10 ms).
run_timed() {
  local start end status=0
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$data/time.txt" "$@" </dev/null >"$data/out.txt" 2>"$data/err.txt" || status=$?
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }' >"$data/wall.txt"
  return "$status"
}
timed() {
  run_timed "$@" || {
    echo "failed: $*" >&2
    cat "$data/out.txt" "$data/err.txt" "$data/time.txt" >&2
    exit 1
  }
}
# seconds and kilobytes of the last run
wall_seconds() { cat "$data/wall.txt"; }
peak_kb() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$data/time.txt"; }
# the request frames of the last run of the executable (SMI command 0x26 in smi.log)
frames() { grep -c -- '<- 0x26' "$board/smi.log" || true; }
# the milliseconds of the last run's passes (its run report)
passes_ms() { awk '/"milliseconds":/ { gsub(/,/, "", $2); s += $2 } END { print s + 0 }' "$data/report.json"; }

# median LABEL : of the lines "wall ..." in $data/results-LABEL, the one of median wall time
median() { sort -n "$data/results-$1" | sed -n "$((($(wc -l <"$data/results-$1") + 1) / 2))p"; }

# measure LABEL MIB CMD... : RUNS timed runs after one untimed one; keeps the median run's
# figures as "wall peak_kb output_bytes frames passes_ms" in result[LABEL]
declare -A result
measure() {
  local label=$1 mib=$2; shift 2
  : >"$data/results-$label"
  for ((k = 0; k <= runs; k++)); do
    case $label in
      flashrom) cp "$data/OLD.ROM" "$data/chip.bin" ;;
      exe*|boardio) reset_board "$mib"; rm -f "$data/report.json" ;;
    esac
    if [ "$label" = wine ] || [ "$label" = boardio ]; then
      # runs that end with an error: for want of a board, or of the file once the board is
      # open and the flash interface found
      run_timed "$@" || true
      grep -q -- "- Error: " "$data/out.txt" || { cat "$data/out.txt" >&2; echo "$label: the run did not end with an error" >&2; exit 1; }
    else
      timed "$@"
    fi
    case $label in
      flashrom)
        grep -q "VERIFIED" "$data/out.txt" || { cat "$data/out.txt" >&2; echo "flashrom did not verify" >&2; exit 1; }
        cmp -s "$data/chip.bin" "$data/NEW.ROM" || { echo "flashrom's chip does not hold NEW.ROM" >&2; exit 1; } ;;
      exe*)
        cmp -s "$board/flash.bin" "$data/NEW.ROM" || { echo "ORBWIN.exe left a flash.bin that is not NEW.ROM" >&2; exit 1; } ;;
    esac
    ((k == 0)) && continue
    local frame_count=0 ms=0
    case $label in exe*|boardio) frame_count=$(frames) ;; esac
    case $label in exe*) ms=$(passes_ms) ;; esac
    echo "$(wall_seconds) $(peak_kb) $(stat -c %s "$data/out.txt") $frame_count $ms" >>"$data/results-$label"
  done
  result[$label]=$(median "$label")
}
field() { local -a f; read -r -a f <<<"${result[$1]}"; echo "${f[$2]}"; }

# flashrom's dummy programmer at a size: its SPI chip of that size, else its chip of any size
flashrom_chip() {
  case $1 in
    16) echo "emulate=W25Q128FV" ;;
    *) echo "emulate=VARIABLE_SIZE,size=$(($1 << 20))" ;;
  esac
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Wine's own start-up and memory: the executable started under Wine with ORBWIN_SIMULATE naming
# a directory that holds no board ends with 17 before it reads any file. (Without
# ORBWIN_SIMULATE it would install its driver under Wine: seconds, and a driver process.)
echo "== Wine's own start-up: ORBWIN.exe /NOSUCHOPTION under Wine, ORBWIN_SIMULATE naming no board, $runs timed run(s)"
measure wine 0 env ORBWIN_SIMULATE="Z:${data//\//\\}\\no-board" "${exe_run[@]}" /NOSUCHOPTION
wine_s=$(field wine 0)
wine_kb=$(field wine 1)

declare -A row
for mib in $sizes; do
  echo "== $mib MiB: writing OLD.ROM and NEW.ROM to $data"
  "$bench" write "$data" "$mib"
  echo "== $mib MiB: orbwin_flash_bench run (NEW.ROM /P /B /N), $runs timed run(s)"
  measure orbwin "$mib" "$bench" run "$data"
  cp "$data/out.txt" "$data/orbwin.txt"
  grep -E "^(exit value|block calls|other SMIs)" "$data/orbwin.txt"
  echo "== $mib MiB: ORBWIN.exe NEW.ROM /P /B /N under Wine, output to a file, $runs timed run(s)"
  measure exe "$mib" "${exe_run[@]}" NEW.ROM /P /B /N
  grep -q -- "- Program ended normally." "$data/out.txt" || { cat "$data/out.txt" >&2; echo "ORBWIN.exe did not end normally" >&2; exit 1; }
  echo "== $mib MiB: ORBWIN.exe NEW.ROM /P /B /N /Q under Wine, $runs timed run(s)"
  measure exe_quiet "$mib" "${exe_run[@]}" NEW.ROM /P /B /N /Q
  echo "== $mib MiB: ORBWIN.exe NOSUCH.ROM /P under Wine: the board loaded, the flash interface found, the board saved"
  measure boardio "$mib" "${exe_run[@]}" NOSUCH.ROM /P
  chip=$(flashrom_chip "$mib")
  echo "== $mib MiB: flashrom -p dummy:$chip,image=chip.bin -w NEW.ROM, $runs timed run(s)"
  measure flashrom "$mib" flashrom -p "dummy:$chip,image=$data/chip.bin" -w "$data/NEW.ROM"
  row[$mib]="${result[orbwin]}|${result[exe]}|${result[exe_quiet]}|${result[boardio]}|${result[flashrom]}|$(grep -F "block calls" "$data/orbwin.txt" | sed 's/^block calls *//')|$chip"
done
echo "== the simulated BIOS's ROM-file verification of a 32 MiB image (orbwin_flash_bench romcheck)"
"$bench" romcheck "$data/romcheck" >"$data/romcheck.txt" || { cat "$data/romcheck.txt" >&2; exit 1; }
cat "$data/romcheck.txt"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }'; }
# less_chip PEAK_KB MIB : (peak - the chip's storage) / the flash size
less_chip() { awk -v p="$1" -v c="$(($2 << 10))" 'BEGIN { printf "%.2f", (p - c) / c }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print v <= g ? "met" : "NOT met" }'; }
echo
echo "== whole processes, /usr/bin/time -v (wall s / peak RSS MB)"
printf '%-6s %15s %15s %15s %15s   %s\n' "MiB" "in-process" "ORBWIN.exe" "ORBWIN.exe /Q" "flashrom" "flashrom's chip"
for mib in $sizes; do
  IFS='|' read -r o e q _ f _ chip <<<"${row[$mib]}"
  read -r ow op _ <<<"$o"; read -r ew ep _ <<<"$e"; read -r qw qp _ <<<"$q"; read -r fw fp _ <<<"$f"
  printf '%-6s %7.3f %7s %7.3f %7s %7.3f %7s %7.3f %7s   %s\n' "$mib" "$ow" "$(mb "$op")" "$ew" "$(mb "$ep")" "$qw" "$(mb "$qp")" \
    "$fw" "$(mb "$fp")" "${chip#emulate=}"
done
echo
echo "== goals"
printf '%-6s %-22s %-26s %-22s %-30s %s\n' "MiB" "in-process / flashrom" "ORBWIN.exe / flashrom" "ORBWIN.exe /Q / flashrom" \
  "exe: (peak-Wine-chip) / flash" "in-process: (peak-chip) / flash"
for mib in $sizes; do
  IFS='|' read -r o e q _ f _ _ <<<"${row[$mib]}"
  read -r ow op _ <<<"$o"; read -r ew ep _ <<<"$e"; read -r qw qp _ <<<"$q"; read -r fw _ <<<"$f"
  goal=0.25; [ "$mib" = 16 ] && goal=0.2
  in=$(ratio "$ow" "$fw"); ex=$(ratio "$ew" "$fw"); exq=$(ratio "$qw" "$fw")
  mem=$(less_chip "$((ep - wine_kb))" "$mib"); memq=$(less_chip "$((qp - wine_kb))" "$mib"); memin=$(less_chip "$op" "$mib")
  # the in-process goals are the 16 MiB board's
  in_goal=$in; memin_goal=$memin
  [ "$mib" = 16 ] && in_goal="$in (<= 0.1 $(verdict "$in" 0.1))" && memin_goal="$memin (<= 3 $(verdict "$memin" 3))"
  printf '%-6s %-22s %-26s %-22s %-30s %s\n' "$mib" "$in_goal" "$ex (<= $goal $(verdict "$ex" "$goal"))" "$exq" \
    "$mem, /Q $memq (<= 2 $(verdict "$mem" 2))" "$memin_goal"
done
echo
echo "== ORBWIN.exe's peak RSS as the flash grows: the MB more per MB more flash, the chip's included"
previous=""
for mib in $sizes; do
  IFS='|' read -r _ e _ _ _ _ _ <<<"${row[$mib]}"
  read -r _ ep _ <<<"$e"
  if [ -n "$previous" ]; then
    read -r pmib pkb <<<"$previous"
    awk -v a="$pmib" -v b="$mib" -v pa="$pkb" -v pb="$ep" 'BEGIN {
      printf "%2d to %2d MiB: %.2f (less the chip: %.2f)\n", a, b, (pb - pa) / ((b - a) * 1024), (pb - pa) / ((b - a) * 1024) - 1 }'
  fi
  previous="$mib $ep"
done
echo
echo "== where ORBWIN.exe's wall time goes (seconds; the median run's)"
printf '%-6s %9s %14s %22s %24s %16s %10s\n' "MiB" "wall" "Wine start-up" "request frames' wait" "passes (progress lines)" "board load/save" "the rest"
for mib in $sizes; do
  IFS='|' read -r _ e q b _ _ _ <<<"${row[$mib]}"
  read -r ew _ _ eframes ems <<<"$e"; read -r _ _ _ _ qms <<<"$q"; read -r bw _ _ bframes _ <<<"$b"
  awk -v mib="$mib" -v w="$ew" -v s="$wine_s" -v fr="$eframes" -v wait="$frame_wait_ms" -v ms="$ems" -v qms="$qms" \
      -v bw="$bw" -v bfr="$bframes" 'BEGIN {
    frames = fr * wait / 1000; passes = ms / 1000
    # NOSUCH.ROM /P: Wine, the board loaded and saved, discovery with its frames
    io = bw - s - bfr * wait / 1000; if (io < 0) io = 0
    printf "%-6s %9.3f %14.3f %15.3f (%d) %15.3f (%.3f) %16.3f %10.3f\n", mib, w, s, frames, fr, passes, (ms - qms) / 1000, io,
      w - s - frames - passes - io }'
done
echo
echo "SMI block calls (the flash service's erase, write and read calls from the passes on; their"
echo "minimum is one per erase block plus one per KB for the read that keeps the old contents"
echo "before the erase, for the write and for the verify pass):"
for mib in $sizes; do
  IFS='|' read -r _ _ _ _ _ calls _ <<<"${row[$mib]}"
  echo "  $mib MiB: $calls   (goal: exactly the minimum)"
done
echo
echo "Wine's own start-up: $(printf '%.3f' "$wine_s") s, $(mb "$wine_kb") MB (ORBWIN.exe /NOSUCHOPTION, ORBWIN_SIMULATE naming no board)."
echo "The chip storage is the simulated chip's contents, the flash size (ORBWIN.exe holds its"
echo "simulated chip in its own process too). The board's load and save: NOSUCH.ROM /P"
echo "(the board loaded, the flash interface found, the board saved) less Wine's start-up and its"
echo "frames' wait. The passes: the run report's milliseconds; the progress lines: how much longer"
echo "they took than with /Q, which formats none. The rest: the ROM file read and analysed, the"
echo "guards, the exit."
echo "load average before: $load_before, after: $load_after ($(nproc) processors)"
