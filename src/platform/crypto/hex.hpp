#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto/bytes.hpp"

namespace halcyonbay::platform::crypto {

// Two lower-case hexadecimal digits per byte.
std::string to_hex(ByteView bytes);

// Two upper-case hexadecimal digits per byte.
std::string to_hex_upper(ByteView bytes);

// Reads pairs of hexadecimal digits of either case; nothing for an odd length or another byte.
std::optional<Bytes> from_hex(std::string_view text);

}  // namespace halcyonbay::platform::crypto
