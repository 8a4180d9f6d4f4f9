/*
 * Checks with_deadline in both its forms: one yields a Timed value that is empty on a timeout, the
 * other takes a sentence and yields a Result whose error carries it. Timers serve as the slow
 * operations, and kNever goes to whichever must not end first, the operation or the limit. Each
 * case is driven to its end by run_async.
 */
#include "platform/async/deadline.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>

#include "support/run_async.hpp"

namespace halcyonbay::platform::async {
namespace {

using namespace std::chrono_literals;
using test_support::run_async;

using test_support::kNever;

// Cancelling the wait makes it throw, so 42 comes back only when the delay has run in full.
asio::awaitable<int> answer_after(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  co_return 42;
}

TEST(WithDeadline, GivesTheValueOfAnOperationThatFinishesInTime) {
  auto timed = run_async([]() -> asio::awaitable<Timed<int>> {
    co_return co_await with_deadline(answer_after(0ms), kNever);
  });
  ASSERT_TRUE(timed.has_value());
  EXPECT_EQ(*timed, 42);

  auto done = run_async([]() -> asio::awaitable<Timed<void>> {
    co_return co_await with_deadline([]() -> asio::awaitable<void> { co_return; }(), kNever);
  });
  EXPECT_TRUE(done.has_value());
}

TEST(WithDeadline, CancelsTheOperationWhenTimeRunsOut) {
  std::error_code inner_end;
  bool finished = false;
  // The coroutine reaches inner_end and finished through this closure, so the closure has to
  // outlive the run.
  auto slow = [&]() -> asio::awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor, kNever);
    try {
      co_await timer.async_wait(asio::use_awaitable);
    } catch (const std::system_error& e) {
      inner_end = e.code();
      // Rethrown so that the cancellation still ends the coroutine; swallowing it would go on to
      // set finished and return 1.
      throw;
    }
    finished = true;
    co_return 1;
  };
  auto timed = run_async(
      [&]() -> asio::awaitable<Timed<int>> { co_return co_await with_deadline(slow(), 10ms); });
  EXPECT_FALSE(timed.has_value());
  EXPECT_EQ(inner_end, asio::error::operation_aborted);  // unwound before the call returned
  EXPECT_FALSE(finished);
}

TEST(WithDeadline, PassesOnAnExceptionAtOnce) {
  auto failing = []() -> asio::awaitable<int> {
    throw std::runtime_error("connection reset");
    // Not reached, but the co_return makes this lambda a coroutine. Without it the exception would
    // leave the plain call, before with_deadline had anything to await.
    co_return 0;
  };
  EXPECT_THROW(run_async([&]() -> asio::awaitable<Timed<int>> {
                 co_return co_await with_deadline(failing(), kNever);
               }),
               std::runtime_error);
}

TEST(WithDeadline, TurnsATimeoutIntoTheCallersSentence) {
  auto slow = []() -> asio::awaitable<Result<int>> {
    co_await answer_after(std::chrono::duration_cast<std::chrono::milliseconds>(kNever));
    co_return 1;
  };
  auto quick = []() -> asio::awaitable<Result<int>> { co_return fail("Peer refused."); };
  auto timed_out = run_async([&]() -> asio::awaitable<Result<int>> {
    co_return co_await with_deadline(slow(), 10ms, "Timed out waiting for the peer.");
  });
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().message, "Timed out waiting for the peer.");
  // An error the operation returns itself must come through unchanged, not replaced by the timeout
  // sentence.
  auto refused = run_async([&]() -> asio::awaitable<Result<int>> {
    co_return co_await with_deadline(quick(), kNever, "Timed out waiting for the peer.");
  });
  EXPECT_EQ(refused.error().message, "Peer refused.");
}

}  // namespace
}  // namespace halcyonbay::platform::async
