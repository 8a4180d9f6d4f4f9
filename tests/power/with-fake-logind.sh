#!/usr/bin/env bash
# Runs a command with a private D-Bus bus standing in for the system bus
# (DBUS_SYSTEM_BUS_ADDRESS), on which python3-dbusmock's logind template answers. With
# --without-logind the bus has no logind on it. Bus and mock are stopped afterwards; nothing of
# the machine's own system bus is touched.
#   with-fake-logind.sh [--without-logind] COMMAND [ARGS...]
set -euo pipefail

logind=1
if [ "${1:-}" = "--without-logind" ]; then
  logind=0
  shift
fi

scratch=$(mktemp -d)
bus="" mock=""
cleanup() {
  for pid in $mock $bus; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

dbus-daemon --session --nofork --nopidfile --address="unix:path=$scratch/bus" \
  --print-address=3 3>"$scratch/address" &
bus=$!
for _ in $(seq 200); do
  [ -s "$scratch/address" ] && break
  sleep 0.05
done
address=$(head -n 1 "$scratch/address")
[ -n "$address" ] || { echo "the private bus did not start" >&2; exit 1; }
export DBUS_SYSTEM_BUS_ADDRESS="$address"

if [ "$logind" = 1 ]; then
  # Debian's interpreter, where python3-dbusmock is installed.
  /usr/bin/python3 -m dbusmock --system --template logind >"$scratch/mock.log" 2>&1 &
  mock=$!
  for _ in $(seq 200); do
    if dbus-send --bus="$address" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.login1 2>/dev/null |
        grep -q 'boolean true'; then
      break
    fi
    if ! kill -0 "$mock" 2>/dev/null; then
      echo "the fake logind exited early:" >&2
      cat "$scratch/mock.log" >&2
      exit 1
    fi
    sleep 0.05
  done
fi

status=0
"$@" || status=$?
exit "$status"
