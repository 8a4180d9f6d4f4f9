#pragma once

// Finding stored destinations and paired devices by id inside the persisted state. The caller
// holds the state lock; a null pointer means there is none.

#include <algorithm>
#include <string_view>
#include <type_traits>

#include "state/persisted_state.hpp"

namespace halcyonbay::destinations::detail {

// State is PersistedState or const PersistedState; the pointer has the same constness.
template <class State>
auto* find_destination(State& state, std::string_view id) {
  auto& list = state.approved_destinations;
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.id == id; });
  return it == list.end() ? nullptr : &*it;
}

template <class State>
auto* find_peer(State& state, std::string_view id) {
  auto& peers = state.peers;
  auto it = std::find_if(peers.begin(), peers.end(), [&](const auto& p) { return p.id == id; });
  return it == peers.end() ? nullptr : &*it;
}

inline bool allows(const state::StoredDestination& destination, std::string_view peer_id) {
  const auto& ids = destination.allowed_peer_ids;
  return std::find(ids.begin(), ids.end(), peer_id) != ids.end();
}

}  // namespace halcyonbay::destinations::detail
