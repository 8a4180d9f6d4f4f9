#pragma once

#include <string>
#include <string_view>

namespace halcyonbay::platform::unicode {

// The key under which two names collide on a case-insensitive, normalisation-insensitive file
// system: the NFC form of `name` with every character replaced by its full lower-case mapping.
// "Café" in NFC and "café" in NFD have the same key.
std::string comparison_key(std::string_view name);

}  // namespace halcyonbay::platform::unicode
