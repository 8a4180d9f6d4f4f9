/*
 * Runs a file hash on the blocking pool while the calling coroutine waits and ticks. The cancel
 * flag is read on both sides: by the worker through the callback it gives hash_file, and by the
 * waiter at each tick, so a cancel is noticed even while a read hangs. A tick that fails, by
 * cancel or by a failed write, ends the wait with its error.
 */
#include "transfer/shared/hash_with_heartbeat.hpp"

#include <chrono>
#include <utility>

#include "common/format.hpp"
#include "integrity/hash_file.hpp"
#include "platform/async/detached_work.hpp"

namespace halcyonbay::transfer {
namespace {

// A tick of the wait for a hash; a cancelled job ends the wait here, whatever the disk does.
asio::awaitable<Status> heartbeat_tick(const Heartbeat& heartbeat,
                                       const std::function<void(const std::string&)>& on_tick,
                                       const std::atomic<bool>* cancelled,
                                       std::uint64_t elapsed_seconds) {
  if (cancelled != nullptr && *cancelled) co_return fail("Transfer cancelled");
  const std::string text = heartbeat_text(elapsed_seconds);
  if (on_tick) on_tick(text);
  // The user has heard the text by now whatever the mode; without a peer to tell, the tick counts
  // as a success.
  if (heartbeat.mode == HeartbeatMode::none || !heartbeat.write) co_return Status{};
  models::TransferControl control =
      heartbeat.mode == HeartbeatMode::keep_alive
          ? models::TransferControl(models::transfer_control::KeepAlive{})
          : models::TransferControl(models::transfer_control::PreparationProgress{text});
  co_return co_await heartbeat.write(std::move(control));
}

}  // namespace

std::string heartbeat_text(std::uint64_t elapsed_seconds) {
  return format("Comparing SHA-256 on disk · {}s elapsed · no payload sent", elapsed_seconds);
}

asio::awaitable<Result<std::string>> hash_with_heartbeat(
    platform::async::Runtime& runtime, std::filesystem::path path, std::uint64_t expected_size,
    std::shared_ptr<const std::atomic<bool>> cancelled, Heartbeat heartbeat,
    std::function<void(const std::string&)> on_tick, platform::async::DiskWatch disk,
    std::function<void()> first) {
  // The work holds its own copies of the path and the shared flag, because it may outlive this
  // coroutine.
  auto hash = [path, expected_size, cancelled,
               first = std::move(first)](const platform::async::WorkStop& stop) {
    if (first) first();
    return integrity::hash_file(path, expected_size, [&]() -> Status {
      if (stop || (cancelled && *cancelled)) return fail("Transfer cancelled");
      return {};
    });
  };
  platform::async::DetachedWork<Result<std::string>> work(runtime, std::move(hash));
  const std::atomic<bool>* job_cancelled = cancelled.get();
  // `tick` only borrows the heartbeat, the callback and the flag; this coroutine's frame keeps
  // them until the wait below ends.
  auto tick = [&heartbeat, &on_tick, job_cancelled](std::uint64_t elapsed) {
    return heartbeat_tick(heartbeat, on_tick, job_cancelled, elapsed);
  };
  co_return co_await platform::async::wait_with_ticks(work, std::chrono::seconds(1),
                                                      std::move(disk), tick);
}

}  // namespace halcyonbay::transfer
