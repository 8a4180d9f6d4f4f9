// Pairing two devices through their own commands over loopback: a code on one, pair_with_device
// on the other, both users confirming the same verification code; and the sentences a failed
// pairing answers the page with, its leading marker removed. What a single confirmation does with
// a pending pairing is shown in device_commands_test.cpp.

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <thread>

#include "common/format.hpp"
#include "lib/command_fixture.hpp"
#include "lib/dispatcher.hpp"
#include "lib/memory_app_handle.hpp"
#include "models/event_payloads.hpp"
#include "network/pairing.hpp"
#include "safety/network_safety.hpp"
#include "scheduler/markers.hpp"
#include "scheduler/testing/sharing_devices.hpp"
#include "support/run_async.hpp"

namespace halcyonbay::lib {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::error;
using testing::ok;
using testing::parsed;

// One device's page: its application handle and dispatcher.
struct Page {
  Page(const state::KeelwayState& state, platform::async::Runtime& runtime)
      : dispatcher(CommandContext{state, &app, &runtime}) {}

  Answer call(std::string_view name, std::string args = "{}") {
    return testing::call_on(dispatcher, name, std::move(args));
  }

  MemoryAppHandle app;
  CommandDispatcher dispatcher;
};

// Accepts connections on loopback and closes each at once, until it goes.
class HangingUpListener {
 public:
  HangingUpListener() {
    accept_next();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~HangingUpListener() {
    io_.stop();
    thread_.join();
  }
  std::string address() const { return format("127.0.0.1:{}", acceptor_.local_endpoint().port()); }

 private:
  void accept_next() {
    acceptor_.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
      if (error) return;
      socket.close();
      accept_next();
    });
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_, {asio::ip::address_v4::loopback(), 0}};
  std::thread thread_;
};

class PairingCommands : public ::testing::Test {
 protected:
  // Both sessions on, neither device knowing the other.
  PairingCommands() {
    pair.share(pair.ana);
    pair.share(pair.ben);
  }

  std::string ben_address() const { return format("127.0.0.1:{}", pair.ben.port()); }
  Answer pair_with(const std::string& address, const std::string& code) {
    return ana.call("pair_with_device", format(R"({"address":"{}","code":"{}"})", address, code));
  }
  // What Ben's user is asked to confirm.
  std::optional<models::PairingResult> ben_asked() const {
    for (const auto& event : pair.ben.events.recorded.events()) {
      if (event.name == models::event_name::PairingConfirmationRequired)
        return *models::codec::from_json<models::PairingResult>(event.payload);
    }
    return std::nullopt;
  }
  static std::string confirmation(const models::PairingResult& pending) {
    return format(R"({"pendingId":"{}","sas":"{}"})", *pending.pending_id, *pending.sas);
  }

  scheduler::testing::SharingDevices pair;
  Page ana{pair.ana.state(), pair.runtime};
  Page ben{pair.ben.state(), pair.runtime};
};

TEST_F(PairingCommands, BothUsersConfirmTheSameCodeAndEachDeviceThenListsTheOther) {
  const auto code = parsed<models::PairingCode>(ben.call("create_pairing_code"));
  const auto pending = parsed<models::PairingResult>(pair_with(ben_address(), code.code));
  EXPECT_FALSE(pending.paired);
  EXPECT_EQ(pending.message, models::PAIRING_COMPARE_MESSAGE);
  ASSERT_TRUE(pending.pending_id && pending.sas);

  ASSERT_TRUE(pair.ben.events.wait_until([&] { return ben_asked().has_value(); }));
  const models::PairingResult asked = *ben_asked();
  EXPECT_EQ(asked.sas, pending.sas);

  const auto ben_as_paired =
      parsed<models::PairedDevice>(ana.call("confirm_pairing", confirmation(pending)));
  EXPECT_EQ(ben_as_paired.id, pair.ben_id());
  const auto ana_as_paired =
      parsed<models::PairedDevice>(ben.call("confirm_pairing", confirmation(asked)));
  EXPECT_EQ(ana_as_paired.id, pair.ana_id());
  EXPECT_EQ(ana.app.event_names(), std::vector<std::string>{"devices-changed"});

  const auto ana_lists = parsed<std::vector<models::PairedDevice>>(ana.call("get_paired_devices"));
  ASSERT_EQ(ana_lists.size(), 1u);
  EXPECT_EQ(ana_lists[0].id, pair.ben_id());
  const auto ben_lists = parsed<std::vector<models::PairedDevice>>(ben.call("get_paired_devices"));
  ASSERT_EQ(ben_lists.size(), 1u);
  EXPECT_EQ(ben_lists[0].id, pair.ana_id());

  // Each confirmation is used up.
  EXPECT_EQ(ana.call("confirm_pairing", confirmation(pending)),
            error("This pairing confirmation expired; create a fresh code and compare again"));
}

TEST_F(PairingCommands, AFailedPairingAnswersItsSentenceWithoutAMarker) {
  HangingUpListener hangs_up;
  // A listener that hangs up before answering (its gate closed) reads as a refused code, whether
  // the kernel shows the hang-up as an end, a reset or a broken pipe.
  auto raw = test_support::run_async(
      [&] { return network::pair_with(pair.ana.state(), hangs_up.address(), "123456"); });
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message, network::PAIRING_CODE_REFUSED_MESSAGE);
  EXPECT_EQ(pair_with(hangs_up.address(), "123456"),
            error(std::string(network::PAIRING_CODE_REFUSED_MESSAGE)));

  const auto code = parsed<models::PairingCode>(ben.call("create_pairing_code"));
  const std::string wrong = code.code == "000000" ? "000001" : "000000";
  EXPECT_EQ(pair_with(ben_address(), wrong),
            error(std::string(network::PAIRING_CODE_REFUSED_MESSAGE)));
  EXPECT_FALSE(ben_asked());

  pair.stop_sharing(pair.ana);
  EXPECT_EQ(pair_with(ben_address(), code.code), error(std::string(safety::SHARING_OFF_MESSAGE)));
  EXPECT_EQ(ana.call("get_paired_devices"), ok("[]"));
}

}  // namespace
}  // namespace halcyonbay::lib
