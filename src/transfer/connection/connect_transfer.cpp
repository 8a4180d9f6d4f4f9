/*
 * Tries a paired device's addresses in turn and hands back the first connection whose receiver
 * accepts. Each attempt works on a bare socket through connect, tag and handshake, then moves it
 * into a TransferConnection for the Auth answer. Failures travel as error texts, and their wording
 * matters: a marker makes them retryable, a fixed prefix means nothing was reached, and one exact
 * sentence lets the next address be tried.
 */
#include "transfer/connection/connect_transfer.hpp"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "common/format.hpp"
#include "network/connection_tag.hpp"
#include "network/io_errors.hpp"
#include "network/peer_address.hpp"
#include "network/socket_address.hpp"
#include "platform/async/deadline.hpp"
#include "scheduler/markers.hpp"
#include "transfer/connection/authenticated_session.hpp"

namespace halcyonbay::transfer {

namespace {

namespace tc = models::transfer_control;
using asio::ip::tcp;

constexpr std::string_view kUnreachable = "Could not reach ";

// The text must begin with kUnreachable right after the retry marker, because could_not_reach
// recognises it by that. A device named Desk whose connect ran out of time gives "Could not reach
// Desk at <address>: connection timed out".
Error unreachable(const models::PairedDevice& device, std::string_view address,
                  std::string_view reason) {
  return fail(scheduler::retryable_error(
      format("{}{} at {}: {}", kUnreachable, device.display_name, address, reason)));
}

// The connect's own error, cancellation rethrown.
asio::awaitable<std::error_code> connect_socket(tcp::socket& stream, tcp::endpoint endpoint) {
  std::error_code error;
  co_await stream.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
  // Cancellation arrives as an error code too; rethrown, it is not mistaken for an unreachable
  // device.
  network::detail::rethrow_if_cancelled(error);
  co_return error;
}

// Dials and authenticates on `stream`, which the caller closes on failure.
asio::awaitable<Result<AuthenticatedPeer>> open_receiver(
    tcp::socket& stream, state::KeelwayState state, models::PairedDevice device,
    std::string address, tcp::endpoint endpoint, ConnectDeadlines deadlines) {
  // Two results are nested here: the outer one fails when the deadline passes, the inner error
  // code is the connect's own failure.
  auto connected =
      co_await platform::async::with_deadline(connect_socket(stream, endpoint), deadlines.connect);
  if (!connected) co_return unreachable(device, address, "connection timed out");
  if (const std::error_code error = *connected) {
    co_return unreachable(device, address, error.message());
  }

  std::error_code error;
  stream.set_option(tcp::no_delay(true), error);
  if (error) co_return fail(error.message());

  auto tagged = co_await platform::async::with_deadline(
      network::write_tag(stream, network::TRANSFER_TAG), deadlines.tag,
      scheduler::retryable_error(TAG_WRITE_TIMEOUT));
  if (!tagged) co_return tagged.take_error();

  // One deadline spans the whole handshake. The initiator's own errors pass through unmarked,
  // which connect_transfer needs to recognise a changed identity by its exact text.
  co_return co_await platform::async::with_deadline(authenticated_initiator(stream, state, device),
                                                    deadlines.handshake,
                                                    scheduler::retryable_error(HANDSHAKE_TIMEOUT));
}

// Reads the receiver's Auth answer: its protocol version once it accepted.
asio::awaitable<Result<std::uint16_t>> read_auth(TransferConnection& connection,
                                                 state::KeelwayState state,
                                                 models::PairedDevice device, std::string address,
                                                 ConnectDeadlines deadlines) {
  // The deadline applies to each message, not to the whole wait: a heartbeat is read past and the
  // next read starts with the full time again.
  auto answer = co_await read_control(connection, deadlines.auth);
  if (!answer) co_return answer.take_error();
  const auto* auth = std::get_if<tc::Auth>(&*answer);
  if (!auth) co_return fail(std::string(INVALID_AUTH_RESPONSE));
  if (!auth->accepted) co_return fail(scheduler::remote_permanent_error(auth->message));

  // The device proved itself here, so this is where it is reached from now on.
  if (auto promoted = network::promote_peer_address(state, device.id, address); !promoted) {
    co_return promoted.take_error();
  }
  co_return auth->protocol_version;
}

// The error-code overloads do not throw, so the close still runs when shutdown fails, as it does
// on a socket that never connected.
void close_quietly(tcp::socket& stream) {
  std::error_code ignored;
  stream.shutdown(tcp::socket::shutdown_both, ignored);
  stream.close(ignored);
}

// One attempt at one address; the stream is closed again unless the connection opened.
asio::awaitable<Result<OpenedTransfer>> connect_at(state::KeelwayState state,
                                                   models::PairedDevice device, std::string address,
                                                   ConnectDeadlines deadlines) {
  const auto endpoint = network::parse_socket_address(address);
  if (!endpoint)
    co_return unreachable(device, address, "the address is not an IP address with a port");

  // The socket lives in this coroutine's frame, so the reference given to open_receiver stays
  // valid across its suspensions.
  tcp::socket stream(co_await asio::this_coro::executor);
  auto authenticated = co_await open_receiver(stream, state, device, address, *endpoint, deadlines);
  if (!authenticated) {
    close_quietly(stream);
    co_return authenticated.take_error();
  }
  // From the first transport message on, every read goes through the connection's reader.
  TransferConnection connection(std::move(stream), std::move(authenticated->transport));
  auto version = co_await read_auth(connection, state, device, address, deadlines);
  // The socket now belongs to the connection, so this path closes that instead of calling
  // close_quietly. The presence lease ends with `authenticated`.
  if (!version) {
    connection.close();
    co_return version.take_error();
  }
  co_return OpenedTransfer{std::move(connection), *version, std::move(authenticated->presence)};
}

}  // namespace

// Both tests are needed: a tag or handshake timeout is retryable too, but lacks the prefix and
// gives false. An address that does not parse gives true.
bool could_not_reach(std::string_view error) {
  return scheduler::is_retryable(error) &&
         scheduler::strip_marker_for_display(error).starts_with(kUnreachable);
}

asio::awaitable<Result<OpenedTransfer>> connect_transfer(state::KeelwayState state,
                                                         models::PairedDevice device,
                                                         ConnectDeadlines deadlines) {
  const std::vector<std::string> addresses = network::dial_addresses(state, device);
  std::optional<Error> failure;
  // Only a changed identity moves on to the next address. With two addresses, a wrong key at the
  // first leads to the second, while a timeout at the first ends the loop at once.
  for (const std::string& address : addresses) {
    auto opened = co_await connect_at(state, device, address, deadlines);
    if (opened) co_return std::move(opened).value();
    failure = opened.take_error();
    // Another key at an address only discovery vouched for says nothing about the paired device:
    // someone may have copied its announcement. The stored address gets the last word.
    if (failure->message != IDENTITY_CHANGED_MESSAGE) break;
  }
  // The error is that of the last address tried. The list must hold at least one address, since
  // `failure` is set only inside the loop.
  co_return std::move(*failure);
}

}  // namespace halcyonbay::transfer
