/*
 * Checks that a finished temporary file gets its final name without replacing anything, and that
 * the parent folder can be synced afterwards. CommitSystem carries the rename and hard-link calls;
 * the stubs here make one or both decline, which pushes the commit on to the hard link and then to
 * the copy. The shared tests run all three routes, each in a fresh folder, and expect the same
 * outcome, while the others use the copy route or the default system.
 */
#include "preflight/commit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "support/temp_dir.hpp"

namespace halcyonbay::preflight {
namespace {

namespace fs = platform::fs;
using test_support::TempDir;

// Unsupported is an ordinary result, not an error: it sends the commit on to the hard link. A real
// rename error, such as a missing folder, ends the commit instead.
fs::FsResult<fs::ExclusiveRename> rename_unsupported(const std::filesystem::path&,
                                                     const std::filesystem::path&) {
  return fs::ExclusiveRename::unsupported;
}
// EPERM is what link() reports on a file system without hard links, so the commit goes on to the
// copy.
fs::FsStatus link_refused(const std::filesystem::path&, const std::filesystem::path&) {
  return fs::os_error(EPERM);
}
// Lives at namespace scope because link_counted is a plain function with nowhere else to keep a
// count. Each pass resets it.
int link_calls = 0;
fs::FsStatus link_counted(const std::filesystem::path& existing,
                          const std::filesystem::path& link) {
  ++link_calls;
  return fs::hard_link(existing, link);
}

// Names one route through the commit for the failure messages. Some tests pick the copy route as
// kWays[2], so the order of the table below matters.
struct Way {
  const char* name;
  CommitSystem system;
};

// The exclusive rename, the hard-link fallback and the copy fallback must all behave alike.
const Way kWays[] = {
    {"rename", CommitSystem{}},
    {"link", CommitSystem{.rename_no_replace = rename_unsupported, .hard_link = link_counted}},
    {"copy", CommitSystem{.rename_no_replace = rename_unsupported, .hard_link = link_refused}},
};

TEST(CommitWithoutReplaceTest, MovesTheTemporaryFileToAFreeName) {
  for (const Way& way : kWays) {
    TempDir dir;
    dir.write(".part", std::string(200'000, 'x'));
    link_calls = 0;
    ASSERT_TRUE(commit_without_replace(dir / ".part", dir / "final.bin", way.system)) << way.name;
    EXPECT_EQ(dir.read("final.bin"), std::string(200'000, 'x')) << way.name;
    EXPECT_FALSE(dir.exists(".part")) << way.name;
    // The copy would leave the same files behind, so only the counter proves that the hard link
    // did the work.
    if (std::string(way.name) == "link") {
      EXPECT_EQ(link_calls, 1);
    }
  }
}

TEST(CommitWithoutReplaceTest, NeverReplacesAnExistingFileAndLeavesBothUntouched) {
  for (const Way& way : kWays) {
    TempDir dir;
    dir.write(".part", "new data");
    dir.write("final.txt", "old data");
    fs::FsStatus result = commit_without_replace(dir / ".part", dir / "final.txt", way.system);
    ASSERT_FALSE(result) << way.name;
    // The error must say that the name is taken, which lets a caller tell this case from other
    // failures.
    EXPECT_TRUE(result.error().exists()) << way.name << ": " << result.error().message;
    EXPECT_EQ(dir.read("final.txt"), "old data") << way.name;
    EXPECT_EQ(dir.read(".part"), "new data") << way.name;
  }
}

TEST(CommitWithoutReplaceTest, NeverReplacesADanglingLinkAtTheFinalName) {
  for (const Way& way : kWays) {
    TempDir dir;
    dir.write(".part", "new data");
    // A check that follows links would find nothing at final.txt and take the name for free. A
    // copy written through the link would then create "elsewhere", which is tested below.
    dir.symlink(dir / "elsewhere", "final.txt");
    fs::FsStatus result = commit_without_replace(dir / ".part", dir / "final.txt", way.system);
    ASSERT_FALSE(result) << way.name;
    EXPECT_TRUE(result.error().exists()) << way.name;
    EXPECT_FALSE(dir.exists("elsewhere")) << way.name;
    EXPECT_EQ(dir.read(".part"), "new data") << way.name;
  }
}

TEST(CommitWithoutReplaceTest, CopyFallbackFailsWithoutTouchingAnythingWhenTheSourceIsGone) {
  TempDir dir;
  // No .part was written, so opening the source fails. The missing final.txt shows that no empty
  // target stays behind.
  fs::FsStatus result = commit_without_replace(dir / ".part", dir / "final.txt", kWays[2].system);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().not_found());
  EXPECT_FALSE(dir.exists("final.txt"));
}

TEST(CommitWithoutReplaceTest, CopyFallbackRemovesAPartialTargetWhenReadingFails) {
  TempDir dir;
  // A folder opens for reading but cannot be read: the copy fails after `final` was created.
  dir.mkdir(".part");
  fs::FsStatus result = commit_without_replace(dir / ".part", dir / "final.txt", kWays[2].system);
  ASSERT_FALSE(result);
  // EISDIR comes from reading the folder, so the caller gets the cause of the failure and not a
  // result of the cleanup.
  EXPECT_EQ(result.error().code, EISDIR);
  EXPECT_FALSE(dir.exists("final.txt"));
  EXPECT_TRUE(dir.exists(".part"));
}

TEST(CommitWithoutReplaceTest, RefusesAPathHoldingANulByteBeforeAnyCall) {
  TempDir dir;
  dir.write(".part", "data");
  // The explicit length 4 keeps the NUL byte, where a plain literal would end before it. A system
  // call would read this path as just "fi", hence the check below that no such file appeared.
  std::string final = (dir / "fi").native() + std::string("\0nal", 4);
  fs::FsStatus result = commit_without_replace(dir / ".part", final);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, EINVAL);
  EXPECT_TRUE(dir.exists(".part"));
  EXPECT_FALSE(dir.exists("fi"));
}

TEST(CommitWithoutReplaceTest, ReportsOtherRenameErrorsAndKeepsTheTemporaryFile) {
  TempDir dir;
  dir.write(".part", "data");
  // Uses the default system. The parent folder is missing, so the rename itself fails with "not
  // found".
  fs::FsStatus result = commit_without_replace(dir / ".part", dir / "missing" / "final.txt");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().not_found());
  EXPECT_EQ(dir.read(".part"), "data");
}

TEST(SyncCommitParentTest, SyncsTheFolderOrReportsWhyNot) {
  TempDir dir;
  dir.write("a.txt", "x");
  EXPECT_TRUE(sync_commit_parent(dir / "a.txt"));
  // A bare name has an empty parent path, yet the sync must succeed for it too.
  EXPECT_TRUE(sync_commit_parent("relative-name.txt"));
  auto missing = sync_commit_parent(dir / "missing" / "a.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
}

}  // namespace
}  // namespace halcyonbay::preflight
