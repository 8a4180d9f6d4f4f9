#pragma once

// An in-process DNS-SD network for tests: every responder made from one MemoryNetwork sees the
// services the others register, at once and in order, as a real browser would after resolving
// them. Nothing leaves the process.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dnssd/responder.hpp"

namespace halcyonbay::platform::dnssd {

class MemoryNetwork : public std::enable_shared_from_this<MemoryNetwork> {
 public:
  static std::shared_ptr<MemoryNetwork> create();

  // A new responder on this network. It stays usable after the network handle is dropped.
  std::unique_ptr<Responder> responder();

  // Makes the next registration on this network fail with `sentence`.
  void fail_next_registration(std::string sentence);

  // The services announced now, in registration order.
  std::vector<ServiceRecord> services() const;

 private:
  class Member;
  friend class Member;

  MemoryNetwork() = default;

  Status add(std::uint64_t owner, const ServiceRecord& service);
  std::shared_ptr<BrowseEvents> browse(std::uint64_t owner, std::string_view service_type);
  void remove_member(std::uint64_t owner);

  struct Registered {
    std::uint64_t owner = 0;
    ServiceRecord service;
  };
  struct Browser {
    std::uint64_t owner = 0;
    std::string service_type;
    std::shared_ptr<BrowseEvents> events;
  };

  mutable std::mutex mutex_;
  std::uint64_t next_owner_ = 1;
  std::vector<Registered> registered_;
  std::vector<Browser> browsers_;
  std::optional<std::string> registration_failure_;
};

}  // namespace halcyonbay::platform::dnssd
