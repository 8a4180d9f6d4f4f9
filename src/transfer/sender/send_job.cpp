#include "transfer/sender/send_job.hpp"

#include <map>
#include <utility>

#include "models/transfer_record.hpp"
#include "power/transfer_lease.hpp"
#include "scheduler/markers.hpp"
#include "scheduler/readiness.hpp"
#include "scheduler/store.hpp"
#include "transfer/connection/job_wait.hpp"
#include "transfer/shared/selection_summary.hpp"

namespace halcyonbay::transfer {

namespace {

Result<models::PairedDevice> paired_device(const state::KeelwayState& state,
                                           std::string_view peer_id) {
  return state->persisted.with_read(
      [&](const state::PersistedState& persisted) -> Result<models::PairedDevice> {
        for (const auto& peer : persisted.peers)
          if (peer.id == peer_id) return peer;
        return fail(std::string(NO_PAIRED_DEVICE));
      });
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
  auto device = paired_device(state, peer_id);
  if (!device) co_return device.take_error();
  if (!device->enabled) co_return fail(scheduler::retryable_error(DEVICE_DISABLED));
  std::string source_name = source_label(paths);

  auto control = resumed_control(state, job_id);
  if (!control) co_return control.take_error();
  if (Status registered = state->jobs.with_write(
          [&](std::map<std::string, state::JobControl>& jobs) { jobs[job_id] = *control; });
      !registered)
    co_return registered.take_error();
  // With the job's control: a paused or cancelled send does not keep the machine awake.
  power::TransferLease lease =
      power::begin(state->power_manager, job_id, models::transfer_direction::Sent, *control);

  SendRequest request{std::move(paths),       std::move(*device), job_id,
                      std::move(source_name), *control,           scheduled,
                      std::move(schedule_id)};
  auto result = co_await state->network_safety.guard(
      send_inner(runtime, events, state, std::move(request), timings));
  if (!result && is_cancelled(*control)) result = fail(std::string(TRANSFER_CANCELLED));
  // Disk work the abandoned attempt left running (a scan, a hash) stops at its next check.
  if (!state->network_safety.enabled()) control->cancelled->store(true);

  // A failed save here only costs the next attempt its head start.
  (void)scheduler::update_progress(state, job_id, control->bytes_done->load(),
                                   control->files_done->load());
  if (Status forgotten = state->jobs.with_write(
          [&](std::map<std::string, state::JobControl>& jobs) { jobs.erase(job_id); });
      !forgotten)
    co_return forgotten.take_error();
  co_return result;
}

}  // namespace halcyonbay::transfer
