/*
 * Wraps OpenSSL's X25519 for making key pairs and agreeing on secrets. Both ways of making a pair
 * end in from_private_key(), which derives the public half from the private bytes and keeps the
 * OpenSSL key that agree() later uses. A wrong key length or a refused agreement comes back as a
 * result, while failures to build OpenSSL's objects throw std::bad_alloc.
 */
#include "platform/noise/key_pair.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <new>

#include "platform/crypto/random.hpp"
#include "platform/noise/errors.hpp"

namespace halcyonbay::platform::noise {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

}  // namespace

Result<KeyPair> KeyPair::generate() {
  std::array<std::uint8_t, kKeyLen> secret{};
  if (auto filled = crypto::fill_random(secret); !filled) return filled.take_error();
  auto pair = from_private_key(secret);
  OPENSSL_cleanse(secret.data(), secret.size());
  return pair;
}

Result<KeyPair> KeyPair::from_private_key(crypto::ByteView private_key) {
  if (private_key.size() != kKeyLen) return fail("A private key must be 32 bytes long.");
  KeyPair pair;
  std::copy(private_key.begin(), private_key.end(), pair.private_key_.begin());
  pair.pkey_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(),
                                                private_key.size()),
                   PkeyFree{});
  std::size_t length = kKeyLen;
  // The length was checked above and X25519 accepts any 32 bytes as a private key, so a failure
  // here is taken as lack of memory.
  if (!pair.pkey_ ||
      EVP_PKEY_get_raw_public_key(pair.pkey_.get(), pair.public_key_.data(), &length) != 1 ||
      length != kKeyLen) {
    throw std::bad_alloc();
  }
  return pair;
}

// Each copy holds its own private_key_ array and wipes it here; the shared OpenSSL key is freed
// with its last owner.
KeyPair::~KeyPair() {
  OPENSSL_cleanse(private_key_.data(), private_key_.size());
}

Status KeyPair::agree(const PublicKey& peer,
                      std::array<std::uint8_t, kKeyLen>& shared_secret) const {
  std::unique_ptr<EVP_PKEY, PkeyFree> peer_key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(pkey_.get(), nullptr));
  if (!peer_key || !ctx) throw std::bad_alloc();
  std::size_t length = kKeyLen;
  // OpenSSL refuses an all-zero result, which is what a small-order peer key produces.
  if (EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer_key.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared_secret.data(), &length) != 1 || length != kKeyLen) {
    // OpenSSL's error queue belongs to the thread; leftover entries could be mistaken for the
    // failure of a later, unrelated call.
    ERR_clear_error();
    return fail(errors::kDh);
  }
  return {};
}

}  // namespace halcyonbay::platform::noise
