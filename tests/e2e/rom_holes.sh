#!/usr/bin/env bash
# ROM holes on a simulated board whose BIOS names them (orbsim create --hole): SERIAL.BIN
# /HOLEOUT:serial saves exactly the hole's bytes; NEW.BIN /HOLE:serial writes the file into the
# hole and nothing else, SERIAL.BIN (the hole's own bytes) erases and writes nothing, and a file
# of zeros is written without an erase (erased first by a BIOS that programs erased kilobytes
# only), each run printing the same lines; NEW.ROM /P /B /N against a board whose BIOS keeps the
# hole leaves the hole's contents as they were and makes the rest the new image, with both
# request-frame versions; orbsim show lists the board's holes and NCBs. A BIOS that answers stop
# gets a flash the run did not touch, and the run says so; one that does not answer has the hole
# it would keep named; a /HOLE: whose block fails ends with the old contents (39) or says the
# area holds neither (36).
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

need_tools "$ROMKIT" "$ORBSIM"

HOLE=$((0x22000))
SIZE=$((0x1000))
END=$((HOLE + SIZE))

board_line_rom 100 "$WORK/OLD.ROM"
# the board line's newer image, with contents of its own in the hole named serial
cat >"$WORK/new.json" <<JSON
{"size": "0x80000", "filler": 300, "boot_block": {"size": "0x10000", "rom_id": "BRDX1000"}, "rom_id_module": "BRDX1000",
 "modules": [{"type": "0x22", "random": [300, 12288]}],
 "holes": [{"offset": "0x22000", "length": "0x1000", "random": [301, 4096], "name": "serial"}]}
JSON
"$ROMKIT" build "$WORK/new.json" "$WORK/NEW.ROM" >/dev/null || fail "romkit could not build NEW.ROM"
# the file for the hole: 4 KB of the new image from elsewhere
dd if="$WORK/NEW.ROM" of="$WORK/NEW.BIN" bs=4096 skip=5 count=1 status=none

# hole_board ARGS... : the board runs OLD.ROM; its BIOS names the hole serial, an NCB, and
# whatever the arguments add; BEFORE.BIN is its flash before the run
hole_board() {
    rm -rf "$WORK/board"
    "$ORBSIM" create "$WORK/board" --rom "$WORK/OLD.ROM" --named-ncb oemncb:0x40000:0x10000 "$@" >/dev/null ||
        fail "orbsim create $* failed"
    cp "$WORK/board/flash.bin" "$WORK/BEFORE.BIN"
}

# same FILE FROM TO [OTHER_FROM] : flash.bin over [FROM, TO) equals FILE from OTHER_FROM (FROM)
same() {
    cmp -s -n $(($3 - $2)) -i "$2:${4:-$2}" "$WORK/board/flash.bin" "$1"
}

# the ops.log lines that erase or program lie in [FROM, TO)
writes_only_in() {
    local op address
    while read -r op address _; do
        case "$op" in erase | program) ;; *) continue ;; esac
        ((address >= $1 && address < $2)) || fail "$op at $address outside [$(printf '0x%X' "$1"), $(printf '0x%X' "$2"))"
    done <"$WORK/board/ops.log"
}

hole_board --frame-version 0x100 --hole serial:0x22000:0x1000
"$ORBSIM" show "$WORK/board" >"$WORK/show.txt" || fail "orbsim show failed"
grep -qxF "ROM hole    serial          0x22000 size 0x1000" "$WORK/show.txt" || fail "orbsim show does not list the hole:
$(cat "$WORK/show.txt")"
grep -qxF "named NCB   oemncb          0x40000 size 0x10000" "$WORK/show.txt" || fail "orbsim show does not list the NCB"
grep -qxF "hole answer preserve" "$WORK/show.txt" || fail "orbsim show does not give the BIOS's answer"

run_orbwin SERIAL.BIN /HOLEOUT:serial
expect_status 0
expect_line "- Saving ROMHOLE into file: SERIAL.BIN"
expect_line "- Reading ROMHOLE ....... done              "
[ "$(stat -c %s "$WORK/SERIAL.BIN" 2>/dev/null)" = "$SIZE" ] || fail "SERIAL.BIN does not hold 4 KB"
cmp -s -n $SIZE -i "0:$HOLE" "$WORK/SERIAL.BIN" "$WORK/BEFORE.BIN" || fail "SERIAL.BIN is not the hole's bytes"
cmp -s "$WORK/board/flash.bin" "$WORK/BEFORE.BIN" || fail "/HOLEOUT: changed the flash"
writes_only_in 0 0

for version in 0x100 0x200; do
    hole_board --frame-version $version --hole serial:0x22000:0x1000
    run_orbwin NEW.BIN /HOLE:serial
    expect_status 0
    expect_line "- Verifying ROMHOLE ..... done              "
    expect_line "- Program ended normally."
    same "$WORK/NEW.BIN" $HOLE $END 0 || fail "version $version: the hole does not hold NEW.BIN"
    same "$WORK/BEFORE.BIN" 0 $HOLE && same "$WORK/BEFORE.BIN" $END $((0x80000)) ||
        fail "version $version: /HOLE: changed bytes outside the hole"
    writes_only_in $((0x20000)) $((0x30000))
done

# ---- /HOLE: asks of the flash only what the file needs, and reads as before ----
# NEW.BIN needs an erase of the hole's block: the lines of that run are what the others print
hole_board --frame-version 0x100 --hole serial:0x22000:0x1000
run_orbwin NEW.BIN /HOLE:serial
expect_status 0
erased_output=$OUTPUT
# the hole's own contents: nothing erased or written
hole_board --frame-version 0x100 --hole serial:0x22000:0x1000
run_orbwin SERIAL.BIN /HOLE:serial
expect_status 0
[ "$OUTPUT" = "$erased_output" ] || fail "a /HOLE: of the hole's own contents printed other lines:
$OUTPUT"
cmp -s "$WORK/board/flash.bin" "$WORK/BEFORE.BIN" || fail "a /HOLE: of the hole's own contents changed the flash"
writes_only_in 0 0
# zeros only clear bits: written without an erase, or erased first by a BIOS that programs
# erased kilobytes only
head -c $SIZE /dev/zero >"$WORK/ZERO.BIN"
for erased_only in false true; do
    hole_board --frame-version 0x100 --hole serial:0x22000:0x1000
    jq ".bios.faults.writeNeedsErase = $erased_only" "$WORK/board/board.json" >"$WORK/board.json.new" &&
        mv "$WORK/board.json.new" "$WORK/board/board.json" || fail "could not set writeNeedsErase"
    run_orbwin ZERO.BIN /HOLE:serial
    expect_status 0
    [ "$OUTPUT" = "$erased_output" ] || fail "writeNeedsErase $erased_only: a /HOLE: of zeros printed other lines:
$OUTPUT"
    same "$WORK/ZERO.BIN" $HOLE $END 0 || fail "writeNeedsErase $erased_only: the hole does not hold ZERO.BIN"
    same "$WORK/BEFORE.BIN" 0 $HOLE && same "$WORK/BEFORE.BIN" $END $((0x80000)) ||
        fail "writeNeedsErase $erased_only: /HOLE: changed bytes outside the hole"
    writes_only_in $((0x20000)) $((0x30000))
    erases=$(grep -c '^erase ' "$WORK/board/ops.log")
    if [ "$erased_only" = false ]; then
        [ "$erases" = 0 ] || fail "zeros over the hole erased its block"
    else
        [ "$erases" -ge 1 ] || fail "a BIOS that programs erased kilobytes only got no erase"
    fi
done

# a BIOS that keeps the hole: a full flash leaves it as it was
for version in 0x100 0x200; do
    hole_board --frame-version $version --hole serial:0x22000:0x1000:keep
    run_orbwin NEW.ROM /P /B /N
    expect_status 0
    expect_line "- Verifying flash ....... done              "
    expect_line "- Verifying Bootblock ... done              "
    same "$WORK/BEFORE.BIN" $HOLE $END || fail "version $version: the hole the BIOS keeps changed"
    same "$WORK/NEW.ROM" 0 $HOLE && same "$WORK/NEW.ROM" $END $((0x80000)) ||
        fail "version $version: the rest of the flash is not the new image"
    cmp -s -n $SIZE -i "$HOLE:$HOLE" "$WORK/NEW.ROM" "$WORK/BEFORE.BIN" && fail "NEW.ROM's hole is the board's"
done

# the BIOS answers stop: nothing is written, and the run says so
hole_board --frame-version 0x200 --hole serial:0x22000:0x1000 --hole-answer stop
run_orbwin NEW.BIN /HOLE:serial
expect_status 0
expect_line "- Warning: BIOS refused the ROM hole update. Nothing was written."
cmp -s "$WORK/board/flash.bin" "$WORK/BEFORE.BIN" || fail "a refused /HOLE: changed the flash"

# ---- the BIOS answers stop to a full flash: nothing written, the run says so and goes on ----
hole_board --frame-version 0x200 --hole serial:0x22000:0x1000:keep --hole-answer stop
run_orbwin NEW.ROM /P /B /N /SW /REBOOT
expect_status 0
expect_line "- Warning: BIOS stopped the programming; this program wrote nothing to the flash."
expect_line "$(say "  Warning[406]: BIOS stopped the programming; nothing was written to the flash!" \
    "  Warning[406]: BIOS 停止了刷写，未向芯片写入任何内容!")"
expect_line "- Program ended normally."
cmp -s "$WORK/board/flash.bin" "$WORK/BEFORE.BIN" || fail "a stopped /P changed the flash"
writes_only_in 0 0
[ "$(tail -n 1 "$WORK/board/ops.log")" = "power restart (orderly)" ] || fail "a stopped /P did not restart the board"

# ---- a BIOS that does not answer: the hole it would keep is named before it is programmed ----
hole_board --frame-version 0x100 --hole serial:0x22000:0x1000:keep --hole-answer none
run_orbwin NEW.ROM /P
expect_status 0
expect_line "- Warning: ROM hole serial will be programmed from the ROM file; its current contents are not kept."
same "$WORK/NEW.ROM" $HOLE $END || fail "the unanswered hole does not hold NEW.ROM's bytes"

# ---- /HOLE: whose blocks fail: the area ends with its old contents, or the run says it holds neither ----
# with_faults JSON : the board's chip faults
with_faults() {
    jq --argjson faults "$1" '.faults = ((.faults // {}) + {flash: $faults})' "$WORK/board/board.json" >"$WORK/board.json.new" &&
        mv "$WORK/board.json.new" "$WORK/board/board.json" || fail "could not add the faults"
}
hole_board --frame-version 0x200 --hole serial:0x22000:0x1000
with_faults '[{"op": "erase", "block": 2, "attempt": 1}, {"op": "erase", "block": 2, "attempt": 2},
              {"op": "erase", "block": 2, "attempt": 3}, {"op": "erase", "block": 2, "attempt": 4},
              {"op": "erase", "block": 2, "attempt": 5}]'
run_orbwin NEW.BIN /HOLE:serial
expect_status 39
expect_line "- Warning: the named block could not be written; the blocks around it were restored."
cmp -s "$WORK/board/flash.bin" "$WORK/BEFORE.BIN" || fail "a restored /HOLE: left the flash changed"

hole_board --frame-version 0x200 --hole serial:0x22000:0x1000
with_faults '[{"op": "program", "block": 2, "attempt": 0}]'
run_orbwin NEW.BIN /HOLE:serial
expect_status 36
expect_line "- Warning: the named block could not be written, and the blocks around it could not be restored: the area holds neither its new nor its old contents."
expect_line "$(say "- Error: Problem reading flash" "- 错误: 读取芯片出错")"
writes_only_in $((0x20000)) $((0x30000))

e2e_done
