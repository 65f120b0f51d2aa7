#!/usr/bin/env bash
# A second instance started while the first waits at its key prompt fails with 62 and leaves
# the first's state alone; the first then ends normally once its key arrives.
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

mkfifo "$WORK/keys"
(cd "$WORK" && "$LOADER" "$EXE" /S <"$WORK/keys" >"$WORK/first.raw" 2>/dev/null; echo $? >"$WORK/first.status") &
exec 3>"$WORK/keys"  # holds the first instance's input open: its key wait blocks

for _ in $(seq 100); do
    grep -q 'Press Any Key' "$WORK/first.raw" 2>/dev/null && break
    sleep 0.1
done
grep -q 'Press Any Key' "$WORK/first.raw" || fail "the first instance never reached its key prompt"

run_orbwin /S
expect_status 62
expect_line "- $(say "Error: Program already running" "错误: 程序已经运行")"
# the record is the first instance's to write: the second leaves it alone (run_orbwin removed
# the one the first wrote before its key prompt)
[ -z "$(registry_value ErrorCode)" ] || fail "the second instance wrote the registry record: $(registry_value ErrorCode)"

printf 'x' >&3
exec 3>&-
wait
[ "$(cat "$WORK/first.status")" = 0 ] || fail "the first instance ended with $(cat "$WORK/first.status")"

e2e_done
