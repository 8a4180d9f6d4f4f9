#include "platform/async/detached_work.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/gate.hpp"
#include "support/stall_outcome.hpp"
#include "support/run_async.hpp"

namespace halcyonbay::platform::async {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct TickTimes {
  std::vector<Clock::time_point> began, ended;
};

// One tick: the first is slow, as a heartbeat whose write waited for a full send buffer.
asio::awaitable<Status> slow_first_tick(TickTimes& times, std::chrono::milliseconds slow) {
  times.began.push_back(Clock::now());
  if (times.began.size() == 1) {
    asio::steady_timer timer(co_await asio::this_coro::executor, slow);
    co_await timer.async_wait(asio::use_awaitable);
  }
  times.ended.push_back(Clock::now());
  co_return Status{};
}

// A tick that took several intervals is followed by one tick an interval later, never by a burst
// of the ticks that fell due while it ran.
TEST(WaitWithTicks, ASlowTickIsFollowedByOneTickAnIntervalLater) {
  Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  const std::chrono::milliseconds interval = 50ms;
  const std::chrono::milliseconds slow = 5 * interval;
  auto gate = std::make_shared<test_support::Gate>();
  TickTimes times;
  auto result = test_support::run_async([&]() -> asio::awaitable<Result<int>> {
    DetachedWork<Result<int>> work(runtime, [gate](const WorkStop&) -> Result<int> {
      gate->pass(60s);
      return 7;
    });
    auto tick = [&times, &gate, slow](std::uint64_t) {
      // Enough ticks seen after the slow one: the work may end.
      if (times.began.size() == 4) gate->open();
      return slow_first_tick(times, slow);
    };
    DiskWatch unbounded(1h);
    co_return co_await wait_with_ticks(work, interval, std::move(unbounded), tick);
  });
  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_GE(times.began.size(), 4u);
  for (std::size_t i = 1; i < times.began.size(); ++i)
    EXPECT_GE(times.began[i] - times.ended[i - 1], interval) << "tick " << i;
}

// Ticks that only say "still working" keep a wait alive while the work moves, never while it is
// stuck in one call: work that takes one step per tick runs on well past the stall limit, work
// that never looks at its flag again is given up once the limit passed without a step.
// A tick that comes only once the work took the step the last tick allowed (when it moves at
// all), so a busy machine cannot make moving work look stuck.
asio::awaitable<Status> pacing_tick(std::atomic<std::uint64_t>& ticks,
                                    const std::atomic<std::uint64_t>& stepped, bool moves) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (moves && stepped.load() < ticks.load()) {
    timer.expires_after(1ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  ticks.fetch_add(1);
  co_return Status{};
}

TEST(WaitWithTicks, TicksOnlyWhileTheWorkMoves) {
  constexpr std::chrono::milliseconds interval = 20ms;
  constexpr std::chrono::milliseconds stall_limit = 5 * interval;
  constexpr std::uint64_t slow_steps = 20;  // four times the stall limit, one step per tick
  struct Case {
    std::string name;
    bool moves;
  };
  for (const Case& c : {Case{"one step per tick", true}, Case{"stuck in one call", false}}) {
    SCOPED_TRACE(c.name);
    Runtime runtime{{.workers = 1, .blocking_threads = 1}};
    auto ticks = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto gate = std::make_shared<test_support::Gate>();
    auto stepped = std::make_shared<std::atomic<std::uint64_t>>(0);
    const bool moves = c.moves;
    auto result = test_support::run_async([&]() -> asio::awaitable<Result<int>> {
      DetachedWork<Result<int>> work(
          runtime, [ticks, gate, stepped, moves](const WorkStop& stop) -> Result<int> {
            if (!moves) {
              gate->pass(60s);  // a read that does not return
              return 1;
            }
            for (std::uint64_t step = 1; step <= slow_steps; ++step) {
              while (ticks->load() < step) {
                if (gate->is_open()) return 1;  // let go: the wait has ended
                std::this_thread::sleep_for(1ms);
              }
              if (stop) return fail(std::string("stopped"));
              stepped->store(step);
            }
            return 7;
          });
      auto tick = [&ticks = *ticks, &stepped = *stepped, moves](std::uint64_t) {
        return pacing_tick(ticks, stepped, moves);
      };
      DiskWatch watch(stall_limit);
      co_return co_await wait_with_ticks(work, interval, std::move(watch), tick);
    });
    test_support::expect_stall_outcome(result, moves, *gate);
  }
}

// A wait for a free worker follows the pool: once every thread is held by a call that does not
// return (a disk that stopped), the queued work's wait ends with the disk sentence, unbegun.
asio::awaitable<Status> counting_tick(int& ticks) {
  ++ticks;
  co_return Status{};
}

TEST(WaitWithTicks, AWaitForAWorkerOfAHeldPoolEndsWithTheDiskSentence) {
  constexpr std::chrono::milliseconds interval = 20ms;
  constexpr std::chrono::milliseconds stall_limit = 5 * interval;
  constexpr int held_ticks = 20;  // four times the stall limit
  // A pool that may not grow: full once its one thread is stuck.
  Runtime runtime{{.workers = 1, .blocking_threads = 1, .blocking_limit = 1}};
  auto hung = std::make_shared<test_support::Gate>();
  int ticks = 0;
  bool began = true;
  auto result = test_support::run_async([&]() -> asio::awaitable<Result<int>> {
    // The pool's only worker, stuck in a call on a disk that stopped.
    DetachedWork<Result<int>> hanging(runtime, [hung](const WorkStop&) -> Result<int> {
      hung->pass(60s);
      return 1;
    });
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto until = Clock::now() + 60s;
    while (!hanging.progress().began_at()) {
      if (Clock::now() >= until) co_return fail("awaited: the hanging work to begin");
      timer.expires_after(1ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    DetachedWork<Result<int>> work(runtime, [](const WorkStop&) -> Result<int> { return 7; });
    auto tick = [&](std::uint64_t) {
      if (ticks + 1 == held_ticks) hung->open();  // bounds a wait that never ends
      return counting_tick(ticks);
    };
    DiskWatch watch(stall_limit);
    auto ended = co_await wait_with_ticks(work, interval, std::move(watch), tick);
    began = work.progress().began_at().has_value();
    co_return ended;
  });
  hung->open();
  EXPECT_LT(ticks, held_ticks) << "the wait went on while the pool was held";
  EXPECT_FALSE(began);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message.rfind("The disk has not answered for ", 0), 0u)
      << result.error().message;
}

}  // namespace
}  // namespace halcyonbay::platform::async
