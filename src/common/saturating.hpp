#pragma once

#include <cstdint>
#include <limits>

namespace halcyonbay {

// a + b, or the largest value where the sum would wrap: sizes and counts that a peer announces
// are added up without ever coming out small.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  return b > max - a ? max : a + b;
}

}  // namespace halcyonbay
