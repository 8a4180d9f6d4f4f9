#pragma once

// What a sharing session announces over DNS-SD. The announcement names neither the device nor its
// owner: a random session identifier, and 8 to 16 entries that are discovery tokens of this
// device's enabled paired devices mixed with random decoys of the same shape, in random order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "models/paired_device.hpp"
#include "platform/dnssd/service.hpp"
#include "platform/host/ipv4_addresses.hpp"
#include "state/local_identity.hpp"

namespace halcyonbay::network {

inline constexpr std::string_view SERVICE_TYPE = "_keelwaycourier._tcp.local.";
inline constexpr std::size_t MAX_ANNOUNCED_TOKENS = 16;
inline constexpr std::size_t MIN_ANNOUNCED_ENTRIES = 8;

// True for exactly 32 lower-case hexadecimal digits: the form of a session identifier.
bool is_session_id(std::string_view text);

// The tokens of the first 16 peers that yield one (in the given order), topped up with decoys to
// 8 entries, then shuffled uniformly with the secure random source.
Result<std::vector<std::string>> announcement_entries(
    const state::LocalIdentity& identity, const std::vector<models::PairedDevice>& peers,
    std::string_view session_id);

// The service record: instance "Halcyonbay-{6 digits}", host "keelway-{12 digits}.local.", TXT
// "v" = "2", "session", then "p0", "p1", ... in the order of `entries`.
platform::dnssd::ServiceRecord announcement(
    std::string_view session_id, const std::vector<platform::host::Ipv4Address>& addresses,
    std::uint16_t port, const std::vector<std::string>& entries);

}  // namespace halcyonbay::network
