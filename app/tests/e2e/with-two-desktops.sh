#!/usr/bin/env bash
# Runs the two-desktop test inside an isolated network namespace with its own D-Bus system bus, made
# by NETNS_DNSSD_SCRIPT (tests/netns/netns-dnssd: with an avahi-daemon, or with no DNS-SD daemon at
# all when --without-dnssd follows it), and always takes everything down again. Skips (exit 77)
# when the namespace cannot be made here; never falls back to the machine's own network.
#   with-two-desktops.sh NETNS_DNSSD_SCRIPT [--without-dnssd] TEST_BINARY [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
netns_avahi=$1
shift
netns_options=()
tools=(ip dbus-daemon dbus-run-session flock Xvfb gnome-keyring-daemon unshare hostname)
if [ "${1:-}" = --without-dnssd ]; then
  netns_options=(--without-dnssd)
  shift
else
  tools+=(avahi-daemon)
fi

[ -x "$netns_avahi" ] || { echo "FAILED: the namespace script $netns_avahi is missing" >&2; exit 1; }
# skip WHY: says why, names the test in the list of skipped tests, exits 77.
. "$(dirname "$netns_avahi")/skip-test.sh"
[ "$(id -u)" = 0 ] || skip "the namespace needs root"
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

# One namespace per machine: wait for our own other runs, then for anyone else's.
exec 9>/tmp/halcyonbay-netns-avahi.lock
flock -w 300 9 || skip "another namespace test holds the lock"
for _ in $(seq 120); do
  ip netns list 2>/dev/null | grep -qw hbdnssd || break
  sleep 1
done
if ip netns list 2>/dev/null | grep -qw hbdnssd; then
  skip "another test's namespace is still up"
fi

work=$(mktemp -d /tmp/halcyonbay-e2e.XXXXXX)
services="$work/services"
ns=""
# Everything the run started lives in the namespace; whatever is still there at the end (other
# than the namespace's own avahi-daemon) was left behind.
ours() {
  [ -n "$ns" ] || return 0
  local pid
  for pid in $(ip netns pids "$ns" 2>/dev/null); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = avahi-daemon ] || echo "$pid"
  done
}
cleanup() {
  local pids
  pids=$(ours)
  if [ -n "$pids" ]; then
    # shellcheck disable=SC2086
    kill $pids 2>/dev/null || true
    sleep 1
    pids=$(ours)
    # shellcheck disable=SC2086
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
  fi
  "$netns_avahi" stop "$services" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

if ! assignments=$("$netns_avahi" start "$services" "${netns_options[@]}" 2>"$work/start.err"); then
  skip "could not make the isolated namespace: $(cat "$work/start.err")"
fi
eval "$assignments"
ns=$HB_NETNS

status=0
ip netns exec "$ns" env DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" HB_NETNS="$ns" \
  "$here/two-desktops-inside.sh" "$work/run" "$@" || status=$?

# The web view's helper processes end a moment after their application.
for _ in $(seq 100); do
  left=$(ours)
  [ -n "$left" ] || break
  sleep 0.1
done
if [ -n "$left" ]; then
  echo "FAILED: processes left behind in the namespace:" >&2
  # shellcheck disable=SC2086
  ps -o pid,args -p $(echo $left | tr ' ' ',') >&2 || true
  [ "$status" != 0 ] || status=1
fi
exit "$status"
