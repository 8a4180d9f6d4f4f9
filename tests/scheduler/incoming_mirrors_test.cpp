// Mirrors of a paired sender's entries: announcements, the receiver's marks during a transfer and
// the pause when sharing stops. Everything here is driven by a peer, so each case also checks that
// the peer reaches only its own mirrors.

#include "scheduler/incoming_mirrors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "cancellations/incoming.hpp"
#include "models/kept_text.hpp"
#include "network/session_services.hpp"
#include "scheduler/markers.hpp"
#include "scheduler/testing/schedule_fixture.hpp"
#include "state/clock.hpp"

namespace halcyonbay::scheduler {
namespace {

using testing::mirror;
using testing::outgoing;
using testing::ScheduleFixture;

// Two notices with the same id are equal in each field, which the test of repeated announcements
// relies on. The detail is a text the mirror must not take over, since the receiver writes its
// own.
models::ScheduleNotice notice(std::string id) {
  models::ScheduleNotice n;
  n.id = std::move(id);
  n.source_name = "Holiday";
  n.file_count = 4;
  n.total_bytes = 4096;
  n.due_at = 1'900'000'000;
  n.created_at = 1'800'000'000;
  n.status = "Scheduled";
  n.detail = "the sender's own words";
  return n;
}

// The name, file count and byte count differ from those of notice(), so a test can tell which
// message a mirror took its values from.
models::TransferStart start(std::string id, bool scheduled) {
  models::TransferStart s;
  // Copied here because the next line moves the string away.
  s.job_id = id;
  s.schedule_id = std::move(id);
  s.source_name = "Queued files";
  s.total_files = 3;
  s.total_bytes = 300;
  s.scheduled = scheduled;
  return s;
}

struct MirrorsTest : ::testing::Test, ScheduleFixture {
  std::string receive_folder() const { return persisted().receive_folder; }

  // One round of a flood, through what the schedule responder calls for each message.
  void announce_and_cancel(const models::PairedDevice& from, const models::ScheduleNotice& n) {
    // The announcement has to come first: once a cancellation is recorded for a job, announcing it
    // makes no mirror. A failed assertion leaves only this helper, not the test that called it.
    ASSERT_TRUE(upsert_incoming(events, state(), from, n));
    ASSERT_TRUE(cancellations::persist_incoming(state(), from, n.id));
  }

  // Copies of what one real round left of `from`'s job `done` (its cancelled mirror, its received
  // record and its receipt) for the jobs "<prefix><i>", first <= i < end, as if each had had its
  // own round in that order. A flood starts near its limits from here instead of saving the whole
  // state twice for every round on the way up.
  void repeat_round(const models::PairedDevice& from, std::string_view done,
                    std::string_view prefix, int first, int end) {
    // The whole batch goes through one change of the state. The mirror and the record are looked
    // up by job and peer together, because an id alone does not say whose job it is.
    change([&](state::PersistedState& p) {
      const auto mirror = std::find_if(p.schedules.begin(), p.schedules.end(), [&](const auto& e) {
        return e.id == done && e.peer_id == from.id;
      });
      const auto record = std::find_if(p.history.begin(), p.history.end(), [&](const auto& r) {
        return r.job_id == done && r.peer_id == from.id;
      });
      // A missing original leaves the lambda here, before anything in the state has been altered.
      ASSERT_NE(mirror, p.schedules.end());
      ASSERT_NE(record, p.history.end());
      // Both are copied out before the lists grow, since inserting into a vector can move its
      // elements and leave the iterators dangling.
      const models::ScheduledTransfer mirror_copy = *mirror;
      const models::TransferRecord record_copy = *record;
      std::vector<models::TransferRecord> records;  // newest first, as the history keeps them
      // Counts down from end - 1 to first: with first 1 and end 4 it yields 3, 2, 1. The block
      // then goes in front of the older history, so the highest number is the newest.
      for (int i = end; i-- > first;) {
        records.push_back(record_copy);
        records.back().job_id = std::string(prefix) + std::to_string(i);
        // The suffix keeps the record ids distinct, as the copies would otherwise share the
        // original's.
        records.back().record_id += "-" + std::to_string(i);
      }
      p.history.insert(p.history.begin(), records.begin(), records.end());
      // Schedules are appended in ascending order, the reverse of the history, so the last one is
      // the newest here. Each copy also gets its cancellation receipt under the same peer and job.
      for (int i = first; i < end; ++i) {
        p.schedules.push_back(mirror_copy);
        p.schedules.back().id = std::string(prefix) + std::to_string(i);
        p.incoming_cancellations.insert({from.id, p.schedules.back().id});
      }
    });
  }
};

TEST_F(MirrorsTest, AnAnnouncementMakesAScheduledMirrorInTheDefaultFolder) {
  ASSERT_TRUE(upsert_incoming(events, state(), peer, notice("job")));
  const auto m = saved().schedules.at(0);
  EXPECT_EQ(m.direction, "Incoming");
  EXPECT_EQ(m.kind, "Scheduled");
  EXPECT_EQ(m.status, "Scheduled");
  // The receiver composes this from the peer's name; the detail sent in the notice appears nowhere
  // in the mirror.
  EXPECT_EQ(m.detail, "Upcoming transfer from Ben's desktop");
  EXPECT_EQ(m.peer_id, peer.id);
  EXPECT_EQ(m.peer_name, "Ben's desktop");
  EXPECT_TRUE(m.paths.empty());
  EXPECT_EQ(m.destination, receive_folder());
  EXPECT_EQ(m.destination_name, "Default receive folder");
  // The notice names no destination, so the mirror falls back to the default receive folder and
  // keeps no remote id.
  EXPECT_EQ(m.remote_destination_id, std::nullopt);
  EXPECT_EQ(m.remote_destination_name, "Default receive folder");
  EXPECT_EQ(m.source_name, "Holiday");
  EXPECT_EQ(m.total_bytes, 4096u);
  EXPECT_EQ(m.due_at, 1'900'000'000);
  EXPECT_EQ(m.created_at, 1'800'000'000);
  // A new mirror takes its first attempt time from the due time in the notice.
  EXPECT_EQ(m.next_attempt_at, 1'900'000'000);
  EXPECT_EQ(m.attempts, 0u);
  EXPECT_EQ(changed_events(), 1u);
}

TEST_F(MirrorsTest, ALaterAnnouncementRefreshesAnUnfinishedMirror) {
  // Progress, attempts and detail are set to values no announcement carries, so that losing any of
  // them to a refresh would be noticed.
  auto running = mirror("running", peer.id, "Running");
  running.detail = "Receiving now from Ben's desktop";
  running.attempts = 2;
  running.transferred_bytes = 10;
  put({running, mirror("waiting", peer.id, "Waiting")});

  auto bigger = notice("running");
  bigger.total_bytes = 9999;
  ASSERT_TRUE(upsert_incoming(events, state(), peer, bigger));
  // The notice says Scheduled, but a running mirror keeps its status and progress; only the
  // announced facts, such as the total of 9,999 bytes, are taken over.
  EXPECT_EQ(entry("running").status, "Running");
  EXPECT_EQ(entry("running").detail, "Receiving now from Ben's desktop");
  EXPECT_EQ(entry("running").total_bytes, 9999u);
  EXPECT_EQ(entry("running").attempts, 2u);
  EXPECT_EQ(entry("running").transferred_bytes, 10u);

  ASSERT_TRUE(upsert_incoming(events, state(), peer, notice("waiting")));
  // A waiting mirror, unlike a running one, goes back to Scheduled and gets the announcement's
  // detail. Its next attempt time stays as it was, although the notice carries a later due time.
  EXPECT_EQ(entry("waiting").status, "Scheduled");
  EXPECT_EQ(entry("waiting").detail, "Upcoming transfer from Ben's desktop");
  EXPECT_EQ(entry("waiting").next_attempt_at, testing::kLongAgo);
  EXPECT_EQ(saved().schedules, schedules());
}

TEST_F(MirrorsTest, AnAnnouncementThatChangesNothingNeitherSavesNorEmits) {
  put({mirror("done", peer.id, "Completed")});
  ASSERT_TRUE(upsert_incoming(events, state(), peer, notice("same")));
  const auto before = schedules();
  // Drops the event of the first announcement, which did change something, so that the list has to
  // stay empty from here on.
  events.clear();
  break_saves();  // any save would fail now
  EXPECT_TRUE(upsert_incoming(events, state(), peer, notice("same")));
  // This notice differs from the stored mirror, yet a finished mirror is not reopened by an
  // announcement. Only a transfer start does that.
  EXPECT_TRUE(upsert_incoming(events, state(), peer, notice("done")));
  EXPECT_EQ(schedules(), before);
  EXPECT_TRUE(events.events().empty());
}

TEST_F(MirrorsTest, AnAnnouncementOfACancelledJobIsIgnored) {
  // The receipt is a pair of peer and job id, so one peer's cancellation cannot block a job of the
  // same id from another.
  change([&](state::PersistedState& s) { s.incoming_cancellations.insert({peer.id, "job"}); });
  ASSERT_TRUE(upsert_incoming(events, state(), peer, notice("job")));
  EXPECT_TRUE(schedules().empty());
  EXPECT_TRUE(events.events().empty());
  // An announcement of a cancelled job is accepted without effect, but an attempt to start it gets
  // an error.
  EXPECT_EQ(mark_incoming_running(events, state(), "job", start("job", true), peer).error().message,
            "Transfer cancelled by sender");
  EXPECT_TRUE(schedules().empty());
}

TEST_F(MirrorsTest, APeerCannotReachAnEntryThatIsNotItsOwnMirror) {
  auto cleo = testing::paired("cleo-id", "Cleo");
  change([&](state::PersistedState& s) { s.peers.push_back(cleo); });
  // The two kinds of entry a peer must not reach: the user's own transfer to that same peer, and a
  // mirror that belongs to another peer.
  const auto own = outgoing("mine", peer.id);
  const auto others = mirror("cleos", cleo.id);
  put({own, others});
  const auto before = schedules();
  for (const char* id : {"mine", "cleos"}) {
    EXPECT_EQ(upsert_incoming(events, state(), peer, notice(id)).error().message,
              "That schedule ID already belongs to another transfer")
        << id;
    EXPECT_EQ(mark_incoming_running(events, state(), id, start(id, true), peer).error().message,
              "That schedule ID already belongs to another transfer")
        << id;
    // The three marks report success and change nothing for a foreign id, unlike the two calls
    // above, which return an error. The comparisons after the loop are what prove that nothing was
    // touched.
    EXPECT_TRUE(mark_incoming_waiting(events, state(), id, 1, 1, "Ben", peer.id));
    EXPECT_TRUE(mark_incoming_cancelled(events, state(), id, 1, 1, peer.id));
    EXPECT_TRUE(mark_incoming_completed(events, state(), id, "/x", peer.id));
  }
  EXPECT_EQ(schedules(), before);
  EXPECT_EQ(saved().schedules, before);
}

TEST_F(MirrorsTest, RefusesIdsAndDestinationsThePeerMayNotUse) {
  // One byte over the limit; the id of 128 bytes further down is accepted.
  const std::string too_long(129, 'j');
  for (const std::string& id : {std::string(), too_long}) {
    EXPECT_EQ(upsert_incoming(events, state(), peer, notice(id)).error().message,
              "Invalid schedule transfer ID");
  }
  EXPECT_TRUE(upsert_incoming(events, state(), peer, notice(std::string(128, 'j'))));

  auto elsewhere = notice("elsewhere");
  elsewhere.destination_id = "not-approved";
  auto refused = upsert_incoming(events, state(), peer, elsewhere);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with(PREFLIGHT_BLOCKED_PREFIX));
  auto stranger = testing::paired("stranger", "Stranger");
  EXPECT_EQ(upsert_incoming(events, state(), stranger, notice("x")).error().message,
            "That paired device no longer exists");
  // Only the id of 128 bytes left a mirror; none of the refusals did.
  EXPECT_EQ(schedules().size(), 1u);
}

// The 70 notices carry the same times, so the order of arrival decides which are newest. The six
// oldest, job-0 to job-5, are dropped and job-6 becomes the first.
TEST_F(MirrorsTest, KeepsTheNewest64UnfinishedMirrorsOfAPeer) {
  for (int i = 0; i < 70; ++i) {
    ASSERT_TRUE(upsert_incoming(events, state(), peer, notice("job-" + std::to_string(i))));
  }
  const auto kept = schedules();
  ASSERT_EQ(kept.size(), 64u);
  EXPECT_EQ(kept.front().id, "job-6");
  EXPECT_EQ(kept.back().id, "job-69");
}

TEST_F(MirrorsTest, ATransferStartMakesOrRestartsTheRunningMirror) {
  // No announcement came before this start, so the mirror is built from the start message alone:
  // three files, kind Queued because it is not scheduled, and a first attempt already counted.
  ASSERT_TRUE(mark_incoming_running(events, state(), "queued", start("queued", false), peer));
  const auto made = entry("queued");
  EXPECT_EQ(made.kind, "Queued");
  EXPECT_EQ(made.status, "Running");
  EXPECT_EQ(made.detail, "Receiving now from Ben's desktop");
  EXPECT_EQ(made.attempts, 1u);
  EXPECT_EQ(made.file_count, 3u);
  // A queued job has no due time of its own, so both fields hold the same moment.
  EXPECT_EQ(made.due_at, made.created_at);
  EXPECT_EQ(made.destination, receive_folder());

  auto done = mirror("done", peer.id, "Completed");
  done.attempts = 1;
  put({done});
  // A start may reopen a completed mirror, and counts as one more attempt. A cancelled job, by
  // contrast, is refused.
  ASSERT_TRUE(mark_incoming_running(events, state(), "done", start("done", true), peer));
  EXPECT_EQ(entry("done").status, "Running");
  EXPECT_EQ(entry("done").attempts, 2u);
  EXPECT_EQ(entry("done").kind, "Scheduled");
  EXPECT_EQ(entry("done").source_name, "photos");  // the announcement's totals stay
  EXPECT_EQ(saved().schedules, schedules());
}

TEST_F(MirrorsTest, TheReceiversMarksDuringAndAfterATransfer) {
  put({mirror("job", peer.id, "Running"), mirror("done", peer.id, "Completed"),
       mirror("cancelled", peer.id, "Cancelled")});

  ASSERT_TRUE(mark_incoming_waiting(events, state(), "job", 5000, 50, "Ben's desktop", peer.id));
  EXPECT_EQ(entry("job").status, "Waiting");
  // The mark reports 5,000 bytes and 50 files, but the mirror stores only 1,000 and 10. The
  // sentence still uses the reported figure: 5,000 / 1,024 is 4.88, shown as 4.9 KB.
  EXPECT_EQ(entry("job").transferred_bytes, 1000u);
  EXPECT_EQ(entry("job").transferred_files, 10u);
  EXPECT_EQ(entry("job").detail,
            "Paused safely at 4.9 KB. Waiting for Ben's desktop to reconnect.");

  ASSERT_TRUE(mark_incoming_completed(events, state(), "job", "/home/ana/In", peer.id));
  EXPECT_EQ(entry("job").status, "Completed");
  EXPECT_EQ(entry("job").detail, "Received and verified · Saved to /home/ana/In");
  // Completion replaces the destination's name with the folder the files really went to.
  EXPECT_EQ(entry("job").destination_name, "/home/ana/In");
  EXPECT_TRUE(entry("job").finished_at);
  // Cancelled is final: a completion that arrives afterwards gets an error and does not overwrite
  // it.
  EXPECT_EQ(mark_incoming_completed(events, state(), "cancelled", "/x", peer.id).error().message,
            "Transfer cancelled by sender");

  // The other way round is allowed, so a cancellation still turns a completed mirror into a
  // cancelled one. 2,048 bytes are exactly 2.0 KB.
  ASSERT_TRUE(mark_incoming_cancelled(events, state(), "done", 2048, 2, peer.id));
  EXPECT_EQ(entry("done").status, "Cancelled");
  EXPECT_EQ(entry("done").detail, "Sender cancelled after 2.0 KB and 2 verified files");
  EXPECT_EQ(saved().schedules, schedules());

  // A finished mirror does not wait again, and nothing is saved for it.
  events.clear();
  // With saves broken, the success of the next call shows that it did not try to save.
  break_saves();
  EXPECT_TRUE(mark_incoming_waiting(events, state(), "done", 1, 1, "Ben's desktop", peer.id));
  EXPECT_EQ(entry("done").status, "Cancelled");
  EXPECT_TRUE(events.events().empty());
}

TEST_F(MirrorsTest, APauseForSafetyTouchesOnlyRunningMirrors) {
  // One entry to pause and two that differ from it in a single respect: the second is running but
  // outgoing, the third is incoming but not running.
  put({mirror("receiving", peer.id, "Running"), outgoing("sending", peer.id, "Running"),
       mirror("scheduled", peer.id)});
  ASSERT_TRUE(network::SessionServices::standard().pause_incoming_for_safety(state(), events));
  EXPECT_EQ(entry("receiving").status, "Waiting");
  EXPECT_EQ(entry("receiving").detail, SHARING_OFF_MESSAGE);
  EXPECT_EQ(entry("sending").status, "Running");
  EXPECT_EQ(entry("scheduled").status, "Scheduled");
  EXPECT_EQ(saved().schedules, schedules());
  // One event covers the whole pause.
  EXPECT_EQ(changed_events(), 1u);
}

// A paired device that floods this one with announcements and cancellations of jobs with huge
// names, through what the schedule responder calls for each message, fills only its own share:
// the user's own history and finished entries and another peer's records stay, and every text
// the flood left is short.
TEST_F(MirrorsTest, APeersFloodOfNoticesAndCancellationsKeepsToItsOwnShare) {
  const models::PairedDevice cleo = testing::paired("cleo-id", "Cleo's laptop");
  // The second peer has to be paired too, since its records are meant to hold a share of their own
  // beside the flooding peer's.
  device.trust(cleo);
  change([&](state::PersistedState& p) {
    for (int i = 0; i < 20; ++i) {
      models::TransferRecord own;
      own.job_id = "own-" + std::to_string(i);
      // These records carry the flooding peer's name but were not received from it. Counting its
      // share by name alone would push them out.
      own.direction = i % 2 ? "Sent" : "Local";
      own.peer_name = "Ben's desktop";
      p.history.push_back(own);
      p.schedules.push_back(outgoing("own-" + std::to_string(i), peer.id, "Completed"));
    }
    models::TransferRecord from_cleo;
    from_cleo.job_id = "cleo-job";
    from_cleo.direction = "Received";
    from_cleo.peer_name = cleo.display_name;
    p.history.push_back(from_cleo);
    p.schedules.push_back(mirror("cleo-job", cleo.id, "Completed"));
  });

  // Far above the length kept for a text, so both fields of each notice have to be cut before they
  // are stored.
  const std::string huge(60'000, 'x');
  auto flood = [&](int i) {
    auto announced = notice("flood-" + std::to_string(i));
    announced.source_name = huge;
    announced.detail = huge;
    announce_and_cancel(peer, announced);
  };
  // The first round and the last ones are real: they reach both limits of Ben's share and pass
  // them by five.
  constexpr int kRealFrom =
      int{std::min(state::HISTORY_LIMIT, state::FINISHED_SCHEDULES_LIMIT)} - 5;
  // With limits of 100 and 200, for example, round 0 would be real, rounds 1 to 94 copies, and
  // rounds 95 to 204 real again.
  constexpr int kFlood = int{std::max(state::HISTORY_LIMIT, state::FINISHED_SCHEDULES_LIMIT)} + 5;
  // Must run before repeat_round, which copies what this round left behind.
  flood(0);
  repeat_round(peer, "flood-0", "flood-", 1, kRealFrom);
  for (int i = kRealFrom; i < kFlood; ++i)
    flood(i);

  const state::PersistedState kept = saved();
  std::size_t own_records = 0, ben_records = 0, own_entries = 0, ben_entries = 0;
  bool cleo_record = false, cleo_entry = false;
  for (const auto& r : kept.history) {
    // The comparison yields a bool, which adds 1 for a match and 0 otherwise.
    own_records += r.job_id.starts_with("own-");
    ben_records += r.job_id.starts_with("flood-");
    cleo_record |= r.job_id == "cleo-job";
    EXPECT_LE(r.source_name.size(), models::MAX_KEPT_TEXT_BYTES);
    EXPECT_LE(r.detail.size(), models::MAX_KEPT_TEXT_BYTES);
  }
  for (const auto& e : kept.schedules) {
    own_entries += e.id.starts_with("own-");
    ben_entries += e.id.starts_with("flood-");
    cleo_entry |= e.id == "cleo-job";
    EXPECT_LE(e.source_name.size(), models::MAX_KEPT_TEXT_BYTES);
    EXPECT_LE(e.detail.size(), models::MAX_KEPT_TEXT_BYTES);
  }
  EXPECT_EQ(own_records, 20u);
  EXPECT_EQ(own_entries, 20u);
  EXPECT_TRUE(cleo_record);
  EXPECT_TRUE(cleo_entry);
  // Equality rather than an upper bound: the flood fills its share completely and is trimmed
  // exactly there, while the entries counted above are untouched.
  EXPECT_EQ(ben_records, state::HISTORY_LIMIT);
  EXPECT_EQ(ben_entries, state::FINISHED_SCHEDULES_LIMIT);

  const auto size = std::filesystem::file_size(device.state_file());
  std::cout << "state.json after the flood: " << size << " bytes\n";
  // Fifty uncut copies of the huge name would already reach 3,000,000 bytes, so the bound fails if
  // the texts are stored at full length.
  EXPECT_LT(size, 3'000'000u);
}

// Two machines left with one default name are two devices: one's cancelled transfers fill only its
// own share of the history. A record kept before records named their sender's id keeps being
// counted by its name, apart from both.
TEST_F(MirrorsTest, APeerOfTheSameNameKeepsItsOwnShareOfTheHistory) {
  const models::PairedDevice twin = testing::paired("twin-id", peer.display_name);
  device.trust(twin);
  change([&](state::PersistedState& p) {
    // No peer_id is set, which makes this a record of the older kind that can only be matched by
    // name.
    models::TransferRecord older;
    older.job_id = "older-job";
    older.direction = "Received";
    older.peer_name = peer.display_name;
    p.history.push_back(older);
  });
  // These go in before the flood and are therefore older. If the two devices shared one allowance,
  // they would be among the first to be dropped.
  for (int i = 0; i < 3; ++i)
    announce_and_cancel(twin, notice("twin-" + std::to_string(i)));
  // The first round and the last ten are real: they reach the limit of Ben's share and pass it by
  // five.
  constexpr int kFlood = int{state::HISTORY_LIMIT} + 5;
  // With a limit of 100, kFlood is 105 and this is 95. Round 0 and the copies 1 to 94 make 95
  // records, the next five real rounds fill the share, and the last five each push out an old one.
  constexpr int kRealFrom = kFlood - 10;
  announce_and_cancel(peer, notice("flood-0"));
  repeat_round(peer, "flood-0", "flood-", 1, kRealFrom);
  for (int i = kRealFrom; i < kFlood; ++i)
    announce_and_cancel(peer, notice("flood-" + std::to_string(i)));

  std::size_t twin_records = 0, flood_records = 0;
  bool older_kept = false;
  for (const auto& r : saved().history) {
    if (r.job_id.starts_with("twin-")) {
      ++twin_records;
      // The display name is the same for both devices, so the id is the only field that tells
      // whose record this is.
      EXPECT_EQ(r.peer_id, twin.id);
    }
    if (r.job_id.starts_with("flood-")) {
      ++flood_records;
      EXPECT_EQ(r.peer_id, peer.id);
    }
    older_kept |= r.job_id == "older-job";
  }
  EXPECT_EQ(twin_records, 3u);
  // The flood keeps its full limit although three records of the twin and the older one bear the
  // same name, so none of those four was counted against it.
  EXPECT_EQ(flood_records, state::HISTORY_LIMIT);
  EXPECT_TRUE(older_kept);
}

}  // namespace
}  // namespace halcyonbay::scheduler
