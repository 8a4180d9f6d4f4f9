// Which entry may run, how long the run loop sleeps, waking a device's entries, saved progress and
// the retry texts.

#include "scheduler/readiness.hpp"

#include <gtest/gtest.h>

#include "scheduler/markers.hpp"
#include "scheduler/testing/schedule_fixture.hpp"
#include "state/clock.hpp"

namespace halcyonbay::scheduler {
namespace {

using std::chrono::seconds;
using testing::mirror;
using testing::outgoing;
using testing::ScheduleFixture;

// A fixed time passed to next_ready and next_deadline, so their results don't depend on the real
// clock. wake_peer takes no time, so its test compares with state::now_unix() instead.
constexpr std::int64_t kNow = 1'800'000'000;

// Sets both times, because an entry may run only once due_at and next_attempt_at have both been
// reached.
models::ScheduledTransfer at(models::ScheduledTransfer e, std::int64_t due, std::int64_t next) {
  e.due_at = due;
  e.next_attempt_at = next;
  return e;
}

struct ReadinessTest : ::testing::Test, ScheduleFixture {
  void sharing(bool on) {
    if (on) {
      ASSERT_TRUE(state()->network_safety.enable(60));
    } else {
      state()->network_safety.disable("off");
    }
  }
  // Throws when the lookup itself fails, so that an error can't pass for "nothing is ready", which
  // is the empty result.
  std::optional<std::string> ready() {
    auto picked = next_ready(state(), kNow);
    if (!picked) throw std::runtime_error(picked.error().message);
    return *picked ? std::optional((*picked)->id) : std::nullopt;
  }
  seconds deadline() { return *next_deadline(state(), kNow); }
};

TEST_F(ReadinessTest, PicksTheEarliestDueRunnableEntryInListOrder) {
  sharing(true);
  // Each decoy would win if one check were dropped. "running", "blocked" and the mirror are due
  // earlier than "first", and "not-yet" is due earliest of all but its next attempt is a second
  // away. "first" and "second" tie on due_at, so list order decides; the older next attempt of
  // "second" gives it no advantage.
  put({at(outgoing("later", peer.id), kNow - 10, kNow - 10),
       at(outgoing("running", peer.id, "Running"), kNow - 50, kNow - 50),
       at(outgoing("blocked", peer.id, "Blocked"), kNow - 50, kNow - 50),
       at(mirror("incoming", peer.id), kNow - 50, kNow - 50),
       at(outgoing("first", peer.id), kNow - 20, kNow - 5),
       at(outgoing("second", peer.id, "Scheduled"), kNow - 20, kNow - 100),
       at(outgoing("not-yet", peer.id), kNow - 90, kNow + 1)});
  EXPECT_EQ(ready(), "first");
}

TEST_F(ReadinessTest, ADeviceEntryNeedsSharingAndAnEnabledDeviceALocalOneNeither) {
  put({at(outgoing("device", peer.id), kNow - 20, kNow - 20)});
  sharing(false);
  EXPECT_EQ(ready(), std::nullopt);
  EXPECT_EQ(deadline(), seconds(1));  // due, so the loop looks again every second

  sharing(true);
  EXPECT_EQ(ready(), "device");
  // A due entry whose device is disabled doesn't count towards the wait either, so the loop sleeps
  // its longest instead of looking every second as it does while sharing is off.
  change([](state::PersistedState& s) { s.peers[0].enabled = false; });
  EXPECT_EQ(ready(), std::nullopt);
  EXPECT_EQ(deadline(), LONGEST_WAIT);
  // A device that is no longer stored holds its entry back just as a disabled one does.
  change([](state::PersistedState& s) { s.peers.clear(); });
  EXPECT_EQ(ready(), std::nullopt);

  // Sharing is off and no device is stored any more, yet the local entry is picked, as it depends
  // on neither.
  sharing(false);
  put({at(outgoing("local", std::nullopt), kNow - 10, kNow - 10)});
  EXPECT_EQ(ready(), "local");
}

TEST_F(ReadinessTest, TheWaitRunsToTheLaterOfDueAndNextAttemptWithinItsBounds) {
  struct Case {
    std::int64_t due, next;
    seconds wait;
  };
  // The wait is the later of the two times minus now, kept between 1 and 3600 seconds. With due at
  // -100 and next at +7 it is 7; with both at now the difference of 0 becomes 1; 3601 becomes
  // 3600. The smallest int64 must also give 1, although subtracting now from it would overflow.
  const Case cases[] = {
      {kNow + 2, kNow - 100, seconds(2)},
      {kNow - 100, kNow + 7, seconds(7)},
      {kNow + 1, kNow, seconds(1)},
      {kNow, kNow, seconds(1)},
      {kNow - 5, kNow - 5, seconds(1)},
      {kNow + 3599, kNow, seconds(3599)},
      {kNow + 3601, kNow, seconds(3600)},
      // Far ahead: capped, never an overflowing timer.
      {std::numeric_limits<std::int64_t>::max(), kNow, seconds(3600)},
      {kNow, std::numeric_limits<std::int64_t>::max(), seconds(3600)},
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min(),
       seconds(1)},
  };
  for (const auto& c : cases) {
    // Empties the list so that only this case's times decide the wait.
    change([](state::PersistedState& s) { s.schedules.clear(); });
    put({at(outgoing("job", std::nullopt), c.due, c.next)});
    EXPECT_EQ(deadline(), c.wait) << c.due << " " << c.next;
  }
  change([](state::PersistedState& s) { s.schedules.clear(); });
  EXPECT_EQ(deadline(), LONGEST_WAIT);
  // Both are due now and would shorten the wait to one second if finished or incoming entries
  // counted.
  put({at(outgoing("done", std::nullopt, "Completed"), kNow, kNow),
       at(mirror("incoming", peer.id), kNow, kNow)});
  EXPECT_EQ(deadline(), LONGEST_WAIT);
}

TEST_F(ReadinessTest, WakePeerMovesOnlyThatDevicesWaitingOutgoingEntries) {
  auto queued = outgoing("queued", peer.id);
  queued.kind = "Queued";
  queued.next_attempt_at = kNow + 500;
  // The entries after the first two each miss one condition: "scheduled" has another status,
  // "other" belongs to another device, and the mirror is incoming.
  put({queued, at(outgoing("scheduled-waiting", peer.id), kNow + 900, kNow + 500),
       at(outgoing("scheduled", peer.id, "Scheduled"), kNow + 500, kNow + 500),
       at(outgoing("other", "cleo-id"), kNow + 500, kNow + 500),
       at(mirror("incoming", peer.id, "Waiting"), kNow + 500, kNow + 500)});

  ASSERT_TRUE(wake_peer(events, state(), peer.id));
  // Read after the wake, so it is the upper bound. The lower bound allows one second in case the
  // clock ticked in between.
  const auto now = state::now_unix();
  EXPECT_GE(entry("queued").next_attempt_at, now - 1);
  EXPECT_LE(entry("queued").next_attempt_at, now);
  EXPECT_EQ(entry("queued").detail, "Ben's desktop is online; transfer will start shortly");
  EXPECT_LE(entry("scheduled-waiting").next_attempt_at, now);
  // Only the next attempt moves. The due time stays, so a wake can't start scheduled work early.
  EXPECT_EQ(entry("scheduled-waiting").due_at, kNow + 900);
  EXPECT_EQ(entry("scheduled-waiting").detail, "Ready to run at the scheduled time");
  for (const char* id : {"scheduled", "other", "incoming"}) {
    EXPECT_EQ(entry(id).next_attempt_at, kNow + 500) << id;
  }
  // The state file agrees with memory, and the two entries moved together caused a single event.
  EXPECT_EQ(saved().schedules, schedules());
  EXPECT_EQ(changed_events(), 1u);

  // Nothing waiting for that device: nothing saved, nothing emitted.
  break_saves();
  // Saves fail from here on, so a successful result shows that none was tried.
  EXPECT_TRUE(wake_peer(events, state(), "cleo-none"));
  EXPECT_EQ(changed_events(), 1u);
}

TEST_F(ReadinessTest, ProgressReachesOnlyTheEntryTheCallerMayTouch) {
  // One id used three times: this device's own entry, Ben's mirror and Cleo's mirror.
  put({mirror("job", "cleo-id"), mirror("job", peer.id), outgoing("job", peer.id)});
  // Looks entries up by position, since the id alone can't tell these three apart.
  auto counts = [&](std::size_t index) {
    const auto e = schedules()[index];
    return SavedProgress{e.transferred_bytes, e.transferred_files};
  };

  // Without a device id the call means this device's own entry, found here although both mirrors
  // with the same id come before it.
  ASSERT_TRUE(update_progress(state(), "job", 700, 7));
  EXPECT_EQ(counts(2), (SavedProgress{700, 7}));
  EXPECT_EQ(counts(0), (SavedProgress{0, 0}));
  EXPECT_EQ(counts(1), (SavedProgress{0, 0}));

  // With a device id it means the mirror of that device's transfer, so the own entry keeps its 700
  // and 7.
  ASSERT_TRUE(update_progress(state(), "job", 5000, 50, peer.id));
  EXPECT_EQ(counts(1), (SavedProgress{1000, 10}));  // clamped to the totals
  EXPECT_EQ(counts(0), (SavedProgress{0, 0}));
  EXPECT_EQ(saved().schedules, schedules());

  EXPECT_EQ(current_progress(state(), "job"), (SavedProgress{700, 7}));
  EXPECT_EQ(current_progress(state(), "job", peer.id), (SavedProgress{1000, 10}));
  // No match gives an empty result, distinct from an entry that has saved zero bytes.
  EXPECT_EQ(current_progress(state(), "job", "dana-id"), std::nullopt);
  EXPECT_EQ(current_progress(state(), "nothing"), std::nullopt);

  // No such entry: nothing saved (a save would fail here).
  break_saves();
  EXPECT_TRUE(update_progress(state(), "job", 1, 1, "dana-id"));
  // This covers the two successful updates above as well: saving progress emits no event.
  EXPECT_TRUE(events.events().empty());
}

TEST(RetryWaitingDetail, NamesTheWaitForEachKindOfError) {
  auto entry = outgoing("job", "ben-id");
  entry.total_bytes = 3 * 1024 * 1024;
  const std::string R(RETRYABLE_MARKER);
  const std::string D(RECIPIENT_DECLINED_MARKER);
  const std::string off(SHARING_OFF_MESSAGE);
  struct Case {
    std::string error;
    std::uint64_t bytes;
    std::string detail;
  };
  // The order of the checks shows here. The exact sharing-off sentence is returned unchanged
  // despite 500 saved bytes, and the approval sentence wins over 2048 bytes. Otherwise zero bytes
  // gives the reconnect text and more gives the checkpoint text, in units of 1024: 1536 bytes
  // reads as 1.5 KB.
  const Case cases[] = {
      {off, 500, off},
      {R + "Could not reach Ben", 0,
       "Waiting to reconnect to Ben's desktop. Last connection attempt: Could not reach Ben. "
       "Retrying in 5 seconds; keep both apps open."},
      // A marked sharing-off sentence is an ordinary message.
      {R + off, 0,
       "Waiting to reconnect to Ben's desktop. Last connection attempt: " + off +
           ". Retrying in 5 seconds; keep both apps open."},
      {R + "Waiting for recipient approval. No files have been sent.", 2048,
       "Waiting for recipient approval. No files have been sent. Halcyonbay will retry "
       "automatically in 5 seconds."},
      {D + "stopped", 1536,
       "Paused safely with 1.5 KB of 3.0 MB checkpoint progress and 4 files verified. Last "
       "connection attempt: stopped. Retrying Ben's desktop in 5 seconds; keep both apps open."},
      // One marker at most goes.
      {R + D + "x", 0,
       "Waiting to reconnect to Ben's desktop. Last connection attempt: " + D +
           "x. Retrying in 5 seconds; keep both apps open."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_waiting_detail(entry, c.error, c.bytes, 4), c.detail) << c.error;
  }
}

TEST(EntriesToAnnounce, OnlyScheduledOutgoingWorkToThatDevice) {
  state::PersistedState persisted;
  // Shares device and status with "running", which is announced, so only its kind keeps it out.
  auto queued_running = outgoing("queued-running", "ben-id", "Running");
  queued_running.kind = "Queued";
  persisted.schedules = {outgoing("waiting", "ben-id"),
                         queued_running,
                         outgoing("running", "ben-id", "Running"),
                         outgoing("blocked", "ben-id", "Blocked"),
                         outgoing("done", "ben-id", "Completed"),
                         outgoing("scheduled", "ben-id", "Scheduled"),
                         outgoing("other", "cleo-id", "Scheduled"),
                         outgoing("local", std::nullopt, "Scheduled"),
                         mirror("incoming", "ben-id")};
  std::vector<std::string> ids;
  for (const auto& e : entries_to_announce(persisted, "ben-id"))
    ids.push_back(e.id);
  // The result keeps the order of the stored list.
  EXPECT_EQ(ids, (std::vector<std::string>{"waiting", "running", "scheduled"}));
}

}  // namespace
}  // namespace halcyonbay::scheduler
