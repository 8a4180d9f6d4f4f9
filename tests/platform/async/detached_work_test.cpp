#include "platform/async/detached_work.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/gate.hpp"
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
    DetachedWork<Result<int>> work(runtime, [gate](const std::atomic<bool>&) -> Result<int> {
      gate->pass(60s);
      return 7;
    });
    auto tick = [&times, &gate, slow](std::uint64_t) {
      // Enough ticks seen after the slow one: the work may end.
      if (times.began.size() == 4) gate->open();
      return slow_first_tick(times, slow);
    };
    co_return co_await wait_with_ticks(work, interval, tick);
  });
  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_GE(times.began.size(), 4u);
  for (std::size_t i = 1; i < times.began.size(); ++i)
    EXPECT_GE(times.began[i] - times.ended[i - 1], interval) << "tick " << i;
}

}  // namespace
}  // namespace halcyonbay::platform::async
