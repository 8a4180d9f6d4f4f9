#pragma once

// Incoming-transfer approvals: the user's answers to the transfers of devices that ask every time.
// The first attempt of a job leaves a pending request for the user and a "Waiting" mirror; the
// sender retries, and goes ahead at the first retry after the user accepted. Whether a receive
// may go ahead at all (the device, its direction and policy, a job finished before) is decided by
// the receiver's admission (transfer/receiver/receive_admission.hpp), which asks here only for the
// user's answer. Requests live in the persisted list "incoming_transfer_requests", oldest first,
// at most MAX_REQUESTS_PER_DEVICE of each device.
//
// Every operation changes the state under its write lock, releases it, saves, and only then
// emits; a failed save is returned with the change kept in memory and nothing emitted.
//
// Definitions: evaluate.cpp (evaluate, bind_manifest, list, finish, record_direction_refusal),
// decide.cpp (respond, set_policy), records.cpp (the declined history record and the pending
// mirror).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/incoming_transfer_request.hpp"
#include "models/manifest.hpp"
#include "models/paired_device.hpp"
#include "models/policies.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::approvals {

inline constexpr std::size_t MAX_REQUESTS_PER_DEVICE = 500;

inline constexpr std::string_view PENDING_TEXT =
    "Waiting for recipient approval. No files have been sent.";
inline constexpr std::string_view SEND_ONLY_REFUSAL =
    "The recipient configured this connection for sending only";
inline constexpr std::string_view BLOCKED_REFUSAL =
    "The recipient has blocked incoming transfers from this device";
inline constexpr std::string_view DECLINED_REFUSAL = "The recipient declined this transfer";
// The answer to a request named an id the request had before the sender changed it.
inline constexpr std::string_view REQUEST_CHANGED =
    "That incoming transfer request changed before your answer arrived. Review it again.";
inline constexpr std::string_view NO_LONGER_PENDING =
    "That incoming transfer request is no longer pending";

// What the receiver tells the sender about one transfer.
struct IncomingDecision {
  enum class Kind { allowed, pending, refused };
  Kind kind = Kind::allowed;
  std::string message;  // PENDING_TEXT or one of the refusals; empty when allowed

  static IncomingDecision allowed() { return {Kind::allowed, {}}; }
  static IncomingDecision pending() { return {Kind::pending, std::string(PENDING_TEXT)}; }
  static IncomingDecision refused(std::string_view why) {
    return {Kind::refused, std::string(why)};
  }

  friend bool operator==(const IncomingDecision&, const IncomingDecision&) = default;
};

// The user's answer to `sender`'s transfer `start` into the destination shown as
// `destination_name`, for a device that asks every time: records the request and its "Waiting"
// mirror, or renews the request under a new id when the job's summary changed, and emits
// "incoming-transfer-requested" and "schedules-changed" when the request changed. A retry that
// changes nothing saves and emits nothing. Looks at neither the device's direction nor its policy:
// the receiver's admission decided those before asking.
Result<IncomingDecision> evaluate(const state::KeelwayState& state, EventSink& events,
                                  const models::PairedDevice& sender,
                                  const models::TransferStart& start,
                                  std::string_view destination_name);

// Binds the user's acceptance of `start` to the manifest that came under it, so that accepting once
// covers these files only: the first manifest after the acceptance is bound, the same one again is
// covered. Another manifest renews the request under a new id, pending and bound to that manifest,
// with the job's mirror waiting and "incoming-transfer-requested" and "schedules-changed" emitted.
// True when the acceptance covers `manifest_digest`; false when the user must answer first (the
// sender learns the answer at its next attempt).
Result<bool> bind_manifest(const state::KeelwayState& state, EventSink& events,
                           const models::PairedDevice& sender, const models::TransferStart& start,
                           std::string_view destination_name, std::string_view manifest_digest);

// The user's answer to a pending request: "accept-once", "always-allow" (which also makes the
// device's policy "always-allow" and approves its other pending requests) or "decline" (which
// finishes the job's mirror as "Declined" and leaves a "Declined" history record). Emits
// "incoming-transfer-decided" with the request's id, then "schedules-changed". An id the request
// had before it was renewed is refused with REQUEST_CHANGED, any other that names no pending
// request with NO_LONGER_PENDING.
Status respond(const state::KeelwayState& state, EventSink& events, std::string_view request_id,
               std::string_view action);

// Changes a device's incoming policy. "block" declines its pending requests and finishes their
// mirrors as "Declined" with a history record each; "always-allow" approves them. Emits
// "incoming-policy-changed" with the device's id, then "devices-changed".
Status set_policy(const state::KeelwayState& state, EventSink& events, std::string_view device_id,
                  models::IncomingPolicy policy);

// The pending requests, in list order.
Result<std::vector<models::IncomingTransferRequest>> list(const state::KeelwayState& state);

// A receive of the job ended for good: its requests go, whatever their status, so that an
// acceptance lets the job in once. Saves when one went.
Status finish(const state::KeelwayState& state, std::string_view device_id,
              std::string_view job_id);

// A transfer refused because this device only sends to `sender`: a "Declined" history record,
// nothing else. Emits "schedules-changed".
Status record_direction_refusal(const state::KeelwayState& state, EventSink& events,
                                const models::PairedDevice& sender,
                                const models::TransferStart& start);

}  // namespace halcyonbay::approvals
