#include "transfer/sender/send_job.hpp"

#include <map>
#include <optional>
#include <utility>
#include <variant>

#include "models/transfer_record.hpp"
#include "platform/async/first_of.hpp"
#include "platform/async/watch.hpp"
#include "power/transfer_lease.hpp"
#include "scheduler/markers.hpp"
#include "scheduler/readiness.hpp"
#include "scheduler/store.hpp"
#include "transfer/connection/job_wait.hpp"
#include "transfer/shared/selection_summary.hpp"

namespace halcyonbay::transfer {

namespace {

// The device as stored now, when a send to it may go on: it is still paired (else
// NO_PAIRED_DEVICE) and turned on (else DEVICE_DISABLED, marked retryable, so that the job waits
// for it).
Result<models::PairedDevice> sendable_device(const state::KeelwayState& state,
                                             std::string_view peer_id) {
  auto stored = state->persisted.with_read(
      [&](const state::PersistedState& persisted) -> Result<models::PairedDevice> {
        for (const auto& peer : persisted.peers)
          if (peer.id == peer_id) return peer;
        return fail(std::string(NO_PAIRED_DEVICE));
      });
  if (stored && !stored->enabled) return fail(scheduler::retryable_error(DEVICE_DISABLED));
  return stored;
}

// Completes with the sentence of sendable_device once the user's change to the device (watched
// on `changes`) withdraws it.
asio::awaitable<Error> until_withdrawn(state::KeelwayState state, std::string peer_id,
                                       platform::async::Watch::Receiver changes) {
  auto withdrawn = [&]() -> std::optional<Error> {
    auto device = sendable_device(state, peer_id);
    if (device) return std::nullopt;
    return device.take_error();
  };
  co_return co_await platform::async::first_change_where(std::move(changes), withdrawn);
}

// The send, until it ends or until the device is withdrawn: then it is dropped where it waits,
// `withdrawn` is set, and the result is what a new attempt would meet.
asio::awaitable<Result<models::TransferResult>> send_while_sendable(
    platform::async::Runtime& runtime, EventSink& events, state::KeelwayState state,
    SendRequest request, SendTimings timings, platform::async::Watch::Receiver changes,
    bool& withdrawn) {
  std::string peer_id = request.device.id;
  auto sending = send_inner(runtime, events, state, std::move(request), timings);
  auto withdrawing = until_withdrawn(state, std::move(peer_id), std::move(changes));
  auto ended = co_await platform::async::first_of(std::move(sending), std::move(withdrawing));
  if (ended.index() == 0) co_return std::move(std::get<0>(ended));
  withdrawn = true;
  co_return std::move(std::get<1>(ended));
}

// A control whose counters start where the job's last attempt stored them.
Result<state::JobControl> resumed_control(const state::KeelwayState& state,
                                          std::string_view job_id) {
  return state->persisted.with_read([&](const state::PersistedState& persisted) {
    state::JobControl control;
    if (const auto* own = scheduler::find_own(persisted, job_id)) {
      control.bytes_done->store(own->transferred_bytes);
      control.files_done->store(own->transferred_files);
    }
    return control;
  });
}

}  // namespace

asio::awaitable<Result<models::TransferResult>> send_paths_with_options(
    platform::async::Runtime& runtime, EventSink& events, state::KeelwayState state,
    std::string peer_id, std::vector<std::string> paths, std::string job_id, bool scheduled,
    std::optional<std::string> schedule_id, SendTimings timings) {
  // Subscribed before the first look, so that no change of the device goes unseen.
  auto changes = state->device_changes.subscribe();
  auto device = sendable_device(state, peer_id);
  if (!device) co_return device.take_error();
  std::string source_name = source_label(paths);

  auto control = resumed_control(state, job_id);
  if (!control) co_return control.take_error();
  // A run that holds the job between its attempts keeps its own control registered: this attempt
  // stands in for it, with the job's pause (the user's, whatever happens to one attempt) and any
  // cancel the run already had, and gives the registration back when it ends.
  std::optional<state::JobControl> run_control;
  if (Status registered =
          state->jobs.with_write([&](std::map<std::string, state::JobControl>& jobs) {
            if (auto held = jobs.find(job_id); held != jobs.end()) {
              run_control = held->second;
              control->paused = run_control->paused;
              if (is_cancelled(*run_control)) control->cancelled->store(true);
            }
            jobs[job_id] = *control;
          });
      !registered)
    co_return registered.take_error();
  // With the job's control: a paused or cancelled send does not keep the machine awake.
  power::TransferLease lease =
      power::begin(state->power_manager, job_id, models::transfer_direction::Sent, *control);

  SendRequest request{std::move(paths),       std::move(*device), job_id,
                      std::move(source_name), *control,           scheduled,
                      std::move(schedule_id)};
  bool withdrawn = false;
  auto result = co_await state->network_safety.guard(send_while_sendable(
      runtime, events, state, std::move(request), timings, std::move(changes), withdrawn));
  // The registration goes back before the cancel flag is read: a cancel that came before is read
  // here, one that comes after reaches the run's control or is refused, and none is lost.
  Status handed_back = state->jobs.with_write([&](std::map<std::string, state::JobControl>& jobs) {
    if (run_control) {
      jobs[job_id] = *run_control;
    } else {
      jobs.erase(job_id);
    }
  });
  if (!result && is_cancelled(*control)) result = fail(std::string(TRANSFER_CANCELLED));
  // Disk work the abandoned attempt left running (a scan, a hash) stops at its next check.
  if (!state->network_safety.enabled() || withdrawn) control->cancelled->store(true);
  if (!handed_back) co_return handed_back.take_error();

  // A failed save here only costs the next attempt its head start.
  (void)scheduler::update_progress(state, job_id, control->bytes_done->load(),
                                   control->files_done->load());
  co_return result;
}

}  // namespace halcyonbay::transfer
