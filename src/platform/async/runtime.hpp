#pragma once

// The asynchronous runtime: worker threads that run tasks, timers and sockets, and a separate
// pool for blocking disk work, so that hashing a large file never stalls a connection. Work that
// finds every thread of the pool busy gets one more, up to a limit: a call stuck on a stopped disk
// (a frozen filesystem, a hung network mount) holds its thread, and work for other disks must not
// queue behind it. Telling disks apart instead would need every caller to name its disk, and work
// for the same stopped disk would still queue behind the stuck call; more threads need neither.

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace halcyonbay::platform::async {

class Runtime {
 public:
  struct Options {
    // 0: one. Tasks only hand work around; what takes time runs on the blocking pool. Several
    // workers would wake one another for every hand-over between strands, which costs more than
    // the tasks themselves (a transfer of many small files ran at half the speed with eight).
    std::size_t workers = 0;
    std::size_t blocking_threads = 0;  // 0: twice the processors, at least 8
    // The most blocking calls that run at once, the pool's threads included; work beyond it waits
    // for a thread. 0: kBlockingLimit. Never fewer than blocking_threads.
    std::size_t blocking_limit = 0;
    // Hears the sentence of every spawned task that ended by an exception; may be empty.
    std::function<void(std::string_view)> on_task_failure = {};
  };

  // Threads that a few stopped disks may hold for good, and still far below what a process may
  // start: each costs its stack's address space and little memory.
  static constexpr std::size_t kBlockingLimit = 128;

  Runtime() : Runtime(Options{}) {}
  explicit Runtime(Options options);
  // Stops the workers, waits for blocking work already running, and drops the tasks still
  // suspended: background tasks end with the runtime.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return context_; }
  asio::any_io_executor executor() { return context_.get_executor(); }

  // The runtime whose workers run `executor` (a task's own, from asio::this_coro::executor), or
  // null for an executor of some other context. Work reached through an interface that carries no
  // runtime (a connection handler) finds its blocking pool this way.
  static Runtime* of(const asio::any_io_executor& executor);

  // Runs a task detached, on a strand of its own so that it never runs on two threads at once.
  // An exception that ends it is reported to on_task_failure (or logged as a warning when none is
  // set) and goes no further.
  template <class T>
  void spawn(asio::awaitable<T> task) {
    asio::co_spawn(asio::make_strand(context_), discard_value(std::move(task)), failure_handler());
  }
  // The same for a function that makes the task; prefer it for lambdas with captures, which then
  // live as long as the task.
  template <class F>
  requires std::is_invocable_v<F&>
  void spawn(F make_task) {
    asio::co_spawn(
        asio::make_strand(context_),
        [make_task = std::move(make_task)]() mutable { return discard_value(make_task()); },
        failure_handler());
  }

  // Runs `fn` on the blocking pool and resumes the caller on its own executor with the value
  // `fn` returned, or rethrows what `fn` threw. Blocking work cannot be interrupted: a cancelled
  // caller still waits for `fn` to return.
  //
  // Pass a named lambda, never one written inside the co_await expression: g++ 12 destroys a
  // lambda or brace-initialised temporary of a co_await expression twice.
  //   auto work = [path] { return hash(path); };
  //   auto digest = co_await runtime.run_blocking(std::move(work));
  template <class F>
  auto run_blocking(F fn) -> asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    // The work travels as a parameter of a named coroutine, never as a capture of a coroutine
    // lambda: this compiler destroys such captures twice.
    auto token = uncancellable();
    blocking_started();
    if constexpr (std::is_void_v<R>) {
      co_await asio::co_spawn(blocking_.get_executor(), call_void(this, std::move(fn)), token);
    } else {
      // The pool hands the value over inside an optional: asio needs a default-constructible
      // result, and Result has no empty state.
      auto value = co_await asio::co_spawn(blocking_.get_executor(),
                                           call_value<R>(this, std::move(fn)), token);
      co_return std::move(*value);
    }
  }

  // Queues `fn` on the blocking pool and returns at once; `fn` must not throw. Work still queued
  // when the runtime shuts down is dropped unrun. For waiters that need no coroutine hop back:
  // `fn` signals its own completion.
  template <class F>
  void post_blocking(F fn) {
    blocking_started();
    asio::post(blocking_, [this, fn = std::move(fn)]() mutable {
      const BlockingEnds ends{this};
      fn();
    });
  }

  // How many blocking calls have returned so far. Work that waits for a free worker follows it:
  // each call that returns lets the queue move, and a pool whose every thread is held by a disk
  // that does not answer leaves it where it is (StallWatch).
  std::uint64_t blocking_returned() const {
    return blocking_returned_.load(std::memory_order_relaxed);
  }

  // Stops and joins now; the destructor calls it. Idempotent.
  void shutdown();

 private:
  // The caller's cancellation is not passed on to the pool: the work cannot be interrupted, and
  // a cancellation forwarded to a task on another thread races with that task clearing its own
  // handlers as it ends.
  static auto uncancellable() {
    return asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
  }

  // Counts a blocking call from when it is queued until it returned (or threw).
  struct BlockingEnds {
    Runtime* runtime;
    ~BlockingEnds() { runtime->blocking_ended(); }
  };
  // One more call queued: a thread more when every thread has one already, within the limit.
  void blocking_started();
  void blocking_ended() {
    blocking_returned_.fetch_add(1, std::memory_order_relaxed);
    blocking_calls_.fetch_sub(1, std::memory_order_relaxed);
  }

  template <class F>
  static asio::awaitable<void> call_void(Runtime* runtime, F fn) {
    const BlockingEnds ends{runtime};
    fn();
    co_return;
  }
  template <class R, class F>
  static asio::awaitable<std::optional<R>> call_value(Runtime* runtime, F fn) {
    const BlockingEnds ends{runtime};
    co_return std::optional<R>(fn());
  }

  template <class T>
  static asio::awaitable<void> discard_value(asio::awaitable<T> task) {
    co_await std::move(task);
  }

  struct FailureHandler {
    const std::function<void(std::string_view)>* report;
    void operator()(std::exception_ptr error) const {
      if (error) report_failure(*report, error);
    }
  };
  FailureHandler failure_handler() const { return FailureHandler{&on_task_failure_}; }
  static void report_failure(const std::function<void(std::string_view)>& report,
                             std::exception_ptr error);
  void run_worker();

  std::function<void(std::string_view)> on_task_failure_;
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keep_running_;
  // After the context: destroyed first, so that queued blocking work releases its tasks while
  // the context they belong to still exists.
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;

  // Blocking calls queued or running, and the pool's threads (its own and those added).
  std::atomic<std::size_t> blocking_calls_{0};
  std::atomic<std::uint64_t> blocking_returned_{0};
  std::atomic<std::size_t> blocking_threads_;
  std::size_t blocking_limit_;
  std::mutex growing_;  // guards the threads added and whether the pool may still grow
  std::vector<std::thread> added_threads_;
  bool growing_stopped_ = false;
};

}  // namespace halcyonbay::platform::async
