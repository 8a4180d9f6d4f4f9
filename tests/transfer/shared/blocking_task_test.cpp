#include "transfer/shared/blocking_task.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/runtime.hpp"
#include "support/gate.hpp"
#include "support/run_async.hpp"
#include "support/stall_outcome.hpp"
#include "support/wait_for_state.hpp"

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

// A waiter handed the value looks at the work in flight next (is the disk still being written?):
// the work that gave the value must not still count there. The waiter looks without sleeping, so
// that it sees the value as soon as it is handed over.
TEST(WorkInFlight, WorkThatHandedItsValueOverNoLongerRuns) {
  platform::async::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  auto in_flight = std::make_shared<WorkInFlight>();
  constexpr int rounds = 2000;
  const int still_running = test_support::run_async([&]() -> asio::awaitable<int> {
    int seen = 0;
    for (int round = 0; round < rounds; ++round) {
      auto task = BlockingTask<Result<int>>::start(
          runtime, []() -> Result<int> { return 1; }, in_flight);
      const auto bound = std::chrono::steady_clock::now() + 60s;
      while (true) {
        auto value = co_await task->wait_until(std::chrono::steady_clock::now());
        if (value) break;
        if (std::chrono::steady_clock::now() > bound) {
          ADD_FAILURE() << "waited 60 s for a work that returns at once";
          co_return seen;
        }
      }
      if (!in_flight->idle()) ++seen;
      // The next round starts with nothing in flight.
      const bool settled = co_await in_flight->settled_by(std::chrono::steady_clock::now() + 60s);
      EXPECT_TRUE(settled) << "waited 60 s for the work to leave";
    }
    co_return seen;
  });
  EXPECT_EQ(still_running, 0) << "of " << rounds << " waiters, these found the work that "
                                 "handed them its value still running";
}

// How far the work in flight got moves with every step of work that counts its steps and with
// every work that returns, never back; work stuck in one call leaves it where it is.
TEST(WorkInFlight, ItsMovesFollowEveryStepAndEveryReturn) {
  platform::async::Runtime runtime{{.workers = 1, .blocking_threads = 3}};
  auto in_flight = std::make_shared<WorkInFlight>();
  auto stuck = std::make_shared<test_support::Gate>();
  auto next_step = std::make_shared<test_support::Gate>();
  auto progress = std::make_shared<platform::async::WorkProgress>();
  auto stepped = std::make_shared<std::atomic<int>>(0);
  auto counting = BlockingTask<Status>::start(
      runtime,
      [progress, next_step, stepped] {
        progress->step(3);
        stepped->store(1);
        next_step->pass(30s);
        progress->step(3);
        return Status{};
      },
      in_flight, WorkSteps{progress, std::nullopt});
  (void)BlockingTask<Status>::start(
      runtime,
      [stuck] {
        stuck->pass(30s);
        return Status{};
      },
      in_flight);
  const bool stepped_once = test_support::wait_for_state([&] { return stepped->load() != 0; });
  if (!stepped_once) {
    next_step->open();
    stuck->open();
  }
  ASSERT_TRUE(stepped_once) << "awaited: the counting work's first three steps";
  EXPECT_EQ(in_flight->moves(), 3u);
  // Both stand still while other work comes and goes: the count moves by that work's return
  // alone. (It leaves the work in flight just after its waiter heard from it.)
  auto passing = BlockingTask<Status>::start(
      runtime, [] { return Status{}; }, in_flight);
  auto passed = asio::co_spawn(runtime.executor(), passing->wait(), asio::use_future);
  EXPECT_EQ(passed.wait_for(test_support::kStateWait), std::future_status::ready)
      << "awaited: the passing work to return";
  EXPECT_TRUE(test_support::wait_for_state([&] { return in_flight->moves() >= 4u; }))
      << "awaited: the passing work to leave the work in flight";
  EXPECT_EQ(in_flight->moves(), 4u);
  next_step->open();
  (void)asio::co_spawn(runtime.executor(), counting->wait(), asio::use_future).get();
  EXPECT_TRUE(test_support::wait_for_state([&] { return in_flight->moves() >= 8u; }))
      << "awaited: the counting work to leave the work in flight";
  EXPECT_EQ(in_flight->moves(), 8u);  // its six steps, and it returned
  stuck->open();
  auto settled = asio::co_spawn(runtime.executor(), settle(in_flight), asio::use_future);
  settled.get();
  EXPECT_EQ(in_flight->moves(), 9u);
}

// A wait in slices keeps going while the work steps, however long it runs, and ends with the
// disk sentence once the work has not stepped for its stall limit (stuck in one call).
TEST(BlockingTask, AWaitInSlicesOutlastsOnlyWorkThatSteps) {
  constexpr std::chrono::milliseconds slice = 20ms;
  constexpr std::chrono::milliseconds stall_limit = 50 * slice;
  // One step per slice: each slice waits in full for a step, so the work runs past the limit.
  constexpr std::uint64_t slow_steps = 80;
  struct Case {
    std::string name;
    bool moves;
  };
  for (const Case& c : {Case{"one step per slice", true}, Case{"stuck in one call", false}}) {
    SCOPED_TRACE(c.name);
    platform::async::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
    auto steps = std::make_shared<platform::async::WorkProgress>();
    auto slices = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto gate = std::make_shared<test_support::Gate>();
    const bool moves = c.moves;
    auto work = [steps, slices, gate, moves]() -> Result<int> {
      if (!moves) {
        gate->pass(60s);  // a read that does not return
        return 1;
      }
      for (std::uint64_t step = 1; step <= slow_steps; ++step) {
        while (slices->load() < step) {
          if (gate->is_open()) return 1;  // let go: the wait has ended
          std::this_thread::sleep_for(1ms);
        }
        steps->step();
      }
      return 7;
    };
    auto task = BlockingTask<Result<int>>::start(runtime, std::move(work), nullptr,
                                                 WorkSteps{steps, stall_limit});
    auto result = test_support::run_async([&]() -> asio::awaitable<Result<int>> {
      while (true) {
        auto done = co_await task->wait_until(std::chrono::steady_clock::now() + slice);
        if (done) co_return std::move(*done);
        slices->fetch_add(1);
        // The next slice begins once the work took the step this one allowed, so a busy
        // machine cannot make moving work look stuck.
        while (moves && steps->steps() < slices->load())
          std::this_thread::sleep_for(1ms);
      }
    });
    test_support::expect_stall_outcome(result, c.moves, *gate);
  }
}

// A wait for a free worker follows the pool. While the pool's calls return, one after another,
// the work queued behind them is waited for however long it queues; once a worker took it up and
// it stands still for the limit, the wait ends with the disk sentence. A pool whose every thread
// is held by a call that does not return (a disk that stopped) ends the wait with that sentence
// while the work is still queued.
TEST(BlockingTask, AWaitForAWorkerFollowsThePool) {
  constexpr std::chrono::milliseconds slice = 20ms;
  constexpr std::chrono::milliseconds stall_limit = 5 * slice;
  constexpr int ahead = 20;  // calls ahead of the work, one let return per slice: four limits
  struct Case {
    std::string name;
    bool pool_moves;
  };
  for (const Case& c :
       {Case{"the pool's calls return", true}, Case{"the pool held by a stopped disk", false}}) {
    SCOPED_TRACE(c.name);
    // A pool that may not grow: full once its one thread is busy.
    platform::async::Runtime runtime{{.workers = 1, .blocking_threads = 1, .blocking_limit = 1}};
    std::vector<std::shared_ptr<test_support::Gate>> gates;
    for (int at = 0; at < (c.pool_moves ? ahead : 1); ++at) {
      auto gate = std::make_shared<test_support::Gate>();
      gates.push_back(gate);
      (void)BlockingTask<Status>::start(runtime, [gate] {
        gate->pass(60s);
        return Status{};
      });
    }
    auto stuck = std::make_shared<test_support::Gate>();
    auto progress = std::make_shared<platform::async::WorkProgress>();
    auto task = BlockingTask<Result<int>>::start(
        runtime,
        [stuck]() -> Result<int> {
          stuck->pass(60s);  // stuck itself, once it runs
          return 1;
        },
        nullptr, WorkSteps{progress, stall_limit});
    const std::uint64_t returned_before = runtime.blocking_returned();
    std::size_t released = 0;
    int slices = 0;
    bool freed = false;
    auto result = test_support::run_async([&]() -> asio::awaitable<Result<int>> {
      while (true) {
        auto done = co_await task->wait_until(std::chrono::steady_clock::now() + slice);
        if (done) co_return std::move(*done);
        ++slices;
        if (c.pool_moves && released < gates.size()) {
          gates[released++]->open();
          // The next slice begins once the call let go has returned, so a busy machine cannot
          // make a pool that moves look held.
          const auto until = std::chrono::steady_clock::now() + 60s;
          while (runtime.blocking_returned() < returned_before + released &&
                 std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        } else if (!c.pool_moves && !freed && slices == ahead) {
          freed = true;  // bounds a wait that never ends on a held pool
          gates[0]->open();
        }
      }
    });
    for (const auto& gate : gates)
      gate->open();
    if (c.pool_moves) {
      EXPECT_EQ(released, gates.size()) << "the wait ended while the pool's calls returned";
    } else {
      EXPECT_FALSE(freed) << "the wait went on while the pool was held";
    }
    test_support::expect_stall_outcome(result, false, *stuck);
  }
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
