#pragma once
// The SHA-256 of some bytes as lowercase hex, as a file's end and the receipts carry it: one
// definition for every fake peer, so test files that use several build together.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/crypto/sha256.hpp"

namespace halcyonbay::transfer::testing {

inline std::string sha256_of(std::string_view bytes) {
  return platform::crypto::sha256_hex(platform::crypto::ByteView(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace halcyonbay::transfer::testing
