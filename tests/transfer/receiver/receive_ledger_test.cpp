/*
 * Checks what a receive leaves in its records: the per-file log of a completed attempt, and the
 * progress event and history entry of a cancelled one. The fixture supplies a loaded state, one
 * peer and one transfer start. The tests pass these to the writing functions with a checkpoint or
 * final counts, then read the results back through the ledger viewer, the recorded events or the
 * persisted state.
 */
#include "transfer/receiver/receive_ledger.hpp"

#include <gtest/gtest.h>

#include "ledger/viewer.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "state/state_fixture.hpp"
#include "support/recording_event_sink.hpp"
#include "transfer/shared/destination_safe_names.hpp"

namespace halcyonbay::transfer {
namespace {

// Shared by start_of() and read_log(), so that the log is looked up under the job it was written
// for.
constexpr std::string_view kLedgerJob = "6a1f2b3c-0000-4000-8000-00000000abcd";

// Member order matters: state and root are initialised from fixture, so fixture has to be declared
// before them, and it also outlives them.
struct ReceiveLedger : ::testing::Test {
  state::testing::StateFixture fixture;
  state::KeelwayState state = fixture.loaded();
  models::PairedDevice peer = peer_named("Studio Mac");
  models::TransferStart start = start_of();
  std::filesystem::path root = fixture.dir / "Received";

  static models::PairedDevice peer_named(std::string name) {
    models::PairedDevice device;
    device.id = "peer";
    device.display_name = std::move(name);
    return device;
  }
  static models::TransferStart start_of() {
    models::TransferStart s;
    s.job_id = std::string(kLedgerJob);
    s.source_name = "Photos";
    s.total_files = 5;
    s.total_bytes = 5'000;
    s.scheduled = true;
    s.renames = {{"a:b", "a-b"}};
    return s;
  }

  // Only a completed entry gets a digest, a filler with the 64 characters of a SHA-256 in hex. No
  // file is created at the final path.
  ReceiveCheckpointEntry entry(bool completed, bool reused = false) {
    ReceiveCheckpointEntry e;
    e.size = 1'000;
    e.completed = completed;
    e.reused = reused;
    e.final_path = (root / "x").string();
    if (completed) e.sha256 = std::string(64, 'c');
    return e;
  }

  // Uses EXPECT because gtest's ASSERT macros work only in functions that return void.
  ledger::LedgerView read_log() {
    auto view = ledger::read(state, "Received", kLedgerJob, 0, 100);
    EXPECT_TRUE(view.ok()) << view.error().message;
    return *view;
  }
};

TEST_F(ReceiveLedger, WritesOneAttemptSortedByPathWithEachFilesOutcome) {
  ReceiveCheckpoint checkpoint;
  checkpoint.entries["c"] = entry(true);
  checkpoint.entries["a-b"] = entry(true, true);
  checkpoint.entries["b"] = entry(false);
  // An entry without a final path has to appear in the log without a local path.
  checkpoint.entries["b"].final_path.clear();
  const auto lookup = rename_lookup(start.renames);

  // A second completed attempt replaces the first one's log.
  for (int attempt = 0; attempt < 2; ++attempt)
    write_receive_ledger(state, start, peer, root, checkpoint, lookup, "Completed", true);

  auto view = read_log();
  EXPECT_EQ(view.attempts.size(), 1u);
  EXPECT_EQ(view.header.direction, "Received");
  EXPECT_EQ(view.header.peer_name, "Studio Mac");
  EXPECT_EQ(view.header.root, root.string());
  // Comes from the total_files of the start, not from the three entries in the checkpoint.
  EXPECT_EQ(view.header.planned_files, 5u);
  ASSERT_EQ(view.entries.size(), 3u);
  EXPECT_EQ(view.entries[0].path, "a-b");
  EXPECT_EQ(view.entries[0].outcome, "AlreadyIdentical");
  EXPECT_EQ(view.entries[0].original_path, "a:b");
  EXPECT_EQ(view.entries[1].path, "b");
  EXPECT_EQ(view.entries[1].outcome, "Incomplete");
  EXPECT_FALSE(view.entries[1].local_path.has_value());
  EXPECT_FALSE(view.entries[1].original_path.has_value());
  EXPECT_EQ(view.entries[2].outcome, "Transferred");
  ASSERT_TRUE(view.trailer.has_value());
  EXPECT_EQ(view.trailer->outcome, "Completed");
  EXPECT_TRUE(view.trailer->verified);
  EXPECT_EQ(view.trailer->files, 2u);  // the incomplete one is not counted
  // "c" and "a-b" at 1'000 bytes each: a reused file counts like a transferred one.
  EXPECT_EQ(view.trailer->bytes, 2'000u);
}

TEST_F(ReceiveLedger, RecordsACancelledReceiveWithItsProgressAndHistory) {
  ::test_support::RecordingEventSink events;
  // cancelled_receive_record both emits the progress event and returns the record, which
  // add_history then stores. Its last arguments are the 0 bytes received and the 2 files verified.
  ASSERT_TRUE(
      state.add_history(cancelled_receive_record(state, events, start, peer, root, 0, 2)).ok());

  // The 5'000 planned bytes divided by 1'024 are 4.88, shown as 4.9 KB. The event and the history
  // must both carry this same sentence.
  const std::string detail =
      "Cancelled after receiving 0 bytes of 4.9 KB and verifying 2 of 5 files. Completed files "
      "were kept; the incomplete file was removed.";
  auto recorded = events.events();
  ASSERT_EQ(recorded.size(), 1u);
  auto progress = models::codec::from_json<models::TransferProgress>(recorded[0].payload);
  ASSERT_TRUE(progress.ok());
  EXPECT_EQ(progress->status, "Cancelled");
  EXPECT_EQ(progress->direction, "Received");
  EXPECT_EQ(progress->files_done, 2u);
  EXPECT_EQ(progress->message, detail);

  auto history = state::testing::persisted_of(state).history;
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].outcome, "Cancelled");
  EXPECT_EQ(history[0].peer_id, peer.id);
  EXPECT_EQ(history[0].detail, detail);
  EXPECT_EQ(history[0].local_path, root.string());
  EXPECT_EQ(history[0].files_transferred, 2u);
  EXPECT_EQ(history[0].planned_bytes, 5'000u);
  EXPECT_TRUE(history[0].scheduled);
  EXPECT_EQ(history[0].renamed_files, start.renames);
  // Only its presence is checked, as the test supplies no id to compare with.
  EXPECT_FALSE(history[0].record_id.empty());
}

}  // namespace
}  // namespace halcyonbay::transfer
