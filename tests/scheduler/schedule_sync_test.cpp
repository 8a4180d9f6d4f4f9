// Schedule synchronisation between two devices over loopback: announcements after create and on
// discovery, what the receiver stores, and how the initiator fails against peers that are away,
// silent or answer wrongly.

#include "scheduler/schedule_sync.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>

#include "common/log.hpp"
#include "network/connection_tag.hpp"
#include "network/frames.hpp"
#include "scheduler/markers.hpp"
#include "scheduler/schedule_store.hpp"
#include "scheduler/testing/schedule_fixture.hpp"
#include "scheduler/testing/sharing_devices.hpp"
#include "state/clock.hpp"
#include "transfer/connection/authenticated_session.hpp"

namespace halcyonbay::scheduler {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using testing::outgoing;

const std::string kOff(SHARING_OFF_MESSAGE);

std::vector<models::ScheduledTransfer> mirrors(const testing::SharingDevice& device) {
  std::vector<models::ScheduledTransfer> out;
  for (const auto& e : device.persisted().schedules)
    if (e.direction == "Incoming") out.push_back(e);
  return out;
}

bool logged(const log::Capture& capture, std::string_view part) {
  return capture.contains(log::Level::info, "scheduler", part);
}

struct SyncTest : ::testing::Test, testing::SharingDevices {
  SyncTest() {
    ana.device.dir.write("src/photos/a.jpg", "12345");
    ana.device.dir.write("src/photos/b.jpg", "678");
  }
  Result<models::ScheduledTransfer> schedule(std::optional<std::string> destination_id = {}) {
    NewSchedule request;
    request.paths = {(ana.device.dir / "src/photos").string()};
    request.peer_id = ben_id();
    request.due_at = state::now_unix() + 3600;
    request.remote_destination_id = std::move(destination_id);
    return create(runtime.executor(), ana.events, ana.state(), request);
  }
  log::Capture capture;
};

TEST_F(SyncTest, AScheduledSendAppearsOnThePeerWithItsResolvedDestination) {
  share();
  auto made = schedule();
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_TRUE(ben.events.wait_until([&] { return mirrors(ben).size() == 1; }));
  const auto m = mirrors(ben)[0];
  EXPECT_EQ(m.id, made->id);
  EXPECT_EQ(m.peer_id, ana_id());
  EXPECT_EQ(m.peer_name, "Ana's laptop");
  EXPECT_EQ(m.status, "Scheduled");
  EXPECT_EQ(m.detail, "Upcoming transfer from Ana's laptop");
  EXPECT_EQ(m.destination, ben.persisted().receive_folder);
  EXPECT_EQ(m.destination_name, "Default receive folder");
  EXPECT_EQ(m.remote_destination_id, "default");
  EXPECT_EQ(m.due_at, made->due_at);
  EXPECT_EQ(m.file_count, 2u);
  // The sender says so once the peer has it.
  EXPECT_TRUE(ana.events.wait_until([&] {
    auto names = ana.events.recorded.names();
    return std::count(names.begin(), names.end(), "schedules-changed") == 2;
  }));
}

TEST_F(SyncTest, DiscoveryAnnouncesPendingEntriesAgainButNeverQueuedOnes) {
  share();
  auto scheduled = outgoing("scheduled-job", ben_id(), "Scheduled");
  auto queued = outgoing("queued-job", ben_id(), "Waiting");
  queued.kind = "Queued";
  (void)ana.state()->persisted.with_write([&](state::PersistedState& s) {
    s.schedules = {queued, scheduled};
  });
  NewQueuedSend send;
  send.paths = {(ana.device.dir / "src/photos").string()};
  send.peer_id = ben_id();
  ASSERT_TRUE(enqueue(ana.events, ana.state(), send));

  auto found = paired_device_found(runtime.executor(), ana.state(), ana.events);
  found(ben_id());
  ASSERT_TRUE(ben.events.wait_until([&] { return mirrors(ben).size() == 1; }));
  EXPECT_EQ(mirrors(ben)[0].id, "scheduled-job");

  // A later discovery brings the peer up to date.
  (void)ana.state()->persisted.with_write(
      [](state::PersistedState& s) { s.schedules[1].total_bytes = 5555; });
  found(ben_id());
  ASSERT_TRUE(ben.events.wait_until([&] { return mirrors(ben)[0].total_bytes == 5555; }));
  EXPECT_EQ(mirrors(ben).size(), 1u);
  // Discovery also let the queued sends try at once.
  EXPECT_EQ(ana.persisted().schedules[0].detail,
            "Ben's desktop is online; transfer will start shortly");
}

TEST_F(SyncTest, AnAnnouncementNamingAFolderThePeerMayNotUseStoresNothing) {
  share();
  ASSERT_TRUE(schedule("someone-elses-folder"));
  ASSERT_TRUE(ben.events.wait_until([&] {
    return capture.contains(log::Level::warning, "network",
                            "Incoming connection ended: Pre-transfer checks need attention: ");
  }));
  EXPECT_TRUE(mirrors(ben).empty());
}

TEST_F(SyncTest, WithSharingOffTheAnnouncementWaitsForTheNextDiscovery) {
  share();
  stop_sharing(ana);
  auto made = schedule();
  ASSERT_TRUE(made);
  ASSERT_TRUE(ana.events.wait_until([&] {
    return logged(capture, "Schedule will sync when the paired device is online: " + kOff);
  }));
  EXPECT_EQ(ana.persisted().schedules[0].status, "Scheduled");
  EXPECT_TRUE(mirrors(ben).empty());
}

// A peer whose every connection is scripted here; Ben's identity answers the handshake.
struct ScriptedPeer {
  enum class Act { answer, close_at_once, stay_silent };
  struct Script {
    std::vector<Act> acts;        // one per connection, the last repeated
    std::string acknowledgement;  // written after a message is read, when not empty
  };

  ScriptedPeer(SyncTest& test, Script s) : ScriptedPeer(test.ben.device.state, std::move(s)) {}
  // Answers as the device whose state this is.
  ScriptedPeer(state::KeelwayState identity, Script s) : script(std::move(s)) {
    acceptor.open(tcp::v4());
    acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor.listen();
    asio::co_spawn(io, serve(this, std::move(identity)), asio::detached);
    thread = std::thread([this] { io.run(); });
  }
  ~ScriptedPeer() {
    io.stop();
    thread.join();
  }
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
  // An announcement needs no answer, so its sender may be done before this peer has read it.
  // The minute only bounds a hang.
  bool received(std::size_t count) const {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (messages < count && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    return messages == count;
  }

  static asio::awaitable<void> serve(ScriptedPeer* self, state::KeelwayState state) {
    for (;;) {
      tcp::socket socket = co_await self->acceptor.async_accept(asio::use_awaitable);
      const std::size_t n = self->connections++;
      const Act act = self->script.acts[std::min(n, self->script.acts.size() - 1)];
      if (act == Act::close_at_once) continue;
      if (act == Act::stay_silent) {
        self->silent.push_back(std::move(socket));
        continue;
      }
      auto tag = co_await network::read_tag(socket);
      if (!tag) continue;
      auto peer =
          co_await transfer::authenticated_responder(socket, state, socket.remote_endpoint());
      if (!peer) continue;
      auto message = co_await network::read_encrypted(socket, peer->transport);
      if (!message) continue;
      ++self->messages;
      if (!self->script.acknowledgement.empty()) {
        (void)co_await network::write_encrypted(
            socket, peer->transport, platform::crypto::as_bytes(self->script.acknowledgement));
      }
    }
  }

  Script script;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::vector<tcp::socket> silent;
  std::atomic<std::size_t> connections{0};
  std::atomic<std::size_t> messages{0};
  std::thread thread;
};

struct InitiatorTest : SyncTest {
  // Ana knows Ben at `port`; Ben knows Ana; only Ana's sharing is on.
  void pair_at(std::uint16_t port) {
    ASSERT_TRUE(ana.state()->network_safety.enable(60));
    ana.device.add_peer(ben.device.as_peer(format("127.0.0.1:{}", port)));
    ben.device.add_peer(ana.device.as_peer());
  }
  Status send(models::ScheduleMessage message,
              std::chrono::steady_clock::duration limit = SCHEDULE_EXCHANGE_LIMIT) {
    auto entry = outgoing("job", ben_id());
    return *run([&] { return sent(ana.state(), std::move(entry), std::move(message), limit); });
  }
  // The status travels in an optional: asio wants a default-constructible value.
  static asio::awaitable<std::optional<Status>> sent(state::KeelwayState state,
                                                     models::ScheduledTransfer entry,
                                                     models::ScheduleMessage message,
                                                     std::chrono::steady_clock::duration limit) {
    co_return co_await send_message(std::move(state), std::move(entry), std::move(message), limit);
  }
};

TEST_F(InitiatorTest, APeerThatIsAwayOrSilentGivesARetryableError) {
  std::uint16_t closed_port = 0;
  {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    closed_port = probe.local_endpoint().port();
  }
  pair_at(closed_port);
  const auto start = std::chrono::steady_clock::now();
  Status refused = send(notice_message(outgoing("job", ben_id())));
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().message,
      retryable_error(format("Could not reach 127.0.0.1:{}: Connection refused", closed_port)));
  // At once, not after waiting out the exchange's limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, SCHEDULE_EXCHANGE_LIMIT);

  ScriptedPeer silent(*this, {{ScriptedPeer::Act::stay_silent}, ""});
  (void)ana.state()->persisted.with_write([&](state::PersistedState& s) {
    s.peers.back().address = format("127.0.0.1:{}", silent.port());
  });
  Status timed_out = send(notice_message(outgoing("job", ben_id())), 300ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message, retryable_error("Schedule connection timed out"));
}

TEST_F(InitiatorTest, ACancelNeedsTheAcknowledgementOfItsOwnId) {
  struct Case {
    std::string acknowledgement;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {R"({"id":"job"})", ""},
      {R"({"id":"other-job"})", "Cancellation receipt has the wrong transfer ID"},
      {"not json", "Invalid cancellation receipt: "},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer(*this, {{ScriptedPeer::Act::answer}, c.acknowledgement});
    pair_at(peer.port());
    Status result = send(models::schedule_message::Cancel{"job"});
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().message;
    } else {
      ASSERT_FALSE(result) << c.acknowledgement;
      EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
    }
    (void)ana.state()->persisted.with_write([](state::PersistedState& s) { s.peers.clear(); });
  }
}

TEST_F(InitiatorTest, DiscoveryStopsAtTheFirstAnnouncementThatFails) {
  ScriptedPeer peer(*this, {{ScriptedPeer::Act::answer, ScriptedPeer::Act::close_at_once,
                             ScriptedPeer::Act::answer},
                            ""});
  pair_at(peer.port());
  (void)ana.state()->persisted.with_write([&](state::PersistedState& s) {
    s.schedules = {outgoing("first", ben_id()), outgoing("second", ben_id(), "Running"),
                   outgoing("third", ben_id(), "Scheduled")};
  });
  run([&]() { return sync_with_peer(ana.state(), ben_id()); });
  EXPECT_EQ(peer.connections, 2u);
  EXPECT_TRUE(peer.received(1));
  EXPECT_TRUE(logged(capture, "Could not synchronize schedule second yet: "));
}

TEST_F(InitiatorTest, AnotherKeyWhereDiscoverySawThePeerLeavesTheLastWordToItsStoredAddress) {
  network::testing::TestDevice impostor("Ben's desktop");
  impostor.add_peer(ana.device.as_peer());
  ScriptedPeer elsewhere(impostor.state, {{ScriptedPeer::Act::answer}, ""});
  ScriptedPeer ben_itself(*this, {{ScriptedPeer::Act::answer}, ""});
  pair_at(ben_itself.port());
  (void)ana.state()->discovered_devices.with_write([&](auto& devices) {
    models::DiscoveredDevice seen;
    seen.id = ben_id();
    seen.address = format("127.0.0.1:{}", elsewhere.port());
    devices[ben_id()] = seen;
  });
  Status sent = send(notice_message(outgoing("job", ben_id())));
  EXPECT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(elsewhere.connections, 1u);
  EXPECT_EQ(elsewhere.messages, 0u);
  EXPECT_TRUE(ben_itself.received(1));
}

TEST(NoticeMessage, CopiesTheEntrysAnnouncedFields) {
  auto entry = outgoing("job", "ben-id");
  entry.remote_destination_id = "photos";
  entry.remote_destination_name = "Photos";
  const auto notice = notice_message(entry);
  EXPECT_EQ(notice.id, "job");
  EXPECT_EQ(notice.destination_id, "photos");
  EXPECT_EQ(notice.destination_name, "Photos");
  EXPECT_EQ(notice.destination_path, std::nullopt);
  const std::string json = models::codec::to_json(models::ScheduleMessage(notice));
  EXPECT_NE(json.find(R"("destinationPath":null)"), std::string::npos) << json;
}

}  // namespace
}  // namespace halcyonbay::scheduler
