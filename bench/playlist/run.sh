#!/usr/bin/env bash
# The folder scan against a bare listing, the title display against a bare
# open/read/close of the same files (headless, then on the private X
# server), and the start of a song against FluidSynth's command-line
# player, on a private PulseAudio null sink.
#   bench/playlist/run.sh            (the build folder: $RUX_BUILD_DIR, default build/)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${RUX_BUILD_DIR:-$root/build}
cmake --build "$build" --target bench_load_folder bench_titles bench_first_sound >/dev/null

echo "== folder scan"
"$build/bench/playlist/bench_load_folder" 15 1000 10000 30000 2>/dev/null

source "$root/scripts/desktop.sh"
work=$(mktemp -d)
trap 'set +e; rux_desktop_stop; rm -rf "$work"' EXIT  # set +e: a failed wait must not end the cleanup
echo "== title display, headless"
QT_QPA_PLATFORM=offscreen "$build/bench/playlist/bench_titles" 5 2>/dev/null

rux_desktop_start "$work" >/dev/null 2>&1 || { echo "no private desktop could start" >&2; exit 1; }
echo "== title display, on the private X server"
QT_QPA_PLATFORM=xcb "$build/bench/playlist/bench_titles" 3 2>/dev/null
echo "== first sound"
"$build/bench/playlist/bench_first_sound" /usr/share/sounds/sf2/TimGM6mb.sf2 "$root/samples/01-sakura.mid" 7 2>/dev/null
