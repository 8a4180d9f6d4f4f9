/*
 * Keeps a two-level map, from shared state to remote endpoint to what that connection has proven,
 * with one mutex over both levels. An entry lives from open_progress to close_progress, and
 * note_proven changes it only in between. Results are handed out as copies, so callers hold
 * nothing that points into the maps.
 */
#include "network/connection_progress.hpp"

#include <memory>
#include <mutex>

namespace halcyonbay::network {

namespace {

// Keyed by the state's control block, so that a state gone and another made at its address never
// share an entry; entries of states that are gone are dropped at the next open.
using Registries = std::map<std::weak_ptr<state::KeelwayStateInner>, ConnectionProgressMap,
                            std::owner_less<std::weak_ptr<state::KeelwayStateInner>>>;

std::mutex registries_mutex;
Registries& registries() {
  static Registries instance;
  return instance;
}

// Runs `fn` with the mutex held, so `fn` must not call the other functions here: the mutex is not
// recursive.
template <class F>
void change(const state::KeelwayState& state, const asio::ip::tcp::endpoint& from, F&& fn) {
  std::lock_guard lock(registries_mutex);
  auto registry = registries().find(state.inner());
  if (registry == registries().end()) return;
  auto found = registry->second.find(from);
  if (found != registry->second.end()) fn(found->second);
}

}  // namespace

void open_progress(const state::KeelwayState& state, const asio::ip::tcp::endpoint& from) {
  std::lock_guard lock(registries_mutex);
  // Expired keys can still be compared, because their order comes from the control block and not
  // from the object that is gone.
  std::erase_if(registries(), [](const auto& entry) { return entry.first.expired(); });
  // Assigning, not just inserting, makes an endpoint seen before start again as unproven.
  registries()[state.inner()][from] = {};
}

std::optional<ConnectionProgress> close_progress(const state::KeelwayState& state,
                                                 const asio::ip::tcp::endpoint& from) {
  std::lock_guard lock(registries_mutex);
  auto registry = registries().find(state.inner());
  if (registry == registries().end()) return std::nullopt;
  std::optional<ConnectionProgress> last;
  // Extracting yields an empty node when no entry was open, which leaves `last` empty.
  if (auto node = registry->second.extract(from)) last = node.mapped();
  if (registry->second.empty()) registries().erase(registry);
  return last;
}

void note_proven(const state::KeelwayState& state, const asio::ip::tcp::endpoint& from) {
  change(state, from, [](ConnectionProgress& progress) { progress.proven = true; });
}

ConnectionProgressMap connection_progress(const state::KeelwayState& state) {
  std::lock_guard lock(registries_mutex);
  auto registry = registries().find(state.inner());
  // The copy is made under the lock and does not follow later notes.
  return registry == registries().end() ? ConnectionProgressMap{} : registry->second;
}

}  // namespace halcyonbay::network
