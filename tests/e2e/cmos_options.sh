#!/usr/bin/env bash
# The CMOS options against simulated boards: BIOS.ROM /P /B /N /L2 loads the ROM file's optimal
# defaults through the BIOS's CMOS-defaults interface; BIOS.ROM /P on a board whose CMOS layout
# differs from the file's asks, and "A" on standard input adds the boot block and destroys the
# CMOS checksum afterwards, while an input that ends cancels the run before anything is
# flashed; /C whose port write fails ends with 53 and leaves the checksum; /L0 on a BIOS
# without "$SDM" is warned about and the run ends normally; two /L options are refused before
# anything is written.
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

need_tools "$ROMKIT" "$ORBSIM"

# rom SEED OUT : the board line's image with a setup-data module whose layout checksum is 0x5A
rom() {
    cat >"$WORK/rom$1.json" <<JSON
{"size": "0x80000", "filler": $1, "boot_block": {"size": "0x10000", "rom_id": "BRDX1000"}, "rom_id_module": "BRDX1000",
 "modules": [{"type": "0x22", "random": [$1, 12288]},
             {"type": "0x1B", "setup": {"layout_checksum": "0x5A"}, "compress": true}]}
JSON
    "$ROMKIT" build "$WORK/rom$1.json" "$2" >/dev/null || fail "romkit could not build $2"
}

# board ORBSIM-OPTIONS... : a new board directory running OLD.ROM
board() {
    rm -rf "$WORK/board"
    "$ORBSIM" create "$WORK/board" --rom "$WORK/OLD.ROM" "$@" >/dev/null || fail "orbsim could not create the board"
}

# run_answering INPUT ARGS... : run_orbwin with INPUT (printf text) on standard input
run_answering() {
    local input=$1
    shift
    printf "$input" >"$WORK/answer.txt"
    "$LOADER" reg delete 'HKLM\Software\QOR\ORBWIN' /f "$REGVIEW" >/dev/null 2>&1
    (cd "$WORK" && "$LOADER" "$EXE" "$@" <"$WORK/answer.txt" >"$WORK/stdout.raw" 2>"$WORK/stderr.txt")
    STATUS=$?
    OUTPUT=$(decode <"$WORK/stdout.raw" | as_shown)
}

# cmos_byte REGISTER : the board's CMOS register as a number
cmos_byte() {
    od -An -tu1 -j "$1" -N 1 "$WORK/board/cmos.bin" | tr -d ' '
}

# checksum_ok : registers 0x2E/0x2F hold the 16-bit sum of 0x10 to 0x2D
checksum_ok() {
    local sum=0 r
    for ((r = 0x10; r <= 0x2D; r++)); do sum=$(((sum + $(cmos_byte $r)) & 0xFFFF)); done
    [ "$sum" -eq $(($(cmos_byte 0x2E) * 256 + $(cmos_byte 0x2F))) ]
}

same() {
    cmp -s -n "$2" -i "$1:$1" "$WORK/board/flash.bin" "$3"
}

rom 100 "$WORK/OLD.ROM"
rom 200 "$WORK/BIOS.ROM"

# ---- /L2: the ROM file's optimal defaults through function 9 ----
board --cmos-defaults --cmos-layout 0x5A
run_orbwin BIOS.ROM /P /B /N /L2
expect_status 0
expect_line "- ROM file Optimal CMOS defaults were loaded."
expect_line "- Program ended normally."
cmp -s "$WORK/board/flash.bin" "$WORK/BIOS.ROM" || fail "/L2: flash.bin differs from BIOS.ROM"
load=$(grep '^bios cmos-defaults function 9 ' "$WORK/board/ops.log")
[ "$(wc -l <<<"$load")" -eq 1 ] || fail "/L2: not one function 9 call in ops.log:
$(grep cmos-defaults "$WORK/board/ops.log")"
data=${load##* }
[ "${load% *}" = "bios cmos-defaults function 9 load 0x80 bytes" ] || fail "/L2: the call was '$load'"
[ "$data" = "$(od -An -tx1 -v "$WORK/board/cmos.bin" | tr -d ' \n' | tr a-f A-F)" ] ||
    fail "/L2: cmos.bin does not hold what function 9 was sent"
# romkit's optimal data at register 0x10 (0x10 * 3 + 2), not its failsafe data (0x10 * 7 + 1)
[ "$(cmos_byte 0x10)" -eq $((0x32)) ] || fail "/L2: register 0x10 holds $(cmos_byte 0x10), not the optimal default"
[ "$(cmos_byte 0x60)" -eq $((0x5A)) ] || fail "/L2: register 0x60 holds $(cmos_byte 0x60), not the file's layout checksum"
checksum_ok || fail "/L2: the standard CMOS checksum is not valid"

# ---- a layout difference, accepted ----
board --cmos-layout 0x11
run_answering "A" BIOS.ROM /P
expect_status 0
expect_line "  CMOS Layout difference between System ROM and ROM File has detected."
expect_line "  ORB recommend adding /B, /C commands of your original input commands."
expect_line "- Please select one of the options:A"
expect_line "- CMOS checksum destroyed"
same 0 $((0x60000)) "$WORK/BIOS.ROM" || fail "accepted: the main BIOS was not programmed"
same $((0x70000)) $((0x10000)) "$WORK/BIOS.ROM" || fail "accepted: the boot block was not programmed"
same $((0x60000)) $((0x10000)) "$WORK/OLD.ROM" || fail "accepted: the NVRAM changed"
[ $(($(cmos_byte 0x0E) & 0x40)) -ne 0 ] || fail "accepted: register 0x0E does not mark the checksum bad"
[ "$(cmos_byte 0x2E)" -eq 255 ] || fail "accepted: register 0x2E holds $(cmos_byte 0x2E), not the complement of 0"
# the checksum is destroyed after the boot block was verified
last_flash=$(grep -n '^bios \(read\|erase\|write\) ' "$WORK/board/ops.log" | tail -n 1 | cut -d: -f1)
first_port=$(grep -n '^port 0x70 <- 0x0E$' "$WORK/board/ops.log" | head -n 1 | cut -d: -f1)
[ -n "$first_port" ] && [ -n "$last_flash" ] && [ "$first_port" -gt "$last_flash" ] ||
    fail "accepted: the CMOS checksum was not destroyed after programming:
$(grep -n 'port\|bios' "$WORK/board/ops.log" | tail -n 12)"
expect_registry ErrorCode 0x0

# ---- a layout difference, and the input ends: nothing is flashed ----
board --cmos-layout 0x11
run_orbwin BIOS.ROM /P
expect_status 82
expect_line "- Please select one of the options:"
expect_line "- $(say "Update Cancel." "取消更新。")"
cmp -s "$WORK/board/flash.bin" "$WORK/OLD.ROM" || fail "cancelled: the flash changed"
[ "$(cmos_byte 0x0E)" -eq 0 ] || fail "cancelled: the CMOS changed"
expect_registry ErrorCode 0x52

# ---- /C when the driver's write of the checksum's high byte fails ----
# the board's first CMOS data write (the bad-checksum mark) takes, its second (register 0x2E)
# fails: the mark is taken back, the run ends with 53, and the main BIOS programmed before stays
board --cmos-layout 0x5A
printf '\x05' | dd of="$WORK/board/cmos.bin" bs=1 seek=$((0x0E)) conv=notrunc status=none
printf '\x3C' | dd of="$WORK/board/cmos.bin" bs=1 seek=$((0x2E)) conv=notrunc status=none
sed -i 's/"failedPortWrites": \[\]/"failedPortWrites": [{"port": "0x71", "call": 2}]/' "$WORK/board/board.json"
run_orbwin BIOS.ROM /P /C
expect_status 53
expect_line "- CMOS checksum not changed"
expect_line "- $(say "Error: Writting CMOS data" "错误: 写入 CMOS 数据")"
grep -qF -- "- CMOS checksum destroyed" <<<"$OUTPUT" && fail "a failed write reported the checksum destroyed"
expect_registry ErrorCode 0x35
same 0 $((0x60000)) "$WORK/BIOS.ROM" || fail "port write failed: the main BIOS programmed before did not stay"
[ "$(cmos_byte 0x0E)" -eq 5 ] || fail "port write failed: register 0x0E holds $(cmos_byte 0x0E), not 5"
[ "$(cmos_byte 0x2E)" -eq $((0x3C)) ] || fail "port write failed: register 0x2E holds $(cmos_byte 0x2E), not 0x3C"

# ---- /L0 on a BIOS without "$SDM" ----
board --cmos-layout 0x5A
run_orbwin BIOS.ROM /L0
expect_status 0
expect_line "- Warning: BIOS doesn't support load CMOS defaults. Load CMOS canceled."
expect_line "- Program ended normally."
grep -q 'cmos-defaults' "$WORK/board/ops.log" && fail "/L0: the BIOS without the interface was asked"

# ---- two /L options: refused before anything is written ----
for pair in "/L0 /L1" "/L0 /L2"; do
    board --cmos-defaults --cmos-layout 0x5A
    # shellcheck disable=SC2086
    run_orbwin BIOS.ROM /P /B /N $pair
    expect_status 46
    expect_line "- $(say "Error: Invalid load CMOS option" "错误: 加载 CMOS 选项无效")"
    cmp -s "$WORK/board/flash.bin" "$WORK/OLD.ROM" || fail "$pair: the flash changed"
    grep -qE '^(erase|program) ' "$WORK/board/ops.log" && fail "$pair: the run erased or programmed the flash"
done

# orbsim shows the two images of a board with the interface
board --cmos-defaults
"$ORBSIM" show "$WORK/board" >"$WORK/show.txt" || fail "orbsim show failed"
grep -qxF 'CMOS defaults "$SDM", 0x80 bytes' "$WORK/show.txt" || fail "orbsim show does not name the images"
grep -qxF '  optimal' "$WORK/show.txt" && grep -qxF '  failsafe' "$WORK/show.txt" || fail "orbsim show lacks an image"

e2e_done
