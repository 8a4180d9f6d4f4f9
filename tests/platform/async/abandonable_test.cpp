#include "platform/async/abandonable.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/async/deadline.hpp"
#include "support/gate.hpp"
#include "support/run_async.hpp"

namespace halcyonbay::platform::async {
namespace {

using namespace std::chrono_literals;
using test_support::run_async;
using Clock = std::chrono::steady_clock;

TEST(RunAbandonable, GivesTheWorksValueOrRethrowsWhatItThrew) {
  auto value = [] { return std::string("found"); };
  EXPECT_EQ(run_async([&] { return run_abandonable(value); }), "found");

  bool ran = false;
  auto effect = [&ran] { ran = true; };
  run_async([&] { return run_abandonable(effect); });
  EXPECT_TRUE(ran);

  auto throwing = []() -> int { throw std::runtime_error("lookup failed"); };
  EXPECT_THROW(run_async([&] { return run_abandonable(throwing); }), std::runtime_error);
}

// A deadline cancels what it bounds and waits for it to unwind; blocking work that no
// cancellation reaches must not hold the deadline up.
TEST(RunAbandonable, ADeadlineEndsTheWaitWhileTheWorkStillBlocks) {
  auto gate = std::make_shared<test_support::Gate>();
  auto blocking = [gate] {
    gate->pass(60s);
    return 7;
  };
  const auto start = Clock::now();
  auto timed = run_async([&]() -> asio::awaitable<Timed<int>> {
    co_return co_await with_deadline(run_abandonable(blocking), 50ms);
  });
  const auto waited = Clock::now() - start;

  EXPECT_FALSE(timed.has_value());
  EXPECT_LT(waited, 30s);  // not the minute the work blocks
  EXPECT_FALSE(gate->wait_passed(0ms)) << "the work is abandoned, not interrupted";
  gate->open();
  EXPECT_TRUE(gate->wait_passed(60s)) << "and ends on its own thread, its value dropped";
}

}  // namespace
}  // namespace halcyonbay::platform::async
