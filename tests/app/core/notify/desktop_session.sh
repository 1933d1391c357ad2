#!/usr/bin/env bash
# A private desktop session for tests: a session bus of its own and, on request, a real
# notification server (dunst) on an X display. Nothing of the machine's own session is used,
# and the bus starts no service by activation: what answers on it is what a test put there.
#
#   desktop_session.sh start <dir> [--notification-server] [--display :N]
#       Starts the bus (and dunst, on the given display or on an Xvfb of its own) and writes
#       <dir>/session.env, one KEY=value line each (values unquoted, without blanks):
#         DBUS_SESSION_BUS_ADDRESS  the bus's address
#         DISPLAY                   the display dunst shows on (only with the server)
#         VANTOR_SESSION_PIDS       the processes to end on stop
#       Prints the same lines on its standard output. Waits until the server owns
#       org.freedesktop.Notifications before it returns.
#   desktop_session.sh stop <dir>
#       Ends the processes that start began, and nothing else.
#
# In bash: `set -a; source <dir>/session.env; set +a`. From Python: run start, then read the
# KEY=value lines of its output into the program's environment.
set -euo pipefail
command=${1:-}
dir=${2:-}
[[ -n "$command" && -n "$dir" ]] || {
  echo "usage: $0 start|stop <dir> [--notification-server] [--display :N]" >&2
  exit 2
}
shift 2
env_file=$dir/session.env

# Whether the process still runs (an ended one that nobody reaped yet does not count).
running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ "$state" != Z* ]]
}

stop_session() {
  [[ -f "$env_file" ]] || return 0
  local pids
  pids=$(sed -n 's/^VANTOR_SESSION_PIDS=//p' "$env_file" | tr ',' ' ')
  for pid in $pids; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $pids; do
    for _ in $(seq 50); do
      running "$pid" || break
      sleep 0.1
    done
    running "$pid" && kill -9 "$pid" 2>/dev/null || true
  done
  rm -f "$env_file"
}

# Waits until the file has a first line (a daemon's -displayfd / --print-address output).
wait_for_line() {
  local file=$1 what=$2
  for _ in $(seq 100); do
    [[ -s "$file" ]] && return 0
    sleep 0.1
  done
  echo "$what did not start" >&2
  return 1
}

case "$command" in
  start)
    with_server=0
    display=""
    while (($#)); do
      case "$1" in
        --notification-server) with_server=1 ;;
        --display)
          display=$2
          shift
          ;;
        *)
          echo "unknown option $1" >&2
          exit 2
          ;;
      esac
      shift
    done

    # A session left behind by an interrupted run goes first.
    stop_session
    mkdir -p "$dir"
    pids=()
    fail() {
      echo "$1" >&2
      for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
      exit 1
    }

    # The socket lives under /tmp, so its path stays short whatever <dir> is; the bus removes it
    # when it ends.
    cat >"$dir/bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    rm -f "$dir/bus.address"
    dbus-daemon --config-file="$dir/bus.conf" --nofork --print-address=3 \
      3>"$dir/bus.address" </dev/null >"$dir/bus.log" 2>&1 &
    pids+=($!)
    wait_for_line "$dir/bus.address" "dbus-daemon" || fail "$(cat "$dir/bus.log")"
    address=$(head -n1 "$dir/bus.address")

    if ((with_server)); then
      if [[ -z "$display" ]]; then
        rm -f "$dir/display"
        Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
        pids+=($!)
        wait_for_line "$dir/display" "Xvfb" || fail "$(cat "$dir/xvfb.log")"
        display=:$(head -n1 "$dir/display")
      fi
      # dunst with its defaults, not the machine's or the user's configuration.
      mkdir -p "$dir/config"
      printf '[global]\n' >"$dir/config/dunstrc"
      env -u WAYLAND_DISPLAY DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS="$address" \
        XDG_CONFIG_HOME="$dir/config" dunst -config "$dir/config/dunstrc" \
        </dev/null >"$dir/dunst.log" 2>&1 &
      pids+=($!)
      owned=0
      for _ in $(seq 100); do
        if dbus-send --bus="$address" --print-reply=literal --dest=org.freedesktop.DBus \
          /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
          string:org.freedesktop.Notifications 2>/dev/null | grep -q true; then
          owned=1
          break
        fi
        kill -0 "${pids[-1]}" 2>/dev/null || break
        sleep 0.1
      done
      ((owned)) || fail "dunst did not take the notification service: $(cat "$dir/dunst.log")"
    fi

    {
      echo "DBUS_SESSION_BUS_ADDRESS=$address"
      [[ -n "$display" ]] && echo "DISPLAY=$display"
      echo "VANTOR_SESSION_PIDS=$(
        IFS=,
        echo "${pids[*]}"
      )"
    } >"$env_file"
    cat "$env_file"
    ;;
  stop)
    stop_session
    ;;
  *)
    echo "usage: $0 start|stop <dir> [--notification-server] [--display :N]" >&2
    exit 2
    ;;
esac
