/*
 * Turns one destination request into its response by visiting the request variant with a function
 * object that holds the state, the event sink, the asking device and the time. The two listing
 * requests read state and are then shortened to fit a message, the approval request writes a
 * record and emits an event, and the revoke request edits the asker's own access. Errors from the
 * helpers pass through unchanged, so a refusal meant for the peer to read is built as a response
 * instead.
 */
#include "destinations/answer_request.hpp"

#include "destinations/approved_destinations.hpp"
#include "destinations/listing.hpp"
#include "destinations/message_fit.hpp"
#include "destinations/pending_requests.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"

namespace halcyonbay::destinations {

namespace {

namespace rq = models::destination_request;
namespace rs = models::destination_response;
using models::DestinationResponse;

// std::visit picks the overload by the request's alternative, so an alternative that no overload
// accepts fails to compile. The members are references, so an Answer must not outlive the call
// that builds it.
struct Answer {
  const state::KeelwayState& state;
  EventSink& events;
  const models::PairedDevice& device;
  std::int64_t now;

  Result<DestinationResponse> operator()(const rq::List&) const {
    auto list = visible_to_peer(state, device.id);
    if (!list) return list.take_error();
    return fit_destinations(std::move(*list));
  }

  Result<DestinationResponse> operator()(const rq::ListChildren& ask) const {
    auto listing = peer_children(state, device.id, ask.destination_id, ask.relative_path);
    if (!listing) return listing.take_error();
    return fit_children(std::move(*listing));
  }

  // The asker's own request id is not used: the request is keyed by one made here.
  Result<DestinationResponse> operator()(const rq::RequestApproval&) const {
    auto recorded = record_request_at(state, device, now);
    if (!recorded) return recorded.take_error();
    using Outcome = RecordedRequest::Outcome;
    // Returning here keeps the event from being emitted for a request that was not recorded.
    if (recorded->outcome == Outcome::full) {
      return DestinationResponse{rs::Rejected{std::string(TOO_MANY_REQUESTS)}};
    }
    // Asked again while its request waits, the device brings that request back to the user.
    const models::DestinationApprovalRequested payload{recorded->peer_name, recorded->request_id,
                                                       device.id, recorded->expires_at};
    (void)events.emit(models::event_name::DestinationApprovalRequested,
                      models::codec::to_json(payload));
    return DestinationResponse{rs::ApprovalRequested{}};
  }

  Result<DestinationResponse> operator()(const rq::Revoke& revoke) const {
    // The device removed is the asker itself, not one named in the message. Revoked is also
    // answered when the folder is unknown or did not list the device, since remove_own_access
    // reports success for both.
    HB_TRY(remove_own_access(state, revoke.destination_id, device.id));
    return DestinationResponse{rs::Revoked{}};
  }
};

}  // namespace

Result<DestinationResponse> answer_request(const state::KeelwayState& state, EventSink& events,
                                           const models::PairedDevice& device,
                                           const models::DestinationRequest& request,
                                           std::int64_t now) {
  return std::visit(Answer{state, events, device, now}, request);
}

}  // namespace halcyonbay::destinations
