#include "network/discovery_token.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "platform/crypto/base64.hpp"
#include "platform/crypto/hex.hpp"
#include "platform/crypto/sha256.hpp"

namespace halcyonbay::network {

namespace {

namespace crypto = platform::crypto;

// 35 characters and the terminating NUL, which is hashed too. Every installation uses these bytes.
constexpr char kLabel[] = "halcyonbay-discovery-token-label-v1";
static_assert(sizeof kLabel == 36);

}  // namespace

std::optional<std::string> discovery_token(const state::LocalIdentity& identity,
                                           const models::PairedDevice& peer,
                                           std::string_view session_id) {
  auto peer_key = crypto::base64_decode(peer.public_key);
  if (!peer_key) return std::nullopt;
  crypto::ByteView own(identity.public_key);
  crypto::ByteView other(*peer_key);
  // Bytewise order, a prefix first; equal keys put this device's first.
  if (std::lexicographical_compare(other.begin(), other.end(), own.begin(), own.end())) {
    std::swap(own, other);
  }
  crypto::Sha256 hash;
  hash.update(std::span(reinterpret_cast<const std::uint8_t*>(kLabel), sizeof kLabel));
  hash.update(own);
  hash.update(other);
  hash.update(crypto::as_bytes(session_id));
  const auto digest = hash.finish();
  return crypto::to_hex(crypto::ByteView(digest.data(), DISCOVERY_TOKEN_BYTES));
}

}  // namespace halcyonbay::network
