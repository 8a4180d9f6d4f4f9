/*
 * Builds UUIDs by overwriting the fixed bits of sixteen random bytes and formats them as
 * hexadecimal text; when the random source fails, the caller gets its error instead of a UUID.
 */
#include "platform/crypto/uuid.hpp"

#include "platform/crypto/hex.hpp"
#include "platform/crypto/random.hpp"

namespace halcyonbay::platform::crypto {

Result<Uuid> Uuid::random() {
  Uuid uuid;
  HB_TRY(fill_random(uuid.bytes));
  // The masks keep the random low bits: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF in byte 8.
  uuid.bytes[6] = std::uint8_t((uuid.bytes[6] & 0x0f) | 0x40);  // version 4
  uuid.bytes[8] = std::uint8_t((uuid.bytes[8] & 0x3f) | 0x80);  // variant 10xx
  return uuid;
}

std::string Uuid::simple() const {
  return to_hex(bytes);
}

std::string Uuid::hyphenated() const {
  std::string digits = simple();
  return digits.substr(0, 8) + '-' + digits.substr(8, 4) + '-' + digits.substr(12, 4) + '-' +
         digits.substr(16, 4) + '-' + digits.substr(20);
}

Result<std::string> new_uuid_v4() {
  auto uuid = Uuid::random();
  if (!uuid) return uuid.take_error();
  return uuid->hyphenated();
}

}  // namespace halcyonbay::platform::crypto
