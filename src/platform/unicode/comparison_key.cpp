/*
 * Normalizes first and lower-cases second, so canonically equivalent spellings reach the case
 * mapping identical.
 */
#include "platform/unicode/comparison_key.hpp"

#include "platform/unicode/case_mapping.hpp"
#include "platform/unicode/nfc.hpp"

namespace halcyonbay::platform::unicode {

std::string comparison_key(std::string_view name) {
  return to_lower(nfc(name));
}

}  // namespace halcyonbay::platform::unicode
