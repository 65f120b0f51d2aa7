# What the GUI e2e scripts share: the X server the dialog draws on, the driver that works it
# through window messages, screenshots, and starting and ending the program.
#   source gui_lib.sh; gui_init ORBWIN.exe LOADER LANGUAGE gui_driver.exe SCREENSHOT_DIR
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

TITLE="ORBWIN v.4.47"

gui_init() {
    e2e_init "$1" "$2" "$3"
    DRIVER=$4
    SHOTS=$5
    command -v Xvfb >/dev/null && command -v import >/dev/null ||
        { echo "FAIL: Xvfb and ImageMagick are needed (scripts/setup)" >&2; exit 1; }
    mkdir -p "$SHOTS"
    # the run's X server (scripts/wine_env.sh starts one), else one of this test's own on the
    # first free display from :90. Wine's desktop process takes the display of the program that
    # starts it: the Wine server should be started with DISPLAY set, as wine_env_start does.
    XVFB=""
    if [ -z "${DISPLAY:-}" ] || ! import -display "$DISPLAY" -window root -crop 1x1+0+0 "$WORK/probe.png" >/dev/null 2>&1; then
        local display i
        for ((display = 90; display < 200; display++)); do
            [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ] || break
        done
        Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
        XVFB=$!
        export DISPLAY=":$display"
        for ((i = 0; i < 100; i++)); do
            [ -e "/tmp/.X11-unix/X$display" ] && break
            sleep 0.05
        done
    fi
    trap '[ -n "$XVFB" ] && kill "$XVFB" 2>/dev/null; [ -n "$XVFB" ] && wait "$XVFB" 2>/dev/null; rm -rf "$WORK"' EXIT
    # no window manager: Wine draws the captions itself
    "$LOADER" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
}

drive() { timeout 60 "$LOADER" "$DRIVER" "$@" 2>>"$WORK/driver.err" | tr -d '\r'; return "${PIPESTATUS[0]}"; }
# shot NAME : the screen as SCREENSHOT_DIR/LANGUAGE-NAME.png
shot() { import -display "$DISPLAY" -window root "$SHOTS/$LANGUAGE-$1.png" || fail "no screenshot $1"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# start_gui EXE : starts the program without arguments in $WORK; its exit value lands in $WORK/exit
start_gui() {
    rm -f "$WORK/exit"
    "$LOADER" reg delete 'HKLM\Software\QOR\ORBWIN' /f "$REGVIEW" >/dev/null 2>&1
    (cd "$WORK" && "$LOADER" "$1" </dev/null >"$WORK/stdout.raw" 2>"$WORK/stderr.txt"; echo $? >"$WORK/exit") &
    GUI=$!
}

# wait_gui : the program has ended; STATUS is its exit value
wait_gui() {
    local i
    for ((i = 0; i < 600; i++)); do
        [ -e "$WORK/exit" ] && break
        sleep 0.1
    done
    if [ ! -e "$WORK/exit" ]; then
        fail "the program did not end"
        kill "$GUI" 2>/dev/null
        STATUS=-1
        return
    fi
    wait "$GUI" 2>/dev/null
    STATUS=$(cat "$WORK/exit")
}
