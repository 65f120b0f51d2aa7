#!/usr/bin/env bash
# The dialog as a person uses it, under Xvfb: ORBWIN.exe started without arguments against a
# simulated board, driven by gui_driver.exe through window messages. Open NEW.ROM, read the
# Information page and the tooltips, Flash, wait for "Done.", Save the BIOS, Exit; the board's flash holds the
# new main BIOS and the saved file holds the board's flash. Then a packaged executable with
# NEW.ROM and "/P /B /N" flashes the board by itself, asks to restart, and the restart goes to
# the board; one whose embedded command line holds bytes that are no option ends with 1 and
# records 1. Screenshots after the load, after the flash and of the restart question are kept
# in the screenshot directory.
#
#   gui_run.sh ORBWIN.exe LOADER LANGUAGE gui_driver.exe SCREENSHOT_DIR
source "$(dirname "$0")/gui_lib.sh"
gui_init "$@"
need_tools "$ROMKIT" "$ORBPACK"
rm -f "$SHOTS"/"$LANGUAGE"-*.png

NOTICE_START=$(say "To ensure that no other program interferes with the BIOS update process," "为确保没有其他程序干扰 BIOS 更新过程，")

board_line_rom 100 "$WORK/OLD.ROM"
board_line_rom 200 "$WORK/NEW.ROM"

# ---- Open, Flash, Save, Exit ----
board_running_old
start_gui "$EXE"
notice=$(drive answer ORBWIN 1 30) || fail "no start-up notice"
[[ $notice == "$NOTICE_START"* ]] || fail "the start-up notice reads '$notice'"
drive wait "$TITLE" 30 || fail "no dialog titled '$TITLE'"
[ "$(drive enabled "$TITLE" 10105)" = 0 ] || fail "Flash is enabled before a ROM file is open"
[ "$(drive text "$TITLE" 11003)" = "524288 bytes" ] || fail "BIOS Size shows '$(drive text "$TITLE" 11003)'"
[ "$(drive text "$TITLE" 11008)" = BRDX1000 ] || fail "System ROM ID shows '$(drive text "$TITLE" 11008)'"

drive click "$TITLE" 10104
drive wait "$(say Open 打开)" 30 || fail "no open-file dialog"
# the file types in the build's language (the box of file types is control 0x470)
drive waittext "$(say Open 打开)" 1136 "$(say "ROM Files (*.ROM)" "ROM 文件 (*.ROM)")" 10 ||
    fail "the open-file dialog's file types read '$(drive text "$(say Open 打开)" 1136)'"
sleep 0.3
shot open-file
drive file "$(say Open 打开)" "$(winpath "$WORK/NEW.ROM")" 30 || fail "no open-file dialog"
drive waittext "$TITLE" 11010 BRDX1000 20 || fail "the File ROM ID is not shown"
[ "$(drive text "$TITLE" 11009)" = "$(winpath "$WORK/NEW.ROM")" ] || fail "Input ROM File shows '$(drive text "$TITLE" 11009)'"
[ "$(drive enabled "$TITLE" 10105)" = 1 ] || fail "Flash is not enabled after the load"
# the property sheet leaves the four buttons whole: their borders and focus rectangles show
read -r sheet_left sheet_top sheet_right sheet_bottom <<<"$(drive rect "$TITLE" sheet)"
for button in 10104 10105 10106 10107; do
    read -r left top right bottom <<<"$(drive rect "$TITLE" $button)"
    ((left < sheet_right && sheet_left < right && top < sheet_bottom && sheet_top < bottom)) &&
        fail "the property sheet ($sheet_left $sheet_top $sheet_right $sheet_bottom) covers button $button ($left $top $right $bottom)"
done
# every label of the three pages fits its control on one line or wraps between words, in the
# dialog font of the build's resources
labels=$(drive labels "$TITLE" "$(say "MS Sans Serif" SimSun)" "$(say 8 9)")
[ -z "$labels" ] || fail "labels that do not fit: $labels"
[ "$(drive text "$TITLE" 12006)" = "$(say Ignition 启动)" ] || fail "the ME Ignition box reads '$(drive text "$TITLE" 12006)'"
sleep 0.3
shot after-load

# tooltips as the pointer finds them: a field of the Information page, the file's ROM ID that
# the load put in, an enabled and a disabled box of the Setup page
tip_of() {  # tip_of CONTROL : the tip shown with the pointer over the control
    drive hover "$TITLE" "$1" || fail "the pointer cannot be moved over $1"
    drive tip "$TITLE" 5 || fail "no tooltip over $1"
}
[ "$(tip_of 11003)" = "$(say "BIOS size in bytes." "BIOS 大小(字节)。")" ] || fail "the BIOS Size tooltip reads '$(tip_of 11003)'"
[ "$(tip_of 11010)" = "$(say "File ROM ID: BRDX1000" "文件 ROM ID: BRDX1000")" ] || fail "the File ROM ID tooltip reads '$(tip_of 11010)'"
sleep 0.3
shot tooltip-information
drive page "$TITLE" 1 || fail "the Setup page cannot be brought to the front"
sleep 0.3
[ "$(drive enabled "$TITLE" 12004)" = 1 ] && [ "$(drive enabled "$TITLE" 12005)" = 0 ] || fail "NVRAM should be enabled and EC Block not"
[ "$(tip_of 12004)" = "$(say "Check this to program Non-Volatile-RAM." "选中此项将写入 NVRAM(非易失性存储区,保存 BIOS 设置等数据)。")" ] ||
    fail "the NVRAM tooltip reads '$(tip_of 12004)'"
[ "$(tip_of 12005)" = "$(say "If available, check this to program embedded controller." "如可用,选中此项将写入 EC(嵌入式控制器)固件。")" ] ||
    fail "the EC Block tooltip reads '$(tip_of 12005)'"
sleep 0.3
shot tooltip-setup
drive page "$TITLE" 0 || fail "the Information page cannot be brought to the front"

drive click "$TITLE" 10105
drive waittext "$TITLE" 13003 "$(say Done. 完成。)" 60 || fail "the Progress page does not show Done."
[ "$(drive text "$TITLE" 13002)" = FFF00000h ] || fail "the address shows '$(drive text "$TITLE" 13002)'"
[ "$(drive enabled "$TITLE" 10107)" = 1 ] || fail "Exit is not enabled after the flash"
sleep 0.3
shot after-flash

drive click "$TITLE" 10106
drive file "$(say "Save As" 另存为)" "$(winpath "$WORK/SAVED.ROM")" 30 || fail "no save-file dialog"
for ((i = 0; i < 100; i++)); do
    [ "$(stat -c %s "$WORK/SAVED.ROM" 2>/dev/null)" = 524288 ] && [ "$(drive text "$TITLE" 13003)" = "$(say Done. 完成。)" ] && break
    sleep 0.1
done
drive click "$TITLE" 10107
drive gone "$TITLE" 20 || fail "Exit did not close the dialog"
wait_gui
expect_status 0
expect_registry ErrorCode 0x0
# /P: the main BIOS below the NVRAM and the boot block is new, the rest as it was
cmp -s -n $((0x60000)) "$WORK/board/flash.bin" "$WORK/NEW.ROM" || fail "the main BIOS in flash.bin is not NEW.ROM's"
cmp -s -i $((0x60000)) "$WORK/board/flash.bin" "$WORK/OLD.ROM" || fail "the NVRAM or boot block changed"
cmp -s "$WORK/SAVED.ROM" "$WORK/board/flash.bin" || fail "SAVED.ROM is not the board's flash"
grep -q "^power restart" "$WORK/board/ops.log" && fail "Exit without a restart choice restarted the board"

# ---- the Setup page: Boot Block and Restart After Programming; the Flash ends in a restart ----
board_running_old
start_gui "$EXE"
drive answer ORBWIN 1 30 >/dev/null || fail "no start-up notice (setup)"
drive wait "$TITLE" 30 || fail "no dialog (setup)"
drive click "$TITLE" 10104
drive file "$(say Open 打开)" "$(winpath "$WORK/NEW.ROM")" 30 || fail "no open-file dialog (setup)"
drive waittext "$TITLE" 11010 BRDX1000 20 || fail "the File ROM ID is not shown (setup)"
drive page "$TITLE" 1 || fail "the Setup page cannot be brought to the front"
drive wait "$TITLE" 5
[ "$(drive checked "$TITLE" 12002)" = 1 ] || fail "Main BIOS Image is not checked after the load"
drive click "$TITLE" 12003
drive click "$TITLE" 12027
sleep 0.3
[ "$(drive checked "$TITLE" 12003)" = 1 ] && [ "$(drive checked "$TITLE" 12027)" = 1 ] || fail "the Setup boxes did not take the clicks"
# the MAC field shows a whole address, of the widest hexadecimal digits too
for mac in DDDDDDDDDDDD 00E04C12D4F6; do
    drive settext "$TITLE" 12029 "$mac"
    read -r first width client <<<"$(drive fits "$TITLE" 12029)"
    [ "$first" = 0 ] && [ "$width" -le "$client" ] ||
        fail "the MAC field does not show all of $mac: from character $first, $width pixels in $client"
done
sleep 0.3
shot setup
drive settext "$TITLE" 12029 ""
drive click "$TITLE" 10105
# a Flash with the restart chosen ends the dialog by itself and restarts the board
drive gone "$TITLE" 60 || fail "the dialog stays after a Flash with Restart After Programming"
wait_gui
expect_status 0
expect_registry ErrorCode 0x0
cmp -s -n $((0x60000)) "$WORK/board/flash.bin" "$WORK/NEW.ROM" || fail "the main BIOS is not NEW.ROM's (setup)"
cmp -s -i $((0x70000)) "$WORK/board/flash.bin" "$WORK/NEW.ROM" || fail "the boot block is not NEW.ROM's (setup)"
cmp -s -n $((0x10000)) -i $((0x60000)) "$WORK/board/flash.bin" "$WORK/OLD.ROM" || fail "the NVRAM changed (setup)"
[ "$(grep -c '^power restart (orderly)$' "$WORK/board/ops.log")" = 1 ] || fail "Exit after the flash did not restart the board once"

# ---- a flash that fails: the Progress page says so beside the error ----
board_running_old '{"op": "program", "block": 1}'
start_gui "$EXE"
drive answer ORBWIN 1 30 >/dev/null || fail "no start-up notice (failed flash)"
drive wait "$TITLE" 30 || fail "no dialog (failed flash)"
drive click "$TITLE" 10104
drive file "$(say Open 打开)" "$(winpath "$WORK/NEW.ROM")" 30 || fail "no open-file dialog (failed flash)"
drive waittext "$TITLE" 11010 BRDX1000 20 || fail "the File ROM ID is not shown (failed flash)"
drive click "$TITLE" 10105
PROBLEM=$(say "Problem Programming BIOS" "刷写 BIOS 出错")
drive wait "$PROBLEM" 60 || fail "no message after the failed flash"
[ "$(drive text "$TITLE" 13003)" = "$(say Failed. 失败。)" ] || fail "after a failed flash the stage reads '$(drive text "$TITLE" 13003)'"
sleep 0.3
shot flash-failed
problem=$(drive answer "$PROBLEM" 1 10) || fail "the message of the failed flash went away"
[ "$problem" = "$(say "Error: Problem writting flash" "错误: 写入芯片出错")" ] || fail "the failed flash says '$problem'"
drive gone "$PROBLEM" 10 || fail "the message of the failed flash stays"
[ "$(drive text "$TITLE" 13003)" = "$(say Failed. 失败。)" ] || fail "once the message is answered the stage reads '$(drive text "$TITLE" 13003)'"
drive click "$TITLE" 10107
drive gone "$TITLE" 20 || fail "Exit did not close the dialog (failed flash)"
wait_gui
expect_registry ErrorCode 0x26

board_running_old
"$ORBPACK" build "$EXE" "$WORK/OUT.exe" --rom "$WORK/NEW.ROM" --cmd "/P /B /N" >/dev/null || fail "orbpack build failed"
start_gui "$WORK/OUT.exe"
drive answer ORBWIN 1 30 >/dev/null || fail "no start-up notice (packaged)"
drive gone ORBWIN 10 || fail "the start-up notice stays"
drive wait ORBWIN 90 || fail "no restart question after the automatic flash"
sleep 0.3
shot restart-question
question=$(drive answer ORBWIN 6 10) || fail "the restart question went away"
[ "$question" = "$(say "System must restart to have the changes take effect.
Do you want to restart now?" "系统必须重新启动才能使更改生效。
现在重新启动吗？")" ] || fail "the restart question reads '$question'"
wait_gui
expect_status 0
expect_registry ErrorCode 0x0
cmp -s "$WORK/board/flash.bin" "$WORK/NEW.ROM" || fail "the packaged run did not flash NEW.ROM whole"
[ "$(grep -c '^power restart (orderly)$' "$WORK/board/ops.log")" = 1 ] || fail "the board was not restarted once: $(grep power "$WORK/board/ops.log")"

# ---- a packaged executable whose embedded command line holds bytes that are no option ----
# the dialog's mode parses it after the start-up notice and refuses it: the run ends with 1,
# and its record says so too
board_running_old
"$ORBPACK" build "$EXE" "$WORK/BAD.exe" --cmd $'/P /B \xff\xfe\x01' >/dev/null || fail "orbpack build with bytes that are no option failed"
start_gui "$WORK/BAD.exe"
refused=""
for ((i = 0; i < 3; i++)); do
    refused=$(drive answer ORBWIN 1 30) || break
    [[ $refused == "$NOTICE_START"* ]] || break
done
[ "$refused" = "$(say "Error: Unknown command" "错误: 未知的命令")" ] || fail "the embedded command line's refusal reads '$refused'"
wait_gui
expect_status 1
expect_registry ErrorCode 0x1
expect_registry ErrorMessage "$(say "Error: Unknown command" "错误: 未知的命令")"
cmp -s "$WORK/board/flash.bin" "$WORK/OLD.ROM" || fail "the refused embedded command line changed the flash"

# ---- the Setup page follows the embedded command line ----
# box_states EXE : starts the program and prints "checked enabled" of the Main BIOS, Boot Block
# and NVRAM boxes and of Program All Blocks, then exits it
box_states() {
    board_running_old
    start_gui "$1"
    drive answer ORBWIN 1 30 >/dev/null || fail "no start-up notice ($1)"
    drive wait "$TITLE" 30 || fail "no dialog ($1)"
    drive page "$TITLE" 1
    sleep 0.3
    local box
    for box in 12002 12003 12004 12001; do
        printf '%s%s ' "$(drive checked "$TITLE" $box)" "$(drive enabled "$TITLE" $box)"
    done
    shot "setup-$(basename "$1" .exe)"
    drive click "$TITLE" 10107
    drive gone "$TITLE" 20 || fail "Exit did not close the dialog ($1)"
    wait_gui
}
"$ORBPACK" build "$EXE" "$WORK/PN.exe" --cmd "/P /N" >/dev/null || fail "orbpack build /P /N failed"
states=$(box_states "$WORK/PN.exe")
# the preset boxes checked and changeable, the others unchecked
[ "$states" = "11 01 11 01 " ] || fail "the Setup page under /P /N shows '$states' (checked, enabled of 12002 12003 12004 12001)"
"$ORBPACK" build "$EXE" "$WORK/LOCKED.exe" --cmd "/P /B /CFGBHV:0" >/dev/null || fail "orbpack build /CFGBHV:0 failed"
states=$(box_states "$WORK/LOCKED.exe")
# /CFGBHV:0: the preset boxes checked, and nothing changeable
[ "$states" = "10 10 00 00 " ] || fail "the Setup page under /P /B /CFGBHV:0 shows '$states'"

# ---- a click decides what is programmed: NVRAM unchecked leaves the board's NVRAM alone ----
board_running_old
start_gui "$WORK/PN.exe"
drive answer ORBWIN 1 30 >/dev/null || fail "no start-up notice (nvram)"
drive wait "$TITLE" 30 || fail "no dialog (nvram)"
drive click "$TITLE" 10104
drive file "$(say Open 打开)" "$(winpath "$WORK/NEW.ROM")" 30 || fail "no open-file dialog (nvram)"
drive waittext "$TITLE" 11010 BRDX1000 20 || fail "the File ROM ID is not shown (nvram)"
drive page "$TITLE" 1
sleep 0.3
[ "$(drive checked "$TITLE" 12004)" = 1 ] || fail "NVRAM is not checked after the load under /P /N"
drive click "$TITLE" 12004
sleep 0.3
[ "$(drive checked "$TITLE" 12004)" = 0 ] || fail "the NVRAM box did not take the click"
drive click "$TITLE" 10105
drive waittext "$TITLE" 13003 "$(say Done. 完成。)" 60 || fail "the Progress page does not show Done. (nvram)"
drive click "$TITLE" 10107
drive gone "$TITLE" 20 || fail "Exit did not close the dialog (nvram)"
wait_gui
expect_status 0
cmp -s -n $((0x60000)) "$WORK/board/flash.bin" "$WORK/NEW.ROM" || fail "the main BIOS is not NEW.ROM's (nvram)"
cmp -s -n $((0x10000)) -i $((0x60000)) "$WORK/board/flash.bin" "$WORK/OLD.ROM" || fail "the NVRAM changed although its box was unchecked"

# ---- the BIOS map after a flash on a 1 MB and an 8 MB board ----
# flash_big400 SIZE SHOT : the dialog flashes BIG400.ROM onto the board, the map is kept as SHOT
flash_big400() {
    local size=$1 started tries
    start_gui "$EXE"
    drive answer ORBWIN 1 30 >/dev/null || fail "no start-up notice ($size)"
    drive wait "$TITLE" 30 || fail "no dialog ($size)"
    drive click "$TITLE" 10104
    drive file "$(say Open 打开)" "$(winpath "$WORK/BIG400.ROM")" 30 || fail "no open-file dialog ($size)"
    drive waittext "$TITLE" 11010 BRDX1000 20 || fail "the File ROM ID is not shown ($size)"
    started=$(date +%s%N)
    drive click "$TITLE" 10105
    for ((tries = 0; tries < 8; tries++)); do
        drive waittext "$TITLE" 13003 "$(say Done. 完成。)" 50 2>/dev/null && break
    done
    [ $tries -lt 8 ] || fail "the Progress page does not show Done. ($size)"
    echo "the flash of the $size board took $((($(date +%s%N) - started) / 1000000)) ms"
    sleep 0.5
    shot "$2"
    drive click "$TITLE" 10107
    drive gone "$TITLE" 20 || fail "Exit did not close the dialog ($size)"
    wait_gui
    expect_status 0
    cmp -s -n $((size - 0x20000)) "$WORK/board/flash.bin" "$WORK/BIG400.ROM" || fail "the main BIOS of the $size board is not the file's"
}
for size in 0x100000 0x800000; do
    # the board runs a ROM of its own size with the same ROM ID; 32-bit pointers past 1 MB
    for filler in 300 400; do
        cat >"$WORK/big$filler.json" <<JSON
{"size": "$size", "filler": $filler, "pointers32": $([ $((size)) -gt $((0x100000)) ] && echo true || echo false),
 "boot_block": {"size": "0x10000", "rom_id": "BRDX1000"}, "rom_id_module": "BRDX1000",
 "modules": [{"type": "0x22", "random": [$filler, 12288]}, {"type": "0x23", "random": [$((filler + 7)), 8192]}]}
JSON
        "$ROMKIT" build "$WORK/big$filler.json" "$WORK/BIG$filler.ROM" >/dev/null || fail "romkit could not build a $size ROM"
    done
    rm -rf "$WORK/board"
    mkdir -p "$WORK/board"
    printf '{"flash": {"size": "%s", "blockSize": "0x10000"}, "smiPort": "0xB2"}\n' "$size" >"$WORK/board/board.json"
    cp "$WORK/BIG300.ROM" "$WORK/board/flash.bin"
    head -c 128 /dev/zero >"$WORK/board/cmos.bin"
    flash_big400 "$size" "map-$((size >> 20))MB"
done
# the same file once more on the 8 MB board, which holds it now: no block is erased or
# written, and the map shows every block in the Read and the Verify colours only
rm -f "$WORK/board/ops.log"
flash_big400 0x800000 "map-8MB-unchanged"
grep -q "^erase \|^program " "$WORK/board/ops.log" && fail "a flash of what the board holds erased or wrote"

[ -s "$WORK/driver.err" ] && echo "driver: $(cat "$WORK/driver.err")" >&2
echo "screenshots: $(ls "$SHOTS"/"$LANGUAGE"-*.png | tr '\n' ' ')"
e2e_done
