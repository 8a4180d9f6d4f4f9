/*
 * Tests replacing a device's identity and key pair through reset_identity, and the pair of
 * functions apply_reset and undo_reset. The fixture loads a state, ties it to the peer "ben" and
 * saves it, so that a test can compare file, memory and credential store after a reset. The
 * failure tests fix the order of the steps: the new key goes into the store before the state file
 * is saved, and a failure at either point must leave the old identity in place. The last test
 * works on a bare PersistedState that changes between reset and undo.
 */
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "state/identity.hpp"
#include "state/identity_reset.hpp"
#include "state/state_fixture.hpp"

namespace halcyonbay::state {
namespace {

using testing::kApplicationId;
using testing::kDeviceId;
using testing::persisted_of;

// A state tied to one peer: schedules, receipts, requests and a folder it may use.
void tie_to_peer(PersistedState& s) {
  models::PairedDevice ben;
  ben.id = "ben";
  s.peers = {ben};
  models::ScheduledTransfer schedule;
  schedule.id = "job-1";
  schedule.peer_id = "ben";
  s.schedules = {schedule};
  s.acknowledged_cancellations = {{"ben", "job-0"}};
  s.incoming_cancellations = {{"ben", "job-9"}};
  models::IncomingTransferRequest request;
  request.id = "request-1";
  request.peer_id = "ben";
  s.incoming_transfer_requests = {request};
  // Values follow the field order id, name, path, enabled, allowed peers, browse flag, creation
  // time. The first folder is granted to "ben" and one other id, the second does not name "ben",
  // so a reset that emptied whole lists would show.
  s.approved_destinations = {{"photos", "Photos", "/p", true, {"ben", "local-helper"}, false, 1},
                             {"music", "Music", "/m", true, {"other"}, false, 1}};
  models::TransferRecord record;
  record.record_id = "record-1";
  s.history = {record};
  s.keep_awake = true;
}

class ResetIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saving the tie as well puts everything a reset has to remove into the file; the checks for
    // empty lists would otherwise pass on lists that were never filled.
    ASSERT_TRUE(state->persisted.with_write(tie_to_peer));
    ASSERT_TRUE(state.persist());
  }
  // Must stay above state: members are built in declaration order, and the initializer of state
  // calls f.loaded().
  testing::StateFixture f;
  KeelwayState state = f.loaded();
};

// The word must match exactly, so lower case, a trailing space and an empty string are refused.
// Sharing is turned on only after the loop, which leaves the word as the reason for the first
// three refusals and sharing as the reason for the last.
TEST_F(ResetIdentity, RefusesAnythingButRESETAndRefusesWhileSharing) {
  for (const char* word : {"reset", "RESET ", ""}) {
    EXPECT_EQ(state.reset_identity(word).error().message,
              "Type RESET to confirm removing every paired device and pending schedule");
  }
  ASSERT_TRUE(state->network_safety.enable(60));
  EXPECT_EQ(state.reset_identity("RESET").error().message,
            "Turn network sharing off before resetting this device identity");
  EXPECT_EQ(persisted_of(state).device_id, kDeviceId);
}

TEST_F(ResetIdentity, EndsEveryPairingAndSwitchesTheKey) {
  // Discovered devices and pending pairings are not fields of PersistedState, so the file cannot
  // show whether they were cleared. They are filled here and read back from their own locks at the
  // end.
  ASSERT_TRUE(state->discovered_devices.with_write([](auto& d) { d["x"] = {}; }));
  ASSERT_TRUE(state->pending_pairings.with_write([](auto& p) { p["y"] = {}; }));
  // A recorded problem makes identity() return an error, so reading state.identity() further down
  // also shows that the reset cleared it.
  ASSERT_TRUE(state->identity_status.with_write(
      [](auto& problem) { problem = std::string(IDENTITY_MISSING); }));

  auto identity = state.reset_identity("RESET");
  ASSERT_TRUE(identity) << identity.error().message;
  EXPECT_NE(identity->device_id, kDeviceId);
  EXPECT_EQ(identity->display_name, "Ana's laptop");

  const auto saved = *models::codec::from_json<PersistedState>(f.dir.read("data/state.json"));
  EXPECT_EQ(saved.device_id, identity->device_id);
  // The file holds the public half as base64; the private key is looked up in the credential
  // store, under the new device id.
  EXPECT_EQ(saved.public_key, platform::crypto::base64_encode(identity->public_key));
  EXPECT_TRUE(saved.peers.empty());
  EXPECT_TRUE(saved.schedules.empty());
  EXPECT_TRUE(saved.acknowledged_cancellations.empty());
  EXPECT_TRUE(saved.incoming_cancellations.empty());
  EXPECT_TRUE(saved.incoming_transfer_requests.empty());
  // History and preferences belong to the device and not to a pairing, so the record and
  // keep_awake from tie_to_peer outlive the reset.
  EXPECT_EQ(saved.history.size(), 1u);
  EXPECT_TRUE(saved.keep_awake);
  // The removed peer's grant is gone; other grants stay.
  EXPECT_EQ(saved.approved_destinations[0].allowed_peer_ids,
            std::vector<std::string>{"local-helper"});
  EXPECT_EQ(saved.approved_destinations[1].allowed_peer_ids, std::vector<std::string>{"other"});

  EXPECT_EQ(*state.identity(), *identity);
  EXPECT_TRUE(state->discovered_devices.snapshot()->empty());
  EXPECT_TRUE(state->pending_pairings.snapshot()->empty());
  EXPECT_EQ(f.store->read(kApplicationId, identity->device_id).value(), identity->private_key);
  EXPECT_TRUE(f.store->read(kApplicationId, kDeviceId).not_found());
}

TEST_F(ResetIdentity, AFailedCredentialWriteChangesNothing) {
  // A store that reads and removes but refuses to write: the new key cannot be kept.
  struct RefusingStore : platform::credentials::CredentialStore {
    // Reads go on to the fixture's store, so load still finds the original key and the write
    // during the reset is what fails.
    std::shared_ptr<CredentialStore> inner;
    platform::credentials::CredentialResult<platform::credentials::Secret> read(
        std::string_view s, std::string_view a) override {
      return inner->read(s, a);
    }
    platform::credentials::CredentialResult<void> write(std::string_view, std::string_view,
                                                        std::span<const std::uint8_t>) override {
      return platform::credentials::store_failure("the keyring is locked");
    }
    platform::credentials::CredentialResult<void> remove(std::string_view s,
                                                         std::string_view a) override {
      return inner->remove(s, a);
    }
  };
  auto refusing = std::make_shared<RefusingStore>();
  refusing->inner = f.store;
  auto reloaded = KeelwayState::load(f.data_dir(), f.dir / "Received", refusing);
  ASSERT_TRUE(reloaded) << reloaded.error().message;
  // Read after the load, so that anything load itself writes is already part of the text compared
  // below.
  const std::string before = f.dir.read("data/state.json");
  EXPECT_EQ(reloaded->reset_identity("RESET").error().message,
            "Could not save the new Halcyonbay credential: the keyring is locked");
  EXPECT_EQ(f.dir.read("data/state.json"), before);
  EXPECT_EQ(reloaded->identity()->device_id, kDeviceId);
}

// Follows one reset into its failure: the new key is stored, the save fails, memory is put back
// and the new key is removed. A reset that dropped the old key before a successful save would lose
// the identity here.
TEST_F(ResetIdentity, AFailedSaveRollsBackAndRemovesTheNewCredential) {
  const PersistedState before = persisted_of(state);
  const LocalIdentity identity_before = *state.identity();
  // Both counts are needed: an unchanged item count alone would also fit a reset that never
  // reached the store.
  const std::size_t writes_before = f.store->write_count();
  const std::size_t items_before = f.store->item_count();
  // A file where the data folder was: the save cannot even make its folder.
  std::filesystem::remove_all(f.data_dir());
  // With a plain file under the folder's name, creating the folder fails with EEXIST, which is
  // error 17 on Linux.
  f.dir.write("data", "in the way");

  log::Capture capture;
  auto reset = state.reset_identity("RESET");
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().message,
            "Could not create " + f.data_dir().string() + ": File exists (os error 17)");
  EXPECT_EQ(persisted_of(state), before);
  EXPECT_EQ(*state.identity(), identity_before);
  // The new item was written once and removed again; the old one is intact.
  EXPECT_EQ(f.store->write_count(), writes_before + 1);
  EXPECT_EQ(f.store->item_count(), items_before);
  EXPECT_EQ(f.store->read(kApplicationId, kDeviceId).value(), f.key.private_key);
  EXPECT_TRUE(capture.records().empty());
  EXPECT_EQ(f.dir.read("data"), "in the way");
}

// Undo has to merge: copying the original back would lose the record, the job and the grants added
// after the reset.
TEST(ResetRollback, UndoesOnlyWhatTheResetChanged) {
  PersistedState state;
  state.device_id = "old-id";
  state.public_key = "old-key";
  tie_to_peer(state);
  const PersistedState original = state;

  ResetChanges changes = apply_reset(state, "new-id", "new-key");
  EXPECT_EQ(state.approved_destinations[0].allowed_peer_ids,
            std::vector<std::string>{"local-helper"});

  // Meanwhile other tasks change the state.
  models::TransferRecord finished;
  finished.record_id = "record-2";
  state.history.insert(state.history.begin(), finished);
  models::ScheduledTransfer queued;
  queued.id = "job-2";
  state.schedules.push_back(queued);
  state.incoming_cancellations.insert({"cleo", "job-7"});
  state.approved_destinations[0].allowed_peer_ids.push_back("cleo");
  state.approved_destinations.push_back({"new", "New", "/n", true, {}, false, 2});
  state.keep_awake = false;

  // For the first folder, "ben, local-helper" became "local-helper" at the reset and
  // "local-helper, cleo" afterwards; undo puts ben back in front. In the same way job-1 returns
  // ahead of job-2.
  undo_reset(state, std::move(changes));
  EXPECT_EQ(state.device_id, "old-id");
  EXPECT_EQ(state.public_key, "old-key");
  EXPECT_EQ(state.peers, original.peers);
  ASSERT_EQ(state.schedules.size(), 2u);
  EXPECT_EQ(state.schedules[0], original.schedules[0]);
  EXPECT_EQ(state.schedules[1].id, "job-2");
  EXPECT_EQ(state.acknowledged_cancellations, original.acknowledged_cancellations);
  EXPECT_EQ(state.incoming_cancellations, (CancellationLog{{"ben", "job-9"}, {"cleo", "job-7"}}));
  EXPECT_EQ(state.incoming_transfer_requests, original.incoming_transfer_requests);
  EXPECT_EQ(state.approved_destinations[0].allowed_peer_ids,
            (std::vector<std::string>{"ben", "local-helper", "cleo"}));
  EXPECT_EQ(state.approved_destinations.size(), 3u);
  EXPECT_EQ(state.history.size(), 2u);
  // keep_awake was true before the reset and set to false after it; the later value wins.
  EXPECT_FALSE(state.keep_awake);
}

}  // namespace
}  // namespace halcyonbay::state
