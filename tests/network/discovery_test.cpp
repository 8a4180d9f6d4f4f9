#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "models/command_results.hpp"
#include "network/discovery_token.hpp"
#include "network/mdns.hpp"
#include "network/mdns_announcement.hpp"
#include "platform/dnssd/memory_network.hpp"
#include "support/recording_event_sink.hpp"
#include "testing/test_device.hpp"

namespace halcyonbay::network {
namespace {

using platform::dnssd::MemoryNetwork;
using platform::dnssd::ServiceRecord;
using testing::TestDevice;
using Devices = std::map<std::string, models::DiscoveredDevice>;

// Waits for the browse thread to make `done` true; the minute only bounds a hang.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A little longer than the browse thread needs to act on what it was sent.
void settle() {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// Holds the browse thread as each notice arrives, until the test lets that notice on. A notice
// held for a minute goes on by itself, so that a failing test ends rather than hangs.
class NoticeGate {
 public:
  void arrive() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return passed_ < allowed_; });
    ++passed_;
  }
  void let_through(int count = 1) {
    {
      std::lock_guard lock(mutex_);
      allowed_ += count;
    }
    changed_.notify_all();
  }
  // Waits until `count` notices have arrived in all; the minute only bounds a hang.
  bool wait_for_arrivals(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  int allowed_ = 0;
  int passed_ = 0;
};

// One device on the in-memory network, with sharing on.
struct Node {
  explicit Node(std::string name, platform::host::Ipv4Address address)
      : device(std::move(name)), address(address) {
    device.enable_sharing();
  }

  DiscoveryEnvironment environment(const std::shared_ptr<MemoryNetwork>& network) {
    DiscoveryEnvironment environment;
    environment.make_responder = [network]() -> platform::dnssd::ResponderResult {
      return network->responder();
    };
    environment.local_addresses = [address = address]() {
      return Result<std::vector<platform::host::Ipv4Address>>(
          std::vector<platform::host::Ipv4Address>{address});
    };
    environment.on_paired_device_found = [this](const std::string& id) {
      std::lock_guard lock(mutex);
      found.push_back(id);
    };
    environment.on_notice = on_notice;
    return environment;
  }

  std::unique_ptr<Discovery> start(const std::shared_ptr<MemoryNetwork>& network,
                                   std::uint16_t port) {
    auto started =
        start_mdns(device.state, events, port, device.state->network_safety.status().generation,
                   environment(network));
    if (!started) throw std::runtime_error(started.error().message);
    return std::move(started).value();
  }

  Devices devices() const {
    return TestDevice::require(device.state->discovered_devices.snapshot());
  }
  std::vector<std::string> found_peers() {
    std::lock_guard lock(mutex);
    return found;
  }

  TestDevice device;
  platform::host::Ipv4Address address;
  ::test_support::RecordingEventSink events;
  std::mutex mutex;
  std::vector<std::string> found;
  NoticeArrived on_notice;
};

class DiscoveryTest : public ::testing::Test {
 protected:
  // Registers a hand-made service on the network, as a foreign or misbehaving announcer would.
  std::unique_ptr<platform::dnssd::Responder> announce(ServiceRecord service) {
    auto responder = network->responder();
    auto registered = responder->register_service(service);
    EXPECT_TRUE(registered) << registered.error().message;
    return responder;
  }

  // The service a device with session `session` would announce carrying `entries`.
  static ServiceRecord service_of(std::string session, std::vector<std::string> entries = {}) {
    return announcement(session, {{{10, 0, 0, 5}}}, 4321, entries);
  }

  std::shared_ptr<MemoryNetwork> network = MemoryNetwork::create();
  Node ana{"Ana's laptop", {{192, 168, 1, 20}}};
  Node ben{"Ben's desktop", {{192, 168, 1, 30}}};
};

TEST_F(DiscoveryTest, AnUnpairedDeviceIsListedAnonymouslyUnderItsSessionIdentifier) {
  auto ana_discovery = ana.start(network, 40001);
  auto ben_discovery = ben.start(network, 40002);
  ASSERT_TRUE(eventually([&] { return ana.devices().size() == 1; }));

  const auto device = ana.devices().begin()->second;
  EXPECT_EQ(device.id, ben_discovery->session_id());
  EXPECT_EQ(device.display_name, "Nearby Halcyonbay device");
  EXPECT_EQ(device.os, "Identity shown after secure pairing");
  EXPECT_EQ(device.address, "192.168.1.30:40002");
  EXPECT_EQ(device.fingerprint, "");
  EXPECT_GT(device.last_seen, 0);
  // The browse tells the page once the listing holds the device, so the notice comes after it.
  ASSERT_TRUE(eventually([&] { return !ana.events.names().empty(); }));
  EXPECT_EQ(ana.events.names(), std::vector<std::string>{"devices-changed"});
  EXPECT_TRUE(ana.found_peers().empty());
  settle();
  EXPECT_EQ(ana.devices().size(), 1u) << "its own announcement is never listed";
}

TEST_F(DiscoveryTest, APairedDeviceIsRecognisedByItsTokenAndWoken) {
  ana.device.add_peer(ben.device.as_peer());
  ben.device.add_peer(ana.device.as_peer());
  auto ben_discovery = ben.start(network, 40002);
  auto ana_discovery = ana.start(network, 40001);

  const std::string ben_id = ben.device.identity().device_id;
  ASSERT_TRUE(eventually([&] { return ana.devices().contains(ben_id); }));
  const auto seen = ana.devices().at(ben_id);
  EXPECT_EQ(seen.display_name, "Ben's desktop");
  EXPECT_EQ(seen.os, "linux");
  EXPECT_EQ(seen.address, "192.168.1.30:40002");
  EXPECT_EQ(seen.fingerprint, "");
  // The wake follows the listing on the browse thread.
  ASSERT_TRUE(eventually([&] { return !ana.found_peers().empty(); }));
  EXPECT_EQ(ana.found_peers(), std::vector<std::string>{ben_id});

  const std::string ana_id = ana.device.identity().device_id;
  ASSERT_TRUE(eventually([&] { return ben.devices().contains(ana_id); }));
  EXPECT_EQ(ben.devices().at(ana_id).display_name, "Ana's laptop");
}

TEST_F(DiscoveryTest, ADisabledPeerIsListedAsANearbyDevice) {
  auto ben_record = ben.device.as_peer();
  ben_record.enabled = false;
  ana.device.add_peer(ben_record);
  ben.device.add_peer(ana.device.as_peer());
  auto ben_discovery = ben.start(network, 40002);
  auto ana_discovery = ana.start(network, 40001);
  ASSERT_TRUE(eventually([&] { return ana.devices().size() == 1; }));
  EXPECT_EQ(ana.devices().begin()->first, ben_discovery->session_id());
  EXPECT_TRUE(ana.found_peers().empty());
}

TEST_F(DiscoveryTest, AnnouncementsThatCannotBeUsedAreIgnored) {
  ana.device.add_peer(ben.device.as_peer());
  auto ana_discovery = ana.start(network, 40001);
  const std::string ben_session = "0badc0de0badc0de0badc0de0badc0de";
  const std::string ben_token =
      *discovery_token(ana.device.identity(), ben.device.as_peer(), ben_session);
  const std::string ben_id = ben.device.identity().device_id;

  std::vector<std::unique_ptr<platform::dnssd::Responder>> announcers;
  {  // No "session" at all.
    ServiceRecord service = service_of(ben_session, {ben_token});
    service.txt.erase(service.txt.begin() + 1);
    service.instance_name = "Halcyonbay-nosess";
    announcers.push_back(announce(service));
  }
  for (std::string session : {ben_id, std::string("0BADC0DE0BADC0DE0BADC0DE0BADC0DE"),
                              std::string("0badc0de"), std::string(32, 'z')}) {
    // A session value that is not an identifier, in particular a paired device's id, would take
    // that device's entry and the address it is dialled at.
    ServiceRecord service = service_of(ben_session);
    service.txt[1].second = session;
    service.instance_name = "Halcyonbay-" + session.substr(0, 8);
    announcers.push_back(announce(service));
  }
  {  // Only IPv6 addresses.
    ServiceRecord service = service_of("1111111111111111111111111111111a", {ben_token});
    service.addresses = {asio::ip::make_address("fe80::1")};
    announcers.push_back(announce(service));
  }
  {  // The own session's echo.
    ServiceRecord service = service_of(ana_discovery->session_id());
    service.instance_name = "Halcyonbay-echo01";
    announcers.push_back(announce(service));
  }
  settle();
  EXPECT_TRUE(ana.devices().empty());
  EXPECT_TRUE(ana.events.names().empty());
  EXPECT_TRUE(ana.found_peers().empty());

  // Removals of services never listed change nothing and tell nobody.
  announcers.clear();
  settle();
  EXPECT_TRUE(ana.events.names().empty());
}

TEST_F(DiscoveryTest, TokensAreReadFromP0ToP15Only) {
  ana.device.add_peer(ben.device.as_peer());
  auto ana_discovery = ana.start(network, 40001);
  // The same announcement with Ben's token as its 17th and as its 16th entry.
  auto with_token_at = [&](std::string session, std::size_t index) {
    std::vector<std::string> entries(17, std::string(32, '0'));
    entries[index] = *discovery_token(ana.device.identity(), ben.device.as_peer(), session);
    return service_of(session, entries);
  };
  const std::string beyond = "22222222222222222222222222222222";
  auto first = announce(with_token_at(beyond, 16));
  ASSERT_TRUE(eventually([&] { return ana.devices().contains(beyond); }));

  auto second = announce(with_token_at("33333333333333333333333333333333", 15));
  const std::string ben_id = ben.device.identity().device_id;
  ASSERT_TRUE(eventually([&] { return ana.devices().contains(ben_id); }));
}

TEST_F(DiscoveryTest, ADeviceStaysListedUntilTheLastOfItsServicesIsRemoved) {
  ana.device.add_peer(ben.device.as_peer());
  ben.device.add_peer(ana.device.as_peer());
  auto ana_discovery = ana.start(network, 40001);
  const std::string ben_id = ben.device.identity().device_id;

  // Ben's session restarts: the new announcement arrives before the old one is withdrawn.
  auto ben_first = ben.start(network, 40002);
  ASSERT_TRUE(eventually([&] { return ana.devices().contains(ben_id); }));
  auto ben_second = ben.start(network, 40003);
  ASSERT_TRUE(eventually([&] { return ana.devices().at(ben_id).address == "192.168.1.30:40003"; }));

  ben_first->shutdown();
  settle();
  ASSERT_TRUE(ana.devices().contains(ben_id)) << "the restarted session still announces Ben";
  EXPECT_EQ(ana.devices().at(ben_id).address, "192.168.1.30:40003");

  const auto events_before = ana.events.names().size();
  ben_second->shutdown();
  ASSERT_TRUE(eventually([&] { return ana.devices().empty(); }));
  ASSERT_TRUE(eventually([&] { return ana.events.names().size() == events_before + 1; }));
  EXPECT_EQ(ana.events.names().back(), "devices-changed");
}

TEST_F(DiscoveryTest, TheBrowseEndsWithItsSharingSession) {
  auto ana_discovery = ana.start(network, 40001);
  ana.device.state->network_safety.disable("Network sharing is off.");
  ana.device.enable_sharing();
  auto ben_discovery = ben.start(network, 40002);
  settle();
  EXPECT_TRUE(ana.devices().empty()) << "a browse of an earlier session lists nothing";
  const auto started = std::chrono::steady_clock::now();
  ana_discovery->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "a hang";
}

// A browse may outlive its session: the session's end abandons a discovery shutdown that does not
// answer, and a browse waiting for a notice sees its session's end only after that notice. What it
// sees then lists nothing, whether the end already cleared the list or the next session began.
TEST_F(DiscoveryTest, ANoticeThatArrivesAsTheSessionEndsListsNothing) {
  struct Case {
    const char* name;
    bool next_session_begins;
  };
  for (const Case& c : {Case{"sharing turned off", false}, Case{"the next session on", true}}) {
    SCOPED_TRACE(c.name);
    Node ana{"Ana's laptop", {{192, 168, 1, 20}}};  // fresh for each case
    Node ben{"Ben's desktop", {{192, 168, 1, 30}}};
    ana.device.add_peer(ben.device.as_peer());
    ben.device.add_peer(ana.device.as_peer());
    NoticeGate gate;
    ana.on_notice = [&] { gate.arrive(); };
    auto ana_discovery = ana.start(network, 40001);
    gate.let_through();  // Ana's own announcement
    auto ben_discovery = ben.start(network, 40002);
    ASSERT_TRUE(gate.wait_for_arrivals(2));

    // The session ends as a session's end does: sharing off, then the list cleared.
    auto& safety = ana.device.state->network_safety;
    safety.disable("Network sharing is off.");
    ASSERT_TRUE(ana.device.state->discovered_devices.with_write([](Devices& d) { d.clear(); }));
    if (c.next_session_begins) ana.device.enable_sharing();
    const auto events_before = ana.events.names().size();

    gate.let_through();
    ana_discovery->shutdown();
    EXPECT_TRUE(ana.devices().empty());
    EXPECT_EQ(ana.events.names().size(), events_before) << "nothing changed";
    EXPECT_TRUE(ana.found_peers().empty()) << "no transfer is woken for an ended session";
  }
}

// Nor does a removal a stale browse sees take away what the next session lists.
TEST_F(DiscoveryTest, ARemovalThatArrivesAfterTheSessionEndedRemovesNothing) {
  ana.device.add_peer(ben.device.as_peer());
  ben.device.add_peer(ana.device.as_peer());
  NoticeGate gate;
  ana.on_notice = [&] { gate.arrive(); };
  auto ana_discovery = ana.start(network, 40001);
  gate.let_through(2);  // Ana's own announcement and Ben's
  auto ben_discovery = ben.start(network, 40002);
  ben_discovery->shutdown();
  ASSERT_TRUE(gate.wait_for_arrivals(3));  // so Ben's announcement was handled
  const std::string ben_id = ben.device.identity().device_id;
  ASSERT_TRUE(ana.devices().contains(ben_id));

  // The session ends and the next one lists Ben, as its own browse would.
  auto& safety = ana.device.state->network_safety;
  safety.disable("Network sharing is off.");
  const Devices listed = ana.devices();
  ASSERT_TRUE(ana.device.state->discovered_devices.with_write([](Devices& d) { d.clear(); }));
  ana.device.enable_sharing();
  ASSERT_TRUE(ana.device.state->discovered_devices.with_write([&](Devices& d) { d = listed; }));

  gate.let_through();
  ana_discovery->shutdown();
  EXPECT_TRUE(ana.devices().contains(ben_id));
}

TEST_F(DiscoveryTest, StartFailuresLeaveNothingAnnounced) {
  {
    DiscoveryEnvironment environment = ana.environment(network);
    environment.local_addresses = [] {
      return Result<std::vector<platform::host::Ipv4Address>>(fail("no interfaces"));
    };
    auto started = start_mdns(ana.device.state, ana.events, 40001, 1, environment);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "No usable local network address was found");
  }
  network->fail_next_registration("Local name collision");
  auto started = start_mdns(ana.device.state, ana.events, 40001, 1, ana.environment(network));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "Local name collision");
  EXPECT_TRUE(network->services().empty());

  auto announced = ana.start(network, 40001);
  ASSERT_EQ(network->services().size(), 1u);
  announced->shutdown();
  EXPECT_TRUE(network->services().empty());
}

// Where no DNS-SD daemon runs at all, starting succeeds with nothing announced and no browse, so
// the session can run without discovery; a daemon that is there but fails still fails the start,
// and so does a machine without a usable address.
TEST_F(DiscoveryTest, WithoutADaemonNothingIsAnnouncedAndTheStartSucceeds) {
  using platform::dnssd::ResponderError;
  auto responder_failing = [](std::string sentence, bool daemon_absent) {
    return [=]() -> platform::dnssd::ResponderResult {
      return ResponderError{fail(sentence), daemon_absent};
    };
  };
  DiscoveryEnvironment environment = ana.environment(network);
  environment.make_responder = responder_failing("Daemon not running", true);
  auto started = start_mdns(ana.device.state, ana.events, 40001, 1, environment);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(*started, nullptr);
  EXPECT_TRUE(network->services().empty());

  environment.local_addresses = [] {
    return Result<std::vector<platform::host::Ipv4Address>>(
        std::vector<platform::host::Ipv4Address>{});
  };
  started = start_mdns(ana.device.state, ana.events, 40001, 1, environment);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "No usable local network address was found");

  environment = ana.environment(network);
  environment.make_responder = responder_failing("Access denied", false);
  started = start_mdns(ana.device.state, ana.events, 40001, 1, environment);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "Access denied");
}

}  // namespace
}  // namespace halcyonbay::network
