// Two devices, each with its own data folder and key, authenticate over loopback.

#include "transfer/connection/authenticated_session.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <functional>
#include <set>

#include "models/codec/codec.hpp"
#include "network/connection_progress.hpp"
#include "network/frames.hpp"
#include "platform/noise/handshake.hpp"
#include "support/device_states.hpp"
#include "support/run_async.hpp"
#include "support/tcp_pair.hpp"
#include "transfer/testing/quoted_texts.hpp"

namespace halcyonbay::transfer {
namespace {

using asio::awaitable;
using asio::ip::tcp;
using platform::crypto::Bytes;
using test_support::Device;

using testing::kIdentityChanged;

using Side = std::function<awaitable<void>(tcp::socket&)>;

// Runs both sides on one connection at once; each side closes its end when it is done, so a side
// that stops early ends the other's wait.
void run_both(Side initiator, Side responder) {
  test_support::run_async([&]() -> awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    auto pair = co_await test_support::tcp_pair();
    auto run = [](Side side, tcp::socket& socket) -> awaitable<void> {
      co_await side(socket);
      socket.close();
    };
    co_await asio::experimental::make_parallel_group(
        asio::co_spawn(executor, run(initiator, pair.client), asio::experimental::deferred),
        asio::co_spawn(executor, run(responder, pair.server), asio::experimental::deferred))
        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  });
}

struct Outcomes {
  std::string initiator = "not run";
  std::string responder = "not run";
  std::optional<models::PairedDevice> matched;
  std::string echoed;  // what the responder read on the secured channel
  // Whom each side counts as connected once it authenticated, and whether the responder noted on
  // the connection, as the sharing session serves it, that a paired device proved itself there.
  std::set<std::string> initiator_connected, responder_connected;
  bool responder_noted_proof = false;
};

// The initiator `from` calls `to`, knowing it as `record`; on success each side proves its
// transport by one message.
Outcomes authenticate(Device& from, const models::PairedDevice& record, Device& to) {
  Outcomes out;
  run_both(
      [&](tcp::socket& socket) -> awaitable<void> {
        auto peer = co_await authenticated_initiator(socket, *from.state, record);
        out.initiator = peer ? "ok" : peer.error().message;
        if (!peer) co_return;
        out.initiator_connected = network::connected_devices(*from.state);
        const std::string hello = "hello";
        (void)co_await network::write_encrypted(socket, peer->transport,
                                                platform::crypto::as_bytes(hello));
      },
      [&](tcp::socket& socket) -> awaitable<void> {
        const auto from = socket.remote_endpoint();
        network::open_progress(*to.state, from);
        auto peer = co_await authenticated_responder(socket, *to.state, from);
        out.responder = peer ? "ok" : peer.error().message;
        out.responder_connected = network::connected_devices(*to.state);
        const auto progress = network::close_progress(*to.state, from);
        out.responder_noted_proof = progress && progress->proven;
        if (!peer) co_return;
        out.matched = peer->device;
        auto message = co_await network::read_encrypted(socket, peer->transport);
        if (message) out.echoed.assign(message->begin(), message->end());
      });
  return out;
}

void set_listen_port(Device& device, std::uint16_t port) {
  (void)(*device.state)->listen_port.with_write([&](std::uint16_t& p) { p = port; });
}

TEST(AuthenticatedSession, PairedDevicesAuthenticateAndTheResponderRecordsTheListenPort) {
  Device ana("ana"), ben("ben");
  test_support::pair(ana, ben);
  set_listen_port(ana, 45123);
  const auto ana_before = *ben.peer(ana.identity().device_id);

  const Outcomes out = authenticate(ana, *ana.peer(ben.identity().device_id), ben);

  EXPECT_EQ(out.initiator, "ok");
  EXPECT_EQ(out.responder, "ok");
  EXPECT_EQ(out.echoed, "hello");
  ASSERT_TRUE(out.matched.has_value());
  EXPECT_EQ(*out.matched, ana_before);  // the record as it was before this handshake
  // The IP the connection came from and the port from the hello, not the source port; saved.
  const auto ana_after = *ben.peer(ana.identity().device_id);
  EXPECT_EQ(ana_after.address, "127.0.0.1:45123");
  EXPECT_GT(ana_after.last_seen, ana_before.last_seen);
  EXPECT_NE(ben.dir.read("data/state.json").find("127.0.0.1:45123"), std::string::npos);
  // Each side counts the other as online: the caller by the key it pinned, the listener by the
  // device that proved itself on this very connection.
  EXPECT_EQ(out.initiator_connected, (std::set<std::string>{ben.identity().device_id}));
  EXPECT_EQ(out.responder_connected, (std::set<std::string>{ana.identity().device_id}));
  EXPECT_TRUE(out.responder_noted_proof);
}

TEST(AuthenticatedSession, AHelloWithPortZeroIsRecordedWithPortZero) {
  Device ana("ana"), ben("ben");
  test_support::pair(ana, ben);
  const Outcomes out = authenticate(ana, *ana.peer(ben.identity().device_id), ben);
  EXPECT_EQ(out.responder, "ok");
  EXPECT_EQ(ben.peer(ana.identity().device_id)->address, "127.0.0.1:0");
}

// Who the responder refuses, always with the same sentence.
struct RefusalCase {
  const char* name;
  std::function<void(Device& ana, Device& ben, Device& eve)> arrange;
  bool eve_calls;  // else ana calls
};

class UntrustedCallers : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(UntrustedCallers, AreRefusedWithTheUntrustedSentence) {
  Device ana("ana"), ben("ben"), eve("eve");
  test_support::pair(ana, ben);
  GetParam().arrange(ana, ben, eve);
  Device& caller = GetParam().eve_calls ? eve : ana;
  const auto stored_before = ben.dir.read("data/state.json");

  // The caller knows ben's real key, so its own side completes the handshake.
  const Outcomes out = authenticate(caller, ben.as_peer(), ben);

  EXPECT_EQ(out.responder, "Untrusted transfer attempt from 127.0.0.1");
  EXPECT_FALSE(out.matched.has_value());
  EXPECT_TRUE(out.responder_connected.empty());
  EXPECT_FALSE(out.responder_noted_proof);
  EXPECT_EQ(ben.dir.read("data/state.json"), stored_before);  // no address recorded
}

INSTANTIATE_TEST_SUITE_P(
    AuthenticatedSession, UntrustedCallers,
    ::testing::Values(RefusalCase{"stranger", [](Device&, Device&, Device&) {}, true},
                      RefusalCase{
                          "stranger_claiming_a_paired_id",
                          [](Device& ana, Device&, Device& eve) {
                            // Eve's hello carries ana's id; her key is still her own.
                            (void)(*eve.state)->identity.with_write([&](state::LocalIdentity& id) {
                              id.device_id = ana.identity().device_id;
                            });
                          },
                          true},
                      RefusalCase{"disabled_device",
                                  [](Device& ana, Device& ben, Device&) {
                                    auto record = *ben.peer(ana.identity().device_id);
                                    record.enabled = false;
                                    ben.trust(record);
                                  },
                                  false},
                      RefusalCase{"re_keyed_device",
                                  [](Device& ana, Device& ben, Device& eve) {
                                    // Ben pinned another key for ana's id.
                                    auto record = *ben.peer(ana.identity().device_id);
                                    record.public_key = eve.public_key_text();
                                    ben.trust(record);
                                  },
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AuthenticatedSession, InitiatorStopsAfterMessageTwoWhenTheResponderWasReKeyed) {
  Device ana("ana"), ben("ben"), eve("eve");
  test_support::pair(ana, ben);
  auto stale = *ana.peer(ben.identity().device_id);
  stale.public_key = eve.public_key_text();  // ben now answers with a key ana never pinned

  const Outcomes out = authenticate(ana, stale, ben);

  EXPECT_EQ(out.initiator, kIdentityChanged);
  // Message 3 never went out: the responder only saw the connection end.
  EXPECT_EQ(out.responder, "__KEELWAYCOURIER_RETRYABLE__:unexpected end of file");
}

TEST(AuthenticatedSession, TheResponderNamesNothingToAnUnprovenCaller) {
  Device ben("ben"), eve("eve");
  std::optional<Bytes> second_payload;
  run_both(
      [&](tcp::socket& socket) -> awaitable<void> {
        auto key = platform::noise::KeyPair::from_private_key(eve.identity().private_key);
        auto handshake = *platform::noise::Handshake::make_xx_initiator(*key);
        (void)co_await network::write_frame(socket, *handshake.write_message({}));
        auto second = co_await network::read_frame(socket);
        if (!second) co_return;
        auto payload = handshake.read_message(*second);
        if (payload) second_payload = *payload;
      },
      [&](tcp::socket& socket) -> awaitable<void> {
        (void)co_await authenticated_responder(socket, *ben.state, socket.remote_endpoint());
      });
  ASSERT_TRUE(second_payload.has_value()) << "message 2 was read";
  EXPECT_TRUE(second_payload->empty())
      << std::string(second_payload->begin(), second_payload->end());
}

TEST(AuthenticatedSession, AMessageThreeWithoutAValidHelloFailsWithTheReaderText) {
  Device ana("ana"), ben("ben");
  test_support::pair(ana, ben);
  const std::string partial = R"({"id":"x","display_name":"Ana","os":"linux"})";
  const auto expected = models::codec::from_json<models::DeviceHello>(partial).error().message;
  std::string responder;
  run_both(
      [&](tcp::socket& socket) -> awaitable<void> {
        auto key = platform::noise::KeyPair::from_private_key(ana.identity().private_key);
        auto handshake = *platform::noise::Handshake::make_xx_initiator(*key);
        (void)co_await network::write_frame(socket, *handshake.write_message({}));
        auto second = co_await network::read_frame(socket);
        if (!second) co_return;
        (void)handshake.read_message(*second);
        (void)co_await network::write_frame(
            socket, *handshake.write_message(platform::crypto::as_bytes(partial)));
      },
      [&](tcp::socket& socket) -> awaitable<void> {
        auto peer = co_await authenticated_responder(socket, *ben.state, socket.remote_endpoint());
        responder = peer ? "ok" : peer.error().message;
      });
  EXPECT_EQ(responder, expected);
}

TEST(AuthenticatedSession, AnUnusableIdentityFailsWithItsSentence) {
  Device ana("ana"), ben("ben");
  test_support::pair(ana, ben);
  (void)(*ana.state)->identity.with_write([](state::LocalIdentity& id) { id.private_key.clear(); });
  const auto expected = ana.state->identity().error().message;
  const Outcomes out = authenticate(ana, *ana.peer(ben.identity().device_id), ben);
  EXPECT_EQ(out.initiator, expected);
}

}  // namespace
}  // namespace halcyonbay::transfer
