/*
 * Exercises run_beside, which runs one callable on a blocking pool thread, or on the caller's own
 * thread when the pool is full, while the caller runs the other. Promises and futures hold threads
 * at known points, so the tests steer which case occurs. They cover parallel running, the
 * fallback, the wait before a rethrow, and callers that fill the pool themselves.
 */
#include "platform/async/beside.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace halcyonbay::platform::async {
namespace {

using namespace std::chrono_literals;

TEST(RunBeside, RunsBothSidesAtOnceOnAnIdlePool) {
  Runtime runtime({.workers = 1, .blocking_threads = 2});
  // Each side waits for the other to start: only true parallelism lets this finish.
  std::promise<void> side_started, here_started;
  auto side_seen = side_started.get_future();
  auto here_seen = here_started.get_future();
  std::thread::id side_thread;
  run_beside(
      runtime,
      [&]() noexcept {
        side_thread = std::this_thread::get_id();
        side_started.set_value();
        // Unbounded, but the other callable sets its promise before its own wait, so this ends
        // once both run.
        here_seen.wait();
      },
      [&] {
        here_started.set_value();
        ASSERT_EQ(side_seen.wait_for(10s), std::future_status::ready);
      });
  EXPECT_NE(side_thread, std::this_thread::get_id());
}

TEST(RunBeside, RunsTheSideItselfWhenEveryPoolThreadIsBusy) {
  Runtime runtime({.workers = 1, .blocking_threads = 1, .blocking_limit = 1});
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> occupied;
  runtime.post_blocking([&occupied, released]() noexcept {
    occupied.set_value();
    released.wait();
  });
  // Without this wait the pool's only thread might still be idle when run_beside starts, and the
  // side could go there instead.
  occupied.get_future().wait();

  std::thread::id side_thread;
  bool here_ran = false;
  run_beside(
      runtime, [&]() noexcept { side_thread = std::this_thread::get_id(); },
      [&] { here_ran = true; });
  EXPECT_TRUE(here_ran);
  EXPECT_EQ(side_thread, std::this_thread::get_id());
  release.set_value();
}

TEST(RunBeside, WaitsForTheSideBeforeRethrowing) {
  Runtime runtime({.workers = 1, .blocking_threads = 2});
  for (int round = 0; round < 50; ++round) {
    std::atomic<bool> side_done = false;
    EXPECT_THROW(run_beside(
                     runtime,
                     [&]() noexcept {
                       // The delay makes it likely that the throw comes while the side still runs.
                       // A call that rethrew early would leave the side writing to side_done after
                       // its round had ended.
                       std::this_thread::sleep_for(1ms);
                       side_done = true;
                     },
                     [] { throw std::runtime_error("record failed"); }),
                 std::runtime_error);
    EXPECT_TRUE(side_done);
  }
}

TEST(RunBeside, CallersOnEveryPoolThreadAllFinish) {
  // Every pool thread runs a caller that needs a second side: none may wait for a pool thread.
  Runtime runtime({.workers = 1, .blocking_threads = 3, .blocking_limit = 3});
  std::atomic<int> sides = 0, finished = 0;
  // Twice as many callers as pool threads, so the later ones start only once earlier run_beside
  // calls have returned.
  std::vector<std::promise<void>> done(6);
  for (auto& promise : done) {
    runtime.post_blocking([&runtime, &sides, &finished, &promise]() noexcept {
      run_beside(
          runtime, [&]() noexcept { ++sides; },
          [] { std::this_thread::sleep_for(2ms); });
      ++finished;
      promise.set_value();
    });
  }
  for (auto& promise : done) {
    ASSERT_EQ(promise.get_future().wait_for(20s), std::future_status::ready);
  }
  // Each side ran exactly once, whether a pool thread or its caller took it.
  EXPECT_EQ(sides, 6);
  EXPECT_EQ(finished, 6);
}

}  // namespace
}  // namespace halcyonbay::platform::async
