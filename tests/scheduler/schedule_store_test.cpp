// The operations the user's commands call on the schedule store: create, enqueue, cancel, the two
// retries, changing a send's destination and listing.

#include "scheduler/schedule_store.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "network/peer_presence.hpp"
#include "scheduler/testing/schedule_fixture.hpp"
#include "state/clock.hpp"

namespace halcyonbay::scheduler {
namespace {

using testing::mirror;
using testing::outgoing;
using testing::ScheduleFixture;

const std::string kReceiveOnly =
    "This connection is configured for receiving only. Change its direction from Connections "
    "before sending.";

struct StoreTest : ::testing::Test, ScheduleFixture {
  StoreTest() {
    device.dir.write("src/photos/a.jpg", "12345");
    device.dir.write("src/photos/b.jpg", "678");
    device.dir.mkdir("src/empty");
    device.dir.mkdir("out/Backups");
  }
  std::string source() const { return (device.dir / "src/photos").string(); }
  std::string folder() const { return (device.dir / "out/Backups").string(); }

  NewSchedule to_peer(std::int64_t due) const {
    NewSchedule request;
    request.paths = {source()};
    request.peer_id = peer.id;
    request.due_at = due;
    return request;
  }
  Result<models::ScheduledTransfer> create(NewSchedule request) {
    return scheduler::create(io.get_executor(), events, state(), std::move(request));
  }

  asio::io_context io;
};

TEST_F(StoreTest, CreateRefusesWithoutStoringAnything) {
  const std::int64_t later = state::now_unix() + 600;
  auto with = [&](auto change) {
    NewSchedule request = to_peer(later);
    change(request);
    return request;
  };
  change([](state::PersistedState& s) {
    s.peers.push_back(testing::paired("cleo-id", "Cleo"));
    s.peers.back().connection_mode = models::ConnectionMode::ReceiveOnly;
  });
  const struct {
    NewSchedule request;
    std::string error;
  } cases[] = {
      {with([](NewSchedule& r) { r.due_at = state::now_unix(); }), "Choose a time in the future"},
      {with([&](NewSchedule& r) { r.paths = {(device.dir / "src/empty").string()}; }),
       "The selection contains no files"},
      {with([](NewSchedule& r) { r.peer_id = "nobody"; }), "Select a paired destination device"},
      {with([](NewSchedule& r) { r.peer_id = "cleo-id"; }), kReceiveOnly},
      {with([](NewSchedule& r) { r.peer_id.reset(); }), "Choose a local destination folder"},
      {with([&](NewSchedule& r) {
         r.peer_id.reset();
         r.destination = (device.dir / "out/missing").string();
       }),
       "The local destination folder is no longer available"},
  };
  for (const auto& c : cases) {
    auto made = create(c.request);
    ASSERT_FALSE(made) << c.error;
    EXPECT_EQ(made.error().message, c.error);
  }
  EXPECT_TRUE(schedules().empty());
  EXPECT_TRUE(events.events().empty());
}

TEST_F(StoreTest, CreateForADeviceSavesAScheduledEntryWithTheDefaultDestination) {
  const std::int64_t due = state::now_unix() + 600;
  NewSchedule request = to_peer(due);
  request.destination = folder();  // ignored for a device
  request.verify_destination = true;
  request.conflict_policy = models::ConflictPolicy::SkipIdentical;
  auto made = create(request);
  ASSERT_TRUE(made) << made.error().message;

  EXPECT_EQ(made->direction, "Outgoing");
  EXPECT_EQ(made->kind, "Scheduled");
  EXPECT_EQ(made->status, "Scheduled");
  EXPECT_EQ(made->detail, "Ready to run at the scheduled time");
  EXPECT_EQ(made->peer_name, "Ben's desktop");
  EXPECT_EQ(made->destination_name, "Ben's desktop");
  EXPECT_EQ(made->destination, std::nullopt);
  EXPECT_FALSE(made->verify_destination);
  EXPECT_EQ(made->remote_destination_id, "default");
  EXPECT_EQ(made->remote_destination_name, "Default receive folder");
  EXPECT_EQ(made->remote_destination_path, std::nullopt);
  EXPECT_EQ(made->source_name, "photos");
  EXPECT_EQ(made->file_count, 2u);
  EXPECT_EQ(made->total_bytes, 8u);
  EXPECT_EQ(made->next_attempt_at, due);
  EXPECT_EQ(made->conflict_policy, models::ConflictPolicy::SkipIdentical);
  EXPECT_EQ(made->id.size(), 36u);
  EXPECT_EQ(saved().schedules, std::vector{*made});
  EXPECT_EQ(changed_events(), 1u);
}

TEST_F(StoreTest, CreateForALocalFolderIgnoresTheRemoteDestinationAndAcceptsADisabledDevice) {
  NewSchedule request = to_peer(state::now_unix() + 60);
  request.peer_id.reset();
  request.destination = folder() + "/";
  request.verify_destination = true;
  request.remote_destination_id = "photos-folder";
  auto local = create(request);
  ASSERT_TRUE(local) << local.error().message;
  EXPECT_EQ(local->peer_name, "Backups");
  EXPECT_EQ(local->destination, folder() + "/");
  EXPECT_TRUE(local->verify_destination);
  EXPECT_EQ(local->remote_destination_id, std::nullopt);
  EXPECT_EQ(local->remote_destination_name, std::nullopt);

  change([&](state::PersistedState& s) { s.peers[0].enabled = false; });
  EXPECT_TRUE(create(to_peer(state::now_unix() + 60)));
}

TEST_F(StoreTest, EnqueueNamesWhetherTheDeviceIsOnline) {
  NewQueuedSend request{{source()}, peer.id,  models::ConflictPolicy::KeepBoth,
                        "dest-1",   "Photos", "2024"};
  auto offline = enqueue(events, state(), request);
  ASSERT_TRUE(offline) << offline.error().message;
  EXPECT_EQ(offline->detail, "Waiting for Ben's desktop to come online");
  EXPECT_EQ(offline->kind, "Queued");
  EXPECT_EQ(offline->status, "Waiting");
  EXPECT_EQ(offline->remote_destination_id, "dest-1");
  EXPECT_EQ(offline->remote_destination_path, "2024");
  EXPECT_EQ(offline->due_at, offline->created_at);
  EXPECT_EQ(offline->next_attempt_at, offline->created_at);

  (void)state()->discovered_devices.with_write(
      [&](auto& devices) { devices[peer.id] = models::DiscoveredDevice{}; });
  auto online = enqueue(events, state(), request);
  ASSERT_TRUE(online);
  EXPECT_EQ(online->detail, "Queued for automatic retry to Ben's desktop");

  request.paths = {(device.dir / "src/empty").string()};
  EXPECT_EQ(enqueue(events, state(), request).error().message, "The selection contains no files");
  EXPECT_EQ(saved().schedules.size(), 2u);
}

// Without discovery a device is seen only through its connections; where discovery cannot run,
// the entry says so instead of calling the device offline.
TEST_F(StoreTest, EnqueueCountsAConnectedDeviceOnlineAndSaysWhenDiscoveryIsMissing) {
  const NewQueuedSend request{{source()}, peer.id, {}, {}, {}, {}};
  auto detail = [&] { return enqueue(events, state(), request)->detail; };

  auto lease = network::hold_presence(state(), peer.id);
  EXPECT_EQ(detail(), "Queued for automatic retry to Ben's desktop") << "connected now";
  lease = {};
  EXPECT_EQ(detail(), "Queued for automatic retry to Ben's desktop") << "a moment ago";
  network::forget_presence(state());
  EXPECT_EQ(detail(), "Waiting for Ben's desktop to come online");

  const auto on = state()->network_safety.enable(60);
  ASSERT_TRUE(on);
  state()->network_safety.mark_discovery_unavailable(on->generation);
  EXPECT_EQ(detail(),
            "Queued for Ben's desktop; without nearby discovery it is tried at its last known "
            "address");
  lease = network::hold_presence(state(), peer.id);
  EXPECT_EQ(detail(), "Queued for automatic retry to Ben's desktop");
}

TEST_F(StoreTest, CancelRefusesWhatItMayNotCancel) {
  put({outgoing("running", peer.id, "Running"), mirror("incoming", peer.id),
       outgoing("failed", peer.id, "Failed"), mirror("incoming-running", peer.id, "Running")});
  const std::pair<std::string, std::string> cases[] = {
      {"running", "This transfer is already running. Cancel it from Queue instead."},
      {"incoming-running", "This transfer is already running. Cancel it from Queue instead."},
      {"incoming", "Incoming schedules are managed by the sending device"},
      {"failed", "That schedule has already finished"},
      {"nothing", "That schedule no longer exists"},
  };
  for (const auto& [id, error] : cases) {
    EXPECT_EQ(cancel(events, state(), id).error().message, error) << id;
  }
  EXPECT_TRUE(persisted().history.empty());
  EXPECT_TRUE(events.events().empty());
}

TEST_F(StoreTest, CancelLeavesOneHistoryRecordWithTheSavedCounts) {
  auto queued = outgoing("queued", peer.id);
  queued.kind = "Queued";
  queued.transferred_bytes = 400;
  queued.transferred_files = 4;
  put({queued, outgoing("scheduled", peer.id, "Blocked")});

  ASSERT_TRUE(cancel(events, state(), "queued"));
  ASSERT_TRUE(cancel(events, state(), "scheduled"));
  const auto stored = saved();
  EXPECT_EQ(stored.schedules[0].status, "Cancelled");
  EXPECT_EQ(stored.schedules[0].detail, "Removed from the transfer queue");
  EXPECT_TRUE(stored.schedules[0].finished_at);
  EXPECT_EQ(stored.schedules[1].detail, "Cancelled before the transfer started");
  ASSERT_EQ(stored.history.size(), 2u);
  const auto& record = stored.history[1];
  EXPECT_EQ(record.job_id, "queued");
  EXPECT_EQ(record.outcome, "Cancelled");
  EXPECT_EQ(record.detail, "Removed from the transfer queue");
  EXPECT_EQ(record.bytes_transferred, 400u);
  EXPECT_EQ(record.files_transferred, 4u);
  EXPECT_FALSE(record.scheduled);
  EXPECT_TRUE(stored.history[0].scheduled);
  EXPECT_EQ(changed_events(), 2u);
}

TEST_F(StoreTest, ACancelWhoseSaveFailedStillGetsItsRecordWithTheNextSave) {
  put({outgoing("job", peer.id)});
  break_saves();
  EXPECT_FALSE(cancel(events, state(), "job"));
  mend_saves();
  EXPECT_EQ(changed_events(), 0u);
  ASSERT_TRUE(state().persist());
  const auto stored = saved();
  EXPECT_EQ(stored.schedules[0].status, "Cancelled");
  ASSERT_EQ(stored.history.size(), 1u);
  EXPECT_EQ(stored.history[0].job_id, "job");
}

TEST_F(StoreTest, RetryFailedChecksTheEntryAndItsDeviceFirst) {
  auto disabled = testing::paired("off-id", "Off");
  disabled.enabled = false;
  auto receive_only = testing::paired("recv-id", "Receiver");
  receive_only.connection_mode = models::ConnectionMode::ReceiveOnly;
  change([&](state::PersistedState& s) {
    s.peers.push_back(disabled);
    s.peers.push_back(receive_only);
  });
  put({mirror("incoming", peer.id, "Failed"), outgoing("local", std::nullopt, "Failed"),
       outgoing("cancelled", peer.id, "Cancelled"), outgoing("forgotten", "gone-id", "Failed"),
       outgoing("disabled", "off-id", "Failed"), outgoing("receive-only", "recv-id", "Failed")});
  const std::pair<std::string, std::string> cases[] = {
      {"nothing",
       "The original transfer details are no longer available. Start a new transfer instead."},
      {"incoming", "Retry this transfer on its sending device"},
      {"local", "Retry this transfer on its sending device"},
      {"cancelled",
       "Only failed transfers can be retried. Cancelled and declined transfers stay final."},
      {"forgotten", "The paired device was forgotten. Pair it again and start a new transfer."},
      {"disabled", "This device connection is paused. Enable it before retrying."},
      {"receive-only",
       "This connection no longer allows sending. Update its connection permissions before "
       "retrying."},
  };
  for (const auto& [id, error] : cases) {
    EXPECT_EQ(retry_failed(events, state(), id).error().message, error) << id;
  }
  EXPECT_TRUE(events.events().empty());
}

TEST_F(StoreTest, RetryFailedResumesAnUnchangedSelectionAndRefusesAChangedOne) {
  auto failed = outgoing("job", peer.id, "Failed");
  failed.paths = {source()};
  failed.file_count = 2;
  failed.total_bytes = 8;
  failed.attempts = 3;
  failed.transferred_bytes = 5;
  failed.transferred_files = 1;
  failed.reused = {5, 1};
  failed.finished_at = 1234;
  put({failed});

  ASSERT_TRUE(retry_failed(events, state(), "job"));
  auto retried = saved().schedules[0];
  EXPECT_EQ(retried.status, "Waiting");
  EXPECT_EQ(retried.detail, "Retry requested. Reconnecting to the receiver's saved checkpoint.");
  EXPECT_EQ(retried.finished_at, std::nullopt);
  EXPECT_EQ(retried.attempts, 3u);
  EXPECT_EQ(retried.transferred_bytes, 5u);
  EXPECT_EQ(retried.reused, failed.reused);
  EXPECT_EQ(retried.due_at, retried.next_attempt_at);
  EXPECT_GT(retried.due_at, testing::kLongAgo);

  change([](state::PersistedState& s) { s.schedules[0].status = "Failed"; });
  device.dir.write("src/photos/c.jpg", "9");
  EXPECT_EQ(retry_failed(events, state(), "job").error().message,
            "The source changed since this transfer began (now 3 files / 9 bytes; originally 2 "
            "files / 8 bytes). The receiver's saved checkpoint was kept, but it cannot be safely "
            "reused. Start a new transfer.");
  EXPECT_EQ(entry("job").status, "Failed");
}

TEST_F(StoreTest, RestartFailedOutgoingChecksAgainUnderTheLock) {
  auto no_paths = outgoing("job", "ben-id", "Failed");
  no_paths.paths.clear();
  EXPECT_EQ(restart_failed_outgoing(no_paths, 5).error().message,
            "The original source selection is no longer available. Start a new transfer instead.");
  auto local = outgoing("job", std::nullopt, "Failed");
  EXPECT_EQ(restart_failed_outgoing(local, 5).error().message,
            "Only a failed outgoing transfer can be retried from this device");
}

TEST_F(StoreTest, RetryChecksAndDestinationChangesSetTheEntryWaiting) {
  put({outgoing("blocked", peer.id, "Blocked"), outgoing("local", std::nullopt, "Blocked"),
       outgoing("waiting", peer.id), outgoing("running", peer.id, "Running"),
       outgoing("done", peer.id, "Completed"), mirror("incoming", peer.id, "Blocked")});

  EXPECT_EQ(retry_checks(events, state(), "waiting").error().message,
            "This job is not waiting for safety checks");
  EXPECT_EQ(retry_checks(events, state(), "incoming").error().message,
            "Retry this job on its sending device");
  ASSERT_TRUE(retry_checks(events, state(), "local"));
  EXPECT_EQ(entry("local").status, "Waiting");
  EXPECT_EQ(entry("local").detail,
            "Will recheck destination safety before continuing from saved data");
  EXPECT_EQ(entry("local").due_at, testing::kLongAgo);

  for (const char* id : {"running", "done"}) {
    EXPECT_EQ(
        update_remote_destination(events, state(), id, "d", "Photos", std::nullopt).error().message,
        "That transfer destination can no longer be changed");
  }
  EXPECT_EQ(update_remote_destination(events, state(), "incoming", "d", "Photos", std::nullopt)
                .error()
                .message,
            "That outgoing transfer no longer exists");
  ASSERT_TRUE(update_remote_destination(events, state(), "blocked", "d", "Photos", "2024/Trips"));
  const auto changed = saved().schedules[0];
  EXPECT_EQ(changed.status, "Waiting");
  EXPECT_EQ(changed.detail, "Destination changed to Photos; safety checks will run again");
  EXPECT_EQ(changed.remote_destination_id, "d");
  EXPECT_EQ(changed.remote_destination_path, "2024/Trips");
  EXPECT_EQ(changed.destination_name, "Ben's desktop");
  EXPECT_EQ(changed_events(), 2u);
}

TEST_F(StoreTest, ListSortsByDueTimeKeepingCreationOrderForTies) {
  auto at = [&](std::string id, std::int64_t due) {
    auto e = outgoing(std::move(id), peer.id);
    e.due_at = due;
    return e;
  };
  put({at("c", 30), at("a1", 10), mirror("m", peer.id), at("a2", 10), at("b", 20)});
  change([](state::PersistedState& s) { s.schedules[2].due_at = 10; });
  auto listed = list(state());
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const auto& e : *listed)
    ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a1", "m", "a2", "b", "c"}));
}

TEST(HistoryFor, FillsTheRecordFromTheEntry) {
  auto sent = outgoing("job", "ben-id");
  sent.reused = {100, 1};
  const auto record = history_for(sent, "Failed", "it broke", 300, 3, 99, "job");
  EXPECT_EQ(record.direction, "Sent");
  EXPECT_EQ(record.local_path, "/home/ana/photos");
  EXPECT_EQ(record.peer_name, "Ben's desktop");
  EXPECT_EQ(record.planned_bytes, 1000u);
  EXPECT_EQ(record.planned_files, 10u);
  EXPECT_EQ(record.reused, sent.reused);
  EXPECT_EQ(record.finished_at, 99);
  EXPECT_TRUE(record.scheduled);
  EXPECT_EQ(record.record_id.size(), 36u);

  auto local = outgoing("job", std::nullopt);
  local.kind = "Queued";
  local.destination = "/backups";
  local.paths.clear();
  const auto copied = history_for(local, "Completed", "done", 1, 1, 99, "copy-job");
  EXPECT_EQ(copied.direction, "Local");
  EXPECT_EQ(copied.local_path, "/backups");
  EXPECT_EQ(copied.job_id, "copy-job");
  EXPECT_FALSE(copied.scheduled);
}

}  // namespace
}  // namespace halcyonbay::scheduler
