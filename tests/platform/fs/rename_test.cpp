/*
 * Pins down how names are moved, linked and removed: a move that must not replace its target, one
 * that does, a second name for a file, and the removal of files, links and folders. Each test sets
 * up real entries in a temporary folder, makes the call and then looks at what the names hold,
 * since a refused call has to leave source and target as they were. Failures are mostly told apart
 * by their errno value.
 */
#include "platform/fs/rename.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/metadata.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::platform::fs {
namespace {

using test_support::TempDir;

TEST(RenameNoReplace, MovesIntoAFreeName) {
  TempDir dir;
  dir.write("a.part", "new data");
  dir.mkdir("fresh");

  auto renamed = rename_no_replace(dir / "a.part", dir / "fresh/a.txt");

  ASSERT_TRUE(renamed.ok()) << renamed.error().message;
  // The result carries an outcome of its own besides success or error, so both are checked.
  EXPECT_EQ(*renamed, ExclusiveRename::renamed);
  EXPECT_EQ(dir.read("fresh/a.txt"), "new data");
  EXPECT_FALSE(dir.exists("a.part"));
}

TEST(RenameNoReplace, RefusesAnExistingTargetAndTouchesNeither) {
  TempDir dir;
  dir.write("a.part", "new data");
  struct Case {
    const char* name;
    // A lambda without captures converts to this plain function pointer, which is why the folder
    // is passed as an argument.
    void (*make)(const TempDir&);
  };
  const Case cases[] = {
      {"file", [](const TempDir& d) { d.write("target", "precious"); }},
      {"empty file", [](const TempDir& d) { d.write("target", ""); }},
      {"folder", [](const TempDir& d) { d.mkdir("target"); }},
      {"dangling link", [](const TempDir& d) { d.symlink("nowhere", "target"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left under this name; a missing target is no error here, and a
    // link goes as a link.
    std::filesystem::remove_all(dir / "target");
    c.make(dir);
    // Read without following, because the dangling link leads to nothing whose metadata could be
    // read.
    auto before = metadata_nofollow(dir / "target");
    ASSERT_TRUE(before.ok());

    auto renamed = rename_no_replace(dir / "a.part", dir / "target");

    ASSERT_FALSE(renamed.ok());
    EXPECT_EQ(renamed.error().code, EEXIST);
    EXPECT_TRUE(renamed.error().exists());
    EXPECT_EQ(dir.read("a.part"), "new data");
    auto after = metadata_nofollow(dir / "target");
    ASSERT_TRUE(after.ok());
    // An unchanged inode and kind show that the entry made above still holds the name.
    EXPECT_EQ(after->inode, before->inode);
    EXPECT_EQ(after->kind, before->kind);
    // Size is compared for files only: 8 bytes for "precious" and 0 for the empty one.
    if (before->is_file()) {
      EXPECT_EQ(after->size, before->size);
    }
  }
}

TEST(RenameNoReplace, KeepsTheOldContentOfAnExistingFile) {
  TempDir dir;
  dir.write("a.part", "new data");
  dir.write("a.txt", "precious");

  auto renamed = rename_no_replace(dir / "a.part", dir / "a.txt");

  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(dir.read("a.txt"), "precious");
  EXPECT_EQ(dir.read("a.part"), "new data");
}

TEST(RenameNoReplace, ReportsOrdinaryFailuresAsErrors) {
  TempDir dir;
  dir.write("a.part", "x");

  auto missing_source = rename_no_replace(dir / "none.part", dir / "a.txt");
  ASSERT_FALSE(missing_source.ok());
  EXPECT_TRUE(missing_source.error().not_found());
  // The message is the system's wording followed by the error number, ENOENT being 2.
  EXPECT_EQ(missing_source.error().message, "No such file or directory (os error 2)");

  // The source exists this time, so ENOENT comes from the target's missing folder, which the call
  // does not make.
  auto missing_folder = rename_no_replace(dir / "a.part", dir / "no/such/a.txt");
  ASSERT_FALSE(missing_folder.ok());
  EXPECT_EQ(missing_folder.error().code, ENOENT);

  // A NUL byte would name another file; it fails before any call, and never as "unsupported".
  auto nul = rename_no_replace(dir / "a.part", dir / std::string("a\0b", 3));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().code, EINVAL);
  EXPECT_EQ(dir.read("a.part"), "x");
}

TEST(RenameNoReplace, ReportsACrossDeviceMoveAsAnError) {
  TempDir here;
  // /dev/shm is a tmpfs of its own on Linux; the test needs two file systems.
  struct stat shm;
  // The second file system must be a folder this process may write to; without one the test is
  // skipped, not failed.
  if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode) || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no writable /dev/shm";
  }
  auto here_meta = metadata(here.path());
  ASSERT_TRUE(here_meta.ok());
  // Equal device numbers mean a single file system, where the move would have no boundary to cross
  // and EXDEV could not be expected.
  if (here_meta->device == static_cast<std::uint64_t>(shm.st_dev)) {
    GTEST_SKIP() << "the temporary folder lives on /dev/shm";
  }
  TempDir there("exdev", "/dev/shm");
  here.write("a.part", "data");

  auto renamed = rename_no_replace(here / "a.part", there / "a.txt");

  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error().code, EXDEV);
  // The refused move must not fall back to copying: the data stays at the source and nothing
  // appears at the target.
  EXPECT_EQ(here.read("a.part"), "data");
  EXPECT_FALSE(there.exists("a.txt"));
}

TEST(RenameReplace, ReplacesTheTargetAtomically) {
  TempDir dir;
  dir.write("state.json.tmp", "new");
  dir.write("state.json", "old");

  ASSERT_TRUE(rename_replace(dir / "state.json.tmp", dir / "state.json").ok());

  EXPECT_EQ(dir.read("state.json"), "new");
  EXPECT_FALSE(dir.exists("state.json.tmp"));
  // The first call used up the source name, so the same call again finds nothing to move.
  EXPECT_EQ(rename_replace(dir / "state.json.tmp", dir / "state.json").error().code, ENOENT);
}

TEST(HardLink, GivesTheFileASecondName) {
  TempDir dir;
  dir.write("a.part", "data");

  ASSERT_TRUE(hard_link(dir / "a.part", dir / "a.txt").ok());

  auto first = metadata(dir / "a.part");
  auto second = metadata(dir / "a.txt");
  ASSERT_TRUE(first.ok() && second.ok());
  // Both names lead to one inode, so removing the first name below leaves the data readable
  // through the second.
  EXPECT_EQ(first->inode, second->inode);
  ASSERT_TRUE(remove_file(dir / "a.part").ok());
  EXPECT_EQ(dir.read("a.txt"), "data");
}

TEST(HardLink, RefusesAnExistingNameAndDoesNotFollowLinks) {
  TempDir dir;
  dir.write("a.part", "data");
  dir.write("a.txt", "precious");
  EXPECT_EQ(hard_link(dir / "a.part", dir / "a.txt").error().code, EEXIST);
  EXPECT_EQ(dir.read("a.txt"), "precious");

  // Linking a symbolic link names the link itself, even when it dangles.
  dir.symlink("nowhere", "link");
  ASSERT_TRUE(hard_link(dir / "link", dir / "link2").ok());
  // Followed, link2 would lead to nothing and give an error, so it is read as itself.
  auto meta = metadata_nofollow(dir / "link2");
  ASSERT_TRUE(meta.ok());
  EXPECT_TRUE(meta->is_symlink());
}

TEST(RemoveFile, RemovesALinkNotItsTarget) {
  TempDir dir;
  dir.write("a.txt", "data");
  dir.symlink("a.txt", "link");

  ASSERT_TRUE(remove_file(dir / "link").ok());

  EXPECT_FALSE(dir.exists("link"));
  EXPECT_EQ(dir.read("a.txt"), "data");
  EXPECT_TRUE(remove_file(dir / "link").error().not_found());
  dir.mkdir("sub");
  // A folder is refused by remove_file and stays in place for remove_folder, which gets it empty.
  EXPECT_FALSE(remove_file(dir / "sub").ok());
  EXPECT_TRUE(remove_folder(dir / "sub").ok());
}

}  // namespace
}  // namespace halcyonbay::platform::fs
