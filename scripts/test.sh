#!/usr/bin/env bash
# Builds Rux (RelWithDebInfo, Ninja, into build/) and runs every test with
# CTest. The end-to-end tests (label e2e) get a private headless desktop:
# Xvfb, IceWM with its tray and a PulseAudio null sink, started here and
# stopped when the script ends, however it ends. The sound tests (label
# sound) then run a second time on a desktop whose sound server is PipeWire
# (pipewire, WirePlumber, pipewire-pulse), as on Debian 12's desktops.
#
#   scripts/test.sh               everything
#   scripts/test.sh -R e2e_start  extra arguments go to ctest
#
# Exit status: 0 only when the build succeeded, the desktop started and no
# test failed. Without the desktop the unit tests still run, then it fails.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/deps.sh
source "$root/scripts/deps.sh"
# shellcheck source=scripts/desktop.sh
source "$root/scripts/desktop.sh"

build=${RUX_BUILD_DIR:-$root/build}  # another folder for a parallel checkout
jobs=$(nproc 2>/dev/null || echo 2)

now() { date +%s.%N; }
# phase_done NAME START — says how long a phase took.
phase_done() {
  awk -v n="$1" -v s="$2" -v e="$(now)" 'BEGIN { printf "== time: %-8s %7.1f s\n", n, e - s }'
}

desktop_dir=
desktop_name=desktop
# Stops the desktop and keeps its logs in build/artefacts/$desktop_name/.
desktop_done() {
  rux_desktop_stop
  if [[ -n $desktop_dir && -d $desktop_dir ]]; then
    mkdir -p "$build/artefacts/$desktop_name"
    cp -f "$desktop_dir"/logs/*.log "$build/artefacts/$desktop_name/" 2>/dev/null
    rm -rf "$desktop_dir"
  fi
  desktop_dir=
}
cleanup() { desktop_done; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

t=$(now)
rux_install_deps build test || { echo "== FAILED: could not install the packages" >&2; exit 1; }
phase_done packages "$t"

t=$(now)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo </dev/null &&
  cmake --build "$build" -j "$jobs" </dev/null
rc=$?
phase_done build "$t"
((rc == 0)) || { echo "== FAILED: the build failed" >&2; exit "$rc"; }

t=$(now)
desktop_dir=$(mktemp -d "${TMPDIR:-/tmp}/rux-desktop.XXXXXX")
desktop_ok=1
if ! rux_desktop_start "$desktop_dir"; then
  desktop_ok=0
  rux_desktop_stop
  unset RUX_E2E RUX_SINK DISPLAY
fi
phase_done desktop "$t"

# The virtual machine of the sequencer tests (label vm): its kernel fetched
# and its initramfs built once, here, so that the tests' time is their own.
t=$(now)
rm -f "$build/vm/skipped"
RUX_BUILD_DIR=$build "$root/scripts/vm/run.sh" --prepare </dev/null
phase_done vm "$t"

t=$(now)
mkdir -p "$build/artefacts"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" "$@" </dev/null
rc=$?
phase_done ctest "$t"

# The sound tests again, with PipeWire as the sound server.
pipewire_ok=1
if ((desktop_ok == 1)); then
  t=$(now)
  desktop_done
  desktop_name=desktop-pipewire
  desktop_dir=$(mktemp -d "${TMPDIR:-/tmp}/rux-desktop.XXXXXX")
  if RUX_SOUND_SERVER=pipewire rux_desktop_start "$desktop_dir"; then
    export RUX_SOUND_SERVER=pipewire
    echo "== the sound tests (label sound) on PipeWire"
    ctest --test-dir "$build" --output-on-failure --no-tests=ignore -j "$jobs" -L sound "$@" </dev/null || rc=1
  else
    pipewire_ok=0
  fi
  desktop_done
  unset RUX_SOUND_SERVER
  phase_done pipewire "$t"
fi

if [[ -s $build/vm/skipped ]]; then
  echo "== the virtual machine tests (label vm) were skipped: $(<"$build/vm/skipped")" >&2
fi
if ((pipewire_ok == 0)); then
  cat >&2 <<'EOF'
== FAILED: the PipeWire sound server (pipewire, WirePlumber, pipewire-pulse)
==         did not start, so the sound tests did not run on it. See the
==         messages above and build/artefacts/desktop-pipewire/*.log.
EOF
  exit 1
fi
if ((desktop_ok == 0)); then
  cat >&2 <<'EOF'
== FAILED: the test desktop (Xvfb, IceWM tray, PulseAudio null sink) did not
==         start, so every end-to-end test was skipped. See the messages
==         above and build/artefacts/desktop/*.log.
EOF
  exit 1
fi
exit "$rc"
