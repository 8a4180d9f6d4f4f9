#include "platform/async/notify.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "platform/async/deadline.hpp"
#include "support/run_async.hpp"

namespace halcyonbay::platform::async {
namespace {

using namespace std::chrono_literals;
using test_support::run_async;

using test_support::kNever;

TEST(Notify, KeepsASignalGivenBeforeTheWait) {
  Notify notify;
  notify.notify_one();
  EXPECT_TRUE(
      run_async([&]() -> asio::awaitable<bool> { co_return co_await notify.wait_for(kNever); }));
}

TEST(Notify, MergesSignalsIntoOneStoredWakeUp) {
  Notify notify;
  notify.notify_one();
  notify.notify_one();
  auto [first, second] = run_async([&]() -> asio::awaitable<std::pair<bool, bool>> {
    bool a = co_await notify.wait_for(kNever);
    bool b = co_await notify.wait_for(20ms);
    co_return std::pair(a, b);
  });
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
}

TEST(Notify, WakesOneWaiterPerSignalOldestFirst) {
  asio::io_context context;
  Notify notify;
  std::string woken;
  auto waiter = [&](char name) -> asio::awaitable<void> {
    co_await notify.wait();
    woken += name;
  };
  asio::co_spawn(context, waiter('a'), asio::detached);
  asio::co_spawn(context, waiter('b'), asio::detached);
  context.poll();
  EXPECT_EQ(woken, "");

  notify.notify_one();
  context.poll();
  EXPECT_EQ(woken, "a");

  notify.notify_one();
  context.poll();
  EXPECT_EQ(woken, "ab");
}

TEST(Notify, ACancelledWaitTakesNothing) {
  Notify notify;
  auto timed = run_async([&]() -> asio::awaitable<Timed<void>> {
    co_return co_await with_deadline(notify.wait(), 10ms);
  });
  EXPECT_FALSE(timed.has_value());

  // The cancelled waiter left the queue: this signal is stored for the next wait, not lost.
  notify.notify_one();
  EXPECT_TRUE(
      run_async([&]() -> asio::awaitable<bool> { co_return co_await notify.wait_for(kNever); }));
}

TEST(Notify, WaitForReportsTimeoutOrSignalFromAnotherThread) {
  Notify notify;
  EXPECT_FALSE(
      run_async([&]() -> asio::awaitable<bool> { co_return co_await notify.wait_for(5ms); }));

  asio::io_context context;
  std::thread signaller;
  bool woken = run_async(context, [&]() -> asio::awaitable<bool> {
    // Start the other thread only once this task is about to wait, so both orders are fine.
    signaller = std::thread([&] { notify.notify_one(); });
    co_return co_await notify.wait_for(kNever);
  });
  signaller.join();
  EXPECT_TRUE(woken);
}

TEST(Notify, EndsWaitersWhenDestroyed) {
  asio::io_context context;
  auto notify = std::make_unique<Notify>();
  std::error_code seen;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        try {
          co_await notify->wait();
        } catch (const std::system_error& e) {
          seen = e.code();
        }
      },
      asio::detached);
  context.poll();
  notify.reset();
  context.run();
  EXPECT_EQ(seen, asio::error::operation_aborted);
}

asio::awaitable<void> wait_once(std::shared_ptr<Notify> notify) {
  try {
    co_await notify->wait();
  } catch (const std::system_error&) {
    // Dropped with its context: nothing to do.
  }
}

// A thread outside the waiter's context (a blocking call left running) wakes it just as the
// context ends, either because its work ran out or because its owner stopped it. The wake-up
// must be over before the context is freed, or never touch it: ASan sees any use after the free.
// Racy by nature: the rounds make the bad interleaving likely when it exists.
TEST(Notify, AWakeUpFromAnotherThreadNeverOutlivesTheWaitersContext) {
  for (int round = 0; round < 300; ++round) {
    const bool stop_early = round % 2 == 1;
    auto notify = std::make_shared<Notify>();
    std::thread waker;
    {
      asio::io_context context;
      // A strand, as tasks run on: its executor keeps a share of the context's strand service.
      auto strand = asio::make_strand(context);
      asio::co_spawn(strand, wait_once(notify), asio::detached);
      context.poll();  // the waiter is parked now
      waker = std::thread([notify] { notify->notify_one(); });
      if (stop_early) {
        context.stop();
      } else {
        context.run();
      }
    }
    waker.join();
  }
}

}  // namespace
}  // namespace halcyonbay::platform::async
