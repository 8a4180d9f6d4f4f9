#pragma once

// The records of a receive on this device's data disk that the receive itself does not need (its
// history record, the sender's mirror in the schedule), each change made on the blocking pool
// under the wait on the receive's own disk (own_disk_wait.hpp): a data disk that stands still ends
// the wait, never holds the job, so that a receive the sender cancelled or that failed ends at
// once for the user. The work goes on where the disk holds it, counted in the job's disk work, and
// makes the change once the disk answers.

#include <asio/awaitable.hpp>
#include <functional>

#include "common/result.hpp"
#include "models/transfer_record.hpp"
#include "transfer/receiver/receive_job.hpp"
#include "transfer/receiver/receive_services.hpp"

namespace halcyonbay::transfer {

// A change to the records (it saves the state file, and tells the page).
using RecordChange = std::function<Status()>;

// Makes `change`, the piece `piece` of the job's own disk work. Fails only as `change` does; a
// disk that stood still is no failure of the receive.
asio::awaitable<Status> change_records(ReceiveJob& job, ReceiveServices::OwnDiskPiece piece,
                                       RecordChange change);

// Adds `record` to the history, then makes `mirror` (when set: the update of the sender's mirror,
// whose failure changes nothing else), as one change.
asio::awaitable<Status> add_receive_history(ReceiveJob& job, models::TransferRecord record,
                                            RecordChange mirror);

}  // namespace halcyonbay::transfer
