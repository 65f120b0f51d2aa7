#!/usr/bin/env bash
# BIOS.ROM /P /B /N flashes a simulated board: afterwards its flash.bin holds the new image
# in the regions the options select and the old contents elsewhere, and smi.log the bytes
# the run sent to the SMI port; an injected write or erase failure ends the run with its code,
# its message and the registry record, after the blocks the passes erased got their old
# contents back; a BIOS whose block table leaves the first 64 KB out has them named in a
# warning and kept, and the rest flashed; a ROM file of another board is refused.
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

need_tools "$ROMKIT"

# board FAULTS [BIOS] : the board directory runs OLD.ROM, with these flash faults
board() { board_running_old "$@"; }

# same FROM LENGTH FILE : flash.bin equals FILE over [FROM, FROM + LENGTH)
same() {
    cmp -s -n "$2" -i "$1:$1" "$WORK/board/flash.bin" "$3"
}

board_line_rom 100 "$WORK/OLD.ROM"
board_line_rom 200 "$WORK/BIOS.ROM"
cmp -s "$WORK/OLD.ROM" "$WORK/BIOS.ROM" && fail "OLD.ROM and BIOS.ROM are the same image"
# every block of both holds data of its own: a block erased and not written, or not touched, shows
expect_filled_blocks $((0x10000)) "$WORK/BIOS.ROM" "$WORK/OLD.ROM"
expect_filled_blocks $((0x10000)) "$WORK/OLD.ROM"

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

# the same file once more: the board holds it already, so the BIOS is asked for no erase and no
# write, every block is read back, and the console shows what the full rewrite showed, byte for
# byte; the run report counts each block of each pass as skipped
cp "$WORK/stdout.raw" "$WORK/rewrite.raw"
rm -f "$WORK/board/ops.log"
export ORBWIN_REPORT="Z:${WORK//\//\\}\\report.json"
run_orbwin BIOS.ROM /P /B /N
unset ORBWIN_REPORT
expect_status 0
cmp -s "$WORK/stdout.raw" "$WORK/rewrite.raw" || fail "the output differs from the full rewrite's:
$(diff <(decode <"$WORK/rewrite.raw" | as_shown) <(decode <"$WORK/stdout.raw" | as_shown) | head -n 10)"
cmp -s "$WORK/board/flash.bin" "$WORK/BIOS.ROM" || fail "flash.bin differs from BIOS.ROM after the second run"
grep -q "^erase \|^program " "$WORK/board/ops.log" && fail "a block that held its contents was erased or written:
$(grep -m 3 "^erase \|^program " "$WORK/board/ops.log")"
grep -q "^read " "$WORK/board/ops.log" || fail "the second run read nothing back"
python3 - "$WORK/report.json" <<'PY' || fail "the report does not count the skipped blocks: $(cat "$WORK/report.json")"
import json, sys
passes = json.load(open(sys.argv[1], encoding="utf-8"))["passes"]
block_passes = [p for p in passes if p["pass"] in ("erase", "write")]
assert block_passes, passes
for p in block_passes:
    assert p["skipped"] == p["blocks"] > 0 and p["writtenWithoutErase"] == 0 and p["erased"] == 0, p
    assert p["erases"] == 0 and p["writes"] == 0, p
for p in passes:
    if p["pass"] == "verify":
        assert p["verifyReads"] == p["blocks"] > 0, p
PY

# a ROM file of another board whose ROM ID differs from the board's in the fifth character only
# (BRDX2000 for BRDX1000) is refused before anything is written
board_line_rom 300 "$WORK/OTHER.ROM" BRDX2000
board ""
run_orbwin OTHER.ROM /P /B /N
expect_status 15
expect_line "- $(say "Error: File ROM ID incorrect" "错误: 文件 ROM ID 不正确")"
expect_registry ErrorCode 0xf
cmp -s "$WORK/board/flash.bin" "$WORK/OLD.ROM" || fail "the flash changed under a ROM file of another board"
grep -q "^erase \|^program " "$WORK/board/ops.log" && fail "a ROM file of another board was erased or written:
$(head -n 5 "$WORK/board/ops.log")"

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

# the BIOS's block table lists the blocks from 0x10000 on: the first 64 KB are named before the
# first erase, never erased or written, and the rest is flashed
table=""
for ((offset = 0x10000; offset < 0x80000; offset += 0x10000)); do
    table+="${table:+, }{\"offset\": $offset, \"size\": 65536}"
done
board "" "{\"blockTable\": [$table]}"
run_orbwin BIOS.ROM /P /B /N
expect_status 0
warning="- Warning: BIOS block table leaves 00000000-0000FFFF unprogrammed."
expect_line "$warning"
expect_line "- Program ended normally."
warned_at=$(grep -nxF -- "$warning" <<<"$OUTPUT" | head -n 1 | cut -d: -f1)
erased_at=$(grep -n -- "^- Erasing" <<<"$OUTPUT" | head -n 1 | cut -d: -f1)
[ -n "$warned_at" ] && [ -n "$erased_at" ] && [ "$warned_at" -lt "$erased_at" ] ||
    fail "the warning is not printed before the first erase:
$OUTPUT"
[ "$(grep -cF -- "BIOS block table leaves" <<<"$OUTPUT")" = 1 ] || fail "not one warning line:
$OUTPUT"
same 0 $((0x10000)) "$WORK/OLD.ROM" || fail "the first 64 KB, which no block covers, changed"
same $((0x10000)) $((0x70000)) "$WORK/BIOS.ROM" || fail "the blocks of the table were not flashed"
grep -q "^erase 0x0000[0-9A-F]\{4\} \|^program 0x0000[0-9A-F]\{4\} " "$WORK/board/ops.log" &&
    fail "the first 64 KB were erased or written"

e2e_done
