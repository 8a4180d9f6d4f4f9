// This device, its pairings and its paired devices' settings, through the command table.

#include <gtest/gtest.h>

#include "common/format.hpp"
#include "lib/command_fixture.hpp"
#include "models/codec/codec.hpp"
#include "models/command_results.hpp"
#include "network/discovery_addresses.hpp"
#include "network/pairing_pending.hpp"
#include "network/peer_presence.hpp"
#include "safety/network_safety.hpp"
#include "state/clock.hpp"

namespace halcyonbay::lib {
namespace {

using testing::error;
using testing::ok;
using testing::parsed;

// Ben is an identity here and runs no listener. He counts as unknown until a test trusts him or
// confirms his pairing, so the tests look at this device's state, its saved file and its events.
class DeviceCommands : public testing::CommandFixture {
 protected:
  void share() { ASSERT_TRUE((*device.state)->network_safety.enable(60)); }
  // Sets the number in the state without opening a socket, which is enough for commands that
  // merely report it.
  void set_port(std::uint16_t port) {
    ASSERT_TRUE((*device.state)->listen_port.with_write([&](std::uint16_t& p) { p = port; }));
  }
  // Reads the file on disk rather than the snapshot in memory, so a check on it shows that a
  // change was saved.
  std::string saved() const { return device.dir.read("data/state.json"); }

  test_support::Device ben{"ben"};
  const std::string ben_id = ben.identity().device_id;
};

TEST_F(DeviceCommands, DeviceInfoShowsTheIdentityAndTheListenPort) {
  auto info = parsed<models::DeviceInfo>(call("get_device_info"));
  EXPECT_EQ(info.id, device.identity().device_id);
  EXPECT_EQ(info.display_name, device.identity().display_name);
  EXPECT_EQ(info.os, "linux");
  EXPECT_FALSE(info.fingerprint.empty());
  // The port reads 0 until one is set, and the next call shows the new value, so it is looked up
  // at each call.
  EXPECT_EQ(info.listen_port, 0);
  set_port(40123);
  EXPECT_EQ(parsed<models::DeviceInfo>(call("get_device_info")).listen_port, 40123);
}

TEST_F(DeviceCommands, ResetAsksForTheWordAndSharingOffThenEndsEveryPairing) {
  device.trust(ben.as_peer());
  // The word must match exactly: lower case, a space before or after it and an empty string are
  // all refused, with nothing trimmed or folded.
  for (std::string_view word : {"reset", " RESET", "RESET ", ""}) {
    EXPECT_EQ(call("reset_device_identity", format(R"({"confirmation":"{}"})", word)),
              error("Type RESET to confirm removing every paired device and pending schedule"))
        << word;
  }
  // From here the word is right, so the refusal that follows comes from sharing alone.
  share();
  EXPECT_EQ(call("reset_device_identity", R"({"confirmation":"RESET"})"),
            error("Turn network sharing off before resetting this device identity"));
  // The five refusals leave no trace: no event was sent and the pairing is intact.
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(device.peer(ben_id));

  (*device.state)->network_safety.disable("off for the test");
  // The entry holds the peer's id, its name and an expiry in Unix seconds. Ten minutes ahead, it
  // cannot lapse during the test, so its absence at the end is the work of the reset.
  ASSERT_TRUE((*device.state)->pending_destination_requests.with_write([&](auto& requests) {
    requests["bens"] = {ben_id, "Ben", state::now_unix() + 600};
  }));
  // Copied before the reset, because device.identity() gives the new identity afterwards.
  const std::string old_id = device.identity().device_id;
  auto info =
      parsed<models::DeviceInfo>(call("reset_device_identity", R"({"confirmation":"RESET"})"));
  EXPECT_NE(info.id, old_id);
  // The answer has to describe the identity now in use, not merely one that differs from the old.
  EXPECT_EQ(info.id, device.identity().device_id);
  // A single event in total, sent by the reset that succeeded.
  EXPECT_EQ(app.event_names(), std::vector<std::string>{"devices-changed"});
  EXPECT_EQ(call("get_paired_devices"), ok("[]"));
  EXPECT_EQ(call("get_identity_error"), ok("null"));
  // A request made by a device paired no more ends with its pairing.
  EXPECT_TRUE((*device.state)->pending_destination_requests.snapshot()->empty());
}

TEST_F(DeviceCommands, PairingCodesNeedSharingAndReplaceEachOther) {
  EXPECT_EQ(call("create_pairing_code"), error(std::string(safety::SHARING_OFF_MESSAGE)));
  share();
  const auto first = parsed<models::PairingCode>(call("create_pairing_code"));
  ASSERT_EQ(first.code.size(), 6u);
  // Six characters with none outside 0 to 9; a code may begin with a zero, so it is kept as text.
  EXPECT_EQ(first.code.find_first_not_of("0123456789"), std::string::npos) << first.code;
  // The clock is read again here, so some drift is allowed. A code made at 1000 expires at 1600;
  // checked at 1002 the expected value is 1602, and a difference of 2 passes.
  EXPECT_NEAR(static_cast<double>(first.expires_at), static_cast<double>(state::now_unix() + 600),
              5.0);
  const auto second = parsed<models::PairingCode>(call("create_pairing_code"));
  auto current = (*device.state)->pairing_code.snapshot();
  // Two things can be empty: the snapshot and the optional code inside it. Both are tested before
  // the code is read.
  ASSERT_TRUE(current && *current);
  // There is one slot for a code, so making the second leaves the first with nothing to match
  // against.
  EXPECT_EQ((*current)->code, second.code);
}

TEST_F(DeviceCommands, AConfirmationIsConsumedWhateverItsOutcome) {
  const std::string expired(network::PAIRING_EXPIRED_MESSAGE);
  // Stores a pairing that waits for the user's confirmation, as if the exchange with Ben had
  // already taken place.
  auto pending = network::store_pending_pairing(*device.state, ben.as_peer(), "ABCD-EFGH");
  ASSERT_TRUE(pending);
  auto confirming = [&](const std::string& id, const std::string& sas) {
    return call("confirm_pairing", format(R"({"pendingId":"{}","sas":"{}"})", id, sas));
  };
  // The comparison minds case, so the lower-case code counts as a changed one. The attempt still
  // uses up the pending pairing.
  EXPECT_EQ(confirming(*pending, "abcd-efgh"),
            error(std::string(network::PAIRING_SAS_CHANGED_MESSAGE)));
  // Now the code is right, but the entry went with the failed attempt, so the answer is that it
  // expired.
  EXPECT_EQ(confirming(*pending, "ABCD-EFGH"), error(expired));
  // Rejecting a pairing that is already gone succeeds, since the result the user wants is in
  // place.
  EXPECT_EQ(call("reject_pairing", format(R"({"pendingId":"{}"})", *pending)), ok("null"));
  EXPECT_FALSE(device.peer(ben_id));

  // A fresh entry is needed after a failed attempt; the old id cannot be tried again.
  auto again = network::store_pending_pairing(*device.state, ben.as_peer(), "ABCD-EFGH");
  ASSERT_TRUE(again);
  auto paired = parsed<models::PairedDevice>(confirming(*again, "ABCD-EFGH"));
  EXPECT_EQ(paired.id, ben_id);
  EXPECT_EQ(confirming(*again, "ABCD-EFGH"), error(expired));
  // One event for the whole test: the failed confirmations and the rejection sent none.
  EXPECT_EQ(app.event_names(), std::vector<std::string>{"devices-changed"});
  EXPECT_EQ(parsed<std::vector<models::PairedDevice>>(call("get_paired_devices")).size(), 1u);
}

TEST_F(DeviceCommands, LocalAddressesCarryTheListenPort) {
  // Builds the expectation from the same address listing the command should reflect, because the
  // addresses differ from machine to machine. If the listing fails, an empty list is expected.
  auto expected = [](std::uint16_t port) {
    std::vector<std::string> addresses;
    if (auto listed = network::local_addresses())
      for (const auto& address : *listed)
        addresses.push_back(format("{}:{}", address.to_string(), port));
    return addresses;
  };
  EXPECT_EQ(parsed<std::vector<std::string>>(call("get_local_addresses")), expected(0));
  set_port(4242);
  EXPECT_EQ(parsed<std::vector<std::string>>(call("get_local_addresses")), expected(4242));
}

TEST_F(DeviceCommands, ListsDiscoveredAndPairedDevices) {
  EXPECT_EQ(call("get_discovered_devices"), ok("[]"));
  const models::DiscoveredDevice seen{"d1", "Studio", "linux", "192.0.2.7:4000", "", 1};
  // Puts the device into the state directly, so no discovery traffic is needed. The address is
  // from a range reserved for documentation.
  ASSERT_TRUE((*device.state)->discovered_devices.with_write([&](auto& d) { d["d1"] = seen; }));
  EXPECT_EQ(parsed<std::vector<models::DiscoveredDevice>>(call("get_discovered_devices")),
            std::vector{seen});

  auto first = ben.as_peer();
  auto second = first;
  // The same details under another id count as a second device: records are told apart by id.
  second.id = "second";
  device.trust(first);
  device.trust(second);
  const auto paired = parsed<std::vector<models::PairedDevice>>(call("get_paired_devices"));
  ASSERT_EQ(paired.size(), 2u);
  // The list is expected in the order in which the devices were trusted.
  EXPECT_EQ(paired[0].id, ben_id);
  EXPECT_EQ(paired[1].id, "second");
}

// Without discovery, a device that proved itself on a connection is the only sign it is there.
TEST_F(DeviceCommands, ListsTheDevicesConnectedNowOrAMomentAgo) {
  EXPECT_EQ(call("get_connected_devices"), ok("[]"));
  // The lease marks Ben as connected for as long as it is held, so it needs a variable that
  // outlives the call below.
  auto lease = network::hold_presence(*device.state, ben_id);
  EXPECT_EQ(parsed<std::vector<std::string>>(call("get_connected_devices")), std::vector{ben_id});
  // Assigning an empty lease releases the held one. Ben is still listed right after, so a short
  // break between connections does not make him vanish.
  lease = {};
  EXPECT_EQ(parsed<std::vector<std::string>>(call("get_connected_devices")), std::vector{ben_id});
  // Clears the remembered presence at once, which spares the test from waiting for it to run out.
  network::forget_presence(*device.state);
  EXPECT_EQ(call("get_connected_devices"), ok("[]"));
}

TEST_F(DeviceCommands, ForgettingADeviceTakesItOffApprovedFoldersAndSavesEvenWhenUnknown) {
  device.trust(ben.as_peer());
  const auto folder = device.dir / "Shared";
  // Saves Ben's record through a command before he is forgotten. It also sends events, which is
  // why events_before is taken further down.
  ASSERT_TRUE(
      call("set_device_incoming_policy", format(R"({"id":"{}","policy":"block"})", ben_id)).ok);
  std::filesystem::create_directories(folder);
  // Plants Ben's id in a folder's allowed devices, next to another device's, and in a waiting
  // transfer. Forgetting him has to clear both and leave the other device alone.
  ASSERT_TRUE((*device.state)->persisted.with_write([&](state::PersistedState& s) {
    s.approved_destinations.push_back({.id = "shared",
                                       .name = "Shared",
                                       .path = folder.string(),
                                       .enabled = true,
                                       .allowed_peer_ids = {ben_id, "someone-else"},
                                       .browse_enabled = false,
                                       .created_at = 1});
    models::IncomingTransferRequest request;
    request.id = "r1";
    request.peer_id = ben_id;
    s.incoming_transfer_requests.push_back(request);
  }));
  const std::int64_t later = state::now_unix() + 600;
  // One request from Ben and one from another device, with the same expiry, so the only thing that
  // can separate them is who asked.
  ASSERT_TRUE((*device.state)->pending_destination_requests.with_write([&](auto& requests) {
    requests["bens"] = {ben_id, "Ben", later};
    requests["others"] = {"someone-else", "Someone else", later};
  }));
  const auto events_before = app.events().size();

  EXPECT_EQ(call("forget_device", format(R"({"id":"{}"})", ben_id)), ok("null"));
  // Its request for a folder ends with it; another device's waits still.
  auto requests = (*device.state)->pending_destination_requests.snapshot();
  ASSERT_TRUE(requests);
  EXPECT_FALSE(requests->contains("bens"));
  EXPECT_TRUE(requests->contains("others"));
  EXPECT_FALSE(device.peer(ben_id));
  // A copy of the whole state, so the checks below look at one moment.
  const auto state = *(*device.state)->persisted.snapshot();
  EXPECT_EQ(state.approved_destinations[0].allowed_peer_ids,
            std::vector<std::string>{"someone-else"});
  EXPECT_TRUE(state.incoming_transfer_requests.empty());
  // Searches the whole file for the id, which also covers places the checks above do not name.
  EXPECT_EQ(saved().find(ben_id), std::string::npos);
  // Forgetting answers its caller and sends no event, unlike a reset or a confirmed pairing.
  EXPECT_EQ(app.events().size(), events_before);

  // With the file gone, finding it again shows that the command saves even when it had no device
  // to remove.
  std::filesystem::remove(device.state_file());
  EXPECT_EQ(call("forget_device", R"({"id":"never-paired"})"), ok("null"));
  EXPECT_TRUE(std::filesystem::exists(device.state_file()));
}

TEST_F(DeviceCommands, IncomingPolicyAndConnectionSettingsSaveAndTellThePage) {
  device.trust(ben.as_peer());
  EXPECT_EQ(call("set_device_incoming_policy",
                 format(R"({"id":"{}","policy":"ask-every-time"})", ben_id)),
            ok("null"));
  // The order matters to this check: the event about the policy comes before the general one.
  EXPECT_EQ(app.event_names(),
            (std::vector<std::string>{"incoming-policy-changed", "devices-changed"}));
  EXPECT_EQ(device.peer(ben_id)->incoming_policy, models::IncomingPolicy::AskEveryTime);

  // `folder` goes into the JSON unquoted, so callers pass null bare and an id with its quotes, as
  // in R"("default")".
  const auto configure = [&](std::string_view mode, std::string_view policy,
                             std::string_view folder, bool access) {
    return format(R"({"id":"{}","connectionMode":"{}","incomingPolicy":"{}",)"
                  R"("receiveDestinationId":{},"allowFolderAccess":{}})",
                  ben_id, mode, policy, folder, access ? "true" : "false");
  };
  // A send-only connection never receives: its policy becomes "block", whatever was asked.
  EXPECT_EQ(
      call("configure_device_connection", configure("send-only", "always-allow", "null", true)),
      ok("null"));
  auto peer = *device.peer(ben_id);
  EXPECT_EQ(peer.connection_mode, models::ConnectionMode::SendOnly);
  EXPECT_EQ(peer.incoming_policy, models::IncomingPolicy::Block);
  // Folder access was asked for as true and stored as false: along with the policy, a send-only
  // connection overrides it.
  EXPECT_FALSE(peer.allow_folder_access);
  EXPECT_EQ(app.event_names().back(), "devices-changed");

  const auto events_before = app.events().size();
  EXPECT_EQ(call("configure_device_connection",
                 configure("both", "always-allow", R"("gone-folder")", false)),
            error("That receiving folder is no longer approved"));
  // Leaves receiveDestinationId out altogether. The answer is about the device, so the field may
  // be absent without failing the parse.
  EXPECT_EQ(call("configure_device_connection",
                 format(R"({"id":"nobody","connectionMode":"both","incomingPolicy":"block",)"
                        R"("allowFolderAccess":false})")),
            error("That paired device no longer exists"));
  // Neither refusal told the page of a change.
  EXPECT_EQ(app.events().size(), events_before);

  EXPECT_EQ(
      call("configure_device_connection", configure("both", "always-allow", R"("default")", true)),
      ok("null"));
  peer = *device.peer(ben_id);
  EXPECT_EQ(peer.incoming_policy, models::IncomingPolicy::AlwaysAllow);
  // Choosing "default" is stored as no folder at all, so an empty field means the receive folder.
  EXPECT_EQ(peer.receive_destination_id, std::nullopt);
  EXPECT_TRUE(peer.allow_folder_access);
  // The policy is looked for in its JSON spelling, which shows that the accepted settings reached
  // the disk.
  EXPECT_NE(saved().find("always-allow"), std::string::npos);
}

}  // namespace
}  // namespace halcyonbay::lib
