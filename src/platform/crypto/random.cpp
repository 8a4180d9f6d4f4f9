#include "platform/crypto/random.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <limits>

#include "common/format.hpp"

namespace halcyonbay::platform::crypto {

Status fill_random(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    std::size_t chunk = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
      char reason[256] = "unknown error";
      ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
      ERR_clear_error();
      return fail(format("The secure random source failed ({}).", reason));
    }
    out = out.subspan(chunk);
  }
  return {};
}

Result<std::uint64_t> random_uniform(std::uint64_t lo, std::uint64_t hi) {
  if (lo > hi) return fail("The lower bound of a random number is above its upper bound.");
  std::uint64_t draw = 0;
  auto next = [&draw]() { return fill_random({reinterpret_cast<std::uint8_t*>(&draw), 8}); };
  std::uint64_t span = hi - lo;
  if (span == std::numeric_limits<std::uint64_t>::max()) {
    HB_TRY(next());
    return draw;
  }
  std::uint64_t range = span + 1;
  // Draws below 2^64 mod range would make the low results more likely than the high ones;
  // what is left is a whole number of ranges.
  std::uint64_t rejected_below = (0 - range) % range;
  do {
    HB_TRY(next());
  } while (draw < rejected_below);
  return lo + draw % range;
}

}  // namespace halcyonbay::platform::crypto
