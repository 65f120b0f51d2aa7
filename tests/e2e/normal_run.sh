#!/usr/bin/env bash
# A run with arguments prints the banner to the redirected output (a file, or a pipe), ends
# normally, exits 0 and records "No Error".
source "$(dirname "$0")/lib.sh"
e2e_init "$@"

run_orbwin /S
expect_status 0
expected="$(banner_lines)"
[ "$(head -n 3 <<<"$OUTPUT")" = "$expected" ] || fail "banner differs:
$(head -n 3 <<<"$OUTPUT" | cat -A)"
expect_line "- Program ended normally."
[ "$(tail -n 1 <<<"$OUTPUT")" = "<Press Any Key....>" ] || fail "the run does not end with the key prompt"
expect_registry ErrorCode 0x0
expect_registry ErrorMessage "No Error"
# the string is stored with its terminating NUL (export leaves one character out otherwise)
[ "$(registry_exported ErrorMessage)" = '"No Error"' ] ||
    fail "ErrorMessage exported as $(registry_exported ErrorMessage), expected \"No Error\""

# standard output through a pipe, as a script's | tee gives it: the same text arrives there
cp "$WORK/stdout.raw" "$WORK/redirected.raw"
(cd "$WORK" && "$LOADER" "$EXE" /S </dev/null 2>"$WORK/stderr.txt" | cat >"$WORK/piped.raw"; exit "${PIPESTATUS[0]}")
STATUS=$?
expect_status 0
cmp -s "$WORK/redirected.raw" "$WORK/piped.raw" || fail "the output through a pipe differs from the redirected output:
$(diff <(decode <"$WORK/redirected.raw" | as_shown) <(decode <"$WORK/piped.raw" | as_shown) | head -n 20)"

e2e_done
