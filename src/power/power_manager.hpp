#pragma once

// The keep-awake manager. Every send, receive and local copy registers a session for its whole
// run (begin) and reports its stages (progress); the manager holds the system's idle inhibitor
// while the user's setting is on and at least one session qualifies: its last stage was
// "Checking", "Preparing" or "Transferring", its job (if it has one) is neither paused nor
// cancelled, and a sharing session is on unless it is a local copy. Nothing polls: the decision is
// taken again whenever one of its inputs changes, with the manager's mutex held, so two threads
// never both take the inhibitor.
//
// Lock order: callers may hold the job registry's lock or the sharing-session mutex when they
// call in; the manager takes no other lock while holding its own.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "power/power_status.hpp"
#include "state/registries.hpp"

namespace halcyonbay::power {

class TransferLease;

// A held inhibitor: releasing it is destroying the last owner.
using Assertion = std::shared_ptr<void>;
// Takes the inhibitor, or says why it could not.
using Acquire = std::function<Result<Assertion>()>;

// The system's own: a logind "idle" inhibitor on the system bus.
Acquire system_acquire();

class PowerManager : public std::enable_shared_from_this<PowerManager> {
 public:
  // A manager with no sessions and nothing held; `keep_awake` is the user's setting.
  static std::shared_ptr<PowerManager> make(bool keep_awake, Acquire acquire = system_acquire());

  PowerManager(bool keep_awake, Acquire acquire);
  PowerManager(const PowerManager&) = delete;
  PowerManager& operator=(const PowerManager&) = delete;

  // The user's setting; clears a recorded failure, so turning it on again retries at once.
  void set_enabled(bool enabled);
  // Whether a sharing session is on. Also called after a job's pause or cancel flag changed.
  void tick(bool sharing_on);
  // Registers a transfer, inactive until it reports an active stage. `direction` is "Sent",
  // "Received" or "Local"; sends and local copies pass their job's control flags.
  TransferLease begin(std::string transfer_id, std::string direction,
                      std::optional<state::JobControl> job = std::nullopt);
  // Every session of this transfer and direction takes `stage` as its activity.
  void progress(std::string_view transfer_id, std::string_view direction, std::string_view stage);
  PowerStatus status() const;

  bool keep_awake() const;
  // Sessions that currently count as active (their last stage keeps the machine awake).
  std::size_t active_sessions() const;

  // The stages during which a transfer keeps the machine awake.
  static bool is_active_stage(std::string_view stage);

 private:
  friend class TransferLease;

  struct Session {
    std::string transfer_id;
    std::string direction;
    std::optional<state::JobControl> job;
    bool active = false;
  };

  void end(std::uint64_t session_id);
  bool needed() const;  // with mutex_ held
  void sync();          // with mutex_ held

  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  std::map<std::uint64_t, Session> sessions_;
  Acquire acquire_;
  std::uint64_t next_id_ = 0;
  Assertion assertion_;
  bool enabled_;
  bool network_enabled_ = false;
};

}  // namespace halcyonbay::power
