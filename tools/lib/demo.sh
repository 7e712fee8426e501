# One dictation on a virtual desktop, for a machine without a display: Voxate with the reference
# engine in the tray, a text editor in front, Alt+Space, a little speech, Alt+Space again, and a
# screenshot of every step in the folder named at the end. Sourced by tools/run after the build.

DEMO_PACKAGES=(imagemagick)

# demo_wait_for_log TEXT: waits (up to 20 s) for the interface log to gain a line with TEXT.
demo_wait_for_log() {
    local _
    for _ in $(seq 200); do
        grep -qF "$1" "$demo_log" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "the interface log never said: $1" >&2
    return 1
}

demo_cleanup() {
    exec 9>&-
    kill "${demo_voxate:-}" "${demo_editor:-}" 2>/dev/null || true
    stop_virtual_desktop
    rm -rf "${demo_scratch:-}"
}

# demo_window largest|smallest: the largest shown window of Voxate is the panel, the smallest
# its tray icon.
demo_window() {
    local window best=0 area=-1 WIDTH HEIGHT
    for window in $(xdotool search --onlyvisible --pid "$demo_voxate"); do
        eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=')"
        if [ "$area" -lt 0 ] || { [ "$1" = largest ] && [ $((WIDTH * HEIGHT)) -gt "$area" ]; } ||
            { [ "$1" = smallest ] && [ $((WIDTH * HEIGHT)) -lt "$area" ]; }; then
            area=$((WIDTH * HEIGHT))
            best=$window
        fi
    done
    echo "$best"
}

# demo_panel_shot NAME: a picture of the panel alone.
demo_panel_shot() {
    import -window "$(demo_window largest)" "$demo_folder/$1.png"
    echo "  $demo_folder/$1.png"
}

demo_shot() {
    import -window root "$demo_folder/$1.png"
    echo "  $demo_folder/$1.png"
}

run_demo() {
    demo_folder="$PWD/build/demo"
    rm -rf "$demo_folder"
    mkdir -p "$demo_folder"
    demo_scratch="$(mktemp -d)"
    demo_log="build/bin/engine/ui.log"
    : >"$demo_log"

    start_virtual_desktop --composite
    trap demo_cleanup EXIT
    xsetroot -solid '#3b4252'

    # A home of its own: the demo leaves the user's settings and history alone. Simulated
    # recognition runs slower than usual, so that the "recognising" screen can be seen.
    HOME="$demo_scratch" VOXATE_ENGINE_HOME="$demo_scratch/engine" VOXATE_ENGINE_SPEED=6 \
        build/bin/voxate >"$demo_folder/voxate.out" 2>&1 &
    demo_voxate=$!
    demo_wait_for_log "журнал интерфейса открыт"
    sleep 3 # the engine loads its model

    # The window the user is typing in; it stays while its input is open.
    mkfifo "$demo_scratch/editor"
    build/bin/x11_text_target "Блокнот" <"$demo_scratch/editor" >/dev/null &
    demo_editor=$!
    exec 9>"$demo_scratch/editor"
    xdotool search --sync --name "^Блокнот$" windowmove 420 300 windowsize 720 380 \
        windowactivate --sync >/dev/null
    sleep 0.5
    echo "Screenshots:"
    demo_shot 0-desktop

    xdotool key alt+space
    demo_wait_for_log "панель показана: dictation"
    sleep 1.5 # speaking
    demo_shot 1-listening
    xdotool key alt+space
    sleep 0.4
    demo_shot 2-recognising
    demo_wait_for_log "панель показана: review"
    sleep 0.6
    demo_shot 3-text-delivered
    demo_panel_shot 4-review-panel

    # Esc puts the review away; the tray menu's "Настройки" (second from the end) opens the
    # settings at the models.
    xdotool key Escape
    sleep 0.3
    xdotool mousemove --window "$(demo_window smallest)" 8 8 click 3
    sleep 0.5
    xdotool key --delay 80 Up Up Return
    demo_wait_for_log "панель показана: settings"
    sleep 1
    demo_panel_shot 5-settings
    echo "Voxate ran one dictation on a virtual desktop; the screenshots are in $demo_folder"
}
