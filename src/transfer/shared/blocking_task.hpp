#pragma once

// Disk work on the runtime's blocking pool that a task waits for in slices, so that it can keep
// the peer and the page informed meanwhile (a heartbeat every second). The work owns what it
// touches: a task that stops waiting (a guard abandoned it, a heartbeat failed) leaves the work to
// finish on its own, and its result is dropped.
//
//   auto task = BlockingTask<Result<int>>::start(runtime, [shared] { return work(*shared); });
//   Ticker ticker(std::chrono::seconds(1));
//   while (!(value = co_await task->wait_until(ticker.next()))) { ...heartbeat...;
//   ticker.advance(); }
//
// Work that reports its steps (a block hashed, a file checked) in a WorkProgress is given up once
// the count has stood still for its stall limit since a worker took it up, or, while it waits for
// a free worker, once no call of the pool has returned for as long (every thread held by a disk
// that does not answer): a heartbeat keeps the wait alive while the work moves, not while it only
// says "still waiting".
//
// An owner that must not say it is done while such work may still write (a receive that a change
// to its device ended) starts its work with a WorkInFlight and waits, in slices, for it to settle
// first; how far the work got meanwhile shows in the WorkInFlight's moves.

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/format.hpp"
#include "common/result.hpp"
#include "platform/async/detached_work.hpp"
#include "platform/async/notify.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/stall_watch.hpp"

namespace halcyonbay::transfer {

// The blocking work one owner started, counted from its start until it returned, whether or not
// anyone still waits for its result.
class WorkInFlight {
 public:
  // Whether none of the work runs any more by `deadline`: true at once when none does, false
  // once the deadline came first. One waiter at a time.
  asio::awaitable<bool> settled_by(std::chrono::steady_clock::time_point deadline) {
    while (running_.load() != 0) {
      const auto now = std::chrono::steady_clock::now();
      if (deadline <= now) co_return false;
      (void)co_await ended_.wait_for(deadline - now);
    }
    co_return true;
  }
  bool idle() const { return running_.load() == 0; }

  // A count that moves whenever some of the work moves: a step of work that counts its steps, or
  // work that returned. Work stuck in one call leaves it where it is.
  std::uint64_t moves() const {
    std::lock_guard lock(mutex_);
    std::uint64_t moves = returned_;
    for (const auto& progress : counting_)
      moves += progress->steps();
    return moves;
  }

  // `progress`, when given, is the work's own count of its steps.
  void enter(std::shared_ptr<const platform::async::WorkProgress> progress) {
    if (progress) {
      std::lock_guard lock(mutex_);
      counting_.push_back(std::move(progress));
    }
    running_.fetch_add(1);
  }
  void leave(const platform::async::WorkProgress* progress) {
    {
      std::lock_guard lock(mutex_);
      // Its steps stay counted once it returned, so that the count never moves back.
      ++returned_;
      for (auto at = counting_.begin(); progress != nullptr && at != counting_.end(); ++at) {
        if (at->get() != progress) continue;
        returned_ += progress->steps();
        counting_.erase(at);
        break;
      }
    }
    if (running_.fetch_sub(1) == 1) ended_.notify_one();
  }

 private:
  std::atomic<std::size_t> running_{0};
  platform::async::Notify ended_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const platform::async::WorkProgress>> counting_;
  std::uint64_t returned_ = 0;  // works that returned, and the steps they counted
};

// The count a blocking work advances at each step, and how long it may stand still once a worker
// took it up; without a limit its waiter does not judge it (its peer does, from the count that its
// heartbeats carry).
struct WorkSteps {
  std::shared_ptr<platform::async::WorkProgress> progress;
  std::optional<std::chrono::steady_clock::duration> stall_limit;
  // Names the disk in the stall sentence by a folder on it; empty: "The disk".
  std::string disk = {};
  // Where the stall limit's time is read: the steady clock unless a test moves one by hand.
  platform::async::StallClock clock = {};
};

// T is a Result: a failure of the pool itself becomes its error.
template <class T>
class BlockingTask {
 public:
  // With `in_flight`, the work counts there until it returned. With `steps`, a wait that ends
  // without the value fails once the work has not stepped for the stall limit since it began.
  static std::shared_ptr<BlockingTask> start(platform::async::Runtime& runtime,
                                             std::function<T()> work,
                                             std::shared_ptr<WorkInFlight> in_flight = nullptr,
                                             std::optional<WorkSteps> steps = std::nullopt) {
    auto task = std::make_shared<BlockingTask>(runtime, std::move(work));
    if (steps) {
      if (steps->stall_limit) {
        task->watch_.emplace(runtime.blocking_returned(), *steps->stall_limit,
                             std::move(steps->disk), std::move(steps->clock));
      }
      task->steps_ = std::move(steps->progress);
    }
    if (in_flight) in_flight->enter(task->steps_);
    // Straight onto the pool, and the waiter woken from there: no hop through a task of its own.
    // The work goes inside the call when nobody waits for it any more, so that what it owns is
    // let go of (a temporary file removed) while the pool counts the thread busy.
    // The work leaves `in_flight` before its waiter is woken, so that a waiter that looks there
    // next never finds its own finished work still running.
    runtime.post_blocking([task, in_flight = std::move(in_flight)]() mutable noexcept {
      T value = task->run();
      if (in_flight) in_flight->leave(task->steps_.get());
      task->deliver(std::move(value));
      task.reset();
    });
    return task;
  }

  BlockingTask(platform::async::Runtime& runtime, std::function<T()> work)
      : runtime_(runtime), work_(std::move(work)) {}

  // The pool's count of returned calls, which the wait for a free worker follows.
  std::uint64_t pool_returned() const { return runtime_.blocking_returned(); }

  // The value once the work has finished (handed out once), or none when `deadline` came first;
  // the stall error instead of none once the work with steps has stood still too long. One
  // waiter at a time.
  asio::awaitable<std::optional<T>> wait_until(std::chrono::steady_clock::time_point deadline) {
    const auto now = std::chrono::steady_clock::now();
    if (!taken() && deadline > now) (void)co_await finished_.wait_for(deadline - now);
    if (auto value = take()) co_return value;
    if (watch_) {
      if (Status moving = watch_->look(*steps_, pool_returned()); !moving) {
        co_return T(moving.take_error());
      }
    }
    co_return std::nullopt;
  }

  // Waits as long as it takes.
  asio::awaitable<T> wait() {
    while (true) {
      if (auto value = take()) co_return std::move(*value);
      co_await finished_.wait();
    }
  }

 private:
  bool taken() {
    std::lock_guard lock(mutex_);
    return result_.has_value();
  }
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(result_, std::nullopt);
  }
  void deliver(T value) {
    {
      std::lock_guard lock(mutex_);
      result_.emplace(std::move(value));
    }
    finished_.notify_one();
  }

  T run() {
    if (steps_) steps_->begin();
    try {
      return work_();
    } catch (const std::exception& error) {
      return fail(format("Background disk work failed: {}", error.what()));
    } catch (...) {
      return fail(std::string("Background disk work failed"));
    }
  }

  platform::async::Runtime& runtime_;
  std::function<T()> work_;
  std::shared_ptr<platform::async::WorkProgress> steps_;
  std::optional<platform::async::StallWatch> watch_;
  std::mutex mutex_;
  std::optional<T> result_;
  platform::async::Notify finished_;
};

// The instants of a once-a-second heartbeat. The next tick is a second after the last one was
// handled, not a second after it fell due: a heartbeat that was slow to write (a full send
// buffer) is followed by one heartbeat a second later, never by a burst making up for the wait.
class Ticker {
 public:
  // The first tick `first` from now (zero: at once).
  explicit Ticker(std::chrono::steady_clock::duration first)
      : start_(std::chrono::steady_clock::now()), next_(start_ + first) {}

  std::chrono::steady_clock::time_point next() const { return next_; }
  void advance() { next_ = std::chrono::steady_clock::now() + std::chrono::seconds(1); }
  // Whole seconds since the ticker was made.
  std::uint64_t elapsed_seconds() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
            .count());
  }

 private:
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace halcyonbay::transfer
