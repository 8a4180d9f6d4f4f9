/*
 * Exercises logging with no sink, one sink and nested sinks. A record goes to the sinks installed
 * at the time of the call and is lost if there are none. Capture and SinkGuard keep their sink
 * installed for their own lifetime, so scopes decide what each test sees.
 */
#include "common/log.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace halcyonbay {
namespace {

using log::Level;
using log::Record;

TEST(Log, WritesNothingWithoutASink) {
  EXPECT_FALSE(log::enabled());
  log::warn("network", "Incoming connection ended: {}", std::string("reset"));
  log::Capture capture;
  EXPECT_TRUE(capture.records().empty());  // nothing was kept from before
}

TEST(Log, CaptureRecordsLevelTargetAndFormattedMessage) {
  log::Capture capture;
  EXPECT_TRUE(log::enabled());
  log::error("state", "Recovered state from backup");
  log::warn("network", "Incoming connection ended: {}", std::string("Connection reset"));
  log::info("scheduler", format("Retrying job {} in {} s", std::string("j1"), 5));
  // Without arguments the text is not treated as a template, so its braces survive.
  log::info("ledger", "Braces {} stay when nothing fills them");

  EXPECT_EQ(capture.records(),
            (std::vector<Record>{
                {Level::error, "state", "Recovered state from backup"},
                {Level::warning, "network", "Incoming connection ended: Connection reset"},
                {Level::info, "scheduler", "Retrying job j1 in 5 s"},
                {Level::info, "ledger", "Braces {} stay when nothing fills them"},
            }));
  EXPECT_TRUE(capture.contains(Level::warning, "network", "ended"));
  EXPECT_FALSE(capture.contains(Level::info, "network", "ended"));
}

// The outer sink gets the record logged while the inner capture exists and the one after it, hence
// two; the third comes after both have ended and reaches nobody. The vector is declared before the
// guard because the sink writes to it by reference.
TEST(Log, SinksEndWithTheirGuardsAndEachSeesEverything) {
  std::vector<Record> outer_seen;
  {
    const log::SinkGuard outer = log::install([&](const Record& r) { outer_seen.push_back(r); });
    {
      log::Capture inner;
      log::info("power", "Keep-awake unavailable: {}", std::string("no bus"));
      EXPECT_EQ(inner.records().size(), 1u);
    }
    log::info("power", "after the inner capture");
  }
  EXPECT_FALSE(log::enabled());
  log::info("power", "nobody listens");
  ASSERT_EQ(outer_seen.size(), 2u);
  EXPECT_EQ(outer_seen[1].message, "after the inner capture");
}

TEST(Log, ManyThreadsLogConcurrently) {
  log::Capture capture;
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable changes while the threads
    // run.
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        log::info("transfer", "thread {} line {}", t, i);
    });
  }
  for (auto& thread : threads)
    thread.join();
  // All threads are joined first, so the count is final: 8 times 500 makes 4000, and a lost record
  // would show.
  EXPECT_EQ(capture.records().size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace halcyonbay
