/*
 * Turns typed text into a connected socket in three steps: split off the port, look the host up,
 * then connect. The first step that fails ends the call with its reason.
 */
#include "network/dial_host.hpp"

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

#include "common/format.hpp"
#include "network/socket_address.hpp"
#include "platform/async/abandonable.hpp"

namespace halcyonbay::network {

using asio::ip::tcp;

Result<std::vector<tcp::endpoint>> resolve_host(const std::string& host, const std::string& port) {
  // This context is never run; the resolver needs one to be constructed, and the lookup below
  // blocks the calling thread.
  asio::io_context context;
  tcp::resolver resolver(context);
  std::error_code error;
  const auto results = resolver.resolve(host, port, error);
  if (error) return fail(error.message());
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results)
    endpoints.push_back(entry.endpoint());
  // The resolver's order is kept, and it is the order in which dial_host tries the endpoints.
  return endpoints;
}

asio::awaitable<Result<tcp::socket>> dial_host(std::string address, ResolveHost resolve) {
  auto parts = split_host_port(address);
  if (!parts) {
    co_return fail(format("Could not connect to {}: the address needs a port, as in {}", address,
                          "192.168.1.20:49152"));
  }
  // The lookup owns copies of what it reads: it may outlive this call.
  auto lookup = [resolve = std::move(resolve), host = std::string(parts->host),
                 port = std::string(parts->port)] { return resolve(host, port); };
  auto endpoints = co_await platform::async::run_abandonable(std::move(lookup));
  if (!endpoints)
    co_return fail(format("Could not connect to {}: {}", address, endpoints.error().message));

  // The socket is bound to the executor of the awaiting coroutine, not to the thread that did the
  // lookup.
  tcp::socket socket(co_await asio::this_coro::executor);
  // Tries the endpoints one after another until one connects. If none does, the error is that of
  // the last attempt, and an empty list gives a "not found" error. The tuple form returns the
  // error instead of throwing, so it can go into the message.
  auto [connect_error, endpoint] = co_await asio::async_connect(
      socket, *endpoints, asio::experimental::as_tuple(asio::use_awaitable));
  (void)endpoint;
  if (connect_error) {
    co_return fail(format("Could not connect to {}: {}", address, connect_error.message()));
  }
  co_return std::move(socket);
}

}  // namespace halcyonbay::network
