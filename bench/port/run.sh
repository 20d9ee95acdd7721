#!/usr/bin/env bash
# Timing error at an ALSA sequencer port (Midi Through in the virtual
# machine of scripts/vm/run.sh, on the host's clock with two processors):
# aplaymidi, and the player's port output when it is built, play the same
# song in turns while rux-seq-record stamps each message; prints min /
# median / p99 / max of arrival minus the song's time, in ms.
#
#   bench/port/run.sh [SECONDS [RUNS]]      (default 30 s, 3 runs; about
#                                            SECONDS x RUNS x players + 15 s)
#   RUX_VM_CLOCK=virtual bench/port/run.sh  the machine's instruction clock
#                                            instead: the host's load left out
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${RUX_BUILD_DIR:-$root/build}
seconds=${1:-30}
runs=${2:-3}

# ---- the second peer: the player's own port output, "PROGRAM SONG PORT".
# Left out (aplaymidi alone) while the file does not exist.
export RUX_PORT_PLAY=${RUX_PORT_PLAY:-$build/src/rux-port-play}
# ----

cmake --build "$build" --target port_bench rux-seq-record >/dev/null
export RUX_VM_CLOCK=${RUX_VM_CLOCK:-real}
exec "$root/scripts/vm/run.sh" --timeout $((seconds * runs * 3 + 120)) "$build/bench/port/port_bench" "$seconds" "$runs"
