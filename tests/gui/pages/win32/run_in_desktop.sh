#!/usr/bin/env bash
# Runs a Win32 test program in a Wine desktop of its own on a virtual X display, so that its
# windows get a display driver even when the prefix's default desktop was started without one.
# A desktop does not hand back its program's exit value: the gtest summary decides.
#
#   run_in_desktop.sh LOADER PROGRAM.exe [ARGS...]
set -u
# a prefix this run creates offers no Mono or Gecko download
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
loader=$1
program=$2
shift 2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
xvfb-run -a -s "-screen 0 1024x768x24" "$loader" explorer "/desktop=orbpages$$,1024x768" "$program" "$@" >"$out" 2>&1
cat "$out"
grep -q '^\[  PASSED  \] [0-9]* test' "$out" && ! grep -q '^\[  FAILED  \]' "$out"
