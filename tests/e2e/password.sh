#!/usr/bin/env bash
# A board whose BIOS has a supervisor password is flashed only with it: the right password on
# standard input flashes the new image; a wrong one, or none (the end of the input), ends the
# run with 79, its message and the registry record, the flash untouched; a run that writes
# nothing (/S, /MAI) asks nothing. The password shows only as "*" and is in none of the board's
# files.
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

need_tools "$ROMKIT" "$ORBSIM"

PASSWORD='Secr3t'

board_line_rom 100 "$WORK/OLD.ROM"
board_line_rom 200 "$WORK/BIOS.ROM"

# password_board [ORBSIM OPTIONS] : the board runs OLD.ROM and asks for the password
password_board() {
    rm -rf "$WORK/board"
    "$ORBSIM" create "$WORK/board" --rom "$WORK/OLD.ROM" --password "$PASSWORD" "$@" >/dev/null ||
        fail "orbsim could not create the board"
}

# run_typing INPUT ARGS... : run_orbwin with INPUT on standard input
run_typing() {
    local input=$1
    shift
    printf '%s' "$input" >"$WORK/stdin.txt"
    "$LOADER" reg delete 'HKLM\Software\QOR\ORBWIN' /f "$REGVIEW" >/dev/null 2>&1
    (cd "$WORK" && "$LOADER" "$EXE" "$@" <"$WORK/stdin.txt" >"$WORK/stdout.raw" 2>"$WORK/stderr.txt")
    STATUS=$?
    OUTPUT=$(decode <"$WORK/stdout.raw" | as_shown)
}

# no_trace : the password is in none of the files the run and the board leave
no_trace() {
    local file
    for file in "$WORK/stdout.raw" "$WORK/stderr.txt" "$WORK/board/board.json" "$WORK/board/ops.log" "$WORK/board/smi.log"; do
        [ -e "$file" ] && grep -qF -- "$PASSWORD" "$file" && fail "$(basename "$file") holds the password"
    done
    registry_value ErrorMessage | grep -qF -- "$PASSWORD" && fail "the registry holds the password"
    return 0
}

expect_error_code() {
    local actual
    actual=$(registry_value ErrorCode)
    [ "${actual,,}" = "$1" ] || fail "registry ErrorCode is '$actual', expected '$1'"
}

invalid="- $(say "Error: Invalid Password." "错误: 密码无效。")"

# the right password flashes the board
password_board
grep -qF -- "$PASSWORD" "$WORK/board/board.json" && fail "board.json holds the password in the clear"
run_typing "$PASSWORD"$'\r\n' BIOS.ROM /P /B /N
expect_status 0
expect_line "- Please enter password and then press enter."
expect_line "- Password: ******"
expect_line "- Program ended normally."
cmp -s "$WORK/board/flash.bin" "$WORK/BIOS.ROM" || fail "flash.bin differs from BIOS.ROM after the right password"
grep -qxF "bios password attempt 1 right" "$WORK/board/ops.log" || fail "ops.log does not count the attempt:
$(cat "$WORK/board/ops.log")"
expect_error_code 0x0
no_trace

# a wrong password: 79, and the flash as it was
password_board
run_typing "Secr3x"$'\r\n' BIOS.ROM /P /B /N
expect_status 79
expect_line "- Password: ******"
expect_line "$invalid"
expect_error_code 0x4f
cmp -s "$WORK/board/flash.bin" "$WORK/OLD.ROM" || fail "flash.bin changed after a wrong password"
grep -qxF "bios password attempt 1 wrong" "$WORK/board/ops.log" || fail "ops.log does not count the wrong attempt"
grep -q "^erase\|^program" "$WORK/board/ops.log" && fail "the flash was erased or written after a wrong password"
no_trace

# seven characters for a password of six: the BIOS is not asked
password_board
run_typing "${PASSWORD}x"$'\r\n' BIOS.ROM /P
expect_status 79
expect_line "- Password: *******"
expect_line "$invalid"
grep -q "bios password attempt" "$WORK/board/ops.log" && fail "a password of the wrong length was submitted"
cmp -s "$WORK/board/flash.bin" "$WORK/OLD.ROM" || fail "flash.bin changed after a password of the wrong length"

# empty standard input: 79 at once, no prompt that waits
password_board
run_orbwin BIOS.ROM /P
expect_status 79
expect_line "- Password: "
expect_line "$invalid"
expect_error_code 0x4f
cmp -s "$WORK/board/flash.bin" "$WORK/OLD.ROM" || fail "flash.bin changed without a password"

# the BIOS's text comes with its answer; a wrong password stays a refusal
password_board --password-text "Invalid password, 2 attempts left."
run_typing "Secr3x"$'\r\n' BIOS.ROM /P
expect_status 79
expect_line "- Invalid password, 2 attempts left. "
expect_line "$invalid"
expect_error_code 0x4f
cmp -s "$WORK/board/flash.bin" "$WORK/OLD.ROM" || fail "flash.bin changed after a wrong password with the BIOS's text"
no_trace

# a run that writes nothing asks nothing
password_board
run_orbwin /S
expect_status 0
grep -qF -- "- Password:" <<<"$OUTPUT" && fail "/S asked for the password"
grep -q "bios password" "$WORK/board/ops.log" && fail "/S asked the BIOS for its password state"

# /MAI takes back what would be programmed: the run shows the MA information and asks nothing
password_board
run_orbwin BIOS.ROM /P /B /N /MAI
expect_status 0
expect_line "- No MA information in given ROM File."
expect_line "- Program ended normally."
grep -qF -- "- Password:" <<<"$OUTPUT" && fail "/MAI asked for the password"
grep -q "bios password" "$WORK/board/ops.log" && fail "/MAI asked the BIOS for its password state"
cmp -s "$WORK/board/flash.bin" "$WORK/OLD.ROM" || fail "flash.bin changed with /MAI"

e2e_done
