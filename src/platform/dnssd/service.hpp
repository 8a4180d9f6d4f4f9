#pragma once

// What passes to and from the DNS-SD responder and browser: the service this device announces,
// and the notices a browse delivers. The backends (Avahi, and an in-memory network for tests) sit
// behind `Responder`.

#include <asio/ip/address.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace halcyonbay::platform::dnssd {

// One announced service. `service_type` and `host_name` are fully qualified ("_x._tcp.local.",
// "name.local."); the TXT properties are written in the order given.
struct ServiceRecord {
  std::string service_type;
  std::string instance_name;
  std::string host_name;
  std::vector<asio::ip::address> addresses;
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;
};

// A service found and resolved: its full name (instance name joined with the service type, the key
// a later removal names), port, addresses and TXT values (a key without "=" has no value).
struct ServiceResolved {
  std::string full_name;
  std::uint16_t port = 0;
  std::vector<asio::ip::address> addresses;
  std::map<std::string, std::optional<std::string>> txt;
};

// A service that is no longer announced anywhere this browser can see.
struct ServiceRemoved {
  std::string service_type;
  std::string full_name;
};

using BrowseEvent = std::variant<ServiceResolved, ServiceRemoved>;

// "instance.type": the full name browsers report for a service.
std::string full_name(std::string_view instance_name, std::string_view service_type);

// Checks what DNS-SD itself limits: labels of 1 to 63 bytes, TXT entries of at most 255 bytes,
// keys without "=", a fully qualified service type and host name.
Status validate(const ServiceRecord& service);

}  // namespace halcyonbay::platform::dnssd
