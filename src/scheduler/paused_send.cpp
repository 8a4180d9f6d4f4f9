#include "scheduler/paused_send.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "common/log.hpp"
#include "scheduler/markers.hpp"
#include "scheduler/readiness.hpp"
#include "scheduler/run_transitions.hpp"
#include "scheduler/schedule_store.hpp"
#include "scheduler/store.hpp"
#include "transfer/connection/job_wait.hpp"
#include "transfer/sender/send_job.hpp"

namespace halcyonbay::scheduler {

namespace {

using Jobs = std::map<std::string, state::JobControl>;
using models::ScheduledTransfer;

bool device_forgotten(const state::PersistedState& persisted, const std::string& peer_id) {
  return std::none_of(persisted.peers.begin(), persisted.peers.end(),
                      [&](const auto& peer) { return peer.id == peer_id; });
}

// Whether the user has forgotten the entry's device; a registry that cannot be read says nothing.
bool device_forgotten(const state::KeelwayState& state, const ScheduledTransfer& entry) {
  if (!entry.peer_id) return false;
  auto forgotten = state->persisted.with_read([&](const state::PersistedState& persisted) {
    return device_forgotten(persisted, *entry.peer_id);
  });
  return forgotten && *forgotten;
}

bool same_control(const state::JobControl& a, const state::JobControl& b) {
  return a.paused == b.paused && a.cancelled == b.cancelled;
}

// Removes `id`'s registration when it is still `control`'s: an attempt that stands in for the run
// has handed it back by then.
void withdraw(Jobs& jobs, const std::string& id, const state::JobControl& control) {
  auto registered = jobs.find(id);
  if (registered != jobs.end() && same_control(registered->second, control)) jobs.erase(registered);
}

std::string cancelled_sentence() {
  return std::string(transfer::TRANSFER_CANCELLED);
}

}  // namespace

Result<SendRun> SendRun::begin(state::KeelwayState state, models::ScheduledTransfer entry) {
  state::JobControl control;
  HB_TRY(state->jobs.with_write([&](Jobs& jobs) { jobs[entry.id] = control; }));
  return SendRun(std::move(state), std::move(entry), std::move(control), false);
}

Result<std::optional<SendRun>> SendRun::take_back(state::KeelwayState state,
                                                  models::ScheduledTransfer entry) {
  auto control = state->held_sends.with_lock([&](Jobs& held) -> std::optional<state::JobControl> {
    auto found = held.find(entry.id);
    if (found == held.end()) return std::nullopt;
    state::JobControl taken = std::move(found->second);
    held.erase(found);
    return taken;
  });
  if (!control) return control.take_error();
  if (!*control) return std::optional<SendRun>();
  return std::optional<SendRun>(
      SendRun(std::move(state), std::move(entry), std::move(**control), true));
}

SendRun::SendRun(state::KeelwayState state, models::ScheduledTransfer entry,
                 state::JobControl control, bool taken_back)
    : state_(std::move(state)),
      entry_(std::move(entry)),
      control_(std::move(control)),
      taken_back_(taken_back) {}

SendRun::SendRun(SendRun&& other) noexcept
    : state_(std::move(other.state_)),
      entry_(std::move(other.entry_)),
      control_(std::move(other.control_)),
      taken_back_(other.taken_back_) {
  other.state_.reset();
}

SendRun::~SendRun() {
  if (!state_) return;
  // A poisoned registry keeps the entry; nothing reaches it any more but the commands, which then
  // fail on the same lock.
  (void)(*state_)->jobs.with_write([&](Jobs& jobs) { withdraw(jobs, entry_.id, control_); });
}

Status SendRun::may_start() const {
  if (transfer::is_cancelled(control_)) return fail(cancelled_sentence());
  if (taken_back_ && device_forgotten(*state_, entry_))
    return fail(std::string(transfer::NO_PAIRED_DEVICE));
  return {};
}

bool SendRun::paused_again() const {
  return taken_back_ && transfer::is_paused(control_);
}

bool SendRun::set_aside() {
  Status aside = (*state_)->held_sends.with_lock([&](Jobs& held) { held[entry_.id] = control_; });
  if (!aside) {
    log::error(LOG_TARGET, "Could not keep the paused transfer aside: {}", aside.error().message);
    return false;
  }
  state_.reset();
  return true;
}

std::optional<Result<models::TransferResult>> SendRun::end(EventSink& events,
                                                           Result<models::TransferResult> attempt) {
  const state::KeelwayState state = *state_;
  // Decided and withdrawn under the registry's lock: a pause or cancel either lands before and is
  // read here, or finds the send set aside, or is refused because the job has ended.
  bool aside = false;
  Status decided = state->jobs.with_write([&](Jobs& jobs) {
    aside = !attempt && is_retryable(attempt.error().message) && transfer::is_paused(control_) &&
            !transfer::is_cancelled(control_);
    if (!aside) withdraw(jobs, entry_.id, control_);
  });
  if (!decided) return Result<models::TransferResult>(decided.take_error());
  if (aside) {
    if (set_aside()) {
      log::info(LOG_TARGET, "Transfer {} is paused and waits for Resume after: {}", entry_.id,
                strip_marker_for_display(attempt.error().message));
      if (auto paused = mark_paused(events, state, entry_.id)) {
        // Told only while the send is still aside and paused, under the lock that takes it out to
        // end or resume it: once a Cancel or Resume came, no event calls it paused any more.
        Status told = state->held_sends.with_lock([&](const Jobs& held) {
          auto found = held.find(entry_.id);
          if (found == held.end() || !same_control(found->second, control_) ||
              !transfer::is_paused(control_) || transfer::is_cancelled(control_))
            return;
          emit_held_progress(events, *paused, "Paused", "Paused", paused->transferred_bytes,
                             paused->transferred_files, paused->detail);
        });
        if (!told)
          log::error(LOG_TARGET, "Could not show the paused transfer: {}", told.error().message);
      } else {
        log::error(LOG_TARGET, "Could not show the paused transfer: {}", paused.error().message);
      }
      return std::nullopt;
    }
    (void)state->jobs.with_write([&](Jobs& jobs) { withdraw(jobs, entry_.id, control_); });
  }
  state_.reset();
  if (!attempt && transfer::is_cancelled(control_))
    return Result<models::TransferResult>(fail(cancelled_sentence()));
  return attempt;
}

bool held_send_resumed(const std::map<std::string, state::JobControl>& held,
                       const ScheduledTransfer& entry) {
  auto found = held.find(entry.id);
  return found != held.end() && entry.status == models::schedule_status::Running &&
         !transfer::is_paused(found->second);
}

std::vector<std::pair<ScheduledTransfer, Error>> take_ended_holds(
    const state::KeelwayState& state) {
  std::vector<std::pair<ScheduledTransfer, Error>> ended;
  auto held = state->held_sends.with_lock([](const Jobs& held) { return held; });
  if (!held || held->empty()) return ended;

  // Which of them end, and with which sentence; none for one whose entry is gone.
  std::map<std::string, std::optional<std::pair<ScheduledTransfer, std::string>>> ending;
  (void)state->persisted.with_read([&](const state::PersistedState& persisted) {
    for (const auto& [id, control] : *held) {
      const ScheduledTransfer* entry = find_own(persisted, id);
      if (entry == nullptr || entry->status != models::schedule_status::Running) {
        ending[id] = std::nullopt;
      } else if (transfer::is_cancelled(control)) {
        ending[id] = std::pair(*entry, cancelled_sentence());
      } else if (entry->peer_id && device_forgotten(persisted, *entry->peer_id)) {
        ending[id] = std::pair(*entry, std::string(transfer::NO_PAIRED_DEVICE));
      }
    }
  });
  if (ending.empty()) return ended;

  // Taken out before they end, so that neither the run loop nor another caller ends them again.
  std::vector<std::pair<std::string, state::JobControl>> taken;
  (void)state->held_sends.with_lock([&](Jobs& now) {
    for (const auto& [id, control] : *held) {
      auto found = now.find(id);
      if (!ending.contains(id) || found == now.end() || !same_control(found->second, control))
        continue;
      taken.emplace_back(id, control);
      now.erase(found);
    }
  });
  if (taken.empty()) return ended;
  Status withdrawn = state->jobs.with_write([&](Jobs& jobs) {
    for (const auto& [id, control] : taken)
      withdraw(jobs, id, control);
  });
  if (!withdrawn)
    log::error(LOG_TARGET, "Could not end a paused transfer: {}", withdrawn.error().message);
  for (const auto& [id, control] : taken) {
    auto& end = ending[id];
    if (!end) continue;
    // A cancel that came while the device was forgotten is what the user decided last.
    std::string sentence =
        transfer::is_cancelled(control) ? cancelled_sentence() : std::move(end->second);
    ended.emplace_back(std::move(end->first), fail(std::move(sentence)));
  }
  return ended;
}

}  // namespace halcyonbay::scheduler
