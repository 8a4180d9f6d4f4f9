/*
 * Routes one accepted connection by its first four bytes. The tag is compared with each known tag
 * in turn, the matching handler from the services runs to its end, and its Status is passed back
 * unchanged. This coroutine owns the socket and lends it to the handler by reference, so a handler
 * must not use the stream after it returns.
 */
#include "network/connection_dispatcher.hpp"

#include "network/connection_tag.hpp"
#include "network/pairing_code.hpp"
#include "platform/async/deadline.hpp"
#include "state/clock.hpp"

namespace halcyonbay::network {

namespace {

using platform::async::with_deadline;

// Pairing handshakes start only while a code is offered and the address has attempts left. The
// responder checks the code again when it compares the claim.
Status admit_pairing(const state::KeelwayState& state, const asio::ip::address& peer,
                     const ConnectionServices& services) {
  return pairing_gate_at(state, peer, state::now_unix(), services.allow_pairing_attempt);
}

}  // namespace

asio::awaitable<Status> handle_connection(asio::ip::tcp::socket stream,
                                          asio::ip::tcp::endpoint peer, state::KeelwayState state,
                                          EventSink& events, ConnectionServices services) {
  auto tag = co_await with_deadline(read_tag(stream), services.deadlines.tag);
  // There are two layers of failure: an empty outer value means the deadline passed, while an
  // error inside it is the read's own, such as a stream that ended early.
  if (!tag) co_return fail(std::string(CONNECTION_HEADER_TIMED_OUT));
  if (!*tag) co_return tag->take_error();

  if (**tag == DESTINATION_TAG) {
    co_return co_await with_deadline(
        services.receive_destination_request(stream, peer, state, events),
        services.deadlines.destination_request, "Destination request timed out");
  }
  if (**tag == SCHEDULE_TAG) {
    co_return co_await with_deadline(services.receive_schedule(stream, peer, state, events),
                                     services.deadlines.schedule, "Schedule connection timed out");
  }
  if (**tag == TRANSFER_TAG) {
    // Transfers set their own per-message deadlines and may run for hours.
    std::error_code error;
    // Without Nagle's algorithm, small messages go out at once instead of waiting for earlier data
    // to be acknowledged. A failure to set it ends the connection before the handler starts.
    stream.set_option(asio::ip::tcp::no_delay(true), error);
    if (error) co_return fail(error.message());
    co_return co_await services.receive_transfer(stream, peer, state, events);
  }
  if (**tag == PAIRING_TAG) {
    // The gate comes before the responder, so a refused peer never gets as far as a handshake.
    if (auto admitted = admit_pairing(state, peer.address(), services); !admitted) {
      co_return admitted;
    }
    co_return co_await with_deadline(services.pair_as_responder(stream, peer, state, events),
                                     services.deadlines.pairing, "Pairing timed out");
  }
  // The whole tag must match, version digit included: "KCP1" ends here although "KCP2" is served.
  co_return fail(std::string(UNSUPPORTED_PROTOCOL));
}

}  // namespace halcyonbay::network
