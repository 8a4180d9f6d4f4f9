#pragma once

#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "platform/noise/blake2s.hpp"
#include "platform/noise/cipher_state.hpp"

namespace halcyonbay::platform::noise {

// Noise's SymmetricState: the chaining key, the handshake hash and the handshake's cipher.
class SymmetricState {
 public:
  explicit SymmetricState(std::string_view protocol_name);
  SymmetricState(SymmetricState&&) noexcept = default;
  SymmetricState& operator=(SymmetricState&&) noexcept = default;
  ~SymmetricState();

  void mix_key(ByteView input_key_material);
  void mix_hash(ByteView data);
  bool has_key() const { return cipher_.has_key(); }

  // Encrypts (or copies, before the first key) into out and mixes the result into the hash.
  Result<std::size_t> encrypt_and_hash(ByteView plaintext, std::span<std::uint8_t> out);
  // Decrypts into out, which must not overlap the ciphertext, and mixes the ciphertext in.
  Result<std::size_t> decrypt_and_hash(ByteView ciphertext, std::span<std::uint8_t> out);

  // The two transport cipher states: initiator to responder, then responder to initiator.
  std::pair<CipherState, CipherState> split() const;

  const HashOutput& handshake_hash() const { return hash_; }

 private:
  HashOutput chaining_key_{};
  HashOutput hash_{};
  CipherState cipher_;
};

}  // namespace halcyonbay::platform::noise
