#include "transfer/shared/blocking_task.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "platform/async/runtime.hpp"
#include "support/gate.hpp"

namespace halcyonbay::transfer {
namespace {

using namespace std::chrono_literals;

asio::awaitable<bool> settle_by(std::shared_ptr<WorkInFlight> in_flight,
                                std::chrono::steady_clock::duration within) {
  co_return co_await in_flight->settled_by(std::chrono::steady_clock::now() + within);
}

// As long as it takes, in slices of a second.
asio::awaitable<void> settle(std::shared_ptr<WorkInFlight> in_flight) {
  while (true) {
    const bool settled = co_await settle_by(in_flight, 1s);
    if (settled) co_return;
  }
}

// Work whose waiter went (a guard abandoned it) counts until it returned, so that its owner can
// wait for it before saying that it is done with what the work writes.
TEST(WorkInFlight, SettlesOnceEveryWorkStartedWithItReturned) {
  platform::async::Runtime runtime{{.workers = 1, .blocking_threads = 2}};
  auto in_flight = std::make_shared<WorkInFlight>();
  EXPECT_TRUE(in_flight->idle());
  auto gate = std::make_shared<test_support::Gate>();
  auto returned = std::make_shared<std::atomic<bool>>(false);
  auto quick = BlockingTask<Status>::start(
      runtime, [] { return Status{}; }, in_flight);
  (void)BlockingTask<Status>::start(
      runtime,
      [gate, returned] {
        gate->pass(30s);
        returned->store(true);
        return Status{};
      },
      in_flight);  // nobody waits for this one

  auto settled = asio::co_spawn(runtime.executor(), settle(in_flight), asio::use_future);
  // The held work cannot return before the gate opens: a slice of waiting ends unsettled.
  EXPECT_EQ(settled.wait_for(0s), std::future_status::timeout);
  EXPECT_FALSE(in_flight->idle());
  EXPECT_FALSE(
      asio::co_spawn(runtime.executor(), settle_by(in_flight, 20ms), asio::use_future).get());
  gate->open();
  settled.get();
  EXPECT_TRUE(returned->load());
  EXPECT_TRUE(in_flight->idle());
  // Nothing in flight: settled at once, whatever the slice.
  EXPECT_TRUE(asio::co_spawn(runtime.executor(), settle_by(in_flight, 0s), asio::use_future).get());
}

// A heartbeat handled late (its write waited for a full send buffer) is followed by the next one
// a second later, not by the ticks that fell due meanwhile.
TEST(Ticker, TheNextTickIsASecondAfterTheLastWasHandled) {
  Ticker ticker(-5s);  // the first tick fell due five seconds ago
  const auto handled = std::chrono::steady_clock::now();
  ticker.advance();
  EXPECT_GE(ticker.next(), handled + 1s);
}

}  // namespace
}  // namespace halcyonbay::transfer
