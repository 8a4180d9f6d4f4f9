#include "network/pairing.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "models/codec/codec.hpp"
#include "network/connection_tag.hpp"
#include "network/dial_host.hpp"
#include "network/frames.hpp"
#include "network/pairing_code.hpp"
#include "network/pairing_pending.hpp"
#include "platform/async/deadline.hpp"
#include "safety/network_safety.hpp"
#include "state/clock.hpp"
#include "support/gate.hpp"
#include "support/recording_event_sink.hpp"
#include "support/run_async.hpp"
#include "testing/test_device.hpp"

namespace halcyonbay::network {
namespace {

using asio::ip::tcp;
using testing::TestDevice;

// What the listening device does with one incoming connection: the tag, the gate, then the
// responder within its 10 seconds, as the connection dispatcher runs them.
asio::awaitable<Status> serve_one(tcp::acceptor& acceptor, state::KeelwayState state,
                                  EventSink& events) {
  tcp::socket stream = co_await acceptor.async_accept(asio::use_awaitable);
  const tcp::endpoint peer = stream.remote_endpoint();
  auto tag = co_await read_tag(stream);
  if (!tag) co_return tag.take_error();
  if (*tag != PAIRING_TAG) co_return fail("Unsupported Halcyonbay protocol");
  // A closed gate ends the connection before any handshake. Returning destroys the socket, so the
  // initiator sees only a connection that closed without an answer.
  if (auto admitted = pairing_gate(state, peer.address()); !admitted) {
    co_return admitted.take_error();
  }
  // The 10 seconds start here, after the tag and the gate, and cover the handshake alone.
  co_return co_await platform::async::with_deadline(pair_as_responder(stream, peer, state, events),
                                                    std::chrono::seconds(10), "Pairing timed out");
}

// Where a listener that goes away (its gate closed, its app quit) drops a pairing connection.
enum class Drop { after_tag, with_message_1_unread, after_message_1 };

// Returning is the drop: the socket is a local, so the connection closes when the coroutine ends.
// For after_tag neither branch runs. A success status means the connection got as far as the
// chosen point.
asio::awaitable<Status> drop_one(tcp::acceptor& acceptor, Drop where) {
  tcp::socket stream = co_await acceptor.async_accept(asio::use_awaitable);
  auto tag = co_await read_tag(stream);
  if (!tag) co_return tag.take_error();
  // Waiting for readability consumes nothing, so bytes are sure to be in the receive buffer when
  // the socket closes.
  if (where == Drop::with_message_1_unread) {
    // Closing with bytes unread makes the kernel reset the connection.
    co_await stream.async_wait(tcp::socket::wait_read, asio::use_awaitable);
  } else if (where == Drop::after_message_1) {
    if (auto first = co_await read_frame(stream); !first) co_return first.take_error();
  }
  co_return Status{};
}

// Both sides start out as failures, so a side that was never filled in cannot pass for a success.
struct Outcome {
  Result<models::PairingResult> initiator = fail("not run");
  Status responder = fail("not run");
};

class PairingTest : public ::testing::Test {
 protected:
  // Both devices need sharing on, or pair_with refuses at once. The two ports differ so that a
  // test can tell whose hello an address came from; nothing listens on them.
  PairingTest() {
    ana.enable_sharing();
    ben.enable_sharing();
    // Each device's own listener port travels in its hello.
    (void)ana.state->listen_port.with_write([](std::uint16_t& port) { port = 41001; });
    (void)ben.state->listen_port.with_write([](std::uint16_t& port) { port = 41002; });
  }

  // Puts a fresh code on offer in Ben's state, so it has to run before the pair call that is meant
  // to be admitted.
  std::string code_of_ben() { return TestDevice::require(create_pairing_code(ben.state)).code; }

  // Ana pairs with Ben over 127.0.0.1 with `code` while Ben serves the connection, or drops it
  // unanswered at `drop`.
  Outcome pair(std::string code, std::optional<Drop> drop = std::nullopt) {
    return test_support::run_async([&]() -> asio::awaitable<Outcome> {
      auto executor = co_await asio::this_coro::executor;
      // Port 0 lets the kernel choose a free port. The acceptor is already listening before the
      // dial starts, so the connect cannot lose a race against it.
      tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
      const std::string address = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
      // Neither coroutine runs yet: an asio awaitable starts only when it is awaited or spawned,
      // which happens in the group below.
      auto serving = drop ? drop_one(acceptor, *drop) : serve_one(acceptor, ben.state, ben_events);
      // Waiting for all means that a side which finishes or fails early does not cancel the other.
      // The result holds the completion order, then an exception pointer and a value for each
      // operation, in the order they were passed.
      auto [order, serve_error, served, pair_error, paired] =
          co_await asio::experimental::make_parallel_group(
              asio::co_spawn(executor, as_optional(std::move(serving)),
                             asio::experimental::deferred),
              asio::co_spawn(executor, as_optional(pair_with(ana.state, address, std::move(code))),
                             asio::experimental::deferred))
              .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
      (void)order;
      // A side that threw has an empty optional, so both exceptions are rethrown before either
      // value is dereferenced.
      if (serve_error) std::rethrow_exception(serve_error);
      if (pair_error) std::rethrow_exception(pair_error);
      co_return Outcome{std::move(*paired), std::move(*served)};
    });
  }

  // When a coroutine throws, co_spawn still has to hand over a default-constructed value beside
  // the exception. Wrapping the result in an optional provides an empty one, whatever T is.
  template <class T>
  static asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> op) {
    co_return co_await std::move(op);
  }

  std::size_t pending(const TestDevice& device) const {
    return TestDevice::require(device.state->pending_pairings.snapshot()).size();
  }

  TestDevice ana{"Ana's laptop"};
  TestDevice ben{"Ben's desktop"};
  ::test_support::RecordingEventSink ana_events;
  ::test_support::RecordingEventSink ben_events;
};

TEST_F(PairingTest, BothSidesHoldAPendingPairingWithOneSasAndConfirmingPairsThem) {
  const std::string code = code_of_ben();
  Outcome outcome = pair(code);
  ASSERT_TRUE(outcome.responder) << outcome.responder.error().message;
  ASSERT_TRUE(outcome.initiator) << outcome.initiator.error().message;

  // Ana's answer: Ben as he will be stored, pending, with the string to compare.
  const models::PairingResult& at_ana = *outcome.initiator;
  EXPECT_FALSE(at_ana.paired);
  EXPECT_EQ(at_ana.message,
            "Compare the verification code on both computers before trusting this device");
  ASSERT_TRUE(at_ana.device && at_ana.sas && at_ana.pending_id);
  const state::LocalIdentity ben_identity = ben.identity();
  EXPECT_EQ(at_ana.device->id, ben_identity.device_id);
  EXPECT_EQ(at_ana.device->display_name, "Ben's desktop");
  EXPECT_EQ(at_ana.device->os, "linux");
  EXPECT_EQ(at_ana.device->public_key, ben.as_peer().public_key);
  EXPECT_EQ(at_ana.device->fingerprint, ben.as_peer().fingerprint);
  // The host comes from the connection and the port from Ben's hello: 41002 as set in the fixture,
  // not the acceptor's port that Ana dialled.
  EXPECT_EQ(at_ana.device->address, "127.0.0.1:41002");
  EXPECT_EQ(at_ana.device->incoming_policy, models::IncomingPolicy::AskEveryTime);
  EXPECT_TRUE(at_ana.device->enabled);

  // Ben is told through the event, with the same string.
  ASSERT_EQ(ben_events.names(), std::vector<std::string>{"pairing-confirmation-required"});
  // The responder returns a bare status, so Ben's pending id and comparison string are read from
  // the JSON payload of his event.
  auto at_ben = models::codec::from_json<models::PairingResult>(ben_events.events()[0].payload);
  ASSERT_TRUE(at_ben) << at_ben.error().message;
  ASSERT_TRUE(at_ben->device && at_ben->sas && at_ben->pending_id);
  EXPECT_EQ(at_ben->sas, at_ana.sas);
  EXPECT_EQ(at_ben->device->id, ana.identity().device_id);
  EXPECT_EQ(at_ben->device->display_name, "Ana's laptop");
  EXPECT_EQ(at_ben->device->public_key, ana.as_peer().public_key);
  EXPECT_EQ(at_ben->device->address, "127.0.0.1:41001");

  EXPECT_TRUE(ana.peers().empty() && ben.peers().empty()) << "nothing is trusted yet";
  EXPECT_EQ(TestDevice::require(ben.state->pairing_code.snapshot()), std::nullopt)
      << "the code is used up";

  // Each device confirms its own pending entry under its own id, against its own state, so it
  // takes both calls to pair both devices.
  auto ana_confirms = confirm_pairing(ana.state, ana_events, *at_ana.pending_id, *at_ana.sas);
  ASSERT_TRUE(ana_confirms) << ana_confirms.error().message;
  auto ben_confirms = confirm_pairing(ben.state, ben_events, *at_ben->pending_id, *at_ben->sas);
  ASSERT_TRUE(ben_confirms) << ben_confirms.error().message;
  ASSERT_EQ(ana.peers().size(), 1u);
  ASSERT_EQ(ben.peers().size(), 1u);
  EXPECT_EQ(ana.peers()[0].id, ben_identity.device_id);
  EXPECT_EQ(ben.peers()[0].id, ana.identity().device_id);
}

TEST_F(PairingTest, AWrongCodeIsRefusedAndTheRightOneStillWorks) {
  const std::string code = code_of_ben();
  // Falls back to a second value in case the generated code happens to be the first, so the claim
  // is wrong for certain.
  const std::string wrong = code == "000000" ? "000001" : "000000";
  Outcome refused = pair(wrong);
  EXPECT_TRUE(refused.responder) << "a refused claim is answered, not an error";
  ASSERT_FALSE(refused.initiator);
  EXPECT_EQ(refused.initiator.error().message, "That pairing code is invalid or expired");
  EXPECT_EQ(pending(ana), 0u);
  EXPECT_EQ(pending(ben), 0u);
  EXPECT_TRUE(ben_events.names().empty());

  // One wrong claim counts against the code but does not withdraw it, so the same code is still
  // accepted.
  Outcome accepted = pair(code);
  ASSERT_TRUE(accepted.initiator) << accepted.initiator.error().message;
  EXPECT_EQ(pending(ana), 1u);
  EXPECT_EQ(pending(ben), 1u);

  // The code admitted one pairing; the next connection finds the gate closed.
  Outcome reused = pair(code);
  // The two sides report one event differently: the responder says that pairing is closed, while
  // the initiator, which saw only the connection end, reports an invalid or expired code.
  ASSERT_FALSE(reused.responder);
  EXPECT_EQ(reused.responder.error().message, PAIRING_CLOSED_MESSAGE);
  ASSERT_FALSE(reused.initiator);
  EXPECT_EQ(reused.initiator.error().message, "That pairing code is invalid or expired");
}

TEST_F(PairingTest, TheLastWrongClaimACodeAllowsUsesItUp) {
  const std::string code = code_of_ben();
  // Moves the counter to one below the limit, so a single wrong claim reaches it without a dial
  // for each earlier one. The lambda leaves the code alone and takes its write access only to
  // change the counter beside it.
  ASSERT_TRUE(ben.state->pairing_code.with_write(
      [&](auto&) { ben.state->wrong_pairing_claims = PAIRING_WRONG_CLAIMS_PER_CODE - 1; }));
  Outcome wrong = pair(code == "000000" ? "000001" : "000000");
  ASSERT_FALSE(wrong.initiator);
  EXPECT_EQ(wrong.initiator.error().message, "That pairing code is invalid or expired");
  EXPECT_EQ(TestDevice::require(ben.state->pairing_code.snapshot()), std::nullopt);

  // The right code comes too late: the wrong claim removed it, so the gate turns this connection
  // away before the claim is looked at.
  Outcome right = pair(code);
  ASSERT_FALSE(right.responder);
  EXPECT_EQ(right.responder.error().message, PAIRING_CLOSED_MESSAGE);
  ASSERT_FALSE(right.initiator);
  EXPECT_EQ(right.initiator.error().message, "That pairing code is invalid or expired");
  EXPECT_EQ(pending(ben), 0u);
}

TEST_F(PairingTest, AnExpiredCodeIsRefusedByTheResponderButItsLastSecondIsAccepted) {
  // The gate admits strictly before the expiry; the responder's own check still accepts the
  // expiry second, which a claim can reach when the gate passed a moment earlier.
  const std::int64_t now = state::now_unix();
  // The check is called directly with a fixed time, because over a connection the clock could tick
  // between the gate and the responder.
  std::uint32_t wrong = 0;
  std::optional<models::PairingCode> code = models::PairingCode{"123456", now};
  EXPECT_TRUE(take_pairing_code(code, wrong, "123456", now));
  // With the expiry one second back, the same digits are refused. Together the two calls fix the
  // limit: an expiry equal to the present second passes, one second less does not.
  code = models::PairingCode{"123456", now - 1};
  EXPECT_FALSE(take_pairing_code(code, wrong, "123456", now));

  ASSERT_TRUE(ben.state->pairing_code.with_write([&](auto& current) {
    current = models::PairingCode{"123456", now - 1};
  }));
  Outcome outcome = pair("123456");
  ASSERT_FALSE(outcome.responder);
  EXPECT_EQ(outcome.responder.error().message, PAIRING_CLOSED_MESSAGE);
  ASSERT_FALSE(outcome.initiator);
  EXPECT_EQ(outcome.initiator.error().message, "That pairing code is invalid or expired");
}

TEST_F(PairingTest, AListenerWithNoCodeOnOfferReadsAsAnInvalidOrExpiredCode) {
  // No code was ever made: the gate closes the connection before the handshake.
  Outcome closed = pair("123456");
  ASSERT_FALSE(closed.responder);
  EXPECT_EQ(closed.responder.error().message, PAIRING_CLOSED_MESSAGE);
  ASSERT_FALSE(closed.initiator);
  EXPECT_EQ(closed.initiator.error().message, "That pairing code is invalid or expired");
  EXPECT_EQ(pending(ana), 0u);

  // However the connection goes before the answer, by an orderly close or a reset.
  for (Drop where : {Drop::after_tag, Drop::with_message_1_unread, Drop::after_message_1}) {
    SCOPED_TRACE(static_cast<int>(where));
    Outcome dropped = pair("123456", where);
    // Success on this side shows that the connection reached the chosen point, so the initiator's
    // error stems from the drop and not from a tag or frame that failed to arrive.
    EXPECT_TRUE(dropped.responder) << dropped.responder.error().message;
    ASSERT_FALSE(dropped.initiator);
    EXPECT_EQ(dropped.initiator.error().message, "That pairing code is invalid or expired");
  }
  EXPECT_EQ(pending(ana), 0u);
}

// A host name whose lookup never answers (a DNS server that stays silent) must not hold the
// pairing past its deadlines or past the end of sharing.
ResolveHost silent_resolver(std::shared_ptr<test_support::Gate> gate) {
  // Holds its thread until the gate opens or 60 seconds pass, and then fails. The lambda shares
  // ownership of the gate because a lookup can outlast the call that began it: the tests get their
  // answer while it is still waiting.
  return [gate](const std::string&, const std::string&) -> Result<std::vector<tcp::endpoint>> {
    gate->pass(std::chrono::seconds(60));
    return fail("Name or service not known");
  };
}

TEST_F(PairingTest, TurningSharingOffEndsAPairingWhoseNameLookupHangs) {
  auto gate = std::make_shared<test_support::Gate>();
  const auto start = std::chrono::steady_clock::now();
  auto outcome = test_support::run_async([&]() -> asio::awaitable<Result<models::PairingResult>> {
    auto executor = co_await asio::this_coro::executor;
    // Sharing goes off 100 ms into the pairing. The timer lives in this coroutine's frame, so it
    // stays armed while pair_with is awaited.
    asio::steady_timer later(executor, std::chrono::milliseconds(100));
    later.async_wait([this](std::error_code) { ana.state->network_safety.disable("off"); });
    co_return co_await pair_with(ana.state, "ben.invalid:41002", "123456", silent_resolver(gate));
  });
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(outcome);
  // The reason passed to disable does not reach the caller; the pairing reports the fixed
  // sharing-off sentence.
  EXPECT_EQ(outcome.error().message, safety::SHARING_OFF_MESSAGE);
  EXPECT_LT(waited, std::chrono::seconds(30));  // not the minute the lookup hangs
  // The pairing has returned but the lookup is still held. Opening the gate releases it, and the
  // wait makes sure it has passed before the test ends.
  gate->open();
  EXPECT_TRUE(gate->wait_passed(std::chrono::seconds(60)));
}

TEST_F(PairingTest, TheConnectDeadlineEndsADialWhoseNameLookupHangs) {
  auto gate = std::make_shared<test_support::Gate>();
  const auto start = std::chrono::steady_clock::now();
  auto dialled = test_support::run_async([&]() -> asio::awaitable<Result<tcp::socket>> {
    // Puts its own 100 ms deadline around the dial instead of going through pair_with, so the test
    // need not sit out a longer connect limit.
    co_return co_await platform::async::with_deadline(
        dial_host("ben.invalid:41002", silent_resolver(gate)), std::chrono::milliseconds(100),
        "The other device did not respond in time");
  });
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(dialled);
  EXPECT_EQ(dialled.error().message, "The other device did not respond in time");
  EXPECT_LT(waited, std::chrono::seconds(30));  // not the minute the lookup hangs
  gate->open();
  EXPECT_TRUE(gate->wait_passed(std::chrono::seconds(60)));
}

TEST_F(PairingTest, TheInitiatorNeedsSharingAndAReachableAddress) {
  ana.state->network_safety.disable("Network sharing is off.");
  auto off = test_support::run_async([&] { return pair_with(ana.state, "127.0.0.1:9", "123456"); });
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().message, safety::SHARING_OFF_MESSAGE);

  ana.enable_sharing();
  // A port nothing listens on: the kernel refuses at once.
  const std::uint16_t closed_port = test_support::run_async([]() -> asio::awaitable<std::uint16_t> {
    // The acceptor closes when the coroutine ends, so the number returned belongs to a port that
    // was free a moment ago and has just been given up.
    tcp::acceptor acceptor(co_await asio::this_coro::executor,
                           tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    co_return acceptor.local_endpoint().port();
  });
  const std::string address = "127.0.0.1:" + std::to_string(closed_port);
  auto refused = test_support::run_async([&] { return pair_with(ana.state, address, "123456"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Could not connect to " + address + ": Connection refused");

  // An address without a port fails with the same opening words as a refused connect. Only that
  // prefix is compared, and the reason after it is left open.
  auto no_port = test_support::run_async([&] { return pair_with(ana.state, "127.0.0.1", "1"); });
  ASSERT_FALSE(no_port);
  EXPECT_EQ(no_port.error().message.rfind("Could not connect to 127.0.0.1: ", 0), 0u)
      << no_port.error().message;
}

}  // namespace
}  // namespace halcyonbay::network
