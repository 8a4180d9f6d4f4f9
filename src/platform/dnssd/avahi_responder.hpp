#pragma once

// The DNS-SD responder and browser on the system's avahi-daemon, reached over D-Bus (the system
// bus, or the one DBUS_SYSTEM_BUS_ADDRESS names). Avahi's callbacks run on a thread of its own.

#include <memory>

#include "common/result.hpp"
#include "platform/dnssd/responder.hpp"

namespace halcyonbay::platform::dnssd {

// Connects to the daemon; fails with a sentence when it cannot be reached, marked `daemon_absent`
// when no avahi-daemon runs or no system bus answers.
ResponderResult make_avahi_responder();

}  // namespace halcyonbay::platform::dnssd
