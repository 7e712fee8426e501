#!/usr/bin/env bash
# Runs a Windows test program under Wine with a microphone of its own: a private sound server
# whose default source hears what is played into its sink (tests/support/virtual_microphone.py).
# Wine's programs record from it through PULSE_SERVER. Listing the cases needs no microphone.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

if [[ " $* " == *" --gtest_list_tests "* ]]; then
    exec "$repo/tools/wine-run" "$@"
fi

folder=$(mktemp -d -t voxate-microphone-XXXXXX)
coproc microphone { exec python3 "$repo/tests/support/virtual_microphone.py" "$folder"; }
stop() {
    kill "$microphone_PID" 2>/dev/null || true
    wait "$microphone_PID" 2>/dev/null || true
    rm -rf "$folder"
}
trap stop EXIT
address=""
read -r -t 20 address <&"${microphone[0]}" || true
if [[ -z $address ]]; then
    echo "with_microphone: the private sound server did not start" >&2
    exit 1
fi
export PULSE_SERVER=$address
status=0
"$repo/tools/wine-run" "$@" || status=$?
exit "$status"
