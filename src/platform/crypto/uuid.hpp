#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace halcyonbay::platform::crypto {

// A random (version 4, RFC 4122 variant) UUID.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // 122 bits from the secure random source.
  static Result<Uuid> random();

  // Lower-case 8-4-4-4-12 form, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
  std::string hyphenated() const;
  // The same 32 lower-case hexadecimal digits without hyphens.
  std::string simple() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// Shorthand for Uuid::random() in its hyphenated form, the form identifiers are stored in.
Result<std::string> new_uuid_v4();

}  // namespace halcyonbay::platform::crypto
