#!/usr/bin/env bash
# The player's window under a flood of media-control calls: the real program
# on a private desktop and session bus (scripts/desktop.sh), a song of the
# samples playing, then bench/mpris/mpris_flood against it: the window's
# answer (the window manager's ping, a bus read) idle, during 1000 Seek
# calls a second and during 1000 PlayPause calls a second.
#   bench/mpris/run.sh [SECONDS] [RATE]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${RUX_BUILD_DIR:-$root/build}
cmake --build "$build" --target rux mpris_flood >/dev/null

source "$root/scripts/desktop.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/rux-bench.XXXXXX")
rux_pid=
# Everything it started goes, whatever failed: with errexit on, the first
# wait for a killed process (status 143) would end the script inside the
# trap and leave the desktop's PulseAudio, its bus and the work folder.
cleanup() {
  set +e
  if [[ -n $rux_pid ]]; then
    kill "$rux_pid" 2>/dev/null
    wait "$rux_pid" 2>/dev/null
  fi
  rux_desktop_stop
  rm -rf "$work"
}
trap cleanup EXIT
rux_desktop_start "$work/desktop" >/dev/null 2>&1 || { echo "no private desktop could start" >&2; exit 1; }

# A copy of the program with its settings: the samples, the window shown.
mkdir -p "$work/program"
cp "$build/src/rux" "$work/program/rux"
printf '%s\r\n' 1500 1200 "$root/samples/" 0 0 0 0 0 0 0 0 >"$work/program/Rux.ini"
"$work/program/rux" >"$work/rux.log" 2>&1 &
rux_pid=$!
window=$(xdotool search --sync --onlyvisible --pid "$rux_pid" --name '^Rux$' | head -n1)
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.rux /org/mpris/MediaPlayer2 \
    org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 && break
  sleep 0.1
done
"$build/bench/mpris/mpris_flood" "$window" "${1:-10}" "${2:-1000}"
