/*
 * Serves one incoming connection: it authenticates the sender, reads a single encrypted frame,
 * decodes it, and passes the message on as a schedule notice or a cancellation. Each step needs
 * the one before, and a failed step ends the connection with its error.
 */
#include "scheduler/receive_connection.hpp"

#include <variant>

#include "cancellations/incoming.hpp"
#include "models/codec/codec.hpp"
#include "models/schedule_messages.hpp"
#include "network/frames.hpp"
#include "scheduler/incoming_mirrors.hpp"
#include "transfer/connection/authenticated_session.hpp"

namespace halcyonbay::scheduler {

asio::awaitable<Status> receive_connection(asio::ip::tcp::socket& stream,
                                           asio::ip::tcp::endpoint peer, state::KeelwayState state,
                                           EventSink& events) {
  auto sender = co_await transfer::authenticated_responder(stream, state, peer);
  if (!sender) co_return sender.take_error();
  auto frame = co_await network::read_encrypted(stream, sender->transport);
  if (!frame) co_return frame.take_error();
  const std::string_view json(reinterpret_cast<const char*>(frame->data()), frame->size());
  auto message = models::codec::from_json<models::ScheduleMessage>(json);
  if (!message) co_return message.take_error();

  if (const auto* notice = std::get_if<models::ScheduleNotice>(&*message)) {
    // The device comes from the authenticated session, not from the message.
    co_return upsert_incoming(events, state, sender->device, *notice);
  }
  // A message kind added later needs a branch above this line, as std::get throws when the variant
  // holds another type.
  const auto& cancel = std::get<models::schedule_message::Cancel>(*message);
  co_return co_await cancellations::receive(state, events, sender->device, cancel.id, stream,
                                            sender->transport);
}

}  // namespace halcyonbay::scheduler
