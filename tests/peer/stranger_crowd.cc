// Strangers crowding a listener from another process, for tests and benchmarks that need them
// dialling faster than threads of the test itself could under the sanitizers. Each connection
// comes from the next of ADDRESSES source addresses from FIRST on (127.0.0.x: all of
// 127.0.0.0/8 is loopback), RATE of them a second in all on a fixed schedule (a late dial goes
// at once), and goes exactly as far as a stranger can without a paired key: the transfer tag,
// Noise message 1, message 2 read, then silence until the listener closes it.
//
//   hb_stranger_crowd PORT FIRST ADDRESSES RATE
//
// Output lines, one each time another 16 connections were made (and turned away or not) and
// each time another 16 got message 2:
//   crowd dialled=D exchanged=N
// It runs until it is killed, and ends by itself when the process that started it ends.

#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "network/connection_tag.hpp"
#include "network/frames.hpp"
#include "peer/line_event_sink.hpp"
#include "platform/noise/handshake.hpp"

using namespace halcyonbay;
using asio::ip::tcp;
using test_peer::print_line;

namespace {

std::optional<unsigned> number(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Counts {
  std::uint64_t dialled = 0;
  std::uint64_t exchanged = 0;

  void print() const {
    print_line("crowd dialled=" + std::to_string(dialled) +
               " exchanged=" + std::to_string(exchanged));
  }
};

asio::awaitable<void> stranger(asio::ip::address_v4 from, tcp::endpoint target,
                               platform::noise::KeyPair key, Counts& counts) {
  tcp::socket socket(co_await asio::this_coro::executor);
  std::error_code error;
  socket.open(tcp::v4(), error);
  if (!error) socket.bind(tcp::endpoint(from, 0), error);
  if (!error)
    co_await socket.async_connect(target, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return;
  if (++counts.dialled % 16 == 0) counts.print();
  if (Status tagged = co_await network::write_tag(socket, network::TRANSFER_TAG); !tagged)
    co_return;
  auto handshake = platform::noise::Handshake::make_xx_initiator(key);
  if (!handshake) co_return;
  auto first = handshake->write_message({});
  if (!first) co_return;
  if (Status sent = co_await network::write_frame(socket, *first); !sent) co_return;
  auto second = co_await network::read_frame(socket);
  if (!second) co_return;  // turned away, or pushed out before its answer
  if (++counts.exchanged % 16 == 0) counts.print();
  std::array<char, 1> byte{};
  co_await socket.async_read_some(asio::buffer(byte),
                                  asio::redirect_error(asio::use_awaitable, error));
}

asio::awaitable<void> crowd(tcp::endpoint target, asio::ip::address_v4 first, unsigned addresses,
                            double rate, platform::noise::KeyPair key) {
  auto executor = co_await asio::this_coro::executor;
  Counts counts;
  asio::steady_timer next(executor);
  const auto start = std::chrono::steady_clock::now();
  const std::chrono::duration<double> interval(1.0 / rate);
  for (std::uint64_t dial = 0;; ++dial) {
    next.expires_at(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                interval * double(dial)));
    co_await next.async_wait(asio::use_awaitable);
    const asio::ip::address_v4 from(first.to_uint() + dial % addresses);
    asio::co_spawn(executor, stranger(from, target, key, counts), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A test that fails or crashes takes its strangers with it.
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) return 0;

  std::error_code error;
  const auto first = argc == 5 ? asio::ip::make_address_v4(argv[2], error) : asio::ip::address_v4();
  const auto port = argc == 5 ? number(argv[1]) : std::nullopt;
  const auto addresses = argc == 5 ? number(argv[3]) : std::nullopt;
  const auto rate = argc == 5 ? number(argv[4]) : std::nullopt;
  if (error || !port || *port == 0 || *port > 65535 || !addresses || *addresses == 0 || !rate ||
      *rate == 0) {
    std::fprintf(stderr, "usage: hb_stranger_crowd PORT FIRST ADDRESSES RATE\n");
    return 2;
  }
  // One static key for every stranger: it never leaves this process, as message 3 is never sent.
  auto key = platform::noise::KeyPair::generate();
  if (!key) return 3;
  asio::io_context context;
  const tcp::endpoint target(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(*port));
  asio::co_spawn(context, crowd(target, first, *addresses, double(*rate), *key), asio::detached);
  context.run();
  return 0;
}
