/*
 * Keeps a set of journal paths in the shared state, reached only under its lock: a guard object
 * adds its path when built and removes it when destroyed, and a query looks a path up.
 */
#include "transfer/receiver/still_saving.hpp"

#include <set>
#include <utility>

namespace halcyonbay::transfer {

StillSaving::StillSaving(state::KeelwayState state, std::filesystem::path journal)
    : state_(std::move(state)), journal_(std::move(journal)) {
  (void)state_->receives_still_saving.with_lock(
      [&](std::set<std::filesystem::path>& saving) { saving.insert(journal_); });
}

StillSaving::~StillSaving() {
  (void)state_->receives_still_saving.with_lock(
      [&](std::set<std::filesystem::path>& saving) { saving.erase(journal_); });
}

bool still_saving(const state::KeelwayState& state, const std::filesystem::path& journal) {
  auto found = state->receives_still_saving.with_lock(
      [&](const std::set<std::filesystem::path>& saving) { return saving.contains(journal); });
  // A lock that gives no result reads as not saving.
  return found && *found;
}

}  // namespace halcyonbay::transfer
