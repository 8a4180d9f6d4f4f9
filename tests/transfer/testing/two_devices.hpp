#pragma once

// Two paired devices in one process, each with its own data folder and state, and a listener of
// the receiving one on loopback that hands each connection to the real dispatcher. The sending
// side is either a scripted sender over a real transfer connection (connect_transfer: tag,
// handshake, Auth) or the real sender.
//
//   TwoDevices d;
//   Status ended = d.receive_one([&](FakeSender& s) { return script(s); });

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <functional>
#include <memory>
#include <string>

#include "network/connection_dispatcher.hpp"
#include "platform/async/runtime.hpp"
#include "support/device_states.hpp"
#include "support/recording_event_sink.hpp"
#include "transfer/connection/connect_transfer.hpp"
#include "transfer/testing/fake_sender.hpp"

namespace halcyonbay::transfer::testing {

// Accepts one connection and serves it as the application does.
inline asio::awaitable<Status> serve_one(asio::ip::tcp::acceptor& acceptor,
                                         state::KeelwayState state, EventSink& events) {
  auto socket = co_await acceptor.async_accept(asio::use_awaitable);
  auto peer = socket.remote_endpoint();
  co_return co_await network::handle_connection(std::move(socket), peer, state, events);
}

// Opens a transfer connection to `device` and plays the script on it; a connection that cannot
// be opened leaves its sentence in `opened`.
inline asio::awaitable<void> dial_and_play(state::KeelwayState state, models::PairedDevice device,
                                           std::function<asio::awaitable<void>(FakeSender&)> script,
                                           std::unique_ptr<FakeSender>& sender,
                                           std::unique_ptr<TransferConnection>& connection,
                                           Status& opened) {
  auto connected = co_await connect_transfer(state, device);
  if (!connected) {
    opened = connected.take_error();
    co_return;
  }
  connection = std::make_unique<TransferConnection>(std::move(connected->connection));
  sender = std::make_unique<FakeSender>(*connection);
  co_await script(*sender);
  connection->close();
}

class TwoDevices {
 public:
  platform::async::Runtime runtime{{.workers = 2, .blocking_threads = 4}};
  test_support::Device sender{"sender"};
  test_support::Device receiver{"receiver"};
  ::test_support::RecordingEventSink sender_events;
  ::test_support::RecordingEventSink receiver_events;
  asio::ip::tcp::acceptor acceptor{runtime.context(), {asio::ip::address_v4::loopback(), 0}};

  TwoDevices() {
    test_support::pair(sender, receiver);
    sender.trust(receiver.as_peer("127.0.0.1:" + std::to_string(acceptor.local_endpoint().port())));
  }

  // The receiver's record of the sender, and the sender's of the receiver.
  models::PairedDevice sender_as_seen() const {
    return *receiver.peer(sender.identity().device_id);
  }
  models::PairedDevice receiver_as_seen() const {
    return *sender.peer(receiver.identity().device_id);
  }
  // Changes the receiver's record of the sender.
  void configure_sender(const std::function<void(models::PairedDevice&)>& change) {
    auto peer = sender_as_seen();
    change(peer);
    receiver.trust(peer);
  }

  // One connection: the script plays the sender; returns how the receiving side ended.
  Status receive_one(std::function<asio::awaitable<void>(FakeSender&)> script) {
    auto serving =
        asio::co_spawn(asio::make_strand(runtime.context()),
                       serve_one(acceptor, *receiver.state, receiver_events), asio::use_future);
    dial_status = Status{};
    auto dialling = asio::co_spawn(asio::make_strand(runtime.context()),
                                   dial_and_play(*sender.state, receiver_as_seen(),
                                                 std::move(script), sent, connection, dial_status),
                                   asio::use_future);
    dialling.get();
    return serving.get();
  }

  std::unique_ptr<FakeSender> sent;
  std::unique_ptr<TransferConnection> connection;
  Status dial_status;
};

}  // namespace halcyonbay::transfer::testing
