/*
 * Checks the scan that turns selected paths into a list of entries, each with its place on disk, a
 * path relative to the selection, a size and a folder flag. Paths start with the last component of
 * the selected item. Links found inside a selected folder are followed only to regular files
 * within it; the others are reported with a reason. An item that cannot be used fails the whole
 * scan, so a caller never gets part of a list.
 */
#include "transfer/shared/source_scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/file_permissions.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::transfer {
namespace {

using test_support::TempDir;

// Keeps the order of the scan, which the order checks rely on.
std::vector<std::string> relative_paths(const SourceScan& scan) {
  std::vector<std::string> paths;
  for (const auto& e : scan.entries)
    paths.push_back(e.relative_path);
  return paths;
}

// The pointer leads into `scan` and is good only while that lives unchanged. It is null when
// nothing matches, and the first match when two entries share a path, as two selected files of one
// name do.
const SourceEntry* find(const SourceScan& scan, const std::string& relative) {
  for (const auto& e : scan.entries) {
    if (e.relative_path == relative) return &e;
  }
  return nullptr;
}

// Trailing slashes and a trailing "." are passed over, but a path ending in ".." gives no name.
// The empty answers for "/" and ".." go with the scan's refusal "has no usable name".
TEST(LastComponent, NamesWhatASelectedPathEndsIn) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/a/b/report.pdf", "report.pdf"},
      {"/a/b/", "b"},
      {"/a/b/.", "b"},
      {"/a//b", "b"},
      {"b", "b"},
      {"/", ""},
      {"", ""},
      {"/a/..", ""},
      {".", ""},
      {"./", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(last_component(c.path), c.name) << c.path;
}

TEST(ScanSources, ListsSelectedFilesAndFoldersInOrderFolderFirst) {
  TempDir dir;
  dir.write("a/b/report.pdf", "12345");
  dir.write("a/b/sub/deep.txt", "xy");
  dir.mkdir("a/b/empty");
  dir.write("other/report.pdf", "1");
  auto scan = scan_sources_with_report({(dir / "a/b/report.pdf").string(), (dir / "a/b").string(),
                                        (dir / "other/report.pdf").string()});
  ASSERT_TRUE(scan.ok()) << scan.error().message;

  // One for the first file, five for the folder (b, b/report.pdf, b/sub, b/sub/deep.txt, b/empty)
  // and one for the last file. The first report.pdf is listed twice, once on its own and once
  // within b.
  ASSERT_EQ(scan->entries.size(), 7u);
  EXPECT_EQ(scan->entries[0], (SourceEntry{dir / "a/b/report.pdf", "report.pdf", 5, false}));
  EXPECT_EQ(scan->entries[1], (SourceEntry{dir / "a/b", "b", 0, true}));
  // Two selected files with one name are both kept.
  EXPECT_EQ(scan->entries[6], (SourceEntry{dir / "other/report.pdf", "report.pdf", 1, false}));
  // Each folder comes before its contents; siblings keep the file system's order.
  auto paths = relative_paths(*scan);
  // Gives a path's position in the list, or the list's length when it is absent.
  auto at = [&](const std::string& p) {
    return std::find(paths.begin(), paths.end(), p) - paths.begin();
  };
  EXPECT_LT(at("b/sub"), at("b/sub/deep.txt"));
  EXPECT_EQ(find(*scan, "b/sub/deep.txt")->source_path, dir / "a/b/sub/deep.txt");
  EXPECT_EQ(find(*scan, "b/sub/deep.txt")->size, 2u);
  EXPECT_TRUE(find(*scan, "b/empty")->directory);
  EXPECT_TRUE(scan->skipped_links.empty());
  EXPECT_EQ(scan->linked_files, 0u);
}

TEST(ScanSources, FollowsLinksOnlyToFilesInsideTheSelectedFolder) {
  TempDir dir;
  dir.write("sel/target.txt", "inside!");
  dir.write("sel/sub/x.txt", "x");
  dir.write("outside.txt", "out");
  dir.symlink("target.txt", "sel/to-file");
  dir.symlink("../outside.txt", "sel/to-outside");
  dir.symlink("missing.txt", "sel/dangling");
  dir.symlink("sub", "sel/to-folder");
  // Opening a pipe for reading normally blocks until a writer comes, so the scan has to tell it by
  // its type.
  ASSERT_EQ(::mkfifo((dir / "sel/pipe").c_str(), 0600), 0);
  dir.symlink("pipe", "sel/to-pipe");

  auto scan = scan_sources_with_report({(dir / "sel").string()});
  ASSERT_TRUE(scan.ok()) << scan.error().message;

  const SourceEntry* linked = find(*scan, "sel/to-file");
  ASSERT_NE(linked, nullptr);
  // A followed link keeps its own name as the relative path but is read from the resolved target.
  // The test resolves its side too, since the temporary directory may itself lie behind a link.
  EXPECT_EQ(linked->source_path, std::filesystem::canonical(dir / "sel/target.txt"));
  EXPECT_EQ(linked->size, 7u);
  EXPECT_EQ(scan->linked_files, 1u);
  EXPECT_EQ(find(*scan, "sel/pipe"), nullptr);  // neither an entry nor a skipped link

  // Sorted because the order of a folder's items is up to the file system.
  std::vector<std::string> skipped = scan->skipped_links;
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, (std::vector<std::string>{
                         "sel/dangling · broken link (No such file or directory (os error 2))",
                         "sel/to-folder · linked folder",
                         "sel/to-outside · target is outside the selected folder",
                         "sel/to-pipe · unsupported link target",
                     }));
  // A linked folder is not walked under the link's name; x.txt is reached through sel/sub only.
  EXPECT_EQ(find(*scan, "sel/to-folder/x.txt"), nullptr);
}

// The path of sel-other begins with the very characters of sel, so a plain string prefix test
// would take the target for an inside one. Paths have to be compared component by component.
TEST(ScanSources, TreatsASiblingWithACommonPrefixAsOutside) {
  TempDir dir;
  dir.write("sel-other/f.txt", "f");
  dir.mkdir("sel");
  dir.symlink("../sel-other/f.txt", "sel/link");
  auto scan = scan_sources_with_report({(dir / "sel").string()});
  ASSERT_TRUE(scan.ok());
  EXPECT_EQ(scan->skipped_links,
            (std::vector<std::string>{"sel/link · target is outside the selected folder"}));
}

TEST(ScanSources, FollowsASelectedLink) {
  TempDir dir;
  dir.write("real/f.txt", "abc");
  dir.write("file.txt", "12");
  dir.symlink("real", "folder-link");
  dir.symlink("file.txt", "file-link");

  auto file = scan_sources_with_report({(dir / "file-link").string()});
  ASSERT_TRUE(file.ok());
  // Unlike a link found within a folder, a selected link keeps its own path as the source; only
  // the size, 2, is the target's.
  EXPECT_EQ(file->entries, (std::vector<SourceEntry>{{dir / "file-link", "file-link", 2, false}}));

  // The walk goes through a selected folder link; the link itself is reported, not listed.
  auto folder = scan_sources_with_report({(dir / "folder-link").string()});
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  EXPECT_EQ(folder->entries,
            (std::vector<SourceEntry>{{dir / "folder-link/f.txt", "folder-link/f.txt", 3, false}}));
  EXPECT_EQ(folder->skipped_links, (std::vector<std::string>{"folder-link · linked folder"}));
}

TEST(ScanSources, RefusesTheWholeSelectionAtTheFirstUnusableItem) {
  TempDir dir;
  dir.write("ok.txt", "1");
  dir.symlink("nowhere", "broken");
  const std::string blocked = "Pre-transfer checks need attention: ";
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {(dir / "missing").string(),
       blocked + (dir / "missing").string() +
           " is not a readable file or folder. Restore it or select the source again."},
      {(dir / "broken").string(),
       blocked + (dir / "broken").string() +
           " is not a readable file or folder. Restore it or select the source again."},
      {"/", "/ has no usable name"},
      {(dir / "..").string(), (dir / "..").string() + " has no usable name"},
  };
  for (const auto& c : cases) {
    // The usable file goes first, to show that entries already gathered do not survive a later
    // refusal.
    auto scan = scan_sources_with_report({(dir / "ok.txt").string(), c.path});
    ASSERT_FALSE(scan.ok()) << c.path;
    EXPECT_EQ(scan.error().message, c.error);
  }
}

TEST(ScanSources, RefusesAnUnreadableFileAnywhereInTheSelection) {
  // Permission bits do not hold back every user, root for one; there the file would be readable
  // and the test would prove nothing.
  if (!test_support::file_permissions_bind())
    GTEST_SKIP() << test_support::why_file_permissions_do_not_bind();
  TempDir dir;
  auto locked = dir.write("sel/sub/locked.txt", "secret");
  // The locked file lies two folders down, so its error has to come up through the walk.
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  auto scan = scan_sources_with_report({(dir / "sel").string()});
  ASSERT_FALSE(scan.ok());
  EXPECT_EQ(scan.error().message,
            "Pre-transfer checks need attention: Cannot read source " + locked.string() +
                ": Permission denied (os error 13). Check permissions or make cloud-only files "
                "available locally.");
}

TEST(ScanSources, RunsTheCallbackBeforeEveryItemAndStopsOnItsError) {
  TempDir dir;
  dir.write("sel/a.txt", "a");
  dir.write("sel/b/c.txt", "c");
  dir.write("single.txt", "s");
  int calls = 0;
  auto counted = scan_sources_reporting({(dir / "sel").string(), (dir / "single.txt").string()},
                                        [&]() -> Status {
                                          ++calls;
                                          return {};
                                        });
  ASSERT_TRUE(counted.ok());
  // Two selected paths, plus sel, sel/a.txt, sel/b, sel/b/c.txt.
  EXPECT_EQ(calls, 6);

  calls = 0;
  auto stopped = scan_sources_reporting({(dir / "sel").string()}, [&]() -> Status {
    // The first call is for the selected path and the second for the folder itself, so the third
    // falls on an item inside it and the walk is stopped midway.
    if (++calls == 3) return fail("Transfer cancelled");
    return {};
  });
  ASSERT_FALSE(stopped.ok());
  // The callback's error comes back as it is, without the "Pre-transfer checks" opening of the
  // scan's own errors.
  EXPECT_EQ(stopped.error().message, "Transfer cancelled");
}

}  // namespace
}  // namespace halcyonbay::transfer
