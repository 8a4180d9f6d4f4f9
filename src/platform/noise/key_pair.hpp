#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "common/result.hpp"
#include "platform/crypto/bytes.hpp"

struct evp_pkey_st;

namespace halcyonbay::platform::noise {

inline constexpr std::size_t kKeyLen = 32;
using PublicKey = std::array<std::uint8_t, kKeyLen>;

// An X25519 key pair. The private key is wiped when the last copy goes; the OpenSSL key object
// built from it is shared between copies so each key agreement skips re-deriving it.
class KeyPair {
 public:
  // A fresh pair: 32 private-key bytes from the secure random source.
  static Result<KeyPair> generate();
  // The pair of a stored private key, which must be 32 bytes.
  static Result<KeyPair> from_private_key(crypto::ByteView private_key);

  KeyPair(const KeyPair&) = default;
  KeyPair& operator=(const KeyPair&) = default;
  ~KeyPair();

  const PublicKey& public_key() const { return public_key_; }
  // The raw private key, for storing it in the credential store; never log or show it.
  crypto::ByteView private_key() const { return private_key_; }

  // The shared secret X25519(private key, peer); fails for a peer key of small order.
  Status agree(const PublicKey& peer, std::array<std::uint8_t, kKeyLen>& shared_secret) const;

 private:
  KeyPair() = default;

  std::array<std::uint8_t, kKeyLen> private_key_{};
  PublicKey public_key_{};
  std::shared_ptr<evp_pkey_st> pkey_;
};

}  // namespace halcyonbay::platform::noise
