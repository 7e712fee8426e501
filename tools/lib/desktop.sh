# A virtual desktop for machines without a display: Xvfb, a window manager whose configuration
# leaves Alt+Space to Voxate, a tray host at the bottom right and, on request, a compositor (so
# that screenshots show translucent windows as they are). Sourced by tools/test and tools/run.

DESKTOP_PACKAGES=(xvfb xauth x11-utils x11-xserver-utils xdotool openbox trayer xcompmgr)

desktop_pids=()

# Whether DISPLAY names a display that answers.
have_display() {
    [ -n "${DISPLAY:-}" ] || return 1
    ! command -v xdpyinfo >/dev/null || xdpyinfo >/dev/null 2>&1
}

# start_virtual_desktop [--composite]: exports DISPLAY.
start_virtual_desktop() {
    local number
    for number in $(seq 90 120); do
        [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] || break
    done
    Xvfb ":$number" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    desktop_pids+=($!)
    export DISPLAY=":$number"
    for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
    # An absolute path: openbox quietly falls back to its stock configuration, which binds
    # Alt+Space, when it is given a relative one.
    openbox --config-file "$PWD/tests/x11/openbox-rc.xml" >/dev/null 2>&1 &
    desktop_pids+=($!)
    trayer --edge bottom --align right --widthtype pixel --width 160 --height 32 \
        --transparent false --tint 0x2b2b2b --SetDockType true >/dev/null 2>&1 &
    desktop_pids+=($!)
    if [ "${1:-}" = --composite ]; then
        xcompmgr >/dev/null 2>&1 &
        desktop_pids+=($!)
    fi
    # The tray host announces itself by taking the tray selection.
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 \
            && xdotool search --classname trayer >/dev/null 2>&1 && break
        sleep 0.05
    done
}

stop_virtual_desktop() {
    local pid
    for pid in "${desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    desktop_pids=()
}
