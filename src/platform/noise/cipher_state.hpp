#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "common/result.hpp"
#include "platform/crypto/bytes.hpp"

struct evp_cipher_ctx_st;

namespace halcyonbay::platform::noise {

using crypto::ByteView;

inline constexpr std::size_t kTagLen = 16;

// Noise's CipherState for ChaChaPoly: a key (or none) and a 64-bit nonce counter. The key lives
// only inside one OpenSSL context that every message reuses; each message re-initialises just
// the nonce, 32 zero bits followed by the counter in little-endian order.
class CipherState {
 public:
  CipherState();
  CipherState(CipherState&&) noexcept;
  CipherState& operator=(CipherState&&) noexcept;
  ~CipherState();

  void initialize_key(std::span<const std::uint8_t, 32> key);
  bool has_key() const { return has_key_; }
  std::uint64_t nonce() const { return nonce_; }
  void set_nonce(std::uint64_t nonce) { nonce_ = nonce; }

  // Writes the ciphertext and tag (plaintext size + 16 bytes) into out, which must hold them,
  // and returns their length; without a key, copies the plaintext. The nonce advances only on
  // success. out may be the same memory as plaintext, but must not overlap it otherwise.
  Result<std::size_t> encrypt_with_ad(ByteView ad, ByteView plaintext, std::span<std::uint8_t> out);
  // The inverse; out needs ciphertext size - 16 bytes. On failure out is wiped and the nonce
  // stays, so a later genuine message still decrypts.
  Result<std::size_t> decrypt_with_ad(ByteView ad, ByteView ciphertext,
                                      std::span<std::uint8_t> out);

 private:
  struct Free {
    void operator()(evp_cipher_ctx_st* ctx) const;
  };
  bool start(bool encrypting);

  std::unique_ptr<evp_cipher_ctx_st, Free> ctx_;
  std::uint64_t nonce_ = 0;
  bool has_key_ = false;
};

}  // namespace halcyonbay::platform::noise
