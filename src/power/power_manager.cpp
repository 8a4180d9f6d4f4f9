/*
 * Decides when the machine must be kept awake and holds the inhibitor for that time. begin stores
 * a session, progress and end change or remove it, and set_enabled and tick update the global
 * switches; apart from begin, these finish in sync, which asks needed and then takes or drops the
 * assertion. All of this state is guarded by mutex_.
 */
#include "power/power_manager.hpp"

#include <algorithm>
#include <atomic>

#include "common/log.hpp"
#include "platform/power/idle_inhibitor.hpp"
#include "power/transfer_lease.hpp"

namespace halcyonbay::power {

Acquire system_acquire() {
  return []() -> Result<Assertion> {
    auto held = platform::power::inhibit_idle({});
    if (!held) return held.take_error();
    // The shared_ptr<void> remembers the InhibitorFd destructor, so dropping the last owner closes
    // the descriptor.
    return Assertion(std::make_shared<platform::power::InhibitorFd>(std::move(*held)));
  };
}

std::shared_ptr<PowerManager> PowerManager::make(bool keep_awake, Acquire acquire) {
  return std::make_shared<PowerManager>(keep_awake, std::move(acquire));
}

PowerManager::PowerManager(bool keep_awake, Acquire acquire)
    : acquire_(std::move(acquire)), enabled_(keep_awake) {}

bool PowerManager::is_active_stage(std::string_view stage) {
  return stage == "Checking" || stage == "Preparing" || stage == "Transferring";
}

void PowerManager::set_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
  // Cleared before sync, which would otherwise return early on the old failure.
  error_.reset();
  sync();
}

void PowerManager::tick(bool sharing_on) {
  std::lock_guard lock(mutex_);
  network_enabled_ = sharing_on;
  sync();
}

TransferLease PowerManager::begin(std::string transfer_id, std::string direction,
                                  std::optional<state::JobControl> job) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = ++next_id_;
    // An inactive session cannot change the decision: nothing to re-evaluate.
    sessions_[id] = Session{std::move(transfer_id), std::move(direction), std::move(job), false};
  }
  // shared_from_this requires the manager to be owned by a shared_ptr, as make arranges.
  return TransferLease(shared_from_this(), id);
}

void PowerManager::progress(std::string_view transfer_id, std::string_view direction,
                            std::string_view stage) {
  std::lock_guard lock(mutex_);
  const bool active = is_active_stage(stage);
  for (auto& [id, session] : sessions_) {
    if (session.transfer_id == transfer_id && session.direction == direction)
      session.active = active;
  }
  sync();
}

void PowerManager::end(std::uint64_t session_id) {
  std::lock_guard lock(mutex_);
  sessions_.erase(session_id);
  sync();
}

PowerStatus PowerManager::status() const {
  std::lock_guard lock(mutex_);
  return PowerStatus{enabled_, assertion_ != nullptr, error_};
}

bool PowerManager::keep_awake() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

// Looks at stages alone: a paused transfer still counts here, though needed passes over it.
std::size_t PowerManager::active_sessions() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      sessions_.begin(), sessions_.end(), [](const auto& entry) { return entry.second.active; }));
}

// One qualifying session is enough. With sharing off, an active "Received" session does not
// qualify but an active "Local" one does. The job flags are read only here, so a change to them
// takes effect at the next sync.
bool PowerManager::needed() const {
  if (!enabled_) return false;
  return std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& entry) {
    const Session& session = entry.second;
    if (!session.active) return false;
    if (session.job && (session.job->paused->load(std::memory_order_relaxed) ||
                        session.job->cancelled->load(std::memory_order_relaxed)))
      return false;
    return network_enabled_ || session.direction == "Local";
  });
}

void PowerManager::sync() {
  if (!needed()) {
    assertion_.reset();
    error_.reset();
    return;
  }
  // A failed acquisition is not retried while the need lasts.
  if (assertion_ || error_) return;
  // Runs with mutex_ held, so an Acquire must not call back into this manager. An empty one is
  // recorded as a failure.
  Result<Assertion> taken = acquire_ ? acquire_() : Result<Assertion>(fail("no power manager"));
  if (taken) {
    assertion_ = std::move(*taken);
  } else {
    log::warn("power", "Keep-awake unavailable: {}", taken.error().message);
    error_ = taken.error().message;
  }
}

}  // namespace halcyonbay::power
