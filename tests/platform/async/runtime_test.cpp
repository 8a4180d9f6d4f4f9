/*
 * Exercises the runtime with real worker threads: blocking calls run on another thread and resume
 * on the caller's strand, a throwing task becomes a reported sentence, and shutdown drops tasks
 * that are still suspended. Coroutines hand their results to the test thread through promises,
 * whose futures block until a value is set. That wait also keeps the locals captured by reference
 * alive while the coroutine uses them.
 */
#include "platform/async/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/mutex.hpp"
#include "platform/async/notify.hpp"
#include "platform/async/watch.hpp"

namespace halcyonbay::platform::async {
namespace {

TEST(Runtime, RunsBlockingWorkElsewhereAndResumesOnTheCallersStrand) {
  Runtime runtime({.workers = 2, .blocking_threads = 2});
  std::promise<void> done;
  auto strand = asio::make_strand(runtime.context());
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        auto caller = std::this_thread::get_id();
        auto [value, worker] = co_await runtime.run_blocking(
            [] { return std::pair(6 * 7, std::this_thread::get_id()); });
        EXPECT_EQ(value, 42);
        EXPECT_NE(worker, caller);
        // With two workers the coroutine may come back on another thread than it left, so the
        // strand is checked here and not the thread id.
        EXPECT_TRUE(strand.running_in_this_thread());

        bool ran = false;
        co_await runtime.run_blocking([&] { ran = true; });
        EXPECT_TRUE(ran);
        EXPECT_TRUE(strand.running_in_this_thread());

        // An exception thrown on the blocking thread travels back and is rethrown at the co_await,
        // inside the caller's coroutine.
        EXPECT_THROW(
            co_await runtime.run_blocking([]() -> int { throw std::runtime_error("disk"); }),
            std::runtime_error);
        done.set_value();
      },
      asio::detached);
  done.get_future().get();
}

TEST(Runtime, IsFoundFromTheExecutorOfItsTasksOnly) {
  Runtime runtime({.workers = 1, .blocking_threads = 1});
  std::promise<Runtime*> found;
  runtime.spawn([&]() -> asio::awaitable<void> {
    found.set_value(Runtime::of(co_await asio::this_coro::executor));
  });
  EXPECT_EQ(found.get_future().get(), &runtime);

  // A context that belongs to no runtime gives null, not an error.
  asio::io_context other;
  EXPECT_EQ(Runtime::of(other.get_executor()), nullptr);
}

TEST(Runtime, ContainsTheFailureOfASpawnedTask) {
  // Declared before the runtime and so destroyed after it: the failure handler's reference stays
  // valid for as long as a worker could call it.
  std::promise<std::string> reported;
  Runtime runtime({.workers = 2, .on_task_failure = [&](std::string_view sentence) {
                     // The sentence arrives as a view, so it is copied into a string of its own
                     // before it crosses to the test thread.
                     reported.set_value(std::string(sentence));
                   }});
  runtime.spawn([]() -> asio::awaitable<void> {
    throw std::runtime_error("disk full");
    co_return;
  });
  EXPECT_EQ(reported.get_future().get(), "Background task failed: disk full");

  // The runtime still works, and a task with a value is fine too.
  std::promise<int> answered;
  runtime.spawn([&]() -> asio::awaitable<int> {
    answered.set_value(7);
    co_return 7;
  });
  EXPECT_EQ(answered.get_future().get(), 7);
}

TEST(Runtime, EndsWithTasksStillWaiting) {
  // The primitives outlive the runtime, as the shared state outlives the tasks in the program.
  Notify never;
  Watch watch;
  Mutex mutex;
  // Holding the lock here forces the fourth task to queue for it.
  auto held = mutex.try_lock();
  std::atomic<int> parked = 0;
  {
    Runtime runtime({.workers = 2});
    runtime.spawn([&]() -> asio::awaitable<void> {
      // Each task counts itself just before it waits, so a count of 4 means that all have started;
      // the last may still be entering its wait when the runtime ends.
      ++parked;
      co_await never.wait();
    });
    runtime.spawn([&]() -> asio::awaitable<void> {
      ++parked;
      co_await never.wait_for(std::chrono::hours(1));
    });
    runtime.spawn([&, receiver = watch.subscribe()]() mutable -> asio::awaitable<void> {
      ++parked;
      co_await receiver.changed();
    });
    runtime.spawn([&]() -> asio::awaitable<void> {
      ++parked;
      auto guard = co_await mutex.lock();
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (parked < 4) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit)
          << "waited a minute for all four tasks to park";
      std::this_thread::yield();
    }
  }  // must neither hang nor leak the suspended tasks
  // Nothing is left waiting on a context that is gone.
  never.notify_one();
  watch.notify();
  // Releases the lock. A waiter left over from the dead runtime would be handed it here, and the
  // try_lock below would fail.
  held.reset();
  EXPECT_TRUE(mutex.try_lock().has_value());
}

}  // namespace
}  // namespace halcyonbay::platform::async

namespace halcyonbay::platform::async {
namespace {

// Work handed to the pool owns its captures: they must live until it ran and die exactly once.
// (The work is a named local: this compiler destroys a lambda temporary inside co_await twice.)
TEST(Runtime, BlockingWorkOwnsItsCaptures) {
  Runtime runtime({.workers = 1, .blocking_threads = 1});
  std::promise<std::string> done;
  asio::co_spawn(
      runtime.context(),
      [&]() -> asio::awaitable<void> {
        // 64 characters exceed the small-string buffer of the common standard libraries, so the
        // captures own heap memory and a second destruction would free it twice.
        std::string name(64, 'n');
        std::vector<int> numbers(100, 7);
        // `name` is copied because `touch` needs it again below; `numbers` is moved, and its size
        // of 100 in the result shows that it arrived whole.
        auto join = [name, numbers = std::move(numbers)] {
          return name + std::to_string(numbers.size());
        };
        auto joined = co_await runtime.run_blocking(std::move(join));
        auto touch = [name] { (void)name.size(); };
        co_await runtime.run_blocking(std::move(touch));
        done.set_value(joined);
      },
      asio::detached);
  EXPECT_EQ(done.get_future().get(), std::string(64, 'n') + "100");
}

}  // namespace
}  // namespace halcyonbay::platform::async
