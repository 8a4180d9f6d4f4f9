/*
 * Exercises the switch that permits network use: sessions of a fixed length, a generation number
 * that both enabling and disabling advance, and guard(), which runs a coroutine only while a
 * session is on. The session cases hand in their own time or read the status directly. The guard
 * cases run on a real executor, where a second coroutine or the expiry ends the session while the
 * guarded work sleeps. That work would take 30 seconds, so an early return shows that it was cut
 * short.
 */
#include "safety/network_safety.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>

#include "models/codec/codec.hpp"
#include "state/clock.hpp"
#include "support/run_async.hpp"

namespace halcyonbay::safety {
namespace {

using namespace std::chrono_literals;

const std::string kOff(SHARING_OFF_MESSAGE);

// Plays the part of slow work for guard(). It spends its time suspended on the timer, and its
// value is returned only if the timer runs out.
asio::awaitable<Result<int>> sleep_then(std::chrono::milliseconds delay, int value) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  co_return value;
}

// The action is taken by value, so the coroutine owns it until the timer fires. Whatever it
// captures by reference must live that long too.
asio::awaitable<void> after(std::chrono::milliseconds delay, std::function<void()> action) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  action();
}

TEST(NetworkSafety, StartsOff) {
  NetworkSafety safety;
  EXPECT_FALSE(safety.enabled());
  EXPECT_EQ(safety.status().generation, 0u);
  // The JSON is compared whole, which also shows that the generation is left out of it although
  // the status carries one.
  EXPECT_EQ(
      models::codec::to_json(safety.status()),
      R"({"enabled":false,"expiresAt":null,"reason":"Sharing starts off. Local copies work without network access.","discoveryUnavailable":null})");
  EXPECT_EQ(kOff.size(), 98u);
}

// 60 minutes are 3,600 seconds, and the expiry second itself is already outside the session: t +
// 3599 is on, t + 3600 is off.
TEST(NetworkSafety, ASessionEndsAtItsExpirySecond) {
  NetworkSafety safety;
  const std::int64_t t = 1'700'000'000;
  auto status = safety.enable_at(60, t);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->expires_at, t + 3600);
  EXPECT_EQ(status->generation, 1u);
  EXPECT_EQ(status->reason, REASON_SESSION_ACTIVE);
  EXPECT_TRUE(safety.enabled_at(t + 3599));
  EXPECT_FALSE(safety.enabled_at(t + 3600));
}

TEST(NetworkSafety, OnlyThreeLengthsAreAccepted) {
  NetworkSafety safety;
  for (std::uint16_t minutes : {30, 0, 61}) {
    EXPECT_EQ(safety.enable(minutes).error().message, "Choose a 1, 4, or 8 hour sharing session");
  }
  // A refused length must leave no trace, so three refusals keep the generation at 0.
  EXPECT_EQ(safety.status().generation, 0u);
  // The second and third calls arrive while a session is running, so enabling again without
  // disabling first is accepted as well.
  for (std::uint16_t minutes : {60, 240, 480})
    EXPECT_TRUE(safety.enable(minutes));
}

TEST(NetworkSafety, DisablingWhenOffStillAdvancesTheGeneration) {
  NetworkSafety safety;
  safety.disable(REASON_TURNED_OFF);
  const NetworkStatus status = safety.status();
  EXPECT_EQ(status.generation, 1u);
  EXPECT_FALSE(status.expires_at);
  EXPECT_EQ(status.reason, REASON_TURNED_OFF);
}

// A session without a DNS-SD daemon says so for as long as it runs, and only that session does:
// the mark neither ends guarded work nor outlives the session.
TEST(NetworkSafety, DiscoveryIsMarkedUnavailableForItsOwnSessionOnly) {
  NetworkSafety safety;
  // The generation identifies the session: a mark has to name the one it was made for, and is
  // ignored once that session is over.
  const std::uint64_t first = safety.enable(60)->generation;
  safety.mark_discovery_unavailable(first);
  EXPECT_EQ(safety.status().discovery_unavailable, std::string(DISCOVERY_UNAVAILABLE));
  EXPECT_EQ(safety.status().generation, first);
  EXPECT_TRUE(safety.enabled());
  EXPECT_NE(
      models::codec::to_json(safety.status())
          .find(R"("discoveryUnavailable":"Nearby discovery is unavailable because no )"
                R"(avahi-daemon is running; pair by the address shown with a connection code."})"),
      std::string::npos);

  safety.disable(REASON_TURNED_OFF);
  EXPECT_FALSE(safety.status().discovery_unavailable);
  safety.mark_discovery_unavailable(first);
  EXPECT_FALSE(safety.status().discovery_unavailable) << "an ended session marks nothing";

  const std::uint64_t second = safety.enable(60)->generation;
  EXPECT_FALSE(safety.status().discovery_unavailable) << "a new session starts unmarked";
  // A late mark from the first session must not land on the second, even though sharing is on
  // again.
  safety.mark_discovery_unavailable(first);
  EXPECT_FALSE(safety.status().discovery_unavailable);
  EXPECT_EQ(safety.status().generation, second);
}

TEST(NetworkSafetyGuard, RefusesToStartWhileOff) {
  NetworkSafety safety;
  bool ran = false;
  // Calling this only creates the coroutine; its body starts when something awaits it. That is why
  // ran can stay false although work() is called to build the argument.
  auto work = [&]() -> asio::awaitable<Result<int>> {
    ran = true;
    co_return 1;
  };
  auto result = test_support::run_async(
      [&]() -> asio::awaitable<Result<int>> { co_return co_await safety.guard(work()); });
  EXPECT_EQ(result.error().message, kOff);
  EXPECT_FALSE(ran);
}

TEST(NetworkSafetyGuard, PassesTheWorksResultThrough) {
  NetworkSafety safety;
  ASSERT_TRUE(safety.enable(60));
  auto value = test_support::run_async([&]() -> asio::awaitable<Result<int>> {
    co_return co_await safety.guard(sleep_then(5ms, 42));
  });
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(*value, 42);
  auto failure = test_support::run_async([&]() -> asio::awaitable<Result<int>> {
    co_return co_await safety.guard(
        []() -> asio::awaitable<Result<int>> { co_return fail("Peer went away"); }());
  });
  EXPECT_EQ(failure.error().message, "Peer went away");
}

TEST(NetworkSafetyGuard, DisablingEndsTheWorkAtOnce) {
  NetworkSafety safety;
  ASSERT_TRUE(safety.enable(60));
  const auto started = std::chrono::steady_clock::now();
  auto result = test_support::run_async([&]() -> asio::awaitable<Result<int>> {
    // The switch-off runs on the same executor as the guarded work, so it can only fire once
    // guard() has suspended.
    asio::co_spawn(co_await asio::this_coro::executor,
                   after(20ms, [&] { safety.disable(REASON_TURNED_OFF); }), asio::detached);
    co_return co_await safety.guard(sleep_then(30s, 1));
  });
  EXPECT_EQ(result.error().message, kOff);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);  // the work alone takes 30 s
}

TEST(NetworkSafetyGuard, ASessionSwitchedOffAndOnAgainStillEndsTheWork) {
  NetworkSafety safety;
  ASSERT_TRUE(safety.enable(60));
  auto result = test_support::run_async([&]() -> asio::awaitable<Result<int>> {
    asio::co_spawn(co_await asio::this_coro::executor,
                   after(20ms,
                         [&] {
                           // Both calls run without a suspension between them. A guard that merely
                           // asked whether sharing is on would find it on afterwards and let work
                           // from the old session continue.
                           safety.disable(REASON_TURNED_OFF);
                           (void)safety.enable(60);
                         }),
                   asio::detached);
    co_return co_await safety.guard(sleep_then(30s, 1));
  });
  EXPECT_EQ(result.error().message, kOff);
  EXPECT_TRUE(safety.enabled());
}

TEST(NetworkSafetyGuard, AnExpiringSessionEndsTheWorkWithoutAnyChange) {
  NetworkSafety safety;
  // A session that began 59 minutes and 59 seconds ago: one second (or less) is left.
  ASSERT_TRUE(safety.enable_at(60, state::now_unix() - 3599));
  const auto started = std::chrono::steady_clock::now();
  auto result = test_support::run_async([&]() -> asio::awaitable<Result<int>> {
    co_return co_await safety.guard(sleep_then(30s, 1));
  });
  EXPECT_EQ(result.error().message, kOff);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);  // the work alone takes 30 s
  // Expiry is a matter of time alone: it ends the work without advancing the generation.
  EXPECT_EQ(safety.status().generation, 1u);
}

}  // namespace
}  // namespace halcyonbay::safety
