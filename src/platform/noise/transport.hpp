#pragma once

#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "platform/crypto/bytes.hpp"
#include "platform/noise/cipher_state.hpp"

namespace halcyonbay::platform::noise {

// Noise limits every message, handshake or transport, to 65,535 bytes.
inline constexpr std::size_t kMaxMessageLen = 65535;
inline constexpr std::size_t kMaxPlaintextLen = kMaxMessageLen - kTagLen;

// The two directions of a finished handshake. Messages must be decrypted in the order they were
// encrypted: a replayed, reordered or damaged message fails with "decrypt error" and leaves the
// receiving nonce where it was.
class Transport {
 public:
  Transport(CipherState sending, CipherState receiving);

  // The message for a plaintext of at most 65,519 bytes: ciphertext and 16-byte tag.
  Result<crypto::Bytes> encrypt(crypto::ByteView plaintext);
  // As encrypt, into out (at least plaintext size + 16 bytes); returns the message length.
  Result<std::size_t> encrypt_into(crypto::ByteView plaintext, std::span<std::uint8_t> out);

  // The plaintext of a message of at most 65,535 bytes.
  Result<crypto::Bytes> decrypt(crypto::ByteView message);
  // As decrypt, into out (at least message size - 16 bytes, may be the message's own memory);
  // returns the plaintext length.
  Result<std::size_t> decrypt_into(crypto::ByteView message, std::span<std::uint8_t> out);

  std::uint64_t sending_nonce() const { return sending_.nonce(); }
  std::uint64_t receiving_nonce() const { return receiving_.nonce(); }

 private:
  CipherState sending_;
  CipherState receiving_;
};

}  // namespace halcyonbay::platform::noise
