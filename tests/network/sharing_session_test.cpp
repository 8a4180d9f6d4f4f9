// Sharing sessions on this machine's real listener, reached over 127.0.0.1, with doubles for
// discovery, the keep-awake manager, the scheduler and the address source.

#include "network/sharing_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "common/log.hpp"
#include "network/connection_progress.hpp"
#include "network/connection_tag.hpp"
#include "network/peer_presence.hpp"
#include "platform/async/notify.hpp"
#include "platform/async/runtime.hpp"
#include "state/clock.hpp"
#include "support/device_states.hpp"
#include "support/gate.hpp"
#include "support/run_async.hpp"

namespace halcyonbay::network {
namespace {

using asio::awaitable;
using asio::ip::tcp;
using namespace std::chrono_literals;
using platform::host::Ipv4Address;

const std::string kSharingOff(safety::SHARING_OFF_MESSAGE);

// Every call the session makes out, and every event, in one ordered list.
class Journal final : public EventSink {
 public:
  Status emit(std::string_view event, std::string payload) override {
    add(std::string(event) + " " + payload);
    return {};
  }
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::string status_event(bool enabled, std::string_view reason, std::optional<std::int64_t> expiry,
                         std::optional<std::string_view> discovery_unavailable = std::nullopt) {
  return std::string(R"(network-status-changed {"enabled":)") + (enabled ? "true" : "false") +
         R"(,"expiresAt":)" + (expiry ? std::to_string(*expiry) : "null") + R"(,"reason":")" +
         std::string(reason) + R"(","discoveryUnavailable":)" +
         (discovery_unavailable ? "\"" + std::string(*discovery_unavailable) + "\"" : "null") + "}";
}

Ipv4Address ip(std::uint8_t last) {
  return Ipv4Address{{10, 0, 0, last}};
}

awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

struct Fixture {
  Fixture() {
    services = SessionServices::standard();
    services.supervision_interval = 50ms;
    services.start_discovery = [this](const state::KeelwayState&, EventSink&, std::uint16_t port,
                                      std::uint64_t,
                                      asio::any_io_executor) -> Result<DiscoveryHandle> {
      journal.add("discovery started");
      if (discovery_error) return fail(*discovery_error);
      started_port = port;
      return DiscoveryHandle{[this] { journal.add("discovery shut down"); }};
    };
    services.addresses = [this]() -> Result<std::vector<Ipv4Address>> {
      std::lock_guard lock(addresses_mutex);
      return addresses;
    };
    services.power_tick = [this](const state::KeelwayState&, bool on) {
      journal.add(on ? "power on" : "power off");
    };
    services.pause_incoming_for_safety = [this](const state::KeelwayState& s,
                                                EventSink&) -> Status {
      // By now the session's registries are already cleared.
      auto port = s->listen_port.snapshot();
      journal.add(format("pause incoming (port {})", *port));
      return fail("State lock poisoned");  // ignored by the stop sequence
    };
    // Connections are held open until the test releases them, one per wake-up. While
    // `authenticating`, each proves a paired device first (one device per address); on those from
    // the addresses in `presenting`, a pairing presents the code on offer.
    services.connections.receive_transfer = [this](tcp::socket&, tcp::endpoint peer,
                                                   state::KeelwayState state,
                                                   EventSink&) -> awaitable<Status> {
      PresenceLease presence;
      if (authenticating) {
        note_proven(state, peer);
        presence = hold_presence(state, "device " + peer.address().to_string());
      }
      if (presenting.contains(peer.address().to_v4().to_bytes()[3])) note_proven(state, peer);
      const Open open(*this, peer);
      ++serving;
      co_await release.wait();
      --serving;
      ++served;
      co_return Status{};
    };
  }

  // Which connections a handler serves right now, by the client's end.
  struct Open {
    Open(Fixture& f, tcp::endpoint peer) : fixture(f), peer(peer) {
      std::lock_guard lock(fixture.open_mutex);
      fixture.open.insert(peer);
      fixture.seen.insert(peer);
    }
    ~Open() {
      std::lock_guard lock(fixture.open_mutex);
      fixture.open.erase(peer);
    }
    Fixture& fixture;
    tcp::endpoint peer;
  };
  bool is_open(const tcp::socket& client) {
    std::lock_guard lock(open_mutex);
    return open.contains(client.local_endpoint());
  }
  bool was_served(const tcp::socket& client) {
    std::lock_guard lock(open_mutex);
    return seen.contains(client.local_endpoint());
  }
  std::size_t open_count() {
    std::lock_guard lock(open_mutex);
    return open.size();
  }

  state::KeelwayState& state() { return *device.state; }
  std::uint16_t port() { return *state()->listen_port.snapshot(); }
  safety::NetworkStatus status() { return state()->network_safety.status(); }

  awaitable<Result<safety::NetworkStatus>> set(bool enabled, std::uint16_t minutes = 60) {
    co_return co_await set_sharing(state(), journal, enabled, minutes, services);
  }

  // Opens a connection to the session from 127.0.0.`from` and sends the transfer tag.
  awaitable<tcp::socket> connect_transfer(std::uint8_t from = 1) {
    tcp::socket socket(co_await asio::this_coro::executor);
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(asio::ip::address_v4({127, 0, 0, from}), 0));
    co_await socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port()),
                                  asio::use_awaitable);
    co_await asio::async_write(socket, asio::buffer(TRANSFER_TAG), asio::use_awaitable);
    co_return socket;
  }

  // Waits (in steps of 10 ms, at most `limit`: a bound on a hang) until `done` holds.
  template <class F>
  awaitable<bool> until(F done, std::chrono::milliseconds limit = 60000ms) {
    for (auto waited = 0ms; waited < limit; waited += 10ms) {
      if (done()) co_return true;
      co_await sleep_for(10ms);
    }
    co_return done();
  }

  test_support::Device device{"sharing"};
  Journal journal;
  SessionServices services;
  std::optional<std::string> discovery_error;
  std::uint16_t started_port = 0;
  std::mutex addresses_mutex;
  std::vector<Ipv4Address> addresses{ip(1)};
  std::atomic<int> serving{0};
  std::atomic<int> served{0};
  std::atomic<bool> authenticating{false};
  std::set<std::uint8_t> presenting;  // by 127.0.0.x, set before the start
  std::mutex open_mutex;
  std::set<tcp::endpoint> open;
  std::set<tcp::endpoint> seen;  // every connection a handler served at some time
  platform::async::Notify release;
};

// Reads until the peer closes, or until `limit` (a bound on a hang) has passed; true when it
// closed without sending anything.
awaitable<bool> closed_silently(tcp::socket& socket, std::chrono::milliseconds limit = 60000ms) {
  asio::steady_timer bound(co_await asio::this_coro::executor, limit);
  bound.async_wait([&socket](std::error_code error) {
    if (!error) socket.cancel();
  });
  std::array<char, 8> buffer{};
  std::error_code error;
  const std::size_t n = co_await asio::async_read(socket, asio::buffer(buffer),
                                                  asio::redirect_error(asio::use_awaitable, error));
  bound.cancel();
  co_return n == 0 && (error == asio::error::eof || error == asio::error::connection_reset);
}

TEST(SharingSession, TurningOnAndOffRunsTheWholeLifecycleInOrder) {
  Fixture f;
  Result<safety::NetworkStatus> on = fail("not run"), off = fail("not run");
  std::uint16_t port_while_on = 0;
  std::vector<std::string> journal_while_on;
  bool saved_signal = false;
  (void)f.state()->pairing_code.with_write([](auto& c) { c = models::PairingCode{"1", 1}; });
  test_support::run_async([&]() -> awaitable<void> {
    on = co_await f.set(true, 240);
    port_while_on = f.port();
    saved_signal = co_await f.state()->state_saved.wait_for(0ms);
    journal_while_on = f.journal.lines();
    f.journal.clear();
    (void)f.state()->discovered_devices.with_write(
        [](auto& d) { d["x"] = models::DiscoveredDevice{}; });
    off = co_await f.set(false);
  });

  ASSERT_TRUE(on.ok()) << on.error().message;
  EXPECT_TRUE(on->enabled);
  EXPECT_EQ(on->reason, safety::REASON_SESSION_ACTIVE);
  EXPECT_NE(port_while_on, 0);
  EXPECT_EQ(f.started_port, port_while_on);
  EXPECT_TRUE(saved_signal);
  EXPECT_EQ(journal_while_on,
            (std::vector<std::string>{
                "power on", "discovery started",
                status_event(true, safety::REASON_SESSION_ACTIVE, on->expires_at)}));

  ASSERT_TRUE(off.ok());
  EXPECT_FALSE(off->enabled);
  const std::string off_event = status_event(false, safety::REASON_TURNED_OFF, std::nullopt);
  EXPECT_EQ(f.journal.lines(),
            (std::vector<std::string>{"discovery shut down", "power off", "pause incoming (port 0)",
                                      off_event, "devices-changed null",
                                      // set_sharing's own report once the session is gone
                                      "power off", off_event}));
  EXPECT_EQ(f.port(), 0);
  EXPECT_TRUE(f.state()->discovered_devices.snapshot()->empty());
  EXPECT_FALSE(f.state()->pairing_code.snapshot()->has_value());
}

TEST(SharingSession, AStartWhileOnReturnsTheRunningStatusUnchanged) {
  Fixture f;
  Result<safety::NetworkStatus> first = fail(""), second = fail("");
  std::size_t events_between = 99;
  test_support::run_async([&]() -> awaitable<void> {
    first = co_await f.set(true, 60);
    f.journal.clear();
    second = co_await f.set(true, 480);
    events_between = f.journal.lines().size();
    (void)co_await f.set(false);
  });
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(events_between, 0u);
}

TEST(SharingSession, TurningOffWhileOffStillReportsAndAdvancesTheGeneration) {
  Fixture f;
  const auto before = f.status().generation;
  Result<safety::NetworkStatus> off = fail("");
  test_support::run_async([&]() -> awaitable<void> { off = co_await f.set(false); });
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(off->generation, before + 1);
  EXPECT_EQ(off->reason, safety::REASON_TURNED_OFF);
  EXPECT_EQ(f.journal.lines(),
            (std::vector<std::string>{
                "power off", status_event(false, safety::REASON_TURNED_OFF, std::nullopt)}));
}

TEST(SharingSession, AnInvalidLengthFailsAndLeavesSharingOff) {
  Fixture f;
  Result<safety::NetworkStatus> on = fail("");
  test_support::run_async([&]() -> awaitable<void> { on = co_await f.set(true, 30); });
  EXPECT_EQ(on.error().message, "Choose a 1, 4, or 8 hour sharing session");
  EXPECT_EQ(f.status().reason, safety::REASON_TURNED_OFF);
  EXPECT_TRUE(f.journal.lines().empty());
  EXPECT_EQ(f.port(), 0);
}

TEST(SharingSession, DiscoveryFailureClosesTheListenerWithoutAnEvent) {
  Fixture f;
  f.discovery_error = "No usable local network address was found";
  Result<safety::NetworkStatus> on = fail("");
  std::uint16_t port_tried = 0;
  std::error_code connect_error;
  test_support::run_async([&]() -> awaitable<void> {
    on = co_await f.set(true, 60);
    port_tried = f.started_port;
    tcp::socket socket(co_await asio::this_coro::executor);
    // The port the session had: nothing listens there any more.
    co_await socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), 1),
                                  asio::redirect_error(asio::use_awaitable, connect_error));
  });
  EXPECT_EQ(on.error().message, "No usable local network address was found");
  EXPECT_EQ(f.status().reason, safety::REASON_DISCOVERY_FAILED);
  EXPECT_FALSE(f.status().enabled);
  EXPECT_EQ(f.port(), 0);
  EXPECT_EQ(f.journal.lines(),
            (std::vector<std::string>{"power on", "discovery started", "power off"}));
}

// Where no DNS-SD daemon runs, the session runs unannounced and says so until it ends; its
// listener serves connections as always, so pairing by address and sends still work.
TEST(SharingSession, WithoutADnsSdDaemonTheSessionRunsAndSaysSo) {
  Fixture f;
  f.services.start_discovery = [&](const state::KeelwayState&, EventSink&, std::uint16_t,
                                   std::uint64_t,
                                   asio::any_io_executor) -> Result<DiscoveryHandle> {
    f.journal.add("discovery started");
    return DiscoveryHandle{.shut_down = {}, .daemon_absent = true};
  };
  Result<safety::NetworkStatus> on = fail("not run"), off = fail("not run");
  std::vector<std::string> journal_while_on;
  bool served = false;
  test_support::run_async([&]() -> awaitable<void> {
    on = co_await f.set(true, 60);
    journal_while_on = f.journal.lines();
    f.journal.clear();
    auto client = co_await f.connect_transfer();
    served = co_await f.until([&] { return f.serving == 1; });
    f.release.notify_one();
    (void)co_await f.until([&] { return f.served == 1; });
    off = co_await f.set(false);
  });

  ASSERT_TRUE(on.ok()) << on.error().message;
  EXPECT_TRUE(on->enabled);
  EXPECT_EQ(on->reason, safety::REASON_SESSION_ACTIVE);
  EXPECT_EQ(on->discovery_unavailable, std::string(safety::DISCOVERY_UNAVAILABLE));
  EXPECT_EQ(journal_while_on, (std::vector<std::string>{
                                  "power on", "discovery started",
                                  status_event(true, safety::REASON_SESSION_ACTIVE, on->expires_at,
                                               safety::DISCOVERY_UNAVAILABLE)}));
  EXPECT_TRUE(served);

  ASSERT_TRUE(off.ok());
  EXPECT_FALSE(off->discovery_unavailable);
  const std::string off_event = status_event(false, safety::REASON_TURNED_OFF, std::nullopt);
  EXPECT_EQ(f.journal.lines(),
            (std::vector<std::string>{"power off", "pause incoming (port 0)", off_event,
                                      "devices-changed null", "power off", off_event}))
      << "nothing to shut down";
}

TEST(SharingSession, ADnsSdDaemonThatDoesNotAnswerHoldsTheStopOnlyUpToItsLimit) {
  Fixture f;
  auto daemon = std::make_shared<test_support::Gate>();
  f.services.discovery_shutdown_limit = 100ms;
  f.services.start_discovery = [&](const state::KeelwayState&, EventSink&, std::uint16_t,
                                   std::uint64_t,
                                   asio::any_io_executor) -> Result<DiscoveryHandle> {
    return DiscoveryHandle{[daemon] { daemon->pass(60s); }};
  };
  Result<safety::NetworkStatus> off = fail("not run");
  const auto start = std::chrono::steady_clock::now();
  test_support::run_async([&]() -> awaitable<void> {
    (void)co_await f.set(true, 60);
    off = co_await f.set(false);
  });
  const auto waited = std::chrono::steady_clock::now() - start;

  ASSERT_TRUE(off.ok()) << off.error().message;
  EXPECT_FALSE(off->enabled);
  EXPECT_LT(waited, 30s);  // not the minute the daemon stays silent
  EXPECT_EQ(f.port(), 0) << "the stop went on";
  daemon->open();
  EXPECT_TRUE(daemon->wait_passed(60s)) << "the shutdown finishes on its own";
}

TEST(SharingSession, TurningOffEndsGuardedConnectionsWithTheSharingOffSentence) {
  Fixture f;
  log::Capture log;
  bool client_saw_close = false;
  bool was_serving = false;
  test_support::run_async([&]() -> awaitable<void> {
    (void)co_await f.set(true, 60);
    auto client = co_await f.connect_transfer();
    was_serving = co_await f.until([&] { return f.serving == 1; });
    (void)co_await f.set(false);
    client_saw_close = co_await closed_silently(client);
  });
  EXPECT_TRUE(was_serving);
  EXPECT_TRUE(client_saw_close);
  EXPECT_EQ(f.served, 0);  // abandoned, not finished
  EXPECT_TRUE(
      log.contains(log::Level::warning, "network", "Incoming connection ended: " + kSharingOff));
}

TEST(SharingSession, ARunOutSessionEndsItsConnectionsAndShowsTheExpiryReason) {
  Fixture f;
  log::Capture log;
  // A session whose hour is nearly over: it ends within two seconds.
  f.services.enable = [](safety::NetworkSafety& safety, std::uint16_t minutes) {
    return safety.enable_at(minutes, state::now_unix() - std::int64_t{minutes} * 60 + 2);
  };
  bool ended = false, client_saw_close = false;
  std::vector<std::string> events;
  test_support::run_async([&]() -> awaitable<void> {
    (void)co_await f.set(true, 60);
    auto client = co_await f.connect_transfer();
    (void)co_await f.until([&] { return f.serving == 1; });
    f.journal.clear();
    ended = co_await f.until([&] {
      return !f.journal.lines().empty() && f.journal.lines().back() == "devices-changed null";
    });
    client_saw_close = co_await closed_silently(client);
    events = f.journal.lines();
    (void)co_await f.set(false);  // collects the finished session
  });
  ASSERT_TRUE(ended);
  EXPECT_TRUE(client_saw_close);
  EXPECT_TRUE(
      log.contains(log::Level::warning, "network", "Incoming connection ended: " + kSharingOff));
  EXPECT_EQ(events,
            (std::vector<std::string>{"discovery shut down", "power off", "pause incoming (port 0)",
                                      status_event(false, safety::REASON_EXPIRED, std::nullopt),
                                      "devices-changed null"}));
}

TEST(SharingSession, AnAddressChangeEndsTheSessionButAnEmptySetDoesNot) {
  Fixture f;
  bool still_on_while_empty = false, ended = false;
  test_support::run_async([&]() -> awaitable<void> {
    (void)co_await f.set(true, 60);
    {
      std::lock_guard lock(f.addresses_mutex);
      f.addresses = {};  // the only interface went down for a moment
    }
    co_await sleep_for(300ms);
    still_on_while_empty = f.status().enabled && f.port() != 0;
    {
      std::lock_guard lock(f.addresses_mutex);
      f.addresses = {ip(2)};
    }
    ended = co_await f.until([&] { return f.port() == 0; });
    (void)co_await f.set(false);
  });
  EXPECT_TRUE(still_on_while_empty);
  EXPECT_TRUE(ended);
  const auto lines = f.journal.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      status_event(false, safety::REASON_ADDRESSES_CHANGED, std::nullopt)),
            lines.end());
}

TEST(SharingSession, AnEmptyBaselineEndsAtTheFirstAddressSeen) {
  Fixture f;
  f.addresses = {};
  bool ended = false;
  test_support::run_async([&]() -> awaitable<void> {
    (void)co_await f.set(true, 60);
    co_await sleep_for(150ms);
    {
      std::lock_guard lock(f.addresses_mutex);
      f.addresses = {ip(1)};
    }
    ended = co_await f.until([&] { return f.port() == 0; });
    (void)co_await f.set(false);
  });
  EXPECT_TRUE(ended);
}

TEST(SharingSession, AtMost32AuthenticatedConnectionsAreServedAtOnce) {
  Fixture f;
  f.authenticating = true;
  bool all_serving = false, extra_closed = false, next_served = false;
  test_support::run_async([&]() -> awaitable<void> {
    (void)co_await f.set(true, 60);
    std::vector<tcp::socket> clients;
    for (int i = 0; i < 32; ++i)
      clients.push_back(co_await f.connect_transfer(static_cast<std::uint8_t>(10 + i)));
    all_serving = co_await f.until([&] { return f.serving == 32; });

    auto extra = co_await f.connect_transfer(100);
    extra_closed = co_await closed_silently(extra);

    f.release.notify_one();  // one of the 32 finishes
    (void)co_await f.until([&] { return f.served == 1; });
    co_await sleep_for(50ms);  // and is collected
    clients.push_back(co_await f.connect_transfer(100));
    next_served = co_await f.until([&] { return f.serving == 32 && f.served == 1; });
    (void)co_await f.set(false);
  });
  EXPECT_TRUE(all_serving);
  EXPECT_TRUE(extra_closed);
  EXPECT_TRUE(next_served);
}

// Strangers that hold slots without authenticating give way to a newcomer when all are taken:
// the oldest connection of the address that holds most of them goes first. Then the strangers dial
// again and again from the same addresses, each of which holds or owes two connections, more than
// the one the newcomer's holds: they are turned away, and the newcomer keeps its slot.
TEST(SharingSession, WhenEverySlotIsTakenANewcomerReplacesAStrangersConnection) {
  Fixture f;
  bool all_serving = false, newcomer_served = false, oldest_closed = false,
       flood_turned_away = true, newcomer_kept = false;
  std::size_t open_after_flood = 0;
  test_support::run_async([&]() -> awaitable<void> {
    (void)co_await f.set(true, 60);
    std::vector<tcp::socket> crowd;
    crowd.reserve(96);
    for (std::uint8_t round = 0; round < 2; ++round) {
      for (std::uint8_t last = 10; last < 26; ++last)
        crowd.push_back(co_await f.connect_transfer(last));
    }
    all_serving = co_await f.until([&] { return f.open_count() == 32; });

    auto newcomer = co_await f.connect_transfer(2);
    newcomer_served = co_await f.until([&] { return f.is_open(newcomer); });
    if (!newcomer_served) {
      (void)co_await f.set(false);
      co_return;
    }
    // Every address held two; of those the oldest connection went.
    oldest_closed = co_await closed_silently(crowd.front());
    (void)co_await f.until([&] { return f.open_count() == 32; });

    for (int dial = 0; dial < 48 && flood_turned_away; ++dial) {
      auto stranger = co_await f.connect_transfer(static_cast<std::uint8_t>(10 + dial % 16));
      const bool closed = co_await closed_silently(stranger);
      flood_turned_away = closed && !f.was_served(stranger);
    }
    newcomer_kept = f.is_open(newcomer);
    open_after_flood = f.open_count();
    (void)co_await f.set(false);
  });
  EXPECT_TRUE(all_serving);
  EXPECT_TRUE(newcomer_served);
  EXPECT_TRUE(oldest_closed);
  EXPECT_TRUE(flood_turned_away);
  EXPECT_TRUE(newcomer_kept);
  EXPECT_EQ(open_after_flood, 32u);
}

// A connection on which a pairing presented the code on offer keeps its slot while strangers at
// forty addresses crowd in; one beside it that has proven nothing gives way like theirs.
TEST(SharingSession, APairingThatPresentedTheCodeKeepsItsSlotThoughStrangersCrowdIn) {
  Fixture f;
  f.presenting = {2};
  bool all_serving = false, crowd_served = false, unproven_closed = false, pairing_kept = false;
  test_support::run_async([&]() -> awaitable<void> {
    (void)co_await f.set(true, 60);
    std::vector<tcp::socket> crowd;
    crowd.reserve(70);
    for (std::uint8_t last = 10; last < 40; ++last)
      crowd.push_back(co_await f.connect_transfer(last));
    auto pairing = co_await f.connect_transfer(2);
    auto unproven = co_await f.connect_transfer(3);
    all_serving = co_await f.until([&] { return f.open_count() == 32; });

    const std::size_t first_newcomer = crowd.size();
    for (std::uint8_t last = 40; last < 80; ++last)
      crowd.push_back(co_await f.connect_transfer(last));
    crowd_served = co_await f.until([&] {
      for (std::size_t i = first_newcomer; i < crowd.size(); ++i)
        if (!f.was_served(crowd[i])) return false;
      return true;
    });
    unproven_closed = co_await closed_silently(unproven);
    // Once every connection pushed out has ended.
    (void)co_await f.until([&] { return f.open_count() == 32; });
    pairing_kept = f.is_open(pairing);
    (void)co_await f.set(false);
  });
  EXPECT_TRUE(all_serving);
  EXPECT_TRUE(crowd_served);
  EXPECT_TRUE(unproven_closed);
  EXPECT_TRUE(pairing_kept);
}

// A device that proves itself counts as online from the session's next tick, and the page hears
// of it; so it does when the moment after its last connection has passed.
TEST(SharingSession, TellsThePageWhenAConnectedDeviceComesAndGoes) {
  Fixture f;
  f.authenticating = true;
  bool told_online = false, told_offline = false;
  std::set<std::string> while_connected, after_forgetting;
  test_support::run_async([&]() -> awaitable<void> {
    (void)co_await f.set(true, 60);
    f.journal.clear();
    auto client = co_await f.connect_transfer(7);
    told_online = co_await f.until([&] {
      const auto lines = f.journal.lines();
      return std::count(lines.begin(), lines.end(), "devices-changed null") == 1;
    });
    while_connected = connected_devices(f.state());
    // Long after the connection ended.
    f.release.notify_one();
    (void)co_await f.until([&] { return f.served == 1; });
    (void)f.state()->presence.with_lock([](state::PresenceRegistry& registry) {
      for (auto& [id, presence] : registry.devices)
        presence.last_held -= CONNECTED_MOMENT + 1s;
    });
    told_offline = co_await f.until([&] {
      const auto lines = f.journal.lines();
      return std::count(lines.begin(), lines.end(), "devices-changed null") == 2;
    });
    after_forgetting = connected_devices(f.state());
    (void)co_await f.set(false);
  });
  EXPECT_TRUE(told_online);
  EXPECT_EQ(while_connected, (std::set<std::string>{"device 127.0.0.7"}));
  EXPECT_TRUE(told_offline);
  EXPECT_TRUE(after_forgetting.empty());
}

struct Closes {
  int silently = 0;  // closed by the session without a byte
  int ended = 0;     // reads that ended, however
};

awaitable<void> watch_close(tcp::socket& socket, std::shared_ptr<Closes> closes) {
  const bool silently = co_await closed_silently(socket);
  closes->silently += silently;
  ++closes->ended;
}

// One device that holds connections open, or keeps redialling, uses its own share of the slots
// and no more: another device still gets in.
TEST(SharingSession, OneAddressHoldsAtMostFourConnections) {
  Fixture f;
  bool four_serving = false, fifth_closed = false, other_served = false, freed_served = false;
  test_support::run_async([&]() -> awaitable<void> {
    (void)co_await f.set(true, 60);
    std::vector<tcp::socket> clients;
    for (int i = 0; i < 4; ++i)
      clients.push_back(co_await f.connect_transfer(2));
    four_serving = co_await f.until([&] { return f.serving == 4; });
    // Redialling changes nothing. A fifth that were served would be held open: the session must
    // close it by itself, so the reads run beside the test and are waited for as a state.
    std::vector<tcp::socket> fifths;
    fifths.reserve(3);
    auto closes = std::make_shared<Closes>();
    for (int i = 0; i < 3; ++i) {
      fifths.push_back(co_await f.connect_transfer(2));
      asio::co_spawn(co_await asio::this_coro::executor, watch_close(fifths.back(), closes),
                     asio::detached);
    }
    fifth_closed = co_await f.until([&] { return closes->silently == 3; });

    clients.push_back(co_await f.connect_transfer(3));
    other_served = co_await f.until([&] { return f.serving == 5; });

    f.release.notify_one();  // the oldest of the first address's connections finishes
    (void)co_await f.until([&] { return f.served == 1; });
    co_await sleep_for(50ms);  // and is collected
    clients.push_back(co_await f.connect_transfer(2));
    freed_served = co_await f.until([&] { return f.serving == 5 && f.served == 1; });
    (void)co_await f.set(false);
    // The stop closed whatever was still open: every read ends while its socket is alive.
    (void)co_await f.until([&] { return closes->ended == 3; });
  });
  EXPECT_TRUE(four_serving);
  EXPECT_TRUE(fifth_closed);
  EXPECT_TRUE(other_served);
  EXPECT_TRUE(freed_served);
}

// Paired devices dial the port they last reached; without discovery nothing tells them of
// another. A new session listens there again while it is free, also after a restart.
TEST(SharingSession, ANewSessionListensOnTheLastSessionsPortWhileItIsFree) {
  std::uint16_t first = 0, again = 0, after_restart = 0, elsewhere = 0, stored = 0;
  {
    Fixture f;
    test_support::run_async([&]() -> awaitable<void> {
      (void)co_await f.set(true, 60);
      first = f.port();
      // A connection served and closed leaves the port in TIME_WAIT.
      auto client = co_await f.connect_transfer();
      (void)co_await f.until([&] { return f.serving == 1; });
      f.release.notify_one();
      (void)co_await f.until([&] { return f.served == 1; });
      (void)co_await f.set(false);
      (void)co_await f.set(true, 60);
      again = f.port();
      (void)co_await f.set(false);
    });
    stored = f.state()->persisted.snapshot()->last_listen_port;
    // The next process of the same installation.
    auto reloaded =
        state::KeelwayState::load(f.device.dir / "data", f.device.dir / "Received", f.device.store);
    ASSERT_TRUE(reloaded) << reloaded.error().message;
    f.device.state = std::make_unique<state::KeelwayState>(std::move(*reloaded));
    test_support::run_async([&]() -> awaitable<void> {
      (void)co_await f.set(true, 60);
      after_restart = f.port();
      (void)co_await f.set(false);
    });

    // Something else took the port meanwhile: the session listens where the system says, and
    // that port is the one kept from now on.
    asio::io_context context;
    tcp::acceptor squatter(context, tcp::endpoint(asio::ip::address_v4::any(), first));
    test_support::run_async([&]() -> awaitable<void> {
      (void)co_await f.set(true, 60);
      elsewhere = f.port();
      (void)co_await f.set(false);
    });
    EXPECT_EQ(f.state()->persisted.snapshot()->last_listen_port, elsewhere);
    EXPECT_NE(f.device.dir.read("data/state.json")
                  .find("\"last_listen_port\": " + std::to_string(elsewhere)),
              std::string::npos);
  }
  EXPECT_NE(first, 0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(stored, first);
  EXPECT_EQ(after_restart, first);
  EXPECT_NE(elsewhere, 0);
  EXPECT_NE(elsewhere, first);
}

TEST(SharingSession, ARestartTearsTheOldSessionDownFirst) {
  Fixture f;
  std::uint16_t first_port = 0, second_port = 0;
  std::uint64_t first_generation = 0, second_generation = 0;
  test_support::run_async([&]() -> awaitable<void> {
    auto first = co_await f.set(true, 60);
    first_port = f.port();
    first_generation = first->generation;
    // Expire it from outside; the next start must wait for the old teardown.
    f.state()->network_safety.disable("test");
    auto second = co_await f.set(true, 60);
    second_port = f.port();
    second_generation = second->generation;
    (void)co_await f.set(false);
  });
  EXPECT_NE(second_port, 0);
  EXPECT_GT(second_generation, first_generation + 1);
  const auto lines = f.journal.lines();
  const auto shut = std::find(lines.begin(), lines.end(), "discovery shut down");
  const auto restarted = std::find(shut, lines.end(), "discovery started");
  EXPECT_NE(shut, lines.end());
  EXPECT_NE(restarted, lines.end());  // the second start came after the first teardown
  (void)first_port;
}

}  // namespace
}  // namespace halcyonbay::network

namespace halcyonbay::network {
namespace {

TEST(SharingSession, RunsOnTheMultiThreadedRuntime) {
  Fixture f;
  platform::async::Runtime runtime;
  auto run = [&](bool enabled) {
    auto wrapped = [&f, enabled]() -> awaitable<std::optional<Result<safety::NetworkStatus>>> {
      co_return co_await f.set(enabled);
    };
    return *asio::co_spawn(runtime.executor(), wrapped(), asio::use_future).get();
  };
  auto on = run(true);
  ASSERT_TRUE(on.ok());
  asio::io_context client_context;
  tcp::socket client(client_context);
  client.connect(tcp::endpoint(asio::ip::address_v4::loopback(), f.port()));
  asio::write(client, asio::buffer(TRANSFER_TAG));
  for (int i = 0; i < 6000 && f.serving != 1; ++i)  // a minute at most: a bound on a hang
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(f.serving, 1);
  auto off = run(false);
  ASSERT_TRUE(off.ok());
  std::array<char, 4> buffer{};
  std::error_code error;
  EXPECT_EQ(asio::read(client, asio::buffer(buffer), error), 0u);
  EXPECT_EQ(error, asio::error::eof);
  EXPECT_EQ(f.port(), 0);
}

}  // namespace
}  // namespace halcyonbay::network
