#pragma once

// The frame around one attempt of an outgoing transfer to a paired device: the schedule run loop
// calls it for the queued or scheduled entry that is due, with that entry's id as the job id;
// nothing else starts a send. It checks the device, makes the job reachable for pause and cancel,
// holds a keep-awake lease, runs the sender inside the sharing session's guard, and stores the
// progress on the entry so that a later attempt resumes its counters. The run loop keeps a
// control registered for the whole run of the job (scheduler/paused_send.hpp): the attempt shares
// its pause and hands the registration back when it ends, before it reads its own cancel flag.

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/command_results.hpp"
#include "platform/async/runtime.hpp"
#include "state/keelway_state.hpp"
#include "transfer/sender/sender.hpp"

namespace halcyonbay::transfer {

inline constexpr std::string_view NO_PAIRED_DEVICE = "Select a paired destination device";
inline constexpr std::string_view DEVICE_DISABLED =
    "This device connection is temporarily disabled. Enable it to resume queued transfers.";

// The sender's result or sentence, except: an unknown device, a disabled one (retryable), also
// when the user forgets or turns off the device while the send runs (it ends at once, where it
// waits), the sharing-off sentence when no session runs or it ends meanwhile, "Transfer
// cancelled" for any failure of a job the user cancelled, and "Job lock poisoned".
asio::awaitable<Result<models::TransferResult>> send_paths_with_options(
    platform::async::Runtime& runtime, EventSink& events, state::KeelwayState state,
    std::string peer_id, std::vector<std::string> paths, std::string job_id, bool scheduled,
    std::optional<std::string> schedule_id, SendTimings timings = {});

}  // namespace halcyonbay::transfer
