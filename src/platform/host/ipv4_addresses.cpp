/*
 * Walks the list that getifaddrs allocates, keeps the IPv4 entries that are not loopback, and, for
 * ipv4_addresses, reduces them to a set. The octets stay in network order throughout, so sorting
 * compares addresses from their first number to their last.
 */
#include "platform/host/ipv4_addresses.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/format.hpp"

namespace halcyonbay::platform::host {

std::string Ipv4Address::to_string() const {
  return format("{}.{}.{}.{}", int{octets[0]}, int{octets[1]}, int{octets[2]}, int{octets[3]});
}

Result<std::vector<Ipv4Address>> interface_ipv4_addresses() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    // errno is saved first, since the calls that build the message may change it.
    const int error = errno;
    char text[256];
    return fail(format("Could not list this computer's network addresses: {} (os error {})",
                       strerror_r(error, text, sizeof text), error));
  }
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, freeifaddrs);

  std::vector<Ipv4Address> addresses;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    // An interface may have no address at all, so the pointer is tested before its family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in socket_address;
    // Copying the bytes avoids reading a generic sockaddr through a pointer of another type.
    std::memcpy(&socket_address, entry->ifa_addr, sizeof socket_address);
    Ipv4Address address;
    std::memcpy(address.octets.data(), &socket_address.sin_addr.s_addr, 4);
    if (!address.is_loopback()) addresses.push_back(address);
  }
  return addresses;
}

Result<std::vector<Ipv4Address>> ipv4_addresses() {
  auto addresses = interface_ipv4_addresses();
  if (!addresses) return addresses.take_error();
  return address_set(std::move(addresses).value());
}

std::vector<Ipv4Address> address_set(std::vector<Ipv4Address> addresses) {
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

}  // namespace halcyonbay::platform::host
