/*
 * Finds the schedule entry and sets its reuse totals inside one write callback, so the entry
 * pointer is never used outside it.
 */
#include "transfer/shared/save_reuse.hpp"

#include "scheduler/store.hpp"

namespace halcyonbay::transfer {

Status save_reuse(const state::KeelwayState& state, std::string_view job_id,
                  models::ReuseStats reuse, std::optional<std::string_view> incoming_peer) {
  return state->persisted.with_write([&](state::PersistedState& persisted) {
    if (auto* entry = scheduler::find_for(persisted, job_id, incoming_peer)) entry->reused = reuse;
  });
}

}  // namespace halcyonbay::transfer
