#include "transfer/receiver/receive_revocation.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "common/format.hpp"
#include "common/log.hpp"
#include "models/transfer_record.hpp"
#include "platform/async/stall_watch.hpp"
#include "scheduler/run_transitions.hpp"
#include "transfer/connection/control.hpp"
#include "transfer/connection/peer_heartbeat.hpp"
#include "transfer/receiver/receive_ledger.hpp"
#include "transfer/shared/blocking_task.hpp"
#include "transfer/shared/human_bytes.hpp"

namespace halcyonbay::transfer {

namespace detail {

asio::awaitable<Result<DeviceStanding>> until_refused(state::KeelwayState state,
                                                      std::string peer_id,
                                                      platform::async::Watch::Receiver changes) {
  auto refused = [&]() -> std::optional<Result<DeviceStanding>> {
    auto standing = device_standing_now(state, peer_id);
    if (!standing) return Result<DeviceStanding>(standing.take_error());
    if (*standing == DeviceStanding::open) return std::nullopt;
    return standing;
  };
  co_return co_await platform::async::first_change_where(std::move(changes), refused);
}

}  // namespace detail

namespace {

// What the user did, as the history tells it.
std::string change_of(DeviceStanding standing, std::string_view peer_name) {
  switch (standing) {
    case DeviceStanding::forgotten:
      return format("{} was forgotten on this device", peer_name);
    case DeviceStanding::turned_off:
      return format("transfers from {} were turned off", peer_name);
    case DeviceStanding::send_only:
      return format("the connection with {} was set to send only", peer_name);
    case DeviceStanding::blocked:
      return format("incoming transfers from {} were blocked", peer_name);
    case DeviceStanding::open:
      break;
  }
  return format("the settings of {} changed", peer_name);
}

// Waits for the job's disk work under way. A final sync or a hash may outlast the sender's wait
// for a frame, so the sender hears every second meanwhile that the receive is ending; once that
// work has not moved for the disk's stall limit, the sender hears why the receive ended (the
// refusal a new attempt would get) and goes on, while this side waits on. A heartbeat that cannot
// be written ends the telling, never the wait: nothing more goes to a connection that failed.
asio::awaitable<void> settle_disk_work(ReceiveJob& job, DeviceStanding standing) {
  if (job.disk_work->idle()) co_return;
  log::info("transfer", "Receive {} waits for its disk work under way before it ends",
            job.start.job_id);
  platform::async::StallWatch watch(job.disk_work->moves(), job.services.disk.stall_limit);
  Ticker ticker(std::chrono::seconds(0));
  while (true) {
    const bool settled = co_await job.disk_work->settled_by(ticker.next());
    if (settled) co_return;
    if (!job.sender_told) {
      Status written;
      if (watch.look(job.disk_work->moves())) {
        written = co_await write_preparation_progress(job.connection,
                                                      std::string(RECEIVE_ENDING_HEARTBEAT));
      } else {
        const models::TransferControl refusal = models::transfer_control::PreflightBlocked{
            job.for_peer(std::string(refusal_of(standing)))};
        written = co_await write_control(job.connection, refusal);
        job.sender_told = true;
      }
      if (!written) job.sender_told = true;
    }
    ticker.advance();
  }
}

}  // namespace

asio::awaitable<models::TransferRecord> revoked_receive_record(ReceiveJob& job,
                                                               DeviceStanding standing) {
  co_await settle_disk_work(job, standing);
  if (auto committing = std::exchange(job.committing, nullptr); committing && committing->load()) {
    job.files_done += 1;
  }
  const auto& start = job.start;
  const std::string detail = format(
      "Stopped when {}, after receiving {} of {} and verifying {} of {} files. Completed "
      "files were kept; the incomplete file was kept to resume from.",
      change_of(standing, job.peer.display_name), human_bytes(job.bytes_done),
      human_bytes(start.total_bytes), job.files_done, start.total_files);
  job.emit("Cancelled", "Cancelled", detail);

  co_return received_record(start, job.peer, job.receive_root, job.bytes_done, job.files_done,
                            models::transfer_outcome::Cancelled, detail);
}

}  // namespace halcyonbay::transfer
