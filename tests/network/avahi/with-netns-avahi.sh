#!/usr/bin/env bash
# Runs the two-process discovery test inside an isolated network namespace with its own D-Bus
# system bus and avahi-daemon, and always takes the namespace down again. Skips (exit 77) when the
# namespace cannot be made here; never falls back to the machine's own network.
#   with-netns-avahi.sh NETNS_DNSSD_SCRIPT TEST_BINARY   (the script: tests/netns/netns-dnssd)
set -euo pipefail
netns_avahi=$1
tests=$2

[ -x "$netns_avahi" ] || { echo "FAILED: the namespace script $netns_avahi is missing" >&2; exit 1; }
# skip WHY: says why, names the test in the list of skipped tests, exits 77.
. "$(dirname "$netns_avahi")/skip-test.sh"
[ "$(id -u)" = 0 ] || skip "the namespace needs root"
for tool in ip dbus-daemon avahi-daemon flock; do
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

work=$(mktemp -d /tmp/halcyonbay-dnssd.XXXXXX)
services="$work/services"
started=""
cleanup() {
  [ -n "$started" ] && "$netns_avahi" stop "$services" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

started=yes
if ! assignments=$("$netns_avahi" start "$services" 2>"$work/start.err"); then
  skip "could not make the isolated namespace: $(cat "$work/start.err")"
fi
eval "$assignments"

mkdir -p "$work/meeting"
run() {
  ip netns exec "$HB_NETNS" env DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" \
    HB_NETNS="$HB_NETNS" HB_DNSSD_ROLE="$1" HB_DNSSD_DATA="$work/$1" \
    HB_DNSSD_MEETING="$work/meeting" \
    "$tests" --gtest_filter=DiscoveryService_Avahi.* 2>&1 | sed "s/^/[$1] /"
}
run ana & ana=$!
run ben & ben=$!
status=0
wait "$ana" || status=1
wait "$ben" || status=1

# Then one session alone, whose interface gains an address.
ip netns exec "$HB_NETNS" env DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" \
  HB_NETNS="$HB_NETNS" HB_DNSSD_ADDRESS_CHANGE=1 \
  "$tests" --gtest_filter=DiscoveryService_AvahiAddressChange.* 2>&1 | sed "s/^/[session] /" ||
  status=1
exit $status
