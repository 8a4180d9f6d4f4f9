#pragma once

// The private discovery token of a pair of devices: a short hash that only the two of them can
// compute, because it binds both identity keys to one announcement's session identifier. An
// announcement carries the tokens of this device's paired devices, so a paired device recognises
// it while everyone else sees an anonymous service.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "models/paired_device.hpp"
#include "state/local_identity.hpp"

namespace halcyonbay::network {

// A token is this many bytes of a hash, written as twice as many hexadecimal digits.
inline constexpr std::size_t DISCOVERY_TOKEN_BYTES = 16;

// 32 lower-case hexadecimal digits, the same whichever of the two devices computes it; nothing
// when the peer's stored key is not valid Base64.
std::optional<std::string> discovery_token(const state::LocalIdentity& identity,
                                           const models::PairedDevice& peer,
                                           std::string_view session_id);

}  // namespace halcyonbay::network
