// A ledger being written when its process is killed: whatever moment the kill comes, every
// complete line stays readable, the torn last line never makes the viewer fail, and the job's
// next attempt appended to the same log stays readable too.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "ledger/viewer.hpp"
#include "ledger/writer.hpp"
#include "ledger_testing.hpp"
#include "models/codec/codec.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::ledger {
namespace {

using namespace testing;
using test_support::TempDir;

// The child: appends a new attempt and writes entries until it is killed.
[[noreturn]] void write_forever(const std::filesystem::path& data, unsigned seed) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::mt19937 random(seed);
  auto writer = LedgerWriter::open_with(data, header(), false);
  for (std::uint64_t i = 0;; ++i) {
    // Now and then a path longer than the write buffer, written straight through.
    std::size_t length = random() % 50 == 0 ? 9000 + random() % 9000 : 10 + random() % 200;
    writer.record(entry(std::to_string(i) + "/" + std::string(length, 'n')));
    if (i % 500 == 499) {
      (void)std::move(writer).finish("Completed", false);
      writer = LedgerWriter::open_with(data, header(), false);
    }
  }
}

// Counts the entries among the complete lines up to the first one that does not read.
std::uint64_t readable_entries(const std::string& text, bool& all_complete_lines_read) {
  std::uint64_t entries = 0;
  std::size_t start = 0;
  all_complete_lines_read = true;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    auto record =
        models::codec::from_json<LedgerRecord>(std::string_view(text).substr(start, end - start));
    if (!record) {
      all_complete_lines_read = false;
      break;
    }
    if (std::holds_alternative<LedgerEntry>(*record)) ++entries;
    start = end + 1;
  }
  return entries;
}

TEST(LedgerCrashTest, EveryCompleteLineSurvivesAKillAtAnyMoment) {
  std::mt19937 random(20260101);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  int kills = 0;
  for (; kills < 120 && std::chrono::steady_clock::now() < deadline; ++kills) {
    // One writer per log: the kill leaves at most one torn line, at the end.
    TempDir data;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) write_forever(data.path(), random());
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30'000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto path = log_path(data);
    if (!std::filesystem::exists(path)) continue;  // killed before the log was opened
    std::string text = data.read(std::filesystem::relative(path, data.path()));
    bool all_read = false;
    std::uint64_t expected = readable_entries(text, all_read);
    EXPECT_TRUE(all_read) << "a complete line did not read after kill " << kills;

    auto summary = shape(path);
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->total_entries, expected) << "kill " << kills;
    if (summary->header) {
      auto view = read(data.path(), "Sent", kJob, expected > 5 ? expected - 5 : 0, 10);
      ASSERT_TRUE(view) << view.error().message;
      EXPECT_EQ(view->total_entries, expected);
      EXPECT_EQ(view->entries.size(), std::min<std::uint64_t>(expected, 5));
    }

    // The job's next attempt appends to the same log; everything stays readable after it.
    auto next = LedgerWriter::open_with(data.path(), header(), false);
    next.record(entry("next attempt"));
    (void)std::move(next).finish("Completed", false);
    auto after = read(data.path(), "Sent", kJob, 0, 1);
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(after->total_entries, expected + 1) << "kill " << kills;
    EXPECT_FALSE(after->truncated) << "kill " << kills;
  }
  EXPECT_GE(kills, 20);
}

}  // namespace
}  // namespace halcyonbay::ledger
