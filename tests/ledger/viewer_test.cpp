/*
 * Stores hand-composed transfer logs in a temporary folder, reads them back through `read` and
 * checks the view that results: header, attempts, entries, last trailer and the truncated flag.
 * Since a log is given as plain text, torn, broken and older ones can be spelled out to the byte.
 * Tables vary the content of the log or the page asked for. A log must be stored before it is
 * read; only the test of a missing log leaves that step out.
 */
#include "ledger/viewer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ledger/line_reader.hpp"
#include "ledger_testing.hpp"
#include "models/codec/codec.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::ledger {
namespace {

using namespace testing;
using test_support::TempDir;

// An entry line of exactly `bytes` bytes, its line feed included.
std::string entry_line_of_size(std::size_t bytes) {
  // An entry with an empty path measures the fixed part of the line, and the path then fills the
  // rest, as a 'p' takes one byte in JSON. If the empty one took 200 bytes, a request for 1000
  // would give a path of 800. `bytes` must not be below the empty line's size, since the
  // subtraction is unsigned.
  std::string base = line(entry(""));
  LedgerEntry padded = entry(std::string(bytes - base.size(), 'p'));
  std::string text = line(padded);
  EXPECT_EQ(text.size(), bytes);
  return text;
}

TEST(LedgerViewerTest, ReadsWhatCanBeReadAndSaysWhetherTheLogIsComplete) {
  const std::string h1 = line(header("Sent", 100));
  const std::string h2 = line(header("Sent", 500));
  const std::string e = line(entry("a.txt"));
  const std::string t = line(trailer("Failed", false));
  const std::string t2 = line(trailer("Completed", false));
  struct Case {
    const char* name;
    std::string content;
    std::string error;  // empty: a view is expected
    std::size_t attempts = 0;
    std::uint64_t total_entries = 0;
    std::optional<std::string> final_outcome;
    bool truncated = false;
  };
  // Reading stops at the first line that cannot be decoded and keeps what came before: a header,
  // an entry, `not json` and a second entry give one entry. A torn trailer lacks just its line
  // feed, and already that leaves the attempt open. The length limit counts the line feed too. If
  // no header comes before the stop, there is no view at all.
  const Case cases[] = {
      {"only a header", h1, "", 1, 0, std::nullopt, true},
      {"one complete attempt", h1 + e + e + t, "", 1, 2, "Failed", false},
      {"two complete attempts", h1 + e + t + h2 + e + e + t2, "", 2, 3, "Completed", false},
      {"second attempt still running", h1 + e + t + h2 + e, "", 2, 2, std::nullopt, true},
      {"blank lines are skipped", h1 + "\n" + e + "\n\n" + t, "", 1, 1, "Failed", false},
      {"torn last line", h1 + e + e.substr(0, 20), "", 1, 1, std::nullopt, true},
      {"torn trailer", h1 + e + t.substr(0, t.size() - 1), "", 1, 1, std::nullopt, true},
      {"broken line stops reading", h1 + e + "not json\n" + e + t, "", 1, 1, std::nullopt, true},
      {"unknown kind stops reading", h1 + e + R"({"record":"footer"})" + "\n" + e + t, "", 1, 1,
       std::nullopt, true},
      {"repeated key stops reading", h1 + R"({"record":"entry","record":"entry"})" + "\n" + t, "",
       1, 0, std::nullopt, true},
      {"missing required key stops reading", h1 + R"({"record":"entry","path":"a"})" + "\n" + t, "",
       1, 0, std::nullopt, true},
      {"unknown keys are skipped",
       h1 + R"({"record":"entry","path":"a","size":1,"outcome":"X","at":1,"new":[1]})" + "\n" + t,
       "", 1, 1, "Failed", false},
      {"entries before the first header", e + e + h1 + e + t, "", 1, 3, "Failed", false},
      {"trailer before any header", t + h1, "", 1, 0, std::nullopt, true},
      {"line at the length limit", h1 + entry_line_of_size(kMaxLineBytes) + t, "", 1, 1, "Failed",
       false},
      {"line over the length limit", h1 + entry_line_of_size(kMaxLineBytes + 1) + t, "", 1, 0,
       std::nullopt, true},
      {"first line broken", "{\n" + h1 + e + t, "This transfer log is unreadable", 0, 0,
       std::nullopt, false},
      {"only entries", e + e + t, "This transfer log is unreadable", 0, 0, std::nullopt, false},
      {"empty", "", "This transfer log is unreadable", 0, 0, std::nullopt, false},
  };
  for (const Case& c : cases) {
    TempDir data;
    write_log(data, c.content);
    auto view = read(data.path(), "Sent", kJob, 0, 2000);
    if (!c.error.empty()) {
      ASSERT_FALSE(view) << c.name;
      EXPECT_EQ(view.error().message, c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(view) << c.name << ": " << view.error().message;
    EXPECT_EQ(view->attempts.size(), c.attempts) << c.name;
    EXPECT_EQ(view->total_entries, c.total_entries) << c.name;
    // The limit of 2000 lies above the count in every case, so the page holds all entries.
    EXPECT_EQ(view->entries.size(), c.total_entries) << c.name;
    // The view's trailer belongs to the last attempt: with a second one still running it is empty,
    // though the first attempt has its own.
    EXPECT_EQ(view->trailer ? std::optional(view->trailer->outcome) : std::nullopt, c.final_outcome)
        << c.name;
    EXPECT_EQ(view->truncated, c.truncated) << c.name;
    // The view carries the first attempt's header, even when a later attempt began at 500.
    EXPECT_EQ(view->header, header("Sent", 100)) << c.name;
    for (std::size_t i = 0; i < view->attempts.size(); ++i) {
      EXPECT_EQ(view->attempts[i].attempt, i + 1) << c.name;
    }
  }
}

TEST(LedgerViewerTest, TwoAttemptsKeepTheirOwnCountsAndTrailers) {
  TempDir data;
  write_log(data, line(header("Sent", 100)) + line(entry("a")) + line(trailer("Failed", false)) +
                      line(header("Sent", 500)) + line(entry("a")) + line(entry("b")));
  auto view = read(data.path(), "Sent", kJob, 0, 10);
  ASSERT_TRUE(view);
  ASSERT_EQ(view->attempts.size(), 2u);
  EXPECT_EQ(view->attempts[0], (LedgerAttempt{1, 100, 1, trailer("Failed", false)}));
  EXPECT_EQ(view->attempts[1], (LedgerAttempt{2, 500, 2, std::nullopt}));
  EXPECT_FALSE(view->trailer);  // the running attempt has none yet
}

TEST(LedgerViewerTest, MissingLogOrBadFolder) {
  TempDir data;
  auto missing = read(data.path(), "Sent", kJob, 0, 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No file-by-file log was kept for this transfer");
  // An empty path stands for an unavailable data folder, which is told apart from a folder without
  // this log.
  auto unavailable = read(std::filesystem::path{}, "Sent", kJob, 0, 10);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().message, "Application data folder is unavailable");
}

TEST(LedgerViewerTest, PagesThroughEntriesAcrossAttempts) {
  TempDir data;
  std::string content = line(header("Sent", 100));
  // Each path is the entry's position in the whole log, so a page can be checked by number. The
  // second header falls between entries 2499 and 2500.
  for (int i = 0; i < 2500; ++i)
    content += line(entry(std::to_string(i)));
  content += line(trailer("Failed", false)) + line(header("Sent", 500));
  for (int i = 2500; i < 4500; ++i)
    content += line(entry(std::to_string(i)));
  content += line(trailer());
  write_log(data, content);

  struct Case {
    std::uint64_t offset, limit;
    std::size_t size;
    int first;  // the path of the first entry on the page
  };
  // A page holds at most 2000 entries, whatever is asked: 5000 from offset 0 gives 2000. The page
  // of 20 from 2490 takes ten entries from each attempt and ends at 2490 + 20 - 1 = 2509. An
  // offset at or past 4500 gives an empty page, not an error, with the totals unchanged.
  const Case cases[] = {
      {2000, 2000, 2000, 2000}, {0, 5000, 2000, 0}, {0, 0, 0, -1},        {4499, 10, 1, 4499},
      {4500, 10, 0, -1},        {9999, 10, 0, -1},  {2490, 20, 20, 2490},
  };
  for (const Case& c : cases) {
    auto view = read(data.path(), "Sent", kJob, c.offset, c.limit);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->total_entries, 4500u);
    EXPECT_EQ(view->attempts.size(), 2u);
    ASSERT_EQ(view->entries.size(), c.size) << c.offset << "/" << c.limit;
    if (c.size > 0) {
      EXPECT_EQ(view->entries.front().path, std::to_string(c.first));
      EXPECT_EQ(view->entries.back().path, std::to_string(c.first + c.size - 1));
    }
  }
}

TEST(LedgerViewerTest, ViewIsSentWithItsKeysInOrder) {
  TempDir data;
  LedgerEntry e = entry("a.txt", 5, "Transferred");
  e.original_path = "a?.txt";
  write_log(data, line(header()) + line(e));
  auto view = read(data.path(), "Sent", kJob, 0, 10);
  ASSERT_TRUE(view);
  // Compared as text, since a parsed comparison could miss a change in key order. With no trailer
  // in the log, both `trailer` keys are null and `truncated` is true.
  EXPECT_EQ(models::codec::to_json(*view),
            R"({"header":{"jobId":"3f2b8c1e-0000-4000-8000-000000000001","direction":"Sent",)"
            R"("sourceName":"Photos","peerName":"Studio Mac","startedAt":100,"plannedFiles":3,)"
            R"("plannedBytes":300,"root":"/home/me/Photos","appVersion":"0.15.1"},)"
            R"("attempts":[{"attempt":1,"startedAt":100,"entries":1,"trailer":null}],)"
            R"("entries":[{"path":"a.txt","size":5,"sha256":")" +
                std::string(64, 'a') +
                R"(","outcome":"Transferred","localPath":"/dest/x","originalPath":"a?.txt",)"
                R"("at":200}],"trailer":null,"totalEntries":1,"truncated":true})");
}

TEST(LedgerViewerTest, OlderLogsWithoutAppVersionOrRootStillRead) {
  TempDir data;
  write_log(data,
            R"({"record":"header","jobId":"j","direction":"Sent","sourceName":"s","peerName":"p",)"
            R"("startedAt":1,"plannedFiles":0,"plannedBytes":0})"
            "\n");
  auto view = read(data.path(), "Sent", kJob, 0, 10);
  ASSERT_TRUE(view) << view.error().message;
  // An absent version reads as empty text, an absent root as no value; neither stops the reading.
  EXPECT_EQ(view->header.app_version, "");
  EXPECT_EQ(view->header.root, std::nullopt);
}

}  // namespace
}  // namespace halcyonbay::ledger
