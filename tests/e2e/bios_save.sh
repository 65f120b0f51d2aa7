#!/usr/bin/env bash
# A simulated board built from a romkit image: /S shows the board's ROM ID and FILE /O saves
# its flash byte for byte, through the BIOS's flash service.
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

need_tools "$ORBSIM" "$ROMKIT"

# the free space filled, so that a block read back wrong (or as erased flash) shows
printf '{"size": "0x100000", "filler": 7, "boot_block": {"size": "0x10000", "rom_id": "QORB0001"}, "rom_id_module": "QORB0001"}\n' \
    >"$WORK/rom.json"
"$ROMKIT" build "$WORK/rom.json" "$WORK/BIOS.ROM" || fail "romkit could not build the image"
expect_filled_blocks $((0x10000)) "$WORK/BIOS.ROM"
"$ORBSIM" create "$WORK/qorb" --rom "$WORK/BIOS.ROM" >/dev/null ||
    fail "orbsim could not create the board"
export ORBWIN_SIMULATE="Z:${WORK//\//\\}\\qorb"

run_orbwin /S
expect_status 0
expect_line "- ROM ID of current system: QORB0001"
expect_line "- Program ended normally."
expect_registry ErrorCode 0x0

run_orbwin SAVED.ROM /O
expect_status 0
expect_line "- Saving current BIOS into file: SAVED.ROM"
grep -qF -- "- Reading flash ......... done" <<<"$OUTPUT" || fail "no final progress line:
$OUTPUT"
cmp -s "$WORK/SAVED.ROM" "$WORK/qorb/flash.bin" || fail "SAVED.ROM differs from the board's flash"
cmp -s "$WORK/SAVED.ROM" "$WORK/BIOS.ROM" || fail "SAVED.ROM differs from the image the board was made from"
grep -qxF "bios read 0x000FFC00 0x00000400 ok" "$WORK/qorb/ops.log" || fail "the last kilobyte was not read:
$(tail -n 3 "$WORK/qorb/ops.log")"
grep -q "^program\|^erase" "$WORK/qorb/ops.log" && fail "saving wrote to the flash"

# a flash that fails a read in block 2: the file holds the first two blocks and the run ends with 36
"$ORBSIM" create "$WORK/weak" --rom "$WORK/BIOS.ROM" >/dev/null
sed -i 's/"flash": \[\]/"flash": [{"op": "read", "block": 2}]/' "$WORK/weak/board.json"
export ORBWIN_SIMULATE="Z:${WORK//\//\\}\\weak"
rm -f "$WORK/PART.ROM"
run_orbwin PART.ROM /O
expect_status 36
expect_line "Unable to read block: 00020000h"
[ "$(stat -c %s "$WORK/PART.ROM" 2>/dev/null)" = "131072" ] || fail "PART.ROM does not hold exactly two blocks"
expect_registry ErrorCode 0x24
[ -e "$WORK/PART.ROM.partial" ] && fail "a save with no file before it left PART.ROM.partial"

# over an earlier backup the failed save leaves the backup as it was and the partial save beside
# it, and says where each is
cp "$WORK/SAVED.ROM" "$WORK/EARLIER.ROM"
run_orbwin SAVED.ROM /O
expect_status 36
expect_line "Unable to read block: 00020000h"
expect_line "- Warning: The save is incomplete: SAVED.ROM keeps its previous contents, the partial file is SAVED.ROM.partial"
cmp -s "$WORK/SAVED.ROM" "$WORK/EARLIER.ROM" || fail "the failed save changed the earlier SAVED.ROM"
[ "$(stat -c %s "$WORK/SAVED.ROM.partial" 2>/dev/null)" = "131072" ] || fail "SAVED.ROM.partial does not hold exactly two blocks"
cmp -s -n 131072 "$WORK/SAVED.ROM.partial" "$WORK/weak/flash.bin" || fail "SAVED.ROM.partial is not the first two blocks"

# a complete save takes the earlier file's place, and the partial one's
export ORBWIN_SIMULATE="Z:${WORK//\//\\}\\qorb"
head -c 1048576 /dev/zero >"$WORK/SAVED.ROM"
run_orbwin SAVED.ROM /O
expect_status 0
cmp -s "$WORK/SAVED.ROM" "$WORK/qorb/flash.bin" || fail "the save over an earlier file differs from the board's flash"
[ -e "$WORK/SAVED.ROM.partial" ] && fail "SAVED.ROM.partial is still there after a complete save"

# the null device is written directly
run_orbwin NUL /O
expect_status 0
expect_line "- Saving current BIOS into file: NUL"
grep -qF -- "- Reading flash ......... done" <<<"$OUTPUT" || fail "NUL /O: no final progress line:
$OUTPUT"
ls "$WORK" | grep -qi '^nul' && fail "NUL /O left a file: $(ls "$WORK")"

e2e_done
