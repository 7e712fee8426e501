# One dictation on a virtual desktop, for a machine without a display: Voxate with its engine
# in the tray, a text editor in front, Alt+Space, a person's recorded voice played into a
# virtual microphone, Alt+Space again, and a screenshot of every step in the folder named at the
# end. Sourced by tools/run after the build.

DEMO_PACKAGES=(imagemagick pulseaudio pulseaudio-utils asterisk-core-sounds-ru-wav)
# A Russian prompt read by a person, 8 kHz (the sound server brings it to the microphone's rate):
# "Пожалуйста, проверьте номер и наберите еще раз."
DEMO_SPEECH=/usr/share/asterisk/sounds/ru_RU_f_IvrvoiceRU/check-number-dial-again.wav
# How long the first start may take to fetch the default model from the model hub.
DEMO_ARRIVAL_SECONDS=900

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
    kill "${demo_voxate:-}" "${demo_editor:-}" "${demo_microphone:-}" 2>/dev/null || true
    wait "${demo_microphone:-}" 2>/dev/null || true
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

    # A microphone that hears what is played into it, on a sound server of the demo's own.
    mkfifo "$demo_scratch/microphone"
    python3 tests/support/virtual_microphone.py "$demo_scratch/sound" >"$demo_scratch/microphone" &
    demo_microphone=$!
    read -r demo_pulse <"$demo_scratch/microphone"

    # A home of its own: the demo leaves the user's settings and history alone.
    HOME="$demo_scratch" VOXATE_ENGINE_HOME="$demo_scratch/engine" PULSE_SERVER="$demo_pulse" \
        build/bin/voxate >"$demo_folder/voxate.out" 2>&1 &
    demo_voxate=$!
    demo_wait_for_log "журнал интерфейса открыт"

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

    # A first start: the English model serves at once while the default Whisper model arrives.
    xdotool key alt+space
    demo_wait_for_log "панель показана: dictation"
    sleep 2
    demo_panel_shot 1-default-arriving
    xdotool key Escape
    echo "  (fetching the default model from the model hub, up to $DEMO_ARRIVAL_SECONDS s)"
    local waited=0
    until grep -qs '"model": *"whisper-base"' "$demo_scratch/engine/config.json"; do
        if [ "$waited" -ge "$DEMO_ARRIVAL_SECONDS" ]; then
            echo "the default model did not arrive within $DEMO_ARRIVAL_SECONDS s;" \
                "the settings' engine log says why" >&2
            return 1
        fi
        sleep 1
        waited=$((waited + 1))
    done
    sleep 1 # its load ends the switch

    xdotool key alt+space
    demo_wait_for_log "панель показана: dictation"
    # The engine opens the microphone once its model is loaded; then the person speaks.
    for _ in $(seq 200); do
        [ -n "$(PULSE_SERVER="$demo_pulse" pactl list short source-outputs)" ] && break
        sleep 0.1
    done
    PULSE_SERVER="$demo_pulse" paplay --device=vx_mic "$DEMO_SPEECH" &
    sleep 1.6
    demo_shot 2-listening
    wait $!
    sleep 0.6 # the pause people leave before they stop
    xdotool key alt+space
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
    echo "Voxate fetched its default model and ran one Russian dictation on a virtual desktop;" \
        "the screenshots are in $demo_folder"
}
