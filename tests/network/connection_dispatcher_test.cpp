// The dispatcher on the accepting end of a loopback connection, with recording handlers in place
// of the services.

#include "network/connection_dispatcher.hpp"

#include <gtest/gtest.h>

#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <stdexcept>

#include "state/clock.hpp"
#include "support/device_states.hpp"
#include "support/run_async.hpp"
#include "support/tcp_pair.hpp"

namespace halcyonbay::network {
namespace {

using asio::awaitable;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Each handler answers with its own name, so the result tells which one ran.
ConnectionHandler named(std::string name, std::vector<std::string>& calls) {
  // The handler keeps a reference to `calls`, not a copy, so the vector must outlive it; in
  // `Fixture` both are members of the same object.
  return [name, &calls](tcp::socket& stream, tcp::endpoint, state::KeelwayState,
                        EventSink&) -> awaitable<Status> {
    std::error_code error;
    asio::ip::tcp::no_delay nagle_off;
    // The option is read inside the handler, so it shows what the dispatcher had set on the socket
    // by the time it handed it over. A failed read goes into `error` and leaves `nagle_off` false,
    // so the name is then recorded without the suffix.
    stream.get_option(nagle_off, error);
    calls.push_back(nagle_off.value() ? name + " (no delay)" : name);
    // The name travels as an error message because `dispatch` reports every success as the same
    // "ok", which could not tell one handler from another.
    co_return fail(name);
  };
}

// Gives its own name only if it is left to run for the whole `delay`. A handler that is cut off
// earlier never reaches that result, so the caller sees the dispatcher's timeout message instead.
ConnectionHandler sleeping(std::chrono::milliseconds delay, std::string name) {
  return [delay, name](tcp::socket& stream, tcp::endpoint, state::KeelwayState,
                       EventSink&) -> awaitable<Status> {
    asio::steady_timer timer(stream.get_executor(), delay);
    co_await timer.async_wait(asio::use_awaitable);
    co_return fail(name);
  };
}

// A device, recording handlers and a scripted pairing limiter for one connection. The handlers and
// the limiter hold references into this object, so it has to stay where it was built. Tests make a
// new one for each case, which keeps `calls` and `limiter_saw` free of earlier entries.
struct Fixture {
  Fixture() {
    services.receive_transfer = named("transfer", calls);
    services.receive_schedule = named("schedule", calls);
    services.receive_destination_request = named("destination", calls);
    services.pair_as_responder = named("pairing", calls);
    // `limiter_answer` is read when the limiter is called, not when it is installed, so a test can
    // change it after construction and before `dispatch`.
    services.allow_pairing_attempt = [this](const state::KeelwayState&,
                                            const asio::ip::address& ip) -> Result<bool> {
      limiter_saw.push_back(ip.to_string());
      return limiter_answer;
    };
  }

  // Puts a pairing code on offer in the device state. `expires_at` is in Unix seconds, the same
  // unit as `state::now_unix()`.
  void offer_code(std::int64_t expires_at) {
    (void)(*device.state)->pairing_code.with_write([&](auto& code) {
      code = models::PairingCode{"123456", expires_at};
    });
  }

  struct Outcome {
    std::string result;
    std::size_t bytes_back = 0;  // what the client read before the connection closed
  };

  // Connects, sends `sent`, and runs the dispatcher on the accepted end.
  Outcome dispatch(std::string sent, bool close_after_sending = false) {
    Outcome out;
    test_support::run_async([&]() -> awaitable<void> {
      auto pair = co_await test_support::tcp_pair();
      // An empty `sent` leaves the client connected but silent, which is how the tag deadline is
      // reached.
      if (!sent.empty()) {
        co_await asio::async_write(pair.client, asio::buffer(sent), asio::use_awaitable);
      }
      // Only the sending half is closed: the dispatcher sees end of file after the bytes sent,
      // while the client can still read whatever comes back.
      if (close_after_sending) pair.client.shutdown(tcp::socket::shutdown_send);
      // The peer address has to be taken before the socket is moved into `handle_connection`.
      const tcp::endpoint peer = pair.server.remote_endpoint();
      auto result =
          co_await handle_connection(std::move(pair.server), peer, *device.state, events, services);
      out.result = result ? "ok" : result.error().message;
      std::array<char, 16> back{};
      std::error_code error;
      // Ends at 16 bytes or when the connection closes, whichever comes first. Closing early is
      // the expected outcome, so its error goes into `error` instead of being thrown, and the
      // count still holds what arrived. A connection left open by the dispatcher would keep this
      // read waiting.
      out.bytes_back = co_await asio::async_read(pair.client, asio::buffer(back),
                                                 asio::redirect_error(asio::use_awaitable, error));
    });
    return out;
  }

  test_support::Device device{"dispatch"};
  NullEventSink events;
  ConnectionServices services;
  std::vector<std::string> calls;
  std::vector<std::string> limiter_saw;
  Result<bool> limiter_answer = true;
};

TEST(ConnectionDispatcher, EachTagReachesItsHandler) {
  struct Case {
    std::string tag, handler, call;
  };
  for (const Case& c :
       {Case{"KCT1", "transfer", "transfer (no delay)"}, Case{"KCS1", "schedule", "schedule"},
        Case{"KCD1", "destination", "destination"}, Case{"KCP2", "pairing", "pairing"}}) {
    Fixture f;
    // Pairing is refused without a current code, so the KCP2 case needs one; the other tags get
    // the same setup to keep the cases alike.
    f.offer_code(state::now_unix() + 60);
    const auto out = f.dispatch(c.tag);
    EXPECT_EQ(out.result, c.handler) << c.tag;
    // Nagle's algorithm is turned off for transfers only.
    EXPECT_EQ(f.calls, std::vector<std::string>{c.call}) << c.tag;
  }
}

TEST(ConnectionDispatcher, OtherTagsAreRefusedWithoutAReply) {
  // The cases cover wrong letter case, neighbouring version digits and unrelated bytes. The last
  // one passes its length because a plain literal would end at the first NUL, giving an empty
  // string: nothing would be sent and the tag wait would time out instead.
  for (const std::string& tag : {std::string("kct1"), std::string("KCT2"), std::string("KCP1"),
                                 std::string("XXXX"), std::string("\0\0\0\0", 4)}) {
    Fixture f;
    f.offer_code(state::now_unix() + 60);
    const auto out = f.dispatch(tag);
    EXPECT_EQ(out.result, UNSUPPORTED_PROTOCOL) << tag;
    EXPECT_EQ(out.bytes_back, 0u);
    EXPECT_TRUE(f.calls.empty());
  }
}

TEST(ConnectionDispatcher, AShortTagThenCloseIsTheEndOfFileErrorNotTheTimeout) {
  Fixture f;
  // Three of the four tag bytes arrive before the end of file, so the read fails at once and does
  // not wait for the deadline.
  EXPECT_EQ(f.dispatch("KCT", true).result, "early eof");
}

// The system waits three seconds for the tag; the wait itself is shown on a shorter one.
TEST(ConnectionDispatcher, ASilentPeerIsDisconnectedAfterThreeSeconds) {
  EXPECT_EQ(ConnectionServices::standard().deadlines.tag, 3s);
  Fixture f;
  f.services.deadlines.tag = 300ms;
  const auto started = std::chrono::steady_clock::now();
  const auto out = f.dispatch("");
  EXPECT_EQ(out.result, CONNECTION_HEADER_TIMED_OUT);
  // Only a lower bound is checked, so a slow machine cannot fail the test. The clock starts before
  // the connection is made, which can only lengthen the measured time.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

TEST(ConnectionDispatcher, PairingStartsOnlyWhileACodeIsOfferedAndTheAddressHasAttemptsLeft) {
  const std::int64_t now = state::now_unix();
  struct Case {
    const char* name;
    std::optional<std::int64_t> code_expires_at;
    Result<bool> limiter;
    std::string expected;
  };
  // The refusals for a missing code, an expired code and a used-up limiter share one message, so
  // the peer's result does not tell them apart. An error from the limiter itself is passed on with
  // its own text.
  const std::vector<Case> cases{
      {"no_code", std::nullopt, true, std::string(PAIRING_CODE_REQUIRED)},
      {"expired", now - 1, true, std::string(PAIRING_CODE_REQUIRED)},
      // Far enough ahead that the check cannot straddle a second.
      {"admitted", now + 60, true, "pairing"},
      {"limiter_refuses", now + 60, false, std::string(PAIRING_CODE_REQUIRED)},
      {"limiter_fails", now + 60, fail("Pairing attempt lock poisoned"),
       "Pairing attempt lock poisoned"},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (c.code_expires_at) f.offer_code(*c.code_expires_at);
    f.limiter_answer = c.limiter;
    EXPECT_EQ(f.dispatch("KCP2").result, c.expected) << c.name;
    EXPECT_EQ(f.calls.size(), c.expected == "pairing" ? 1u : 0u) << c.name;
    // The limiter is asked only while a code is offered, with the peer's bare IP.
    if (c.code_expires_at && *c.code_expires_at > now) {
      EXPECT_EQ(f.limiter_saw, std::vector<std::string>{"127.0.0.1"}) << c.name;
    } else {
      EXPECT_TRUE(f.limiter_saw.empty()) << c.name;
    }
  }
}

TEST(ConnectionDispatcher, ACodeAtItsExpirySecondNoLongerAdmits) {
  Fixture f;
  // A code whose expiry is this very second (or already past by the time it is read).
  f.offer_code(state::now_unix());
  EXPECT_EQ(f.dispatch("KCP2").result, PAIRING_CODE_REQUIRED);
  EXPECT_TRUE(f.calls.empty());
}

TEST(ConnectionDispatcher, APoisonedPairingCodeLockIsReported) {
  Fixture f;
  // An exception leaving the `with_write` callback is what poisons the lock. The catch below
  // swallows it, since it is only the means of reaching that state.
  try {
    (void)(*f.device.state)->pairing_code.with_write([](auto&) -> void {
      throw std::runtime_error("boom");
    });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(f.dispatch("KCP2").result, "Pairing lock poisoned");
}

TEST(ConnectionDispatcher, HandlersAreCutOffAtTheirDeadlinesExceptTransfers) {
  struct Case {
    std::string tag, expected;
  };
  for (const Case& c : {Case{"KCD1", "Destination request timed out"},
                        Case{"KCS1", "Schedule connection timed out"},
                        Case{"KCP2", "Pairing timed out"}, Case{"KCT1", "slow transfer"}}) {
    Fixture f;
    f.offer_code(state::now_unix() + 60);
    // The tag keeps 3 s, so it cannot be what expires, and each handler deadline is 50 ms. The 2 s
    // sleepers are therefore cut off, while the 200 ms transfer outlasts those 50 ms four times
    // over and still finishes with its own name.
    f.services.deadlines = {3s, 50ms, 50ms, 50ms};
    f.services.receive_destination_request = sleeping(2s, "slow destination");
    f.services.receive_schedule = sleeping(2s, "slow schedule");
    f.services.pair_as_responder = sleeping(2s, "slow pairing");
    // Longer than every handler deadline: a transfer has none here.
    f.services.receive_transfer = sleeping(200ms, "slow transfer");
    EXPECT_EQ(f.dispatch(c.tag).result, c.expected) << c.tag;
  }
}

TEST(ConnectionDispatcher, StandardDeadlinesAreThoseOfTheProtocol) {
  // The cut-off test above runs on shortened values, so a change to the standard handler deadlines
  // shows here.
  const ConnectionDeadlines deadlines = ConnectionServices::standard().deadlines;
  EXPECT_EQ(deadlines.tag, 3s);
  EXPECT_EQ(deadlines.destination_request, 30s);
  EXPECT_EQ(deadlines.schedule, 12s);
  EXPECT_EQ(deadlines.pairing, 10s);
}

}  // namespace
}  // namespace halcyonbay::network
