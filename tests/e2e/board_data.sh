#!/usr/bin/env bash
# A board's own data across an update, with the real ORBWIN.exe: the SMBIOS record of its NVRAM
# kept by /R while the rest of the NVRAM becomes the file's, also when the new BIOS keeps its
# records elsewhere, its CMOS contents kept where the file's records leave room, its MAC address
# ("$MA" in the boot block) kept by a new BIOS, set on its own with /M (refused for a ROM file
# without an "$MA" record), and shown with /MAI.
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

need_tools "$ORBSIM" "$ROMKIT"

# rom SEED MA OUT [RECORDS] : a 512 KB image of BRDX1000, its free space filled from the seed,
# an "$MA" record with the MA data MA in its boot block, and NVRAM records of its own at 0x60000
# (JSON, RECORDS; by default an event log, an empty SMBIOS record as large as the board's and a
# record of type 0x20)
rom() {
    local records=${4:-'{"type": 1, "size": "0x50", "random": [SEED1, 64]}, {"type": 5, "size": "0x90"},
   {"type": "0x20", "size": "0x100", "random": [SEED2, 128]}'}
    records=${records//SEED1/$(($1 + 1))}
    records=${records//SEED2/$(($1 + 2))}
    cat >"$WORK/rom$1.json" <<JSON
{"size": "0x80000", "filler": $1, "boot_block": {"size": "0x10000", "rom_id": "BRDX1000", "ma": {"hex": "$2"}},
 "rom_id_module": "BRDX1000", "modules": [{"type": "0x22", "random": [$1, 12288]}],
 "nvram_records": {"offset": "0x60000", "records": [$records]}}
JSON
    "$ROMKIT" build "$WORK/rom$1.json" "$3" >/dev/null || fail "romkit could not build $3"
}
rom 100 112233445566 "$WORK/OLD.ROM"
rom 200 AABBCCDDEEFF "$WORK/NEW.ROM"
# a new BIOS whose event log grew to 0x60 bytes: its SMBIOS record and its type-0x20 record lie
# 0x10 bytes further on than the board's
rom 300 AABBCCDDEEFF "$WORK/GROWN.ROM" '{"type": 1, "size": "0x60", "random": [SEED1, 64]}, {"type": 5, "size": "0x90"},
   {"type": "0x20", "size": "0x100", "random": [SEED2, 128]}'
# a new BIOS whose records end where the board keeps its CMOS contents
rom 400 AABBCCDDEEFF "$WORK/SHORT.ROM" '{"type": 1, "size": "0x50", "random": [SEED1, 64]}, {"type": 5, "size": "0x90"}'
# a new BIOS without an "$MA" record
board_line_rom 500 "$WORK/NOMA.ROM"
head -c $((0x80000)) /dev/zero | tr '\0' '\377' >"$WORK/ERASED.BIN"

# board ORBSIM-OPTIONS... : a fresh board running OLD.ROM, its flash kept as BEFORE.BIN
board() {
    rm -rf "$WORK/board"
    "$ORBSIM" create "$WORK/board" --rom "$WORK/OLD.ROM" "$@" >/dev/null || fail "orbsim create $* failed"
    cp "$WORK/board/flash.bin" "$WORK/BEFORE.BIN"
}

# same FROM LENGTH FILE : flash.bin equals FILE over [FROM, FROM + LENGTH)
same() {
    cmp -s -n "$2" -i "$1:$1" "$WORK/board/flash.bin" "$3" ||
        fail "flash.bin differs from $(basename "$3") in [$(printf '0x%X' "$1"), +$(printf '0x%X' "$2"))"
}

# shows LINE : orbsim show prints the line
shows() {
    "$ORBSIM" show "$WORK/board" | grep -qxF -- "$1" || fail "orbsim show has no line '$1':
$("$ORBSIM" show "$WORK/board" | grep -A8 '^NVRAM records')"
}

# the board's records: the event log 0x60000, SMBIOS 0x60050 (0x8A bytes used), CMOS 0x600E0
board --smbios 0,1,2 --nvram-cmos --mac 001122334455
shows "  0x0050 type 0x0005 size 0x0090 used 0x008A SMBIOS types 0 1 2"
shows "MA record   at 0x70040: 00 11 22 33 44 55"
shows "boot block checksum ok"

# NEW.ROM /P /B /N /R: the SMBIOS record stays the board's, the rest of the NVRAM is the file's
run_orbwin NEW.ROM /P /B /N /R
expect_status 0
expect_line "- Verifying NVRAM ....... done              "
expect_line "- Program ended normally."
same 0 $((0x60000)) "$WORK/NEW.ROM"
same $((0x60000)) $((0x50)) "$WORK/NEW.ROM"
same $((0x60050)) $((0x8A)) "$WORK/BEFORE.BIN"
same $((0x600DA)) $((0x10000 - 0xDA)) "$WORK/NEW.ROM"
shows "  0x0050 type 0x0005 size 0x0090 used 0x008A SMBIOS types 0 1 2"
shows "  0x00E0 type 0x0020 size 0x0100 used 0x0090 "
# both MA records hold 6 bytes: the board keeps its MAC in the new boot block
shows "MA record   at 0x70040: 00 11 22 33 44 55"
shows "boot block checksum ok"

# NEW.ROM /P /B on a board with an "$MA" record keeps the board's MAC
board --mac 0A0B0C0D0E0F
run_orbwin NEW.ROM /P /B
expect_status 0
same 0 $((0x60000)) "$WORK/NEW.ROM"
same $((0x60000)) $((0x10000)) "$WORK/BEFORE.BIN"
shows "MA record   at 0x70040: 0A 0B 0C 0D 0E 0F"
shows "boot block checksum ok"

# NEW.ROM /MAI shows both records and programs nothing
board --mac 0A0B0C0D0E0F
run_orbwin NEW.ROM /MAI
expect_status 0
expect_line "- ROM File MA information:   AA BB CC DD EE FF "
expect_line "- System ROM MA information: 0A 0B 0C 0D 0E 0F "
cmp -s "$WORK/board/flash.bin" "$WORK/BEFORE.BIN" || fail "/MAI changed the flash"
grep -q '^erase\|^program' "$WORK/board/ops.log" && fail "/MAI erased or programmed the flash"

# /M without a ROM file programs only the boot block: the new address, a valid checksum
board --mac 0A0B0C0D0E0F
run_orbwin /M001122334455
expect_status 0
expect_line "- Verifying Bootblock ... done              "
same 0 $((0x70000)) "$WORK/BEFORE.BIN"
shows "MA record   at 0x70040: 00 11 22 33 44 55"
shows "boot block checksum ok"
grep -E '^(erase|program) ' "$WORK/board/ops.log" | grep -qv '^[a-z]* 0x0007' &&
    fail "a block outside the boot block was erased or programmed"
grep -qE '^erase 0x00070000 ' "$WORK/board/ops.log" || fail "the boot block was not erased"

# /M without a ROM file together with /N is refused before anything is written
board --mac 0A0B0C0D0E0F
run_orbwin /M001122334455 /N
expect_status 12
expect_line "  /N can't be given with it."
expect_line "$(say "- Error: Invalid option" "- 错误: 选项无效")"
cmp -s "$WORK/board/flash.bin" "$WORK/BEFORE.BIN" || fail "the refused run changed the flash"

# a new MAC for a ROM file without an MA record is refused before anything is written
board --mac 0A0B0C0D0E0F
run_orbwin NOMA.ROM /P /B /M001122334455
expect_status 12
expect_line "- No MA information in given ROM File."
expect_line "  /M can't be given with it."
expect_line "$(say "- Error: Invalid option" "- 错误: 选项无效")"
cmp -s "$WORK/board/flash.bin" "$WORK/BEFORE.BIN" || fail "the refused run changed the flash"
grep -q '^erase\|^program' "$WORK/board/ops.log" && fail "the refused run erased or programmed the flash"

# a MAC longer than the board's MA data
run_orbwin /M00112233445566
expect_status 4
expect_line "$(say "- Error: Invalid MAC address" "- 错误: MAC 地址无效")"
cmp -s "$WORK/board/flash.bin" "$WORK/BEFORE.BIN" || fail "the refused run changed the flash"

# NEW.ROM /P /B /N /R /L0 on a board whose NVRAM holds CMOS contents (0x600E0, 0x90 bytes) where
# the file has its type-0x20 record: the SMBIOS record stays the board's, the file's type-0x20
# record stays whole, the CMOS contents are not copied over it, and the defaults are loaded
nofit="- Warning: CMOS data in NVram does not fit the NVRAM records of rom file."
nothing="           Nothing will be preserved from NVRAM of system."
board --smbios 0,1,2 --nvram-cmos --cmos-defaults
shows "  0x00E0 type 0x0082 size 0x0090 used 0x0090 CMOS data 31 38 3F 46 4D 54 5B 62 ..."
run_orbwin NEW.ROM /P /B /N /R /L0
expect_status 0
expect_line "$nofit"
expect_line "$nothing"
expect_line "- System Optimal CMOS defaults were loaded."
same 0 $((0x60000)) "$WORK/NEW.ROM"
same $((0x60000)) $((0x50)) "$WORK/NEW.ROM"
same $((0x60050)) $((0x8A)) "$WORK/BEFORE.BIN"
same $((0x600DA)) $((0x10000 - 0xDA)) "$WORK/NEW.ROM"
shows "  0x00E0 type 0x0020 size 0x0100 used 0x0090 "

# SHORT.ROM /P /B /N /R /L0: the file's records end where the board keeps its CMOS contents, so
# they follow the board's SMBIOS record, and the event log in front is emptied
board --smbios 0,1,2 --nvram-cmos --cmos-defaults
run_orbwin SHORT.ROM /P /B /N /R /L0
expect_status 0
expect_line "- System Optimal CMOS defaults were loaded."
grep -qF -- "- Warning" <<<"$OUTPUT" && fail "a warning for SHORT.ROM:
$OUTPUT"
same 0 $((0x60000)) "$WORK/SHORT.ROM"
same $((0x60010)) $((0x40)) "$WORK/ERASED.BIN"
same $((0x60050)) $((0x8A)) "$WORK/BEFORE.BIN"
same $((0x600E0)) $((0x90)) "$WORK/BEFORE.BIN"
same $((0x60170)) $((0x10000 - 0x170)) "$WORK/SHORT.ROM"
shows "  0x0000 type 0x0001 size 0x0050 used 0x0010 event log"
shows "  0x0050 type 0x0005 size 0x0090 used 0x008A SMBIOS types 0 1 2"
shows "  0x00E0 type 0x0082 size 0x0090 used 0x0090 CMOS data 31 38 3F 46 4D 54 5B 62 ..."

# GROWN.ROM with /P /B /N /R /L0 and with /N /R /L0: the board's SMBIOS structures go into the
# file's own SMBIOS record at 0x60, every record of the file stays reachable, and the CMOS
# contents, which would end inside the file's SMBIOS record, are not copied
for options in "/P /B /N /R /L0" "/N /R /L0"; do
    board --smbios 0,1,2 --nvram-cmos --cmos-defaults
    run_orbwin GROWN.ROM $options
    expect_status 0
    expect_line "$nofit"
    expect_line "$nothing"
    expect_line "- System Optimal CMOS defaults were loaded."
    if [ "$options" = "/N /R /L0" ]; then
        same 0 $((0x60000)) "$WORK/BEFORE.BIN"
    else
        same 0 $((0x60000)) "$WORK/GROWN.ROM"
    fi
    same $((0x60000)) $((0x68)) "$WORK/GROWN.ROM"
    cmp -s -n $((0x7A)) -i $((0x60070)):$((0x60060)) "$WORK/board/flash.bin" "$WORK/BEFORE.BIN" ||
        fail "$options: the file's SMBIOS record does not hold the board's structures"
    same $((0x600EA)) $((0x10000 - 0xEA)) "$WORK/GROWN.ROM"
    shows "  0x0000 type 0x0001 size 0x0060 used 0x0050 event log"
    shows "  0x0060 type 0x0005 size 0x0090 used 0x008A SMBIOS types 0 1 2"
    shows "  0x00F0 type 0x0020 size 0x0100 used 0x0090 "
done

e2e_done
