/*
 * Checks creating folders, with ordinary or private permissions, and listing them, whole or entry
 * by entry. Each test works in its own temporary folder and compares modes, entry kinds and error
 * codes with what the file system holds. Links are a recurring concern: a listing names them as
 * links, and a linked folder is not opened.
 */
#include "platform/fs/folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "support/temp_dir.hpp"

namespace halcyonbay::platform::fs {
namespace {

using test_support::TempDir;

TEST(CreateFolders, MakesEveryMissingAncestor) {
  TempDir dir;
  // The mask decides the resulting mode: 0777 without the bits of 022 is 0755. It belongs to the
  // whole process, so it is put back before any assertion can leave the test.
  mode_t old_mask = ::umask(022);
  auto made = create_folders(dir / "a/b/c");
  ::umask(old_mask);
  ASSERT_TRUE(made.ok()) << made.error().message;

  auto meta = metadata(dir / "a/b/c");
  ASSERT_TRUE(meta.ok());
  EXPECT_TRUE(meta->is_folder());
  EXPECT_EQ(meta->mode & 0777, 0755u);
  EXPECT_TRUE(create_folders(dir / "a/b/c").ok());   // already there
  EXPECT_TRUE(create_folders(dir / "a/x/y/").ok());  // trailing separator
  EXPECT_TRUE(metadata(dir / "a/x/y")->is_folder());
}

TEST(CreatePrivateFolder, MakesFoldersOnlyTheUserEntersAndClosesAnOpenOne) {
  TempDir dir;
  dir.mkdir("open");
  // Set explicitly, whatever the mask, so the folder starts out open to others and the call has to
  // tighten an existing mode from 0775 to 0700.
  std::filesystem::permissions(dir / "open", std::filesystem::perms(0775));
  mode_t old_mask = ::umask(022);
  auto made = create_private_folder(dir / "a/b");
  auto closed = create_private_folder(dir / "open");
  ::umask(old_mask);
  ASSERT_TRUE(made.ok()) << made.error().message;
  ASSERT_TRUE(closed.ok()) << closed.error().message;
  // The ancestor "a" was made along the way and must be as private as the folder asked for.
  for (const char* name : {"a", "a/b", "open"})
    EXPECT_EQ(metadata(dir / name)->mode & 0777, 0700u) << name;
  dir.write("file", "data");
  EXPECT_EQ(create_private_folder(dir / "file").error().code, EEXIST);
}

TEST(CreateFolders, FailsWhenAFileIsInTheWay) {
  TempDir dir;
  dir.write("a/file", "data");
  EXPECT_EQ(create_folders(dir / "a/file").error().code, EEXIST);
  // Here the file is an ancestor rather than the last name, so the code is ENOTDIR instead of the
  // EEXIST above.
  EXPECT_EQ(create_folders(dir / "a/file/sub").error().code, ENOTDIR);
  EXPECT_EQ(dir.read("a/file"), "data");
}

TEST(ListFolder, ReportsRawNamesAndOwnKinds) {
  TempDir dir;
  // Byte e9 would have to be followed by a continuation byte in UTF-8, and "-" is none. The name
  // must come back byte for byte.
  const std::string odd_name = "caf\xe9-latin1";  // not UTF-8
  dir.write("a.txt", "data");
  dir.write(odd_name, "data");
  dir.mkdir("sub");
  dir.write("sub/inner.txt", "not listed");
  dir.symlink("sub", "folder-link");
  dir.symlink("nowhere", "dangling");

  auto entries = list_folder(dir.path());
  ASSERT_TRUE(entries.ok()) << entries.error().message;
  // Folders are read in no promised order, so the entries are sorted by name before the
  // comparison.
  std::sort(entries->begin(), entries->end(),
            [](const auto& l, const auto& r) { return l.name < r.name; });
  std::vector<std::pair<std::string, FileKind>> seen;
  for (const auto& e : *entries)
    seen.emplace_back(e.name, e.kind);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, FileKind>>{
                      {"a.txt", FileKind::file},
                      {odd_name, FileKind::file},
                      {"dangling", FileKind::symlink},
                      {"folder-link", FileKind::symlink},
                      {"sub", FileKind::folder},
                  }));
}

TEST(ListFolder, RefusesALinkedFolderAndReadsLazily) {
  TempDir dir;
  dir.mkdir("sub");
  dir.symlink("sub", "folder-link");
  // The link leads to a real folder, yet the listing refuses it instead of following.
  EXPECT_EQ(list_folder(dir / "folder-link").error().code, ENOTDIR);
  EXPECT_TRUE(list_folder(dir / "missing").error().not_found());
  EXPECT_TRUE(list_folder(dir / "sub")->empty());

  for (int i = 0; i < 5; ++i)
    dir.write("many/" + std::to_string(i), "");
  auto reader = FolderReader::open(dir / "many");
  ASSERT_TRUE(reader.ok());
  int count = 0;
  // An empty optional marks the end and a failed result an error. Asserting first keeps a read
  // error from being dereferenced or taken for the end.
  for (;;) {
    auto entry = reader->next();
    ASSERT_TRUE(entry.ok());
    if (!*entry) break;
    ++count;
  }
  EXPECT_EQ(count, 5);
}

}  // namespace
}  // namespace halcyonbay::platform::fs
