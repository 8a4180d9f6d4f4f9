#include "transfer/receiver/receive_history.hpp"

#include <memory>
#include <utility>

#include "scheduler/markers.hpp"
#include "transfer/receiver/own_disk_wait.hpp"
#include "transfer/shared/blocking_task.hpp"

namespace halcyonbay::transfer {

asio::awaitable<Status> add_receive_history(ReceiveJob& job, models::TransferRecord record) {
  auto work = std::make_shared<OwnDiskWork>(job.services.disk);
  auto add = [state = job.state, record = std::move(record), work,
              held = job.services.own_disk_work]() -> Status {
    if (held) held(ReceiveServices::OwnDiskPiece::history, *work->steps());
    return state.add_history(record);
  };
  auto adding = BlockingTask<Status>::start(job.runtime, std::move(add), job.disk_work,
                                            WorkSteps{work->steps(), std::nullopt});
  OwnDiskWait unheard;  // the sender has gone, or heard why the receive ended
  Status added = co_await wait_on_own_disk(job, std::move(adding), *work, std::move(unheard));
  // Only a disk that stood still ends the wait retryably: the work adds the record once it answers.
  if (!added && scheduler::is_retryable(added.error().message)) co_return Status{};
  co_return added;
}

}  // namespace halcyonbay::transfer
