#!/usr/bin/env bash
# The help screen and a parse error, as a technician's script sees them.
source "$(dirname "$0")/lib.sh"
e2e_init "$@"
golden=$(dirname "$0")/../options/golden

run_orbwin '/?'
expect_status 0
# the banner's closing border ends in a carriage return: the help box's first line covers it
{ banner_lines; cat "$golden/help_after_parse.txt"; echo "<Press Any Key....>"; } >"$WORK/expected_help.txt"
expect_output_file "$WORK/expected_help.txt"
expect_registry ErrorCode 0x0

run_orbwin BIOS.ROM /BOGUS
expect_status 1
expect_line "- $(say "Error: Unknown command" "错误: 未知的命令")"
expect_registry ErrorCode 0x1
message="$(say "Error: Unknown command" "错误: 未知的命令")"
[ "$(registry_exported ErrorMessage)" = "\"$message\"" ] ||
    fail "ErrorMessage exported as $(registry_exported ErrorMessage), expected \"$message\" (stored with its NUL)"

e2e_done
