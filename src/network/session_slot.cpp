#include "network/session_slot.hpp"

#include <map>
#include <mutex>

namespace halcyonbay::network::detail {

namespace {

// Keyed by the state's control block, so that a state gone and another made at its address never
// share an entry; entries of states that are gone are dropped at the next put.
using Slots = std::map<std::weak_ptr<state::KeelwayStateInner>, SessionTaskHandle,
                       std::owner_less<std::weak_ptr<state::KeelwayStateInner>>>;

std::mutex slots_mutex;
Slots& slots() {
  static Slots instance;
  return instance;
}

}  // namespace

SessionTaskHandle take_session_task(const state::KeelwayState& state) {
  std::lock_guard lock(slots_mutex);
  auto found = slots().find(state.inner());
  if (found == slots().end()) return nullptr;
  SessionTaskHandle handle = std::move(found->second);
  slots().erase(found);
  return handle;
}

void put_session_task(const state::KeelwayState& state, SessionTaskHandle handle) {
  std::lock_guard lock(slots_mutex);
  std::erase_if(slots(), [](const auto& entry) { return entry.first.expired(); });
  slots()[state.inner()] = std::move(handle);
}

}  // namespace halcyonbay::network::detail
