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
#include "platform/dnssd/browse_events.hpp"
#include "state/keelway_state.hpp"
#include "state/local_identity.hpp"

namespace halcyonbay::network {

// Called on the browse thread each time a paired device's announcement resolves.
using PairedDeviceFound = std::function<void(const std::string& device_id)>;

struct BrowseContext {
  state::KeelwayState state;
  EventSink* events = nullptr;  // outlives the browse
  std::string own_session_id;
  state::LocalIdentity identity;
  std::uint64_t generation = 0;  // of the sharing session the browse belongs to
  PairedDeviceFound on_paired_device_found;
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
  bool session_over() const;
  // Removes the device entry `id` unless another service name still maps to it.
  bool forget_if_unnamed(const std::string& id);

  BrowseContext context_;
  // Service full name to the id of the entry it produced. Several names may map to one device (a
  // restarted session, one notice per interface); its entry goes with the last of them.
  std::map<std::string, std::string> names_;
};

}  // namespace halcyonbay::network
