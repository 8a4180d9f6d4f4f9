#!/usr/bin/env bash
# Inside the isolated namespace: gives each of the two desktops ("ana" and "ben") an X server of
# its own (Xvfb) and a D-Bus session of its own with a keyring, runs the test with their addresses,
# and stops them again. Each session outlives the application it serves, so a desktop's keyring
# survives when its application quits and starts again.
#   two-desktops-inside.sh WORK_DIR TEST_BINARY [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
shift
mkdir -p "$work"
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

# The two computers share the namespace's one address, so their traffic crosses its loopback.
# A modest link there lets a transfer last long enough to watch and to interrupt.
if ! tc qdisc add dev lo root tbf rate "${HB_E2E_LINK_RATE:-48mbit}" burst 256kb latency 100ms \
  2>"$work/tc.err"; then
  echo "Note: the link between the two computers is not slowed down: $(cat "$work/tc.err")" >&2
fi

xservers=()
sessions=()
cleanup() {
  local pid name
  # A session ends with its keyring script: dbus-run-session then stops its bus and returns.
  for name in ana ben; do
    [ -s "$work/$name/session-pid" ] && kill "$(cat "$work/$name/session-pid")" 2>/dev/null || true
  done
  for pid in "${xservers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${xservers[@]}" "${sessions[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

for name in ana ben; do
  dir="$work/$name"
  mkdir -p "$dir"
  Xvfb -displayfd 3 -screen 0 1440x960x24 -nolisten tcp -noreset 3>"$dir/display" \
    2>"$dir/xvfb.log" &
  xservers+=($!)
  dbus-run-session -- "$here/desktop-session.sh" "$dir" >"$dir/session.log" 2>&1 &
  sessions+=($!)
done

for name in ana ben; do
  dir="$work/$name"
  for _ in $(seq 200); do
    [ -s "$dir/display" ] && [ -s "$dir/session-bus" ] && break
    sleep 0.05
  done
  if ! [ -s "$dir/display" ] || ! [ -s "$dir/session-bus" ]; then
    echo "The desktop session of $name did not start:" >&2
    cat "$dir/xvfb.log" "$dir/session.log" >&2
    exit 1
  fi
done

export HB_E2E_HOMES="$work"
export HB_E2E_ANA_DISPLAY=":$(head -n 1 "$work/ana/display")"
export HB_E2E_BEN_DISPLAY=":$(head -n 1 "$work/ben/display")"
HB_E2E_ANA_BUS=$(cat "$work/ana/session-bus")
HB_E2E_BEN_BUS=$(cat "$work/ben/session-bus")
export HB_E2E_ANA_BUS HB_E2E_BEN_BUS
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

status=0
"$@" || status=$?
exit "$status"
