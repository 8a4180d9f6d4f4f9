#pragma once

// The schedule run loop: the one background task that carries out this device's outgoing
// entries, strictly one at a time, earliest due first. It sleeps until the next entry falls due
// or the state is saved, runs the entry's work (a send to a paired device, or a verified copy into
// a local folder) and turns the way the run ended into the entry's next status:
//
//   success                                  -> "Completed"
//   the blocked prefix                       -> "Blocked" until the user rechecks
//   the recipient-declined marker            -> "Declined"
//   exactly "Transfer cancelled"             -> "Cancelled"
//   retryable, device entries only           -> "Waiting", tried again 5 seconds later
//   anything else                            -> "Failed"
//
// A send the user paused is not tried again by itself: an attempt that ends for now while it is
// paused leaves it "Running" and sets it aside, without a connection, while the loop runs the
// other entries, until the user resumes it, cancels it or forgets its device (paused_send.hpp).
//
// Each finished run leaves exactly one history record, under the job id its ledger was written
// with. The work goes through RunServices, so tests can put their own in.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/command_results.hpp"
#include "models/scheduled_transfer.hpp"
#include "platform/async/runtime.hpp"
#include "state/clock.hpp"
#include "state/keelway_state.hpp"
#include "transfer/local_copy/local_copy.hpp"
#include "transfer/sender/sender.hpp"

namespace halcyonbay::scheduler {

// One send of an outgoing entry to a paired device: the entry's id is the job id and the schedule
// id; `scheduled` is false for a queued send.
struct SendRequest {
  std::string peer_id;
  std::vector<std::string> paths;
  std::string job_id;
  bool scheduled = false;
  std::optional<std::string> schedule_id;
};

using SendWork = std::function<asio::awaitable<Result<models::TransferResult>>(
    platform::async::Runtime&, EventSink&, state::KeelwayState, SendRequest)>;
using CopyWork = std::function<asio::awaitable<Result<models::TransferResult>>(
    platform::async::Runtime&, EventSink&, state::KeelwayState, transfer::LocalCopyOptions)>;

// The system's send (transfer::send_paths_with_options) with `timings`; only tests change them.
SendWork send_with_timings(transfer::SendTimings timings);

struct RunServices {
  SendWork send;  // transfer::send_paths_with_options
  CopyWork copy;  // transfer::copy_paths_locally_with_options
  // The loop's clock in Unix seconds, by which it finds what is due (state::now_unix); only tests
  // move it on.
  std::function<std::int64_t()> now = state::now_unix;

  // The system's own work.
  static RunServices standard();
};

// Spawns the loop on `runtime` and returns at once. The loop first starts the cancellation-receipt
// loop and recovers runs a previous process left unfinished; it lives as long as the runtime.
// `events` must outlive the runtime.
void start(platform::async::Runtime& runtime, EventSink& events, state::KeelwayState state,
           RunServices services = RunServices::standard());

// The loop itself, for callers that run it in a task of their own.
asio::awaitable<void> run_loop(platform::async::Runtime& runtime, EventSink& events,
                               state::KeelwayState state, RunServices services);

// One picked entry: marks it running, runs its work and classifies the outcome. Every failure
// ends as a status of the entry or a diagnostic. A send set aside while paused and then resumed
// goes on with its next attempt; a send whose attempt ends for now while paused is set aside.
asio::awaitable<void> run_one(platform::async::Runtime& runtime, EventSink& events,
                              state::KeelwayState state, const RunServices& services,
                              models::ScheduledTransfer entry);

// Ends the sends set aside that the user cancelled, or whose device the user forgot, as their run
// would end, and lets go of those whose entry is gone. The loop does it at every turn; the
// commands that cancel a job or forget a device do it at once, so that a send set aside ends
// while another entry runs.
void settle_held_sends(EventSink& events, const state::KeelwayState& state);

}  // namespace halcyonbay::scheduler
