/*
 * Shows that a watch carries no value, only the fact that something changed since a receiver last
 * looked. Each receiver keeps its own position: notify marks all current receivers as behind, and
 * a completed changed() brings just that one up to date. Destroying the watch ends the waits with
 * false, but a change made earlier is delivered first.
 */
#include "platform/async/watch.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>

#include "platform/async/deadline.hpp"
#include "support/run_async.hpp"

namespace halcyonbay::platform::async {
namespace {

using namespace std::chrono_literals;
using test_support::run_async;

// Whether `receiver` reports a change within a short wait.
bool sees_change(Watch::Receiver& receiver) {
  // False covers two cases: nothing happened within 20ms, or changed() finished with false because
  // the watch is gone. A true result uses up the change.
  return run_async([&]() -> asio::awaitable<bool> {
    auto timed = co_await with_deadline(receiver.changed(), 20ms);
    co_return timed.has_value() && *timed;
  });
}

TEST(Watch, EachReceiverSeesAChangeOnce) {
  Watch watch;
  auto first = watch.subscribe();
  auto second = watch.subscribe();
  EXPECT_FALSE(first.has_changed());

  watch.notify();

  // has_changed only looks, so the change is still there for the sees_change call that follows.
  EXPECT_TRUE(first.has_changed());
  EXPECT_TRUE(sees_change(first));
  EXPECT_FALSE(first.has_changed());
  EXPECT_FALSE(sees_change(first));
  EXPECT_TRUE(sees_change(second));
  EXPECT_FALSE(sees_change(second));
}

TEST(Watch, QuickChangesCoalesceIntoOneWakeUp) {
  Watch watch;
  auto receiver = watch.subscribe();
  watch.notify();
  watch.notify();
  watch.notify();
  EXPECT_TRUE(sees_change(receiver));
  EXPECT_FALSE(sees_change(receiver));
}

TEST(Watch, LateReceiversStartAtTheCurrentState) {
  Watch watch;
  // Given before anyone subscribed, so the receiver created next must not report it.
  watch.notify();
  auto late = watch.subscribe();
  EXPECT_FALSE(late.has_changed());
  EXPECT_FALSE(sees_change(late));
  watch.notify();
  EXPECT_TRUE(sees_change(late));
}

TEST(Watch, WakesEveryWaitingReceiver) {
  asio::io_context context;
  Watch watch;
  int woken = 0;
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(
        context,
        [&, receiver = watch.subscribe()]() mutable -> asio::awaitable<void> {
          // Each coroutine owns its receiver, and all three subscribed before the notify, so a
          // single call has to wake them all.
          if (co_await receiver.changed()) ++woken;
        },
        asio::detached);
  }
  context.poll();
  EXPECT_EQ(woken, 0);
  watch.notify();
  context.run();
  EXPECT_EQ(woken, 3);
}

TEST(Watch, ReceiversLearnWhenTheWatchIsGone) {
  asio::io_context context;
  // Held by pointer so that the watch can be destroyed while its receivers live on.
  auto watch = std::make_unique<Watch>();
  auto waiting = watch->subscribe();
  // This receiver is not waiting when the watch goes; it asks only afterwards and must get false
  // at once instead of hanging.
  auto behind = watch->subscribe();
  std::optional<bool> answer;
  asio::co_spawn(
      context, [&]() -> asio::awaitable<void> { answer = co_await waiting.changed(); },
      asio::detached);
  context.poll();
  EXPECT_FALSE(answer.has_value());

  watch.reset();
  context.run();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(*answer);
  EXPECT_FALSE(run_async([&]() -> asio::awaitable<bool> { co_return co_await behind.changed(); }));
}

TEST(Watch, AChangeBeforeTheEndIsStillSeen) {
  auto watch = std::make_unique<Watch>();
  auto receiver = watch->subscribe();
  watch->notify();
  watch.reset();
  auto changed = [&]() -> asio::awaitable<bool> { co_return co_await receiver.changed(); };
  // The first call reports the pending change, the second the end of the watch.
  EXPECT_TRUE(run_async(changed));
  EXPECT_FALSE(run_async(changed));
}

}  // namespace
}  // namespace halcyonbay::platform::async
