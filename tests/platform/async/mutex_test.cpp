/*
 * These tests pin down that the coroutine lock stays held while its owner is suspended, passes to
 * waiters in arrival order, and is not lost to a waiter that was cancelled. The first drives an
 * io_context by hand on one thread, so the interleaving is fixed; the second lets a deadline
 * cancel a lock attempt.
 */
#include "platform/async/mutex.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <string>

#include "platform/async/deadline.hpp"
#include "platform/async/notify.hpp"
#include "support/run_async.hpp"

namespace halcyonbay::platform::async {
namespace {

using namespace std::chrono_literals;

TEST(Mutex, IsHeldAcrossWaitingAndHandedOnInOrder) {
  asio::io_context context;
  Mutex mutex;
  Notify release;
  std::string log;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        auto guard = co_await mutex.lock();
        log += "a+";
        co_await release.wait();  // holds the lock while suspended
        log += "a-";
      },
      asio::detached);
  for (char name : {'b', 'c'}) {
    asio::co_spawn(
        context,
        [&, name]() -> asio::awaitable<void> {
          auto guard = co_await mutex.lock();
          log += name;
        },
        asio::detached);
  }
  // Runs what is ready and returns without blocking: the first coroutine is then suspended on
  // `release`, the other two on the lock.
  context.poll();
  EXPECT_EQ(log, "a+");
  EXPECT_FALSE(mutex.try_lock().has_value());

  release.notify_one();
  context.run();
  EXPECT_EQ(log, "a+a-bc");
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(Mutex, ACancelledLockHoldsNothing) {
  Mutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held.has_value());
  auto timed = test_support::run_async([&]() -> asio::awaitable<bool> {
    auto attempt = co_await with_deadline(mutex.lock(), 10ms);
    co_return attempt.has_value();
  });
  EXPECT_FALSE(timed);

  // The attempt above ended by its deadline, since `held` kept the lock throughout.
  held->unlock();
  // Had the cancelled waiter stayed in the queue, the lock would have passed to it and be lost.
  EXPECT_TRUE(mutex.try_lock().has_value());
}

}  // namespace
}  // namespace halcyonbay::platform::async
