/*
 * Checks metadata read by path, by path without following links, and through an open descriptor,
 * and the free space reported for a path. Each test makes its own temporary folder, puts known
 * entries in it and compares the answers with them or with each other.
 */
#include "platform/fs/metadata.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fs/file.hpp"
#include "platform/fs/space.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::platform::fs {
namespace {

using test_support::TempDir;

TEST(Metadata, TellsKindsApartWithoutFollowingLinks) {
  TempDir dir;
  dir.write("a.txt", "12345");
  dir.mkdir("sub");
  dir.symlink("a.txt", "link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  struct Case {
    const char* name;
    FileKind own;
    FileKind followed;
  };
  for (const Case& c : {Case{"a.txt", FileKind::file, FileKind::file},
                        Case{"sub", FileKind::folder, FileKind::folder},
                        Case{"link", FileKind::symlink, FileKind::file},
                        Case{"pipe", FileKind::other, FileKind::other}}) {
    SCOPED_TRACE(c.name);
    // Only the link separates the two calls: it is a symlink when read itself and a file when
    // followed.
    auto own = metadata_nofollow(dir / c.name);
    auto followed = metadata(dir / c.name);
    ASSERT_TRUE(own.ok() && followed.ok());
    EXPECT_EQ(own->kind, c.own);
    EXPECT_EQ(followed->kind, c.followed);
  }
  EXPECT_EQ(metadata(dir / "link")->size, 5u);
  // The inode shows which entry was read: a followed link shares that of a.txt, while the link
  // itself has its own.
  EXPECT_EQ(metadata(dir / "link")->inode, metadata(dir / "a.txt")->inode);
  EXPECT_NE(metadata_nofollow(dir / "link")->inode, metadata(dir / "a.txt")->inode);
  EXPECT_TRUE(metadata_nofollow(dir / "missing").error().not_found());
}

TEST(Metadata, AgreesBetweenPathAndDescriptor) {
  TempDir dir;
  auto path = dir.write("a.txt", "data");
  auto file = File::open_read_nofollow(path);
  ASSERT_TRUE(file.ok());
  auto by_fd = file->metadata();
  auto by_path = metadata_nofollow(path);
  ASSERT_TRUE(by_fd.ok() && by_path.ok());
  // Device and inode together identify one file; inode numbers alone can repeat across file
  // systems.
  EXPECT_EQ(by_fd->device, by_path->device);
  EXPECT_EQ(by_fd->inode, by_path->inode);
  EXPECT_EQ(by_fd->size, 4u);
  EXPECT_EQ(by_fd->modified_ns, by_path->modified_ns);
  EXPECT_EQ(by_fd->mode, by_path->mode);
}

TEST(Metadata, ModificationTimeKeepsItsNanoseconds) {
  TempDir dir;
  auto path = dir.write("a.txt", "data");
  struct Case {
    time_t seconds;
    long nanos;
  };
  // A time before 1970 still adds its nanoseconds forwards: -2 s with 500'000'000 ns is
  // -1'500'000'000.
  for (const Case& c : {Case{1'700'000'000, 123'456'789}, Case{1'700'000'000, 1},
                        Case{0, 999'999'999}, Case{-2, 500'000'000}}) {
    SCOPED_TRACE(c.seconds);
    // The first entry is the access time, the second the modification time that is read back
    // below.
    timespec times[2] = {{c.seconds, c.nanos}, {c.seconds, c.nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto meta = metadata_nofollow(path);
    ASSERT_TRUE(meta.ok());
    EXPECT_EQ(meta->modified_ns, static_cast<std::int64_t>(c.seconds) * 1'000'000'000 + c.nanos);
  }
}

TEST(AvailableSpace, AsksTheFileSystemOfThePath) {
  TempDir dir;
  auto space = available_space(dir.path());
  ASSERT_TRUE(space.ok()) << space.error().message;
  EXPECT_GT(*space, 0u);
  EXPECT_TRUE(available_space(dir / "missing").error().not_found());
  // The explicit length keeps the NUL and the x; cut at the NUL, the path would be just /tmp.
  EXPECT_EQ(available_space(std::string("/tmp\0x", 6)).error().code, EINVAL);
}

}  // namespace
}  // namespace halcyonbay::platform::fs
