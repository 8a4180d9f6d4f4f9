/*
 * Encrypts and decrypts messages with ChaCha20-Poly1305 under one key and a counter nonce that the
 * object keeps itself. initialize_key sets the key and starts the counter at 0; each message that
 * succeeds then moves it on by one, so both ends must handle the same messages in the same order.
 * Before a key is set, both directions copy their input through with no tag. A message that fails
 * comes back as an error and leaves the counter where it was, while a key that cannot be set
 * throws.
 */
#include "platform/noise/cipher_state.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <limits>
#include <new>

#include "platform/noise/errors.hpp"

namespace halcyonbay::platform::noise {
namespace {

// Both directions refuse this value, so the counter stops here and never wraps to 0, which would
// use nonces a second time under the same key.
constexpr std::uint64_t kReservedNonce = std::numeric_limits<std::uint64_t>::max();

const EVP_CIPHER* chacha20_poly1305() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  return cipher;
}

}  // namespace

void CipherState::Free::operator()(evp_cipher_ctx_st* ctx) const {
  EVP_CIPHER_CTX_free(ctx);
}

CipherState::CipherState() = default;
// The move leaves `other` without a context, so its has_key_ must be cleared as well, or its next
// message would use a null one.
CipherState::CipherState(CipherState&& other) noexcept
    : ctx_(std::move(other.ctx_)), nonce_(other.nonce_), has_key_(other.has_key_) {
  other.has_key_ = false;
}
CipherState& CipherState::operator=(CipherState&& other) noexcept {
  ctx_ = std::move(other.ctx_);
  nonce_ = other.nonce_;
  has_key_ = other.has_key_;
  other.has_key_ = false;
  return *this;
}
// Freeing the context wipes the key schedule held inside it.
CipherState::~CipherState() = default;

void CipherState::initialize_key(std::span<const std::uint8_t, 32> key) {
  if (!ctx_) ctx_.reset(EVP_CIPHER_CTX_new());
  // Sets the cipher and key only; the nonce and the real direction are given for each message by
  // start(), so the 1 here is provisional. A context from an earlier key is used again.
  if (!ctx_ || chacha20_poly1305() == nullptr ||
      EVP_CipherInit_ex(ctx_.get(), chacha20_poly1305(), nullptr, key.data(), nullptr, 1) != 1) {
    throw std::bad_alloc();
  }
  has_key_ = true;
  nonce_ = 0;
}

bool CipherState::start(bool encrypting) {
  // The nonce is four zero bytes, then the counter with its lowest byte first: 258 (0x0102) puts 2
  // in iv[4] and 1 in iv[5].
  std::uint8_t iv[12] = {};
  for (int i = 0; i < 8; ++i)
    iv[4 + i] = std::uint8_t(nonce_ >> (8 * i));
  // The null cipher and key keep those set by initialize_key.
  return EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, iv, encrypting ? 1 : 0) == 1;
}

Result<std::size_t> CipherState::encrypt_with_ad(ByteView ad, ByteView plaintext,
                                                 std::span<std::uint8_t> out) {
  if (!has_key_) {
    if (out.size() < plaintext.size()) return fail(errors::kInput);
    // memmove, since `out` may overlap the input.
    if (!plaintext.empty()) std::memmove(out.data(), plaintext.data(), plaintext.size());
    return plaintext.size();
  }
  // OpenSSL takes lengths as int. The first test also keeps the sum in the second from wrapping.
  if (plaintext.size() > INT_MAX - kTagLen || out.size() < plaintext.size() + kTagLen)
    return fail(errors::kInput);
  if (nonce_ == kReservedNonce) return fail(errors::kNonceExhausted);

  int length = 0;
  int final_length = 0;
  // An update with no input would be taken as the end of the message, so empty parts are skipped.
  bool ok =
      start(true) &&
      (ad.empty() || EVP_CipherUpdate(ctx_.get(), nullptr, &length, ad.data(),
                                      static_cast<int>(ad.size())) == 1) &&
      (plaintext.empty() || EVP_CipherUpdate(ctx_.get(), out.data(), &length, plaintext.data(),
                                             static_cast<int>(plaintext.size())) == 1) &&
      EVP_CipherFinal_ex(ctx_.get(), out.data() + plaintext.size(), &final_length) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, kTagLen,
                          out.data() + plaintext.size()) == 1;
  if (!ok) {
    // OpenSSL's error queue belongs to the thread, and entries left in it could be taken for the
    // failure of a later call.
    ERR_clear_error();
    return fail(errors::kCipher);
  }
  ++nonce_;
  return plaintext.size() + kTagLen;
}

Result<std::size_t> CipherState::decrypt_with_ad(ByteView ad, ByteView ciphertext,
                                                 std::span<std::uint8_t> out) {
  if (!has_key_) {
    if (out.size() < ciphertext.size()) return fail(errors::kInput);
    if (!ciphertext.empty()) std::memmove(out.data(), ciphertext.data(), ciphertext.size());
    return ciphertext.size();
  }
  // Anything shorter than a tag cannot be a message, and the subtraction below would wrap. Exactly
  // a tag's length is an empty message.
  if (ciphertext.size() < kTagLen) return fail(errors::kDecrypt);
  std::size_t plaintext_size = ciphertext.size() - kTagLen;
  if (plaintext_size > INT_MAX || out.size() < plaintext_size) return fail(errors::kInput);
  if (nonce_ == kReservedNonce) return fail(errors::kNonceExhausted);

  // The tag is copied first so that out may be the ciphertext's own memory.
  std::uint8_t tag[kTagLen];
  std::memcpy(tag, ciphertext.data() + plaintext_size, kTagLen);
  int length = 0;
  int final_length = 0;
  // A failure up to here is the cipher's own, before the tag is compared, so it is reported apart
  // from a message that does not verify.
  bool started =
      start(false) &&
      (ad.empty() || EVP_CipherUpdate(ctx_.get(), nullptr, &length, ad.data(),
                                      static_cast<int>(ad.size())) == 1) &&
      (plaintext_size == 0 || EVP_CipherUpdate(ctx_.get(), out.data(), &length, ciphertext.data(),
                                               static_cast<int>(plaintext_size)) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, kTagLen, tag) == 1;
  if (!started) {
    ERR_clear_error();
    return fail(errors::kCipher);
  }
  // This is where the tag is compared, after the plaintext has already been written to `out`. On a
  // mismatch that text is unverified, so it is wiped; when decrypting in place, the ciphertext is
  // lost with it.
  if (EVP_CipherFinal_ex(ctx_.get(), out.data() + plaintext_size, &final_length) != 1) {
    ERR_clear_error();
    if (plaintext_size > 0) OPENSSL_cleanse(out.data(), plaintext_size);
    return fail(errors::kDecrypt);
  }
  // Reached only by a verified message, so a forged one does not use up the nonce the genuine one
  // needs.
  ++nonce_;
  return plaintext_size;
}

}  // namespace halcyonbay::platform::noise
