#!/usr/bin/env bash
# A rehearsal on a simulated board goes all the way: NEW.ROM /P /B /N /REBOOT flashes the board
# and restarts it, and the Wine session the program runs in (this test's machine) lives on:
# the restart is a line in the board's ops.log and a line in the output. ORBWIN_REPORT leaves
# a JSON record of the run that a script reads back, for a run that fails too.
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

need_tools "$ROMKIT"

board() { board_running_old; }

board_line_rom 100 "$WORK/OLD.ROM"
board_line_rom 200 "$WORK/NEW.ROM"

# a program of this Wine session that waits for its input: a real restart would end it
mkfifo "$WORK/sentinel.in"
"$LOADER" cmd /c "set /p line=" <"$WORK/sentinel.in" >/dev/null 2>&1 &
SENTINEL=$!
exec 3>"$WORK/sentinel.in"
kill -0 "$SENTINEL" 2>/dev/null || fail "the sentinel program did not start"

board_dir="Z:${WORK//\//\\}\\board"
for power in /REBOOT /FREBOOT /SHUTDOWN /FSHUTDOWN; do
    board
    run_orbwin NEW.ROM /P /B /N "$power"
    expect_status 0
    cmp -s "$WORK/board/flash.bin" "$WORK/NEW.ROM" || fail "$power: flash.bin differs from NEW.ROM"
    case $power in
    /REBOOT) lines=("power restart (orderly)") ;;
    /FREBOOT) lines=("power restart (orderly)" "power restart (forced)") ;;
    /SHUTDOWN) lines=("power shutdown (orderly)") ;;
    /FSHUTDOWN) lines=("power shutdown (orderly)" "power shutdown (forced)") ;;
    esac
    expected=$(printf '%s\n' "${lines[@]}")
    actual=$(tail -n "${#lines[@]}" "$WORK/board/ops.log")
    [ "$actual" = "$expected" ] || fail "$power: ops.log ends with '$actual', expected '$expected'"
    for line in "${lines[@]}"; do
        expect_line "- Simulated board \"$board_dir\": $line; this machine keeps running"
    done
    expect_line "- Program ended normally."
    expect_registry ErrorCode 0x0
    kill -0 "$SENTINEL" 2>/dev/null || fail "$power ended the Wine session"
done

# the run report, read back as a factory script would
export ORBWIN_REPORT="Z:${WORK//\//\\}\\report.json"
board
run_orbwin NEW.ROM /P /B /N /REBOOT
expect_status 0
report_check() {
    python3 - "$WORK/report.json" "$@" <<'PY' || fail "the report does not hold what the run did: $(cat "$WORK/report.json" 2>&1)"
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
code, message, passes = int(sys.argv[2]), sys.argv[3], sys.argv[4]
assert report["code"] == code and report["exitValue"] == code, report["code"]
assert report["message"] == message, report["message"]
assert report["program"]["simulated"] is True
assert report["romId"] == "BRDX1000" and report["systemRomId"] == "BRDX1000"
names = [o["name"] for o in report["options"]]
assert all(n in names for n in ("/P", "/B", "/N")), names
got = ";".join("%s %s %d" % (p["region"], p["pass"], p["blocks"]) for p in report["passes"])
assert got == passes, got
PY
}
report_check 0 "No Error" "main BIOS erase 6;main BIOS write 6;main BIOS verify 6;NVRAM erase 1;NVRAM write 1;NVRAM verify 1;boot block erase 1;boot block write 1;boot block verify 1"
[ -e "$WORK/report.json.tmp" ] && fail "the report's temporary file was left behind"

# a chip that refuses every write of its second block: the report says how the run ended, and
# that the five blocks erased and not written got their old contents back (but that one)
board
sed -i 's/}$/, "faults": {"flash": [{"op": "program", "block": 1}]}}/' "$WORK/board/board.json"
rm -f "$WORK/report.json"
run_orbwin NEW.ROM /P /B /N
expect_status 38
report_check 38 "$(say "Error: Problem writting flash" "错误: 写入芯片出错")" "main BIOS erase 6;main BIOS write 2;main BIOS restore 5"
python3 -c 'import json, sys; p = json.load(open(sys.argv[1]))["passes"][2]; sys.exit(0 if p["failed"] == 1 else 1)' \
    "$WORK/report.json" || fail "the report's restore record does not count the block that took no write"
unset ORBWIN_REPORT

echo >&3
exec 3>&-
wait "$SENTINEL" 2>/dev/null

e2e_done
