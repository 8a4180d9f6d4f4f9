/*
 * Makes a receive's bookkeeping changes on the blocking pool, where the job waits for them only as
 * long as the disk keeps moving. add_receive_history packs the history record and the mirror
 * update into one change, which change_records then runs. The pool work holds its own copies of
 * the change and the step counter, because it can still be running after the waiting coroutine has
 * returned.
 */
#include "transfer/receiver/receive_history.hpp"

#include <memory>
#include <utility>

#include "scheduler/markers.hpp"
#include "transfer/receiver/own_disk_wait.hpp"
#include "transfer/shared/blocking_task.hpp"

namespace halcyonbay::transfer {

asio::awaitable<Status> change_records(ReceiveJob& job, ReceiveServices::OwnDiskPiece piece,
                                       RecordChange change) {
  auto work = std::make_shared<OwnDiskWork>(job.services.disk);
  auto make = [change = std::move(change), work, piece,
               held = job.services.own_disk_work]() -> Status {
    if (held) held(piece, *work->steps());
    return change();
  };
  auto making = BlockingTask<Status>::start(job.runtime, std::move(make), job.disk_work,
                                            WorkSteps{work->steps(), std::nullopt});
  OwnDiskWait unheard;  // the sender has gone, or heard why the receive ended
  Status made = co_await wait_on_own_disk(job, std::move(making), *work, std::move(unheard));
  // Only a disk that stood still ends the wait retryably: the work makes the change once it
  // answers.
  if (!made && scheduler::is_retryable(made.error().message)) co_return Status{};
  co_return made;
}

asio::awaitable<Status> add_receive_history(ReceiveJob& job, models::TransferRecord record,
                                            RecordChange mirror) {
  RecordChange change = [state = job.state, record = std::move(record),
                         mirror = std::move(mirror)]() -> Status {
    Status added = state.add_history(record);
    // Made even when the history record could not be added; only the record's status is returned.
    if (mirror) (void)mirror();
    return added;
  };
  co_return co_await change_records(job, ReceiveServices::OwnDiskPiece::history, std::move(change));
}

}  // namespace halcyonbay::transfer
