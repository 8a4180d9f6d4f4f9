#pragma once

// The addresses this machine announces and supervises: every IPv4 address of every interface
// except loopback, in the order the system lists them (an address on two interfaces twice).

#include <vector>

#include "common/result.hpp"
#include "platform/host/ipv4_addresses.hpp"

namespace halcyonbay::network {

Result<std::vector<platform::host::Ipv4Address>> local_addresses();

}  // namespace halcyonbay::network
