/*
 * Runs the schedule entries one after another for as long as the loop lives. Each round settles
 * sends that ended while set aside, asks for an entry that may run and, if there is none, sleeps
 * until a save or the next deadline. A picked entry is sent or copied, and the way that ended is
 * turned into its next status. A send paused during its run leaves without an outcome and is
 * picked again once resumed. The transfers and the clock are reached through RunServices, so a
 * caller can put others in their place.
 */
#include "scheduler/run_loop.hpp"

#include <algorithm>
#include <utility>

#include "cancellations/receipt_loop.hpp"
#include "common/format.hpp"
#include "common/log.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "models/transfer_record.hpp"
#include "network/peer_presence.hpp"
#include "platform/crypto/uuid.hpp"
#include "scheduler/markers.hpp"
#include "scheduler/paused_send.hpp"
#include "scheduler/readiness.hpp"
#include "scheduler/run_transitions.hpp"
#include "scheduler/schedule_store.hpp"
#include "transfer/connection/connect_transfer.hpp"
#include "transfer/connection/job_wait.hpp"
#include "transfer/receiver/receive_session.hpp"
#include "transfer/receiver/receive_slot.hpp"
#include "transfer/sender/send_job.hpp"

namespace halcyonbay::scheduler {

namespace {

using models::ScheduledTransfer;
using models::TransferResult;

// The request and timings are taken by value so that they live in the coroutine frame until the
// send ends; runtime and events are references and must outlive it.
asio::awaitable<Result<TransferResult>> send_to_device(platform::async::Runtime& runtime,
                                                       EventSink& events, state::KeelwayState state,
                                                       SendRequest request,
                                                       transfer::SendTimings timings) {
  co_return co_await transfer::send_paths_with_options(
      runtime, events, std::move(state), std::move(request.peer_id), std::move(request.paths),
      std::move(request.job_id), request.scheduled, std::move(request.schedule_id), timings);
}

// `what` is a format string with one placeholder for the error. The failure goes no further than
// the log, so callers carry on.
void log_failure(std::string_view what, const Status& status) {
  if (!status) log::error(LOG_TARGET, what, status.error().message);
}

// A queued send only goes to a paired device that accepts what this device sends.
Status may_send_to(const state::KeelwayState& state, const std::string& peer_id) {
  auto allowed = state->persisted.with_read([&](const state::PersistedState& persisted) {
    return std::any_of(persisted.peers.begin(), persisted.peers.end(), [&](const auto& peer) {
      return peer.id == peer_id && peer.connection_mode != models::ConnectionMode::ReceiveOnly;
    });
  });
  // A lock that cannot be read, an unknown device and a receive-only one all end in the same
  // blocked error, so nothing is sent when the answer is not known.
  if (allowed && *allowed) return {};
  return fail(format("{}{}", PREFLIGHT_BLOCKED_PREFIX, RECEIVE_ONLY_CONNECTION));
}

asio::awaitable<Result<TransferResult>> send_queued(platform::async::Runtime& runtime,
                                                    EventSink& events, state::KeelwayState state,
                                                    const RunServices& services,
                                                    const ScheduledTransfer& entry) {
  // The entry must have a device: peer_id is dereferenced without a check.
  if (Status allowed = may_send_to(state, *entry.peer_id); !allowed) {
    co_return allowed.take_error();
  }
  // The entry's id serves as both job id and schedule id, which is why classify can look up saved
  // progress by entry.id.
  SendRequest request{*entry.peer_id, entry.paths, entry.id,
                      entry.kind != models::transfer_kind::Queued, entry.id};
  co_return co_await services.send(runtime, events, std::move(state), std::move(request));
}

// One attempt of a send, unless the user cancelled it or, taken back from aside, paused it again
// or forgot its device. None when the send is set aside until the user resumes it
// (paused_send.hpp).
asio::awaitable<std::optional<Result<TransferResult>>> send_attempt(
    platform::async::Runtime& runtime, EventSink& events, state::KeelwayState state,
    const RunServices& services, ScheduledTransfer entry, SendRun run) {
  // Tested before the pause, so a send that may no longer start ends with its error and is not set
  // aside once more.
  if (Status may = run.may_start(); !may) co_return run.end(events, may.take_error());
  if (run.paused_again()) {
    (void)run.set_aside();
    // None makes run_one return without classifying, so the entry keeps its status while the send
    // is aside.
    co_return std::nullopt;
  }
  // The entry is the copy made when it was picked, so a fresh run still shows Scheduled or Waiting
  // here, although the stored status is already running. Running therefore means a send taken back
  // from aside.
  if (entry.status == models::schedule_status::Running) {
    log_failure("Could not show the resumed transfer: {}", mark_resumed(events, state, entry.id));
  }
  auto attempt = co_await send_queued(runtime, events, state, services, entry);
  co_return run.end(events, std::move(attempt));
}

asio::awaitable<Result<TransferResult>> copy_locally(platform::async::Runtime& runtime,
                                                     EventSink& events, state::KeelwayState state,
                                                     const RunServices& services,
                                                     const ScheduledTransfer& entry,
                                                     std::string job_id) {
  transfer::LocalCopyOptions options;
  options.paths = entry.paths;
  // Set for certain, as run_one comes here only after testing entry.destination.
  options.destination = *entry.destination;
  options.conflict_policy = entry.conflict_policy;
  options.verify_destination = entry.verify_destination;
  options.scheduled = true;
  // The finish writes the one history record of this run.
  options.record_history = false;
  options.job_id = std::move(job_id);
  co_return co_await services.copy(runtime, events, std::move(state), std::move(options));
}

// Takes the job id separately because a local copy runs under another id than its entry. The
// counts are sent as given, without a clamp.
void emit_blocked_progress(EventSink& events, const ScheduledTransfer& entry,
                           const std::string& job_id, std::uint64_t bytes, std::uint64_t files,
                           const std::string& error) {
  models::TransferProgress progress;
  progress.job_id = job_id;
  progress.direction = std::string(entry.peer_id ? models::transfer_direction::Sent
                                                 : models::transfer_direction::Local);
  progress.status = std::string(models::schedule_status::Blocked);
  progress.source_name = entry.source_name;
  progress.peer_name = entry.peer_name;
  progress.current_file = "Pre-transfer checks need attention";
  progress.bytes_done = bytes;
  progress.total_bytes = entry.total_bytes;
  progress.files_done = files;
  progress.total_files = entry.file_count;
  progress.message = error;
  (void)events.emit(models::event_name::TransferProgress, models::codec::to_json(progress));
}

// Counts a run of the entry `id` in `in_a_row` when `counted`, else starts the count again.
// Returns the count.
std::uint32_t count_in_a_row(state::PoisonableMutex<std::map<std::string, std::uint32_t>>& in_a_row,
                             const std::string& id, bool counted) {
  auto count = in_a_row.with_lock([&](std::map<std::string, std::uint32_t>& counts) {
    if (!counted) {
      counts.erase(id);
      return std::uint32_t{0};
    }
    // A missing count is created as 0, so the first counted run returns 1.
    return ++counts[id];
  });
  // A poisoned lock gives 0, so the caller falls back to the shortest wait and the ordinary text,
  // and the run is still classified.
  return count ? *count : 0;
}

// Turns the way a run ended into the entry's next status; the first row that matches decides.
// `job_id` is the id the work ran under (the entry's own, or a local copy's).
void classify(EventSink& events, const state::KeelwayState& state, const ScheduledTransfer& entry,
              Result<TransferResult> result, const std::string& job_id) {
  // A view into the result's own message, so it must not be used after take_error below moves that
  // message out.
  const std::string_view ended = result ? std::string_view() : result.error().message;
  // Both counts are updated before any branch returns, so an outcome of another kind ends the
  // streak: refused, refused, connection lost, refused counts 1, 2, 0, 1.
  const std::uint32_t turned_away =
      count_in_a_row(state->turned_away, entry.id, transfer::is_refused_for_room(ended));
  // A receiver that still saves the last attempt on a slow or stalled disk is tried again later
  // and later, not every few seconds.
  const std::uint32_t held =
      count_in_a_row(state->refused_while_held, entry.id, transfer::is_held_by_last_attempt(ended));
  if (result) {
    log_failure("Could not complete scheduled transfer: {}",
                finish_completed(events, state, entry, *result));
    return;
  }
  const std::string error = result.take_error().message;
  if (is_blocked(error)) {
    const SavedProgress counts = current_progress(state, entry.id).value_or(SavedProgress{});
    log_failure("Could not record blocked transfer: {}",
                mark_blocked(events, state, entry.id, error, counts.bytes, counts.files));
    emit_blocked_progress(events, entry, job_id, counts.bytes, counts.files, error);
    return;
  }
  if (is_recipient_declined(error)) {
    log_failure("Could not record recipient-declined transfer: {}",
                finish_declined(events, state, entry, strip_marker_for_display(error), job_id));
    return;
  }
  if (error == transfer::TRANSFER_CANCELLED) {
    log_failure(
        "Could not record cancelled schedule: {}",
        finish_cancelled(events, state, entry, "Cancelled while the transfer was running", job_id));
    return;
  }
  // Only sends are retried. A local copy that ends with a retryable message falls through to
  // finish_failed.
  if (entry.peer_id && is_retryable(error)) {
    const SavedProgress counts =
        current_progress(state, entry.id)
            .value_or(SavedProgress{entry.transferred_bytes, entry.transferred_files});
    const std::int64_t delay = retry_delay_seconds(held);
    // Two refusals for room in a row still give the ordinary retry text; the third changes it to
    // the one about the busy receiver.
    std::string detail =
        turned_away >= TURNED_AWAY_TOLD_AFTER
            ? turned_away_detail(entry, turned_away)
            : retry_waiting_detail(entry, error, counts.bytes, counts.files, delay);
    // Nothing answers where the device was last reached, and discovery offers no other address:
    // a device whose sharing restarted on another port is found again only by pairing anew.
    if (transfer::could_not_reach(error) && !network::is_discovered(state, *entry.peer_id)) {
      detail += format(
          " If {} has sharing on and this goes on, pair again with a connection code, by the "
          "address {} shows.",
          entry.peer_name, entry.peer_name);
    }
    log::info(LOG_TARGET, "Transfer {} will retry after: {}", entry.id,
              strip_marker_for_display(error));
    // The wait is stored before it is announced, so no event tells of a wait that was not
    // recorded. `detail` may be moved only after this call has used it.
    Status waiting = mark_waiting(events, state, entry.id, detail, delay);
    if (waiting)
      emit_waiting_progress(events, entry, counts.bytes, counts.files, std::move(detail));
    log_failure("Could not retry scheduled transfer: {}", waiting);
    return;
  }
  log_failure("Could not record failed schedule: {}",
              finish_failed(events, state, entry, error, job_id));
}

}  // namespace

SendWork send_with_timings(transfer::SendTimings timings) {
  // Not a coroutine itself: the send gets the timings as a parameter, never as a capture.
  return [timings](platform::async::Runtime& runtime, EventSink& events, state::KeelwayState state,
                   SendRequest request) {
    return send_to_device(runtime, events, std::move(state), std::move(request), timings);
  };
}

// `now` is not set here and keeps the initial value the struct gives it.
RunServices RunServices::standard() {
  RunServices services;
  services.send = send_with_timings({});
  services.copy = transfer::copy_paths_locally_with_options;
  return services;
}

// Works on the copy made when the entry was picked. A path that gives an outcome ends in the
// single classify call at the bottom; the early returns leave the entry's status as it stands.
asio::awaitable<void> run_one(platform::async::Runtime& runtime, EventSink& events,
                              state::KeelwayState state, const RunServices& services,
                              ScheduledTransfer entry) {
  std::string job_id = entry.id;
  std::optional<Result<TransferResult>> result;
  if (entry.status == models::schedule_status::Running) {
    // Only a send set aside while paused is picked running, once resumed: it goes on with the
    // control it kept, unless it ended meanwhile.
    auto run = SendRun::take_back(state, entry);
    if (!run) {
      log::error(LOG_TARGET, "Could not resume scheduled transfer: {}", run.error().message);
      co_return;
    }
    if (!*run) co_return;
    result = co_await send_attempt(runtime, events, state, services, entry, std::move(**run));
    // The running status is stored before any work begins, and if that fails nothing is sent or
    // copied.
    if (!result) co_return;
  } else if (Status started = mark_running(events, state, entry.id); !started) {
    log::error(LOG_TARGET, "Could not start scheduled transfer: {}", started.error().message);
    co_return;
  } else if (entry.peer_id) {
    auto run = SendRun::begin(state, entry);
    if (!run) {
      // A failure to begin becomes the run's result and not an early return: the entry is already
      // marked running, and only classify moves it on. The same holds for a missing copy id or
      // destination below.
      result.emplace(run.take_error());
    } else {
      result = co_await send_attempt(runtime, events, state, services, entry, std::move(*run));
      if (!result) co_return;
    }
  } else if (entry.destination) {
    // A local copy runs under an id of its own, chosen here so that every outcome's record names
    // its ledger.
    auto copy_id = platform::crypto::new_uuid_v4();
    if (copy_id) {
      job_id = std::move(*copy_id);
      result.emplace(co_await copy_locally(runtime, events, state, services, entry, job_id));
    } else {
      result.emplace(copy_id.take_error());
    }
  } else {
    result.emplace(fail("Scheduled destination is missing"));
  }
  classify(events, state, entry, std::move(*result), job_id);
}

// A send that ended while set aside has no run_one waiting for its outcome, so its error is
// classified here. It ran under the entry's own id, which therefore serves as the job id.
void settle_held_sends(EventSink& events, const state::KeelwayState& state) {
  for (auto& [entry, error] : take_ended_holds(state))
    classify(events, state, entry, std::move(error), entry.id);
}

asio::awaitable<void> run_loop(platform::async::Runtime& runtime, EventSink& events,
                               state::KeelwayState state, RunServices services) {
  auto receipts = cancellations::run(state, events);
  runtime.spawn(std::move(receipts));
  // Done once and before the first pick, so the loop does not choose from the list until recovery
  // has been tried. A failure is logged and the loop still starts.
  log_failure("Could not recover scheduled transfers: {}", recover_interrupted(events, state));
  for (;;) {
    settle_held_sends(events, state);
    auto picked = next_ready(state, services.now());
    if (!picked) {
      log::error(LOG_TARGET, "Could not read scheduled transfers: {}", picked.error().message);
      // A failed read would most likely fail again at once, so the loop sleeps until the next
      // save, with no time limit, and does not spin.
      co_await state->state_saved.wait();
      continue;
    }
    if (!*picked) {
      // The clock is read again, so an entry that fell due since the pick gives a wait of one
      // second. If the deadline cannot be read, the longest wait is used.
      auto wait = next_deadline(state, services.now());
      const std::chrono::seconds limit = wait ? *wait : LONGEST_WAIT;
      co_await state->state_saved.wait_for(limit);
      continue;
    }
    // Awaited, so the next pick comes only after this entry has ended or been set aside, and
    // follows without a sleep.
    co_await run_one(runtime, events, state, services, std::move(**picked));
  }
}

// Returns without waiting for the loop. The state and services move into the coroutine, while
// runtime and events are held by reference and must outlive it.
void start(platform::async::Runtime& runtime, EventSink& events, state::KeelwayState state,
           RunServices services) {
  auto loop = run_loop(runtime, events, std::move(state), std::move(services));
  runtime.spawn(std::move(loop));
}

}  // namespace halcyonbay::scheduler
