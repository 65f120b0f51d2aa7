#!/usr/bin/env bash
# The whole flashing run beside flashrom, each timed as a whole process with /usr/bin/time -v,
# in one run:
# - orbwin_flash_bench runs "ORBWIN.exe NEW.ROM /P /B /N" (FakeSystem, a simulated 16 MiB board
#   with 64 KiB blocks, no chip latency) in one process;
# - the shipped ORBWIN.exe (the win64 preset's build) runs "NEW.ROM /P /B /N" under Wine against
#   a board directory of the same 16 MiB board (ORBWIN_SIMULATE), its output redirected to a
#   file as a script would have it; once more with /Q. Wine's start-up counts (the Wine server
#   of the prefix runs already, as it does on a machine that ran a Windows program before);
# - flashrom writes and verifies the same 16 MiB image to its dummy programmer emulating a
#   W25Q128FV, whose image file holds the old BIOS beforehand as the simulated board's flash does.
#   bench/flash_compare.sh [BUILD_DIR]   (default: build/bench, a Release -O2 build of its own)
# Environment: RUNS (timed runs of each program after one untimed run, default 1; with more,
# the run of median wall time is reported), JOBS (build jobs, default 4).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
runs=${RUNS:-1}

for tool in flashrom /usr/bin/time /usr/lib/wine/wine64; do
  command -v "$tool" >/dev/null || { echo "flash_compare.sh: $tool is not installed (scripts/setup)" >&2; exit 1; }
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
echo "== writing OLD.ROM and NEW.ROM (16 MiB each) to $data"
"$bench" write "$data"
flash_size=$(stat -c %s "$data/NEW.ROM")

# the simulated board of the shipped executable: the 16 MiB board running OLD.ROM
board=$data/board
reset_board() {
  rm -rf "$board"
  mkdir -p "$board"
  printf '{"flash": {"size": "0x1000000", "blockSize": "0x10000"}, "smiPort": "0xB2"}\n' >"$board/board.json"
  cp "$data/OLD.ROM" "$board/flash.bin"
  head -c 128 /dev/zero >"$board/cmos.bin"
}
# the shipped executable, run in the data directory
exe_run=(env -C "$data" /usr/lib/wine/wine64 "$exe")

source "$root/scripts/wine_env.sh"
echo "== starting the Wine prefix $build/wineprefix"
wine_env_start "$build/wineprefix"
export ORBWIN_SIMULATE="Z:${board//\//\\}"

# timed CMD... : runs the command under /usr/bin/time -v; the report in $data/time.txt, its
# standard output in $data/out.txt and its error output in $data/err.txt; its input is empty
timed() {
  /usr/bin/time -v -o "$data/time.txt" "$@" </dev/null >"$data/out.txt" 2>"$data/err.txt" || {
    echo "failed: $*" >&2
    cat "$data/out.txt" "$data/err.txt" "$data/time.txt" >&2
    exit 1
  }
}
# seconds and kilobytes of the last report
wall_seconds() {
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$data/time.txt"
}
peak_kb() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$data/time.txt"; }

# measure LABEL CMD... : RUNS timed runs after one untimed one; keeps the median run's figures
declare -A wall peak bytes
measure() {
  local label=$1; shift
  local results=()
  for ((k = 0; k <= runs; k++)); do
    case $label in
      flashrom) cp "$data/OLD.ROM" "$data/chip.bin" ;;
      exe*) reset_board ;;
    esac
    timed "$@"
    case $label in
      flashrom)
        grep -q "VERIFIED" "$data/out.txt" || { cat "$data/out.txt" >&2; echo "flashrom did not verify" >&2; exit 1; }
        cmp -s "$data/chip.bin" "$data/NEW.ROM" || { echo "flashrom's chip does not hold NEW.ROM" >&2; exit 1; } ;;
      exe*)
        cmp -s "$board/flash.bin" "$data/NEW.ROM" || { echo "ORBWIN.exe left a flash.bin that is not NEW.ROM" >&2; exit 1; } ;;
    esac
    ((k == 0)) && continue
    results+=("$(wall_seconds) $(peak_kb) $(stat -c %s "$data/out.txt")")
  done
  local median
  median=$(printf '%s\n' "${results[@]}" | sort -n | sed -n "$(((${#results[@]} + 1) / 2))p")
  read -r "wall[$label]" "peak[$label]" "bytes[$label]" <<<"$median"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "== orbwin_flash_bench run (NEW.ROM /P /B /N), $runs timed run(s)"
measure orbwin "$bench" run "$data"
cp "$data/out.txt" "$data/orbwin.txt"
cat "$data/orbwin.txt"
echo "== ORBWIN.exe NEW.ROM /P /B /N under Wine, output to a file, $runs timed run(s)"
measure exe "${exe_run[@]}" NEW.ROM /P /B /N
cp "$data/out.txt" "$data/exe.txt"
grep -q -- "- Program ended normally." "$data/exe.txt" || { cat "$data/exe.txt" >&2; echo "ORBWIN.exe did not end normally" >&2; exit 1; }
sed 's/\r$//; s/.*\r//' "$data/exe.txt" | grep -E "^- (Erasing|Writing|Verifying)|^- Program"
echo "== ORBWIN.exe NEW.ROM /P /B /N /Q under Wine, $runs timed run(s)"
measure exe_quiet "${exe_run[@]}" NEW.ROM /P /B /N /Q
echo "== Wine's own memory: ORBWIN.exe /NOSUCHOPTION under Wine with no board, which ends in the parser before any file is read"
/usr/bin/time -v -o "$data/time.txt" env -u ORBWIN_SIMULATE "${exe_run[@]}" /NOSUCHOPTION </dev/null >"$data/out.txt" 2>"$data/err.txt" || true
wine_start_kb=$(peak_kb)
echo "== flashrom -p dummy:emulate=W25Q128FV,image=chip.bin -w NEW.ROM, $runs timed run(s)"
measure flashrom flashrom -p "dummy:emulate=W25Q128FV,image=$data/chip.bin" -w "$data/NEW.ROM"
grep -E "^Found|VERIFIED" "$data/out.txt"
echo "== the simulated BIOS's ROM-file verification of a 32 MiB image (orbwin_flash_bench romcheck)"
"$bench" romcheck "$data/romcheck" >"$data/romcheck.txt" || { cat "$data/romcheck.txt" >&2; exit 1; }
cat "$data/romcheck.txt"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }'; }
chip_kb=$((flash_size / 1024))
less_chip() { awk -v p="$1" -v c="$chip_kb" 'BEGIN { printf "%.2f", (p - c) / c }'; }
in_process_bytes=$(awk '/^console output/ { print $3 }' "$data/orbwin.txt")
in_process_writes=$(awk '/^console output/ { print $6 }' "$data/orbwin.txt")
echo
echo "== whole processes, /usr/bin/time -v"
printf '%-30s %9s %14s %22s %13s %12s\n' "" "wall (s)" "peak RSS (MB)" "peak less chip / flash" "output bytes" "write calls"
printf '%-30s %9.3f %14s %22s %13s %12s\n' "orbwin_flash_bench" "${wall[orbwin]}" "$(mb "${peak[orbwin]}")" \
  "$(less_chip "${peak[orbwin]}")" "$in_process_bytes" "$in_process_writes"
printf '%-30s %9.3f %14s %22s %13s %12s\n' "ORBWIN.exe under Wine" "${wall[exe]}" "$(mb "${peak[exe]}")" \
  "$(less_chip "${peak[exe]}")" "${bytes[exe]}" "(as above)"
printf '%-30s %9.3f %14s %22s %13s %12s\n' "ORBWIN.exe /Q under Wine" "${wall[exe_quiet]}" "$(mb "${peak[exe_quiet]}")" \
  "$(less_chip "${peak[exe_quiet]}")" "${bytes[exe_quiet]}" ""
printf '%-30s %9.3f %14s %22s %13s %12s\n' "flashrom (dummy)" "${wall[flashrom]}" "$(mb "${peak[flashrom]}")" \
  "$(awk -v p="${peak[flashrom]}" -v c="$chip_kb" 'BEGIN { printf "%.2f", p / c }') (whole)" "" ""
echo
echo "== goals"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
echo "in-process wall time / flashrom wall time:   $(ratio "${wall[orbwin]}" "${wall[flashrom]}")   (goal <= 0.1)"
echo "ORBWIN.exe wall time / flashrom wall time:   $(ratio "${wall[exe]}" "${wall[flashrom]}")   (goal <= 0.25)"
echo "ORBWIN.exe /Q wall time / flashrom:          $(ratio "${wall[exe_quiet]}" "${wall[flashrom]}")"
echo "ORBWIN.exe wall time / ORBWIN.exe /Q:        $(ratio "${wall[exe]}" "${wall[exe_quiet]}")"
grep -F "block calls" "$data/orbwin.txt" | sed 's/^block calls */SMI block calls:                             /; s/$/   (goal: exactly the minimum)/'
echo "(peak RSS - chip storage) / flash size:      $(less_chip "${peak[orbwin]}")    (goal <= 3)"
echo "ORBWIN.exe: (peak RSS - Wine's own - chip) / flash size: $(less_chip "$((peak[exe] - wine_start_kb))"), with /Q $(less_chip "$((peak[exe_quiet] - wine_start_kb))"); Wine's own: $(mb "$wine_start_kb") MB   (goal <= 3)"
echo
echo "SMI block calls count the flash service's erase, write and read calls from the passes on;"
echo "their minimum is one per erase block (erase) plus one per KB for the read that keeps the old"
echo "contents before the erase, for the write and for the verify pass. The chip storage is the"
echo "simulated chip's 16 MiB of contents (ORBWIN.exe holds its simulated chip in its own process"
echo "too). Write calls are the in-process run's calls of the console output; the executable makes"
echo "one WriteFile call for each of them."
echo "load average before: $load_before, after: $load_after ($(nproc) processors)"
