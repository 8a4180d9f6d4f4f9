#pragma once

// What every operation of the schedule store shares: finding an entry, and the steps after a
// change. An operation takes the write lock of `persisted`, changes entries in place, releases,
// saves the whole state and only then emits "schedules-changed"; a failed save returns its
// sentence, keeps the change in memory (the next successful save writes it) and emits nothing.
//
// Lookups come in three kinds. The user's commands find an entry by id in either direction; the
// run loop finds this device's own entry (never a mirror); and whatever a peer can drive (the
// receiver, schedule synchronisation) finds only that peer's mirror: id, direction "Incoming" and
// the authenticated peer's id together, so no peer can touch another's entries or this device's.

#include <algorithm>
#include <optional>
#include <string_view>
#include <type_traits>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/scheduled_transfer.hpp"
#include "state/keelway_state.hpp"
#include "state/persisted_state.hpp"

namespace halcyonbay::scheduler {

// Emits "schedules-changed" with no payload; a failed emission is ignored.
void emit_changed(EventSink& events);

// Saves the state, then emits "schedules-changed" when the save succeeded.
Status save_and_emit(const state::KeelwayState& state, EventSink& events);

namespace detail {

template <class State>
using EntryPtr = std::conditional_t<std::is_const_v<State>, const models::ScheduledTransfer*,
                                    models::ScheduledTransfer*>;

template <class State, class Pred>
EntryPtr<State> find_first(State& state, Pred pred) {
  auto& list = state.schedules;
  auto it = std::find_if(list.begin(), list.end(), pred);
  return it == list.end() ? nullptr : &*it;
}

inline bool is_mirror(const models::ScheduledTransfer& entry) {
  return entry.direction == models::schedule_direction::Incoming;
}

}  // namespace detail

// The first entry with this id, of either direction.
template <class State>
detail::EntryPtr<State> find_any(State& state, std::string_view id) {
  return detail::find_first(state, [&](const auto& e) { return e.id == id; });
}

// The first of this device's own entries with this id; never a mirror.
template <class State>
detail::EntryPtr<State> find_own(State& state, std::string_view id) {
  return detail::find_first(state,
                            [&](const auto& e) { return e.id == id && !detail::is_mirror(e); });
}

// The mirror of `peer_id`'s entry with this id.
template <class State>
detail::EntryPtr<State> find_mirror(State& state, std::string_view id, std::string_view peer_id) {
  return detail::find_first(state, [&](const auto& e) {
    return e.id == id && detail::is_mirror(e) && e.peer_id && *e.peer_id == peer_id;
  });
}

// A mirror with this id: `incoming_peer`'s when given, else the first of any peer.
template <class State>
detail::EntryPtr<State> find_incoming(State& state, std::string_view id,
                                      std::optional<std::string_view> incoming_peer) {
  if (incoming_peer) return find_mirror(state, id, *incoming_peer);
  return detail::find_first(state,
                            [&](const auto& e) { return e.id == id && detail::is_mirror(e); });
}

// For the operations both the run loop and the receiver call: with `incoming_peer` the mirror of
// that peer, without it this device's own entry.
template <class State>
detail::EntryPtr<State> find_for(State& state, std::string_view id,
                                 std::optional<std::string_view> incoming_peer) {
  return incoming_peer ? find_mirror(state, id, *incoming_peer) : find_own(state, id);
}

}  // namespace halcyonbay::scheduler
