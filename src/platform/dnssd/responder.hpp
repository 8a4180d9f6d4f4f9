#pragma once

// A DNS-SD responder and browser: announces services and browses for a service type until it is
// shut down. One instance per sharing session; every call may come from any thread.

#include <memory>
#include <string_view>

#include "common/result.hpp"
#include "platform/dnssd/browse_events.hpp"
#include "platform/dnssd/service.hpp"

namespace halcyonbay::platform::dnssd {

// Why a responder could not be made. `daemon_absent` marks the one failure that means "no DNS-SD
// here at all" (no daemon runs, or there is no bus to reach one on), as against a daemon that is
// there but failed.
struct ResponderError : Error {
  bool daemon_absent = false;
};

class Responder;
using ResponderResult = Result<std::unique_ptr<Responder>, ResponderError>;

class Responder {
 public:
  virtual ~Responder() = default;

  // Announces the service until shutdown. Fails with the component's own sentence.
  virtual Status register_service(const ServiceRecord& service) = 0;

  // Starts browsing `service_type` (fully qualified); resolved and removed notices arrive on the
  // returned channel, which shutdown closes.
  virtual Result<std::shared_ptr<BrowseEvents>> browse(std::string_view service_type) = 0;

  // Withdraws every announcement, stops every browse and closes its channel. Blocks until done;
  // idempotent.
  virtual void shutdown() = 0;
};

}  // namespace halcyonbay::platform::dnssd
