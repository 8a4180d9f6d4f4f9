/*
 * Builds an expiring six-digit pairing code from a drawn number.
 */
#include "models/command_results.hpp"

#include <string>

namespace halcyonbay::models {

PairingCode make_pairing_code(std::uint32_t drawn, std::int64_t now) {
  std::string digits = std::to_string(drawn % 1'000'000);
  // The modulo leaves at most six digits, so the padding count cannot wrap.
  return PairingCode{std::string(6 - digits.size(), '0') + digits,
                     now + PAIRING_CODE_LIFETIME_SECONDS};
}

}  // namespace halcyonbay::models
