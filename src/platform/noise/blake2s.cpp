/*
 * Computes BLAKE2s-256 with OpenSSL and builds HMAC on it, and Noise's two-output HKDF on the
 * HMAC. Every digest goes through a Hasher, and constructing one restarts the context its thread
 * shares, so a digest must be finished before the next begins. Buffers that held keys or values
 * derived from them are wiped before the functions return.
 */
#include "platform/noise/blake2s.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <new>

namespace halcyonbay::platform::noise {
namespace {

constexpr std::size_t kBlockLen = 64;

// Fetched once and kept for the life of the process. A failed fetch is kept too, as null, which
// the Hasher constructor tests for.
const EVP_MD* blake2s_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
  return md;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// One digest context per thread, restarted for every hash: a handshake hashes some seventy
// times, and a fresh context each time costs more than the hashing. Hashes never nest, so one
// suffices. Hashing fails only when OpenSSL cannot allocate.
class Hasher {
 public:
  Hasher() {
    thread_local std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    ctx_ = context.get();
    if (ctx_ == nullptr || blake2s_md() == nullptr ||
        EVP_DigestInit_ex(ctx_, blake2s_md(), nullptr) != 1)
      throw std::bad_alloc();
  }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void update(ByteView bytes) {
    // An empty view adds nothing to the digest and may hold a null pointer.
    if (!bytes.empty()) EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
  }
  HashOutput finish() {
    HashOutput out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, out.data(), &length);
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace

HashOutput blake2s(std::initializer_list<ByteView> pieces) {
  Hasher hasher;
  for (ByteView piece : pieces)
    hasher.update(piece);
  return hasher.finish();
}

HashOutput hmac_blake2s(ByteView key, std::initializer_list<ByteView> pieces) {
  std::array<std::uint8_t, kBlockLen> block{};
  HashOutput hashed_key{};
  // A key of up to 64 bytes is used as it is, padded with the zeros already in `block`; a longer
  // one is replaced by its 32-byte hash. `key` then points into `hashed_key`, which must outlive
  // the copy below.
  if (key.size() > kBlockLen) {
    hashed_key = blake2s({key});
    key = hashed_key;
  }
  std::copy(key.begin(), key.end(), block.begin());

  for (auto& b : block)
    b ^= 0x36;
  // The long key is hashed above and the outer hash comes after finish(), because either would
  // restart this digest's context.
  Hasher inner;
  inner.update(block);
  for (ByteView piece : pieces)
    inner.update(piece);
  HashOutput inner_digest = inner.finish();

  // Takes the inner pad off and puts the outer one on in one step: a key byte 0x01 is 0x37 by now,
  // and becomes 0x5d, which is 0x01 ^ 0x5c.
  for (auto& b : block)
    b ^= 0x36 ^ 0x5c;
  HashOutput out = blake2s({block, inner_digest});

  OPENSSL_cleanse(block.data(), block.size());
  OPENSSL_cleanse(hashed_key.data(), hashed_key.size());
  OPENSSL_cleanse(inner_digest.data(), inner_digest.size());
  return out;
}

HkdfOutputs::~HkdfOutputs() {
  OPENSSL_cleanse(first.data(), first.size());
  OPENSSL_cleanse(second.data(), second.size());
}

HkdfOutputs hkdf2(ByteView chaining_key, ByteView input_key_material) {
  HashOutput temp_key = hmac_blake2s(chaining_key, {input_key_material});
  const std::uint8_t one = 0x01, two = 0x02;
  HkdfOutputs out;
  out.first = hmac_blake2s(temp_key, {ByteView(&one, 1)});
  // The second output also hashes the first, so the first must be computed before it.
  out.second = hmac_blake2s(temp_key, {out.first, ByteView(&two, 1)});
  OPENSSL_cleanse(temp_key.data(), temp_key.size());
  return out;
}

}  // namespace halcyonbay::platform::noise
