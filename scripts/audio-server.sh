#!/usr/bin/env bash
# A private sound server whose output is looped back into its input: what is played on the
# default device is recorded from the default device, and nothing of the machine's own audio
# set-up is used or changed.
#
#   audio-server.sh start DIR [KIND]  start a server with DIR as its runtime folder; a server
#                                     already running there is reused
#   audio-server.sh stop DIR          stop the processes of that runtime folder, and no other
#   audio-server.sh env DIR           print the shell lines a client sources to reach it
#   audio-server.sh pid DIR           print the pid of the server daemon
#   audio-server.sh kill DIR          SIGKILL the daemon (a crash); `start DIR` brings it back
#   audio-server.sh freeze|thaw DIR   SIGSTOP / SIGCONT the server's processes (a hung server);
#                                     a thaw returns once the server answers again (5 s at most)
#   audio-server.sh fetch KIND        prepare the server's programs (see below)
#   audio-server.sh available KIND    exit 0 when KIND can be provided here, else say why
#
# KIND (argument, else $RECORD_AUDIO_SERVER, else what DIR ran last, else pulseaudio):
#   pulseaudio       a null sink at 44100 Hz mono, its monitor as the default source
#   pipewire         pipewire + wireplumber + pipewire-pulse, graph at 48 kHz (resampled both ways)
#   pipewire-44100   the same with the graph forced to 44100 Hz
# Clients reach the server through ALSA's default device, as on a desktop: `. <(audio-server.sh
# env DIR)` sets XDG_RUNTIME_DIR=DIR and a private ALSA configuration whose default device is
# the server's ALSA plugin.
#
# A server whose packages are not installed runs from a private copy: its Debian packages are
# downloaded (apt-get download) and unpacked (dpkg-deb -x) into $RECORD_TEST_SERVERS
# (/var/cache/record-test-servers, or ~/.cache/record-test-servers when that is not writable).
# Nothing is installed, so a desktop's own sound set-up and its session units stay as they are.
# RECORD_PRIVATE_SERVERS=1 uses a private copy even where the server is installed.
set -euo pipefail

usage() {
  sed -n '6,15p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

cmd=${1:-}
arg=${2:-}
[ -n "$cmd" ] && [ -n "$arg" ] || usage

if [ -z "${RECORD_TEST_SERVERS:-}" ]; then
  if mkdir -p /var/cache/record-test-servers 2>/dev/null && [ -w /var/cache/record-test-servers ]; then
    RECORD_TEST_SERVERS=/var/cache/record-test-servers
  else
    RECORD_TEST_SERVERS=${XDG_CACHE_HOME:-$HOME/.cache}/record-test-servers
  fi
fi

say() { echo "audio-server: $*" >&2; }

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# Packages of each kind, and the file that proves a working installation of them.
packages_of() {
  case "$1" in
    pulseaudio) echo pulseaudio pulseaudio-utils ;;
    pipewire) echo pipewire pipewire-bin pipewire-pulse pipewire-alsa wireplumber \
      libpipewire-0.3-0 libpipewire-0.3-modules libspa-0.2-modules libwireplumber-0.4-0 ;;
  esac
}

family_of() {
  case "$1" in
    pulseaudio) echo pulseaudio ;;
    pipewire | pipewire-44100) echo pipewire ;;
    *) say "unknown server kind '$1' (pulseaudio, pipewire, pipewire-44100)"; exit 2 ;;
  esac
}

# Prints the root folder the server's programs live under: / when installed, else the cache.
root_of() {
  local family=$1 p all=1
  [ "${RECORD_PRIVATE_SERVERS:-0}" = 1 ] && all=0
  for p in $(packages_of "$family"); do installed "$p" || all=0; done
  # pipewire-alsa may be absent on a desktop that routes ALSA elsewhere; the private copy has it.
  if [ "$all" = 1 ]; then echo /; else echo "$RECORD_TEST_SERVERS/$family"; fi
}

# Downloads and unpacks the kind's packages, and those of their dependencies that are not
# installed, into the cache. apt only reads its lists here; it installs and removes nothing.
fetch() {
  local family=$1 dest="$RECORD_TEST_SERVERS/$1" tmp p
  [ "$(root_of "$family")" = / ] && return 0
  [ -e "$dest/.complete" ] && return 0
  mkdir -p "$RECORD_TEST_SERVERS"
  exec 9>"$RECORD_TEST_SERVERS/.lock-$family"
  flock 9
  [ -e "$dest/.complete" ] && return 0
  local wanted=() all
  read -ra wanted <<<"$(packages_of "$family")"
  # With what an installation would add (a simulation; a conflict with an installed package
  # does not matter for a private copy).
  all=$( (printf '%s\n' "${wanted[@]}"
    apt-get -s install --no-install-recommends "${wanted[@]}" 2>/dev/null |
      awk '/^Inst /{print $2}') | sort -u | tr '\n' ' ') || true
  if [ "${RECORD_INSTALL_DRY_RUN:-0}" = 1 ]; then
    say "would unpack a private copy of $family into $dest (not installed): $all"
    return 0
  fi
  say "unpacking a private copy of $family into $dest (not installed): $all"
  tmp=$(mktemp -d "$RECORD_TEST_SERVERS/.fetch-$family.XXXXXX")
  (cd "$tmp" && apt-get download -q $all >download.log 2>&1) || {
    say "apt-get download failed (see $tmp/download.log; 'apt-get update' may help)"
    exit 1
  }
  mkdir "$tmp/root"
  for p in "$tmp"/*.deb; do dpkg-deb -x "$p" "$tmp/root"; done
  rm -rf "$dest"
  mv "$tmp/root" "$dest"
  rm -rf "$tmp"
  touch "$dest/.complete"
}

# Whether KIND can run here: installed, or its private copy unpacked; says why not.
available() {
  local family
  family=$(family_of "$1")
  command -v pactl >/dev/null || { say "$1: pactl (pulseaudio-utils) is missing"; return 1; }
  [ "$(root_of "$family")" = / ] && return 0
  [ -e "$RECORD_TEST_SERVERS/$family/.complete" ] && return 0
  say "$1: not installed, and no private copy in $RECORD_TEST_SERVERS ('$0 fetch $1' makes one)"
  return 1
}

libdir_of() {  # the multiarch library folder under a root
  local d
  for d in "${1%/}"/usr/lib/*-linux-gnu; do
    [ -d "$d/alsa-lib" ] || [ -d "$d/pipewire-0.3" ] || [ -d "$d/pulseaudio" ] || continue
    echo "$d"; return 0
  done
  echo "${1%/}/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)"
}

pidfiles() { ls "$1"/pids/*.pid 2>/dev/null || true; }

# A pid file is trusted only while its process still runs with this runtime folder, so a
# reused pid never leads to a foreign process being signalled.
live_pid() {
  local f=$1 dir=$2 pid
  pid=$(cat "$f" 2>/dev/null) || return 1
  [ -n "$pid" ] && [ -r "/proc/$pid/environ" ] || return 1
  { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$dir" || return 1
  echo "$pid"
}

signal_all() {  # signal_all DIR SIG [name ...]: the named processes of DIR, or all of them
  local dir=$1 sig=$2 f pid name
  shift 2
  for f in $(pidfiles "$dir"); do
    name=$(basename "$f" .pid)
    if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qxF "$name"; then continue; fi
    pid=$(live_pid "$f" "$dir") && kill "-$sig" "$pid" 2>/dev/null || true
  done
}

daemon_name() {  # the process whose death is the server's death
  case "$(cat "$1/kind" 2>/dev/null || echo pulseaudio)" in
    pulseaudio) echo pulseaudio ;;
    *) echo pipewire ;;
  esac
}

running() {  # every process DIR started is alive, and the server answers
  local dir=$1 f
  [ -e "$dir/client.env" ] || return 1
  [ -n "$(pidfiles "$dir")" ] || return 1
  for f in $(pidfiles "$dir"); do live_pid "$f" "$dir" >/dev/null || return 1; done
  (. "$dir/client.env" && timeout 5 pactl info >/dev/null 2>&1)
}

stop() {
  local dir=$1 f pid
  [ -d "$dir/pids" ] || return 0
  signal_all "$dir" CONT
  signal_all "$dir" TERM
  for _ in $(seq 30); do
    local left=0
    for f in $(pidfiles "$dir"); do live_pid "$f" "$dir" >/dev/null && left=1; done
    [ "$left" = 0 ] && break
    sleep 0.1
  done
  signal_all "$dir" KILL
  rm -rf "$dir/pids"
}

# spawn DIR NAME CMD...: starts CMD in its own session with its output in DIR/NAME.log.
spawn() {
  local dir=$1 name=$2
  shift 2
  setsid "$@" </dev/null >"$dir/$name.log" 2>&1 &
  echo $! >"$dir/pids/$name.pid"
}

wait_for() {  # wait_for WHAT CMD...: up to 10 s
  local what=$1
  shift
  for _ in $(seq 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  say "$what did not come up; logs in $dir"
  return 1
}

# A private ALSA configuration: the system's base definitions, none of the machine's or the
# user's additions, and the server's plugin as the default device.
write_alsa_conf() {
  local dir=$1 family=$2 plugins=$3
  awk -v own="$dir/asound.conf" '
    !done && /^@hooks \[/ { skip = 1 }
    skip && /^\]/ {
      print "@hooks [ { func load files [ \"" own "\" ] errors false } ]"
      skip = 0; done = 1; next
    }
    !skip { print }
  ' /usr/share/alsa/alsa.conf >"$dir/alsa.conf"
  local type=pulse
  [ "$family" = pipewire ] && type=pipewire
  cat >"$dir/asound.conf" <<EOF
pcm_type.$type { lib "$plugins/libasound_module_pcm_$type.so" }
ctl_type.$type { lib "$plugins/libasound_module_ctl_$type.so" }
pcm.!default { type $type hint { show on description "Private loopback ($family)" } }
ctl.!default { type $type }
EOF
}

start_pulseaudio() {
  local dir=$1 root lib
  fetch pulseaudio
  root=$(root_of pulseaudio)
  lib=$(libdir_of "$root")
  local env=(XDG_RUNTIME_DIR="$dir")
  local modules=()
  if [ "$root" != / ]; then
    # The modules' own libraries (libprotocol-native.so) sit beside them, where the packages'
    # run path names the installed location, not this copy.
    modules=("$(echo "$root"/usr/lib/pulse-*/modules)")
    env+=(LD_LIBRARY_PATH="$lib:$lib/pulseaudio:${modules[0]}${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}")
    modules=(--dl-search-path="${modules[0]}")
  fi
  write_alsa_conf "$dir" pulseaudio "$(libdir_of /)/alsa-lib"
  {
    echo "unset PULSE_SERVER"
    printf 'export %q\n' XDG_RUNTIME_DIR="$dir" ALSA_CONFIG_PATH="$dir/alsa.conf"
  } >"$dir/client.env"
  # A crashed daemon's pid file would stop the new one while the dead process awaits reaping.
  live_pid "$dir/pulse/pid" "$dir" >/dev/null || rm -f "$dir/pulse/pid"
  # norewinds keeps the null sink's buffer short: without it a playback lasts seconds.
  # Without memfd: with many short-lived clients its block references trip an assertion
  # that aborts the daemon (seen here under the sanitizer runs).
  (export "${env[@]}"
    spawn "$dir" pulseaudio "${root%/}/usr/bin/pulseaudio" --daemonize=no --exit-idle-time=-1 -n \
      --log-target=stderr --enable-memfd=no "${modules[@]}" \
      --load="module-null-sink sink_name=loop rate=44100 channels=1 norewinds=1" \
      --load=module-native-protocol-unix --load=module-always-sink)
  (. "$dir/client.env"
    wait_for pulseaudio pactl info
    pactl set-default-sink loop
    pactl set-default-source loop.monitor)
}

start_pipewire() {
  local dir=$1 kind=$2 root lib share
  fetch pipewire
  root=$(root_of pipewire)
  lib=$(libdir_of "$root")
  share=$root/usr/share
  # Private copies of the configuration, so that no file of the machine or the user applies.
  rm -rf "$dir/pipewire" "$dir/wireplumber"
  cp -r "$share/pipewire" "$dir/pipewire"
  cp -r "$share/wireplumber" "$dir/wireplumber"
  mkdir -p "$dir/pipewire/pipewire.conf.d"
  local rate=48000
  [ "$kind" = pipewire-44100 ] && rate=44100
  cat >"$dir/pipewire/pipewire.conf.d/50-loopback.conf" <<EOF
context.properties = {
    default.clock.rate = $rate
    default.clock.allowed-rates = [ $rate ]
}
EOF
  # No hardware (ALSA cards, cameras, bluetooth, and with it the logind module, which stops
  # wireplumber where no systemd-logind runs): the loopback is the only device.
  sed -i -e 's/^\(\s*\)\(alsa_monitor\|v4l2_monitor\|libcamera_monitor\)\.enable()/\1-- &/' \
    "$dir/wireplumber/main.lua.d/90-enable-all.lua"
  sed -i -e '/bluetooth.lua/d' "$dir/wireplumber/wireplumber.conf"

  local env=(XDG_RUNTIME_DIR="$dir" HOME="$dir" XDG_CONFIG_HOME="$dir/config"
    XDG_STATE_HOME="$dir/state" PIPEWIRE_CONFIG_DIR="$dir/pipewire"
    WIREPLUMBER_CONFIG_DIR="$dir/wireplumber")
  local client=(XDG_RUNTIME_DIR="$dir" PIPEWIRE_CONFIG_DIR="$dir/pipewire"
    ALSA_CONFIG_PATH="$dir/alsa.conf")
  if [ "$root" != / ]; then
    local paths=(LD_LIBRARY_PATH="$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
      SPA_PLUGIN_DIR="$lib/spa-0.2" PIPEWIRE_MODULE_DIR="$lib/pipewire-0.3")
    env+=("${paths[@]}" WIREPLUMBER_MODULE_DIR="$lib/wireplumber-0.4"
      WIREPLUMBER_DATA_DIR="$share/wireplumber")
    client+=("${paths[@]}")
  fi
  write_alsa_conf "$dir" pipewire "$lib/alsa-lib"
  {
    echo "unset PULSE_SERVER PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR"
    printf 'export %q\n' "${client[@]}"
  } >"$dir/client.env"

  (export "${env[@]}"
    unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PULSE_SERVER
    # A bus of its own, so that nothing reaches the user's session bus.
    if command -v dbus-daemon >/dev/null; then
      spawn "$dir" dbus dbus-daemon --session --nofork --address="unix:path=$dir/bus"
      export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
      wait_for dbus test -S "$dir/bus"
    else
      export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus"
    fi
    spawn "$dir" pipewire "${root%/}/usr/bin/pipewire"
    wait_for pipewire test -S "$dir/pipewire-0"
    spawn "$dir" wireplumber "${root%/}/usr/bin/wireplumber"
    spawn "$dir" pipewire-pulse "${root%/}/usr/bin/pipewire-pulse"
    wait_for pipewire-pulse env XDG_RUNTIME_DIR="$dir" pactl info)
  (. "$dir/client.env"
    pactl load-module module-null-sink sink_name=loop rate=44100 channels=1 >/dev/null
    pactl set-default-sink loop
    pactl set-default-source loop.monitor
    # wireplumber's default-node tracking takes a moment to pick the new defaults up.
    wait_for "the default source" sh -c 'pactl get-default-source | grep -qx loop.monitor')
}

start() {
  local dir=$1 kind=$2
  mkdir -p "$dir"
  chmod 700 "$dir"
  dir=$(cd "$dir" && pwd -P)
  if running "$dir"; then
    local was
    was=$(cat "$dir/kind")
    [ "$was" = "$kind" ] && return 0
    say "$dir already runs $was, not $kind; stop it first"
    exit 1
  fi
  local try
  # A server that comes up slowly on a loaded machine gets one more try.
  for try in 1 2; do
    stop "$dir"
    rm -f "$dir/client.env"
    mkdir -p "$dir/pids"
    echo "$kind" >"$dir/kind"
    # The program tells its user that this is the private loopback, not a sound card.
    : >"$dir/record-private-loopback"
    case "$(family_of "$kind")" in
      pulseaudio) start_pulseaudio "$dir" ;;
      pipewire) start_pipewire "$dir" "$kind" ;;
    esac && return 0
    [ "$try" = 1 ] && say "$kind did not come up in $dir; starting it once more"
  done
  stop "$dir"
  rm -f "$dir/client.env"
  say "$kind did not start; logs in $dir"
  exit 1
}

abs() { [ -d "$1" ] && (cd "$1" && pwd -P) || echo "$1"; }

case "$cmd" in
  start)
    kind=${3:-${RECORD_AUDIO_SERVER:-}}
    [ -n "$kind" ] || kind=$(cat "$arg/kind" 2>/dev/null || echo pulseaudio)
    family_of "$kind" >/dev/null
    start "$arg" "$kind"
    ;;
  stop) stop "$(abs "$arg")" ;;
  env) cat "$(abs "$arg")/client.env" ;;
  pid)
    dir=$(abs "$arg")
    live_pid "$dir/pids/$(daemon_name "$dir").pid" "$dir" || { say "no server runs in $dir"; exit 1; }
    ;;
  kill)
    dir=$(abs "$arg")
    name=$(daemon_name "$dir")
    signal_all "$dir" KILL "$name"
    for _ in $(seq 50); do
      live_pid "$dir/pids/$name.pid" "$dir" >/dev/null || break
      sleep 0.02
    done
    ;;
  freeze) dir=$(abs "$arg"); signal_all "$dir" STOP pulseaudio pipewire wireplumber pipewire-pulse ;;
  thaw)
    dir=$(abs "$arg")
    signal_all "$dir" CONT
    # A server catches up on what came in while it was stopped before it answers anew.
    running "$dir" || { say "the server in $dir does not answer after its thaw"; exit 1; }
    ;;
  fetch) fetch "$(family_of "$arg")" ;;
  available) available "$arg" ;;
  *) usage ;;
esac
