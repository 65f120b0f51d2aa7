# shellcheck shell=bash
# Sourced by scripts/test and scripts/demo: the Wine start-up both share.
#
#   source scripts/wine_env.sh
#   wine_env_start PREFIX     # exports WINEPREFIX, WINEDEBUG and WINEDLLOVERRIDES (and DISPLAY,
#                             # with an Xvfb of its own when none is set), starts and warms the
#                             # prefix
#   wine_env_at_exit COMMAND  # more clean-up for the script's exit, run before the server stops
#
# wine_env_start installs the script's one EXIT trap: it runs the commands given to
# wine_env_at_exit in their order, then stops the Wine server and waits for it. A script that
# sources this file adds its own clean-up with wine_env_at_exit instead of setting a trap of its
# own, which would replace this one. The script's exit value is kept.

WINE_LOADER=/usr/lib/wine/wine64
WINE_SERVER=/usr/lib/wine/wineserver

wine_env_cleanup=()
WINE_ENV_XVFB=""

wine_env_at_exit() {
    wine_env_cleanup+=("$1")
}

wine_env_exit() {
    local command
    for command in "${wine_env_cleanup[@]}"; do
        eval "$command" || true
    done
    "$WINE_SERVER" -k >/dev/null 2>&1 || true
    "$WINE_SERVER" -w >/dev/null 2>&1 || true
    if [ -n "$WINE_ENV_XVFB" ]; then
        kill "$WINE_ENV_XVFB" 2>/dev/null || true
        wait "$WINE_ENV_XVFB" 2>/dev/null || true
    fi
}

# An X server for the run when there is none: every Wine program of the run sees it, so the
# desktop process that Wine starts for the first of them has a display, and the dialog's tests
# (tests/e2e/gui/) draw on it.
wine_env_display() {
    [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null || return 0
    local display i
    for ((display = 90; display < 200; display++)); do
        [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
    done
    Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    WINE_ENV_XVFB=$!
    export DISPLAY=":$display"
    for ((i = 0; i < 100; i++)); do
        [ -e "/tmp/.X11-unix/X$display" ] && break
        sleep 0.05
    done
}

# wine_env_restart : a new server for the prefix of wine_env_start, the programs of the old one
# ended. Wine's service manager keeps what earlier runs did to kernel driver services in the
# server's memory; a new server starts from what the prefix holds
wine_env_restart() {
    "$WINE_SERVER" -k >/dev/null 2>&1 || true
    "$WINE_SERVER" -w >/dev/null 2>&1 || true
    "$WINE_SERVER" -p </dev/null >/dev/null 2>&1 || true
    "$WINE_LOADER" wineboot -i </dev/null >/dev/null 2>&1
    "$WINE_LOADER" cmd /c exit </dev/null >/dev/null 2>&1
}

wine_env_start() {
    export WINEPREFIX=$1
    export WINEDEBUG=-all
    # no .NET and no HTML engine: a new prefix never offers to download Mono or Gecko (a Wine
    # build that asks would wait for an answer no one gives)
    export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}mscoree,mshtml="
    mkdir -p "$WINEPREFIX"  # the server needs the prefix directory to exist
    wine_env_display
    # Started here with its output detached: started by the first program instead, the server
    # would inherit that program's output (ctest's pipe, the demo's pipe) and hold it open.
    "$WINE_SERVER" -p </dev/null >/dev/null 2>&1 || true  # one may already serve this prefix
    trap wine_env_exit EXIT
    "$WINE_LOADER" wineboot -i </dev/null >/dev/null 2>&1
    # the service manager of a new prefix answers 1053/1055 for its first seconds
    "$WINE_LOADER" cmd /c exit </dev/null >/dev/null 2>&1
}
