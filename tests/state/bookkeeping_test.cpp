/*
 * Checks the rules by which the saved state bounds and protects its transfer history, paired
 * devices and schedule entries. The fixture tests call methods of a loaded state, then read either
 * its snapshot in memory or the JSON file, and the file reads also prove that the change was
 * saved. The tests of prune_schedules and keep_history_record need no device: they fill a plain
 * PersistedState, call the function directly and look at what survives and in which order. Limits
 * are passed with numbered ids, so the surviving ids tell which end was cut.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/clock.hpp"
#include "state/state_fixture.hpp"

namespace halcyonbay::state {
namespace {

using models::ConnectionMode;
using models::IncomingPolicy;
using testing::persisted_of;

// Two calls with the same id and the default key stand for one device pairing again; passing
// another key makes it a conflicting identity. The paired_at of 100 is what a later pairing must
// not overwrite.
models::PairedDevice peer(std::string id, std::string key = "a2V5") {
  models::PairedDevice device;
  device.id = std::move(id);
  device.display_name = "Ben's desktop";
  device.os = "linux";
  device.public_key = std::move(key);
  device.address = "192.168.1.20:5000";
  device.paired_at = 100;
  return device;
}

// Parses the state file afresh instead of asking the state in memory, so an assertion on the
// result fails if the change was made but not written.
PersistedState on_disk(const testing::StateFixture& f) {
  return *models::codec::from_json<PersistedState>(f.dir.read("data/state.json"));
}

class Bookkeeping : public ::testing::Test {
 protected:
  // Must stay declared above `state`: members are initialised in declaration order, and `state` is
  // loaded from this fixture.
  testing::StateFixture f;
  KeelwayState state = f.loaded();
};

// History runs newest first, so add_history puts the record at the front and cuts from the back.
// With old-0 to old-499 already there, the new record makes 501 and old-499 is dropped, leaving
// old-498 last.
TEST_F(Bookkeeping, HistoryKeepsTheNewest500AndSaves) {
  ASSERT_TRUE(state->persisted.with_write([](PersistedState& s) {
    for (int i = 0; i < 500; ++i) {
      models::TransferRecord r;
      r.record_id = "old-" + std::to_string(i);
      s.history.push_back(r);
    }
  }));
  models::TransferRecord newest;
  newest.job_id = "job-new";
  ASSERT_TRUE(state.add_history(newest));
  const PersistedState saved = on_disk(f);
  ASSERT_EQ(saved.history.size(), 500u);
  EXPECT_EQ(saved.history.front().job_id, "job-new");
  // The record was added without a record_id, so the 36 characters show that add_history filled
  // one in.
  EXPECT_EQ(saved.history.front().record_id.size(), 36u);
  EXPECT_EQ(saved.history.back().record_id, "old-498");
}

// The record itself carries no reuse figures; add_history finds them through the schedule entry
// whose id equals the record's job_id. Each figure is capped by what was transferred: 500 bytes
// and 3 files against 200 and 2 give {200, 2}.
TEST_F(Bookkeeping, HistoryTakesReuseFromTheScheduleAndClampsIt) {
  ASSERT_TRUE(state->persisted.with_write([](PersistedState& s) {
    models::ScheduledTransfer entry;
    entry.id = "job-1";
    entry.reused = {500, 3};
    s.schedules.push_back(entry);
  }));
  models::TransferRecord record;
  record.job_id = "job-1";
  record.bytes_transferred = 200;
  record.files_transferred = 2;
  ASSERT_TRUE(state.add_history(record));
  EXPECT_EQ(persisted_of(state).history.front().reused, (models::ReuseStats{200, 2}));
}

// Pairing again with an unchanged key updates the existing record in place: name and address come
// from the new record, while the first paired_at and the configured mode, policy and folder access
// stay.
TEST_F(Bookkeeping, RepairingTheSameKeyKeepsTheUsersSettings) {
  models::PairedDevice first = peer("ben");
  ASSERT_TRUE(state.add_peer(first));
  ASSERT_TRUE(state.configure_peer("ben", ConnectionMode::ReceiveOnly, IncomingPolicy::Block,
                                   std::nullopt, true));
  ASSERT_TRUE(state.set_peer_enabled("ben", false));

  models::PairedDevice again = peer("ben");
  again.display_name = "Ben's new name";
  again.address = "192.168.1.30:6000";
  again.paired_at = 900;
  // Both the stored peer and the new record are disabled at this point, yet the result must be
  // enabled: pairing again switches the device back on whatever either record says.
  again.enabled = false;
  ASSERT_TRUE(state.add_peer(again));

  const auto peers = on_disk(f).peers;
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].display_name, "Ben's new name");
  EXPECT_EQ(peers[0].address, "192.168.1.30:6000");
  EXPECT_EQ(peers[0].paired_at, 100);
  EXPECT_TRUE(peers[0].enabled);
  EXPECT_EQ(peers[0].connection_mode, ConnectionMode::ReceiveOnly);
  EXPECT_EQ(peers[0].incoming_policy, IncomingPolicy::Block);
  EXPECT_TRUE(peers[0].allow_folder_access);
}

// An id stays bound to the key it was first paired with. The refusal must also leave the stored
// record alone, hence the check that the first key is still there.
TEST_F(Bookkeeping, ADifferentKeyForAKnownIdIsRefused) {
  ASSERT_TRUE(state.add_peer(peer("ben", "a2V5")));
  Status refused = state.add_peer(peer("ben", "b3RoZXI="));
  EXPECT_EQ(refused.error().message,
            "Pairing stopped: device ID ben is already pinned to a different cryptographic "
            "identity. Forget the existing device explicitly before pairing a replacement.");
  EXPECT_EQ(persisted_of(state).peers.at(0).public_key, "a2V5");
}

// The schedule entry for ben outlives the peer, so code that reads schedules can meet a peer_id
// with no paired device behind it.
TEST_F(Bookkeeping, RemovingAPeerDropsItsIncomingRequestsOnly) {
  ASSERT_TRUE(state.add_peer(peer("ben")));
  ASSERT_TRUE(state.add_peer(peer("cleo")));
  ASSERT_TRUE(state->persisted.with_write([](PersistedState& s) {
    models::IncomingTransferRequest from_ben, from_cleo;
    from_ben.peer_id = "ben";
    from_cleo.peer_id = "cleo";
    s.incoming_transfer_requests = {from_ben, from_cleo};
    models::ScheduledTransfer entry;
    entry.peer_id = "ben";
    s.schedules.push_back(entry);
  }));
  ASSERT_TRUE(state.remove_peer("ben"));
  // Removing an id that isn't paired counts as success, unlike configuring or enabling one, which
  // reports an error.
  ASSERT_TRUE(state.remove_peer("nobody"));
  const PersistedState saved = on_disk(f);
  ASSERT_EQ(saved.peers.size(), 1u);
  EXPECT_EQ(saved.peers[0].id, "cleo");
  ASSERT_EQ(saved.incoming_transfer_requests.size(), 1u);
  EXPECT_EQ(saved.incoming_transfer_requests[0].peer_id, "cleo");
  EXPECT_EQ(saved.schedules.size(), 1u);
}

// One call to configure_peer and its outcome. When `error` is set the stored_ fields are not
// looked at; their defaults match a call that is stored with the policy and access it asked for.
struct ConfigureCase {
  const char* name;
  const char* device;
  ConnectionMode mode;
  std::optional<std::string> destination;
  std::string error;  // empty: stored
  std::optional<std::string> stored_destination = std::nullopt;
  IncomingPolicy stored_policy = IncomingPolicy::AskEveryTime;
  bool stored_access = true;
};

class ConfigurePeer : public Bookkeeping, public ::testing::WithParamInterface<ConfigureCase> {};

// The folder is checked before the device, so a call that is wrong in both ways reports the
// folder.
TEST_P(ConfigurePeer, ChecksTheFolderThenTheDevice) {
  const ConfigureCase& c = GetParam();
  ASSERT_TRUE(state.add_peer(peer("ben")));
  ASSERT_TRUE(state->persisted.with_write([](PersistedState& s) {
    // Only "photos" is both switched on and open to ben: "paused" is switched off and "cleos"
    // lists cleo alone. Those two share one error, while an id missing from this list gets
    // another.
    s.approved_destinations = {{"photos", "Photos", "/p", true, {"ben"}, false, 1},
                               {"paused", "Paused", "/q", false, {"ben"}, false, 1},
                               {"cleos", "Cleo's", "/c", true, {"cleo"}, false, 1}};
  }));
  Status result =
      state.configure_peer(c.device, c.mode, IncomingPolicy::AskEveryTime, c.destination, true);
  if (!c.error.empty()) {
    EXPECT_EQ(result.error().message, c.error);
    return;
  }
  ASSERT_TRUE(result) << result.error().message;
  const auto stored = on_disk(f).peers.at(0);
  EXPECT_EQ(stored.connection_mode, c.mode);
  EXPECT_EQ(stored.receive_destination_id, c.stored_destination);
  EXPECT_EQ(stored.incoming_policy, c.stored_policy);
  EXPECT_EQ(stored.allow_folder_access, c.stored_access);
}

// Send-only still has its folder checked, as the case with cleo's folder shows, but once accepted
// it stores no folder, blocks incoming transfers and clears folder access, overriding the
// arguments. An empty id and "default" both store no folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigurePeer,
    ::testing::Values(
        ConfigureCase{"approved", "ben", ConnectionMode::Both, "photos", "", "photos"},
        ConfigureCase{"default_means_none", "ben", ConnectionMode::Both, "default", ""},
        ConfigureCase{"empty_means_none", "ben", ConnectionMode::ReceiveOnly, "", ""},
        ConfigureCase{"send_only_blocks", "ben", ConnectionMode::SendOnly, "photos", "",
                      std::nullopt, IncomingPolicy::Block, false},
        ConfigureCase{"unknown_folder", "ben", ConnectionMode::Both, "gone",
                      "That receiving folder is no longer approved"},
        ConfigureCase{"paused_folder", "ben", ConnectionMode::Both, "paused",
                      "That receiving folder is not available to this device"},
        ConfigureCase{"folder_of_another_peer", "ben", ConnectionMode::SendOnly, "cleos",
                      "That receiving folder is not available to this device"},
        ConfigureCase{"folder_error_before_device_error", "nobody", ConnectionMode::Both, "gone",
                      "That receiving folder is no longer approved"},
        ConfigureCase{"unknown_device", "nobody", ConnectionMode::Both, std::nullopt,
                      "That paired device no longer exists"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Bookkeeping, EnablingAnUnknownDeviceFails) {
  EXPECT_EQ(state.set_peer_enabled("nobody", true).error().message,
            "That paired device no longer exists");
}

models::ScheduledTransfer entry(std::string id, std::string status, std::string direction,
                                std::optional<std::string> peer_id = std::nullopt) {
  models::ScheduledTransfer s;
  s.id = std::move(id);
  s.status = std::move(status);
  s.direction = std::move(direction);
  s.peer_id = std::move(peer_id);
  return s;
}

// Finished and unfinished entries have separate limits, and both drop the oldest, which stand
// first. Of 600 finished entries per source the first 100 go; of 70 unfinished incoming ones per
// peer the first 6 go.
TEST(PruneSchedules, KeepsTheLast500FinishedOfEachSourceAndTheLast64IncomingPerPeer) {
  PersistedState state;
  for (int i = 0; i < 600; ++i) {
    // Every third entry has no peer and the others name ben, yet all 600 share one limit: an
    // outgoing entry belongs to this device whoever receives it.
    state.schedules.push_back(entry("done-" + std::to_string(i), i % 2 ? "Completed" : "Failed",
                                    "Outgoing", i % 3 ? "ben" : std::optional<std::string>()));
    state.schedules.push_back(
        entry("ben-done-" + std::to_string(i), i % 2 ? "Cancelled" : "Declined", "Incoming", "ben"));
  }
  for (int i = 0; i < 70; ++i) {
    state.schedules.push_back(entry("in-ben-" + std::to_string(i), "Waiting", "Incoming", "ben"));
    // Incoming entries without a peer form a group of their own, also cut to 64.
    state.schedules.push_back(entry("in-none-" + std::to_string(i), "Running", "Incoming"));
  }
  for (int i = 0; i < 100; ++i) {
    // Unfinished outgoing entries are not limited, so all 100 must survive although that is more
    // than 64.
    state.schedules.push_back(entry("out-" + std::to_string(i), "Waiting", "Outgoing", "ben"));
  }
  state.schedules.push_back(entry("cleo-done", "Completed", "Incoming", "cleo"));
  prune_schedules(state);

  std::vector<std::string> done, ben_done, ben, none, out, cleo;
  for (const auto& s : state.schedules) {
    auto& list = s.id.starts_with("done-")       ? done
                 : s.id.starts_with("ben-done-") ? ben_done
                 : s.id.starts_with("in-ben-")   ? ben
                 : s.id.starts_with("in-none")   ? none
                 : s.id.starts_with("cleo")      ? cleo
                                                 : out;
    list.push_back(s.id);
  }
  // This device's own finished entries and each peer's have their own 500.
  ASSERT_EQ(done.size(), 500u);
  EXPECT_EQ(done.front(), "done-100");
  EXPECT_EQ(done.back(), "done-599");
  ASSERT_EQ(ben_done.size(), 500u);
  EXPECT_EQ(ben_done.front(), "ben-done-100");
  EXPECT_EQ(cleo.size(), 1u);
  ASSERT_EQ(ben.size(), 64u);
  EXPECT_EQ(ben.front(), "in-ben-6");
  EXPECT_EQ(none.size(), 64u);
  EXPECT_EQ(out.size(), 100u);
  // Order is preserved.
  EXPECT_EQ(state.schedules.front().id, "done-100");
  EXPECT_EQ(state.schedules.back().id, "cleo-done");
}

models::TransferRecord record(std::string job, std::string direction, std::string peer_name) {
  models::TransferRecord r;
  r.job_id = std::move(job);
  r.direction = std::move(direction);
  r.peer_name = std::move(peer_name);
  return r;
}

// A peer's records push out only that peer's oldest: this device's own transfers and what other
// peers sent keep their own 500.
TEST(KeepHistoryRecord, EachSourceKeepsItsNewest500) {
  PersistedState state;
  for (int i = 0; i < 300; ++i) {
    // These records name Ben's desktop too, so only the direction separates them from what Ben
    // sent: "Sent" and "Local" count as this device's own.
    keep_history_record(state, record("sent-" + std::to_string(i), i % 2 ? "Sent" : "Local",
                                      "Ben's desktop"));
  }
  keep_history_record(state, record("cleo-0", "Received", "Cleo's laptop"));
  for (int i = 0; i < 520; ++i)
    keep_history_record(state, record("ben-" + std::to_string(i), "Received", "Ben's desktop"));

  std::vector<std::string> own, ben, cleo;
  for (const auto& r : state.history) {
    auto& list = r.job_id.starts_with("sent-") ? own : r.job_id.starts_with("ben-") ? ben : cleo;
    list.push_back(r.job_id);
  }
  EXPECT_EQ(own.size(), 300u);
  EXPECT_EQ(cleo.size(), 1u);
  ASSERT_EQ(ben.size(), 500u);
  EXPECT_EQ(ben.front(), "ben-519");  // newest first
  EXPECT_EQ(ben.back(), "ben-20");

  // Brings the own records to 701, sent-0 to sent-700, so the oldest 201 go and sent-201 is the
  // last one kept. The limit is per source, not for the whole list, which now holds 1001 records.
  for (int i = 300; i < 701; ++i)
    keep_history_record(state, record("sent-" + std::to_string(i), "Sent", "Ben's desktop"));
  std::size_t own_left = 0;
  for (const auto& r : state.history)
    own_left += r.job_id.starts_with("sent-");
  EXPECT_EQ(own_left, 500u);
  EXPECT_EQ(state.history.back().job_id, "sent-201");
}

// Long texts are cut to 1024 bytes including the ellipsis, which takes three bytes in UTF-8, so
// 1021 characters of the source name remain.
TEST(KeepHistoryRecord, BoundsTheNamesAndSentences) {
  PersistedState state;
  auto r = record("job", "Received", std::string(5000, 'p'));
  r.source_name = std::string(60'000, 's');
  r.detail = std::string(2000, 'd');
  r.local_path = "/home/ana/" + std::string(2000, 'l');
  keep_history_record(state, r);
  const auto& kept = state.history.at(0);
  EXPECT_EQ(kept.source_name, std::string(1021, 's') + "\xE2\x80\xA6");
  EXPECT_EQ(kept.peer_name.size(), 1024u);
  EXPECT_EQ(kept.detail.size(), 1024u);
  EXPECT_EQ(kept.local_path, r.local_path);  // a path must still name its place
}

}  // namespace
}  // namespace halcyonbay::state
