#pragma once

// What a sharing session calls beyond its own listener: discovery, the keep-awake manager, the
// scheduler's pause of incoming work, the machine's address set and the connection services.
// standard() holds the system's own; tests put doubles in.

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "network/connection_services.hpp"
#include "platform/host/ipv4_addresses.hpp"
#include "safety/network_safety.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::network {

// A running announcement and browse. shut_down blocks: it joins the browse thread and stops the
// responder. The session calls it once, off the runtime's threads, and waits for it at most
// `discovery_shutdown_limit`; a shutdown still running then finishes on its own.
struct DiscoveryHandle {
  std::function<void()> shut_down;
  // No DNS-SD daemon runs here: nothing is announced or browsed, and the session says so.
  bool daemon_absent = false;
};

// Starts announcing and browsing for the session of `generation` listening on `port`. Work that a
// found device sets off (announcing schedules to it) runs as tasks on `background`.
using DiscoveryStarter = std::function<Result<DiscoveryHandle>(
    const state::KeelwayState&, EventSink&, std::uint16_t port, std::uint64_t generation,
    asio::any_io_executor background)>;

struct SessionServices {
  ConnectionServices connections;
  DiscoveryStarter start_discovery;
  // The machine's non-loopback IPv4 addresses as a set (sorted, no duplicates).
  std::function<Result<std::vector<platform::host::Ipv4Address>>()> addresses;
  // Tells the keep-awake manager whether sharing is on.
  std::function<void(const state::KeelwayState&, bool sharing_on)> power_tick;
  // Turns incoming scheduled transfers that were running into waiting ones.
  std::function<Status(const state::KeelwayState&, EventSink&)> pause_incoming_for_safety;
  // Starts the sharing state's session; tests make it end sooner.
  std::function<Result<safety::NetworkStatus>(safety::NetworkSafety&, std::uint16_t minutes)>
      enable;
  std::chrono::steady_clock::duration supervision_interval = std::chrono::seconds(1);
  std::chrono::steady_clock::duration discovery_shutdown_limit = std::chrono::seconds(3);
  std::size_t max_connections = 32;
  // Of those, what one remote address may hold at once: a paired device's transfer, schedule
  // notice, cancellation receipt and folder request fit side by side.
  std::size_t max_connections_per_address = 4;

  static SessionServices standard();
};

}  // namespace halcyonbay::network
