/*
 * Puts one question to a paired device and brings back the decoded answer. Control passes inward
 * from request, which ties the work to the network guard, through bounded_exchange, which sets the
 * overall deadline, to exchange, which looks up the device and walks its addresses. converse then
 * makes one connection per address. These coroutines take their arguments by value, so each frame
 * owns what it needs across its suspensions.
 */
#include "destinations/request.hpp"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <system_error>

#include "common/format.hpp"
#include "models/codec/codec.hpp"
#include "network/connection_tag.hpp"
#include "network/frames.hpp"
#include "network/io_errors.hpp"
#include "network/peer_address.hpp"
#include "network/socket_address.hpp"
#include "platform/async/deadline.hpp"
#include "scheduler/markers.hpp"
#include "transfer/connection/authenticated_session.hpp"

namespace halcyonbay::destinations {

namespace {

using asio::ip::tcp;
using models::DestinationResponse;

// Copies the device out while the state is being read, so no reference into the state is held
// during the network waits that follow. An unknown id and a disabled device both answer
// DEVICE_UNAVAILABLE.
Result<models::PairedDevice> enabled_device(const state::KeelwayState& state,
                                            std::string_view peer_id) {
  auto found = state->persisted.with_read(
      [&](const state::PersistedState& persisted) -> std::optional<models::PairedDevice> {
        for (const auto& device : persisted.peers) {
          if (device.id == peer_id && device.enabled) return device;
        }
        return std::nullopt;
      });
  // There are two layers here: the outer result fails when the state could not be read, and the
  // inner optional is empty when no enabled device matched.
  if (!found) return found.take_error();
  if (!*found) return fail(std::string(DEVICE_UNAVAILABLE));
  return std::move(**found);
}

// The connect's own error, cancellation rethrown.
asio::awaitable<std::error_code> connect_socket(tcp::socket& stream, tcp::endpoint endpoint) {
  std::error_code error;
  co_await stream.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
  // redirect_error also turns a cancelled connect into a plain error code, so without this line a
  // cancellation would be reported as a failed connect.
  network::detail::rethrow_if_cancelled(error);
  co_return error;
}

// One attempt at one address: connect, tag, handshake, request, answer.
asio::awaitable<Result<DestinationResponse>> converse(state::KeelwayState state,
                                                      models::PairedDevice device,
                                                      std::string address,
                                                      models::DestinationRequest request,
                                                      RequestDeadlines deadlines) {
  const auto endpoint = network::parse_socket_address(address);
  if (!endpoint) {
    co_return fail(
        format("The paired device's address {} is not an IP address with a port", address));
  }
  tcp::socket stream(co_await asio::this_coro::executor);
  auto connected =
      co_await platform::async::with_deadline(connect_socket(stream, *endpoint), deadlines.connect);
  // No value means the connect deadline passed; a value holding a nonzero code means the connect
  // ended in time but failed.
  if (!connected) co_return fail(std::string(CONNECT_TIMED_OUT));
  if (const std::error_code error = *connected) co_return fail(error.message());

  // Sent ahead of the handshake, because the other end chooses its responder by this tag.
  if (auto tagged = co_await network::write_tag(stream, network::DESTINATION_TAG); !tagged) {
    co_return tagged.take_error();
  }
  auto authenticated = co_await transfer::authenticated_initiator(stream, state, device);
  if (!authenticated) co_return authenticated.take_error();
  platform::noise::Transport& transport = authenticated->transport;
  // Done only after the handshake, so an address that merely accepted a connection is not
  // recorded. If recording fails, the attempt ends before the request is sent.
  if (auto promoted = network::promote_peer_address(state, device.id, address); !promoted) {
    co_return promoted.take_error();
  }

  const std::string json = models::codec::to_json(request);
  if (auto sent =
          co_await network::write_encrypted(stream, transport, platform::crypto::as_bytes(json));
      !sent) {
    co_return sent.take_error();
  }
  auto answer = co_await network::read_encrypted(stream, transport);
  std::error_code ignored;
  // The single answer has been read, or reading it failed, so both directions are closed. A
  // shutdown error is dropped because it cannot change the answer.
  stream.shutdown(tcp::socket::shutdown_both, ignored);
  if (!answer) co_return answer.take_error();
  co_return models::codec::from_json<DestinationResponse>(
      std::string_view(reinterpret_cast<const char*>(answer->data()), answer->size()));
}

asio::awaitable<Result<DestinationResponse>> exchange(state::KeelwayState state,
                                                      std::string peer_id,
                                                      models::DestinationRequest request,
                                                      RequestDeadlines deadlines) {
  auto device = enabled_device(state, peer_id);
  if (!device) co_return device.take_error();
  // Holds the latest attempt's result. It is dereferenced after the loop, which relies on
  // dial_addresses giving at least one address.
  std::optional<Result<DestinationResponse>> answer;
  for (std::string& address : network::dial_addresses(state, *device)) {
    // The request is copied because a later address may need it again. With two addresses, a
    // connect timeout at the first is returned at once; the second is dialled only after an
    // identity mismatch.
    answer = co_await converse(state, *device, std::move(address), request, deadlines);
    // Another key at an address only discovery vouched for says nothing about the paired device:
    // someone may have copied its announcement. The stored address gets the last word.
    if (*answer || answer->error().message != transfer::IDENTITY_CHANGED_MESSAGE) break;
  }
  co_return std::move(*answer);
}

asio::awaitable<Result<DestinationResponse>> bounded_exchange(state::KeelwayState state,
                                                              std::string peer_id,
                                                              models::DestinationRequest request,
                                                              RequestDeadlines deadlines) {
  // Calling exchange only creates the coroutine; it starts when awaited under the deadline. That
  // limit covers all addresses together: with the defaults, 4 seconds spent connecting leave 31 of
  // the 35.
  auto work = exchange(std::move(state), std::move(peer_id), std::move(request), deadlines);
  co_return co_await platform::async::with_deadline(std::move(work), deadlines.exchange,
                                                    scheduler::retryable_error(REQUEST_TIMED_OUT));
}

}  // namespace

asio::awaitable<Result<DestinationResponse>> request(state::KeelwayState state, std::string peer_id,
                                                     models::DestinationRequest request,
                                                     RequestDeadlines deadlines) {
  // The state is copied here, not moved, because the next line still reaches the guard through it.
  auto work = bounded_exchange(state, std::move(peer_id), std::move(request), deadlines);
  co_return co_await state->network_safety.guard(std::move(work));
}

}  // namespace halcyonbay::destinations
