/*
 * Checks SHA-256 against known digests, both in one call and through the streaming hasher, which
 * takes pieces with update and yields the digest with finish. The streaming tests take their
 * expected digests from the same table as the one-shot test.
 */
#include "platform/crypto/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/hex.hpp"

namespace halcyonbay::platform::crypto {
namespace {

// Later tests pick table entries by position (0 is the empty message, 1 is "abc", 3 is the million
// letters), so reordering the table breaks them.
struct KnownAnswer {
  std::string input;
  std::string digest;
};

// FIPS 180-2 examples plus the empty message.
const KnownAnswer kKnownAnswers[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1'000'000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownAnswers) {
  for (const auto& known : kKnownAnswers) {
    // The failure text is cut to 16 characters, or the last entry would print a million.
    EXPECT_EQ(sha256_hex(as_bytes(known.input)), known.digest) << known.input.substr(0, 16);
    EXPECT_EQ(to_hex(sha256(as_bytes(known.input))), known.digest);
  }
}

TEST(Sha256, StreamingInAnyChunkSizeMatchesOneShot) {
  const auto& million = kKnownAnswers[3];
  // SHA-256 works on 64-byte blocks, so 63, 64 and 65 fall just short of, on and just past a
  // block; 65,519 is 1023 blocks and 47 bytes.
  for (std::size_t chunk : {1u, 3u, 7u, 63u, 64u, 65u, 1000u, 65'519u}) {
    Sha256 hasher;
    ByteView rest = as_bytes(million.input);
    while (!rest.empty()) {
      std::size_t take = std::min(chunk, rest.size());
      hasher.update(rest.first(take));
      hasher.update({});  // empty pieces change nothing
      rest = rest.subspan(take);
    }
    EXPECT_EQ(to_hex(hasher.finish()), million.digest) << "chunk " << chunk;
  }
}

TEST(Sha256, FinishStartsOverEmpty) {
  Sha256 hasher;
  hasher.update(as_bytes("abc"));
  EXPECT_EQ(to_hex(hasher.finish()), kKnownAnswers[1].digest);
  // Nothing was added since the last finish, so the digest of the empty message proves that no
  // state of "abc" remained.
  EXPECT_EQ(to_hex(hasher.finish()), kKnownAnswers[0].digest);
  Sha256 moved = std::move(hasher);
  moved.update(as_bytes("abc"));
  EXPECT_EQ(to_hex(moved.finish()), kKnownAnswers[1].digest);
}

}  // namespace
}  // namespace halcyonbay::platform::crypto
