#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a GNOME Keyring secrets daemon whose login
# keyring is unlocked with an empty password. The keyring files live in a temporary folder, so the
# user's own keyring is never touched; the daemon is stopped and the folder removed afterwards.
#   with-keyring.sh COMMAND [ARGS...]
set -euo pipefail

if [ -z "${HB_KEYRING_SESSION:-}" ]; then
  export HB_KEYRING_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

scratch=$(mktemp -d)
daemon=""
cleanup() {
  if [ -n "$daemon" ]; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p -m 700 "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

# --foreground keeps the daemon our child, so we know whom to stop; --unlock reads the login
# keyring's password from standard input and creates that keyring (the default collection) when it
# is absent. The password is one empty line: with no line at all the daemon creates no keyring.
printf '\n' | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$scratch/daemon.out" 2>"$scratch/daemon.err" &
daemon=$!

for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true'; then
    break
  fi
  if ! kill -0 "$daemon" 2>/dev/null; then
    echo "gnome-keyring-daemon exited early:" >&2
    cat "$scratch/daemon.err" >&2
    exit 1
  fi
  sleep 0.1
done

# Whatever the daemon printed (VAR=value lines) belongs in the test's environment.
while IFS= read -r line; do
  case "$line" in [A-Z_]*=*) export "$line" ;; esac
done <"$scratch/daemon.out"

status=0
"$@" || status=$?
exit "$status"
