/*
 * Keeps one send attempt's connection together with the deadlines and the cancel check that its
 * exchanges need. `open` must come before `write`, `answer` and `wait_while_paused`, which use the
 * connection without testing for it; status events and the cancel check work earlier. When a
 * source's disk stops, the text for the receiver is kept here until the attempt ends.
 */
#include "transfer/sender/send_session.hpp"

#include <utility>

#include "models/transfer_record.hpp"
#include "scheduler/markers.hpp"
#include "transfer/connection/job_wait.hpp"

namespace halcyonbay::transfer {

// `labels` reads the member `request`, because the parameter `request_` has been moved from by
// then. This relies on the header declaring `request` before `labels`: members are initialised in
// declaration order.
SendSession::SendSession(platform::async::Runtime& runtime_, EventSink& events_,
                         state::KeelwayState state_, SendRequest request_, SendTimings timings_)
    : runtime(runtime_),
      events(events_),
      state(std::move(state_)),
      request(std::move(request_)),
      timings(timings_),
      labels{request.job_id, std::string(models::transfer_direction::Sent), request.source_name,
             request.device.display_name} {}

void SendSession::status(std::string_view status, std::string current_file, std::string message,
                         const ProgressFigures& figures) const {
  emit_progress(events, state->power_manager.get(), labels,
                {std::string(status), std::move(current_file), figures.bytes_done,
                 figures.total_bytes, figures.files_done, figures.total_files, std::move(message)});
}

void SendSession::open(OpenedTransfer opened) {
  connection_.emplace(std::move(opened.connection));
  // A receiver that waits for its disk stops reading: what it says meanwhile keeps the writes
  // waiting, and shows; a cancel ends the wait at the next word.
  connection_->hear_while_writing(cancel_check(), timings.disk_wait);
  peer_version_ = opened.protocol_version;
  presence_ = std::move(opened.presence);
}

asio::awaitable<Status> SendSession::write(const models::TransferControl& control) {
  co_return co_await write_control(*connection_, control, timings.message);
}

asio::awaitable<Result<models::TransferControl>> SendSession::answer(ProgressRelay relay) {
  co_return co_await read_control(*connection_, std::move(relay), timings.message,
                                  connection_->disk_wait(), cancel_check());
}

// The check captures its own copy of the job control, not the session; an empty result lets the
// wait go on.
WaitCheck SendSession::cancel_check() const {
  return [control = request.control]() -> std::optional<std::string> {
    if (is_cancelled(control)) return std::string(TRANSFER_CANCELLED);
    return std::nullopt;
  };
}

// The callback captures `this`, so the session must outlive the returned watch. It produces two
// texts: the retryable error returned on this side, and `source_stopped_`, which `tell_receiver`
// sends in preference to a blocked notice.
platform::async::DiskWatch SendSession::source_disk(std::string disk, std::string what) {
  auto stopped = [this, what = std::move(what)](std::string sentence) {
    source_stopped_ = sending_disk_stopped(timings.disk_wait, what);
    return fail(scheduler::retryable_error(sentence));
  };
  return {timings.disk_wait, std::move(disk), std::move(stopped)};
}

asio::awaitable<Status> SendSession::wait_while_paused() {
  co_return co_await wait_for_remote_job(request.control, *connection_, peer_version_,
                                         timings.pause_step);
}

}  // namespace halcyonbay::transfer
