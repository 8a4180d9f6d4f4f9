#pragma once

// Pausing is the user's decision about a send, not about one of its attempts. A run of a send
// keeps one control registered under its job id from its start to its end, and each attempt
// stands in for it with the same pause (transfer::send_paths_with_options), so the pause and
// cancel commands reach the send whichever attempt runs, or none.
//
// A paused send keeps the connection it has for as long as the receiving device keeps it, so that
// Resume goes on at once; the run loop waits on it meanwhile. When an attempt of a paused send
// ends for now (its connection dropped, the receiving device gave its room to another receive,
// sharing ended, the device was turned off), the send is set aside: its entry stays "Running" and
// says that it is paused with what is saved, its control stays registered, it holds nothing on
// either device, and the run loop goes on with the other entries. It is ready again once the user
// resumes it (the next attempt goes on from the receiver's checkpoint); it ends once the user
// cancels it or forgets its device, and is let go of once its entry is gone (an identity reset). A
// restart finds its entry "Running" and resumes it like any run the process left unfinished.
//
// The registration is withdrawn before the flags that decide a run's end are read, so that a
// pause or cancel the commands accepted is never left on a control nobody looks at again.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/command_results.hpp"
#include "models/scheduled_transfer.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::scheduler {

class SendRun {
 public:
  // A new run: registers a control under the entry's id; "Job lock poisoned" when the registry is.
  static Result<SendRun> begin(state::KeelwayState state, models::ScheduledTransfer entry);
  // The run of a send set aside, taken back with its registered control to go on; none when it is
  // no longer set aside (it ended meanwhile).
  static Result<std::optional<SendRun>> take_back(state::KeelwayState state,
                                                  models::ScheduledTransfer entry);

  SendRun(SendRun&& other) noexcept;
  SendRun& operator=(SendRun&&) = delete;
  SendRun(const SendRun&) = delete;
  SendRun& operator=(const SendRun&) = delete;
  // Withdraws the registration unless the run ended or was set aside.
  ~SendRun();

  // Whether an attempt may start: fails with "Transfer cancelled" once the user cancelled the
  // send and, for a send taken back, with the sentence an attempt would meet once the user forgot
  // its device.
  Status may_start() const;
  // A send taken back whose user paused it again before its turn came goes back aside.
  bool paused_again() const;
  // Sets the send aside with its control; the run then no longer withdraws the registration.
  // False, logged, when the registry of sends set aside is poisoned: the destructor withdraws it.
  bool set_aside();

  // Ends the attempt that came back with `attempt`. When it ended for now (a retryable sentence)
  // while the user holds the send paused, the send is set aside, the queue and the page hear that
  // it is paused, and none is returned. Otherwise the registration is withdrawn and the run's
  // result returned: a failure is "Transfer cancelled" once the user cancelled the send.
  std::optional<Result<models::TransferResult>> end(EventSink& events,
                                                    Result<models::TransferResult> attempt);

 private:
  SendRun(state::KeelwayState state, models::ScheduledTransfer entry, state::JobControl control,
          bool taken_back);

  std::optional<state::KeelwayState> state_;  // none once moved from, ended or set aside
  models::ScheduledTransfer entry_;
  state::JobControl control_;
  bool taken_back_ = false;
};

// Whether `entry`, as stored, is a send set aside that the user has resumed: such an entry is
// ready to go on although it is "Running". Reads the set-aside sends of `held`.
bool held_send_resumed(const std::map<std::string, state::JobControl>& held,
                       const models::ScheduledTransfer& entry);

// Takes out the sends set aside that end now, each with the sentence its run ends with: "Transfer
// cancelled" once the user cancelled it, the sentence an attempt would meet once its device was
// forgotten. Their registrations are withdrawn first. Sends whose entry is gone or no longer
// running are let go of without a result.
std::vector<std::pair<models::ScheduledTransfer, Error>> take_ended_holds(
    const state::KeelwayState& state);

}  // namespace halcyonbay::scheduler
