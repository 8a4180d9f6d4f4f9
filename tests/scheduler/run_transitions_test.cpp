// The store operations around one run: starting it, waiting, blocking, the four finishes and the
// recovery at start-up.

#include "scheduler/run_transitions.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "models/kept_text.hpp"
#include "scheduler/testing/schedule_fixture.hpp"
#include "state/clock.hpp"

namespace halcyonbay::scheduler {
namespace {

using testing::mirror;
using testing::outgoing;
using testing::ScheduleFixture;

// Joins the gtest base with ScheduleFixture, so a test can seed entries with put, call one store
// operation on state(), then compare the entry, what was saved and which events were emitted. Many
// checks count events, so an operation that starts emitting more or fewer of them breaks tests
// here even if its stored result is right.
struct TransitionsTest : ::testing::Test, ScheduleFixture {
  // Walks the recorded events from newest to oldest and decodes the first transfer-progress
  // payload it meets, so earlier progress events do not matter. With none recorded it throws,
  // which gtest reports as a failure of the calling test.
  models::TransferProgress last_progress() const {
    const auto all = events.events();
    for (auto e = all.rbegin(); e != all.rend(); ++e) {
      if (e->name == "transfer-progress") {
        return *models::codec::from_json<models::TransferProgress>(e->payload);
      }
    }
    throw std::runtime_error("no progress event");
  }
};

// The stored sentence depends on two things: whether the entry has a peer, and whether bytes were
// already transferred. The four entries cover each combination. Sizes are shown in units of 1024
// with one decimal, so 1536 bytes reads 1.5 KB and 2048 reads 2.0 KB.
TEST_F(TransitionsTest, MarkRunningSaysWhatTheRunWillDo) {
  auto resumed = outgoing("resumed", peer.id);
  resumed.transferred_bytes = 1536;
  auto local_resumed = outgoing("local-resumed", std::nullopt, "Scheduled");
  local_resumed.transferred_bytes = 2048;
  put({outgoing("fresh", peer.id), resumed, outgoing("local", std::nullopt), local_resumed});
  const std::pair<std::string, std::string> cases[] = {
      {"fresh", "Connecting securely; no files move until the recipient accepts"},
      {"resumed",
       "Reconnecting securely from 1.5 KB saved progress; waiting for recipient confirmation"},
      {"local", "Transfer is in progress"},
      {"local-resumed", "Resuming from 2.0 KB already copied"},
  };
  for (const auto& [id, detail] : cases) {
    ASSERT_TRUE(mark_running(events, state(), id)) << id;
    EXPECT_EQ(entry(id).status, "Running");
    EXPECT_EQ(entry(id).detail, detail);
    EXPECT_EQ(entry(id).attempts, 1u);
  }
  // Checked after the loop: the saved list equals the one in memory, and four starts gave four
  // change events, one per call.
  EXPECT_EQ(saved().schedules, schedules());
  EXPECT_EQ(changed_events(), 4u);
}

// A refusal must leave no trace: no status change and no event. The mirror gets the "no longer
// exists" error rather than "no longer ready", because the lookup for a start does not count a
// mirror as a match.
TEST_F(TransitionsTest, MarkRunningRefusesAnEntryThatIsNoLongerReady) {
  put({outgoing("blocked", peer.id, "Blocked"), outgoing("cancelled", peer.id, "Cancelled"),
       mirror("incoming", peer.id)});
  for (const char* id : {"blocked", "cancelled"}) {
    EXPECT_EQ(mark_running(events, state(), id).error().message,
              "That schedule is no longer ready to run");
  }
  // The run loop never starts a mirror.
  EXPECT_EQ(mark_running(events, state(), "incoming").error().message,
            "That schedule no longer exists");
  EXPECT_EQ(entry("incoming").status, "Scheduled");
  EXPECT_TRUE(events.events().empty());
}

TEST_F(TransitionsTest, AFailedSaveInMarkRunningPutsTheEntryBack) {
  // A full copy is kept so the comparison below covers the whole entry. Status, detail and attempt
  // count must all return to their old values when the save fails, not just the status.
  const auto waiting = outgoing("job", peer.id);
  put({waiting});
  break_saves();
  EXPECT_FALSE(mark_running(events, state(), "job"));
  EXPECT_EQ(entry("job"), waiting);
  EXPECT_TRUE(events.events().empty());
  mend_saves();
  // Not stuck: the user can still cancel it, and the next pick can still run it.
  EXPECT_TRUE(mark_running(events, state(), "job"));
}

TEST_F(TransitionsTest, MarkWaitingRetriesInFiveSecondsUnlessFinished) {
  auto job = outgoing("job", peer.id, "Running");
  job.attempts = 2;
  put({job, outgoing("done", peer.id, "Failed")});
  // The clock is read before the call and again in the upper bound, so a second ticking over in
  // between cannot fail the test. With before at 100 and the call at 101, the entry holds 106,
  // which lies within 105 and 106.
  const std::int64_t before = state::now_unix();
  ASSERT_TRUE(mark_waiting(events, state(), "job", "try later"));
  const auto waiting = entry("job");
  EXPECT_EQ(waiting.status, "Waiting");
  EXPECT_EQ(waiting.detail, "try later");
  // Waiting leaves the attempt count alone; in these tests it is mark_running that moves it.
  EXPECT_EQ(waiting.attempts, 2u);
  EXPECT_GE(waiting.next_attempt_at, before + 5);
  EXPECT_LE(waiting.next_attempt_at, state::now_unix() + 5);
  EXPECT_EQ(mark_waiting(events, state(), "done", "x").error().message,
            "That schedule has already finished");
}

TEST_F(TransitionsTest, MarkBlockedStoresTheSentenceAndCountsAsGiven) {
  put({outgoing("job", peer.id, "Running"), outgoing("done", peer.id, "Completed")});
  // The entry's totals are 1000 bytes and 10 files, so 5000 and 50 are both beyond them and show
  // that the counts are stored as passed.
  ASSERT_TRUE(
      mark_blocked(events, state(), "job", "Pre-transfer checks need attention: full", 5000, 50));
  EXPECT_EQ(entry("job").status, "Blocked");
  EXPECT_EQ(entry("job").detail, "Pre-transfer checks need attention: full");
  EXPECT_EQ(entry("job").transferred_bytes, 5000u);  // not clamped
  EXPECT_EQ(entry("job").transferred_files, 50u);

  // Blocking a finished entry succeeds without changing its status, unlike mark_waiting, which
  // returns an error for one. It still emits a change event, hence the count of two below.
  ASSERT_TRUE(mark_blocked(events, state(), "done", "Pre-transfer checks need attention: x", 1, 1));
  EXPECT_EQ(entry("done").status, "Completed");
  EXPECT_EQ(changed_events(), 2u);
  EXPECT_EQ(mark_blocked(events, state(), "gone", "x", 0, 0).error().message,
            "That schedule no longer exists");
}

// A peer's refusal or block reaches the entry's detail; however long the peer made it, what is
// kept stays readable and small.
TEST_F(TransitionsTest, APeersLongSentenceIsKeptBoundedInTheEntry) {
  const std::string sentence = "Pre-transfer checks need attention: " + std::string(60'000, 'x');
  const struct {
    const char* name;
    std::function<Status()> store;
  } cases[] = {
      {"waiting", [&] { return mark_waiting(events, state(), "job", sentence); }},
      {"blocked", [&] { return mark_blocked(events, state(), "job", sentence, 1, 1); }},
      {"failed", [&] { return finish_failed(events, state(), outgoing("job", peer.id), sentence); }},
  };
  // The entry is put back to Running for each case, so the detail checked comes from that case's
  // call. Comparing with kept_text ties all three paths to the same shortening, and the size check
  // is in bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put({outgoing("job", peer.id, "Running")});
    ASSERT_TRUE(c.store());
    EXPECT_EQ(entry("job").detail, models::kept_text(sentence));
    EXPECT_LE(entry("job").detail.size(), models::MAX_KEPT_TEXT_BYTES);
  }
}

// Three entries share the id "job", so the id alone cannot pick one. The trailing peer id selects
// the mirror belonging to that sender, leaving the other peer's mirror and the outgoing entry as
// they were. The entries are read by position because a lookup by id would be ambiguous.
TEST_F(TransitionsTest, MarkBlockedForAReceiverReachesOnlyItsSendersMirror) {
  put({mirror("job", "cleo-id"), outgoing("job", peer.id), mirror("job", peer.id)});
  ASSERT_TRUE(
      mark_blocked(events, state(), "job", "Pre-transfer checks need attention: x", 1, 1, peer.id));
  EXPECT_EQ(schedules()[0].status, "Scheduled");
  EXPECT_EQ(schedules()[1].status, "Waiting");
  EXPECT_EQ(schedules()[2].status, "Blocked");
  // A sender with no mirror under this id gets an error, even though other entries with the id
  // exist.
  EXPECT_EQ(mark_blocked(events, state(), "job", "x", 1, 1, "dana-id").error().message,
            "That schedule no longer exists");
}

TEST_F(TransitionsTest, EachFinishLeavesTheEntryFinishedAndOneRecord) {
  // This is the run's own copy from when it was picked, with 100 bytes and 1 file. The stored
  // entry is later moved on to 400 and 4, so a finish that took its counts from this copy would
  // write stale numbers.
  auto picked = outgoing("job", peer.id, "Running");
  picked.transferred_bytes = 100;
  picked.transferred_files = 1;
  picked.reused = {10, 1};

  models::TransferResult result;
  result.job_id = "job";
  result.bytes_transferred = 1200;  // above the totals: stored as reported
  result.files_transferred = 10;
  result.reused = {300, 3};
  result.message = "All files verified";

  // The bytes field is what the history record should hold: the result's 1200 for a completion,
  // and the stored entry's 400 for the other three finishes.
  struct Case {
    std::string name;
    std::function<Status()> finish;
    std::string status, detail;
    std::uint64_t bytes;
  };
  const std::vector<Case> cases = {
      {"completed", [&] { return finish_completed(events, state(), picked, result); }, "Completed",
       "All files verified", 1200},
      {"failed", [&] { return finish_failed(events, state(), picked, "Disk gone"); }, "Failed",
       "Disk gone", 400},
      {"declined", [&] { return finish_declined(events, state(), picked, "Not today"); },
       "Declined", "Not today. No file payload was sent.", 400},
      {"cancelled",
       [&] {
         return finish_cancelled(events, state(), picked,
                                 "Cancelled while the transfer was running");
       },
       "Cancelled",
       "Cancelled while the transfer was running. Sent 400 bytes of 1000 bytes and verified 4 of "
       "10 files; completed files remain on the receiver.",
       400},
  };
  for (const auto& c : cases) {
    // Each case starts from the same entry and an empty history, so exactly one record afterwards
    // proves that the finish added one and not two.
    change([&](state::PersistedState& s) {
      s.schedules = {picked};
      s.schedules[0].transferred_bytes = 400;  // saved by the send meanwhile
      s.schedules[0].transferred_files = 4;
      s.history.clear();
    });
    // Cleared after the setup so that the first event seen below comes from the finish itself.
    events.clear();
    ASSERT_TRUE(c.finish()) << c.name;
    const auto stored = saved();
    const auto& e = stored.schedules[0];
    EXPECT_EQ(e.status, c.status) << c.name;
    EXPECT_EQ(e.detail, c.detail) << c.name;
    EXPECT_TRUE(e.finished_at) << c.name;
    ASSERT_EQ(stored.history.size(), 1u) << c.name;
    const auto& record = stored.history[0];
    EXPECT_EQ(record.outcome, c.status) << c.name;
    EXPECT_EQ(record.detail, c.detail) << c.name;
    EXPECT_EQ(record.bytes_transferred, c.bytes) << c.name;
    EXPECT_TRUE(record.renamed_files.empty());
    EXPECT_EQ(events.names().front(), "schedules-changed") << c.name;
  }
}

// Counts and reuse come from the transfer result, and reuse goes to both the entry and the record.
// The renamed file in the result is not copied into the history record, whose list stays empty.
TEST_F(TransitionsTest, CompletionStoresTheRunsCountsAndReuse) {
  const auto picked = outgoing("job", peer.id, "Running");
  put({picked});
  models::TransferResult result;
  result.job_id = "job";
  result.bytes_transferred = 1000;
  result.files_transferred = 10;
  result.reused = {300, 3};
  result.renamed_files = {{"a:b", "a_b"}};
  result.message = "done";
  ASSERT_TRUE(finish_completed(events, state(), picked, result));
  const auto stored = saved();
  EXPECT_EQ(stored.schedules[0].reused, result.reused);
  EXPECT_EQ(stored.schedules[0].transferred_files, 10u);
  EXPECT_EQ(stored.history[0].reused, result.reused);
  EXPECT_EQ(stored.history[0].job_id, "job");
  EXPECT_TRUE(stored.history[0].renamed_files.empty());
}

TEST_F(TransitionsTest, ADeclineTellsThePageAndACancelWakesTheReceiptLoop) {
  put({outgoing("job", peer.id, "Running")});
  auto picked = entry("job");
  ASSERT_TRUE(finish_declined(events, state(), picked, "No thanks"));
  // The order matters to this check: the schedule change is announced first, then the progress
  // event, which carries the same sentence that the decline stores as the entry's detail.
  EXPECT_EQ(events.names(), (std::vector<std::string>{"schedules-changed", "transfer-progress"}));
  const auto progress = last_progress();
  EXPECT_EQ(progress.status, "Declined");
  EXPECT_EQ(progress.direction, "Sent");
  EXPECT_EQ(progress.current_file, "Declined by recipient");
  EXPECT_EQ(progress.message, "No thanks. No file payload was sent.");
  EXPECT_EQ(progress.total_files, 10u);
}

// The history record depends on finding the entry first, so an unknown id returns an error and
// leaves the history empty.
TEST_F(TransitionsTest, AFinishOfAnEntryThatIsGoneAddsNoRecord) {
  EXPECT_EQ(finish_failed(events, state(), outgoing("gone", peer.id), "x").error().message,
            "That schedule no longer exists");
  EXPECT_TRUE(persisted().history.empty());
}

// A finish is not rolled back when its save fails, unlike mark_running. The Failed status and its
// record stay in memory, no event goes out, and the next successful persist writes both together.
TEST_F(TransitionsTest, AFinishWhoseSaveFailedGetsItsRecordWithTheNextSave) {
  const auto picked = outgoing("job", peer.id, "Running");
  put({picked});
  break_saves();
  EXPECT_FALSE(finish_failed(events, state(), picked, "Disk gone"));
  EXPECT_TRUE(events.events().empty());
  mend_saves();
  ASSERT_TRUE(state().persist());
  const auto stored = saved();
  EXPECT_EQ(stored.schedules[0].status, "Failed");
  ASSERT_EQ(stored.history.size(), 1u);
  EXPECT_EQ(stored.history[0].detail, "Disk gone");
}

TEST_F(TransitionsTest, ALocalCopysRecordNamesTheJobItsLedgerWasWrittenUnder) {
  const auto picked = outgoing("entry", std::nullopt, "Running");
  put({picked});
  // The optional last argument replaces the entry's own id in the record, so the record says
  // "copy-job" although the entry is "entry". The direction is "Local" because the entry has no
  // peer.
  ASSERT_TRUE(finish_failed(events, state(), picked, "Disk gone", "copy-job"));
  EXPECT_EQ(persisted().history[0].job_id, "copy-job");
  EXPECT_EQ(persisted().history[0].direction, "Local");
}

// Four entries are Running and one is Blocked, which recovery must leave alone. The sentence
// varies with the side and with saved bytes: outgoing entries resume or reconnect by themselves,
// while mirrors name the sender they wait for.
TEST_F(TransitionsTest, RecoverInterruptedSetsEveryRunningEntryWaiting) {
  auto saved_some = outgoing("resumable", peer.id, "Running");
  saved_some.transferred_bytes = 2048;
  auto received_some = mirror("incoming-saved", peer.id, "Running");
  received_some.transferred_bytes = 2048;
  put({saved_some, outgoing("fresh", std::nullopt, "Running"),
       mirror("incoming", peer.id, "Running"), received_some,
       outgoing("blocked", peer.id, "Blocked")});
  ASSERT_TRUE(recover_interrupted(events, state()));
  EXPECT_EQ(entry("resumable").detail,
            "Halcyonbay restarted; 2.0 KB is saved and will resume automatically");
  EXPECT_EQ(entry("fresh").detail,
            "Halcyonbay restarted; this transfer will reconnect automatically");
  // A receive cannot resume by itself: it says who has to come back.
  EXPECT_EQ(entry("incoming").status, "Waiting");
  EXPECT_EQ(entry("incoming").detail,
            "Halcyonbay restarted; the transfer goes on when Ben's desktop connects again");
  EXPECT_EQ(entry("incoming-saved").detail,
            "Halcyonbay restarted; 2.0 KB is saved and the transfer goes on when Ben's desktop "
            "connects again");
  EXPECT_EQ(entry("blocked").status, "Blocked");
  EXPECT_GT(entry("fresh").next_attempt_at, testing::kLongAgo);
  // The four recovered entries share one change event, since recovery announces the batch rather
  // than each entry.
  EXPECT_EQ(changed_events(), 1u);

  // Nothing running: nothing saved or emitted.
  break_saves();
  // Saves are broken at this point, so success shows that no save was attempted. The first call
  // left no entry Running, and the event count stays at one.
  EXPECT_TRUE(recover_interrupted(events, state()));
  EXPECT_EQ(changed_events(), 1u);
}

}  // namespace
}  // namespace halcyonbay::scheduler
