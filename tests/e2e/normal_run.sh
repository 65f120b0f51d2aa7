#!/usr/bin/env bash
# A run with arguments prints the banner to the redirected output, ends normally, exits 0 and
# records "No Error".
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

e2e_done
