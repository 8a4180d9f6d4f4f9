// Strangers at many addresses hold the receiving device's connection slots, each saying the
// transfer tag and then nothing, or going as far as message 2 of the handshake, and dial again
// and again. A paired device still sends, and a new device still pairs, through the real sharing
// session: its listener, the dispatcher, the receive session and the pairing responder. Only
// discovery (there is none) and the machine's address set are stand-ins; every connection runs
// over loopback, the paired device's and the pairing's through a relay that holds each byte as a
// Wi-Fi hop would where a test says so.

#include <gtest/gtest.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "network/connection_progress.hpp"
#include "network/connection_tag.hpp"
#include "network/pairing.hpp"
#include "network/pairing_code.hpp"
#include "network/sharing_session.hpp"
#include "platform/async/runtime.hpp"
#include "support/delaying_proxy.hpp"
#include "support/device_states.hpp"
#include "support/loopback_sharing.hpp"
#include "support/peer_process.hpp"
#include "support/recording_event_sink.hpp"
#include "support/temp_dir.hpp"
#include "transfer/sender/send_job.hpp"

namespace halcyonbay::transfer {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;
using test_support::send_one;
using test_support::share;

struct Crowd {
  std::atomic<bool> stopped{false};
  std::atomic<std::uint64_t> dialled{0};
};

// Keeps one connection from `from` open at `target` after the transfer tag, and dials again
// (after `breath`) whenever the listener closes it, until the crowd stops or it has dialled
// `at_most` times.
asio::awaitable<void> hold_a_slot(asio::ip::address_v4 from, tcp::endpoint target,
                                  std::shared_ptr<Crowd> crowd,
                                  std::chrono::milliseconds breath = 20ms,
                                  std::uint64_t at_most = UINT64_MAX) {
  auto executor = co_await asio::this_coro::executor;
  for (std::uint64_t dials = 0; dials < at_most && !crowd->stopped; ++dials) {
    tcp::socket socket(executor);
    std::error_code error;
    socket.open(tcp::v4(), error);
    if (!error) socket.bind(tcp::endpoint(from, 0), error);
    if (!error) {
      co_await socket.async_connect(target, asio::redirect_error(asio::use_awaitable, error));
    }
    if (!error) {
      ++crowd->dialled;
      co_await asio::async_write(socket, asio::buffer(network::TRANSFER_TAG),
                                 asio::redirect_error(asio::use_awaitable, error));
      std::array<char, 1> byte{};
      co_await socket.async_read_some(asio::buffer(byte),
                                      asio::redirect_error(asio::use_awaitable, error));
    }
    if (breath > 0ms) {
      asio::steady_timer pause(executor, breath);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
    }
  }
}

asio::awaitable<std::optional<Result<models::PairingResult>>> pair(state::KeelwayState state,
                                                                   std::string address,
                                                                   std::string code) {
  co_return co_await network::pair_with(std::move(state), std::move(address), std::move(code));
}

// Ben shares as the application does, with no DNS-SD daemon and a steady address set; Ana is
// paired with him and knows where he listens, Cleo is not.
class CrowdedListener : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::pair(ana, ben);
    ben_events.on_emit_payload(
        [this](std::string_view, const std::string& payload) { note_strangers(payload); });
    auto on = asio::co_spawn(runtime.executor(), share(*ben.state, ben_events, true, services),
                             asio::use_future)
                  .get();
    ASSERT_TRUE(on && *on) << (on ? on->error().message : "");
    port = *(*ben.state)->listen_port.snapshot();
    listener = tcp::endpoint(asio::ip::address_v4::loopback(), port);
    ana.trust(ben.as_peer(address()));
    ASSERT_TRUE((*ana.state)->network_safety.enable(60));
    ASSERT_TRUE((*cleo.state)->network_safety.enable(60));
  }

  // Where Ana and Cleo dial Ben: his listener, or the far end of the link once they are far away.
  std::string address() const { return "127.0.0.1:" + std::to_string(far ? far->port() : port); }

  // Ana and Cleo reach Ben across a link that holds every byte 15 ms each way, a Wi-Fi round trip.
  void move_ana_and_cleo_away() {
    far = std::make_unique<test_support::DelayingProxy>(listener, 15ms);
    ana.trust(ben.as_peer(address()));
  }

  // Every address of 127.0.0.`first` onwards holds `per_address` connections, as hold_a_slot
  // does with `breath` and `at_most`; returns once `dialled` connections were made.
  void crowd_in(std::uint8_t first, int addresses, int per_address, std::uint64_t dialled,
                std::chrono::milliseconds breath, std::uint64_t at_most = UINT64_MAX) {
    for (int i = 0; i < addresses; ++i) {
      const asio::ip::address_v4 from({127, 0, 0, static_cast<std::uint8_t>(first + i)});
      for (int slot = 0; slot < per_address; ++slot) {
        holders.push_back(asio::co_spawn(asio::make_strand(crowd_runtime.executor()),
                                         hold_a_slot(from, listener, crowd, breath, at_most),
                                         asio::use_future));
      }
    }
    // A bound on a hang, not on the time the crowd may take.
    for (int i = 0; i < 60000 && crowd->dialled < dialled; ++i)
      std::this_thread::sleep_for(1ms);
    ASSERT_GE(crowd->dialled, dialled);
  }

  // Strangers dial Ben from `addresses` addresses of 127.0.0.10 onwards, `rate` times a second in
  // all, from a process of their own, each going as far as message 2; returns once as many got
  // message 2 as there are slots, and every address has dialled twice.
  void crowd_from_another_process(int addresses, int rate) {
    strangers = std::make_unique<test_support::PeerProcess>(
        std::vector<std::string>{HB_STRANGER_CROWD, std::to_string(port), "127.0.0.10",
                                 std::to_string(addresses), std::to_string(rate)});
    // A bound on a hang, not on the time the strangers may take.
    crowded = strangers->wait_for("crowd ", 60s, [&](const std::string& line) {
      return field(line, "exchanged") >= 32 && field(line, "dialled") >= 2u * addresses;
    });
    ASSERT_TRUE(crowded) << "the strangers did not get past the first exchange";
  }

  // Whether the strangers of another process go on dialling, 32 connections past the point where
  // they had crowded in (the wait is a bound on a hang).
  bool strangers_go_on() {
    const std::uint64_t then = field(*crowded, "dialled");
    return strangers
        ->wait_for("crowd ", 60s,
                   [&](const std::string& line) { return field(line, "dialled") >= then + 32; })
        .has_value();
  }

  // A number of an output line "crowd dialled=D exchanged=N" of the strangers.
  static std::uint64_t field(const std::string& line, std::string_view key) {
    return std::stoull(test_support::line_field(line, key).value_or("0"));
  }

  // How many of Ben's connection slots strangers hold: every connection he serves that does not
  // come from 127.0.0.1, where Ana and Cleo dial from.
  std::size_t held_by_strangers() {
    std::size_t held = 0;
    for (const auto& [from, progress] : network::connection_progress(*ben.state))
      held += from.address() != asio::ip::address_v4::loopback() ? 1 : 0;
    return held;
  }

  // At an event of Ben's receive of one of Ana's sends (its job "crowded-job-N"): the most slots
  // strangers held at once so far while Ben served that send, her connection among his.
  void note_strangers(const std::string& payload) {
    constexpr std::string_view kJob = "crowded-job-";
    const auto at = payload.find(kJob);
    if (at == std::string::npos) return;
    const std::size_t send = static_cast<std::size_t>(payload[at + kJob.size()] - '0');
    if (send >= most_held_while_sending.size()) return;
    const std::size_t held = held_by_strangers();
    std::size_t before = most_held_while_sending[send];
    while (held > before && !most_held_while_sending[send].compare_exchange_weak(before, held)) {
    }
  }

  // Ana sends ten files to Ben, one after another; answers how many completed, and the first
  // failure. Which of them completed goes to `completed_sends`.
  std::pair<int, std::string> send_ten() {
    test_support::TempDir source("source");
    int sent = 0;
    std::string first_failure;
    completed_sends.clear();
    for (int i = 0; i < 10; ++i) {
      const std::string name = "note-" + std::to_string(i) + ".txt";
      source.write(name, "sent while the crowd waits " + std::to_string(i));
      auto result =
          asio::co_spawn(runtime.executor(),
                         send_one(runtime, ana_events, *ana.state, ben.identity().device_id,
                                  (source / name).string(), "crowded-job-" + std::to_string(i)),
                         asio::use_future)
              .get();
      if (*result) {
        ++sent;
        completed_sends.push_back(static_cast<std::size_t>(i));
      } else if (first_failure.empty()) {
        first_failure = result->error().message;
      }
    }
    return {sent, first_failure};
  }

  // The crowd was no stand-in: while Ben received each of Ana's sends that completed, strangers
  // held every slot but the one her connection took and one that may have been changing hands,
  // so that her connection got in only by pushing a stranger's out.
  void expect_strangers_held_the_slots_while_sending() {
    const std::size_t every_other = services.max_connections - 2;
    for (const std::size_t send : completed_sends)
      EXPECT_GE(most_held_while_sending[send].load(), every_other) << "during send " << send;
  }

  // Cleo pairs with Ben by the code Ben offers.
  Result<models::PairingResult> pair_cleo() {
    auto code = network::create_pairing_code(*ben.state);
    if (!code) return code.take_error();
    auto paired = asio::co_spawn(runtime.executor(), pair(*cleo.state, address(), code->code),
                                 asio::use_future)
                      .get();
    return std::move(*paired);
  }

  // How many pairings Ben holds for the user to confirm. He records one just after his answer has
  // gone out, so Cleo may hold hers a moment before: wait for his (the bound is on a hang).
  std::size_t bens_pending_pairings() {
    for (int i = 0; i < 60000 && (*ben.state)->pending_pairings.snapshot()->empty(); ++i)
      std::this_thread::sleep_for(1ms);
    return (*ben.state)->pending_pairings.snapshot()->size();
  }

  // Cleo pairs with Ben through the crowd, and Ben holds her pairing for the user to confirm.
  void expect_cleo_pairs() {
    auto paired = pair_cleo();
    ASSERT_TRUE(paired) << paired.error().message;
    EXPECT_TRUE(paired->sas.has_value());
    EXPECT_EQ(bens_pending_pairings(), 1u);
  }

  // Stops the crowd and the session, and waits for every holder to end.
  void TearDown() override {
    crowd->stopped = true;
    auto off = asio::co_spawn(runtime.executor(), share(*ben.state, ben_events, false, services),
                              asio::use_future)
                   .get();
    EXPECT_TRUE(off && *off);
    for (auto& holder : holders)
      holder.get();
  }

  platform::async::Runtime runtime{{.workers = 2, .blocking_threads = 4}};
  // The strangers' own machines.
  platform::async::Runtime crowd_runtime{{.workers = 2, .blocking_threads = 1}};
  test_support::Device ana{"ana"}, ben{"ben"}, cleo{"cleo"};
  ::test_support::RecordingEventSink ana_events, ben_events, cleo_events;
  network::SessionServices services = test_support::loopback_sharing_services();
  std::uint16_t port = 0;
  tcp::endpoint listener;
  std::shared_ptr<Crowd> crowd = std::make_shared<Crowd>();
  std::vector<std::future<void>> holders;
  std::unique_ptr<test_support::DelayingProxy> far;
  std::unique_ptr<test_support::PeerProcess> strangers;
  std::optional<std::string> crowded;  // the strangers' line once they had crowded in
  // By send of send_ten, what note_strangers saw.
  std::array<std::atomic<std::size_t>, 10> most_held_while_sending{};
  std::vector<std::size_t> completed_sends;  // of send_ten
};

TEST_F(CrowdedListener, SixteenAddressesHoldingSlotsLockOutNeitherAPairedDeviceNorAPairing) {
  // Sixteen addresses, four connections each: twice the slots there are. Every slot is held
  // before the paired device comes.
  ASSERT_NO_FATAL_FAILURE(crowd_in(10, 16, 4, 64, 20ms));

  const auto [sent, first_failure] = send_ten();
  EXPECT_EQ(sent, 10) << "first failure: " << first_failure;
  expect_strangers_held_the_slots_while_sending();

  ASSERT_NO_FATAL_FAILURE(expect_cleo_pairs());

  // A stranger pushed out dials again after its breath, which a busy machine may not have given it
  // yet (the bound is on a hang).
  for (int i = 0; i < 60000 && crowd->dialled <= 64u; ++i)
    std::this_thread::sleep_for(1ms);
  EXPECT_GT(crowd->dialled, 64u) << "the crowd was closed and dialled again";
}

// Forty addresses, one connection each, more than there are slots, and each dials again the
// moment it is closed: newcomers push out strangers' connections that have proven nothing, never
// a pairing's or a paired device's on its way in.
TEST_F(CrowdedListener, FortyAddressesChurningLockOutNeitherAPairingNorPairedSends) {
  // Each stops by itself after this many connections, long after the test needs them.
  constexpr std::uint64_t kDialsEach = 20000;
  ASSERT_NO_FATAL_FAILURE(crowd_in(10, 40, 1, 80, 0ms, kDialsEach));

  ASSERT_NO_FATAL_FAILURE(expect_cleo_pairs());

  const auto [sent, first_failure] = send_ten();
  EXPECT_GE(sent, 9) << "first failure: " << first_failure;
  expect_strangers_held_the_slots_while_sending();
  EXPECT_LT(crowd->dialled, 40 * kDialsEach) << "the crowd churned to the end";
}

// Twelve addresses dial sixty times a second in all, from a process of their own, and each
// connection goes as far as a stranger can: the transfer tag, message 1, message 2 read, then
// silence. A paired device proves itself one round trip after message 2, a pairing by its code;
// neither is kept out.
TEST_F(CrowdedListener, TwelveAddressesPastTheFirstExchangeLockOutNeitherPairedSendsNorAPairing) {
  ASSERT_NO_FATAL_FAILURE(crowd_from_another_process(12, 60));

  const auto [sent, first_failure] = send_ten();
  EXPECT_GE(sent, 9) << "first failure: " << first_failure;
  expect_strangers_held_the_slots_while_sending();

  ASSERT_NO_FATAL_FAILURE(expect_cleo_pairs());

  EXPECT_TRUE(strangers_go_on()) << "the strangers stopped dialling";
}

// Ana and Cleo are a Wi-Fi hop away, 15 ms each way, so 45 ms pass between Ben's accepting their
// connection and its proving who is there, while strangers crowd his slots: from twelve addresses
// at sixty dials a second, from forty that say nothing after the tag and dial again the moment
// they are closed, and from many addresses at a thousand dials a second, each going as far as
// message 2. Ana's single-attempt sends get in, and so does Cleo's pairing.
struct FarCase {
  std::string name;
  int addresses;
  int rate;  // dials a second from another process; 0: silent, dialling again when closed
};

void PrintTo(const FarCase& c, std::ostream* out) {
  *out << c.name;
}

class CrowdedListenerFar : public CrowdedListener, public ::testing::WithParamInterface<FarCase> {};

TEST_P(CrowdedListenerFar, KeepsOutNeitherPairedSendsNorAPairing) {
  const FarCase& c = GetParam();
  move_ana_and_cleo_away();
  if (c.rate == 0) {
    // Each stops by itself after this many connections, long after the test needs them.
    constexpr std::uint64_t kDialsEach = 20000;
    ASSERT_NO_FATAL_FAILURE(crowd_in(10, c.addresses, 1, 2 * c.addresses, 0ms, kDialsEach));
  } else {
    ASSERT_NO_FATAL_FAILURE(crowd_from_another_process(c.addresses, c.rate));
  }
  const std::uint64_t dialled_before = crowd->dialled;

  const auto [sent, first_failure] = send_ten();
  EXPECT_GE(sent, 9) << "first failure: " << first_failure;
  expect_strangers_held_the_slots_while_sending();

  ASSERT_NO_FATAL_FAILURE(expect_cleo_pairs());

  if (strangers) {
    EXPECT_TRUE(strangers_go_on()) << "the strangers stopped dialling";
  } else {
    // A bound on a hang, not on the time the crowd may take.
    for (int i = 0; i < 60000 && crowd->dialled <= dialled_before; ++i)
      std::this_thread::sleep_for(1ms);
    EXPECT_GT(crowd->dialled, dialled_before) << "the crowd was closed and dialled again";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Strangers, CrowdedListenerFar,
    ::testing::Values(FarCase{"TwelveAddressesSixtyDialsASecond", 12, 60},
                      FarCase{"FortySilentAddresses", 40, 0},
                      FarCase{"ThirtyTwoAddressesAThousandDialsASecond", 32, 1000},
                      FarCase{"SixtyFourAddressesAThousandDialsASecond", 64, 1000},
                      FarCase{"HundredTwentyEightAddressesAThousandDialsASecond", 128, 1000}),
    [](const ::testing::TestParamInfo<FarCase>& info) { return info.param.name; });

}  // namespace
}  // namespace halcyonbay::transfer
