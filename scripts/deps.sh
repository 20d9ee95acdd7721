# shellcheck shell=bash
# The Debian packages Rux needs, in one place, and the installer that
# fetches the missing ones. Sourced by run.sh and test.sh:
#   rux_install_deps build run     # what building and starting the player needs
#   rux_install_deps build test    # what building and testing needs

# Compiler, build tools and libraries the code and its tests link; dpkg-dev
# (the hardening flags, dpkg-shlibdeps) and file for the Debian package.
RUX_PKGS_BUILD=(
  cmake ninja-build g++ pkg-config dpkg-dev file
  qt6-base-dev qt6-base-dev-tools
  libfluidsynth-dev libasound2-dev libpulse-dev libx11-dev libxcb1-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
)

# What the player needs at run time on a desktop.
RUX_PKGS_RUN=(
  qt6-qpa-plugins libasound2-plugins fonts-ipafont-gothic
  timgm6mb-soundfont fluid-soundfont-gm qt6-translations-l10n
  qt6-wayland
)

# What the tests need: the headless desktop (X server, window manager with a
# tray, sound server with a null sink: PulseAudio, and PipeWire with
# WirePlumber and its PulseAudio server for the second run of the sound
# tests), the tools that look at it, the small
# sound font, and Python with mido for the generator scripts; the benchmarks'
# peers (fluidsynth, timidity, strace to check the font timidity opens); a session bus with its tools and Python
# client for the media controls, Qt's Japanese texts, and the checker of the
# installed menu entry; Qt's Wayland platform and the Wayland server library
# of the window test's stand-in compositor; lintian, appstreamcli, man and
# readelf for the package test.
RUX_PKGS_TEST=(
  qt6-qpa-plugins libasound2-plugins fonts-ipafont-gothic timgm6mb-soundfont
  xvfb icewm pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber xdotool x11-utils imagemagick sox
  fluidsynth timidity strace python3 python3-mido procps time
  dbus-daemon dbus-bin python3-dbus python3-gi qt6-translations-l10n desktop-file-utils
  qt6-wayland libwayland-dev
  lintian appstream man-db bsdextrautils binutils
)
# The Metacity display of the window tests: the window manager and trayer,
# the tray host beside it.
RUX_PKGS_TEST+=(metacity trayer)
# The virtual machine of the sequencer tests (scripts/vm/run.sh): qemu, and
# depmod for the fetched kernel's module list; aplaymidi, the tests' and the
# port bench's reference player, runs inside it from the host's root.
RUX_PKGS_TEST+=(qemu-system-x86 kmod alsa-utils)

rux_missing_pkgs() {
  local p status
  for p in "$@"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [[ $status == installed ]] || printf '%s\n' "$p"
  done
}

# rux_install_deps GROUP... — installs the packages of the named groups
# (build, run, test) that dpkg does not list as installed.
rux_install_deps() {
  local group pkgs=() missing
  for group in "$@"; do
    case $group in
      build) pkgs+=("${RUX_PKGS_BUILD[@]}") ;;
      run) pkgs+=("${RUX_PKGS_RUN[@]}") ;;
      test) pkgs+=("${RUX_PKGS_TEST[@]}") ;;
      *) echo "deps.sh: unknown package group '$group'" >&2; return 2 ;;
    esac
  done
  mapfile -t missing < <(rux_missing_pkgs "${pkgs[@]}" | sort -u)
  if ((${#missing[@]} == 0)); then
    echo "== packages: all ${#pkgs[@]} present"
    return 0
  fi
  echo "== packages: installing ${missing[*]}"
  local sudo=()
  if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
      echo "deps.sh: not root and no sudo; install as root: ${missing[*]}" >&2
      return 1
    fi
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null || return 1
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    --no-install-recommends "${missing[@]}" </dev/null || return 1
}
