#pragma once

// The receive's waits on its own disk beside the file data (the preflight, the final check of
// every file, removing a failed file's data, the records after the last file, the log of a
// cancelled receive) go through the one wait of a file's data (disk_work_wait): what the work
// makes durable goes through the file disk's sync, written back slice by slice, each slice a
// step, so that one large record on a slow disk moves the count as the disk writes it. The work
// goes on where the disk holds it, counted in the job's disk work, which keeps the job's journal
// locked until it returned: a new attempt meanwhile hears that the receive still saves, and takes
// up what the work left once it did.

#include <sys/stat.h>

#include <asio/awaitable.hpp>
#include <memory>
#include <utility>

#include "platform/async/stall_watch.hpp"
#include "platform/fs/sliced_sync.hpp"
#include "transfer/receiver/disk_work_wait.hpp"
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
  const DiskOfWork& disk() const { return disk_; }

  // Makes the file open at `fd` durable through the file disk's sync, its bytes written back
  // counted as steps. For the work: the wait then also follows what that file's disk writes.
  platform::fs::FsStatus sync(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) == 0) disk_.on_device(static_cast<std::uint64_t>(status.st_dev));
    return disk_.disk().sync(fd, *steps_);
  }
  // As a writer takes it (ledger::LedgerWriter::sync_with, state::durable_replace).
  static platform::fs::FileSync sync_of(std::shared_ptr<OwnDiskWork> work) {
    return [work = std::move(work)](int fd) { return work->sync(fd); };
  }

 private:
  DiskOfWork disk_;
  std::shared_ptr<platform::async::WorkProgress> steps_ =
      std::make_shared<platform::async::WorkProgress>();
};

// Waits for `task`, whose progress is `work` (its task started without a stall limit of its own:
// this wait judges it), as wait_on_disk_work does; the job notes a sender told of the stall.
template <class T>
asio::awaitable<T> wait_on_own_disk(ReceiveJob& job, std::shared_ptr<BlockingTask<T>> task,
                                    const OwnDiskWork& work, OwnDiskWait said) {
  co_return co_await wait_on_disk_work(job.connection, std::move(task), *work.steps(), work.disk(),
                                       std::move(said), &job.sender_told);
}

}  // namespace halcyonbay::transfer
