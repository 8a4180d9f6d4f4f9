#pragma once

// The history record of a receive that ended before it completed (the sender's Cancel, the user's
// change to the sending device), added on the blocking pool under the wait on the receive's own
// disk (own_disk_wait.hpp): a data disk that stands still ends the wait, never holds the job. The
// work goes on where the disk holds it, counted in the job's disk work, and adds the record once
// the disk answers.

#include <asio/awaitable.hpp>

#include "common/result.hpp"
#include "models/transfer_record.hpp"
#include "transfer/receiver/receive_job.hpp"

namespace halcyonbay::transfer {

// Fails only as add_history does; a disk that stood still is no failure of the receive.
asio::awaitable<Status> add_receive_history(ReceiveJob& job, models::TransferRecord record);

}  // namespace halcyonbay::transfer
