/*
 * Brings up discovery for a sharing session and takes it down again. start_mdns collects identity,
 * addresses and enabled peers, registers the announcement, opens the browse and hands responder
 * and browse channel to a Discovery, whose thread runs the browser until shutdown. The stop signal
 * and the event channel are what the thread shares with its owner, so both must outlive it.
 */
#include "network/mdns.hpp"

#include <utility>

#include "common/log.hpp"
#include "network/discovery_addresses.hpp"
#include "network/mdns_announcement.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/dnssd/avahi_responder.hpp"

namespace halcyonbay::network {

namespace dnssd = platform::dnssd;

DiscoveryEnvironment default_discovery_environment() {
  DiscoveryEnvironment environment;
  environment.make_responder = dnssd::make_avahi_responder;
  environment.local_addresses = local_addresses;
  return environment;
}

// The channel is kept in events_ as well as moved into the thread, so shutdown can close it while
// the browser reads from it. The thread starts in the body, after every member exists, and holds
// `this`, which is why the object must stay where it is.
Discovery::Discovery(std::unique_ptr<dnssd::Responder> responder,
                     std::shared_ptr<dnssd::BrowseEvents> events, BrowseContext context)
    : session_id_(context.own_session_id), responder_(std::move(responder)), events_(events) {
  browse_thread_ = std::thread(
      [this, events = std::move(events), browser = DiscoveryBrowser(std::move(context))]() mutable {
        browser.run(*events, stop_);
      });
}

Discovery::~Discovery() {
  shutdown();
}

void Discovery::shutdown() {
  // The browse thread first: it touches the state and the event sink, and once stopped with its
  // channel closed it ends at once. The responder last: withdrawing the announcement talks to the
  // DNS-SD daemon, which the session waits for only so long.
  stop_.raise();
  if (events_) events_->close();
  // After the join the thread is no longer joinable, so a second call, such as the destructor's
  // after an explicit shutdown, skips this step.
  if (browse_thread_.joinable()) browse_thread_.join();
  if (responder_) responder_->shutdown();
}

Result<std::unique_ptr<Discovery>> start_mdns(const state::KeelwayState& state, EventSink& events,
                                              std::uint16_t port, std::uint64_t generation,
                                              DiscoveryEnvironment environment) {
  auto identity = state.identity();
  if (!identity) return identity.take_error();

  auto listed = environment.local_addresses();
  std::vector<platform::host::Ipv4Address> addresses;
  if (listed) addresses = std::move(listed).value();
  // A failed listing and an empty one end in the same sentence; the listing's own error is
  // dropped.
  if (addresses.empty()) return fail("No usable local network address was found");

  auto made = environment.make_responder();
  if (!made) {
    // Only an absent daemon is tolerated. The result is then a success holding a null pointer, so
    // callers must test the handle before using it.
    if (!made.error().daemon_absent) return Error(made.take_error());
    log::warn("network", "Sharing without nearby discovery: {}", made.error().message);
    return std::unique_ptr<Discovery>();
  }
  std::unique_ptr<dnssd::Responder> responder = std::move(made).value();
  // From here on every failure withdraws whatever was announced.
  auto abandon = [&](Error error) -> Error {
    responder->shutdown();
    return error;
  };

  auto session = platform::crypto::Uuid::random();
  if (!session) return abandon(session.take_error());
  const std::string session_id = session->simple();

  // The enabled peers are copied under the read lock, so the tokens are computed after it is
  // released.
  auto peers = state->persisted.with_read([](const state::PersistedState& persisted) {
    std::vector<models::PairedDevice> enabled;
    for (const auto& peer : persisted.peers) {
      if (peer.enabled) enabled.push_back(peer);
    }
    return enabled;
  });
  if (!peers) return abandon(peers.take_error());

  auto entries = announcement_entries(*identity, *peers, session_id);
  if (!entries) return abandon(entries.take_error());
  const dnssd::ServiceRecord service = announcement(session_id, addresses, port, *entries);
  if (auto valid = dnssd::validate(service); !valid) return abandon(valid.take_error());
  if (auto registered = responder->register_service(service); !registered) {
    return abandon(registered.take_error());
  }
  auto browse = responder->browse(SERVICE_TYPE);
  if (!browse) return abandon(browse.take_error());

  BrowseContext context{state,
                        &events,
                        session_id,
                        std::move(identity).value(),
                        generation,
                        std::move(environment.on_paired_device_found),
                        std::move(environment.on_notice)};
  // The responder changes owner here, so `abandon` must not be used from this point on;
  // Discovery's destructor withdraws the announcement instead.
  return std::make_unique<Discovery>(std::move(responder), std::move(browse).value(),
                                     std::move(context));
}

}  // namespace halcyonbay::network
