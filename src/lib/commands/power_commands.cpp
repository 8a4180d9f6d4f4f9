#include <atomic>

#include "lib/commands/bodies.hpp"
#include "scheduler/run_loop.hpp"
#include "transfer/connection/job_wait.hpp"

namespace halcyonbay::lib::commands {
namespace {

constexpr std::string_view kNoLongerActive = "That transfer is no longer active";

// Changes one flag of a running job and re-evaluates keep-awake while the job registry's read
// lock is still held, so the job cannot end in between.
Result<Nothing> set_job_flag(const CommandContext& context, std::string_view job_id,
                             std::shared_ptr<std::atomic<bool>> state::JobControl::*flag,
                             bool value) {
  auto& inner = *context.state;
  HB_TRY(inner.jobs.with_read([&](const std::map<std::string, state::JobControl>& jobs) -> Status {
    auto found = jobs.find(std::string(job_id));
    if (found == jobs.end()) return fail(std::string(kNoLongerActive));
    (found->second.*flag)->store(value, std::memory_order_relaxed);
    inner.power_manager->tick(inner.network_safety.enabled());
    return {};
  }));
  return Nothing{};
}

}  // namespace

Result<power::PowerStatus> get_power_status(const CommandContext& context) {
  return context.state->power_manager->status();
}

Result<power::PowerStatus> set_keep_awake(const CommandContext& context, bool enabled) {
  auto& persisted = context.state->persisted;
  bool previous = false;
  HB_TRY(persisted.with_write([&](state::PersistedState& state) {
    previous = state.keep_awake;
    state.keep_awake = enabled;
  }));
  if (Status saved = context.state.persist(); !saved) {
    HB_TRY(
        persisted.with_write([&](state::PersistedState& state) { state.keep_awake = previous; }));
    return saved.take_error();
  }
  context.state->power_manager->set_enabled(enabled);
  return context.state->power_manager->status();
}

Result<Nothing> set_transfer_paused(const CommandContext& context, std::string job_id,
                                    bool paused) {
  HB_TRY(set_job_flag(context, job_id, &state::JobControl::paused, paused));
  // A send set aside while paused is ready to go on once resumed.
  if (!paused) context.state->state_saved.notify_one();
  return Nothing{};
}

Result<Nothing> cancel_transfer(const CommandContext& context, std::string job_id) {
  HB_TRY(set_job_flag(context, job_id, &state::JobControl::cancelled, true));
  // A send set aside while paused has no attempt that would end it: it ends here, also while
  // the run loop is busy with another entry.
  scheduler::settle_held_sends(*context.app, context.state);
  return Nothing{};
}

Result<std::vector<std::string>> get_paused_transfers(const CommandContext& context) {
  return context.state->jobs.with_read([](const std::map<std::string, state::JobControl>& jobs) {
    std::vector<std::string> paused;
    for (const auto& [id, control] : jobs) {
      if (transfer::is_paused(control) && !transfer::is_cancelled(control)) paused.push_back(id);
    }
    return paused;
  });
}

}  // namespace halcyonbay::lib::commands
