#pragma once

// Two ends of one real TCP connection on 127.0.0.1, for tests of code that speaks over sockets.
//
//   auto [client, server] = co_await test_support::tcp_pair();

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

namespace halcyonbay::test_support {

struct TcpPair {
  asio::ip::tcp::socket client;
  asio::ip::tcp::socket server;
};

inline asio::awaitable<TcpPair> tcp_pair() {
  using asio::ip::tcp;
  auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(executor);
  // The kernel completes the handshake from the backlog, so connecting before accepting is fine.
  co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
  tcp::socket server = co_await acceptor.async_accept(asio::use_awaitable);
  co_return TcpPair{std::move(client), std::move(server)};
}

}  // namespace halcyonbay::test_support
