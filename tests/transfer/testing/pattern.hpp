#pragma once
// File contents that differ at every offset and from seed to seed, so that a byte moved, lost or
// taken from another file shows in a hash: one definition for every transfer test, so test files
// that use it build together.

#include <cstddef>
#include <string>

namespace halcyonbay::transfer::testing {

inline std::string pattern(std::size_t size, int seed = 0) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>((i * 131 + seed * 17) ^ (i >> 9));
  return out;
}

}  // namespace halcyonbay::transfer::testing
