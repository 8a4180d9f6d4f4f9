#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/crypto/bytes.hpp"

namespace halcyonbay::platform::crypto {

// Standard alphabet (A-Z, a-z, 0-9, "+", "/") with "=" padding to a multiple of four.
std::string base64_encode(ByteView bytes);

// Accepts exactly what base64_encode produces: padding required, no whitespace, no other
// alphabet, and unused trailing bits zero, so every byte string has one accepted text.
Result<Bytes> base64_decode(std::string_view text);

}  // namespace halcyonbay::platform::crypto
