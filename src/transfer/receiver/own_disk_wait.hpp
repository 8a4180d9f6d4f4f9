#pragma once

// The receive's waits on its own disk beside the file data (the preflight, the final check of
// every file, removing a failed file's data, the records after the last file, the log of a
// cancelled receive) go by the rule of a file's data (receive_file.hpp): the wait follows the
// work's steps (and, while the work waits for a free worker, the pool's) and what the disk the
// work writes to writes meanwhile; what the work makes durable goes through the file disk's sync,
// written back slice by slice, each slice a step, so that one large record on a slow disk moves
// the count as the disk writes it. The sender hears every second that this side still works, and
// a disk that has made no progress for the session's stall limit ends the receive retryably, the
// sender told why first. The work goes on where the disk holds it, counted in the job's disk
// work, which keeps the job's journal locked until it returned: a new attempt meanwhile hears
// that the receive still saves, and takes up what the work left once it did.

#include <sys/stat.h>

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/result.hpp"
#include "platform/async/stall_watch.hpp"
#include "platform/fs/sliced_sync.hpp"
#include "scheduler/markers.hpp"
#include "transfer/connection/control.hpp"
#include "transfer/connection/peer_heartbeat.hpp"
#include "transfer/receiver/receive_file.hpp"
#include "transfer/receiver/receive_job.hpp"
#include "transfer/shared/blocking_task.hpp"

namespace halcyonbay::transfer {

// How far a piece of the receive's own disk work got: the steps it counts, and the disk its
// durable writes went to, once one went. Shared by the work and its wait.
class OwnDiskWork {
 public:
  explicit OwnDiskWork(FileDisk disk) : disk_(std::move(disk)) {}

  const std::shared_ptr<platform::async::WorkProgress>& steps() const { return steps_; }

  // Makes the file open at `fd` durable through the file disk's sync, its bytes written back
  // counted as steps. For the work: the wait then also follows what that file's disk writes.
  platform::fs::FsStatus sync(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) == 0) device_.store(static_cast<std::uint64_t>(status.st_dev) + 1);
    return disk_.sync(fd, *steps_);
  }
  // As a writer takes it (ledger::LedgerWriter::sync_with, state::durable_replace).
  static platform::fs::FileSync sync_of(std::shared_ptr<OwnDiskWork> work) {
    return [work = std::move(work)](int fd) { return work->sync(fd); };
  }

  // What the disk the work wrote to has written so far, whoever asked it to; 0 until the work
  // made something durable, and where the disk keeps no count.
  std::uint64_t disk_written() const {
    const std::uint64_t device = device_.load();
    if (device == 0 || !disk_.written_by_disk) return 0;
    return disk_.written_by_disk(device - 1).value_or(0);
  }

 private:
  FileDisk disk_;
  std::shared_ptr<platform::async::WorkProgress> steps_ =
      std::make_shared<platform::async::WorkProgress>();
  std::atomic<std::uint64_t> device_{0};  // the device plus one; 0: none yet
};

struct OwnDiskWait {
  // What the stall sentence says was being saved ("… while saving {}"); empty: nothing named.
  std::string saving;
  // The heartbeat the sender hears every second; none when the sender has gone (its Cancel).
  std::function<std::string()> heartbeat = {};
  // When the first heartbeat is due (zero: at once).
  std::chrono::steady_clock::duration first_tick = std::chrono::seconds(1);
};

// Waits for `task`, whose progress is `work` (its task started without a stall limit of its own:
// this wait judges it). On a disk that stood still for the stall limit: own_disk_stopped,
// retryable, the sender told receiving_disk_stopped when it listens.
template <class T>
asio::awaitable<T> wait_on_own_disk(ReceiveJob& job, std::shared_ptr<BlockingTask<T>> task,
                                    const OwnDiskWork& work, OwnDiskWait said) {
  const auto limit = job.services.disk.stall_limit;
  Ticker ticker(said.first_tick);
  platform::async::StallWatch watch(task->pool_returned(), limit);
  while (true) {
    auto done = co_await task->wait_until(ticker.next());
    if (done) co_return std::move(*done);
    if (Status moving = watch.look(*work.steps(), task->pool_returned(), work.disk_written());
        !moving) {
      if (said.heartbeat) {
        (void)co_await write_retry_later(job.connection,
                                         receiving_disk_stopped(limit, said.saving));
        job.sender_told = true;
      }
      co_return T(fail(scheduler::retryable_error(own_disk_stopped(limit, said.saving))));
    }
    if (said.heartbeat) {
      if (Status written = co_await write_preparation_progress(job.connection, said.heartbeat());
          !written) {
        co_return T(written.take_error());
      }
    }
    ticker.advance();
  }
}

}  // namespace halcyonbay::transfer
