#!/usr/bin/env bash
# Loopback servers for the tests that play real streams:
#   a private PulseAudio daemon with a null sink (radiolist_test), whose monitor a test records,
#   an Icecast2 server on 127.0.0.1:PORTBASE, and ffmpeg feeders that keep one tone on each mount
#   (on steps.mp3 a tone that changes every STEP_SECONDS, its title set at each change).
#
#   test-servers.sh start DIR PORTBASE   start everything, write DIR/env, exit when all is live
#   test-servers.sh stop DIR             stop what start put in DIR (exits 0 if nothing runs)
#   test-servers.sh mount-down DIR MOUNT stop the feeder of one mount (the mount disappears)
#   test-servers.sh mount-up DIR MOUNT   start it again and wait until the mount is live
#   test-servers.sh icecast-down DIR     stop Icecast and every feeder (listeners are cut off)
#   test-servers.sh icecast-up DIR       start them again, same port and passwords; wait until live
#   test-servers.sh ensure DIR           start again whatever of them died (Icecast 2.4 crashes now
#                                        and then, also in mid-run), saying so; quick when all live
#
# start and icecast-up start Icecast again when it dies during its start-up (it sometimes does),
# up to ICECAST_TRIES times in all.
#
# Everything lives in DIR (sockets, config, logs, pids, HOME), so several copies with different
# DIR and PORTBASE run side by side. stop only signals processes whose environment carries this
# DIR's marker, so a recycled pid or another developer's server is never hit.
set -euo pipefail

SINK=radiolist_test
ADMIN_USER="admin"
WAIT_SECONDS=30
# Icecast 2.4 can crash (SIGSEGV) while starting again right after a stop, with its sources
# reconnecting: a start-up in which it dies is made again, this many times in all.
ICECAST_TRIES=4
# The Icecast binary; a test puts a stand-in here that crashes on purpose.
ICECAST_COMMAND=${RADIOLIST_ICECAST_COMMAND:-icecast2}
# name|frequency|ffmpeg codec options|muxer|content type|initial title ("" = no ICY titles)
# [|lavfi source in place of the tone]
# The pink mounts carry the same music-like signal (pink noise without its lowest octaves, whose
# peaks stay below -2 dBFS) 16 dB apart: about -11 and -27 LUFS.
PINK="anoisesrc=color=pink:sample_rate=44100:amplitude=1:seed=3,highpass=f=200"
# steps.mp3 goes through STEP_FREQS in turn, STEP_SECONDS each (a 60 s cycle), at the sine
# mounts' level; its title "Steps - <freq> Hz" is set at each change, when ffmpeg reports that
# it has sent the new step's first audio (the time-shift tests tell from it what is heard when).
# tests/support/test_servers.h holds the same figures.
STEP_SECONDS=15
STEP_FREQS=(500 700 900 1100)
STEPS="aevalsrc='0.125*sin(2*PI*(500+200*mod(floor(t/$STEP_SECONDS),4))*t)':s=44100"
MOUNTS=(
  "tone440.mp3|440|-c:a libmp3lame -b:a 128k|mp3|audio/mpeg|Test Artist - Tone 440"
  "tone880.aac|880|-c:a aac -profile:a aac_low -b:a 96k|adts|audio/aac|Test Artist - Tone 880"
  "tone550.ogg|550|-c:a libvorbis -b:a 96k|ogg|application/ogg|"
  "pinkloud.mp3|pink|-c:a libmp3lame -b:a 128k|mp3|audio/mpeg||$PINK,volume=4dB"
  "pinkquiet.mp3|pink|-c:a libmp3lame -b:a 128k|mp3|audio/mpeg||$PINK,volume=-12dB"
  "steps.mp3|steps|-c:a libmp3lame -b:a 128k|mp3|audio/mpeg||$STEPS"
)
# No HE-AAC mount: Debian's ffmpeg has no encoder with SBR (its native aac encoder does LC, LTP
# and Main only, and libfdk_aac is not packaged).

SELF=$(realpath "$0")

die() { echo "test-servers: $*" >&2; exit 1; }
log() { echo "test-servers: $*"; }

# Prints the last lines of every log in DIR, for a failure message.
dump_logs() {
  local f
  for f in "$DIR"/logs/*.log "$DIR"/icecast/log/*.log; do
    [ -s "$f" ] || continue
    echo "---- tail of $f" >&2
    tail -n 25 "$f" >&2
  done
}

fail() {
  echo "test-servers: FAILED: $*" >&2
  dump_logs
  # A failed start leaves nothing running; a failed mount-up leaves the other servers alone.
  [ "$cmd" != start ] || stop_all
  exit 1
}

# True if pid $1 was started by us for this DIR (and is still alive).
ours() {
  local pid=$1
  [ -r "/proc/$pid/environ" ] || return 1
  { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "RADIOLIST_SERVERS_OWNER=$DIR"
}

# Starts "$@" in the background with the ownership marker; output goes to DIR/logs/$name.log.
spawn() {
  local name=$1; shift
  RADIOLIST_SERVERS_OWNER="$DIR" "$@" </dev/null >"$DIR/logs/$name.log" 2>&1 &
  echo "$name $!" >>"$DIR/pids"
}

# Sends TERM to the listed pids that are ours, waits up to 5 s, then KILLs the rest.
terminate() {
  local pid alive=() i
  for pid in "$@"; do
    if ours "$pid"; then kill -TERM "$pid" 2>/dev/null || true; alive+=("$pid"); fi
  done
  for ((i = 0; i < 50 && ${#alive[@]} > 0; i++)); do
    local still=()
    for pid in "${alive[@]}"; do ours "$pid" && still+=("$pid"); done
    alive=("${still[@]+"${still[@]}"}")
    [ ${#alive[@]} -eq 0 ] || sleep 0.1
  done
  for pid in "${alive[@]+"${alive[@]}"}"; do kill -KILL "$pid" 2>/dev/null || true; done
}

# Pids recorded under the name $1, or under any name starting with $1 when $2 is "prefix".
pids_of() {
  [ -f "$DIR/pids" ] || return 0
  awk -v n="$1" -v prefix="${2:-}" \
    '($1 == n || (prefix == "prefix" && index($1, n) == 1)) { print $2 }' "$DIR/pids"
}

stop_all() {
  [ -f "$DIR/pids" ] || return 0
  # Feeders first, so Icecast and PulseAudio do not log lost sources and clients.
  mapfile -t p < <(pids_of feeder- prefix); terminate "${p[@]+"${p[@]}"}"
  mapfile -t p < <(pids_of icecast);   terminate "${p[@]+"${p[@]}"}"
  mapfile -t p < <(pids_of pulseaudio); terminate "${p[@]+"${p[@]}"}"
  rm -f "$DIR/pids" "$DIR/env"
}

# Runs "$@" every 0.2 s until it succeeds or WAIT_SECONDS pass; the process whose pid is $1 must
# stay alive meanwhile. It is our own unreaped child, so kill -0 cannot hit a recycled pid (and
# the marker test of ours() would race with its exec). While ICECAST_PID is set, returns 1 as
# soon as that process is gone (a feeder then dies too, so Icecast is checked first and again).
wait_for() {
  local pid=$1 what=$2; shift 2
  local deadline=$((SECONDS + WAIT_SECONDS))
  until "$@" >/dev/null 2>&1; do
    icecast_alive || return 1
    if ! kill -0 "$pid" 2>/dev/null; then
      sleep 0.5
      icecast_alive || return 1
      fail "$what exited during start-up"
    fi
    [ $SECONDS -lt $deadline ] || fail "$what not up after ${WAIT_SECONDS} s"
    sleep 0.2
  done
}

icecast_alive() { [ -z "${ICECAST_PID:-}" ] || kill -0 "$ICECAST_PID" 2>/dev/null; }

pulse() { PULSE_SERVER="unix:$DIR/pulse/native" HOME="$DIR/home" "$@"; }

start_pulse() {
  mkdir -p "$DIR/pulse" "$DIR/home" "$DIR/runtime"
  chmod 700 "$DIR/pulse" "$DIR/runtime"
  # Its own HOME and runtime dir keep the daemon out of the real user's config and pid file;
  # anonymous auth spares clients the cookie (the socket sits in a private directory anyway).
  spawn pulseaudio env HOME="$DIR/home" XDG_RUNTIME_DIR="$DIR/runtime" \
    XDG_CONFIG_HOME="$DIR/home/.config" PULSE_RUNTIME_PATH="$DIR/runtime/pulse" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --log-target=stderr \
    -L "module-native-protocol-unix socket=$DIR/pulse/native auth-anonymous=1" \
    -L "module-null-sink sink_name=$SINK"
  local pid; pid=$(pids_of pulseaudio)
  wait_for "$pid" "PulseAudio" pulse pactl info
  pulse pactl set-default-sink "$SINK" || fail "pactl set-default-sink $SINK"
  log "PulseAudio up (pid $pid, sink $SINK)"
}

write_icecast_config() {
  local logdir=$1 changeowner=
  [ "$(id -u)" -ne 0 ] || changeowner='    <changeowner><user>nobody</user><group>nogroup</group></changeowner>'
  cat >"$DIR/icecast/icecast.xml" <<EOF
<icecast>
  <location>loopback</location>
  <admin>radiolist@localhost</admin>
  <hostname>127.0.0.1</hostname>
  <limits>
    <clients>100</clients>
    <sources>16</sources>
    <queue-size>524288</queue-size>
    <client-timeout>30</client-timeout>
    <header-timeout>15</header-timeout>
    <source-timeout>10</source-timeout>
  </limits>
  <authentication>
    <source-password>$SOURCE_PASSWORD</source-password>
    <relay-password>$SOURCE_PASSWORD</relay-password>
    <admin-user>$ADMIN_USER</admin-user>
    <admin-password>$ADMIN_PASSWORD</admin-password>
  </authentication>
  <listen-socket>
    <port>$PORT</port>
    <bind-address>127.0.0.1</bind-address>
  </listen-socket>
  <fileserve>1</fileserve>
  <paths>
    <basedir>/usr/share/icecast2</basedir>
    <logdir>$logdir</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging>
    <accesslog>access.log</accesslog>
    <errorlog>error.log</errorlog>
    <loglevel>3</loglevel>
    <logsize>10000</logsize>
  </logging>
  <security>
    <chroot>0</chroot>
$changeowner
  </security>
</icecast>
EOF
}

admin_get() { curl -sf --max-time 5 -u "$ADMIN_USER:$ADMIN_PASSWORD" "$ICECAST_URL$1"; }

start_icecast() {
  mkdir -p "$DIR/icecast/log"
  # Icecast refuses to run as root; it drops to nobody after binding, and then writes its logs.
  [ "$(id -u)" -ne 0 ] || chown nobody:nogroup "$DIR/icecast/log"
  write_icecast_config "$DIR/icecast/log"
  spawn icecast "$ICECAST_COMMAND" -c "$DIR/icecast/icecast.xml"
  ICECAST_PID=$(pids_of icecast)
  wait_for "$ICECAST_PID" "Icecast on port $PORT" \
    curl -sf --max-time 2 -o /dev/null "$ICECAST_URL/status-json.xsl" || return 1
  log "Icecast up (pid $ICECAST_PID, $ICECAST_URL)"
}

# Stops Icecast and every feeder (listeners are cut off) and forgets their pids.
icecast_down() {
  local p
  mapfile -t p < <(pids_of feeder- prefix; pids_of icecast)
  terminate "${p[@]+"${p[@]}"}"
  awk '$1 != "icecast" && $1 !~ /^feeder-/' "$DIR/pids" >"$DIR/pids.tmp" && mv "$DIR/pids.tmp" "$DIR/pids"
  ICECAST_PID=
}

# One try of icecast_up: 1 when Icecast died on the way.
icecast_up_once() {
  local e
  start_icecast || return 1
  for e in "${MOUNTS[@]}"; do start_feeder "$e"; done
  for e in "${MOUNTS[@]}"; do await_feeder "$e" || return 1; done
}

# Starts Icecast and its feeders and waits until every mount is live; a try in which Icecast
# dies is cleared away and made again, up to ICECAST_TRIES times.
icecast_up() {
  local try
  for ((try = 1; ; try++)); do
    if icecast_up_once; then
      ICECAST_PID=
      return 0
    fi
    if [ "$try" -ge "$ICECAST_TRIES" ]; then
      icecast_down
      fail "Icecast died during start-up $try times"
    fi
    log "Icecast died during start-up (try $try of $ICECAST_TRIES); starting it again"
    icecast_down
    sleep 0.5
  done
}

# The MOUNTS entry for mount name $1 (with or without the leading slash).
mount_entry() {
  local e
  for e in "${MOUNTS[@]}"; do
    [ "${e%%|*}" = "${1#/}" ] && { echo "$e"; return 0; }
  done
  die "unknown mount $1"
}

# Starts the feeder of entry $1; the steps mount gets its title keeper too, recorded under the
# same name (before ffmpeg, whose pid comes last), so that whatever stops the one stops the other.
start_feeder() {
  local name freq codec mux ctype title input progress=()
  IFS='|' read -r name freq codec mux ctype title input <<<"$1"
  if [ "$freq" = steps ]; then
    local fifo="$DIR/logs/$name.progress"
    rm -f "$fifo"
    mkfifo "$fifo"
    spawn "feeder-$name" env STEPS_ICECAST_URL="$ICECAST_URL" STEPS_ADMIN_PASSWORD="$ADMIN_PASSWORD" \
      bash "$SELF" step-titles "$DIR" "$name"
    # ffmpeg's progress report: how much audio it has sent, five times a second.
    progress=(-progress "$fifo" -stats_period 0.2)
  fi
  # shellcheck disable=SC2086  # codec holds several options on purpose
  spawn "feeder-$name" ffmpeg -nostdin -hide_banner -loglevel warning -re \
    -f lavfi -i "${input:-sine=frequency=$freq:sample_rate=44100}" -ac 2 $codec \
    "${progress[@]+"${progress[@]}"}" \
    -content_type "$ctype" -ice_name "Test Radio $freq" -ice_genre Test \
    -f "$mux" "icecast://source:$SOURCE_PASSWORD@127.0.0.1:$PORT/$name"
}

# The title keeper of the steps mount $1: reads its feeder's progress reports from the FIFO and
# sets "Steps - <freq> Hz" when the audio sent enters a new step, so the title follows the audio
# wherever the feeder's clock stands (a slow start or a stall moves both). A title Icecast
# refuses is asked again at the next report. It ends when ffmpeg closes the FIFO.
step_titles() {
  local name=$1 line us step shown=-1 freq failed=-1 out
  # A log of its own: ffmpeg writes the one that both were started with.
  exec >"$DIR/logs/$name-titles.log" 2>&1
  ICECAST_URL=$STEPS_ICECAST_URL ADMIN_PASSWORD=$STEPS_ADMIN_PASSWORD
  exec 3<"$DIR/logs/$name.progress"
  while IFS= read -r -u 3 line; do
    [[ $line =~ ^out_time_us=([0-9]{1,15})$ ]] || continue
    us=${BASH_REMATCH[1]}
    step=$((10#$us / (STEP_SECONDS * 1000000)))
    [ "$step" -ne "$shown" ] || continue
    freq=${STEP_FREQS[step % ${#STEP_FREQS[@]}]}
    out=$(admin_get "/admin/metadata?mount=/$name&mode=updinfo&song=Steps%20-%20$freq%20Hz") || true
    if [[ $out == *successful* ]]; then
      shown=$step
    elif [ "$failed" -ne "$step" ]; then
      failed=$step
      log "Icecast refused the title of /$name for step $step; asking again"
    fi
  done
}

# True when a listener gets at least 4 KiB of the mount within 3 s.
mount_live() {
  local n
  n=$( (curl -s --max-time 3 "$ICECAST_URL/$1" || true) | head -c 4096 | wc -c)
  [ "$n" -ge 4096 ]
}

set_title() {
  local out
  out=$(admin_get "/admin/metadata?mount=/$1&mode=updinfo&song=$(urlencode "$2")") \
    || fail "setting the title of /$1"
  grep -q 'successful' <<<"$out" || fail "Icecast refused the title of /$1: $out"
}

urlencode() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1"; }

# Waits until the feeder of entry $1 is live, then sets its initial title.
await_feeder() {
  local name freq codec mux ctype title pid
  IFS="|" read -r name freq codec mux ctype title _ <<<"$1"
  pid=$(pids_of "feeder-$name" | tail -n 1)
  wait_for "$pid" "feeder of /$name" mount_live "$name" || return 1
  [ -z "$title" ] || set_title "$name" "$title"
}

load_env() {
  [ -f "$DIR/env" ] || die "$DIR/env missing: servers not started"
  PORT=$(sed -n 's/^ICECAST_PORT=//p' "$DIR/env")
  ICECAST_URL=$(sed -n 's/^ICECAST_URL=//p' "$DIR/env")
  ADMIN_PASSWORD=$(sed -n 's/^ICECAST_ADMIN_PASSWORD=//p' "$DIR/env")
  SOURCE_PASSWORD=$(sed -n 's/^ICECAST_SOURCE_PASSWORD=//p' "$DIR/env")
}

write_env() {
  local e name key
  {
    echo "PULSE_SERVER=unix:$DIR/pulse/native"
    echo "RADIOLIST_SINK=$SINK"
    echo "ICECAST_URL=$ICECAST_URL"
    echo "ICECAST_PORT=$PORT"
    echo "ICECAST_ADMIN_USER=$ADMIN_USER"
    echo "ICECAST_ADMIN_PASSWORD=$ADMIN_PASSWORD"
    echo "ICECAST_SOURCE_PASSWORD=$SOURCE_PASSWORD"
    for e in "${MOUNTS[@]}"; do
      name=${e%%|*}
      key=$(tr '[:lower:].' '[:upper:]_' <<<"$name")
      echo "MOUNT_$key=/$name"
    done
  } >"$DIR/env.tmp"
  mv "$DIR/env.tmp" "$DIR/env"
}

cmd=${1:-}
[ $# -ge 2 ] || die "usage: $0 start DIR PORTBASE | stop DIR | mount-down DIR MOUNT | mount-up DIR MOUNT | icecast-down DIR | icecast-up DIR | ensure DIR"
mkdir -p "$2"
DIR=$(cd "$2" && pwd -P)

case "$cmd" in
start)
  [ $# -eq 3 ] || die "usage: $0 start DIR PORTBASE"
  PORT=$3
  stop_all
  # "state": what the tests' library remembered (loudness, pages) in the last run.
  rm -rf "${DIR:?}/pulse" "${DIR:?}/home" "${DIR:?}/runtime" "${DIR:?}/icecast" "${DIR:?}/logs" \
    "${DIR:?}/state"
  mkdir -p "$DIR/logs"
  : >"$DIR/pids"
  ICECAST_URL="http://127.0.0.1:$PORT"
  ADMIN_PASSWORD="adm$RANDOM$RANDOM"
  SOURCE_PASSWORD="src$RANDOM$RANDOM"
  if curl -s --max-time 2 -o /dev/null "$ICECAST_URL/"; then
    fail "port $PORT already answers HTTP: somebody else's server (choose another port base)"
  fi
  start_pulse
  icecast_up
  write_env
  log "all mounts live; $DIR/env written"
  ;;
stop)
  stop_all
  log "stopped ($DIR)"
  ;;
mount-down | mount-up)
  [ $# -eq 3 ] || die "usage: $0 $cmd DIR MOUNT"
  load_env
  entry=$(mount_entry "$3")
  name=${entry%%|*}
  mapfile -t p < <(pids_of "feeder-$name")
  terminate "${p[@]+"${p[@]}"}"
  awk -v n="feeder-$name" '$1 != n' "$DIR/pids" >"$DIR/pids.tmp" && mv "$DIR/pids.tmp" "$DIR/pids"
  if [ "$cmd" = mount-up ]; then
    start_feeder "$entry"
    await_feeder "$entry"
  fi
  ;;
icecast-down)
  load_env
  icecast_down
  ;;
icecast-up)
  load_env
  icecast_up
  ;;
ensure)
  # Before each test: a server that died since the last one is started again (with its feeders),
  # so one crash fails one test, not every test after it.
  load_env
  pid=$(pids_of pulseaudio | tail -n 1)
  if [ -z "$pid" ] || ! ours "$pid"; then
    log "PulseAudio had died; starting it again"
    awk '$1 != "pulseaudio"' "$DIR/pids" >"$DIR/pids.tmp" && mv "$DIR/pids.tmp" "$DIR/pids"
    start_pulse
  fi
  # A feeder dies with its Icecast (or is the first to see it failing): either way Icecast and
  # every feeder are started afresh.
  dead=
  pid=$(pids_of icecast | tail -n 1)
  { [ -n "$pid" ] && ours "$pid"; } || dead="Icecast"
  for entry in "${MOUNTS[@]}"; do
    name=${entry%%|*}
    # Every process of the feeder (ffmpeg, and the steps mount's title keeper).
    mapfile -t p < <(pids_of "feeder-$name")
    running=${#p[@]}
    for pid in "${p[@]+"${p[@]}"}"; do ours "$pid" || running=0; done
    [ "$running" -gt 0 ] || dead="${dead:+$dead, }the feeder of /$name"
  done
  if [ -n "$dead" ]; then
    log "$dead had died; starting Icecast and its feeders again"
    icecast_down
    icecast_up
  fi
  ;;
step-titles)
  # Internal: the title keeper that start_feeder spawns.
  step_titles "$3"
  ;;
*)
  die "unknown command $cmd"
  ;;
esac
