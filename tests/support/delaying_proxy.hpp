#pragma once

// A TCP relay on loopback that holds every byte it passes on for a fixed time, each way, as a
// link with that one-way latency would: a device behind it is as far from the target as a Wi-Fi
// hop. It runs on a thread of its own, serves any number of connections at once, and keeps the
// order of the bytes; an end of stream from one side reaches the other after the same delay.
//
//   test_support::DelayingProxy far(listener, 15ms);
//   dial("127.0.0.1:" + std::to_string(far.port()));

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace halcyonbay::test_support {

class DelayingProxy {
 public:
  DelayingProxy(asio::ip::tcp::endpoint target, std::chrono::milliseconds delay)
      : acceptor_(context_, {asio::ip::address_v4::loopback(), 0}), target_(target), delay_(delay) {
    asio::co_spawn(context_, accept_all(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  ~DelayingProxy() {
    context_.stop();
    thread_.join();
  }
  DelayingProxy(const DelayingProxy&) = delete;
  DelayingProxy& operator=(const DelayingProxy&) = delete;

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  using Clock = std::chrono::steady_clock;

  // What one direction of one connection holds back: chunks with the time each may go on.
  struct Direction {
    explicit Direction(asio::io_context& context) : wake(context, Clock::time_point::max()) {}
    std::deque<std::pair<Clock::time_point, std::vector<std::uint8_t>>> held;
    bool ended = false;  // the sending side closed or failed; go on with what is held, then end
    asio::steady_timer wake;
  };

  struct Link {
    explicit Link(asio::io_context& context)
        : client(context), server(context), up(context), down(context) {}
    asio::ip::tcp::socket client;
    asio::ip::tcp::socket server;
    Direction up;    // client to server
    Direction down;  // server to client
    void close() {
      std::error_code ignored;
      client.close(ignored);
      server.close(ignored);
      up.wake.cancel();
      down.wake.cancel();
    }
  };

  asio::awaitable<void> accept_all() {
    for (;;) {
      auto link = std::make_shared<Link>(context_);
      std::error_code error;
      co_await acceptor_.async_accept(link->client,
                                      asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return;
      asio::co_spawn(context_, relay(link), asio::detached);
    }
  }

  asio::awaitable<void> relay(std::shared_ptr<Link> link) {
    std::error_code error;
    co_await link->server.async_connect(target_, asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      link->close();
      co_return;
    }
    // Small frames go at once, as both ends ask for; the delay is the link's only hold-up.
    link->client.set_option(asio::ip::tcp::no_delay(true), error);
    link->server.set_option(asio::ip::tcp::no_delay(true), error);
    asio::co_spawn(context_, read_into(link, link->client, link->up), asio::detached);
    asio::co_spawn(context_, write_from(link, link->up, link->server), asio::detached);
    asio::co_spawn(context_, read_into(link, link->server, link->down), asio::detached);
    asio::co_spawn(context_, write_from(link, link->down, link->client), asio::detached);
  }

  // `link` keeps the sockets and directions alive while this runs.
  asio::awaitable<void> read_into(std::shared_ptr<Link> /*link*/, asio::ip::tcp::socket& from,
                                  Direction& direction) {
    std::vector<std::uint8_t> buffer(65'536);
    for (;;) {
      std::error_code error;
      const std::size_t got = co_await from.async_read_some(
          asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
      if (got > 0) {
        direction.held.emplace_back(
            Clock::now() + delay_, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + got));
      }
      if (error) direction.ended = true;
      direction.wake.cancel();
      if (error) co_return;
    }
  }

  asio::awaitable<void> write_from(std::shared_ptr<Link> link, Direction& direction,
                                   asio::ip::tcp::socket& to) {
    std::error_code error;
    for (;;) {
      if (direction.held.empty()) {
        if (direction.ended) break;
        direction.wake.expires_at(Clock::time_point::max());
        co_await direction.wake.async_wait(asio::redirect_error(asio::use_awaitable, error));
        if (!to.is_open()) co_return;
        continue;
      }
      const Clock::time_point due = direction.held.front().first;
      if (Clock::now() < due) {
        direction.wake.expires_at(due);
        co_await direction.wake.async_wait(asio::redirect_error(asio::use_awaitable, error));
        if (!to.is_open()) co_return;
        continue;
      }
      co_await asio::async_write(to, asio::buffer(direction.held.front().second),
                                 asio::redirect_error(asio::use_awaitable, error));
      if (error) {
        link->close();
        co_return;
      }
      direction.held.pop_front();
    }
    // The other side has ended its stream and everything it sent before has gone on.
    to.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    if (link->up.ended && link->down.ended) link->close();
  }

  asio::io_context context_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::endpoint target_;
  std::chrono::milliseconds delay_;
  std::thread thread_;
};

}  // namespace halcyonbay::test_support
