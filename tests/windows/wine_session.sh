#!/usr/bin/env bash
# One X server and one Wine prefix for a test run.
#   wine_session.sh start <dir>          start Xvfb, create a fresh prefix in <dir>/prefix
#   wine_session.sh run <dir> <exe> ...  run a Windows program in that session
#   wine_session.sh stop <dir>           end the prefix's Wine processes and the X server
set -euo pipefail
command=$1
dir=$2
shift 2
env_file=$dir/session.env

stop_session() {
  [[ -f "$env_file" ]] || return 0
  # shellcheck disable=SC1090
  source "$env_file"
  wineserver -k >/dev/null 2>&1 || true
  if [[ -n "${VANTOR_XVFB_PID:-}" ]] && kill -0 "$VANTOR_XVFB_PID" 2>/dev/null; then
    kill "$VANTOR_XVFB_PID" 2>/dev/null || true
  fi
  rm -f "$env_file"
}

case "$command" in
  start)
    # A session left behind by an interrupted run goes first.
    stop_session
    mkdir -p "$dir"
    rm -rf "$dir/prefix" "$dir/display"
    # Large enough for the main window at 168 DPI (2240 by 1260 plus borders): the system
    # limits a new window to the screen's size. -noreset: the server would otherwise reset itself
    # (and compile its keymap again) each time a test's Wine process, its last client, quits, while
    # the next test's process may already be connecting.
    Xvfb -displayfd 3 -screen 0 3840x2400x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
      [[ -s "$dir/display" ]] && break
      sleep 0.1
    done
    if [[ ! -s "$dir/display" ]]; then
      echo "Xvfb did not start" >&2
      cat "$dir/xvfb.log" >&2
      kill "$xvfb_pid" 2>/dev/null || true
      exit 1
    fi
    cat >"$env_file" <<ENV
export DISPLAY=:$(head -n1 "$dir/display")
export WINEPREFIX=$dir/prefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export VANTOR_XVFB_PID=$xvfb_pid
ENV
    # shellcheck disable=SC1090
    source "$env_file"
    wineboot -i </dev/null >"$dir/wineboot.log" 2>&1
    # Keep the server (and the prefix's desktop) up between the tests' programs.
    wineserver -w
    # Daemons get no handle on the caller's output: CTest waits until every holder closes it.
    wineserver -p </dev/null >/dev/null 2>&1
    ;;
  run)
    # shellcheck disable=SC1090
    source "$env_file"
    # The program's output goes through a file: Wine processes that outlive the program (the
    # prefix's desktop, services) would otherwise keep the caller's output open.
    output=$(mktemp "$dir/run.XXXXXX")
    status=0
    wine "$@" </dev/null >"$output" 2>&1 || status=$?
    grep -v -e '^it looks like wine32 is missing' -e '^multiarch needs' -e '^execute "dpkg' \
      -e '^apt-get install wine32' "$output" || true
    rm -f "$output"
    exit "$status"
    ;;
  stop)
    stop_session
    ;;
  *)
    echo "usage: $0 start|run|stop <dir> ..." >&2
    exit 2
    ;;
esac
