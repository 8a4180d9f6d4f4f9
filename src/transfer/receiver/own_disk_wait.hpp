#pragma once

// The receive's waits on its own disk beside the file data (removing a failed file's data, the
// records after the last file, the log of a cancelled receive) go by the rule of a file's data
// (receive_file.hpp): the wait follows the work's steps (and, while the work waits for a free
// worker, the pool's), the sender hears every second that this side still works, and a disk that
// has made no progress for the session's stall limit ends the receive retryably, the sender told
// why first. The work goes on where the disk holds it, counted in the job's disk work, which
// keeps the job's journal locked until it returned: a new attempt meanwhile hears that the
// receive still saves, and takes up what the work left once it did.

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/result.hpp"
#include "platform/async/stall_watch.hpp"
#include "scheduler/markers.hpp"
#include "transfer/connection/control.hpp"
#include "transfer/connection/peer_heartbeat.hpp"
#include "transfer/receiver/receive_file.hpp"
#include "transfer/receiver/receive_job.hpp"
#include "transfer/shared/blocking_task.hpp"

namespace halcyonbay::transfer {

struct OwnDiskWait {
  // What the stall sentence says was being saved ("… while saving {}"); empty: nothing named.
  std::string saving;
  // The heartbeat the sender hears every second; none when the sender has gone (its Cancel).
  std::function<std::string()> heartbeat = {};
};

// Waits for `task`, whose count of steps is `work`. On a disk that stood still for the stall
// limit: own_disk_stopped, retryable, the sender told receiving_disk_stopped when it listens.
template <class T>
asio::awaitable<T> wait_on_own_disk(ReceiveJob& job, std::shared_ptr<BlockingTask<T>> task,
                                    const platform::async::WorkProgress& work, OwnDiskWait said) {
  const auto limit = job.services.disk.stall_limit;
  Ticker ticker(std::chrono::seconds(1));
  platform::async::StallWatch watch(task->pool_returned(), limit);
  while (true) {
    auto done = co_await task->wait_until(ticker.next());
    if (done) co_return std::move(*done);
    if (Status moving = watch.look(work, task->pool_returned()); !moving) {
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
