// The send job and the sender's per-file stage against a scripted receiver on loopback: what
// travels, what the ledger and the schedule entry keep, and how pause, cancel, a changing source
// and the end of sharing end a job.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <asio/socket_base.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/format.hpp"
#include "models/codec/codec.hpp"
#include "power/transfer_lease.hpp"
#include "preflight/preflight_report.hpp"
#include "scheduler/markers.hpp"
#include "support/gate.hpp"
#include "support/wait_for_state.hpp"
#include "transfer/sender/source_file.hpp"
#include "transfer/testing/local_copy_fixture.hpp"
#include "transfer/testing/pattern.hpp"
#include "transfer/testing/sender_fixture.hpp"

namespace halcyonbay::transfer {
namespace {

using testing::pattern;
using testing::ReceiverScript;
using testing::sha256_of;
namespace tc = models::transfer_control;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// More than the sender can have read when the receiver takes the first data of a file (what the
// socket buffers hold and two blocks): a pause, cancel or change made then lands mid-file.
constexpr std::size_t kInFlightAndMore = 16 * 1'048'576;

std::size_t count_of(const std::vector<std::string>& items, const std::string& item) {
  return static_cast<std::size_t>(std::count(items.begin(), items.end(), item));
}

class SendJob : public testing::SenderTest {
 protected:
  stdfs::path album() const { return source / "album"; }
  std::string album_path() const { return album().string(); }
  std::string write(const std::string& relative, const std::string& content) {
    source.write("album/" + relative, content);
    return content;
  }
};

TEST_F(SendJob, SendsATreeThatArrivesIdenticalAndClosesTheLedger) {
  add_schedule();
  const auto hello = write("a.txt", "hello");
  const auto empty = write("empty.bin", "");
  const auto big = write("nested/deep/big.bin", pattern(1'048'577, 3));
  stdfs::create_directories(album() / "empty folder");

  auto result = send(ReceiverScript{}, {album_path()});

  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->message, "Received and verified · Saved to Inbox");
  EXPECT_TRUE(result->completed);
  EXPECT_EQ(result->job_id, testing::kJob);
  EXPECT_EQ(result->files_transferred, 3u);
  EXPECT_EQ(result->bytes_transferred, 1'048'582u);
  EXPECT_EQ(
      received.files,
      (std::map<std::string, std::string>{
          {"album/a.txt", hello}, {"album/empty.bin", empty}, {"album/nested/deep/big.bin", big}}));
  ASSERT_TRUE(received.start);
  EXPECT_EQ(received.start->job_id, testing::kJob);
  EXPECT_EQ(received.start->source_name, "album");
  EXPECT_EQ(received.start->total_files, 3u);
  EXPECT_EQ(received.start->total_bytes, 1'048'582u);
  EXPECT_EQ(received.start->protocol_version, PROTOCOL_VERSION);
  EXPECT_EQ(received.manifest.size(), 7u);  // album, 3 folders, 3 files
  EXPECT_EQ(received.ended, "finish");
  EXPECT_EQ(count_of(received.controls, "Entry"), 7u);
  EXPECT_EQ(count_of(received.controls, "FileEnd"), 3u);

  auto outline = ledger_outline();
  std::sort(outline.begin() + 1, outline.end() - 1);
  EXPECT_EQ(outline, (std::vector<std::string>{"header", "album/a.txt:AcknowledgedByReceiver",
                                               "album/empty.bin:AcknowledgedByReceiver",
                                               "album/nested/deep/big.bin:AcknowledgedByReceiver",
                                               "trailer:Completed"}));
  EXPECT_EQ(schedule()->transferred_bytes, 1'048'582u);
  EXPECT_EQ(schedule()->transferred_files, 3u);
  EXPECT_FALSE(job_registered());
  const auto messages = progress_messages();
  EXPECT_EQ(messages.front(), "Reconnecting securely — saved progress is kept");
  EXPECT_EQ(messages.back(), "Received and verified · Saved to Inbox");
  EXPECT_EQ(count_of(events.names(), "preflight-result"), 1u);
  // The page shows the checks with the job they belong to; the rest is the report as it was.
  for (const auto& event : events.events()) {
    if (event.name != "preflight-result") continue;
    EXPECT_TRUE(event.payload.starts_with(format(R"({"jobId":"{}","destination":)", testing::kJob)))
        << event.payload;
    EXPECT_TRUE(models::codec::from_json<preflight::PreflightReport>(event.payload));
  }
}

TEST_F(SendJob, CutsEachMebibyteReadIntoDataMessagesOf61440Bytes) {
  write("big.bin", pattern(1'048'577, 5));

  auto result = send(ReceiverScript{}, {(album() / "big.bin").string()});

  ASSERT_TRUE(result.ok()) << result.error().message;
  std::vector<std::size_t> expected(17, DATA_PIECE_BYTES);
  expected.push_back(4'096);
  expected.push_back(1);
  EXPECT_EQ(received.data_sizes, expected);
}

TEST_F(SendJob, ResumesFromTheReceiversCheckpoint) {
  add_schedule();
  const auto done = write("done.txt", "already there");
  const auto partial = write("partial.bin", pattern(2'097'157, 1));
  const auto whole = write("whole.bin", pattern(70'000, 2));
  const auto fresh = write("fresh.txt", "new");
  ReceiverScript script;
  script.saved = {{"album/done.txt", done},
                  {"album/partial.bin", partial.substr(0, 1'500'000)},
                  {"album/whole.bin", whole}};
  // The whole file's bytes are saved but not yet confirmed: it is read again, nothing is sent.
  script.answers["album/whole.bin"] = {tc::EntryReady{whole.size(), false}};
  script.resume = {done.size() + 1'500'000 + whole.size(), 1, "Resuming from checkpoint", {0, 0}};
  script.inventory = {tc::ResumeEntries{{{"album/done.txt", done.size(), false}}, true}};

  auto result = send(script, {album_path()});

  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(received.files.count("album/done.txt"), 0u);  // never announced
  EXPECT_EQ(count_of(received.controls, "Entry"), 4u);    // the folder and three files
  EXPECT_EQ(received.files["album/partial.bin"], partial);
  EXPECT_EQ(received.files["album/whole.bin"], whole);
  EXPECT_EQ(received.files["album/fresh.txt"], fresh);
  std::size_t sent = 0;
  for (auto size : received.data_sizes)
    sent += size;
  EXPECT_EQ(sent, partial.size() - 1'500'000 + fresh.size());
  auto outline = ledger_outline();
  std::sort(outline.begin() + 1, outline.end() - 1);
  EXPECT_EQ(outline, (std::vector<std::string>{"header", "album/fresh.txt:AcknowledgedByReceiver",
                                               "album/partial.bin:AcknowledgedByReceiver",
                                               "album/whole.bin:AcknowledgedByReceiver",
                                               "trailer:Completed"}));
}

// What an interrupted attempt leaves as the job's saved progress is what the receiver confirmed:
// its resume state and the files it acknowledged, not the data that was on its way.
TEST_F(SendJob, AnInterruptedAttemptKeepsWhatTheReceiverConfirmedSaved) {
  add_schedule();
  const auto first = write("first.bin", pattern(50'000, 1));
  write("second.bin", pattern(kInFlightAndMore, 2));
  ReceiverScript script;
  script.saved = {{"first.bin", first.substr(0, 1'000)}};
  script.resume = {1'000, 0, "Resuming from checkpoint", {0, 0}};
  script.hang_up_after = {{"second.bin", 2 * 1'048'576}};

  auto result = send(script, {(album() / "first.bin").string(), (album() / "second.bin").string()});

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(received.ended, "hang-up");
  EXPECT_GE(received.files["second.bin"].size(), 2u * 1'048'576);
  auto saved = schedule();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->transferred_bytes, first.size());
  EXPECT_EQ(saved->transferred_files, 1u);
}

TEST_F(SendJob, SkipIdenticalAdoptsWhatTheReceiverHoldsAndRecordsTheReuse) {
  add_schedule(models::ConflictPolicy::SkipIdentical);
  const auto same = write("same.txt", "identical bytes");
  const auto other = write("other.txt", "different");
  ReceiverScript script;
  script.identical = {"album/same.txt"};
  script.receipt = tc::Complete{true, "Received and verified", "Inbox", {same.size(), 1}};

  auto result = send(script, {album_path()});

  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(count_of(received.controls, "CompareEntry"), 2u);
  EXPECT_EQ(received.files.count("album/same.txt"), 0u);
  EXPECT_EQ(received.files["album/other.txt"], other);
  EXPECT_EQ(result->reused, (models::ReuseStats{same.size(), 1}));
  EXPECT_EQ(schedule()->reused, (models::ReuseStats{same.size(), 1}));
  const auto lines = ledger_lines();
  bool identical_recorded = false;
  for (const auto& line : lines) {
    auto* entry = std::get_if<ledger::LedgerEntry>(&line);
    if (entry && entry->outcome == "AlreadyIdentical") {
      identical_recorded = true;
      EXPECT_EQ(entry->path, "album/same.txt");
      EXPECT_EQ(entry->sha256, sha256_of(same));
    }
  }
  EXPECT_TRUE(identical_recorded);
}

TEST_F(SendJob, APauseHoldsTheDataAndTellsTheReceiverUntilResumed) {
  const auto big = write("big.bin", pattern(kInFlightAndMore, 7));
  ReceiverScript script;
  state::JobControl* control = nullptr;
  state::JobControl held;
  int paused_notices = 0;
  script.on_first_data = [&](const std::string&) {
    held = state()->jobs.snapshot()->at(std::string(testing::kJob));
    control = &held;
    control->paused->store(true);
  };
  script.on_control = [&](const models::TransferControl& c) {
    auto* paused = std::get_if<tc::SenderPaused>(&c);
    if (paused && paused->paused && ++paused_notices == 3) control->paused->store(false);
  };

  auto result = send(script, {album_path()});

  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(received.files["album/big.bin"], big);
  EXPECT_GE(count_of(received.controls, "SenderPaused"), 4u);  // three notices and the resume
  EXPECT_EQ(received.controls.back(), "Finish");
}

TEST_F(SendJob, KeepsTheMachineAwakeWhileSendingButNotWhilePaused) {
  auto held = std::make_shared<std::atomic<int>>(0);
  state()->power_manager = power::PowerManager::make(true, [held]() -> Result<power::Assertion> {
    ++*held;
    return power::Assertion(new int(0), [held](void* p) {
      --*held;
      delete static_cast<int*>(p);
    });
  });
  state()->power_manager->tick(true);
  write("big.bin", pattern(3 * 1'048'576, 8));
  std::vector<int> seen;
  ReceiverScript script;
  script.on_first_data = [&](const std::string&) {
    seen.push_back(held->load());
    auto control = state()->jobs.snapshot()->at(std::string(testing::kJob));
    control.paused->store(true);
    state()->power_manager->tick(true);
    seen.push_back(held->load());
    control.paused->store(false);
    state()->power_manager->tick(true);
  };

  ASSERT_TRUE(send(script, {album_path()}).ok());

  EXPECT_EQ(seen, (std::vector<int>{1, 0}));
  EXPECT_EQ(held->load(), 0);
}

TEST_F(SendJob, ACancelMidFileEndsWithTheCancelSentenceAndTellsTheReceiver) {
  add_schedule();
  write("big.bin", pattern(kInFlightAndMore, 9));
  ReceiverScript script;
  script.on_first_data = [&](const std::string&) {
    state()->jobs.snapshot()->at(std::string(testing::kJob)).cancelled->store(true);
  };

  auto result = send(script, {album_path()});

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, TRANSFER_CANCELLED);
  EXPECT_EQ(received.ended, "cancel");
  EXPECT_EQ(ledger_outline(), (std::vector<std::string>{"header", "trailer:Cancelled"}));
  EXPECT_FALSE(job_registered());
  EXPECT_LT(schedule()->transferred_bytes, kInFlightAndMore);
}

// The next file is announced right behind a file's FileEnd, before its FileAck: a pause or cancel
// that comes while the confirmation travels must still hold that next file's data.
class SendJobWhileConfirming : public SendJob, public ::testing::WithParamInterface<bool> {};

TEST_P(SendJobWhileConfirming, APauseOrCancelHoldsTheNextFilesData) {
  const bool cancel = GetParam();
  add_schedule();
  const std::map<std::string, std::string> files{{"album/a.txt", write("a.txt", "first file")},
                                                 {"album/b.txt", write("b.txt", "second file")}};
  ReceiverScript script;
  std::vector<std::string> order;  // the files as announced
  script.on_entry = [&](const std::string& path) { order.push_back(path); };
  state::JobControl control;
  bool held = false;
  int paused_notices = 0;
  std::vector<std::string> heard;  // each control by type, and what each pause notice says
  script.on_control = [&](const models::TransferControl& c) {
    const auto* notice = std::get_if<tc::SenderPaused>(&c);
    heard.push_back(notice ? (notice->paused ? "paused" : "resumed") : testing::type_of(c));
    if (std::holds_alternative<tc::FileEnd>(c) && !held) {
      held = true;
      control = state()->jobs.snapshot()->at(std::string(testing::kJob));
      (cancel ? control.cancelled : control.paused)->store(true);
    }
    if (notice && notice->paused && ++paused_notices == 2) control.paused->store(false);
  };

  auto result = send(script, {album_path()});

  ASSERT_EQ(order.size(), 2u);
  const auto first_end = std::find(heard.begin(), heard.end(), "FileEnd");
  ASSERT_NE(first_end, heard.end());
  const std::vector<std::string> after(first_end + 1, heard.end());
  EXPECT_EQ(received.files[order[0]], files.at(order[0]));
  if (cancel) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, TRANSFER_CANCELLED);
    EXPECT_EQ(received.ended, "cancel");
    EXPECT_EQ(received.files[order[1]], "");
    EXPECT_EQ(after, (std::vector<std::string>{"Entry", "Cancel"}));
    EXPECT_EQ(ledger_outline(),
              (std::vector<std::string>{"header", order[0] + ":AcknowledgedByReceiver",
                                        "trailer:Cancelled"}));
  } else {
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(received.files[order[1]], files.at(order[1]));
    // Before the second file's data: the pause notices, at least the two after which the job
    // was resumed and one more whenever the sender's next one leaves before it sees the resume
    // (a busy machine), then the one resume.
    EXPECT_GE(count_of(after, "paused"), 2u);
    std::vector<std::string> in_order = after;
    in_order.erase(std::unique(in_order.begin(), in_order.end(),
                               [](const std::string& a, const std::string& b) {
                                 return a == b && a == "paused";
                               }),
                   in_order.end());
    EXPECT_EQ(in_order,
              (std::vector<std::string>{"Entry", "paused", "resumed", "FileEnd", "Finish"}));
  }
}

INSTANTIATE_TEST_SUITE_P(PauseOrCancel, SendJobWhileConfirming, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "cancel" : "pause"; });

TEST_F(SendJob, ACancelledJobThatFailsOtherwiseStillEndsCancelledButSendsNoCancel) {
  write("a.txt", "hello");
  ReceiverScript script;
  // The answer is invalid, and the user cancels while it travels.
  script.answers["album/a.txt"] = {tc::EntryReused{}};
  script.on_entry = [&](const std::string&) {
    state()->jobs.snapshot()->at(std::string(testing::kJob)).cancelled->store(true);
  };

  auto result = send(script, {album_path()});

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, TRANSFER_CANCELLED);
  EXPECT_EQ(count_of(received.controls, "Cancel"), 0u);
  EXPECT_EQ(ledger_outline(), (std::vector<std::string>{"header", "trailer:Failed"}));
}

// A source that changes while it is read ends the job blocked: the bytes that went out are not
// what the manifest promised, and a file that keeps growing must not be sent again and again.
TEST_F(SendJob, ASourceChangingWhileSentEndsTheJobBlocked) {
  const struct {
    const char* name;
    void (*change)(const stdfs::path&);
  } cases[] = {
      {"grows",
       [](const stdfs::path& file) {
         std::ofstream(file, std::ios::binary | std::ios::app) << "more";
       }},
      {"shrinks", [](const stdfs::path& file) { stdfs::resize_file(file, 100); }},
      {"rewritten in place",
       [](const stdfs::path& file) {
         std::fstream(file, std::ios::binary | std::ios::in | std::ios::out) << "XXXX";
         const timespec later[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
         ::utimensat(AT_FDCWD, file.c_str(), later, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = album() / "big.bin";
    write("big.bin", pattern(kInFlightAndMore, 11));
    ReceiverScript script;
    script.on_first_data = [&](const std::string&) { c.change(file); };

    auto result = send(script, {album_path()});

    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, source_changed_error("album/big.bin"));
    EXPECT_TRUE(scheduler::is_blocked(result.error().message));
    EXPECT_FALSE(scheduler::is_retryable(result.error().message));
    EXPECT_EQ(count_of(received.controls, "FileEnd"), 0u);
    EXPECT_LE(received.files["album/big.bin"].size(), kInFlightAndMore);
  }
}

TEST_F(SendJob, AComparedSourceThatChangesAfterItsDigestWasOfferedSendsOnlyWhatItOffered) {
  add_schedule(models::ConflictPolicy::SkipIdentical);
  write("a.txt", "first");
  ReceiverScript script;
  script.on_entry = [&](const std::string&) { source.write("album/a.txt", "later"); };

  auto result = send(script, {album_path()});

  // The sender opens and reads a file while the receiver prepares its answer, so the change lands
  // before or after that read: either the bytes sent are those whose digest was offered, or the
  // change is found and the job is blocked. Never the new bytes under the old digest.
  if (result.ok()) {
    EXPECT_EQ(received.files["album/a.txt"], "first");
  } else {
    EXPECT_EQ(result.error().message, source_changed_error("album/a.txt"));
  }
}

TEST_F(SendJob, ASourceEditedBetweenAttemptsIsSentAgainInFull) {
  add_schedule();
  write("keep.txt", "unchanged");
  write("notes.txt", "first");
  ReceiverScript first;
  first.receipt.reset();  // the receipt is lost: the attempt ends without one
  timings.message = 300ms;
  ASSERT_FALSE(send(first, {album_path()}).ok());

  const auto notes = write("notes.txt", "edited, longer");
  ReceiverScript second;
  // What a receiver offers from the first attempt's checkpoint: only files whose size is unchanged.
  second.saved = {{"album/keep.txt", "unchanged"}, {"album/notes.txt", "first"}};
  second.answers["album/notes.txt"] = {tc::EntryReady{0, false}};
  second.resume = {9, 1, "Resuming", {0, 0}};
  second.inventory = {tc::ResumeEntries{{{"album/keep.txt", 9, false}}, true}};
  timings.message = SendTimings{}.message;

  auto result = send(second, {album_path()});

  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(received.files["album/notes.txt"], notes);
  EXPECT_EQ(received.files.count("album/keep.txt"), 0u);
  EXPECT_EQ(schedule()->transferred_bytes, 9u + notes.size());
}

TEST_F(SendJob, AReceiverSilentAfterFinishTimesOutRetryablyAndLeavesTheLedgerOpen) {
  write("a.txt", "hello");
  ReceiverScript script;
  script.receipt.reset();
  timings.message = 300ms;

  auto result = send(script, {album_path()});

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, scheduler::retryable_error(CONTROL_READ_TIMEOUT));
  EXPECT_EQ(ledger_outline(),
            (std::vector<std::string>{"header", "album/a.txt:AcknowledgedByReceiver"}));
}

TEST_F(SendJob, RelaysTheReceiversVerificationTextWhileWaitingForTheReceipt) {
  write("a.txt", "hello");
  ReceiverScript script;
  script.before_receipt = {tc::PreparationProgress{"Verifying 1 of 1 saved files"}};

  ASSERT_TRUE(send(script, {album_path()}).ok());

  bool relayed = false;
  for (const auto& event : events.events()) {
    auto progress = models::codec::from_json<models::TransferProgress>(event.payload);
    if (progress && progress->message == "Verifying 1 of 1 saved files") {
      relayed = progress->current_file == "Final verification" && progress->status == "Checking";
    }
  }
  EXPECT_TRUE(relayed);
}

// A receiver's wait for its disk, its blocks' writes as its last sync and commit, shows beside the
// file's data, naming the receiver, each count as it comes; an older receiver's saving sentence
// shows as it came, as a check.
TEST_F(SendJob, ShowsTheReceiverSavingEachFileBesideItsData) {
  write("a.txt", "hello");
  const std::string older = "Saving album/a.txt durably before confirming it";
  ReceiverScript script;
  script.before_ack = {tc::PreparationProgress{disk_wait_heartbeat(102'400, 2'097'152)},
                       tc::PreparationProgress{disk_wait_heartbeat(204'800, 2'097'152)},
                       tc::PreparationProgress{saving_heartbeat(307'200, 2'097'152)},
                       tc::PreparationProgress{saving_heartbeat(1'048'576, 2'097'152)},
                       tc::PreparationProgress{older}};

  ASSERT_TRUE(send(script, {album_path()}).ok());

  std::vector<std::string> shown;
  std::string receiver;
  for (const auto& event : events.events()) {
    auto progress = models::codec::from_json<models::TransferProgress>(event.payload);
    if (!progress || progress->current_file != "album/a.txt") continue;
    receiver = progress->peer_name;
    if (progress->message.starts_with("Saving") || progress->message.starts_with("Waiting for"))
      shown.push_back(progress->status + ": " + progress->message);
  }
  ASSERT_FALSE(receiver.empty());
  EXPECT_EQ(shown,
            (std::vector<std::string>{
                "Transferring: Waiting for " + receiver + "'s disk: 100.0 KB of 2.0 MB written",
                "Transferring: Waiting for " + receiver + "'s disk: 200.0 KB of 2.0 MB written",
                "Transferring: Saving on " + receiver + ": 300.0 KB of 2.0 MB written",
                "Transferring: Saving on " + receiver + ": 1.0 MB of 2.0 MB written",
                "Checking: " + older}));
}

// What a send makes of a receiver that waits for its disk after Finish. An older receiver judged
// nothing itself: the send waits while the count its heartbeats carry moves, however long, and
// ends the attempt, to be tried again, once that count has stood still for the bound (one that
// carries no count stands still). This receiver judges its own disk: the send waits while it
// hears from it, and ends with the receiver's sentence when its disk stopped.
TEST_F(SendJob, JudgesTheReceiversDiskAsTheReceiverSaysIt) {
  write("a.txt", "hello");
  constexpr std::size_t kHeartbeats = 100;  // 15 ms apart: longer than the bound
  timings.disk_wait = std::chrono::seconds(1);
  auto old_saving = [](std::uint64_t mib) {
    return tc::PreparationProgress{
        format("Saving big.bin durably before confirming it: {} of 1024 MiB written", mib)};
  };
  auto old_ending = [](std::uint64_t steps) {
    return tc::PreparationProgress{
        format("Receiver ending this transfer once its disk work under way is done: {} steps taken",
               steps)};
  };
  testing::Controls moving, stopping, ending_stopping;
  for (std::uint64_t beat = 1; beat <= kHeartbeats; ++beat) {
    moving.push_back(old_saving(beat));
    stopping.push_back(old_saving(std::min<std::uint64_t>(beat, 5)));
    ending_stopping.push_back(old_ending(std::min<std::uint64_t>(beat, 5)));
  }
  const std::string stopped = receiving_disk_stopped(DISK_WAIT_LIMIT, "big.bin");
  const struct {
    const char* name;
    testing::Controls heartbeats;
    std::string error;  // empty: the receipt is heard
  } cases[] = {
      {"an older receiver saving, its count moving", moving, ""},
      {"an older receiver saving, its count stopping", stopping,
       scheduler::retryable_error(receiving_disk_stopped(timings.disk_wait, "big.bin"))},
      {"an older receiver ending, counting nothing",
       testing::Controls(kHeartbeats,
                         tc::PreparationProgress{
                             "Receiver ending this transfer once its disk work under way is done"}),
       scheduler::retryable_error(receiving_disk_stopped(timings.disk_wait, ""))},
      {"an older receiver ending, its count stopping", ending_stopping,
       scheduler::retryable_error(receiving_disk_stopped(timings.disk_wait, ""))},
      {"this receiver saving slowly",
       testing::Controls(kHeartbeats,
                         tc::PreparationProgress{saving_heartbeat(5'000'000, 8'000'000)}),
       ""},
      {"this receiver ending",
       testing::Controls(kHeartbeats,
                         tc::PreparationProgress{std::string(RECEIVE_ENDING_HEARTBEAT)}),
       ""},
      {"this receiver's disk stopped",
       {tc::PreparationProgress{saving_heartbeat(5'000'000, 8'000'000)}, retry_notice(stopped)},
       scheduler::retryable_error(stopped)},
  };
  for (const auto& c : cases) {
    ReceiverScript script;
    script.before_receipt = c.heartbeats;
    script.before_receipt_pace = 15ms;

    auto result = send(script, {album_path()});

    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << c.name << ": " << result.error().message;
      continue;
    }
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
  }
}

// A receiver whose disk holds a block of the file stops reading, so the send's data write waits
// longer than its deadline: it hears meanwhile how far the receiver's disk got, and goes on; it
// ends with the receiver's sentence once the receiver says that its disk stopped, and at the next
// word it hears once the user cancelled. A receiver silent meanwhile (an older one) ends the write
// once its deadline passed, as before.
TEST_F(SendJob, ADataWriteThatWaitsForTheReceiversDiskHearsIt) {
  write("big.bin", pattern(12 * 1'048'576, 21));
  // The receiver's buffer stays small, so that the send's write waits once it stops reading.
  acceptor.set_option(asio::socket_base::receive_buffer_size(65'536));
  timings.message = std::chrono::seconds(1);
  const std::string stopped = receiving_disk_stopped(DISK_WAIT_LIMIT, "album/big.bin");
  // 30 heartbeats 100 ms apart: three times the write's deadline.
  const testing::Controls waiting(
      30, tc::PreparationProgress{disk_wait_heartbeat(4'194'304, 12'582'912)});
  testing::Controls then_stopped = waiting;
  then_stopped.push_back(retry_notice(stopped));
  const struct {
    const char* name;
    testing::Controls said;
    std::chrono::milliseconds silence;  // after what it said, before it reads on
    bool cancel;  // the user cancels once the data write waits, hearing the receiver's disk
    std::string error;                  // empty: the send completes
  } cases[] = {
      {"a disk that moves", waiting, 0ms, false, ""},
      {"a disk that stopped", then_stopped, 0ms, false, scheduler::retryable_error(stopped)},
      {"a silent receiver", {}, 3'000ms, false, scheduler::retryable_error(DATA_WRITE_TIMEOUT)},
      // A minute of a disk that moves: the cancel ends the send long before.
      {"a cancel", testing::Controls(600, waiting.front()), 0ms, true,
       std::string(TRANSFER_CANCELLED)},
  };
  for (const auto& c : cases) {
    ReceiverScript script;
    script.during_data = c.said;
    script.during_data_pace = 100ms;
    script.during_data_silence = c.silence;
    std::atomic<bool> relayed = false;
    std::chrono::steady_clock::time_point cancelled_at;
    events.on_emit_payload([&](std::string_view, const std::string& payload) {
      auto progress = models::codec::from_json<models::TransferProgress>(payload);
      if (progress && !progress->peer_name.empty() &&
          progress->message.starts_with("Waiting for " + progress->peer_name + "'s disk: ")) {
        if (c.cancel && !relayed) {
          cancelled_at = std::chrono::steady_clock::now();
          state()->jobs.snapshot()->at(std::string(testing::kJob)).cancelled->store(true);
        }
        relayed = true;
      }
    });

    auto result = send(script, {album_path()});
    events.on_emit_payload(nullptr);

    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message;
      EXPECT_EQ(received.files["album/big.bin"], pattern(12 * 1'048'576, 21)) << c.name;
      EXPECT_TRUE(relayed) << c.name;
      continue;
    }
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
    // The send left while the receiver still said that its disk moves, without waiting to hear
    // the receiver out: the cancel cut the waiting data write short, and the Cancel notice that
    // cannot follow it says nothing of a receiver that is still there. The deadline bounds what
    // that wait would last.
    if (c.cancel) {
      EXPECT_NE(received.ended, "cancel") << c.name;
      EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, CONTROL_DEADLINE)
          << c.name << ": the cancel waited for the receiver's last word";
    }
  }
}

// Each step on a source's disk (the scan, a file's opening, each block read as the data goes out
// or as a resumed file's saved prefix is read again) is a wait on that disk like any other: while
// the disk holds the step, the receiver hears that the sender is still there, a cancel ends the
// send at once, and a disk that makes no progress for the stall limit ends the attempt, to be
// tried again, with a sentence naming that disk; the receiver hears that the sending device's disk
// stopped. The send never waits for the disk to answer. The first file is opened as it is
// announced, the next one behind the first one's end (a cancel there is seen before its data
// anyway); the first file's second block is read while its first goes out.
TEST_F(SendJob, OpeningOrReadingASourceWaitsOnItsDiskAsAnyWaitOnADisk) {
  const std::map<std::string, std::string> files{
      {"album/a.txt", write("a.txt", pattern(SOURCE_BLOCK_BYTES + 1000, 7))},
      {"album/b.txt", write("b.txt", "second file")}};
  const std::string a_path = (album() / "a.txt").string();
  const std::string b_path = (album() / "b.txt").string();
  constexpr int kFirst = 1;  // the scan, or a file's opening
  constexpr int kSecondBlock = 2;
  // Resumed: the opening fresh files get as they are announced, the opening from the saved prefix,
  // then two reads of that prefix.
  constexpr int kSecondPrefixRead = 4;
  const auto stopped = [](const std::string& disk) {
    return scheduler::retryable_error(format("The disk of {} has not answered for ", disk));
  };
  const struct {
    const char* name;
    std::string held;  // the chosen folder or file whose disk holds a step
    int step;          // which step on that disk is held
    bool resumed;      // the receiver holds more than a block of the first file
    bool cancel;       // the user cancels while it is held
    bool answers;      // the disk answers once the receiver heard two heartbeats
    std::chrono::seconds limit;
    std::string error;  // the start of the error; empty: the send completes
    std::string heard;  // what the receiver heard of a disk that stopped
  } cases[] = {
      {"a disk that answers after a while", "a.txt", kFirst, false, false, true, DISK_WAIT_LIMIT,
       "", ""},
      {"a cancel opening the first file", "a.txt", kFirst, false, true, false, DISK_WAIT_LIMIT,
       std::string(TRANSFER_CANCELLED), ""},
      {"a disk that stopped under the next file", "b.txt", kFirst, false, false, false, 1s,
       stopped(b_path), sending_disk_stopped(1s, "album/b.txt")},
      {"a disk that answers mid-file after a while", "a.txt", kSecondBlock, false, false, true,
       DISK_WAIT_LIMIT, "", ""},
      {"a cancel mid-file", "a.txt", kSecondBlock, false, true, false, DISK_WAIT_LIMIT,
       std::string(TRANSFER_CANCELLED), ""},
      {"a disk that stopped mid-file", "a.txt", kSecondBlock, false, false, false, 1s,
       stopped(a_path), sending_disk_stopped(1s, "album/a.txt")},
      {"a disk that stopped in the scan", "album", kFirst, false, false, false, 1s,
       stopped(album_path()), sending_disk_stopped(1s, "album")},
      {"a disk that stopped reading the saved prefix", "a.txt", kSecondPrefixRead, true, false,
       false, 1s, stopped(a_path), sending_disk_stopped(1s, "album/a.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    timings.disk_wait = c.limit;
    auto gate = std::make_shared<test_support::Gate>();
    auto keep_alives = std::make_shared<std::atomic<int>>(0);
    auto steps = std::make_shared<std::atomic<int>>(0);
    auto heard_while_held = std::make_shared<std::atomic<bool>>(false);
    timings.source_disk = [this, gate, keep_alives, steps, heard_while_held,
                           c](const stdfs::path& path) {
      if (path.filename() != c.held || ++*steps != c.step) return;
      if (c.cancel) state()->jobs.snapshot()->at(std::string(testing::kJob)).cancelled->store(true);
      const int heard = keep_alives->load();
      if (c.answers) {
        heard_while_held->store(
            test_support::wait_for_state([&] { return keep_alives->load() >= heard + 2; }));
        gate->open();
      }
      gate->pass(test_support::kStateWait);  // bounded only so that a failed test ends
    };
    ReceiverScript script;
    std::string heard;  // the last retry notice the receiver read
    script.on_control = [keep_alives, &heard](const models::TransferControl& control) {
      if (std::holds_alternative<tc::KeepAlive>(control)) keep_alives->fetch_add(1);
      if (auto ending = ending_of(control))
        heard = std::string(scheduler::clean_remote_message(ending->message));
    };
    if (c.resumed) {
      const std::string prefix = files.at("album/a.txt").substr(0, SOURCE_BLOCK_BYTES + 500);
      script.saved = {{"album/a.txt", prefix}};
      script.resume = {prefix.size(), 0, "Resuming from checkpoint", {0, 0}};
    }

    auto result = send(script, {album_path()});
    const bool waited_for_the_disk = gate->wait_passed(0ms);
    gate->open();

    // Every case is looked at, whatever an earlier one showed.
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << result.error().message;
      if (!result.ok()) continue;
      for (const auto& [path, content] : files)
        EXPECT_EQ(received.files[path], content) << path;
      EXPECT_TRUE(heard_while_held->load())
          << "the receiver heard no heartbeats while the disk held the step";
      continue;
    }
    EXPECT_FALSE(waited_for_the_disk) << "the send waited for its source's stopped disk";
    EXPECT_FALSE(result.ok());
    if (result.ok()) continue;
    EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
    EXPECT_EQ(heard, c.heard);
    if (c.cancel) {
      EXPECT_EQ(received.ended, "cancel");
    }
    EXPECT_FALSE(job_registered());
  }
}

// The frame around the sender: which device, whether it may run, and what it leaves behind.
TEST_F(SendJob, RefusesAnUnknownOrDisabledDeviceWithoutConnecting) {
  write("a.txt", "hello");
  edit_ben([](models::PairedDevice& ben) { ben.enabled = false; });
  auto disabled = send_alone({album_path()});
  ASSERT_FALSE(disabled.ok());
  EXPECT_EQ(disabled.error().message, scheduler::retryable_error(DEVICE_DISABLED));

  (void)state()->persisted.with_write(
      [](state::PersistedState& persisted) { persisted.peers.clear(); });
  auto unknown = send_alone({album_path()});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message, NO_PAIRED_DEVICE);
  EXPECT_FALSE(job_registered());
}

TEST_F(SendJob, WithSharingOffTheJobWaitsWithTheSharingOffSentence) {
  write("a.txt", "hello");
  state()->network_safety.disable("off");

  auto result = send_alone({album_path()});

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, scheduler::SHARING_OFF_MESSAGE);
  EXPECT_FALSE(job_registered());
}

TEST_F(SendJob, SharingEndingMidTransferEndsTheJobAndStopsItsDiskWork) {
  write("big.bin", pattern(3 * 1'048'576, 13));
  std::optional<state::JobControl> control;
  ReceiverScript script;
  script.on_first_data = [&](const std::string&) {
    control = state()->jobs.snapshot()->at(std::string(testing::kJob));
    state()->network_safety.disable("off");
  };

  auto result = send(script, {album_path()});

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, scheduler::SHARING_OFF_MESSAGE);
  ASSERT_TRUE(control);
  EXPECT_TRUE(control->cancelled->load());
}

TEST_F(SendJob, AnAttemptStartsFromTheProgressTheLastOneStored) {
  add_schedule();
  edit_schedule([](models::ScheduledTransfer& entry) {
    entry.transferred_bytes = 700;
    entry.transferred_files = 2;
  });
  write("a.txt", "hello");
  ReceiverScript script;
  script.decision = {false, true, "Waiting for recipient approval. No files have been sent."};

  auto result = send(script, {album_path()});

  ASSERT_FALSE(result.ok());
  auto first = models::codec::from_json<models::TransferProgress>(events.events().front().payload);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->bytes_done, 700u);
  EXPECT_EQ(first->files_done, 2u);
  EXPECT_EQ(schedule()->transferred_bytes, 700u);
}

}  // namespace
}  // namespace halcyonbay::transfer
