#pragma once

// Discovery for one sharing session: announces this device over DNS-SD and browses for the other
// installations on a dedicated thread, filling the state's list of discovered devices.
//
//   auto discovery = network::start_mdns(state, events, port, status.generation);
//   ...
//   discovery->shutdown();  // when the session stops, after sharing was disabled

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "network/discovery_browser.hpp"
#include "platform/dnssd/responder.hpp"
#include "platform/host/ipv4_addresses.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::network {

// What discovery runs on. The default is the system's avahi-daemon and the machine's own
// addresses; tests put an in-memory network and fixed addresses in their place.
struct DiscoveryEnvironment {
  std::function<platform::dnssd::ResponderResult()> make_responder;
  std::function<Result<std::vector<platform::host::Ipv4Address>>()> local_addresses;
  // Wakes the transfers waiting for a paired device that was just found and re-sends its open
  // schedules; may be empty. The cancellation-receipt loop is woken in any case.
  PairedDeviceFound on_paired_device_found;
  // Holds the browse as each notice arrives (tests only); empty otherwise.
  NoticeArrived on_notice;
};

DiscoveryEnvironment default_discovery_environment();

// The running discovery of one sharing session: the responder and the browse thread.
class Discovery {
 public:
  Discovery(std::unique_ptr<platform::dnssd::Responder> responder,
            std::shared_ptr<platform::dnssd::BrowseEvents> events, BrowseContext context);
  Discovery(Discovery&&) = delete;
  Discovery& operator=(Discovery&&) = delete;
  ~Discovery();

  const std::string& session_id() const { return session_id_; }

  // Stops browsing, joins the browse thread and withdraws the announcement. Blocking for as long
  // as the DNS-SD daemon takes to answer (run it off the runtime's threads); idempotent.
  void shutdown();

 private:
  std::string session_id_;
  std::unique_ptr<platform::dnssd::Responder> responder_;
  std::shared_ptr<platform::dnssd::BrowseEvents> events_;
  StopSignal stop_;
  std::thread browse_thread_;
};

// Announces this device for the sharing session `generation` listening on `port`, and starts
// browsing. `events` must outlive the handle. Fails with the identity's sentence, "No usable local
// network address was found", "State lock poisoned" or the DNS-SD component's sentence; nothing
// stays announced then. Where no DNS-SD daemon runs at all it announces and browses nothing and
// returns no handle: the session runs without discovery, and pairing by address still works.
Result<std::unique_ptr<Discovery>> start_mdns(
    const state::KeelwayState& state, EventSink& events, std::uint16_t port,
    std::uint64_t generation, DiscoveryEnvironment environment = default_discovery_environment());

}  // namespace halcyonbay::network
