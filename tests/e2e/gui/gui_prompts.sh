#!/usr/bin/env bash
# The Flash action's prompts in the real window, under Xvfb. A board whose BIOS has a supervisor
# password: dialog 10300 comes up, the dialog refuses a shutdown and a suspend meanwhile; a wrong
# password is refused with nothing flashed, the right one flashes. A board whose CMOS was set up
# by a BIOS of another CMOS layout: dialog 10200 says what it recommends; Quit flashes nothing,
# Accept flashes the main BIOS and the boot block and destroys the CMOS checksum. A board whose
# flash part takes seconds: while its blocks are erased the dialog refuses a shutdown, a suspend
# and a close, with its buttons disabled, and flashes to the end; a Save on that board disables
# the buttons too and drops a click on Flash made meanwhile. An exception in the Flash button's
# handler ends the run through the exit path: its message box, 22, the record, the guards
# restored. A screenshot of each prompt, and one of the flash and one of the Save under way, is
# kept in the screenshot directory.
#
#   gui_prompts.sh ORBWIN.exe LOADER LANGUAGE gui_driver.exe SCREENSHOT_DIR
source "$(dirname "$0")/gui_lib.sh"
gui_init "$@"
need_tools "$ROMKIT" "$ORBSIM"
rm -f "$SHOTS"/"$LANGUAGE"-prompt-*.png

PASSWORD_TITLE=$(say "BIOS Supervisor Password Check" "BIOS 管理员密码检查")
CMOS_TITLE=$(say "Warning !!" "警告 !!")
PROBLEM=$(say "Problem Programming BIOS" "刷写 BIOS 出错")
PASSWORD='Secr3t'

# open_rom FILE : the program started, its start-up notice answered, FILE opened
open_rom() {
    start_gui "$EXE"
    drive answer ORBWIN 1 30 >/dev/null || fail "no start-up notice"
    drive wait "$TITLE" 30 || fail "no dialog titled '$TITLE'"
    drive click "$TITLE" 10104
    drive file "$(say Open 打开)" "$(winpath "$1")" 30 || fail "no open-file dialog"
    drive waittext "$TITLE" 11010 BRDX1000 20 || fail "the File ROM ID is not shown"
}

exit_gui() {
    drive click "$TITLE" 10107
    drive gone "$TITLE" 20 || fail "Exit did not close the dialog"
    wait_gui
}

board_line_rom 100 "$WORK/OLD.ROM"
board_line_rom 200 "$WORK/NEW.ROM"

# ---- the password: a wrong one, then the right one ----
rm -rf "$WORK/board"
"$ORBSIM" create "$WORK/board" --rom "$WORK/OLD.ROM" --password "$PASSWORD" >/dev/null || fail "orbsim could not create the board"
open_rom "$WORK/NEW.ROM"
drive click "$TITLE" 10105
drive wait "$PASSWORD_TITLE" 30 || fail "no password dialog"
# while the Flash action waits for the password, the dialog refuses a shutdown and a suspend
[ "$(drive send "$TITLE" 0x11 0)" = 0x0 ] || fail "WM_QUERYENDSESSION was not refused while flashing"
[ "$(drive send "$TITLE" 0x218 0)" = 0x424D5144 ] || fail "PBT_APMQUERYSUSPEND was not refused while flashing"
drive settext "$PASSWORD_TITLE" 10301 "Secr3x"
sleep 0.3
shot prompt-password
drive click "$PASSWORD_TITLE" 1
drive wait "$PROBLEM" 30 || fail "no message after a wrong password"
# the message box belongs to the dialog
[ "$(drive owner "$PROBLEM")" = "$TITLE" ] || fail "the message box's owner is '$(drive owner "$PROBLEM")'"
refused=$(drive answer "$PROBLEM" 1 30) || fail "no message after a wrong password"
[ "$refused" = "$(say "Error: Invalid Password." "错误: 密码无效。")" ] || fail "a wrong password says '$refused'"
cmp -s "$WORK/board/flash.bin" "$WORK/OLD.ROM" || fail "a wrong password changed the flash"
[ "$(drive enabled "$TITLE" 10105)" = 1 ] || fail "Flash is not enabled again after the refusal"
[ "$(drive send "$TITLE" 0x11 0)" != 0x0 ] || fail "WM_QUERYENDSESSION is refused after the Flash action"
drive click "$TITLE" 10105
drive wait "$PASSWORD_TITLE" 30 || fail "no password dialog the second time"
drive settext "$PASSWORD_TITLE" 10301 "$PASSWORD"
drive click "$PASSWORD_TITLE" 1
drive waittext "$TITLE" 13003 "$(say Done. 完成。)" 60 || fail "the Progress page does not show Done. after the right password"
exit_gui
expect_status 0
expect_registry ErrorCode 0x0
cmp -s -n $((0x60000)) "$WORK/board/flash.bin" "$WORK/NEW.ROM" || fail "the right password did not flash NEW.ROM's main BIOS"
for file in "$WORK/stdout.raw" "$WORK/stderr.txt" "$WORK/board/board.json" "$WORK/board/ops.log" "$WORK/board/smi.log"; do
    [ -e "$file" ] && grep -qF -- "$PASSWORD" "$file" && fail "$(basename "$file") holds the password"
done

# ---- the CMOS layout: Quit, then Accept ----
cat >"$WORK/layout.json" <<JSON
{"size": "0x80000", "filler": 300, "boot_block": {"size": "0x10000", "rom_id": "BRDX1000"}, "rom_id_module": "BRDX1000",
 "modules": [{"type": "0x22", "random": [300, 12288]},
             {"type": "0x1B", "setup": {"layout_checksum": "0x5A"}, "compress": true}]}
JSON
"$ROMKIT" build "$WORK/layout.json" "$WORK/LAYOUT.ROM" >/dev/null || fail "romkit could not build LAYOUT.ROM"
rm -rf "$WORK/board"
"$ORBSIM" create "$WORK/board" --rom "$WORK/OLD.ROM" --cmos-defaults --cmos-layout 0x11 >/dev/null || fail "orbsim could not create the CMOS board"
cp "$WORK/board/cmos.bin" "$WORK/cmos.before"
open_rom "$WORK/LAYOUT.ROM"
drive click "$TITLE" 10105
drive wait "$CMOS_TITLE" 30 || fail "no CMOS layout dialog"
text=$(drive text "$CMOS_TITLE" 10204)
[ "$text" = "$(say "CMOS Layout difference between System ROM and ROM File has detected.
ORB recommend adding /B, /C commands of your original input commands.

              Press \"Accept\" button to accept ORB's recommendation.
              Press \"Force\" button to keep original input commands.
              Press \"Quit\" button to quit flash." "检测到系统 ROM 与 ROM 文件的 CMOS 布局不同。
ORB 建议在原输入命令中加入 /B, /C 命令。

              按“接受”按钮接受 ORB 的建议。
              按“强制”按钮保留原输入命令。
              按“退出”按钮退出刷写。")" ] || fail "the CMOS layout dialog reads '$text'"
sleep 0.3
shot prompt-cmos-layout
drive click "$CMOS_TITLE" 10203
cancelled=$(drive answer "$PROBLEM" 1 30) || fail "no message after Quit"
[ "$cancelled" = "$(say "Update Cancel." "取消更新。")" ] || fail "Quit says '$cancelled'"
cmp -s "$WORK/board/flash.bin" "$WORK/OLD.ROM" || fail "Quit changed the flash"
drive click "$TITLE" 10105
drive wait "$CMOS_TITLE" 30 || fail "no CMOS layout dialog the second time"
drive click "$CMOS_TITLE" 10201
drive waittext "$TITLE" 13003 "$(say Done. 完成。)" 60 || fail "the Progress page does not show Done. after Accept"
drive page "$TITLE" 1 || fail "the Setup page cannot be brought to the front"
sleep 0.3
[ "$(drive checked "$TITLE" 12003)" = 1 ] || fail "Accept did not check Boot Block"
exit_gui
expect_status 0
expect_registry ErrorCode 0x0
cmp -s -n $((0x60000)) "$WORK/board/flash.bin" "$WORK/LAYOUT.ROM" || fail "Accept did not flash the main BIOS"
cmp -s -i $((0x70000)) "$WORK/board/flash.bin" "$WORK/LAYOUT.ROM" || fail "Accept did not flash the boot block"
cmp -s "$WORK/board/cmos.bin" "$WORK/cmos.before" && fail "Accept left the CMOS checksum"

# ---- in the middle of programming: a flash part that takes its time ----
# 0.5 s per 64 KB block erased, 8 ms per KB programmed or read: the main BIOS and the NVRAM
# take about 14 s, time enough for a slow driver on a loaded machine. The dialog pumps its
# messages at the start of each of the six passes, so a message sent meanwhile is answered at
# the start of a later pass, while the flash goes on.
printf '{"eraseBlockUs": 500000, "programKbUs": 8000, "readKbUs": 8000}\n' >"$WORK/timing.json"
rm -rf "$WORK/board"
"$ORBSIM" create "$WORK/board" --rom "$WORK/OLD.ROM" --timing "$WORK/timing.json" >/dev/null || fail "orbsim could not create the slow board"
open_rom "$WORK/NEW.ROM"
drive page "$TITLE" 1 || fail "the Setup page cannot be brought to the front"
drive click "$TITLE" 12004
sleep 0.3
[ "$(drive checked "$TITLE" 12004)" = 1 ] || fail "NVRAM did not take the click"
drive click "$TITLE" 10105
for ((i = 0; i < 200; i++)); do
    [ "$(drive enabled "$TITLE" 10105)" = 0 ] && break
    sleep 0.05
done
for button in 10104 10105 10106 10107; do
    [ "$(drive enabled "$TITLE" "$button")" = 0 ] || fail "button $button is enabled while programming"
done
# WM_CLOSE first: the refusals after it show that it too was answered while flashing
drive send "$TITLE" 0x10 0 >/dev/null
drive wait "$TITLE" 1 || fail "WM_CLOSE closed the dialog while programming"
[ "$(drive send "$TITLE" 0x11 0)" = 0x0 ] || fail "WM_QUERYENDSESSION was not refused while programming (or the flash had ended)"
[ "$(drive send "$TITLE" 0x218 0)" = 0x424D5144 ] || fail "PBT_APMQUERYSUSPEND was not refused while programming (or the flash had ended)"
shot prompt-programming
drive waittext "$TITLE" 13003 "$(say Done. 完成。)" 90 || fail "the Progress page does not show Done. after the slow flash"
[ "$(drive send "$TITLE" 0x11 0)" != 0x0 ] || fail "WM_QUERYENDSESSION is refused after the flash"
[ "$(drive send "$TITLE" 0x218 0)" != 0x424D5144 ] || fail "PBT_APMQUERYSUSPEND is refused after the flash"

# ---- a Save on the slow board (4 s of reads): the buttons disabled as while flashing, and a
# click on Flash meanwhile is dropped, not run once the Save is done ----
drive click "$TITLE" 10106
drive file "$(say "Save As" 另存为)" "$(winpath "$WORK/SAVED.ROM")" 30 || fail "no save-file dialog"
for ((i = 0; i < 200; i++)); do
    [ "$(drive enabled "$TITLE" 10106)" = 0 ] && break
    sleep 0.05
done
for button in 10104 10105 10106 10107; do
    [ "$(drive enabled "$TITLE" "$button")" = 0 ] || fail "button $button is enabled while saving"
done
# posted to the button: the dialog, reading the flash, takes it when the Save has ended
drive click "$TITLE" 10105
shot prompt-saving
drive waittext "$TITLE" 13003 "$(say Done. 完成。)" 60 || fail "the Progress page does not show Done. after the slow Save"
for button in 10104 10105 10106 10107; do
    [ "$(drive enabled "$TITLE" "$button")" = 1 ] || fail "button $button is not enabled again after the Save"
done
# a flash started by the click would be under way by now
sleep 2
[ "$(drive text "$TITLE" 13003)" = "$(say Done. 完成。)" ] || fail "after the Save the stage reads '$(drive text "$TITLE" 13003)'"
exit_gui
expect_status 0
expect_registry ErrorCode 0x0
cmp -s -n $((0x70000)) "$WORK/board/flash.bin" "$WORK/NEW.ROM" || fail "the slow flash did not write NEW.ROM's main BIOS and NVRAM"
cmp -s -i $((0x70000)) "$WORK/board/flash.bin" "$WORK/OLD.ROM" || fail "the slow flash changed the boot block"
# the board keeps its flash in flash.bin, and adds to ops.log, when the program ends: one flash
# of the main BIOS and the NVRAM erased their seven blocks, the click during the Save none
cmp -s "$WORK/SAVED.ROM" "$WORK/board/flash.bin" || fail "SAVED.ROM is not the slow board's flash"
[ "$(grep -c '^erase' "$WORK/board/ops.log")" = 7 ] ||
    fail "the session erased $(grep -c '^erase' "$WORK/board/ops.log") blocks: the click on Flash during the Save flashed afterwards"

# ---- an exception in a window procedure: the Flash handler meets the simulator's bad_alloc ----
# the simulator throws from the first erase, inside the Flash button's handler with the
# flash-time guards set; the handler's procedure hands it to the exit path, whose message box
# comes up while the guards still hold, and the run ends with 22 and its record
board_running_old
clear_lock_value
export ORBWIN_SIMULATE_BAD_ALLOC_AFTER=0
open_rom "$WORK/NEW.ROM"
unset ORBWIN_SIMULATE_BAD_ALLOC_AFTER
drive click "$TITLE" 10105
drive wait ORBWIN 30 || fail "no message box after the exception in the Flash handler"
[ "$(lock_value)" = 0x1 ] || fail "the workstation lock value is '$(lock_value)' while the failure is shown, expected 0x1"
failure=$(drive answer ORBWIN 1 30) || fail "the message box of the exception went away"
[ "$failure" = "$(say "Error: Problem allocating memory" "错误: 内存分配出错")" ] || fail "the exception's message box says '$failure'"
wait_gui
expect_status 22
expect_registry ErrorCode 0x16
expect_registry ErrorMessage "$(say "Error: Problem allocating memory" "错误: 内存分配出错")"
[ "$(lock_value)" = 0x0 ] || fail "the workstation lock value is '$(lock_value)' after the run, expected 0x0"
grep -q '^program' "$WORK/board/ops.log" && fail "the Flash handler programmed after the exception"
cmp -s -n $((0x10000)) -i $((0x10000)) "$WORK/board/flash.bin" "$WORK/OLD.ROM" || fail "a block after the first erase changed"

[ -s "$WORK/driver.err" ] && echo "driver: $(cat "$WORK/driver.err")" >&2
echo "screenshots: $(ls "$SHOTS"/"$LANGUAGE"-prompt-*.png | tr '\n' ' ')"
e2e_done
