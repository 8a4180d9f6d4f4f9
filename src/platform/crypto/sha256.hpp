#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/crypto/bytes.hpp"

struct evp_md_ctx_st;

namespace halcyonbay::platform::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Streaming SHA-256: feed any number of pieces, then take the digest once.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(ByteView bytes);
  // Returns the digest of everything fed so far and starts over empty.
  Sha256Digest finish();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

Sha256Digest sha256(ByteView bytes);

// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(ByteView bytes);

}  // namespace halcyonbay::platform::crypto
