# shellcheck shell=bash
# Sourced by scripts/test and scripts/demo: the Wine start-up both share.
#
#   source scripts/wine_env.sh
#   wine_env_start PREFIX     # exports WINEPREFIX and WINEDEBUG, starts and warms the prefix
#   wine_env_at_exit COMMAND  # more clean-up for the script's exit, run before the server stops
#
# wine_env_start installs the script's one EXIT trap: it runs the commands given to
# wine_env_at_exit in their order, then stops the Wine server and waits for it. A script that
# sources this file adds its own clean-up with wine_env_at_exit instead of setting a trap of its
# own, which would replace this one. The script's exit value is kept.

WINE_LOADER=/usr/lib/wine/wine64
WINE_SERVER=/usr/lib/wine/wineserver

wine_env_cleanup=()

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
}

wine_env_start() {
    export WINEPREFIX=$1
    export WINEDEBUG=-all
    mkdir -p "$WINEPREFIX"  # the server needs the prefix directory to exist
    # Started here with its output detached: started by the first program instead, the server
    # would inherit that program's output (ctest's pipe, the demo's pipe) and hold it open.
    "$WINE_SERVER" -p </dev/null >/dev/null 2>&1 || true  # one may already serve this prefix
    trap wine_env_exit EXIT
    "$WINE_LOADER" wineboot -i </dev/null >/dev/null 2>&1
    # the service manager of a new prefix answers 1053/1055 for its first seconds
    "$WINE_LOADER" cmd /c exit </dev/null >/dev/null 2>&1
}
