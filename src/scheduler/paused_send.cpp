#include "scheduler/paused_send.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "common/log.hpp"
#include "platform/async/first_of.hpp"
#include "platform/async/watch.hpp"
#include "scheduler/markers.hpp"
#include "scheduler/readiness.hpp"
#include "scheduler/run_transitions.hpp"
#include "scheduler/schedule_store.hpp"
#include "transfer/connection/job_wait.hpp"
#include "transfer/sender/send_job.hpp"

namespace halcyonbay::scheduler {

namespace {

using Jobs = std::map<std::string, state::JobControl>;

// Whether the user has forgotten the device; a registry that cannot be read says nothing.
bool forgotten(const state::KeelwayState& state, const std::string& peer_id) {
  auto paired = state->persisted.with_read([&](const state::PersistedState& persisted) {
    return std::any_of(persisted.peers.begin(), persisted.peers.end(),
                       [&](const auto& peer) { return peer.id == peer_id; });
  });
  return paired && !*paired;
}

// Completes with the sentence an attempt would meet at the first device change after which the
// device is no longer paired.
asio::awaitable<Status> until_forgotten(state::KeelwayState state, std::string peer_id,
                                        platform::async::Watch::Receiver changes) {
  auto gone = [&]() -> std::optional<Status> {
    if (!forgotten(state, peer_id)) return std::nullopt;
    return Status(fail(std::string(transfer::NO_PAIRED_DEVICE)));
  };
  co_return co_await platform::async::first_change_where(std::move(changes), gone);
}

// Waits while the send is paused, in the steps of any paused job.
asio::awaitable<Status> until_resumed(state::JobControl control) {
  co_return co_await transfer::wait_for_job(control);
}

}  // namespace

Result<SendRun> SendRun::begin(state::KeelwayState state, models::ScheduledTransfer entry) {
  state::JobControl control;
  HB_TRY(state->jobs.with_write([&](Jobs& jobs) { jobs[entry.id] = control; }));
  return SendRun(std::move(state), std::move(entry), std::move(control));
}

SendRun::SendRun(state::KeelwayState state, models::ScheduledTransfer entry,
                 state::JobControl control)
    : state_(std::move(state)), entry_(std::move(entry)), control_(std::move(control)) {}

SendRun::SendRun(SendRun&& other) noexcept
    : state_(std::move(other.state_)),
      entry_(std::move(other.entry_)),
      control_(std::move(other.control_)) {
  other.state_.reset();
}

SendRun::~SendRun() {
  if (!state_) return;
  // A poisoned registry keeps the entry; nothing reaches it any more but the commands, which then
  // fail on the same lock.
  (void)(*state_)->jobs.with_write([&](Jobs& jobs) {
    auto registered = jobs.find(entry_.id);
    if (registered != jobs.end() && registered->second.paused == control_.paused)
      jobs.erase(registered);
  });
}

asio::awaitable<Status> SendRun::hold_while_paused(EventSink& events) {
  if (transfer::is_cancelled(control_)) co_return fail(std::string(transfer::TRANSFER_CANCELLED));
  if (!transfer::is_paused(control_)) co_return Status{};
  const state::KeelwayState& state = *state_;
  // Subscribed before the first look, so that no change of the device goes unseen.
  auto changes = state->device_changes.subscribe();
  if (forgotten(state, *entry_.peer_id)) co_return fail(std::string(transfer::NO_PAIRED_DEVICE));
  if (auto paused = mark_paused(events, state, entry_.id)) {
    emit_held_progress(events, *paused, "Paused", "Paused", paused->transferred_bytes,
                       paused->transferred_files, paused->detail);
  } else {
    log::error(LOG_TARGET, "Could not show the paused transfer: {}", paused.error().message);
  }
  auto resuming = until_resumed(control_);
  auto forgetting = until_forgotten(state, *entry_.peer_id, std::move(changes));
  auto ended = co_await platform::async::first_of(std::move(resuming), std::move(forgetting));
  Status resumed =
      ended.index() == 0 ? std::move(std::get<0>(ended)) : std::move(std::get<1>(ended));
  if (resumed) {
    if (Status told = mark_resumed(events, state, entry_.id); !told)
      log::error(LOG_TARGET, "Could not show the resumed transfer: {}", told.error().message);
  }
  co_return resumed;
}

bool SendRun::holds(const Result<models::TransferResult>& result) const {
  return !result && is_retryable(result.error().message) && transfer::is_paused(control_) &&
         !transfer::is_cancelled(control_);
}

Result<models::TransferResult> SendRun::settled(Result<models::TransferResult> result) const {
  if (!result && transfer::is_cancelled(control_))
    return fail(std::string(transfer::TRANSFER_CANCELLED));
  return result;
}

}  // namespace halcyonbay::scheduler
