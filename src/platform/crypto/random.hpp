#pragma once

#include <cstdint>
#include <span>

#include "common/result.hpp"

namespace halcyonbay::platform::crypto {

// Fills the bytes from the cryptographically secure random source.
Status fill_random(std::span<std::uint8_t> out);

// A uniformly distributed integer in [lo, hi], both ends included; lo must not exceed hi.
Result<std::uint64_t> random_uniform(std::uint64_t lo, std::uint64_t hi);

}  // namespace halcyonbay::platform::crypto
