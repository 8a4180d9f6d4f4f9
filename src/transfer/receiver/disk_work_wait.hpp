#pragma once

// The one wait on the receive's own disk work, a file's data (receive_file) as the work beside
// it (own_disk_wait): it follows the work's steps (and, while the work waits for a free worker,
// the pool's) and what the disk the work writes to writes meanwhile, for this work or another
// (StallWatch). The sender hears every second that this side still works, and a disk that has
// made no progress for its stall limit ends the wait retryably, the sender told why first. The
// work goes on where the disk holds it; what it leaves is the caller's.

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/result.hpp"
#include "platform/async/stall_watch.hpp"
#include "scheduler/markers.hpp"
#include "transfer/connection/control.hpp"
#include "transfer/connection/peer_heartbeat.hpp"
#include "transfer/connection/transfer_connection.hpp"
#include "transfer/receiver/receive_file.hpp"
#include "transfer/shared/blocking_task.hpp"

namespace halcyonbay::transfer {

// The disk a piece of the receive's disk work writes to, as its wait follows it: the file disk,
// and the device the work went to once it said which.
class DiskOfWork {
 public:
  explicit DiskOfWork(FileDisk disk) : disk_(std::move(disk)) {}

  const FileDisk& disk() const { return disk_; }

  // The work's data is on `device` (its Metadata::device); from any thread.
  void on_device(std::uint64_t device) { device_.store(device + 1); }

  // What that disk has written so far, whoever asked it to; none until the work said which disk,
  // and where the disk keeps no count.
  std::optional<std::uint64_t> counted() const {
    const std::uint64_t device = device_.load();
    if (device == 0 || !disk_.written_by_disk) return std::nullopt;
    return disk_.written_by_disk(device - 1);
  }
  // As counted(), 0 for none.
  std::uint64_t written() const { return counted().value_or(0); }

 private:
  FileDisk disk_;
  std::atomic<std::uint64_t> device_{0};  // the device plus one; 0: none yet
};

// What a wait on the receive's own disk says.
struct OwnDiskWait {
  // What the stall sentence says was being saved ("… while saving {}"); empty: nothing named.
  std::string saving;
  // The heartbeat the sender hears every second (whoever makes it may show it on this device's
  // page too); none when the sender has gone (its Cancel).
  std::function<std::string()> heartbeat = {};
  // When the first heartbeat is due (zero: at once).
  std::chrono::steady_clock::duration first_tick = std::chrono::seconds(1);
};

// Waits for `task`, whose progress is `steps` (its task started without a stall limit of its
// own: this wait judges it), on `disk`. On a disk that stood still for its stall limit:
// own_disk_stopped, retryable, the sender told receiving_disk_stopped first when it listens (and
// `sender_told`, when given, set). A heartbeat that cannot be written ends the wait with its
// error.
template <class T>
asio::awaitable<T> wait_on_disk_work(TransferConnection& connection,
                                     std::shared_ptr<BlockingTask<T>> task,
                                     const platform::async::WorkProgress& steps,
                                     const DiskOfWork& disk, OwnDiskWait said,
                                     bool* sender_told = nullptr) {
  const auto limit = disk.disk().stall_limit;
  Ticker ticker(said.first_tick);
  platform::async::StallWatch watch(task->pool_returned(), limit);
  while (true) {
    auto done = co_await task->wait_until(ticker.next());
    if (done) co_return std::move(*done);
    if (Status moving = watch.look(steps, task->pool_returned(), disk.written()); !moving) {
      if (said.heartbeat) {
        (void)co_await write_retry_later(connection, receiving_disk_stopped(limit, said.saving));
        if (sender_told) *sender_told = true;
      }
      co_return T(fail(scheduler::retryable_error(own_disk_stopped(limit, said.saving))));
    }
    if (said.heartbeat) {
      if (Status written = co_await write_preparation_progress(connection, said.heartbeat());
          !written) {
        co_return T(written.take_error());
      }
    }
    ticker.advance();
  }
}

}  // namespace halcyonbay::transfer
