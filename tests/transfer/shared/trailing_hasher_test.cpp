#include "transfer/shared/trailing_hasher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/crypto/sha256.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::transfer {
namespace {

using platform::crypto::ByteView;

class TrailingHasherTest : public ::testing::Test {
 protected:
  TrailingHasherTest() { fd = ::open((dir / "growing").c_str(), O_RDWR | O_CREAT, 0600); }
  ~TrailingHasherTest() override { ::close(fd); }

  void append(const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    content += bytes;
  }

  test_support::TempDir dir;
  int fd = -1;
  std::string content;
};

// The writer announces pieces of every size, smaller and larger than a block, while the hasher
// trails behind; the digest is of the whole file.
TEST_F(TrailingHasherTest, TheDigestIsOfEverythingAnnounced) {
  TrailingHasher hasher(fd, 7);
  const std::size_t pieces[] = {1, 6, 7, 8, 0, 50, 3};
  for (std::size_t size : pieces) {
    append(std::string(size, static_cast<char>('a' + content.size() % 26)));
    hasher.written(content.size());
  }
  auto digest = hasher.finish();
  ASSERT_TRUE(digest.ok()) << digest.error().message;
  EXPECT_EQ(*digest, platform::crypto::sha256(ByteView(
                         reinterpret_cast<const std::uint8_t*>(content.data()), content.size())));
}

// Given the digest state of a prefix, it reads only what follows: a prefix that differs on disk
// from the state it was given does not enter the digest.
TEST_F(TrailingHasherTest, GoesOnFromTheStateOfAPrefixWithoutReadingIt) {
  const std::string prefix = "the saved prefix";
  append(std::string(prefix.size(), '#'));
  platform::crypto::Sha256 start;
  start.update(ByteView(reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size()));
  TrailingHasher hasher(fd, 5, std::move(start), prefix.size());
  append("and what came after it");
  hasher.written(content.size());
  auto digest = hasher.finish();
  ASSERT_TRUE(digest.ok()) << digest.error().message;
  const std::string expected = prefix + content.substr(prefix.size());
  EXPECT_EQ(*digest, platform::crypto::sha256(ByteView(
                         reinterpret_cast<const std::uint8_t*>(expected.data()), expected.size())));
}

TEST_F(TrailingHasherTest, AFileShorterThanAnnouncedIsAnInputOutputError) {
  append("only ten b");
  TrailingHasher hasher(fd, 4);
  hasher.written(12);
  auto digest = hasher.finish();
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error().code, EIO);
}

TEST_F(TrailingHasherTest, NothingAnnouncedIsTheDigestOfNothing) {
  TrailingHasher hasher(fd, 4);
  auto digest = hasher.finish();
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(*digest, platform::crypto::sha256(ByteView()));
}

}  // namespace
}  // namespace halcyonbay::transfer
