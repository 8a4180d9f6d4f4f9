/*
 * Covers telling a strand from a plain executor, getting back the executor beneath a strand, and
 * running deadlines and paired operations where several threads share one context. The race test
 * starts its coroutines directly on the context, without a strand of their own, so that a timer
 * and the operation it bounds may complete on different threads at nearly the same moment.
 */
#include "platform/async/serial.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "platform/async/both.hpp"
#include "platform/async/deadline.hpp"
#include "platform/async/runtime.hpp"

namespace halcyonbay::platform::async {
namespace {

using namespace std::chrono_literals;

TEST(SerialExecutor, KeepsTheStrandOfARuntimeTask) {
  Runtime runtime(Runtime::Options{.workers = 2});
  std::promise<bool> seen;
  runtime.spawn([&seen]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    seen.set_value(is_strand(executor));
  });
  EXPECT_TRUE(seen.get_future().get());
  // The runtime's own executor is no strand, so the one seen inside the task was added by spawn.
  EXPECT_FALSE(is_strand(runtime.executor()));
}

TEST(SerialExecutor, FindsTheExecutorUnderEveryKindOfStrand) {
  asio::io_context context;
  const asio::any_io_executor raw = context.get_executor();
  const asio::any_io_executor io_strand = asio::make_strand(context);
  // Wraps the type-erased executor, where the line above wraps the context's concrete one. The two
  // strands have different types, and both must be recognised.
  const asio::any_io_executor any_strand = asio::make_strand(raw);
  for (const auto& executor : {io_strand, any_strand}) {
    EXPECT_TRUE(is_strand(executor));
    EXPECT_EQ(unstranded(executor), raw);
  }
  EXPECT_FALSE(is_strand(raw));
  EXPECT_EQ(unstranded(raw), raw);
}

// Yields 1 so that callers can count completed waits by adding up results.
asio::awaitable<int> after(std::chrono::microseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  co_return 1;
}

// Operations that end at about the moment their deadline passes, nested as a frame read inside
// a bounded exchange is, in coroutines started directly on a context that several threads run.
asio::awaitable<int> race_deadlines(int rounds) {
  int finished = 0;
  for (int i = 0; i < rounds; ++i) {
    // Delays cycle through 0 to 39 microseconds, on both sides of the two deadlines. At i = 25 the
    // inner deadline of 20 is due first, and the pair below then waits 25 and 15.
    const auto delay = std::chrono::microseconds(i % 40);
    auto inner = [](std::chrono::microseconds d) -> asio::awaitable<int> {
      auto timed = co_await with_deadline(after(d), std::chrono::microseconds(20));
      co_return timed ? *timed : 0;
    };
    auto outer = co_await with_deadline(inner(delay), std::chrono::microseconds(30));
    auto pair = co_await both(after(delay), after(std::chrono::microseconds(40) - delay));
    // The pair adds 2 in every round, while the bounded wait adds 1 or 0 depending on timing. Only
    // the lower bound, 600 for 300 rounds, is therefore certain.
    finished += (outer ? *outer : 0) + pair.first + pair.second;
  }
  co_return finished;
}

TEST(SerialExecutor, DeadlinesAndPairsRaceSafelyOnAContextWithManyThreads) {
  Runtime runtime(Runtime::Options{.workers = 8});
  std::vector<std::future<int>> runs;
  constexpr int kRounds = 300;
  for (int i = 0; i < 16; ++i)
    runs.push_back(asio::co_spawn(runtime.context(), race_deadlines(kRounds), asio::use_future));
  for (auto& run : runs)
    EXPECT_GE(run.get(), 2 * kRounds);  // every pair finished both arms
}

}  // namespace
}  // namespace halcyonbay::platform::async
