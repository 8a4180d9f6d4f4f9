#pragma once

// The machine's own IPv4 addresses: what a sharing session announces, and the set whose change
// ends the session.

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace halcyonbay::platform::host {

struct Ipv4Address {
  std::array<std::uint8_t, 4> octets{};  // network order: 192.168.1.20 is {192, 168, 1, 20}

  bool is_loopback() const { return octets[0] == 127; }
  std::string to_string() const;  // dotted decimal
  friend auto operator<=>(const Ipv4Address&, const Ipv4Address&) = default;
};

// Every non-loopback IPv4 address of every interface, in the order the system lists them; an
// address on two interfaces appears twice. Link-local addresses are kept.
Result<std::vector<Ipv4Address>> interface_ipv4_addresses();

// The same addresses as a set: sorted and without duplicates, so two sets compare equal exactly
// when the machine's addresses are the same.
Result<std::vector<Ipv4Address>> ipv4_addresses();

// Sorts and removes duplicates.
std::vector<Ipv4Address> address_set(std::vector<Ipv4Address> addresses);

}  // namespace halcyonbay::platform::host
