#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace halcyonbay::platform::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Views text as its bytes, for hashing or encoding strings without a copy.
inline ByteView as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace halcyonbay::platform::crypto
