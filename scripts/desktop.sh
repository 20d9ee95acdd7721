# shellcheck shell=bash
# A private headless desktop for the end-to-end tests: an X server (Xvfb) on
# a free display, IceWM with its system tray (XEmbed, what QSystemTrayIcon
# uses on X11 when no StatusNotifier host is on D-Bus) and a PulseAudio
# daemon whose default sink is a null sink. Everything lives under one
# private directory and is reached only through the variables exported by
# rux_desktop_start; nothing talks to the user's own session.
#
#   rux_desktop_start DIR   starts it all, exports the environment; 0 or 1
#   rux_desktop_stop        stops exactly the processes started here
#
# With RUX_SOUND_SERVER=pipewire the sound server is PipeWire instead, as on
# Debian 12's desktops: pipewire, WirePlumber and pipewire-pulse (its
# PulseAudio server, which the clients reach the same way), the null sink
# loaded through pactl. WirePlumber keeps no stream volumes there (its
# stream restore is off, so that no test hears what another one set);
# rux_pipewire_restart on|off starts it all again with restore on or off.
#
# Exported on success: RUX_E2E=1 DISPLAY PULSE_SERVER PULSE_RUNTIME_PATH
# RUX_SINK (record "$RUX_SINK.monitor"), RUX_QUIET_SINK (the other null sink,
# where what no test listens to plays), RUX_NOTRAY_DISPLAY (a second X
# server with no window manager and no tray host, for the tests of a desktop
# without a tray), RUX_METACITY_DISPLAY (a third one with Metacity and
# trayer's tray), and a private HOME, XDG dirs and D-Bus session bus
# (DBUS_SESSION_BUS_ADDRESS) so that no client finds or spawns anything
# outside the run.

RUX_DESKTOP_PIDS=()
_RUX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RUX_SINK_NAME=rux_e2e_sink
# A second null sink for everything that is not listened to: the window
# managers and the window tests (PULSE_SINK, set by tests/CMakeLists.txt),
# so that what they play at a start never reaches the sound tests' sink.
RUX_QUIET_SINK_NAME=rux_e2e_quiet

_rux_log() { printf '== desktop: %s\n' "$*" >&2; }

_rux_alive() { kill -0 "$1" 2>/dev/null; }

# _rux_wait PID SECONDS COMMAND... — polls COMMAND every 0.1 s until it
# succeeds; fails when SECONDS pass or the process PID has ended.
_rux_wait() {
  local pid=$1 deadline=$((SECONDS + $2)); shift 2
  until "$@" >/dev/null 2>&1; do
    _rux_alive "$pid" && ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
  _rux_alive "$pid"
}

# Asks the X server, through libX11, whether something owns the system tray
# selection of screen 0, i.e. whether a tray host is ready to embed icons.
_rux_tray_owned() { /usr/bin/python3 "$_RUX_ROOT/tests/e2e/tray_owned.py"; }

_rux_pulse_ready() { pactl info >/dev/null 2>&1; }

_rux_display_known() { [[ -s $RUX_DESKTOP_DIR/${1:-display} ]] && grep -q '^[0-9]' "$RUX_DESKTOP_DIR/${1:-display}"; }

# _rux_xvfb_start NAME SIZE — an X server of that screen size (WIDTHxHEIGHT)
# on a free display: Xvfb picks the number itself and writes it to fd 3,
# kept in $RUX_DESKTOP_DIR/NAME (display, display-notray, ...), its log in
# logs/xvfb.log, logs/xvfb-notray.log, ... Sets
# _RUX_XVFB_DISPLAY (":N") and _RUX_XVFB_PID; fails when it does not start
# within 20 s.
_rux_xvfb_start() {
  local d=$RUX_DESKTOP_DIR name=$1 log=$RUX_DESKTOP_DIR/logs/xvfb${1#display}.log
  Xvfb -displayfd 3 -screen 0 "$2x24" -nolisten tcp -noreset \
    3>"$d/$name" >"$log" 2>&1 </dev/null &
  _RUX_XVFB_PID=$!; RUX_DESKTOP_PIDS+=("$_RUX_XVFB_PID")
  if ! _rux_wait "$_RUX_XVFB_PID" 20 _rux_display_known "$name"; then
    _rux_log "Xvfb ($name) did not start (log: $log)"; tail -n 20 "$log" >&2
    return 1
  fi
  _RUX_XVFB_DISPLAY=":$(head -n1 "$d/$name" | tr -dc 0-9)"
}

_rux_write_icewm_config() {
  mkdir -p "$1"
  cat >"$1/preferences" <<'EOF'
ShowTaskBar=1
TaskBarEnableSystemTray=1
TaskBarShowTray=1
TaskBarAutoHide=0
TaskBarAtTop=0
TaskBarShowClock=0
TaskBarShowAPMStatus=0
TaskBarShowMailboxStatus=0
TaskBarShowCPUStatus=0
TaskBarShowMEMStatus=0
TaskBarShowNetStatus=0
TaskBarShowWorkspaces=0
TaskBarShowStartMenu=0
TaskBarShowWindowListMenu=0
ShowWorkspaceStatus=0
ShowPopupsAbovePointer=0
ShowSettingsMenu=0
ShowHelp=0
ShowThemesMenu=0
EOF
  # No startup, shutdown or menu programs of the system's configuration.
  : >"$1/startup"; chmod +x "$1/startup"
  : >"$1/toolbar"; : >"$1/menu"
}

# --- the Metacity display ------------------------------------------------
# A third X server with Metacity (GNOME's former window manager, no
# compositor) and trayer as the tray host at the bottom edge, for the tests
# of how the windows are framed and placed there. Exports
# RUX_METACITY_DISPLAY.
_rux_metacity_start() {
  local d=$RUX_DESKTOP_DIR pid display
  _rux_xvfb_start display-metacity 1280x1024 || return 1
  display=$_RUX_XVFB_DISPLAY
  # Its settings from memory: no dconf, nothing of the user's GNOME settings.
  DISPLAY=$display GSETTINGS_BACKEND=memory PULSE_SINK=$RUX_QUIET_SINK_NAME metacity --sm-disable --compositor=none \
    >"$d/logs/metacity.log" 2>&1 </dev/null &
  pid=$!; RUX_DESKTOP_PIDS+=("$pid")
  if ! _rux_wait "$pid" 20 env DISPLAY="$display" xprop -root -notype _NET_SUPPORTING_WM_CHECK; then
    _rux_log "Metacity did not start (log: $d/logs/metacity.log)"; tail -n 20 "$d/logs/metacity.log" >&2
    return 1
  fi
  DISPLAY=$display PULSE_SINK=$RUX_QUIET_SINK_NAME trayer --edge bottom --align right --SetDockType true --SetPartialStrut true \
    --widthtype request --height 24 >"$d/logs/trayer.log" 2>&1 </dev/null &
  pid=$!; RUX_DESKTOP_PIDS+=("$pid")
  if ! DISPLAY=$display _rux_wait "$pid" 20 _rux_tray_owned; then
    _rux_log "trayer took no system tray (log: $d/logs/trayer.log)"; tail -n 20 "$d/logs/trayer.log" >&2
    return 1
  fi
  export RUX_METACITY_DISPLAY=$display
  _rux_log "Xvfb on $display with Metacity and trayer's tray, pid $pid"
}

# --- the session bus (media controls) -------------------------------------
# A private session bus for the player's MPRIS2 name and the test clients.
# It activates no services: nothing of the system's session is spawned.
_rux_session_bus_start() {
  local d=$1 pid
  cat >"$d/session-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$d/session-bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --nofork --nosyslog --config-file="$d/session-bus.conf" \
    >"$d/logs/dbus.log" 2>&1 </dev/null &
  pid=$!; RUX_DESKTOP_PIDS+=("$pid")
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$d/session-bus
  if ! _rux_wait "$pid" 20 dbus-send --session --dest=org.freedesktop.DBus --type=method_call \
      --print-reply / org.freedesktop.DBus.GetId; then
    _rux_log "the session bus did not start (log: $d/logs/dbus.log)"; tail -n 20 "$d/logs/dbus.log" >&2
    return 1
  fi
  _rux_log "dbus-daemon pid $pid, session bus $DBUS_SESSION_BUS_ADDRESS"
}

# Starts the private PulseAudio daemon in the background and writes its pid
# to pulse/pid. As root PulseAudio warns that it is meant for --system mode
# but runs as a per-user daemon all the same; --system would use the
# system-wide socket. -n skips default.pa (no hardware, no D-Bus, no X11
# modules): only the private socket and the null sink, which is then the
# default sink.
_rux_pulse_launch() {
  local d=$RUX_DESKTOP_DIR
  pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 \
    --realtime=no --high-priority=no --log-target=stderr --log-level=notice \
    --load="module-native-protocol-unix socket=$d/pulse/native auth-anonymous=1" \
    --load="module-null-sink sink_name=$RUX_SINK_NAME rate=44100 channels=2 sink_properties=device.description=Rux-e2e" \
    --load="module-null-sink sink_name=$RUX_QUIET_SINK_NAME rate=44100 channels=2 sink_properties=device.description=Rux-e2e-quiet" \
    >>"$d/logs/pulseaudio.log" 2>&1 </dev/null &
  echo $! >"$d/pulse/pid"
  # A test may kill this daemon on purpose: no job-control notice for it.
  disown $!
}

# --- PipeWire (RUX_SOUND_SERVER=pipewire) ---------------------------------
# WirePlumber's own configuration, with a file of ours after the system's
# that turns its stream restore on or off: one folder each, handed to it as
# its XDG_CONFIG_HOME.
_rux_wireplumber_config() {
  local dir=$RUX_DESKTOP_DIR/wireplumber-$1 restore=false
  [[ $1 == on ]] && restore=true
  mkdir -p "$dir/wireplumber/main.lua.d"
  printf 'stream_defaults.properties["restore-props"] = %s\n' "$restore" \
    >"$dir/wireplumber/main.lua.d/51-rux-restore.lua"
  printf '%s\n' "$dir"
}

# Starts WirePlumber with stream restore on or off; its pid in pipewire/wireplumber.pid.
_rux_wireplumber_launch() {
  local d=$RUX_DESKTOP_DIR config
  config=$(_rux_wireplumber_config "$1")
  XDG_CONFIG_HOME=$config wireplumber >>"$d/logs/wireplumber.log" 2>&1 </dev/null &
  echo $! >"$d/pipewire/wireplumber.pid"
  disown $!
}

# The null sink, made the default one; pipewire-pulse owns it, so it is
# loaded again whenever that server starts.
_rux_pipewire_null_sink() {
  pactl load-module module-null-sink sink_name="$RUX_SINK_NAME" rate=44100 channels=2 \
    sink_properties=device.description=Rux-e2e >/dev/null || return 1
  pactl load-module module-null-sink sink_name="$RUX_QUIET_SINK_NAME" rate=44100 channels=2 \
    sink_properties=device.description=Rux-e2e-quiet >/dev/null || return 1
  _rux_pipewire_default_sink
}

# Makes the null sink the default one: WirePlumber keeps that choice, so it
# is tried until WirePlumber has come up and taken it (20 s at most).
_rux_pipewire_default_sink() {
  local n
  for ((n = 0; n < 200; n++)); do
    pactl set-default-sink "$RUX_SINK_NAME" >/dev/null 2>&1
    [[ $(pactl get-default-sink 2>/dev/null) == "$RUX_SINK_NAME" ]] && return 0
    sleep 0.1
  done
  return 1
}

# pipewire-pulse, the server the clients reach; its pid in pulse/pid, where
# the tests that kill the sound server look for it.
_rux_pipewire_pulse_launch() {
  local d=$RUX_DESKTOP_DIR
  pipewire-pulse >>"$d/logs/pipewire-pulse.log" 2>&1 </dev/null &
  echo $! >"$d/pulse/pid"
  disown $!
}

# _rux_stop_pidfile FILE — TERM, up to 5 s, KILL, for the process named in FILE.
_rux_stop_pidfile() {
  local pid n
  pid=$(cat "$1" 2>/dev/null)
  [[ -n $pid ]] && _rux_alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null
  for ((n = 0; n < 50; n++)); do _rux_alive "$pid" || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
}

# Starts PipeWire, WirePlumber with its stream restore on or off, and
# pipewire-pulse with the null sink; each runs in the background with its
# pid in a file (pipewire/*.pid, pulse/pid), so that a test's shell can
# start them again and rux_desktop_stop finds the new ones.
_rux_pipewire_start() {
  local d=$RUX_DESKTOP_DIR pid
  mkdir -p "$d/pipewire" "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
  # The graph at the null sink's and the player's rate, as PulseAudio runs
  # it: what the sink plays is what the streams wrote, not resampled twice.
  printf 'context.properties = {\n  default.clock.rate = 44100\n}\n' \
    >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/50-rux-rate.conf"
  pipewire >>"$d/logs/pipewire.log" 2>&1 </dev/null &
  pid=$!; echo "$pid" >"$d/pipewire/pipewire.pid"; disown "$pid"
  if ! _rux_wait "$pid" 20 test -S "$XDG_RUNTIME_DIR/pipewire-0"; then
    _rux_log "PipeWire did not start (log: $d/logs/pipewire.log)"; tail -n 20 "$d/logs/pipewire.log" >&2
    return 1
  fi
  _rux_wireplumber_launch "$1"
  _rux_pipewire_pulse_launch
  pid=$(<"$d/pulse/pid")
  if ! _rux_wait "$pid" 20 _rux_pulse_ready; then
    _rux_log "pipewire-pulse did not start (log: $d/logs/pipewire-pulse.log)"; tail -n 20 "$d/logs/pipewire-pulse.log" >&2
    return 1
  fi
  if ! _rux_pipewire_null_sink; then
    _rux_log "the null sink is not the default sink"; return 1
  fi
  _rux_log "PipeWire pid $(<"$d/pipewire/pipewire.pid"), WirePlumber pid $(<"$d/pipewire/wireplumber.pid") (stream restore $1), pipewire-pulse pid $pid, default sink $RUX_SINK_NAME"
}

# Stops pipewire-pulse, WirePlumber and PipeWire, in that order.
_rux_pipewire_stop() {
  local d=${RUX_DESKTOP_DIR:-/nonexistent}
  _rux_stop_pidfile "$d/pulse/pid"
  _rux_stop_pidfile "$d/pipewire/wireplumber.pid"
  _rux_stop_pidfile "$d/pipewire/pipewire.pid"
}

# rux_pipewire_restart on|off — the PipeWire sound server started anew, with
# WirePlumber's stream restore on or off and nothing it remembered, in a
# shell of its own (WirePlumber alone cannot be restarted: a new one links
# no new stream to the nodes the old one set up):
#   bash -c 'source scripts/desktop.sh && rux_pipewire_restart on'
# 0 once the null sink is the default sink again. Only on the PipeWire desktop.
rux_pipewire_restart() {
  [[ ${RUX_SOUND_SERVER:-} == pipewire ]] || return 1
  _rux_pipewire_stop
  rm -rf "$XDG_STATE_HOME/wireplumber"
  _rux_pipewire_start "$1"
}

# rux_pulse_restart — for a test that kills the sound server (its pid is in
# $RUX_DESKTOP_DIR/pulse/pid): starts it again unless it answers, in a shell
# of its own:
#   bash -c 'source scripts/desktop.sh && rux_pulse_restart'
# 0 once it answers. rux_desktop_stop stops the new daemon too.
rux_pulse_restart() {
  _rux_pulse_ready && return 0
  if [[ ${RUX_SOUND_SERVER:-} == pipewire ]]; then
    _rux_pipewire_pulse_launch
    _rux_wait "$(<"$RUX_DESKTOP_DIR/pulse/pid")" 20 _rux_pulse_ready && _rux_pipewire_null_sink
    return
  fi
  _rux_pulse_launch
  _rux_wait "$(<"$RUX_DESKTOP_DIR/pulse/pid")" 20 _rux_pulse_ready
}

rux_desktop_start() {
  RUX_DESKTOP_DIR=$1
  export RUX_DESKTOP_DIR
  local d=$RUX_DESKTOP_DIR
  rm -rf "$d"
  mkdir -p "$d"/{home,config,cache,data,state,pulse,pulse-state} "$d/xdg" "$d/logs"
  chmod 700 "$d/xdg" "$d/pulse"

  # Cut every road to the caller's own session before starting anything.
  unset DISPLAY WAYLAND_DISPLAY XAUTHORITY SESSION_MANAGER PULSE_SINK PULSE_SOURCE
  unset DESKTOP_SESSION XDG_SESSION_TYPE XDG_CURRENT_DESKTOP QT_QPA_PLATFORMTHEME
  export HOME=$d/home XDG_CONFIG_HOME=$d/config XDG_CACHE_HOME=$d/cache
  export XDG_DATA_HOME=$d/data XDG_STATE_HOME=$d/state XDG_RUNTIME_DIR=$d/xdg
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$d/no-session-bus
  export PULSE_SERVER=unix:$d/pulse/native PULSE_RUNTIME_PATH=$d/pulse
  export PULSE_STATE_PATH=$d/pulse-state PULSE_CLIENTCONFIG=$d/pulse/client.conf
  export PULSE_COOKIE=$d/pulse/cookie
  export QT_QPA_PLATFORM=xcb ICEWM_PRIVCFG=$d/icewm
  printf 'autospawn = no\n' >"$PULSE_CLIENTCONFIG"
  head -c 256 /dev/urandom >"$PULSE_COOKIE"

  local pid
  _rux_xvfb_start display 1280x1024 || return 1
  export DISPLAY=$_RUX_XVFB_DISPLAY
  _rux_log "Xvfb pid $_RUX_XVFB_PID on $DISPLAY"

  _rux_write_icewm_config "$ICEWM_PRIVCFG"
  PULSE_SINK=$RUX_QUIET_SINK_NAME icewm >"$d/logs/icewm.log" 2>&1 </dev/null &
  pid=$!; RUX_DESKTOP_PIDS+=("$pid")
  if ! _rux_wait "$pid" 20 _rux_tray_owned; then
    _rux_log "IceWM started no system tray (log: $d/logs/icewm.log)"; tail -n 20 "$d/logs/icewm.log" >&2
    return 1
  fi
  _rux_log "IceWM pid $pid, system tray ready"

  # The session bus first: PipeWire and WirePlumber look for it.
  _rux_session_bus_start "$d" || return 1

  if [[ ${RUX_SOUND_SERVER:-} == pipewire ]]; then
    # pipewire-pulse listens in PULSE_RUNTIME_PATH too, at the same address.
    _rux_pipewire_start off || return 1
  else
    _rux_pulse_launch
    pid=$(<"$d/pulse/pid"); RUX_DESKTOP_PIDS+=("$pid")
    if ! _rux_wait "$pid" 20 _rux_pulse_ready; then
      _rux_log "PulseAudio did not start (log: $d/logs/pulseaudio.log)"; tail -n 20 "$d/logs/pulseaudio.log" >&2
      return 1
    fi
    pactl set-default-sink "$RUX_SINK_NAME" || return 1
    if [[ $(pactl get-default-sink 2>/dev/null) != "$RUX_SINK_NAME" ]]; then
      _rux_log "the null sink is not the default sink"; return 1
    fi
    _rux_log "PulseAudio pid $pid, default sink $RUX_SINK_NAME"
  fi

  # The second display: a bare X server, nothing owns its tray selection.
  _rux_xvfb_start display-notray 1024x768 || return 1
  RUX_NOTRAY_DISPLAY=$_RUX_XVFB_DISPLAY
  if DISPLAY=$RUX_NOTRAY_DISPLAY _rux_tray_owned; then
    _rux_log "the display without a tray has a tray"; return 1
  fi
  export RUX_NOTRAY_DISPLAY
  _rux_log "Xvfb pid $_RUX_XVFB_PID on $RUX_NOTRAY_DISPLAY, no window manager, no tray"

  _rux_metacity_start || return 1

  export RUX_SINK=$RUX_SINK_NAME RUX_QUIET_SINK=$RUX_QUIET_SINK_NAME RUX_E2E=1
}

# Stops the processes started above, newest first: TERM, up to 5 s, KILL;
# and a sound server that a test started again (rux_pulse_restart,
# rux_pipewire_restart).
rux_desktop_stop() {
  local i pid n
  _rux_pipewire_stop
  pid=$(cat "${RUX_DESKTOP_DIR:-/nonexistent}/pulse/pid" 2>/dev/null)
  if [[ -n $pid ]] && _rux_alive "$pid" && [[ " ${RUX_DESKTOP_PIDS[*]} " != *" $pid "* ]]; then
    kill -TERM "$pid" 2>/dev/null
    for ((n = 0; n < 50; n++)); do _rux_alive "$pid" || break; sleep 0.1; done
    _rux_alive "$pid" && kill -KILL "$pid" 2>/dev/null
  fi
  for ((i = ${#RUX_DESKTOP_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${RUX_DESKTOP_PIDS[i]}
    _rux_alive "$pid" || { wait "$pid" 2>/dev/null; continue; }
    kill -TERM "$pid" 2>/dev/null
    for ((n = 0; n < 50; n++)); do _rux_alive "$pid" || break; sleep 0.1; done
    if _rux_alive "$pid"; then
      _rux_log "pid $pid ignored TERM, killing it"
      kill -KILL "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null
  done
  RUX_DESKTOP_PIDS=()
}
