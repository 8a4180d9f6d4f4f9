/*
 * Checks that hash_file returns the SHA-256 of a regular file of the expected size, and fails if
 * the file is not that or changes while it is read. The callback passed in runs before each read,
 * so the tests use it to count reads, to alter the file at a known moment and to stop the work.
 * The multi-read tests run with both a small and a large read count, because the two are hashed in
 * different ways but must behave the same.
 */
#include "integrity/hash_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/crypto/sha256.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::integrity {
namespace {

using test_support::TempDir;

// Hashes the whole content in one call, giving a reference that does not depend on how hash_file
// splits its reads.
std::string sha_of(const std::string& content) {
  return platform::crypto::sha256_hex(platform::crypto::as_bytes(content));
}

// Content spanning several reads, so that a change can land between two of them.
// Content that takes `reads` reads with data, the last one short.
std::string content_of_reads(std::size_t reads) {
  // For 3 reads this is two full reads and 123 bytes. The short tail makes sure the last data read
  // does not fill its buffer.
  std::string content((reads - 1) * HASH_READ_BYTES + 123, '\0');
  // The byte pattern repeats every 251 bytes, which does not divide a 1 MiB read evenly, so
  // neighbouring blocks differ and a block hashed twice or out of order would change the digest.
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 31 % 251);
  return content;
}

// Small files are read and hashed in turn, large ones with the next read beside the hashing: the
// checks must come out the same.
constexpr std::size_t kReadCounts[] = {3, 10};

// ASSERT macros need a function returning void, and a failure leaves only this helper; the hashing
// that called it goes on.
void append(const std::filesystem::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

void set_mtime(const std::filesystem::path& path, long seconds) {
  // The first entry is the access time and the second the modification time; both get whole
  // seconds.
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(HashFile, DigestsEmptyAndMultiReadFiles) {
  TempDir dir;
  auto empty = dir.write("empty", "");
  int checks = 0;
  auto digest = hash_file(empty, 0, [&]() -> Status {
    ++checks;
    return {};
  });
  ASSERT_TRUE(digest.ok()) << digest.error().message;
  // This is the well-known SHA-256 of empty input, so an empty file is a valid file and not an
  // error.
  EXPECT_EQ(*digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(checks, 1);  // one read that finds the end

  for (std::size_t reads : kReadCounts) {
    const std::string content = content_of_reads(reads);
    auto big = dir.write("big", content);
    // The counter is shared with the empty-file case and the previous round, so it starts again
    // here. With 3 data reads it must end at 4, with 10 at 11.
    checks = 0;
    digest = hash_file(big, content.size(), [&]() -> Status {
      ++checks;
      return {};
    });
    ASSERT_TRUE(digest.ok()) << digest.error().message;
    EXPECT_EQ(*digest, sha_of(content)) << reads;
    // The reads with data and the one that finds the end.
    EXPECT_EQ(checks, static_cast<int>(reads) + 1) << reads;
  }
}

TEST(HashFile, RefusesWhatIsNotTheExpectedRegularFile) {
  TempDir dir;
  auto file = dir.write("file.txt", "hello");
  dir.symlink("file.txt", "link");
  dir.mkdir("folder");
  const std::string blocked = "Pre-transfer checks need attention: ";
  // "hello" has 5 bytes, so 4 and 6 miss the size on either side. The link is given 5, its
  // target's true size, so that only its being a link can cause the refusal.
  const struct {
    std::filesystem::path path;
    std::uint64_t expected;
    std::string error;
  } cases[] = {
      {file, 4, "File changed before verification: " + file.string()},
      {file, 6, "File changed before verification: " + file.string()},
      {dir / "link", 5, blocked + "Unsafe file/link at " + (dir / "link").string()},
      {dir / "folder", 0, blocked + "Unsafe file/link at " + (dir / "folder").string()},
      {dir / "missing", 0,
       "Cannot verify " + (dir / "missing").string() + ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    int reads = 0;
    auto digest = hash_file(c.path, c.expected, [&]() -> Status {
      ++reads;
      return {};
    });
    ASSERT_FALSE(digest.ok()) << c.path;
    EXPECT_EQ(digest.error().message, c.error);
    // The callback runs before a read, so a count of zero proves the refusal came before any
    // content was read.
    EXPECT_EQ(reads, 0) << "nothing is read of " << c.path;
  }
}

TEST(HashFile, FailsWhenTheFileChangesBetweenReads) {
  for (std::size_t read_count : kReadCounts) {
    const std::string content = content_of_reads(read_count);
    // Each change comes once the first block has been read. Shrinking leaves 5 bytes for the
    // second read. The rewrite alters bytes already read and keeps the size, so later reads cannot
    // reveal it. The replacement has equal content and size, and a descriptor already open would
    // still see the old file.
    const struct {
      const char* name;
      std::function<void(const std::filesystem::path&)> change;
      const char* error;  // nullptr: "File changed during verification: {path}"
    } cases[] = {
        {"grows", [](const auto& p) { append(p, std::string(HASH_READ_BYTES, 'x')); },
         "File grew during verification"},
        {"grows by one byte", [](const auto& p) { append(p, "x"); },
         "File grew during verification"},
        {"shrinks", [](const auto& p) { std::filesystem::resize_file(p, HASH_READ_BYTES + 5); },
         nullptr},
        {"rewritten in place with the same size",
         [&](const auto& p) {
           int fd = ::open(p.c_str(), O_WRONLY);
           ASSERT_EQ(::pwrite(fd, "zz", 2, 0), 2);
           ::close(fd);
           // A time far from the starting one makes the rewrite visible even where the clock is
           // too coarse to tell two close writes apart.
           set_mtime(p, 1'000'000'000);
         },
         nullptr},
        {"replaced by another file under its name",
         [&](const auto& p) {
           auto other = p.parent_path() / "other";
           std::FILE* f = std::fopen(other.c_str(), "wb");
           std::fwrite(content.data(), 1, content.size(), f);
           std::fclose(f);
           std::filesystem::rename(other, p);
         },
         nullptr},
    };
    for (const auto& c : cases) {
      // Every case damages its file, so each gets a new directory and a fresh copy.
      TempDir dir;
      auto path = dir.write("data", content);
      // A fixed starting time, different from the one the rewrite case sets later.
      set_mtime(path, 1'500'000'000);
      int reads = 0;
      auto digest = hash_file(path, content.size(), [&]() -> Status {
        // Equality, not "at least", makes the change happen exactly once, however many reads
        // follow.
        if (++reads == 2) c.change(path);  // after the first 1 MiB was hashed
        return {};
      });
      ASSERT_FALSE(digest.ok()) << c.name;
      EXPECT_EQ(digest.error().message, c.error
                                            ? std::string(c.error)
                                            : "File changed during verification: " + path.string())
          << c.name << ", " << read_count << " reads";
    }
  }
}

TEST(HashFile, StopsAtTheCheckBeforeTheNextRead) {
  for (std::size_t read_count : kReadCounts) {
    TempDir dir;
    const std::string content = content_of_reads(read_count);
    auto path = dir.write("data", content);
    int reads = 0;
    auto digest = hash_file(path, content.size(), [&]() -> Status {
      // The callback's own error must come back unchanged. A count that stays at 2 shows that no
      // further read is asked for, also with 10 reads, where reading runs beside the hashing.
      if (++reads == 2) return fail("Verification stopped");
      return {};
    });
    ASSERT_FALSE(digest.ok());
    EXPECT_EQ(digest.error().message, "Verification stopped");
    EXPECT_EQ(reads, 2) << read_count;
  }
}

}  // namespace
}  // namespace halcyonbay::integrity
