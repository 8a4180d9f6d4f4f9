#pragma once

// A receive goes on only while its device stands as admission let it in (device_standing,
// receive_admission.hpp). Once the user forgets the sending device, turns it off, sets it to send
// only or blocks it, every running receive from it is woken where it waits and ends before
// another byte is written under its folder; its sender is refused with the sentence a new attempt
// would get (refusal_of). Disk work already under way when the change came (a block being
// written, a file being committed) ends first: nothing is written under the folder once the
// receive said that it ended, and a file committed meanwhile counts. The sender hears
// RECEIVE_ENDING_HEARTBEAT (control.hpp) every second while that work ends, so that its wait for
// a frame does not run out before it hears why; a disk that makes no progress there for its stall
// limit holds up this receive only: the sender is told why at once. Committed files
// stay, the incomplete file stays as an interrupted one does for a later attempt, and the history
// record names the change that ended the receive.

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/result.hpp"
#include "models/transfer_record.hpp"
#include "platform/async/first_of.hpp"
#include "platform/async/watch.hpp"
#include "state/keelway_state.hpp"
#include "transfer/connection/control.hpp"
#include "transfer/receiver/receive_admission.hpp"
#include "transfer/receiver/receive_job.hpp"

namespace halcyonbay::transfer {

// A part of a receive's own result, or how its device stood once that ended it.
template <class T>
using UnlessRevoked = std::variant<Result<T>, DeviceStanding>;

namespace detail {

// Completes with the device's standing once it refuses receives, looking after every change on
// `changes`; with the lock's sentence when the state lock is poisoned.
asio::awaitable<Result<DeviceStanding>> until_refused(state::KeelwayState state,
                                                      std::string peer_id,
                                                      platform::async::Watch::Receiver changes);

}  // namespace detail

// Runs `work` while the device `peer_id` may send here. The standing is looked at before `work`
// starts and again after every change to a paired device; one that refuses cancels `work` where
// it waits and is returned once `work` has unwound. A poisoned lock ends it with the lock's
// sentence.
template <class T>
asio::awaitable<UnlessRevoked<T>> while_device_admits(state::KeelwayState state,
                                                      std::string peer_id,
                                                      asio::awaitable<Result<T>> work) {
  // Subscribed before the first look, so that no change between the two goes unseen.
  auto changes = state->device_changes.subscribe();
  auto standing = device_standing_now(state, peer_id);
  if (!standing) co_return UnlessRevoked<T>(std::in_place_index<0>, standing.take_error());
  if (*standing != DeviceStanding::open) {
    co_return UnlessRevoked<T>(std::in_place_index<1>, *standing);
  }
  auto refusing = detail::until_refused(std::move(state), std::move(peer_id), std::move(changes));
  auto ended = co_await platform::async::first_of(std::move(work), std::move(refusing));
  if (ended.index() == 0) {
    co_return UnlessRevoked<T>(std::in_place_index<0>, std::move(std::get<0>(ended)));
  }
  Result<DeviceStanding>& refused = std::get<1>(ended);
  if (!refused) co_return UnlessRevoked<T>(std::in_place_index<0>, refused.take_error());
  co_return UnlessRevoked<T>(std::in_place_index<1>, *refused);
}

// Ends the receive of `job` that `standing` ended, once the job's disk work has ended (a file it
// committed after the job stopped waiting counts, as its journal says; the sender hears
// RECEIVE_ENDING_HEARTBEAT meanwhile): its last progress event, with the detail naming the
// change; gives its history record (outcome "Cancelled", the same detail), which, for a schedule,
// goes with the sender's mirror marked blocked with that detail.
asio::awaitable<models::TransferRecord> revoked_receive_record(ReceiveJob& job,
                                                               DeviceStanding standing);

}  // namespace halcyonbay::transfer
