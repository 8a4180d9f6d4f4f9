// The sender opens a transfer connection to a scripted receiver on loopback.

#include "transfer/connection/connect_transfer.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/format.hpp"
#include "network/connection_tag.hpp"
#include "network/frames.hpp"
#include "platform/async/deadline.hpp"
#include "scheduler/markers.hpp"
#include "support/device_states.hpp"
#include "support/run_async.hpp"
#include "transfer/connection/authenticated_session.hpp"
#include "transfer/connection/control.hpp"
#include "transfer/testing/quoted_texts.hpp"

namespace halcyonbay::transfer {
namespace {

namespace tc = models::transfer_control;
using namespace std::chrono_literals;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using test_support::Device;

constexpr std::int64_t kPairedAt = 1'700'000'000;  // the last_seen every paired record starts with

using testing::kIdentityChanged;

std::string text_of(const models::TransferControl& control) {
  const auto bytes = encode_control(control);
  return std::string(bytes.begin(), bytes.end());
}

// What the fake receiver does once it has read the tag.
struct ReceiverScript {
  bool handshake = true;             // false: answer nothing, only read until the sender hangs up
  std::vector<std::string> answers;  // its encrypted messages after the handshake
  bool exchange = false;             // then read one control and answer PreflightBatchAck
};

const ReceiverScript kSilentReceiver{.handshake = false, .answers = {}, .exchange = false};

struct ReceiverLog {
  std::string tag;
  std::string responder = "not run";
  std::optional<models::TransferControl> received;
  bool saw_hang_up = false;
};

struct SenderLog {
  std::string outcome = "not run";  // "ok", "dropped" or the error
  std::uint16_t protocol_version = 0;
  std::optional<models::TransferControl> reply;
};

// Reads until the other end closes. Only once per stream: after an end of stream was read, asio
// 1.22 waits for a readiness edge that never comes.
awaitable<bool> wait_for_hang_up(tcp::socket& socket) {
  char byte = 0;
  std::error_code error;
  while (!error) {
    co_await asio::async_read(socket, asio::buffer(&byte, 1),
                              asio::redirect_error(use_awaitable, error));
  }
  co_return error == asio::error::eof || error == asio::error::connection_reset;
}

awaitable<void> fake_receiver(tcp::acceptor& acceptor, state::KeelwayState state,
                              ReceiverScript script, ReceiverLog& log) {
  tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
  auto tag = co_await network::read_tag(socket);
  if (tag) log.tag = network::to_string(*tag);
  if (tag && script.handshake) {
    auto peer = co_await authenticated_responder(socket, state, socket.remote_endpoint());
    log.responder = peer ? "ok" : peer.error().message;
    // In these tests a failed handshake has met the end of the stream already.
    if (!peer) co_return;
    TransferConnection connection(std::move(socket), std::move(peer->transport));
    for (const std::string& answer : script.answers) {
      (void)co_await connection.write_message(platform::crypto::as_bytes(answer));
    }
    if (script.exchange) {
      auto received = co_await read_control(connection);
      if (received) log.received = *received;
      const models::TransferControl ack = tc::PreflightBatchAck{};
      (void)co_await write_control(connection, ack);
    }
    log.saw_hang_up = co_await wait_for_hang_up(connection.stream());
    co_return;
  }
  log.saw_hang_up = co_await wait_for_hang_up(socket);
}

// A receiver that may never be called: it gives up after a while instead of holding the test.
// The while lies well beyond what the sender allows itself at the address it tries first
// (connect, tag, handshake and answer deadlines), so a slow machine never ends it early.
awaitable<void> receiver_for_a_while(tcp::acceptor& acceptor, state::KeelwayState state,
                                     ReceiverScript script, ReceiverLog& log) {
  (void)co_await platform::async::with_deadline(
      fake_receiver(acceptor, std::move(state), std::move(script), log), 3min);
}

// Connects, proves the connection with one control each way when asked, then drops it.
awaitable<void> sender(state::KeelwayState state, models::PairedDevice device,
                       ConnectDeadlines deadlines, bool exchange, SenderLog& log) {
  auto opened = co_await connect_transfer(state, device, deadlines);
  if (!opened) {
    log.outcome = opened.error().message;
    co_return;
  }
  log.outcome = "ok";
  log.protocol_version = opened->protocol_version;
  if (!exchange) co_return;
  const models::TransferControl finish = tc::Finish{};
  if (auto sent = co_await write_control(opened->connection, finish); !sent) co_return;
  auto reply = co_await read_control(opened->connection);
  if (reply) log.reply = *reply;
}

// Gives up on the whole connect after `limit`, as a dropped send job does.
awaitable<void> dropped_sender(state::KeelwayState state, models::PairedDevice device,
                               std::chrono::milliseconds limit, SenderLog& log) {
  auto timed = co_await platform::async::with_deadline(connect_transfer(state, device), limit);
  log.outcome = timed ? "finished" : "dropped";
}

class ConnectTransferTest : public ::testing::Test {
 protected:
  ConnectTransferTest() { test_support::pair(ana, ben); }

  std::string receiver_address() const {
    return format("127.0.0.1:{}", acceptor.local_endpoint().port());
  }

  // Ana's record of ben, stored with `address`.
  models::PairedDevice ben_at(const std::string& address) {
    auto record = *ana.peer(ben.identity().device_id);
    record.address = address;
    ana.trust(record);
    return record;
  }

  models::PairedDevice stored_ben() const { return *ana.peer(ben.identity().device_id); }

  // Discovery found `device` at `address` in this session.
  void discovered_at(const models::PairedDevice& device, const std::string& address) {
    (void)(*ana.state)->discovered_devices.with_write([&](auto& devices) {
      models::DiscoveredDevice found;
      found.id = device.id;
      found.address = address;
      devices[device.id] = found;
    });
  }

  // Runs the sender and the scripted receiver at once; the receiver is ben unless said otherwise.
  void run(awaitable<void> send, const ReceiverScript& script,
           std::optional<state::KeelwayState> answering = std::nullopt) {
    const state::KeelwayState receiver_state = answering.value_or(*ben.state);
    test_support::run_async(context, [&]() -> awaitable<void> {
      auto executor = co_await asio::this_coro::executor;
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, std::move(send), asio::experimental::deferred),
          asio::co_spawn(executor, fake_receiver(acceptor, receiver_state, script, receiver),
                         asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_all(), use_awaitable);
    });
  }

  // Runs the sender alone, for addresses where no receiver answers.
  void run_alone(const models::PairedDevice& device, ConnectDeadlines deadlines = {}) {
    test_support::run_async(context, [&]() -> awaitable<void> {
      co_await sender(*ana.state, device, deadlines, false, sent);
    });
  }

  Device ana{"ana"}, ben{"ben"};
  asio::io_context context;
  tcp::acceptor acceptor{context, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  SenderLog sent;
  ReceiverLog receiver;
};

// How the receiver answers the opening.
struct AnswerCase {
  const char* name;
  std::vector<std::string> answers;
  std::string outcome;  // "ok" or the sender's error
  std::uint16_t protocol_version = 0;
};

class ConnectTransferAnswers : public ConnectTransferTest,
                               public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ConnectTransferAnswers, TheSenderReadsTheAuthAnswer) {
  const AnswerCase& c = GetParam();
  const bool accepted = c.outcome == "ok";
  const auto device = ben_at(receiver_address());

  run(sender(*ana.state, device, {}, accepted, sent), {true, c.answers, accepted});

  EXPECT_EQ(receiver.tag, "KCT1");
  EXPECT_EQ(receiver.responder, "ok");
  EXPECT_EQ(sent.outcome, c.outcome);
  EXPECT_TRUE(receiver.saw_hang_up);
  if (accepted) {
    EXPECT_EQ(sent.protocol_version, c.protocol_version);
    // The transport works both ways.
    EXPECT_EQ(receiver.received, models::TransferControl{tc::Finish{}});
    EXPECT_EQ(sent.reply, models::TransferControl{tc::PreflightBatchAck{}});
    EXPECT_GT(stored_ben().last_seen, kPairedAt);
  } else {
    EXPECT_EQ(stored_ben().last_seen, kPairedAt);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ConnectTransfer, ConnectTransferAnswers,
    ::testing::Values(
        AnswerCase{"accepted", {text_of(tc::Auth{true, "Trusted device", 12})}, "ok", 12},
        AnswerCase{"accepted_without_version",
                   {R"(J{"type":"Auth","data":{"accepted":true,"message":"Trusted device"}})"},
                   "ok",
                   0},
        AnswerCase{"heartbeats_then_accepted",
                   {text_of(tc::KeepAlive{}), text_of(tc::PreparationProgress{"Scanning"}),
                    text_of(tc::Auth{true, "Trusted device", 7})},
                   "ok",
                   7},
        AnswerCase{"not_auth",
                   {text_of(tc::IncomingApproval{true, false, "Allowed"})},
                   std::string(INVALID_AUTH_RESPONSE)},
        AnswerCase{"refused_with_marker",
                   {text_of(tc::Auth{false,
                                     std::string(scheduler::RETRYABLE_MARKER) +
                                         "Transfers from this device are blocked",
                                     12})},
                   "Remote device rejected the transfer: Transfers from this device are blocked"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectTransferTest, DialsTheDiscoveredAddressAndStoresItAsTheDevicesAddress) {
  const auto device = ben_at("192.0.2.10:40000");
  discovered_at(device, receiver_address());

  run(sender(*ana.state, device, {}, false, sent),
      {true, {text_of(tc::Auth{true, "Trusted device", 12})}, false});

  EXPECT_EQ(sent.outcome, "ok");
  EXPECT_EQ(stored_ben().address, receiver_address());
  EXPECT_GT(stored_ben().last_seen, kPairedAt);
  EXPECT_NE(ana.dir.read("data/state.json").find(receiver_address()), std::string::npos);
}

TEST_F(ConnectTransferTest, AReceiverWithAnotherKeyGetsTheInitiatorsSentence) {
  Device eve("eve");
  auto device = ben_at(receiver_address());
  device.public_key = eve.public_key_text();

  run(sender(*ana.state, device, {}, false, sent), {});

  EXPECT_EQ(sent.outcome, kIdentityChanged);
  // The sender hung up without revealing itself in message 3.
  EXPECT_EQ(receiver.responder, scheduler::retryable_error("unexpected end of file"));
  EXPECT_EQ(stored_ben().last_seen, kPairedAt);
}

// Anyone can copy a paired device's announcement; another key at the address it names must not
// end the device's transfers for good.
TEST_F(ConnectTransferTest, AnotherKeyAtADiscoveredAddressFallsBackToTheStoredAddress) {
  Device eve("eve");
  tcp::acceptor impostor{context, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  const auto device = ben_at(receiver_address());
  discovered_at(device, format("127.0.0.1:{}", impostor.local_endpoint().port()));
  ReceiverLog at_impostor;

  test_support::run_async(context, [&]() -> awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    const ReceiverScript accepting{true, {text_of(tc::Auth{true, "Trusted device", 12})}, false};
    co_await asio::experimental::make_parallel_group(
        asio::co_spawn(executor, sender(*ana.state, device, {}, false, sent),
                       asio::experimental::deferred),
        asio::co_spawn(executor, fake_receiver(impostor, *eve.state, {}, at_impostor),
                       asio::experimental::deferred),
        asio::co_spawn(executor, receiver_for_a_while(acceptor, *ben.state, accepting, receiver),
                       asio::experimental::deferred))
        .async_wait(asio::experimental::wait_for_all(), use_awaitable);
  });

  EXPECT_EQ(sent.outcome, "ok");
  // The impostor never learnt who called: the sender hung up after message 2.
  EXPECT_EQ(at_impostor.responder, scheduler::retryable_error("unexpected end of file"));
  EXPECT_EQ(receiver.responder, "ok");
  EXPECT_EQ(stored_ben().address, receiver_address());
}

TEST_F(ConnectTransferTest, AnotherKeyAtADiscoveredAddressIsNeverTheFinalWord) {
  Device eve("eve");
  tcp::acceptor closed{context, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  const std::string stored = format("127.0.0.1:{}", closed.local_endpoint().port());
  closed.close();
  const auto device = ben_at(stored);
  discovered_at(device, receiver_address());

  // Eve answers at the discovered address; nothing answers at the stored one.
  run(sender(*ana.state, device, {}, false, sent), {}, *eve.state);

  EXPECT_EQ(sent.outcome,
            scheduler::retryable_error(format("Could not reach {} at {}: {}", device.display_name,
                                              stored, "Connection refused")));
  EXPECT_EQ(stored_ben().address, stored);
}

TEST_F(ConnectTransferTest, AReceiverSilentDuringTheHandshakeTimesOutRetryably) {
  const auto device = ben_at(receiver_address());
  ConnectDeadlines deadlines;
  deadlines.handshake = 200ms;

  run(sender(*ana.state, device, deadlines, false, sent), kSilentReceiver);

  EXPECT_EQ(receiver.tag, "KCT1");
  EXPECT_EQ(sent.outcome, scheduler::retryable_error(HANDSHAKE_TIMEOUT));
  EXPECT_TRUE(receiver.saw_hang_up);  // the stream was closed, not left open
}

TEST_F(ConnectTransferTest, ADroppedConnectUnwindsAndClosesTheStream) {
  const auto device = ben_at(receiver_address());

  run(dropped_sender(*ana.state, device, 200ms, sent), kSilentReceiver);

  EXPECT_EQ(sent.outcome, "dropped");
  EXPECT_TRUE(receiver.saw_hang_up);
}

TEST_F(ConnectTransferTest, NothingListeningIsARetryableUnreachableDevice) {
  const std::string address = receiver_address();
  acceptor.close();
  const auto device = ben_at(address);

  run_alone(device);

  EXPECT_EQ(sent.outcome,
            scheduler::retryable_error(format("Could not reach {} at {}: {}", device.display_name,
                                              address, "Connection refused")));
}

TEST_F(ConnectTransferTest, AConnectThatNeverCompletesTimesOutRetryably) {
  // With a backlog of 0 and one connection already waiting, the listener drops further SYNs.
  tcp::acceptor full(context);
  full.open(tcp::v4());
  full.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  full.listen(0);
  tcp::socket waiting(context);
  waiting.connect(full.local_endpoint());
  const std::string address = format("127.0.0.1:{}", full.local_endpoint().port());
  const auto device = ben_at(address);
  ConnectDeadlines deadlines;
  deadlines.connect = 200ms;

  run_alone(device, deadlines);

  EXPECT_EQ(sent.outcome,
            scheduler::retryable_error(format("Could not reach {} at {}: connection timed out",
                                              device.display_name, address)));
}

TEST_F(ConnectTransferTest, AnUnusableStoredAddressIsARetryableUnreachableDevice) {
  const char* addresses[] = {"",
                             "127.0.0.1",
                             "127.0.0.1:",
                             "127.0.0.1:http",
                             "127.0.0.1:65536",
                             "127.0.0.1:-1",
                             "peer.example:40000",
                             "::1:40000",
                             "[127.0.0.1]:40000",
                             "127.0.0.1:40000 "};
  for (const char* address : addresses) {
    SCOPED_TRACE(address);
    const auto device = ben_at(address);
    run_alone(device);
    EXPECT_EQ(sent.outcome, scheduler::retryable_error(format(
                                "Could not reach {} at {}: the address is not an IP address with "
                                "a port",
                                device.display_name, address)));
  }
}

}  // namespace
}  // namespace halcyonbay::transfer
