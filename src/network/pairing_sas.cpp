#include "network/pairing_sas.hpp"

#include <span>

#include "platform/crypto/hex.hpp"
#include "platform/crypto/sha256.hpp"

namespace halcyonbay::network {

namespace {

namespace crypto = platform::crypto;

// 29 characters and the terminating NUL, which is hashed too. Every installation uses these bytes.
constexpr char kLabel[] = "halcyonbay-short-auth-string1";
static_assert(sizeof kLabel == 30);

}  // namespace

std::string pairing_sas(crypto::ByteView handshake_hash) {
  crypto::Sha256 hash;
  hash.update(std::span(reinterpret_cast<const std::uint8_t*>(kLabel), sizeof kLabel));
  hash.update(handshake_hash);
  const auto digest = hash.finish();
  std::string sas;
  for (std::size_t group = 0; group < 4; ++group) {
    if (group > 0) sas += '-';
    sas += crypto::to_hex_upper(crypto::ByteView(digest.data() + group * 2, 2));
  }
  return sas;
}

}  // namespace halcyonbay::network
