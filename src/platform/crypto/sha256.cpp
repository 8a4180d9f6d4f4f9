#include "platform/crypto/sha256.hpp"

#include <openssl/evp.h>

#include <new>

#include "platform/crypto/hex.hpp"

namespace halcyonbay::platform::crypto {
namespace {

// Fetched once: an implicit fetch on every initialisation costs a lookup per digest.
const EVP_MD* sha256_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  return md;
}

// The context cannot fail to start with a valid digest except for lack of memory.
void start(EVP_MD_CTX* ctx) {
  if (sha256_md() == nullptr || EVP_DigestInit_ex(ctx, sha256_md(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const {
  EVP_MD_CTX_free(ctx);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  start(ctx_.get());
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(ByteView bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length);
  start(ctx_.get());
  return digest;
}

Sha256Digest sha256(ByteView bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  if (sha256_md() == nullptr ||
      EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256_md(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  return digest;
}

std::string sha256_hex(ByteView bytes) {
  return to_hex(sha256(bytes));
}

}  // namespace halcyonbay::platform::crypto
