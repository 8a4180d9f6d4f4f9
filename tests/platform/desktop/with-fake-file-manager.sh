#!/usr/bin/env bash
# Runs a command in a private D-Bus session whose file manager interface (FileManager1) is
# python3-dbusmock recording its calls, and whose desktop hands folders to a stand-in handler that
# writes each address it was given to $HB_FOLDER_HANDLER_LOG. With --without-file-manager nothing
# owns FileManager1; with --without-folder-handler nothing opens folders either. The home, data and
# configuration folders are temporary; nothing of the user's desktop is used or started.
#   with-fake-file-manager.sh [--without-file-manager | --without-folder-handler] COMMAND [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

manager=1 handler=1
case "${1:-}" in
  --without-file-manager) manager=0; shift ;;
  --without-folder-handler) manager=0; handler=0; shift ;;
esac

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

export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_DATA_DIRS="$scratch/system-data" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p -m 700 "$HOME" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$XDG_DATA_DIRS" \
  "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

export HB_FOLDER_HANDLER_LOG="$scratch/opened-folders"
cat >"$scratch/record-folder" <<'SCRIPT'
#!/bin/sh
for address in "$@"; do printf '%s\n' "$address" >>"$HB_FOLDER_HANDLER_LOG"; done
SCRIPT
chmod +x "$scratch/record-folder"
if [ "$handler" = 1 ]; then
  cat >"$XDG_DATA_HOME/applications/hb-test-folders.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Test folder handler
Exec=$scratch/record-folder %U
MimeType=inode/directory;
DESKTOP
  printf '[Default Applications]\ninode/directory=hb-test-folders.desktop\n' \
    >"$XDG_CONFIG_HOME/mimeapps.list"
fi

dbus-daemon --session --nofork --nopidfile --address="unix:path=$scratch/bus" \
  --print-address=3 3>"$scratch/address" &
bus=$!
for _ in $(seq 200); do
  [ -s "$scratch/address" ] && break
  sleep 0.05
done
address=$(head -n 1 "$scratch/address")
[ -n "$address" ] || { echo "the private bus did not start" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS="$address"

if [ "$manager" = 1 ]; then
  # Debian's interpreter, where python3-dbusmock is installed.
  /usr/bin/python3 -m dbusmock --session -t "$here/file_manager_mock.py" >"$scratch/mock.log" 2>&1 &
  mock=$!
  for _ in $(seq 200); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.FileManager1 2>/dev/null |
        grep -q 'boolean true'; then
      break
    fi
    if ! kill -0 "$mock" 2>/dev/null; then
      echo "the fake file manager exited early:" >&2
      cat "$scratch/mock.log" >&2
      exit 1
    fi
    sleep 0.05
  done
fi

status=0
"$@" || status=$?
exit "$status"
