// A paired device's destinations, asked for over one destination request each. The answer must
// be the kind the request calls for; the sentence of a failed request reaches the page without
// its leading marker.

#include "destinations/request.hpp"
#include "lib/commands/bodies.hpp"
#include "platform/crypto/uuid.hpp"
#include "scheduler/markers.hpp"

namespace halcyonbay::lib::commands {
namespace {

namespace rq = models::destination_request;
namespace rs = models::destination_response;
using Answer = Result<models::DestinationResponse>;

// The id that stands for the recipient's own default folder. forget_remote_destination refuses it
// without contacting the device.
constexpr std::string_view kDefaultDestination = "default";

// The shared route of all four commands to a device. State, peer id and request are taken by
// value, so the coroutine owns them for as long as it is suspended.
asio::awaitable<Answer> ask_peer(state::KeelwayState state, std::string peer_id,
                                 models::DestinationRequest request) {
  auto task = destinations::request(std::move(state), std::move(peer_id), std::move(request));
  Answer answer = co_await std::move(task);
  // The error is built anew from the stripped message. Callers can therefore pass it on as it is
  // and need no stripping of their own.
  if (!answer)
    co_return fail(std::string(scheduler::strip_marker_for_display(answer.error().message)));
  co_return answer;
}

// The answer's value when it is of kind T, else `unexpected`.
template <class T>
Result<T> expect(Answer answer, std::string_view unexpected) {
  // A failed request keeps its own error. The `unexpected` sentence is used only when an answer
  // did arrive but holds another kind.
  if (!answer) return answer.take_error();
  // With T as rs::Revoked, an answer holding rs::Revoked is moved out, and one holding
  // rs::ApprovalRequested gives a null pointer here and so the `unexpected` sentence.
  if (auto* value = std::get_if<T>(&*answer)) return std::move(*value);
  return fail(std::string(unexpected));
}

}  // namespace

// An empty list is a valid answer and succeeds; only an answer of another kind is reported as an
// invalid list.
asio::awaitable<Result<std::vector<models::ApprovedDestination>>> get_remote_destinations(
    CommandContext context, std::string peer_id) {
  auto asking = ask_peer(context.state, std::move(peer_id), rq::List{});
  Answer answer = co_await std::move(asking);
  co_return expect<std::vector<models::ApprovedDestination>>(
      std::move(answer), "The receiving device returned an invalid destination list");
}

asio::awaitable<Result<models::DestinationFolderListing>> get_remote_destination_children(
    CommandContext context, std::string peer_id, std::string destination_id,
    std::string relative_path) {
  // Built as the general request type first, so that ask_peer can take any kind of request through
  // one parameter.
  models::DestinationRequest request =
      rq::ListChildren{std::move(destination_id), std::move(relative_path)};
  auto asking = ask_peer(context.state, std::move(peer_id), std::move(request));
  Answer answer = co_await std::move(asking);
  co_return expect<models::DestinationFolderListing>(
      std::move(answer), "The receiving device returned an invalid folder list");
}

asio::awaitable<Result<Nothing>> request_remote_destination(CommandContext context,
                                                            std::string peer_id) {
  // Every call makes a new id, so asking twice sends two distinct requests. If no id can be made,
  // the command ends before the device is contacted.
  auto request_id = platform::crypto::new_uuid_v4();
  if (!request_id) co_return request_id.take_error();
  models::DestinationRequest request = rq::RequestApproval{std::move(*request_id)};
  auto asking = ask_peer(context.state, std::move(peer_id), std::move(request));
  Answer answer = co_await std::move(asking);
  // This check has to come before the answer is dereferenced below. The refusal in turn has to be
  // picked out before expect, which would report it as an invalid response and lose the device's
  // own message.
  if (!answer) co_return answer.take_error();
  // The other device's refusal is told as it stands, for example when it has too many waiting.
  if (auto* rejected = std::get_if<rs::Rejected>(&*answer)) co_return fail(rejected->message);
  auto requested = expect<rs::ApprovalRequested>(std::move(answer),
                                                 "The receiving device returned an invalid "
                                                 "approval response");
  // The value itself is dropped, since the caller only needs to know that the answer was of the
  // right kind.
  if (!requested) co_return requested.take_error();
  co_return Nothing{};
}

asio::awaitable<Result<Nothing>> forget_remote_destination(CommandContext context,
                                                           std::string peer_id,
                                                           std::string destination_id) {
  // The comparison is exact and comes first, so no revoke request for the default folder leaves
  // this device.
  if (destination_id == kDefaultDestination)
    co_return fail(
        "The recipient's default folder cannot be forgotten; choose another device or disable "
        "the device connection");
  models::DestinationRequest request = rq::Revoke{std::move(destination_id)};
  auto asking = ask_peer(context.state, std::move(peer_id), std::move(request));
  Answer answer = co_await std::move(asking);
  // Success is reported only after the device has answered with rs::Revoked; a request that was
  // merely sent is not enough.
  auto revoked = expect<rs::Revoked>(std::move(answer),
                                     "The receiving device returned an invalid revoke response");
  if (!revoked) co_return revoked.take_error();
  co_return Nothing{};
}

}  // namespace halcyonbay::lib::commands
