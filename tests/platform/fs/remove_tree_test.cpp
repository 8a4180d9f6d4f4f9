#include "platform/fs/remove_tree.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace halcyonbay::platform::fs {
namespace {

using test_support::TempDir;
namespace stdfs = std::filesystem;

// What lies outside the tree and must come through its removal untouched.
void write_outside(const TempDir& dir) {
  dir.write("outside/keep.txt", "precious");
  dir.write("outside/folder/inner.txt", "precious too");
}

void expect_outside_untouched(const TempDir& dir) {
  EXPECT_EQ(dir.read("outside/keep.txt"), "precious");
  EXPECT_EQ(dir.read("outside/folder/inner.txt"), "precious too");
}

// Every kind of entry goes, a link at any depth as the link itself, never what it leads to.
TEST(RemoveTree, RemovesEveryKindAndEachLinkAsALinkAtAnyDepth) {
  TempDir dir;
  write_outside(dir);
  dir.write("tree/a.txt", "a");
  dir.write("tree/sub/deep/more/c.txt", "c");
  dir.mkdir("tree/empty");
  dir.symlink(dir / "outside/folder", "tree/to-folder");
  dir.symlink(dir / "outside/keep.txt", "tree/sub/to-file");
  dir.symlink(dir / "outside/folder", "tree/sub/deep/more/to-folder");
  dir.symlink(dir / "outside", "tree/sub/deep/more/even/deeper/to-outside");
  dir.symlink("nowhere", "tree/sub/deep/dangling");
  ASSERT_EQ(::mkfifo((dir / "tree/sub/pipe").c_str(), 0600), 0);

  ASSERT_TRUE(remove_tree(dir / "tree").ok());

  EXPECT_FALSE(dir.exists("tree"));
  expect_outside_untouched(dir);
}

TEST(RemoveTree, RemovesWhatANameHoldsAndCountsNothingThereAsDone) {
  TempDir dir;
  write_outside(dir);
  dir.write("file.txt", "x");
  dir.symlink(dir / "outside/folder", "link-to-folder");
  dir.symlink(dir / "outside/keep.txt", "link-to-file");
  dir.write("spelled/as/a/folder.txt", "x");
  const std::vector<std::string> names = {"file.txt", "link-to-folder", "link-to-file",
                                          "spelled/", "missing",        "no/such/folder"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto removed = remove_tree(dir / name);
    EXPECT_TRUE(removed.ok()) << removed.error().message;
    EXPECT_FALSE(dir.exists(name));
  }
  expect_outside_untouched(dir);
}

// A folder of the tree is swapped for a link to a folder outside it, either after its holder
// was listed (before it is opened) or after its own entries were listed (before they are
// removed): the walk stays in the tree, and the link goes as a link.
TEST(RemoveTree, AFolderSwappedForALinkMidWalkNeverLeadsOutOfTheTree) {
  for (const std::string when : {"tree", "tree/sub"}) {
    SCOPED_TRACE("swapped once " + when + " was listed");
    TempDir dir;
    dir.write("outside/x", "precious");
    dir.write("outside/y", "precious too");
    dir.write("tree/sub/x", "x");
    dir.write("tree/sub/y", "y");
    bool swapped = false;
    auto swap = [&](const stdfs::path& folder) {
      if (folder != dir / when || swapped) return;
      swapped = true;
      stdfs::rename(dir / "tree/sub", dir / "moved");
      stdfs::create_directory_symlink(dir / "outside", dir / "tree/sub");
    };

    auto removed = detail::remove_tree(dir / "tree", swap);

    EXPECT_TRUE(swapped);
    EXPECT_TRUE(removed.ok()) << removed.error().message;
    EXPECT_FALSE(dir.exists("tree"));
    EXPECT_EQ(dir.read("outside/x"), "precious");
    EXPECT_EQ(dir.read("outside/y"), "precious too");
  }
}

}  // namespace
}  // namespace halcyonbay::platform::fs
