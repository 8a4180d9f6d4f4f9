#pragma once

// Pausing is the user's decision about a send, not about one of its attempts. A run of a send
// keeps one control registered under its job id from its start to its end, and each attempt
// stands in for it with the same pause (transfer::send_paths_with_options), so the pause and
// cancel commands reach the send whichever attempt runs, or none.
//
// A paused send keeps the connection it has for as long as the receiving device keeps it, so that
// Resume goes on at once; it opens none while paused. When an attempt of a paused send ends for
// now (its connection dropped, the receiving device gave its room to another receive, sharing
// ended, the device was turned off), the run neither ends nor tries again: it holds the send,
// holding nothing on either device, and shows it paused with its saved progress until the user
// resumes it (the next attempt goes on from the receiver's checkpoint) or cancels it.

#include <asio/awaitable.hpp>
#include <optional>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/command_results.hpp"
#include "models/scheduled_transfer.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::scheduler {

class SendRun {
 public:
  // Registers the run's control under the entry's id; "Job lock poisoned" when the registry is.
  static Result<SendRun> begin(state::KeelwayState state, models::ScheduledTransfer entry);

  SendRun(SendRun&& other) noexcept;
  SendRun& operator=(SendRun&&) = delete;
  SendRun(const SendRun&) = delete;
  SendRun& operator=(const SendRun&) = delete;
  // Withdraws the registration.
  ~SendRun();

  // Returns at once unless the user holds the send paused. Then tells the queue and the page
  // that it is paused with its saved progress and waits, without a connection, until the user
  // resumes it; the entry then says that it reconnects. Fails with "Transfer cancelled" once the
  // user cancels the send, and with the sentence an attempt would meet once the user forgets its
  // device.
  asio::awaitable<Status> hold_while_paused(EventSink& events);

  // Whether an attempt that ended with `result` leaves the send to the user: it ended for now (a
  // retryable sentence) while the send is paused and not cancelled.
  bool holds(const Result<models::TransferResult>& result) const;

  // The run's result: a failure is "Transfer cancelled" once the user cancelled the send.
  Result<models::TransferResult> settled(Result<models::TransferResult> result) const;

 private:
  SendRun(state::KeelwayState state, models::ScheduledTransfer entry, state::JobControl control);

  std::optional<state::KeelwayState> state_;  // none once moved from
  models::ScheduledTransfer entry_;
  state::JobControl control_;
};

}  // namespace halcyonbay::scheduler
