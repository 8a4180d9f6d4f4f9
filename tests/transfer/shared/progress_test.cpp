/*
 * Checks the two ways progress reaches an event sink: emit_progress sends an event for each call
 * and tells the power manager the status, while PayloadProgressReporter gathers byte counts and
 * sends them from a ticker and a final flush. The reporter needs an executor, so its tests build
 * it inside a coroutine. They read the sink after run_async has returned, when the reporter is
 * already destroyed and its last event is in.
 */
#include "transfer/shared/progress.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <vector>

#include "models/codec/codec.hpp"
#include "power/transfer_lease.hpp"
#include "support/recording_event_sink.hpp"
#include "support/run_async.hpp"

namespace halcyonbay::transfer {
namespace {

using asio::awaitable;
using ::test_support::RecordingEventSink;
using test_support::run_async;

const ProgressLabels kLabels{"job-1", "Local", "Photos", "Backup"};

// Checks the name of each event as well as decoding it. EXPECT is used because gtest's ASSERT
// macros return without a value and do not compile in a function that returns one.
std::vector<models::TransferProgress> progress_events(const RecordingEventSink& sink) {
  std::vector<models::TransferProgress> out;
  for (const auto& event : sink.events()) {
    EXPECT_EQ(event.name, "transfer-progress");
    out.push_back(*models::codec::from_json<models::TransferProgress>(event.payload));
  }
  return out;
}

// Suspends the coroutine rather than the thread, so a reporter's ticker on the same executor can
// run in the meantime.
awaitable<void> sleep_ms(int ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(ProgressStatus, TellsKeepAwakeAndEmitsWithoutDelta) {
  RecordingEventSink sink;
  // The factory only fails, so the test never holds a real power assertion; the session is counted
  // all the same.
  auto power =
      power::PowerManager::make(true, [] { return Result<power::Assertion>(fail("off")); });
  // The lease lives to the end of the test, so the later fall from 1 to 0 sessions comes from the
  // Paused status and not from the lease being released.
  auto lease = power->begin(kLabels.job_id, kLabels.direction);
  emit_progress(sink, power.get(), kLabels, {"Transferring", "a.txt", 5, 10, 0, 2, "Copying"});
  EXPECT_EQ(power->active_sessions(), 1u);
  emit_progress(sink, power.get(), kLabels, {"Paused", "a.txt", 5, 10, 0, 2, "Paused"});
  EXPECT_EQ(power->active_sessions(), 0u);
  // Without a power manager the event still goes out.
  emit_progress(sink, nullptr, kLabels, {"Completed", "Complete", 10, 10, 2, 2, "Done"});

  auto events = progress_events(sink);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload_delta, 0u);
  EXPECT_EQ(events[0].job_id, "job-1");
  EXPECT_EQ(events[0].direction, "Local");
  EXPECT_EQ(events[0].current_file, "a.txt");
  EXPECT_EQ(events[2].status, "Completed");
  EXPECT_EQ(events[2].files_done, 2u);
}

TEST(PayloadProgress, NoBytesNoEvents) {
  RecordingEventSink sink;
  run_async([&]() -> awaitable<void> {
    PayloadProgressReporter reporter(co_await asio::this_coro::executor, sink, kLabels, 100, 1);
    // Long enough for two ticks of 100 ms, so an idle ticker had its chance to send something.
    co_await sleep_ms(250);
  });
  EXPECT_TRUE(sink.events().empty());
}

TEST(PayloadProgress, OnePieceGivesOneEventFromTheFlush) {
  RecordingEventSink sink;
  run_async([&]() -> awaitable<void> {
    PayloadProgressReporter reporter(co_await asio::this_coro::executor, sink, kLabels, 4000, 1);
    // The context comes before the bytes, so that the event which reports them carries this file
    // and message.
    reporter.set_context("notes.txt", "Transferring", "Writing locally");
    reporter.add_payload(4000, 0, 4000);
  });
  auto events = progress_events(sink);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_delta, 4000u);
  EXPECT_EQ(events[0].bytes_done, 4000u);
  EXPECT_EQ(events[0].total_bytes, 4000u);
  EXPECT_EQ(events[0].current_file, "notes.txt");
  EXPECT_EQ(events[0].status, "Transferring");
  EXPECT_EQ(events[0].message, "Writing locally");
}

TEST(PayloadProgress, TickerCoalescesAndNoByteIsReportedTwice) {
  RecordingEventSink sink;
  std::uint64_t sent = 0;
  const auto began = std::chrono::steady_clock::now();
  run_async([&]() -> awaitable<void> {
    PayloadProgressReporter reporter(co_await asio::this_coro::executor, sink, kLabels, 0, 0);
    // 40 pieces over 400 ms or more: the ticker gathers them into one event per tick at most.
    for (int i = 0; i < 40; ++i) {
      // The first argument is the running total, the last only what this piece adds.
      sent += 1000;
      reporter.add_payload(sent, 0, 1000);
      co_await sleep_ms(10);
      // 19 pieces still follow this change, so the last event has bytes to report under the new
      // name.
      if (i == 20) reporter.set_context("second.bin", "Transferring", "Next file");
    }
  });
  // Whole ticks only: a run of 430 ms counts as 4, which allows at most 6 events below.
  const auto ticks = (std::chrono::steady_clock::now() - began) / std::chrono::milliseconds(100);
  auto events = progress_events(sink);
  std::uint64_t reported = 0;
  for (const auto& e : events) {
    EXPECT_GT(e.payload_delta, 0u);
    reported += e.payload_delta;
  }
  // The deltas add up to exactly what was sent: a lost piece would make the sum smaller, a
  // repeated one larger.
  EXPECT_EQ(reported, sent);
  EXPECT_GE(events.size(), 2u);
  // However slowly a loaded machine ran the loop: one event per tick, and the final flush.
  EXPECT_LE(static_cast<std::int64_t>(events.size()), ticks + 2);
  EXPECT_LT(events.size(), 40u);
  EXPECT_EQ(events.back().current_file, "second.bin");
}

TEST(PayloadProgress, NothingIsEmittedAfterStop) {
  RecordingEventSink sink;
  run_async([&]() -> awaitable<void> {
    PayloadProgressReporter reporter(co_await asio::this_coro::executor, sink, kLabels, 0, 0);
    reporter.add_payload(10, 0, 10);
    reporter.stop();
    // Added after the stop, so it must not show up, although the sleep that follows is longer than
    // a tick.
    reporter.add_payload(20, 0, 10);
    co_await sleep_ms(150);
  });
  auto events = progress_events(sink);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_delta, 10u);
}

}  // namespace
}  // namespace halcyonbay::transfer
