#!/usr/bin/env bash
# Runs a command with a private X server (Xvfb) inside a private D-Bus session with its own
# keyring, as the window tests need. The display is handed over as HB_TEST_DISPLAY: the keyring
# wrapper clears DISPLAY for everything but the windows the tests start themselves.
#   with-window-session.sh COMMAND [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
keyring="$here/../../tests/platform/credentials/with-keyring.sh"

scratch=$(mktemp -d)
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$scratch/display" \
  2>"$scratch/xvfb.log" &
xvfb=$!
for _ in $(seq 200); do
  [ -s "$scratch/display" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
export HB_TEST_DISPLAY=":$(head -n 1 "$scratch/display")"

status=0
"$keyring" "$@" || status=$?
exit "$status"
