#!/usr/bin/env bash
# A board that loses its power in the middle of NEW.ROM /P /B /N: the run ends at once with 77
# ("Error: Invalid SMI"), nothing is written back, this machine's registry record says so, and
# orbsim show tells which blocks hold the old image, which the new one, which are erased and
# which partly written.
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

need_tools "$ROMKIT" "$ORBSIM"

board_line_rom 100 "$WORK/OLD.ROM"
board_line_rom 200 "$WORK/NEW.ROM"

# 6 erases of the main BIOS, then 70 writes of 1 KB: the 71st (in its second block) is half done
rm -rf "$WORK/board"
"$ORBSIM" create "$WORK/board" --rom "$WORK/OLD.ROM" --rom-id BRDX1000 --power-cut-after 76 >/dev/null ||
    fail "orbsim could not create the board"
# the old image is what the board held: OLD.ROM with the factory's data in its boot block
cp "$WORK/board/flash.bin" "$WORK/HELD.BIN"
run_orbwin NEW.ROM /P /B /N
expect_status 77
expect_line "- Simulated board: power cut after flash operation 76"
expect_line "- $(say "Error: Invalid SMI" "错误: SMI 无效")"
grep -q -- "- Restoring" <<<"$OUTPUT" && fail "the run wrote old contents back after the power cut:
$OUTPUT"
expect_registry ErrorCode 0x4d
grep -qE '^program 0x00011800 0x400 failed power-cut$' "$WORK/board/ops.log" || fail "ops.log has no half-done write:
$(tail -n 5 "$WORK/board/ops.log")"
last=$(grep -E '^(erase|program|read) ' "$WORK/board/ops.log" | tail -n 1)
[ "$last" = "program 0x00011800 0x400 failed power-cut" ] || fail "the chip did '$last' after the power cut"

state=$("$ORBSIM" show "$WORK/board" --old "$WORK/HELD.BIN" --new "$WORK/NEW.ROM" | sed -n '/^flash state$/,/^boot block/p')
expected="flash state
  0x0        size 0x10000   new image
  0x10000    size 0x10000   partly written
  0x20000    size 0x40000   erased
  0x60000    size 0x20000   old image
boot block  0x70000 size 0x10000: old image, intact (the board can recover)"
[ "$state" = "$expected" ] || fail "orbsim show says:
$state
expected:
$expected"

e2e_done
