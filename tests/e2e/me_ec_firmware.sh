#!/usr/bin/env bash
# Firmware beside the BIOS on simulated boards: a full-flash image (descriptor, ME region, BIOS
# region) flashed with /P /B /N /ME against a BIOS with an ME record; an EC file handed to the
# BIOS's EC programming service with /EC, whose shutdown goes to the board while this Wine
# session lives on; and an EC-only file programmed into the EC region with /E.
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

need_tools "$ROMKIT" "$ORBSIM"

# full_rom SEED BUILD OUT : 1 MB with the descriptor's signature, ME firmware of the seed from
# 0x1000 to 0x80000 (its version record 11.8.BUILD at 0x1100) and the BIOS region above, the
# ROM ID tag also in the last 4 KB
full_rom() {
    local version
    version=$(printf '0b000800%02x%02x%02x%02x' 0 0 $(($2 & 0xFF)) $(($2 >> 8)))
    cat >"$WORK/full$1.json" <<JSON
{"size": "0x100000", "flash_descriptor": true, "directory_offset": "0x80000", "filler": $1,
 "boot_block": {"size": "0x10000", "rom_id": "BRDX1000"}, "rom_id_module": "BRDX1000",
 "modules": [{"type": "0x22", "random": [$1, 12288]}],
 "patches": [{"offset": "0x1000", "random": [$(($1 + 3)), 520192]}, {"offset": "0x1100", "hex": "$version"},
             {"offset": "0xFFE00", "text": "\$BTSBRDX1000"}]}
JSON
    "$ROMKIT" build "$WORK/full$1.json" "$3" >/dev/null || fail "romkit could not build $3"
}

# ec_file SIZE OUT : filler with a "\$QOREC" header at 0x100 and its checksum
ec_file() {
    python3 - "$1" "$2" <<'PY'
import random, struct, sys
size, out = int(sys.argv[1], 0), sys.argv[2]
data = bytearray(random.Random(size).randbytes(size))
data[0x100:0x10F] = b"$QOREC" + bytes([0, 0]) + struct.pack("<HH", 0x1234, 0) + bytes([0x45, 0x82, 3])
data[0x10A:0x10C] = struct.pack("<H", (sum(data) - data[0x10A] - data[0x10B]) & 0xFFFF)
open(out, "wb").write(data)
PY
}

# ---- /ME ----
full_rom 100 1400 "$WORK/OLD.ROM"
full_rom 200 1600 "$WORK/NEW.ROM"
rm -rf "$WORK/board"
"$ORBSIM" create "$WORK/board" --rom "$WORK/OLD.ROM" --block 4K --frame-version 0x100 \
    --me 0x1000:0x10000:0x80000:0x80000:11.8.1500 >/dev/null || fail "orbsim could not make the ME board"
"$ORBSIM" show "$WORK/board" | grep -qF "ME          area 0x1000 to 0x80000, Ignition firmware 0x10000, BIOS region 0x80000, version 11.8.1500" ||
    fail "orbsim show does not print the ME record: $("$ORBSIM" show "$WORK/board" | head -n 12)"
# /ME is an option of Windows PE
MININT='HKLM\SYSTEM\ControlSet001\Control\MININT'
"$LOADER" reg add "$MININT" /f /reg:64 >/dev/null 2>&1 || fail "cannot mark the prefix as Windows PE"
trap '"$LOADER" reg delete "$MININT" /f /reg:64 >/dev/null 2>&1; rm -rf "$WORK"' EXIT
run_orbwin NEW.ROM /P /B /N /ME
"$LOADER" reg delete "$MININT" /f /reg:64 >/dev/null 2>&1
expect_status 0
cmp -s "$WORK/board/flash.bin" "$WORK/NEW.ROM" || fail "/ME: flash.bin differs from NEW.ROM"
expect_line "- ME Data Size checking . ok"
expect_line "- Erasing ME Entire Firmware ....... done              "
expect_line "- Writing ME Entire Firmware ....... done              "
expect_line "- $(say "WARNING : System must power-off to have the changes take effect!" "警告 : 要使更改生效，必须关闭系统!")"
expect_line "- Program ended normally."
# after the BIOS said it is ready, only the ME area is erased and written
python3 - "$WORK/board/ops.log" <<'PY' || fail "/ME touched the flash outside the ME area, or not at all"
import sys
lines = open(sys.argv[1]).read().splitlines()
after = lines[max(i for i, line in enumerate(lines) if line.startswith("bios me sub-function 4 supported")) + 1:]
changes = [line.split() for line in after if line.startswith(("erase ", "program "))]
sys.exit(0 if changes and all(0x1000 <= int(c[1], 16) and int(c[1], 16) + int(c[2], 16) <= 0x80000 for c in changes) else 1)
PY
grep -q "bios me sub-function 5 supported" "$WORK/board/ops.log" || fail "the BIOS did not hear that the ME update finished"

# me_board [ARGS...] : $WORK/board runs OLD.ROM with the ME record above
me_board() {
    rm -rf "$WORK/board"
    "$ORBSIM" create "$WORK/board" --rom "$WORK/OLD.ROM" --block 4K --frame-version 0x100 \
        --me 0x1000:0x10000:0x80000:0x80000:11.8.1500 "$@" >/dev/null || fail "orbsim could not make the ME board"
}
"$LOADER" reg add "$MININT" /f /reg:64 >/dev/null 2>&1 || fail "cannot mark the prefix as Windows PE"

# one read of the ME area's chunk 2 (4 KB block 32) fails its checksum: it is read again, and
# the update ends normally with the ME area written and checked
me_board
sed -i 's/"flash": \[\]/"flash": [{"op": "read", "block": 32, "attempt": 1}]/' "$WORK/board/board.json"
grep -qF '"block": 32' "$WORK/board/board.json" || fail "the read fault is not in board.json"
run_orbwin NEW.ROM /ME
expect_status 0
expect_line "- Writing ME Entire Firmware ....... done              "
grep -qF "does not read the ME region back" <<<"$OUTPUT" && fail "one failed read made the ME update unverified:
$OUTPUT"
python3 - "$WORK/board/flash.bin" "$WORK/OLD.ROM" "$WORK/NEW.ROM" <<'PY' || fail "/ME: the flash does not hold the new ME area in the old image"
import sys
flash, old, new = (open(p, "rb").read() for p in sys.argv[1:])
sys.exit(0 if flash == old[:0x1000] + new[0x1000:0x80000] + old[0x80000:] else 1)
PY
grep -q "^read 0x0007F" "$WORK/board/ops.log" || fail "the last chunk of the ME area was not read back"

# the power goes during a write of the ME area (its 127 blocks are erased first): the run ends
# with the power cut's own code
me_board --power-cut-after 227
run_orbwin NEW.ROM /ME
expect_status 77
expect_line "- Simulated board: power cut after flash operation 227"
expect_line "- $(say "Error: Invalid SMI" "错误: SMI 无效")"
grep -qF -- "$(say "Problem writting flash" "写入芯片出错")" <<<"$OUTPUT" && fail "the power cut was reported as a write failure:
$OUTPUT"
expect_registry ErrorCode 0x4d
last=$(grep -E '^(erase|program|read) ' "$WORK/board/ops.log" | tail -n 1)
[[ "$last" == program*power-cut ]] || fail "the chip did '$last' after the power cut"
"$LOADER" reg delete "$MININT" /f /reg:64 >/dev/null 2>&1

# ---- /EC ----
ec_file 0x8000 "$WORK/EC.BIN"
rm -rf "$WORK/ecboard"
"$ORBSIM" create "$WORK/ecboard" --frame-version 0x100 --ec-service 32 >/dev/null || fail "orbsim could not make the EC board"
"$ORBSIM" show "$WORK/ecboard" | grep -qF "EC service  32 KB" || fail "orbsim show does not print the EC service"
export ORBWIN_SIMULATE="Z:${WORK//\//\\}\\ecboard"
# a program of this Wine session that waits for its input: a real shutdown would end it
mkfifo "$WORK/sentinel.in"
"$LOADER" cmd /c "set /p line=" <"$WORK/sentinel.in" >/dev/null 2>&1 &
SENTINEL=$!
exec 3>"$WORK/sentinel.in"
# the run must not hold the fifo open: a Wine process it starts (the desktop) would keep the
# sentinel from ever reading the end of its input
run_orbwin EC.BIN /EC 3>&-
expect_status 0
cmp -s "$WORK/ecboard/ec.bin" "$WORK/EC.BIN" || fail "/EC: the board's ec.bin differs from EC.BIN"
expect_line "- EC File checking ........ ok"
# the transfer's last line ends in CR LF, which the console shows as its own line
grep -qF -- "$(printf -- '- Writing EC Flash ........ done              \r')" "$WORK/stdout.raw" ||
    fail "/EC: no line '- Writing EC Flash ........ done'"
expect_line "- Flash completely !!! Successful."
[ "$(tail -n 1 "$WORK/ecboard/ops.log")" = "power shutdown (orderly)" ] ||
    fail "/EC: ops.log does not end with the shutdown: $(tail -n 3 "$WORK/ecboard/ops.log")"
expect_line "- Simulated board \"$ORBWIN_SIMULATE\": power shutdown (orderly); this machine keeps running"
kill -0 "$SENTINEL" 2>/dev/null || fail "/EC ended the Wine session"
exec 3>&-
wait "$SENTINEL" 2>/dev/null
"$ORBSIM" show "$WORK/ecboard" | grep -qF "ec.bin holds 0x8000 bytes" || fail "orbsim show does not see the EC file in ec.bin"

# ---- /E with an EC-only file ----
board_line_rom 100 "$WORK/OLD512.ROM"
rm -rf "$WORK/eboard"
"$ORBSIM" create "$WORK/eboard" --rom "$WORK/OLD512.ROM" --ec 0x10000:0x10000 >/dev/null || fail "orbsim could not make the EC region board"
export ORBWIN_SIMULATE="Z:${WORK//\//\\}\\eboard"
run_orbwin EC.BIN /E
expect_status 0
expect_line "- EC File checking ........ ok"
expect_line "- Writing EC ............ done              "
python3 - "$WORK/eboard/flash.bin" "$WORK/OLD512.ROM" "$WORK/EC.BIN" <<'PY' || fail "/E: the flash does not hold EC.BIN in the EC region and the old image elsewhere"
import sys
flash, old, ec = (open(p, "rb").read() for p in sys.argv[1:])
expected = old[:0x10000] + ec + b"\xff" * (0x10000 - len(ec)) + old[0x20000:]
sys.exit(0 if flash == expected else 1)
PY

e2e_done
