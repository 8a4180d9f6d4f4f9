/*
 * Keeps the running hash and chaining key that tie the messages of a handshake together. Each
 * encryption or decryption passes the hash so far as associated data and then adds the ciphertext
 * to it, while each key agreement result replaces both the chaining key and the cipher key. Sides
 * whose hashes or keys have drifted apart therefore fail at the next tag.
 */
#include "platform/noise/symmetric_state.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace halcyonbay::platform::noise {

SymmetricState::SymmetricState(std::string_view protocol_name) {
  // A name that fits the hash length is used as it is, zero-padded; a longer one is hashed.
  if (protocol_name.size() <= kHashLen) {
    std::copy(protocol_name.begin(), protocol_name.end(), hash_.begin());
  } else {
    hash_ = blake2s({crypto::as_bytes(protocol_name)});
  }
  chaining_key_ = hash_;
}

SymmetricState::~SymmetricState() {
  OPENSSL_cleanse(chaining_key_.data(), chaining_key_.size());
  OPENSSL_cleanse(hash_.data(), hash_.size());
}

void SymmetricState::mix_key(ByteView input_key_material) {
  HkdfOutputs outputs = hkdf2(chaining_key_, input_key_material);
  chaining_key_ = outputs.first;
  cipher_.initialize_key(outputs.second);
}

void SymmetricState::mix_hash(ByteView data) {
  hash_ = blake2s({hash_, data});
}

Result<std::size_t> SymmetricState::encrypt_and_hash(ByteView plaintext,
                                                     std::span<std::uint8_t> out) {
  auto written = cipher_.encrypt_with_ad(hash_, plaintext, out);
  if (written) mix_hash(out.first(*written));
  return written;
}

Result<std::size_t> SymmetricState::decrypt_and_hash(ByteView ciphertext,
                                                     std::span<std::uint8_t> out) {
  auto written = cipher_.decrypt_with_ad(hash_, ciphertext, out);
  // The ciphertext is read after out has been written, so overlapping buffers would put altered
  // bytes into the hash.
  if (written) mix_hash(ciphertext);
  return written;
}

std::pair<CipherState, CipherState> SymmetricState::split() const {
  HkdfOutputs outputs = hkdf2(chaining_key_, {});
  std::pair<CipherState, CipherState> ciphers;
  ciphers.first.initialize_key(outputs.first);
  ciphers.second.initialize_key(outputs.second);
  return ciphers;
}

}  // namespace halcyonbay::platform::noise
