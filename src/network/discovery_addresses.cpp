/*
 * Passes the platform's IPv4 interface list through unchanged, errors included.
 */
#include "network/discovery_addresses.hpp"

namespace halcyonbay::network {

Result<std::vector<platform::host::Ipv4Address>> local_addresses() {
  return platform::host::interface_ipv4_addresses();
}

}  // namespace halcyonbay::network
