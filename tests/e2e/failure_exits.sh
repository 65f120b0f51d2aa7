#!/usr/bin/env bash
# Runs that end in a failure of an unusual kind, as a technician's script sees them: the exit
# value and the registry record always tell the same, and the machine's settings are restored.
# The simulator's memory runs out during the first erase (a std::bad_alloc that the program
# did not expect): 22, the record written, the workstation lock value restored. The dialog
# application cannot start without a display: 61, not 0. A /RETRY: far above the bound on a
# block that never takes a write: the bound's attempts with a warning, then the write error.
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
need_tools "$ROMKIT"


clear_lock_value
board_line_rom 100 "$WORK/OLD.ROM"
board_line_rom 200 "$WORK/NEW.ROM"

# ---- the simulator runs out of memory during the first erase ----
board_running_old
ORBWIN_SIMULATE_BAD_ALLOC_AFTER=0 run_orbwin NEW.ROM /P
expect_status 22
expect_line "- $(say "Error: Problem allocating memory" "错误: 内存分配出错")"
expect_registry ErrorCode 0x16
expect_registry ErrorMessage "$(say "Error: Problem allocating memory" "错误: 内存分配出错")"
[ "$(lock_value)" = 0x0 ] || fail "the workstation lock value is '$(lock_value)' after the run, expected 0x0"
# the cleanup saved the board: its log holds the erase that was served before the exception
grep -q '^erase 0x00000000 0x10000 ok' "$WORK/board/ops.log" || fail "ops.log does not hold the first erase: $(head -3 "$WORK/board/ops.log")"
grep -q '^program' "$WORK/board/ops.log" && fail "the run programmed after the exception"

# ---- the dialog application without a display ----
board_running_old
"$LOADER" reg delete 'HKLM\Software\QOR\ORBWIN' /f "$REGVIEW" >/dev/null 2>&1
(cd "$WORK" && env -u DISPLAY timeout 60 "$LOADER" "$EXE" </dev/null >"$WORK/stdout.raw" 2>"$WORK/stderr.txt")
STATUS=$?
expect_status 61
expect_registry ErrorCode 0x3d
expect_registry ErrorMessage "$(say "Error: Initializing Windows GUI" "错误: 初始化 Windows GUI")"

# ---- /RETRY: far above the bound on a block that never takes a write ----
# program_lines : the programs of block 1 that the run's ops.log holds
program_lines() { grep -c '^program 0x0001' "$WORK/board/ops.log"; }
board_running_old '{"op": "program", "block": 1}'
run_orbwin NEW.ROM /P /RETRY:100
expect_status 38
atBound=$(program_lines)
echo "/RETRY:100 made $atBound programs of block 1"
WARNING="- Warning: Retry count above 100. Each block gets at most 100 attempts."
grep -qxF -- "$WARNING" <<<"$OUTPUT" && fail "/RETRY:100 warns"
for retry in 4294967296 99999999999999999999; do
    board_running_old '{"op": "program", "block": 1}'
    run_orbwin NEW.ROM /P "/RETRY:$retry"
    expect_status 38
    expect_line "$WARNING"
    expect_line "- $(say "Error: Problem writting flash" "错误: 写入芯片出错")"
    expect_registry ErrorCode 0x26
    [ "$(program_lines)" = "$atBound" ] || fail "/RETRY:$retry made $(program_lines) programs of block 1, /RETRY:100 $atBound"
    [ "$(lock_value)" = 0x0 ] || fail "the workstation lock value is '$(lock_value)' after /RETRY:$retry"
done
[ "$atBound" -ge 100 ] || fail "/RETRY:100 made only $atBound programs of block 1"

e2e_done
