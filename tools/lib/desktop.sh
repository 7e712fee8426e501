# A virtual desktop for machines without a display: Xvfb, a window manager whose configuration
# leaves Alt+Space to Voxate, a tray host at the bottom right and, on request, a compositor (so
# that screenshots show translucent windows as they are). Sourced by tools/test and tools/run.
#
# The desktop is watched for as long as it runs: each of its programs writes into a log of its
# own in build/desktop/, and when one ends by itself one line says which and where its log is.
# The window manager and the tray host are started again (a few times at most); the X server
# cannot be, as every window on it went with it, so its end stops the run (see run_on_desktop).
# Without this, a window manager lost early (a busy machine once took it) failed every later
# test that needs one after a long wait, with nothing naming the cause.

DESKTOP_PACKAGES=(xvfb xauth x11-utils x11-xserver-utils xdotool openbox trayer xcompmgr)

desktop_logs=build/desktop
# How often the window manager and the tray host are started again before the run is stopped.
desktop_restarts=3

desktop_pids=()

# Whether DISPLAY names a display that answers.
have_display() {
    [ -n "${DISPLAY:-}" ] || return 1
    ! command -v xdpyinfo >/dev/null || xdpyinfo >/dev/null 2>&1
}

# The desktop cannot go on: says why in one line, keeps the reason for run_on_desktop and stops
# the command it runs.
_desktop_lost() {
    echo "virtual desktop: $1; stopping the run" >&2
    echo "$1" >"$desktop_logs/lost"
    local guarded
    guarded=$(cat "$desktop_logs/guarded.pid" 2>/dev/null || true)
    if [ -n "$guarded" ]; then kill -TERM "$guarded" 2>/dev/null || true; fi
}

# _desktop_keep WHAT RESTARTS COMMAND...: runs COMMAND in the background, its output appended to
# its log, and starts it again when it ends by itself, RESTARTS times at most. WHAT names it for
# people ("the window manager (openbox)"); the log is named after the command.
_desktop_keep() {
    local what=$1 restarts=$2
    shift 2
    local log="$desktop_logs/$(basename "$1").log"
    : >"$log"
    (
        set +e
        child=""
        # Ended on purpose (stop_virtual_desktop): the program goes too, without a word.
        trap '[ -z "$child" ] || kill "$child" 2>/dev/null; exit 0' TERM
        started=0
        while :; do
            "$@" >>"$log" 2>&1 &
            child=$!
            wait "$child"
            status=$?
            child=""
            # The X server's end takes its clients along; its own watcher tells of it.
            if [ "$restarts" -gt 0 ] && ! xdpyinfo >/dev/null 2>&1; then exit 0; fi
            if [ "$started" -ge "$restarts" ]; then
                _desktop_lost "$what ended (exit status $status), its output is in $log"
                exit 0
            fi
            started=$((started + 1))
            echo "virtual desktop: $what ended (exit status $status), its output is in $log;" \
                "starting it again ($started of $restarts)" >&2
            echo "--- started again ($started of $restarts) ---" >>"$log"
        done
    ) &
    desktop_pids+=($!)
}

# start_virtual_desktop [--composite]: exports DISPLAY.
start_virtual_desktop() {
    local number
    for number in $(seq 90 120); do
        [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] || break
    done
    mkdir -p "$desktop_logs"
    rm -f "$desktop_logs/lost" "$desktop_logs/guarded.pid"
    export DISPLAY=":$number"
    _desktop_keep "the X server (Xvfb $DISPLAY)" 0 \
        Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp
    for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
    # An absolute path: openbox quietly falls back to its stock configuration, which binds
    # Alt+Space, when it is given a relative one.
    _desktop_keep "the window manager (openbox)" "$desktop_restarts" \
        openbox --config-file "$PWD/tests/x11/openbox-rc.xml"
    _desktop_keep "the tray host (trayer)" "$desktop_restarts" \
        trayer --edge bottom --align right --widthtype pixel --width 160 --height 32 \
        --transparent false --tint 0x2b2b2b --SetDockType true
    if [ "${1:-}" = --composite ]; then
        _desktop_keep "the compositor (xcompmgr)" "$desktop_restarts" xcompmgr
    fi
    # The tray host announces itself by taking the tray selection.
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 \
            && xdotool search --classname trayer >/dev/null 2>&1 && break
        sleep 0.05
    done
}

# run_on_desktop COMMAND...: runs COMMAND while the desktop is watched; should the desktop be
# lost for good meanwhile, COMMAND is stopped and this fails with the reason as its last line.
run_on_desktop() {
    local pid status=0
    if [ -s "$desktop_logs/lost" ]; then
        echo "the run was not started: $(cat "$desktop_logs/lost")" >&2
        return 1
    fi
    "$@" &
    pid=$!
    echo "$pid" >"$desktop_logs/guarded.pid"
    # A background command does not get the terminal's Ctrl+C: it is passed on.
    trap 'kill -TERM "$pid" 2>/dev/null || true' INT
    # A signal ends `wait` early; the command is waited for until it is really gone.
    while kill -0 "$pid" 2>/dev/null; do
        status=0
        wait "$pid" || status=$?
    done
    trap - INT
    rm -f "$desktop_logs/guarded.pid"
    if [ -s "$desktop_logs/lost" ]; then
        echo "the run was stopped: $(cat "$desktop_logs/lost")" >&2
        return 1
    fi
    return "$status"
}

stop_virtual_desktop() {
    local index
    # The X server last, so that its clients are not reported as lost on the way.
    for ((index = ${#desktop_pids[@]} - 1; index >= 0; index--)); do
        kill "${desktop_pids[index]}" 2>/dev/null || true
        wait "${desktop_pids[index]}" 2>/dev/null || true
    done
    desktop_pids=()
}
