#!/usr/bin/env bash
# Run by dbus-run-session: one desktop's keyring (a GNOME Keyring secrets daemon whose login
# keyring is unlocked with an empty password, its files below DIR), held until this script is
# stopped (DIR/session-pid names this script; dbus-run-session ends the bus when it ends). Writes
# the session bus's address to DIR/session-bus once the keyring answers.
#   dbus-run-session -- desktop-session.sh DIR
set -euo pipefail
dir=$1
echo $$ >"$dir/session-pid"
export HOME="$dir/keyring-home" XDG_DATA_HOME="$dir/keyring-data"
export XDG_CONFIG_HOME="$dir/keyring-config" XDG_RUNTIME_DIR="$dir/keyring-run"
mkdir -p -m 700 "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

printf '\n' | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$dir/keyring.out" 2>"$dir/keyring.err" &
daemon=$!
stop() {
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  exit 0
}
trap stop TERM INT

for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true'; then
    printf '%s\n' "$DBUS_SESSION_BUS_ADDRESS" >"$dir/session-bus.partial"
    mv "$dir/session-bus.partial" "$dir/session-bus"
    break
  fi
  kill -0 "$daemon" 2>/dev/null || { cat "$dir/keyring.err" >&2; exit 1; }
  sleep 0.1
done
if ! [ -s "$dir/session-bus" ]; then
  echo "the keyring did not start" >&2
  kill "$daemon" 2>/dev/null || true
  exit 1
fi
wait "$daemon"
