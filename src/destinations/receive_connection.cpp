/*
 * Serves the answering end of one destination exchange. The session handshake yields the asker's
 * device and an encrypted transport, one JSON message read from that transport is decoded into a
 * request, and the reply returns over the same transport.
 */
#include "destinations/receive_connection.hpp"

#include <string_view>

#include "destinations/answer_request.hpp"
#include "models/codec/codec.hpp"
#include "network/frames.hpp"
#include "state/clock.hpp"
#include "transfer/connection/authenticated_session.hpp"

namespace halcyonbay::destinations {

asio::awaitable<Status> receive_connection(asio::ip::tcp::socket& stream,
                                           asio::ip::tcp::endpoint peer, state::KeelwayState state,
                                           EventSink& events) {
  auto asker = co_await transfer::authenticated_responder(stream, state, peer);
  if (!asker) co_return asker.take_error();

  auto message = co_await network::read_encrypted(stream, asker->transport);
  if (!message) co_return message.take_error();
  auto request = models::codec::from_json<models::DestinationRequest>(
      std::string_view(reinterpret_cast<const char*>(message->data()), message->size()));
  if (!request) co_return request.take_error();

  // The device comes from the handshake, not from the message, and the clock is read once the
  // request has fully arrived.
  auto response = answer_request(state, events, asker->device, *request, state::now_unix());
  if (!response) co_return response.take_error();
  // Kept in the coroutine's own frame so the bytes last until the write finishes.
  const std::string json = models::codec::to_json(*response);
  co_return co_await network::write_encrypted(stream, asker->transport,
                                              platform::crypto::as_bytes(json));
}

}  // namespace halcyonbay::destinations
