#!/usr/bin/env bash
# Boards made with orbsim's record options, flashed by the real ORBWIN.exe: the NCBs of a ROM
# built with romkit (/K), an EC block record with its reserved area in the middle of a block
# (/E never touches the area), a flash descriptor record (/P programs its block only beyond
# it) and a block table of mixed sizes (/B programs the four boot-block blocks).
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

need_tools "$ORBSIM" "$ROMKIT"

# rom SEED OUT : a 512 KB image of BRDX1000 with an NCB at 0x10000, random data over
# 0x40000-0x5FFFF and over 0x71000-0x77FFF in the boot block, the free space filled, all
# depending on the seed
rom() {
    cat >"$WORK/rom$1.json" <<JSON
{"size": "0x80000", "filler": $1, "boot_block": {"size": "0x10000", "rom_id": "BRDX1000"}, "rom_id_module": "BRDX1000",
 "modules": [{"type": "0x22", "random": [$1, 12288]}],
 "blocks": [{"offset": "0x10000", "length": "0x10000", "modules": [{"type": "0x30", "random": [$(($1 + 1)), 4096]}]}],
 "patches": [{"offset": "0x40000", "random": [$(($1 + 2)), 131072]}, {"offset": "0x71000", "random": [$(($1 + 3)), 28672]}]}
JSON
    "$ROMKIT" build "$WORK/rom$1.json" "$2" >/dev/null || fail "romkit could not build $2"
}
rom 100 "$WORK/OLD.ROM"
rom 200 "$WORK/NEW.ROM"
# every 4 KB of both holds data of its own (the chip erases 4 KB sectors on some boards below)
expect_filled_blocks $((0x1000)) "$WORK/NEW.ROM" "$WORK/OLD.ROM"
expect_filled_blocks $((0x1000)) "$WORK/OLD.ROM"

# board ORBSIM-OPTIONS... : a fresh board running OLD.ROM
board() {
    rm -rf "$WORK/board"
    "$ORBSIM" create "$WORK/board" --rom "$WORK/OLD.ROM" "$@" >/dev/null || fail "orbsim create $* failed"
}

# expect_flash FROM LENGTH FILE : flash.bin equals FILE over [FROM, FROM + LENGTH)
expect_flash() {
    cmp -s -n "$2" -i "$1:$1" "$WORK/board/flash.bin" "$3" ||
        fail "flash.bin differs from $(basename "$3") in [$(printf '0x%X' "$1"), +$(printf '0x%X' "$2"))"
}

# NCBs come with the ROM: /K programs the NCB and nothing else
board
run_orbwin NEW.ROM /K
expect_status 0
expect_line "- Verifying NCB ......... done              "
expect_flash 0 $((0x10000)) "$WORK/OLD.ROM"
expect_flash $((0x10000)) $((0x10000)) "$WORK/NEW.ROM"
expect_flash $((0x20000)) $((0x60000)) "$WORK/OLD.ROM"

# the EC region 0x40000-0x5FFFF, its 16 KB reserved area 32 KB into it; 4 KB chip sectors under
# 64 KB table blocks, so that the parts around the area can be erased on their own
board --block 4K --blocks 8*64K --ec 0x40000:0x20000:0x4000:0x8000
run_orbwin NEW.ROM /E
expect_status 0
expect_line "- Verifying EC .......... done              "
expect_line "- Program ended normally."
expect_flash 0 $((0x40000)) "$WORK/OLD.ROM"
expect_flash $((0x40000)) $((0x8000)) "$WORK/NEW.ROM"
expect_flash $((0x48000)) $((0x4000)) "$WORK/OLD.ROM"
expect_flash $((0x4C000)) $((0x14000)) "$WORK/NEW.ROM"
expect_flash $((0x60000)) $((0x20000)) "$WORK/OLD.ROM"
grep -q "^erase 0x0004[89AB]000\|^program 0x0004[89AB]" "$WORK/board/ops.log" && fail "the reserved area was touched"

# the flash descriptor in the first 4 KB: /P programs the main BIOS but for the descriptor (and the NCB)
board --block 4K --blocks 8*64K --descriptor 0:0x1000
run_orbwin NEW.ROM /P
expect_status 0
expect_line "- Verifying flash ....... done              "
expect_flash 0 $((0x1000)) "$WORK/OLD.ROM"
expect_flash $((0x1000)) $((0xF000)) "$WORK/NEW.ROM"
expect_flash $((0x10000)) $((0x10000)) "$WORK/OLD.ROM"
expect_flash $((0x20000)) $((0x40000)) "$WORK/NEW.ROM"
expect_flash $((0x60000)) $((0x20000)) "$WORK/OLD.ROM"

# mixed block sizes: the boot block is the last four blocks (8, 8, 16 and 32 KB)
board --blocks '6*64K,32K,32K,8K,8K,16K,32K'
"$ORBSIM" show "$WORK/board" | grep -qF "boot block 0x10000 in 4 blocks" || fail "orbsim show does not list a boot block of 4 blocks"
run_orbwin NEW.ROM /B
expect_status 0
expect_line "- Verifying Bootblock ... done              "
expect_flash 0 $((0x70000)) "$WORK/OLD.ROM"
expect_flash $((0x70000)) $((0x10000)) "$WORK/NEW.ROM"
[ "$(grep -c '^erase' "$WORK/board/ops.log")" = 4 ] || fail "the boot block was not erased in its four blocks:
$(grep '^erase' "$WORK/board/ops.log")"

e2e_done
