#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "platform/crypto/bytes.hpp"

namespace halcyonbay::platform::noise {

using crypto::ByteView;

inline constexpr std::size_t kHashLen = 32;
using HashOutput = std::array<std::uint8_t, kHashLen>;

// BLAKE2s-256 of the concatenation of the pieces.
HashOutput blake2s(std::initializer_list<ByteView> pieces);

// HMAC-BLAKE2s (block length 64) of the concatenated pieces.
HashOutput hmac_blake2s(ByteView key, std::initializer_list<ByteView> pieces);

// Noise's HKDF: two outputs derived from a chaining key and input key material.
struct HkdfOutputs {
  HashOutput first;
  HashOutput second;
  ~HkdfOutputs();
};
HkdfOutputs hkdf2(ByteView chaining_key, ByteView input_key_material);

}  // namespace halcyonbay::platform::noise
