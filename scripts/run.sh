#!/usr/bin/env bash
# Builds Rux (RelWithDebInfo, Ninja, into build/) and starts it. On the first
# start, when build/src/ holds no Rux.ini yet, it writes one that opens the
# sample songs of samples/ with the playlist shown.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/deps.sh
source "$root/scripts/deps.sh"
build=${RUX_BUILD_DIR:-$root/build}  # another folder for a parallel checkout

rux_install_deps build run
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo </dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target rux </dev/null

ini=$build/src/Rux.ini
if [[ ! -e $ini ]]; then
  # Left, Top, folder, random, auto play, list display, volume source,
  # tooltips hidden, on top, idle tray timer, idle seconds; CR LF lines.
  printf '%s\r\n' 0 0 "$root/samples" 0 0 1 0 0 0 0 0 >"$ini"
  echo "== wrote $ini (folder $root/samples)"
fi
exec "$build/src/rux"
