#pragma once

// Blocking work that its caller may stop waiting for. The work runs on the runtime's blocking
// pool with a stop flag; the caller waits for its result through a shared cell, with a time limit
// when it has something to do meanwhile (heartbeats). When the handle goes (the caller returned,
// failed or was abandoned), the stop flag is set and nobody waits: the work ends at its next look
// at the flag and its result is dropped.
//
//   DetachedWork<Result<Scan>> scan(runtime, [&paths](const WorkStop& stop) { ... });
//   while (auto done = co_await scan.wait_for(1s); !done) { heartbeat(); }

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/format.hpp"
#include "common/result.hpp"
#include "platform/async/notify.hpp"
#include "platform/async/runtime.hpp"
#include "platform/async/stall_watch.hpp"

namespace halcyonbay::platform::async {

// The stop flag that detached work looks at between its steps (a block read, an item scanned).
// Each look counts as a step, so that its waiter can tell work that moves from work stuck in one
// call (a hung mount, a removed disk).
class WorkStop {
 public:
  explicit operator bool() const {
    progress_.step();
    return stop_.load();
  }
  void set() { stop_ = true; }
  // A worker took the work up: its clock starts.
  void begin() { progress_.begin(); }
  const WorkProgress& progress() const { return progress_; }

 private:
  std::atomic<bool> stop_{false};
  mutable WorkProgress progress_;
};

// R is a Result: a failure of the blocking hand-over itself becomes its error.
template <class R>
class DetachedWork {
 public:
  // `work(stop)` must own what it uses or refer only to what outlives it: the caller may leave.
  template <class F>
  DetachedWork(Runtime& runtime, F work) : runtime_(&runtime), cell_(std::make_shared<Cell>()) {
    runtime.spawn(run(runtime, cell_, std::move(work)));
  }
  ~DetachedWork() {
    if (cell_) cell_->stop.set();
  }
  DetachedWork(DetachedWork&&) noexcept = default;
  DetachedWork& operator=(DetachedWork&&) = delete;
  DetachedWork(const DetachedWork&) = delete;
  DetachedWork& operator=(const DetachedWork&) = delete;

  // Asks the work to stop at its next look at the flag.
  void stop() { cell_->stop.set(); }
  // How many times the work looked at its stop flag so far, and when a worker took it up.
  const WorkProgress& progress() const { return cell_->stop.progress(); }
  // The pool's count of returned calls, which a wait for a free worker follows.
  std::uint64_t pool_returned() const { return runtime_->blocking_returned(); }

  // The result once the work ended, or nothing when `timeout` passed first.
  asio::awaitable<std::optional<R>> wait_for(std::chrono::steady_clock::duration timeout) {
    const bool finished = co_await cell_->finished.wait_for(timeout);
    if (!finished) co_return std::nullopt;
    co_return take();
  }
  asio::awaitable<R> wait() {
    co_await cell_->finished.wait();
    co_return take();
  }

 private:
  struct Cell {
    WorkStop stop;
    Notify finished;
    std::mutex mutex;
    std::optional<R> result;

    void deliver(R value) {
      {
        std::lock_guard lock(mutex);
        result.emplace(std::move(value));
      }
      finished.notify_one();
    }
  };

  R take() {
    std::lock_guard lock(cell_->mutex);
    return std::move(*cell_->result);
  }

  // A named coroutine that owns the work and the cell; the blocking call gets only pointers into
  // this frame, which outlives it (the blocking hand-over destroys an owning capture twice).
  template <class F>
  static asio::awaitable<void> run(Runtime& runtime, std::shared_ptr<Cell> cell, F work) {
    Cell* shared = cell.get();
    F* job = &work;
    auto call = [shared, job] {
      shared->stop.begin();
      return (*job)(static_cast<const WorkStop&>(shared->stop));
    };
    try {
      cell->deliver(co_await runtime.run_blocking(std::move(call)));
    } catch (const std::exception& error) {
      cell->deliver(fail(format("Background work failed: {}", error.what())));
    }
  }

  Runtime* runtime_;
  std::shared_ptr<Cell> cell_;
};

// How a wait on a disk judges it: the time it may stand still, the disk its sentence names (a
// folder or file on it; empty: "The disk"), and the error that sentence ends the wait with (unset:
// the sentence as it is). Pass it named: g++ 12 destroys a temporary of a co_await expression
// twice.
struct DiskWatch {
  DiskWatch(std::chrono::steady_clock::duration limit, std::string disk = {},
            std::function<Error(std::string)> stopped = {})
      : limit(limit), disk(std::move(disk)), stopped(std::move(stopped)) {}

  std::chrono::steady_clock::duration limit;
  std::string disk;
  std::function<Error(std::string)> stopped;
};

// Waits for `work` while calling `tick(whole seconds since the wait began)` at once and then
// `interval` after each tick ended: a slow tick (a heartbeat that waited for a full send buffer)
// is never followed by a burst making up for it. A tick that fails ends the wait with its error;
// the work is then told to stop and not waited for.
// A tick says that the work goes on, so it is given only while the work moves: once the work has
// not looked at its stop flag for the watch's limit since a worker took it up, or, still queued,
// no call of the pool has returned for as long, the wait ends with the watch's error for
// disk_not_answering ("The disk of /media/Backup has not answered for 30 s") and the work is told
// to stop. Work that keeps moving is waited for however long it runs.
// `tick` returns the awaitable of a named coroutine, never a coroutine lambda with captures.
template <class R, class Tick>
asio::awaitable<R> wait_with_ticks(DetachedWork<R>& work,
                                   std::chrono::steady_clock::duration interval, DiskWatch disk,
                                   Tick tick) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto next_tick = start;
  StallWatch watch(work.pool_returned(), disk.limit, disk.disk);
  for (;;) {
    const auto now = Clock::now();
    if (now >= next_tick) {
      if (Status moving = watch.look(work.progress(), work.pool_returned()); !moving) {
        work.stop();
        Error stopped = moving.take_error();
        if (disk.stopped) stopped = disk.stopped(std::move(stopped.message));
        co_return stopped;
      }
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
      Status ticked = co_await tick(static_cast<std::uint64_t>(elapsed));
      if (!ticked) {
        work.stop();
        co_return ticked.take_error();
      }
      next_tick = Clock::now() + interval;
      continue;
    }
    std::optional<R> done = co_await work.wait_for(next_tick - now);
    if (done) co_return std::move(*done);
  }
}

}  // namespace halcyonbay::platform::async
