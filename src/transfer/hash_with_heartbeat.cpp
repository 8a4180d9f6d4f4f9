#include "transfer/hash_with_heartbeat.hpp"

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "common/format.hpp"
#include "integrity/hash_file.hpp"
#include "platform/async/notify.hpp"

namespace halcyonbay::transfer {
namespace {

using Clock = std::chrono::steady_clock;

// What the hash task and the waiting job share; the task may outlive the job's interest in it.
struct HashTask {
  std::atomic<bool> stop{false};
  platform::async::Notify finished;
  std::mutex mutex;
  std::optional<Result<std::string>> result;

  void deliver(Result<std::string> value) {
    {
      std::lock_guard lock(mutex);
      result.emplace(std::move(value));
    }
    finished.notify_one();
  }
};

// Sets the stop flag on every way out of the wait, an abandoned wait included.
struct StopOnExit {
  std::shared_ptr<HashTask> task;
  ~StopOnExit() { task->stop = true; }
};

// The hash itself, on the blocking pool; its result goes to whoever still waits for it.
asio::awaitable<void> run_hash(platform::async::Runtime& runtime, std::shared_ptr<HashTask> task,
                               std::filesystem::path path, std::uint64_t expected_size,
                               std::shared_ptr<const std::atomic<bool>> cancelled) {
  // Only pointers into this frame, which outlives the blocking call: the runtime's blocking
  // hand-over destroys an owning capture twice.
  HashTask* shared = task.get();
  const std::atomic<bool>* job_cancelled = cancelled.get();
  const std::filesystem::path* file = &path;
  auto hash = [shared, job_cancelled, file, expected_size] {
    return integrity::hash_file(*file, expected_size, [&]() -> Status {
      if (shared->stop || (job_cancelled && *job_cancelled)) return fail("Transfer cancelled");
      return {};
    });
  };
  try {
    task->deliver(co_await runtime.run_blocking(std::move(hash)));
  } catch (const std::exception& error) {
    task->deliver(fail(format("Background hashing failed: {}", error.what())));
  }
}

}  // namespace

std::string heartbeat_text(std::uint64_t elapsed_seconds) {
  return format("Comparing SHA-256 on disk · {}s elapsed · no payload sent", elapsed_seconds);
}

asio::awaitable<Result<std::string>> hash_with_heartbeat(
    platform::async::Runtime& runtime, std::filesystem::path path, std::uint64_t expected_size,
    std::shared_ptr<const std::atomic<bool>> cancelled, Heartbeat heartbeat,
    std::function<void(const std::string&)> on_tick) {
  auto task = std::make_shared<HashTask>();
  StopOnExit stop_on_exit{task};

  runtime.spawn(run_hash(runtime, task, path, expected_size, std::move(cancelled)));

  const auto start = Clock::now();
  auto next_tick = start;
  for (;;) {
    const auto now = Clock::now();
    if (now >= next_tick) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
      const std::string text = heartbeat_text(static_cast<std::uint64_t>(elapsed));
      if (on_tick) on_tick(text);
      if (heartbeat.mode != HeartbeatMode::none && heartbeat.write) {
        models::TransferControl control =
            heartbeat.mode == HeartbeatMode::keep_alive
                ? models::TransferControl(models::transfer_control::KeepAlive{})
                : models::TransferControl(models::transfer_control::PreparationProgress{text});
        Status written = co_await heartbeat.write(std::move(control));
        if (!written) co_return written.take_error();
      }
      // A fixed grid: ticks that fell due during a slow write follow right away.
      next_tick += std::chrono::seconds(1);
      continue;
    }
    if (co_await task->finished.wait_for(next_tick - now)) {
      std::lock_guard lock(task->mutex);
      co_return std::move(*task->result);
    }
  }
}

}  // namespace halcyonbay::transfer
