#!/usr/bin/env bash
# BIOS.ROM /P /B /N flashes a simulated board: afterwards its flash.bin holds the new image
# in the regions the options select and the old contents elsewhere, and smi.log the bytes
# the run sent to the SMI port; an injected write or erase failure ends the run with its code,
# its message and the registry record, after the blocks the passes erased got their old
# contents back.
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
ROMKIT=$ROOT/build/native/tools/romkit
[ -x "$ROMKIT" ] || { echo "FAIL: $ROMKIT is not built (cmake --build --preset native)" >&2; exit 1; }

# rom SEED OUT : a 512 KB image of the board line BRDX1000
rom() {
    cat >"$WORK/rom$1.json" <<JSON
{"size": "0x80000", "boot_block": {"size": "0x10000", "rom_id": "BRDX1000"}, "rom_id_module": "BRDX1000",
 "modules": [{"type": "0x22", "random": [$1, 12288]}, {"type": "0x23", "random": [$(($1 + 7)), 8192]}]}
JSON
    "$ROMKIT" build "$WORK/rom$1.json" "$2" || fail "romkit could not build $2"
}

# board FAULTS : the board directory runs OLD.ROM; 64 KB blocks, the NVRAM below the boot block
board() {
    rm -rf "$WORK/board"
    mkdir -p "$WORK/board"
    printf '{"flash": {"size": "0x80000", "blockSize": "0x10000"}, "smiPort": "0xB2", "faults": {"flash": [%s]}}\n' \
        "$1" >"$WORK/board/board.json"
    cp "$WORK/OLD.ROM" "$WORK/board/flash.bin"
    head -c 128 /dev/zero >"$WORK/board/cmos.bin"
}

# same FROM LENGTH FILE : flash.bin equals FILE over [FROM, FROM + LENGTH)
same() {
    cmp -s -n "$2" -i "$1:$1" "$WORK/board/flash.bin" "$3"
}

rom 100 "$WORK/OLD.ROM"
rom 200 "$WORK/BIOS.ROM"
cmp -s "$WORK/OLD.ROM" "$WORK/BIOS.ROM" && fail "OLD.ROM and BIOS.ROM are the same image"

board ""
run_orbwin BIOS.ROM /P /B
expect_status 0
expect_line "- Writing flash ......... done              "
expect_line "- Verifying Bootblock ... done              "
expect_line "- Program ended normally."
same 0 $((0x60000)) "$WORK/BIOS.ROM" || fail "the main BIOS was not programmed"
same $((0x70000)) $((0x10000)) "$WORK/BIOS.ROM" || fail "the boot block was not programmed"
same $((0x60000)) $((0x10000)) "$WORK/OLD.ROM" || fail "the NVRAM changed without /N"

run_orbwin BIOS.ROM /P /B /N
expect_status 0
expect_line "- Verifying NVRAM ....... done              "
cmp -s "$WORK/board/flash.bin" "$WORK/BIOS.ROM" || fail "flash.bin differs from BIOS.ROM after /P /B /N"
expect_registry ErrorCode 0x0

# the bytes the run wrote to the SMI port: one per call of the flash service, and the OEM SMI
board ""
run_orbwin BIOS.ROM /P /OEMSMI:1A2B
expect_status 0
grep -qxF "smi port 0xB2 <- 0x2B" "$WORK/board/smi.log" || fail "the OEM SMI byte is not in smi.log"
erases=$(grep -c "^bios erase" "$WORK/board/ops.log")
[ "$erases" -eq 6 ] || fail "$erases erase calls for the main BIOS, expected 6"
[ "$(grep -cxF "smi port 0xB2 <- 0x22" "$WORK/board/smi.log")" -eq "$erases" ] ||
    fail "smi.log does not hold one erase command byte per erase call:
$(sort "$WORK/board/smi.log" | uniq -c)"

# the chip refuses every program of its second block: the blocks after it, erased and not
# written, get their old contents back; the second block itself cannot
board '{"op": "program", "block": 1}'
run_orbwin BIOS.ROM /P /B /N
expect_status 38
expect_line "- Restoring flash ....... failed            "
expect_line "- $(say "Error: Problem writting flash" "错误: 写入芯片出错")"
expect_registry ErrorCode 0x26
expect_registry ErrorMessage "$(say "Error: Problem writting flash" "错误: 写入芯片出错")"
same $((0x60000)) $((0x20000)) "$WORK/OLD.ROM" || fail "NVRAM or boot block changed after the failed pass"
same 0 $((0x10000)) "$WORK/BIOS.ROM" || fail "the first block does not hold what the write pass wrote"
same $((0x20000)) $((0x40000)) "$WORK/OLD.ROM" || fail "the erased blocks did not get their old contents back"

# the chip refuses every erase of its fourth block: the three before it are written back
board '{"op": "erase", "block": 3}'
run_orbwin BIOS.ROM /P /B /N
expect_status 37
expect_line "- Restoring flash ....... done              "
expect_line "- $(say "Error: Problem erasing flash" "错误: 擦写芯片出错")"
expect_registry ErrorCode 0x25
cmp -s "$WORK/board/flash.bin" "$WORK/OLD.ROM" || fail "flash.bin differs from OLD.ROM after the failed erase pass"

e2e_done
