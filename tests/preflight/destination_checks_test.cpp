/*
 * Runs the destination checks against real folders: whether a path below a root can be used
 * without passing a link or hitting an entry of the wrong kind, whether a file path is regular or
 * free, and whether the disk keeps its headroom. Two tests build the same Tree and walk a table of
 * paths, each with its expected result. Error messages are mostly compared whole, so the expected
 * texts are put together from the temporary root at run time. The permission and free-space tests
 * adapt to the machine they run on.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <optional>
#include <string>

#include "preflight/destination_walk.hpp"
#include "preflight/ensure_regular.hpp"
#include "preflight/free_space.hpp"
#include "support/file_permissions.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::preflight {
namespace {

using test_support::TempDir;

// ensure_regular_or_missing and check_remaining_space put this in front of their errors;
// check_destination returns its messages without it.
const std::string kPrefix = "Pre-transfer checks need attention: ";

// root/
//   folder/inner.txt
//   file.txt
//   link-in -> folder      (points back inside the root)
//   fifo                   (a special file)
struct Tree {
  TempDir dir;
  Tree() {
    dir.write("folder/inner.txt", "x");
    dir.write("file.txt", "y");
    // The target is relative, so it resolves from the folder that holds the link.
    dir.symlink("folder", "link-in");
    ::mkfifo((dir / "fifo").c_str(), 0600);
  }
};

TEST(CheckDestinationTest, WalksWithoutFollowingLinks) {
  Tree tree;
  const auto& root = tree.dir.path();
  struct Case {
    std::string relative;
    // Decides how the last component is judged: "folder" passes as a folder and fails as a file,
    // and "file.txt" below it fails as a folder.
    bool last_is_folder;
    // The deepest folder already on disk along the path: the root for "missing/a.txt", root/folder
    // for "folder/new".
    std::optional<std::filesystem::path> existing;  // none: an error is expected
    bool exists;
    std::string error;
  };
  // Where an error is expected, the exists column is not compared. The links are refused although
  // their target lies inside the root.
  const Case cases[] = {
      {"missing/a.txt", false, root, false, ""},
      {"folder/missing.txt", false, root / "folder", false, ""},
      {"folder/inner.txt", false, root / "folder", true, ""},
      {"folder", true, root / "folder", true, ""},
      {"folder/new", true, root / "folder", false, ""},
      {"link-in/inner.txt", false, std::nullopt, false,
       "Destination contains a link/reparse point: " + (root / "link-in").string() +
           ". Choose a plain receive folder."},
      {"link-in", true, std::nullopt, false,
       "Destination contains a link/reparse point: " + (root / "link-in").string() +
           ". Choose a plain receive folder."},
      {"folder", false, std::nullopt, false,
       "A folder or special file conflicts with: " + (root / "folder").string()},
      {"fifo", false, std::nullopt, false,
       "A folder or special file conflicts with: " + (root / "fifo").string()},
      {"file.txt/below.txt", false, std::nullopt, false,
       "A file blocks the destination folder: " + (root / "file.txt").string()},
      {"file.txt", true, std::nullopt, false,
       "A file blocks the destination folder: " + (root / "file.txt").string()},
      {"../escape.txt", false, std::nullopt, false, "Unsafe relative path: ../escape.txt"},
  };
  for (const Case& c : cases) {
    auto result = check_destination(root, c.relative, c.last_is_folder);
    if (c.existing) {
      ASSERT_TRUE(result) << c.relative << ": " << result.error().message;
      EXPECT_EQ(result->existing, *c.existing) << c.relative;
      EXPECT_EQ(result->exists, c.exists) << c.relative;
    } else {
      ASSERT_FALSE(result) << c.relative;
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST(CheckDestinationTest, ReportsAnEntryThatCannotBeInspected) {
  // Where permission bits do not bind, as for root, the walk would find a.txt and the expected
  // error would not come.
  if (!test_support::file_permissions_bind())
    GTEST_SKIP() << test_support::why_file_permissions_do_not_bind();
  TempDir dir;
  dir.write("locked/a.txt", "x");
  // Without any bits the folder can still be inspected itself, but nothing inside it can be looked
  // up. The error therefore arises at the last component, and it names the relative path.
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
  auto result = check_destination(dir.path(), "locked/a.txt", false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Cannot inspect destination locked/a.txt: Permission denied (os error 13)");
}

TEST(EnsureRegularOrMissingTest, AcceptsOnlyARegularFileOrNothing) {
  Tree tree;
  const auto& root = tree.dir.path();
  // A check that follows links would see nothing here and call the path missing; the link itself
  // has to be refused.
  tree.dir.symlink("nowhere", "dangling");
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  // An empty error means the path is accepted. Nothing exists at "file.txt/below" either, but
  // ENOTDIR is not treated as a missing file.
  const Case cases[] = {
      {root / "missing.txt", ""},
      {root / "file.txt", ""},
      {root / "folder", kPrefix + "Unsafe file/link at " + (root / "folder").string()},
      {root / "link-in", kPrefix + "Unsafe file/link at " + (root / "link-in").string()},
      {root / "dangling", kPrefix + "Unsafe file/link at " + (root / "dangling").string()},
      {root / "fifo", kPrefix + "Unsafe file/link at " + (root / "fifo").string()},
      {root / "file.txt" / "below",
       kPrefix + "Cannot inspect destination file: Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    Status result = ensure_regular_or_missing(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.path << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error().message, c.error);
    }
  }
}

TEST(FreeSpaceTest, KeepsTheHeadroomFree) {
  TempDir dir;
  auto available = available_space(dir.path());
  ASSERT_TRUE(available) << available.error().message;
  const std::string low =
      kPrefix + "Destination space is running low. Free space and retry; saved data is retained.";

  // With less than the headroom free, even a request for 0 bytes fails, so a nearly full disk
  // takes the other branch. The condition also keeps the subtraction below from wrapping.
  if (*available >= kSpaceHeadroom) {
    // The largest request that would still leave the headroom at the moment of the reading. The
    // extra 1,000,000,000 bytes below absorb space that other programs free in the meantime.
    std::uint64_t exact = *available - kSpaceHeadroom;
    EXPECT_TRUE(check_remaining_space(dir.path(), 0));
    // Other programs may write meanwhile; only the failing side is exact.
    auto over = check_remaining_space(dir.path(), exact + 1'000'000'000);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, low);
  } else {
    auto none = check_remaining_space(dir.path(), 0);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, low);
  }
  // The sum saturates instead of wrapping round to a small number.
  auto huge = check_remaining_space(dir.path(), std::numeric_limits<std::uint64_t>::max() - 10);
  // With wrapping, 2^64 - 11 plus the headroom would come to the headroom minus 11, a request that
  // many disks could meet.
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, low);

  // A path that cannot be examined gives its own message with the system's reason, not the one
  // about low space.
  auto missing = check_remaining_space(dir / "missing", 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, kPrefix + "Cannot check free space of " +
                                         (dir / "missing").string() +
                                         ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace halcyonbay::preflight
