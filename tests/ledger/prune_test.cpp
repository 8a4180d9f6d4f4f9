/*
 * Fills a log folder with files of chosen size and age, prunes it, and compares the names that
 * remain with the expected ones. The table test calls the pruning directly, with one protected id;
 * the other two let it run through a ledger writer, where the danger is that a log in use is
 * removed. Sizes are mostly in MiB, so the files are made sparse. Age comes from the modification
 * time set on each file, not from the order of creation.
 */
#include "ledger/prune.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "ledger/viewer.hpp"
#include "ledger/writer.hpp"
#include "ledger_testing.hpp"
#include "platform/fs/folders.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::ledger {
namespace {

using namespace testing;
using test_support::TempDir;

constexpr std::uint64_t kMiB = 1'048'576;

// What the file looks like to the pruning: a log ending in a trailer, a log ending in an entry, a
// file without the log extension, or a symbolic link with a log's name.
enum class Kind { closed, open, other_extension, link };

struct Log {
  std::string name;  // the stem for logs, the whole name otherwise
  std::uint64_t size;
  std::int64_t mtime;  // seconds; the order of age
  Kind kind = Kind::closed;
};

// Makes a sparse file of exactly `size` bytes whose last line is a trailer when it is closed.
void make(const TempDir& data, const Log& log) {
  auto folder = data.mkdir("transfer-ledgers");
  std::string name = log.kind == Kind::other_extension ? log.name : log.name + ".jsonl";
  auto path = folder / name;
  if (log.kind == Kind::link) {
    // The link's destination lies outside the log folder, so it is not listed there itself. Size
    // and time in the table are ignored for links.
    data.write("elsewhere", std::string(1000, 'x'));
    std::filesystem::create_symlink(data / "elsewhere", path);
    return;
  }
  // The leading newline ends the long run of zero bytes before it, so the last record stands on a
  // line of its own and can be read as one.
  std::string tail =
      "\n" + line(log.kind == Kind::open ? LedgerRecord(entry("x")) : LedgerRecord(trailer()));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Extending the file this way gives it its full size without writing the data. The size must be
  // at least the length of the tail, or the write offset below would wrap round.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(log.size)), 0);
  ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(log.size - tail.size())),
            static_cast<ssize_t>(tail.size()));
  // The times are set last, since the write above would otherwise replace them with the current
  // time.
  timespec times[2] = {{log.mtime, 0}, {log.mtime, 0}};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

std::set<std::string> names(const TempDir& data) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(data / "transfer-ledgers")) {
    out.insert(entry.path().filename().string());
  }
  return out;
}

TEST(LedgerPruneTest, RemovesTheOldestClosedLogsUntilTheFolderFits) {
  struct Case {
    const char* name;
    std::vector<Log> logs;
    std::set<std::string> removed;
  };
  const std::uint64_t half = kLedgerFolderLimit / 2;
  // In the second case the sizes add up to the limit plus one byte, so removing the oldest log is
  // enough. In the third the logs total 62 MiB: the two oldest are protected and open, so c goes
  // (52 left), then d (42 left), and there it stops. The 100 MiB text file must not count, or e
  // would have to go as well.
  const Case cases[] = {
      {"exactly at the limit", {{"a", half, 1}, {"b", half, 2}}, {}},
      {"one byte over",
       {{"a", kMiB, 1}, {"b", kMiB, 2}, {"c", kLedgerFolderLimit - 2 * kMiB + 1, 3}},
       {"a.jsonl"}},
      {"skips protected, open, foreign and linked names and stops once it fits",
       {{"protected", 20 * kMiB, 1},
        {"open", 20 * kMiB, 2, Kind::open},
        {"c", 10 * kMiB, 3},
        {"d", 10 * kMiB, 4},
        {"e", 1 * kMiB, 5},
        {"f", 1 * kMiB, 6},
        {"notes.txt", 100 * kMiB, 0, Kind::other_extension},
        {"linked", 0, 0, Kind::link}},
       {"c.jsonl", "d.jsonl"}},
      {"the newest log stays even when the folder remains over",
       {{"open", 60 * kMiB, 1, Kind::open}, {"newest", kMiB, 2}},
       {}},
      {"equal times keep the listing order stable",
       {{"x", 30 * kMiB, 7}, {"y", 30 * kMiB, 7}, {"z", 1024, 8}},
       {}},
  };
  for (const Case& c : cases) {
    TempDir data;
    std::set<std::string> before;
    for (const Log& log : c.logs)
      make(data, log);
    before = names(data);
    // The listing is taken before pruning because it decides which of two equally old logs goes
    // first, and afterwards one of them is gone.
    auto listing = platform::fs::list_folder(data / "transfer-ledgers");
    ASSERT_TRUE(listing);
    prune_ledgers(data.path(), "protected");
    std::set<std::string> expected;
    for (const auto& name : before) {
      if (!c.removed.contains(name)) expected.insert(name);
    }
    // The table cannot name the removed log for this case, as the folder's listing order is not
    // fixed. One removal suffices: two logs of 30 MiB become one.
    if (std::string(c.name).starts_with("equal")) {
      // Of the two equally old logs, the one listed first goes.
      std::string first_listed;
      for (const auto& entry : *listing) {
        if (entry.name == "x.jsonl" || entry.name == "y.jsonl") {
          first_listed = entry.name;
          break;
        }
      }
      ASSERT_FALSE(first_listed.empty());
      expected.erase(first_listed);
    }
    EXPECT_EQ(names(data), expected) << c.name;
  }
}

TEST(LedgerPruneTest, OpeningALogPrunesOthersButNeverItself) {
  TempDir data;
  std::string own = ledger_id("Sent", kJob);
  // The job's own log is both the oldest and the largest, and closed, so by age alone it would go
  // first. Removing "older" instead brings 61 MiB down to 41.
  make(data, {own, 40 * kMiB, 1});
  make(data, {"older", 20 * kMiB, 2});
  make(data, {"newer", kMiB, 3});
  auto writer = LedgerWriter::open_with(data.path(), header("Sent"), false);
  (void)std::move(writer).finish("Completed", false);
  auto left = names(data);
  EXPECT_TRUE(left.contains(own + ".jsonl"));
  EXPECT_FALSE(left.contains("older.jsonl"));
  EXPECT_TRUE(left.contains("newer.jsonl"));
}

// A retried job reopens its log, which keeps the earlier attempt's trailer at its end and its old
// time until the new attempt's first entry is flushed. Another job's pruning in that moment must
// not take the log from under its writer.
TEST(LedgerPruneTest, ALogARetriedJobHasJustReopenedIsNeverPrunedUnderItsWriter) {
  TempDir data;
  const auto own =
      write_log(data, line(header("Sent", 100)) + line(entry("a.txt")) + line(trailer()));
  const timespec oldest[2] = {{1, 0}, {1, 0}};
  // The log is aged after it is written, since writing sets a fresh time.
  ASSERT_EQ(::utimensat(AT_FDCWD, own.c_str(), oldest, 0), 0);
  // This open log is over the limit by itself and cannot be removed, and the next one is spared as
  // the newest. That leaves the reopened log as the one candidate whenever pruning runs.
  make(data, {"running", 60 * kMiB, 2, Kind::open});
  make(data, {"newest", kMiB, 3});

  // The order matters: the retry opens its log first and writes nothing yet, then the other job
  // opens its own and prunes.
  auto retry = LedgerWriter::open_with(data.path(), header("Sent", 500), false);
  auto other_header = header("Local");
  other_header.job_id = "another job";
  auto other = LedgerWriter::open_with(data.path(), other_header, false);
  // Had the log been removed, this entry would go into a file that no longer has a name, and the
  // count below would miss it.
  retry.record(entry("b.txt"));
  (void)std::move(retry).finish("Completed", false);
  (void)std::move(other).finish("Completed", false);

  // Both attempts are in the log, each with its entry.
  auto both = shape(own);
  ASSERT_TRUE(both) << both.error().message;
  EXPECT_EQ(both->attempts.size(), 2u);
  EXPECT_EQ(both->total_entries, 2u);
}

}  // namespace
}  // namespace halcyonbay::ledger
