#pragma once

// The browse side of discovery: turns resolved and removed DNS-SD notices into the list of
// discovered devices, recognising paired devices by their tokens. Runs on one dedicated thread per
// sharing session, which ends by itself within about a second once that session is over.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "common/event_sink.hpp"
#include "models/command_results.hpp"
#include "platform/dnssd/browse_events.hpp"
#include "state/keelway_state.hpp"
#include "state/local_identity.hpp"

namespace halcyonbay::network {

// Called on the browse thread each time a paired device's announcement resolves.
using PairedDeviceFound = std::function<void(const std::string& device_id)>;
// Called on the browse thread as each notice arrives, before the browse decides whether it still
// belongs to the browse's session; tests hold the browse there to end the session meanwhile.
using NoticeArrived = std::function<void()>;

struct BrowseContext {
  state::KeelwayState state;
  EventSink* events = nullptr;  // outlives the browse
  std::string own_session_id;
  state::LocalIdentity identity;
  std::uint64_t generation = 0;  // of the sharing session the browse belongs to
  PairedDeviceFound on_paired_device_found;
  NoticeArrived on_notice;  // may be empty
};

// Raised once by whoever shuts discovery down; the browse thread waits on it instead of sleeping.
class StopSignal {
 public:
  void raise();
  bool raised() const;
  // True once raised; waits at most `timeout` for that.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable raised_changed_;
  bool raised_ = false;
};

class DiscoveryBrowser {
 public:
  explicit DiscoveryBrowser(BrowseContext context) : context_(std::move(context)) {}

  void on_resolved(const platform::dnssd::ServiceResolved& service);
  void on_removed(const platform::dnssd::ServiceRemoved& service);

  // Handles notices until sharing is off, another session began, or `stop` is raised.
  void run(platform::dnssd::BrowseEvents& events, StopSignal& stop);

 private:
  using Devices = std::map<std::string, models::DiscoveredDevice>;

  bool session_on() const;
  // Applies `change` to the list of discovered devices while this browse's session is the one on,
  // and returns what `change` returned (false when the session is over or the lock poisoned).
  bool change_devices(const std::function<bool(Devices&)>& change);
  // Removes the device entry `id` from `devices` unless another service name still maps to it.
  bool forget_if_unnamed(Devices& devices, const std::string& id);

  BrowseContext context_;
  // Service full name to the id of the entry it produced. Several names may map to one device (a
  // restarted session, one notice per interface); its entry goes with the last of them.
  std::map<std::string, std::string> names_;
};

}  // namespace halcyonbay::network
