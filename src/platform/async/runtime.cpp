/*
 * Starts the worker threads, grows the blocking pool under load and winds both down in order.
 * Workers run the context until shutdown and report exceptions that escape handlers. Blocking
 * calls are counted as they are queued, and that count decides whether the pool gets one more
 * thread; growing_ keeps a late call from adding a thread that nobody would join.
 */
#include "platform/async/runtime.hpp"

#include <algorithm>
#include <string>

#include "common/format.hpp"
#include "common/log.hpp"

namespace halcyonbay::platform::async {
namespace {

std::size_t processors() {
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t worker_count(std::size_t asked) {
  return asked != 0 ? asked : 1;
}

std::size_t blocking_count(std::size_t asked) {
  return asked != 0 ? asked : std::max<std::size_t>(8, 2 * processors());
}

// The limit is never below the starting threads: with 200 threads asked for and no limit given,
// max(128, 200) gives 200.
std::size_t blocking_limit_of(const Runtime::Options& options) {
  const std::size_t limit =
      options.blocking_limit != 0 ? options.blocking_limit : Runtime::kBlockingLimit;
  return std::max(limit, blocking_count(options.blocking_threads));
}

// Ties a runtime to its io_context, so that an executor leads back to the runtime.
class RuntimeLink final : public asio::execution_context::service {
 public:
  using key_type = RuntimeLink;
  static inline asio::execution_context::id id;

  explicit RuntimeLink(asio::execution_context& context, Runtime* runtime = nullptr)
      : asio::execution_context::service(context), runtime_(runtime) {}
  Runtime* runtime() const { return runtime_; }

 private:
  void shutdown() override {}
  Runtime* runtime_;
};

}  // namespace

Runtime* Runtime::of(const asio::any_io_executor& executor) {
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  // use_service would add a link with a null runtime to a context that has none, so this check
  // leaves a foreign context unchanged.
  if (!asio::has_service<RuntimeLink>(context)) return nullptr;
  return asio::use_service<RuntimeLink>(context).runtime();
}

Runtime::Runtime(Options options)
    : on_task_failure_(std::move(options.on_task_failure)),
      context_(static_cast<int>(worker_count(options.workers))),
      keep_running_(asio::make_work_guard(context_)),
      blocking_(blocking_count(options.blocking_threads)),
      blocking_threads_(blocking_count(options.blocking_threads)),
      blocking_limit_(blocking_limit_of(options)) {
  // Registered before any worker starts, so of() finds the runtime from the first task on.
  asio::make_service<RuntimeLink>(context_, this);
  std::size_t count = worker_count(options.workers);
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    workers_.emplace_back([this] { run_worker(); });
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  keep_running_.reset();
  // Resetting the work guard alone would let run() go on until the suspended tasks had ended;
  // stop() makes it return without them.
  context_.stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  blocking_.stop();
  std::vector<std::thread> added;
  {
    std::lock_guard lock(growing_);
    growing_stopped_ = true;
    // Moved out so that the joins run without growing_: a running blocking call that queues
    // another may need that lock to finish.
    added.swap(added_threads_);
  }
  blocking_.join();
  for (auto& thread : added)
    thread.join();
}

void Runtime::blocking_started() {
  const std::size_t calls = blocking_calls_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (calls <= blocking_threads_.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(growing_);
  // Read again under the lock, since another caller may have grown the pool meanwhile. With 8
  // threads and a limit of 128, the ninth outstanding call makes it 9.
  const std::size_t threads = blocking_threads_.load(std::memory_order_relaxed);
  if (growing_stopped_ || calls <= threads || threads >= blocking_limit_) return;
  blocking_threads_.store(threads + 1, std::memory_order_relaxed);
  // It serves the pool's queue like the pool's own threads, until the pool stops.
  added_threads_.emplace_back([this] { blocking_.attach(); });
}

void Runtime::run_worker() {
  // A handler that throws must not take the thread, or the process, down with it.
  for (;;) {
    try {
      // A normal return means the context was stopped or ran out of work; after an exception the
      // loop enters run() again.
      context_.run();
      return;
    } catch (...) {
      report_failure(on_task_failure_, std::current_exception());
    }
  }
}

void Runtime::report_failure(const std::function<void(std::string_view)>& report,
                             std::exception_ptr error) {
  std::string what;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  try {
    auto message = halcyonbay::format("Background task failed: {}", what);
    if (report) {
      report(message);
    } else {
      log::warn("runtime", message);
    }
  } catch (...) {
    // A failing reporter has nowhere further to report to.
  }
}

}  // namespace halcyonbay::platform::async
