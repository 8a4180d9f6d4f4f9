/*
 * Runs whole local copies between two temporary trees and compares what each one leaves behind:
 * the returned result, the files under the destination, the emitted events, the history records
 * and the ledger logs. The fixture's copy() blocks until the copy has a result, so a test that
 * must watch or cancel a running copy does so from a second thread, through the job's controls in
 * the shared state. Progress events, history and ledger must tell the same story as the result,
 * for refusals and failures too. A copy that was cancelled or failed can return before its work
 * has let go of its files, so the checks on what remains poll with wait_for_state.
 */
#include "transfer/local_copy/local_copy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/format.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "scheduler/markers.hpp"
#include "support/file_size_limit.hpp"
#include "support/same_size_changes.hpp"
#include "support/temp_dir.hpp"
#include "support/unwritable_folder.hpp"
#include "support/wait_for_state.hpp"
#include "transfer/shared/source_stamp.hpp"
#include "transfer/testing/local_copy_fixture.hpp"
#include "transfer/testing/quoted_texts.hpp"

namespace halcyonbay::transfer {
namespace {

using testing::file_sha256;
using testing::files_below;
using testing::LocalCopyFixture;
using testing::write_pattern;
namespace stdfs = std::filesystem;

using testing::kBlocked;

// Picks the progress events by name and decodes their payloads in the order the sink recorded
// them, so that front() is the first thing told about a copy and back() the last.
std::vector<models::TransferProgress> progress_of(const ::test_support::RecordingEventSink& sink) {
  std::vector<models::TransferProgress> out;
  for (const auto& e : sink.events())
    if (e.name == models::event_name::TransferProgress)
      out.push_back(*models::codec::from_json<models::TransferProgress>(e.payload));
  return out;
}

// GoogleTest builds a new object for each test, so the trees, events, job state and history of the
// fixture start afresh, and a test can expect exactly one history record or one ledger log after
// one copy.
class LocalCopy : public ::testing::Test, public LocalCopyFixture {};

// The tree mixes the cases a copy could lose: names with spaces and non-ASCII letters, an empty
// file, an empty folder, a large file, and a file selected by itself next to a selected folder.
TEST_F(LocalCopy, VerifiedCopyOfAMixedTreeMatchesEveryDigest) {
  source.write("Album/read me.txt", "hello");
  source.write("Album/Ünïcödé – ñame.md", "non-ASCII");
  source.write("Album/deep/er/empty.bin", "");
  source.mkdir("Album/empty folder");
  write_pattern(source / "Album/deep/large.bin", 100 * 1024 * 1024, 3);
  source.write("loose file.txt", "loose");

  // The call needs this->, since the local variable of the same name is already in scope in its
  // own initializer and hides the fixture's method. The selected folder keeps its name below the
  // destination, while the loose file lands directly in it.
  auto options = this->options({(source / "Album").string(), (source / "loose file.txt").string()},
                               target / "Backup");
  options.verify_destination = true;
  auto result = copy(options);
  ASSERT_TRUE(result.ok()) << result.error().message;

  EXPECT_TRUE(result->completed);
  EXPECT_FALSE(result->queued);
  // The empty file counts as a file, the empty folder does not: three small files, large.bin and
  // empty.bin make five.
  EXPECT_EQ(result->files_transferred, 5u);
  // The small files add 5 bytes for "hello", 9 for "non-ASCII" and 5 for "loose" to the 100 MiB;
  // empty.bin adds none.
  EXPECT_EQ(result->bytes_transferred, 100u * 1024 * 1024 + 5 + 9 + 5);
  EXPECT_EQ(result->message, LOCAL_COPY_VERIFIED_MESSAGE);
  EXPECT_EQ(result->reused, (models::ReuseStats{0, 0}));

  const std::vector<std::string> expected = {"Album/deep/er/empty.bin", "Album/deep/large.bin",
                                             "Album/read me.txt", "Album/Ünïcödé – ñame.md",
                                             "loose file.txt"};
  auto copied = files_below(target / "Backup");
  // The comparison depends on order, and std::string sorts by byte value: "Ü" begins with a byte
  // above the ASCII range, so that name comes after "read me.txt".
  auto sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(copied, sorted);
  for (const auto& relative : expected)
    EXPECT_EQ(file_sha256(target / "Backup" / relative), file_sha256(source / relative))
        << relative;
  // An empty folder does not show in a list of files, so it needs a check of its own.
  EXPECT_TRUE(stdfs::is_directory(target / "Backup/Album/empty folder"));

  // The page saw the copy from its first moment, then heard the checks, then progress ending in
  // one "Completed".
  auto names = events.names();
  // Stops here when there are fewer than two events, as the lines below index the first two.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], models::event_name::TransferProgress);
  EXPECT_EQ(names[1], models::event_name::PreflightResult);
  auto progress = progress_of(events);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().status, "Preparing");
  // The checks must carry the same job id as the first progress event, so that a listener can tell
  // which copy they belong to.
  EXPECT_TRUE(events.events()[1].payload.starts_with(
      format(R"({"jobId":"{}","destination":)", progress.front().job_id)))
      << events.events()[1].payload;
  EXPECT_EQ(progress.back().status, "Completed");
  EXPECT_EQ(progress.back().files_done, 5u);
  // Each event carries the bytes moved since the one before, so their sum must be the total.
  // Reading the copy back to verify it must add nothing: a delta for those bytes would push the
  // sum above bytes_transferred.
  std::uint64_t payload = 0;
  for (const auto& p : progress) {
    EXPECT_EQ(p.direction, "Local");
    EXPECT_EQ(p.peer_name, "Backup");
    // With two paths selected, the source is shown as a count; the peer name is the last part of
    // the destination path.
    EXPECT_EQ(p.source_name, "2 selected items");
    payload += p.payload_delta;
  }
  EXPECT_EQ(payload, result->bytes_transferred);

  auto history = this->history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].outcome, "Completed");
  EXPECT_EQ(history[0].detail, LOCAL_COPY_VERIFIED_MESSAGE);
  EXPECT_EQ(history[0].job_id, result->job_id);
  EXPECT_EQ(history[0].local_path, (target / "Backup").string());
  EXPECT_EQ(running_jobs(), 0u);

  auto logs = files_below(ledger_folder());
  ASSERT_EQ(logs.size(), 1u);
  const std::string log = test_support::file_content(ledger_folder() / logs[0]);
  EXPECT_NE(log.find(R"("outcome":"Completed","verified":true)"), std::string::npos) << log;
  EXPECT_NE(log.find("\"Transferred\""), std::string::npos);
}

// Whoever watches the job (the page, the history) never counts a file as done before its line is
// in the ledger log, also when many small files are copied in one go.
TEST_F(LocalCopy, NoFileCountsAsDoneBeforeItsLedgerLineIsWritten) {
  // The index divided by 100 spreads the files over folders 0, 1 and 2, and file i holds i bytes,
  // so the sizes run from 0 to 299.
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i)
    source.write(format("Many/{}/file-{}.txt", i / 100, i), std::string(i, 'x'));

  // Also ends the watcher's first loop when no job ever shows, so that join() returns even if the
  // copy fails at its start.
  std::atomic<bool> finished = false;
  std::uint64_t observations = 0;
  std::vector<std::string> early;  // "done {} with {} lines"
  std::thread watcher([&] {
    std::optional<state::JobControl> control;
    // Copies the control out of the snapshot, so that the counter can still be read through it
    // after the snapshot is gone.
    while (!control && !finished) {
      auto jobs = state->jobs.snapshot();
      if (!jobs->empty()) control = jobs->begin()->second;
    }
    while (control && !finished) {
      // The count must be read before the log. Lines are only added, so a file finishing between
      // the two reads gives, say, 10 done with 12 lines, which is fine; in the other order the
      // same file would look counted too early.
      const std::uint64_t done = control->files_done->load();
      std::uint64_t lines = 0;
      if (!stdfs::exists(ledger_folder())) continue;  // opened just after the job shows
      for (const auto& log : stdfs::directory_iterator(ledger_folder())) {
        const std::string text = test_support::file_content(log.path());
        for (auto at = text.find("\"Transferred\""); at != std::string::npos;
             at = text.find("\"Transferred\"", at + 1))
          ++lines;
      }
      // Counts only full rounds, in which the log folder existed and its logs were read.
      ++observations;
      // Keeps the first five mismatches, enough to show what went wrong without flooding the
      // failure message.
      if (done > lines && early.size() < 5)
        early.push_back(format("done {} with {} lines", done, lines));
    }
  });
  auto result = copy(options({(source / "Many").string()}, target / "Out"));
  // Stops and joins the watcher before the first assertion: a failing ASSERT returns from the
  // test, and destroying a thread that is still joinable ends the whole process.
  finished = true;
  watcher.join();

  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(files_below(target / "Out").size(), std::size_t{kFiles});
  // Without a single observation, the empty list below would prove nothing.
  EXPECT_GT(observations, 0u);
  EXPECT_EQ(early, std::vector<std::string>{});
}

TEST_F(LocalCopy, KeepBothNeverTouchesAnExistingFile) {
  source.write("notes.txt", "new");
  target.write("notes.txt", "old");
  // The inode number is compared as well as the content: a file replaced by another with the same
  // text would read the same but have a different inode.
  struct stat before {};
  ASSERT_EQ(::stat((target / "notes.txt").c_str(), &before), 0);

  auto result = copy(options({(source / "notes.txt").string()}, target.path()));
  ASSERT_TRUE(result.ok()) << result.error().message;
  // verify_destination was not set here, so the message is the one for a copy that was hashed, not
  // the one for a verified copy.
  EXPECT_EQ(result->message, LOCAL_COPY_HASHED_MESSAGE);
  EXPECT_EQ(target.read("notes.txt"), "old");
  EXPECT_EQ(target.read("notes (1).txt"), "new");
  struct stat after {};
  ASSERT_EQ(::stat((target / "notes.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  // Once more: the next free number.
  ASSERT_TRUE(copy(options({(source / "notes.txt").string()}, target.path())).ok());
  // By now notes.txt and notes (1).txt are both taken, so the second copy goes to number 2.
  EXPECT_EQ(target.read("notes (2).txt"), "new");
}

// Covers the three outcomes side by side: same bytes are reused, same size with other bytes is
// copied under a new name, and a file not there yet is simply copied.
TEST_F(LocalCopy, SkipIdenticalReusesOnlyTheSameBytesAtTheSameName) {
  source.write("Set/same.txt", "identical");
  source.write("Set/other.txt", "AAAA");
  source.write("Set/fresh.txt", "fresh");
  target.write("Set/same.txt", "identical");
  target.write("Set/other.txt", "BBBB");  // same size, other bytes

  auto options = this->options({(source / "Set").string()}, target.path());
  options.conflict_policy = models::ConflictPolicy::SkipIdentical;
  auto result = copy(options);
  ASSERT_TRUE(result.ok()) << result.error().message;
  // One file was reused, with the 9 bytes of "identical". other.txt matches in size only, so it
  // must not be counted here.
  EXPECT_EQ(result->reused, (models::ReuseStats{9, 1}));
  EXPECT_EQ(files_below(target.path()),
            (std::vector<std::string>{"Set/fresh.txt", "Set/other (1).txt", "Set/other.txt",
                                      "Set/same.txt"}));
  EXPECT_EQ(target.read("Set/other.txt"), "BBBB");
  EXPECT_EQ(target.read("Set/other (1).txt"), "AAAA");

  auto history = this->history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].reused, (models::ReuseStats{9, 1}));
  auto logs = files_below(ledger_folder());
  ASSERT_EQ(logs.size(), 1u);
  // A reused file gets a ledger line too, with a status of its own instead of "Transferred".
  EXPECT_NE(test_support::file_content(ledger_folder() / logs[0]).find("\"AlreadyIdentical\""),
            std::string::npos);
}

// The selected path is a symbolic link, while the destination holds a regular file under the
// link's name with the content of the link's target.
TEST_F(LocalCopy, SkipIdenticalComparesASelectedLinkByItsTarget) {
  source.write("real/report.pdf", "the report");
  stdfs::create_symlink(source / "real/report.pdf", source / "report link.pdf");
  target.write("report link.pdf", "the report");

  auto options = this->options({(source / "report link.pdf").string()}, target.path());
  options.conflict_policy = models::ConflictPolicy::SkipIdentical;
  auto result = copy(options);
  ASSERT_TRUE(result.ok()) << result.error().message;
  // 10 is the length of "the report", the content behind the link, not the length of the path
  // stored in the link.
  EXPECT_EQ(result->reused, (models::ReuseStats{10, 1}));
  EXPECT_EQ(files_below(target.path()), std::vector<std::string>{"report link.pdf"});
}

TEST_F(LocalCopy, CancelMidFileLeavesNothingUnderAFinalName) {
  source.write("Big/first.txt", "first");
  // Large enough that the copy is still inside this file when the other thread has seen a block
  // move and cancels.
  write_pattern(source / "Big/second.bin", 64 * 1024 * 1024, 9);
  auto options = this->options({(source / "Big").string()}, target / "Out");

  // copy() blocks the test's own thread, so the cancel has to come from another one.
  std::thread canceller([&] {
    // Pause as soon as the job is registered, let one block move, then cancel mid-file. Each wait
    // is bounded far above its need, so that a copy that never gets there fails rather than hangs.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Returns true when the caller should give up, after recording the failure. Both waits below
    // share the one deadline, so together they take no more than about a minute.
    const auto waited_too_long = [&](const char* what) {
      if (std::chrono::steady_clock::now() < limit) return false;
      ADD_FAILURE() << "waited a minute for " << what;
      return true;
    };
    std::optional<state::JobControl> control;
    while (!control) {
      if (waited_too_long("the copy to be registered")) return;
      auto jobs = state->jobs.snapshot();
      if (!jobs->empty()) control = jobs->begin()->second;
    }
    control->paused->store(true);
    // The size of first.txt: bytes_done above 5 means that bytes of second.bin have been counted,
    // so the cancel falls inside that file.
    std::uint64_t start = 5;  // first.txt
    control->paused->store(false);
    while (control->bytes_done->load() <= start) {
      if (waited_too_long("a block of second.bin to move")) {
        // Cancels before giving up, so that the copy on the test's thread ends early and the test
        // reaches join().
        control->cancelled->store(true);
        return;
      }
      std::this_thread::yield();
    }
    control->paused->store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The job is still paused here and nothing resumes it, so the cancel has to end a paused copy
    // as well.
    control->cancelled->store(true);
  });
  auto result = copy(options);
  canceller.join();

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Transfer cancelled");
  // first.txt was committed before the cancel; the big file is nowhere, not even as a temporary,
  // once the work the cancel let go has answered (it removes its temporary file then), and the
  // copy's record is written then too.
  const std::vector<std::string> committed{"Big/first.txt"};
  EXPECT_TRUE(test_support::wait_for_state([&] { return files_below(target / "Out") == committed; }))
      << "the temporary file of the cancelled copy to go";
  // Looks once more after the wait, so that a failure prints the files that were found, not just
  // that the wait ran out.
  EXPECT_EQ(files_below(target / "Out"), committed);
  EXPECT_TRUE(test_support::wait_for_state([&] { return this->history().size() == 1; }))
      << "the cancelled copy's history record";
  auto history = this->history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].outcome, "Cancelled");
  EXPECT_EQ(history[0].detail, "Transfer cancelled");
  EXPECT_EQ(history[0].files_transferred, 1u);
  EXPECT_EQ(running_jobs(), 0u);
  // Requires the log to be there and to hold its outcome: the cancelled copy's last ledger entry
  // can come after copy() has returned, so this is polled like the files and the history.
  const auto log_ends_cancelled = [&] {
    auto logs = files_below(ledger_folder());
    return logs.size() == 1 &&
           test_support::file_content(ledger_folder() / logs[0]).find(R"("outcome":"Cancelled")") !=
               std::string::npos;
  };
  EXPECT_TRUE(test_support::wait_for_state(log_ends_cancelled))
      << "one ledger log, ending as cancelled";
  EXPECT_NE(progress_of(events).back().status, "Completed");
}

// The whole copy when a source changes after it was read, before its commit: the file is not
// committed, the copy fails with the sender's sentence, and nothing calls it verified.
TEST_F(LocalCopy, ASourceChangedBeforeItsCommitFailsTheCopy) {
  write_pattern(source / "Tree/b.bin", 3 * 1024 * 1024, 4);
  // Changes b.bin as its copy is read back, after every byte of it was read.
  class ChangingSink final : public EventSink {
   public:
    ChangingSink(EventSink& record, stdfs::path source) : record_(record), source_(source) {}
    // Changes the source before passing the event on, so the change is in place by the time emit()
    // returns to the copy. Payloads that do not decode as progress, and those for other moments,
    // are just recorded.
    Status emit(std::string_view event, std::string payload) override {
      auto progress = models::codec::from_json<models::TransferProgress>(payload);
      if (progress && progress->current_file == "Tree/b.bin" && progress->status == "Checking")
        test_support::same_size_changes().front().apply(source_);
      return record_.emit(event, std::move(payload));
    }

   private:
    EventSink& record_;
    stdfs::path source_;
  } sink(events, source / "Tree/b.bin");

  auto options = this->options({(source / "Tree").string()}, target / "Out");
  // The change hangs on the "Checking" status, which belongs to the read-back, so this test needs
  // verification switched on.
  options.verify_destination = true;
  auto result = copy(options, sink);

  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, source_changed_error("Tree/b.bin"));
  EXPECT_TRUE(result.error().message.starts_with(kBlocked));
  // No temporary file either, nor, once the work let go of it, the folder the copy made for it.
  EXPECT_TRUE(test_support::wait_for_state([&] { return !stdfs::exists(target / "Out"); }))
      << "awaited: the folder the copy made to go";
  auto history = this->history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].outcome, "Failed");
  EXPECT_EQ(history[0].detail, source_changed_error("Tree/b.bin"));
  auto logs = files_below(ledger_folder());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(test_support::file_content(ledger_folder() / logs[0])
                .find(R"("outcome":"Failed","verified":false)"),
            std::string::npos);
  // A failed copy must not have told the page at any point that it completed.
  for (const auto& progress : progress_of(events))
    EXPECT_NE(progress.status, "Completed");
}

TEST_F(LocalCopy, RefusesADestinationInsideOrEqualToASelectedFolder) {
  source.write("Docs/a.txt", "a");
  source.mkdir("Docs/sub");
  source.symlink("Docs/sub", "link to sub");
  struct Case {
    stdfs::path destination;
  };
  // In order: the selected folder itself, a folder in it, one in it that does not exist yet, one
  // reached through a link from outside, and one written with a trailing slash. Each must give the
  // same refusal.
  const Case cases[] = {{source / "Docs"},
                        {source / "Docs/sub"},
                        {source / "Docs/sub/new"},
                        {source / "link to sub"},
                        {source / "Docs/sub/"}};
  for (const auto& c : cases) {
    auto result = copy(options({(source / "Docs").string()}, c.destination));
    ASSERT_FALSE(result.ok()) << c.destination;
    EXPECT_EQ(result.error().message, kBlocked + std::string(DESTINATION_INSIDE_SOURCE));
  }
  // Nothing started: no ledger, no progress past the start, no folder made; but each refusal is
  // in Activity, with its reason.
  EXPECT_FALSE(stdfs::exists(ledger_folder()) && !files_below(ledger_folder()).empty());
  for (const auto& progress : progress_of(events))
    EXPECT_EQ(progress.status, "Preparing");
  EXPECT_FALSE(stdfs::exists(source / "Docs/sub/new"));
  EXPECT_EQ(running_jobs(), 0u);
  auto refused = history();
  // Must hold before the loop, which pairs each record with a case by index.
  ASSERT_EQ(refused.size(), std::size(cases));
  for (std::size_t i = 0; i < refused.size(); ++i) {
    // With five records, the first case is at index 4 and the last at index 0.
    const auto& record = refused[refused.size() - 1 - i];  // the newest first
    EXPECT_EQ(record.outcome, "Failed");
    EXPECT_EQ(record.detail, kBlocked + std::string(DESTINATION_INSIDE_SOURCE));
    EXPECT_EQ(record.direction, "Local");
    // The path is recorded as the user gave it, link or trailing slash included, not as it was
    // resolved for the check.
    EXPECT_EQ(record.local_path, cases[i].destination.string());
    EXPECT_EQ(record.files_transferred, 0u);
  }

  // A sibling whose name only begins the same way is outside; so is a single file's own folder.
  EXPECT_TRUE(copy(options({(source / "Docs").string()}, source / "Docs copy")).ok());
  auto single = copy(options({(source / "Docs/a.txt").string()}, source / "Docs"));
  ASSERT_TRUE(single.ok()) << single.error().message;
  // a.txt is already in its own folder, so the copy beside it takes the next free name.
  EXPECT_EQ(source.read("Docs/a (1).txt"), "a");
}

TEST_F(LocalCopy, PreflightIssuesBlockBeforeAnyByteMovesAndAreRecorded) {
  source.write("Pack/report.txt", "report");
  target.mkdir("Pack/report.txt");  // a folder where the file must go
  auto result = copy(options({(source / "Pack").string()}, target.path()));
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().message.starts_with(kBlocked)) << result.error().message;
  // Exactly these two events: the start and the result of the checks. Any progress after them
  // would mean that the copy had gone on despite the issue.
  EXPECT_EQ(events.names(), (std::vector<std::string>{"transfer-progress", "preflight-result"}));
  auto history = this->history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].outcome, "Failed");
  EXPECT_EQ(history[0].detail, result.error().message);
  // The record keeps what was planned, one file, beside the zero files that were copied.
  EXPECT_EQ(history[0].planned_files, 1u);
  EXPECT_EQ(history[0].files_transferred, 0u);
  EXPECT_EQ(history[0].scheduled, false);
}

// A destination that takes no new file is refused by its checks, which call it the destination
// (not a receive folder), and the refusal is in Activity like any other outcome.
TEST_F(LocalCopy, AnUnwritableDestinationIsRefusedAsTheDestination) {
  source.write("a.txt", "a");
  test_support::UnwritableFolder locked(target / "Locked");
  // The refusal can be tested only where the folder really turns new files away, so the helper is
  // asked first.
  if (!locked.refuses()) GTEST_SKIP() << "no folder here refuses new files";
  auto result = copy(options({(source / "a.txt").string()}, target / "Locked"));
  ASSERT_FALSE(result.ok());
  const std::string expected = kBlocked + "Destination folder is not writable (" +
                               (target / "Locked").string() + "): " + locked.reason();
  EXPECT_EQ(result.error().message, expected);
  auto history = this->history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].detail, expected);
}

// A disk that stops taking data part way (full, or past a file-size limit as here): the copy
// fails naming the file it was writing and the step, with the system's reason after it, whether
// this process or the kernel moved the bytes.
TEST_F(LocalCopy, AWriteThatFailsNamesTheFileAndTheStep) {
  // Both files are well above the 100,000-byte limit set below, so each fails part way. Their
  // sizes lead to different ways of moving the bytes, hence the two sentences: "Could not write"
  // names the target, "Could not copy" names both ends.
  write_pattern(source / "small.bin", 300'000, 1);
  write_pattern(source / "large.bin", 5 * 1024 * 1024, 2);
  const struct {
    const char* file;
    std::string error;
  } cases[] = {
      {"small.bin",
       "Could not write " + (target / "small.bin").string() + ": File too large (os error 27)"},
      {"large.bin", "Could not copy " + (source / "large.bin").string() + " to " +
                        (target / "large.bin").string() + ": File too large (os error 27)"},
  };
  for (const auto& c : cases) {
    // The lambda confines the limit to the copy: it is gone before the checks run, and the next
    // round sets it anew.
    auto result = [&] {
      test_support::FileSizeLimit limit(100'000);
      return copy(options({(source / c.file).string()}, target.path()));
    }();
    ASSERT_FALSE(result.ok()) << c.file;
    EXPECT_EQ(result.error().message, c.error);
    // The part written before the failure must not be left under the file's final name.
    EXPECT_FALSE(target.exists(c.file));
  }
}

// Selecting nothing is not an error: the destination folder is still made, and the last progress
// event says "Completed".
TEST_F(LocalCopy, EmptySelectionCompletesWithNothingCopied) {
  auto result = copy(options({}, target / "Empty"));
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->files_transferred, 0u);
  EXPECT_TRUE(stdfs::is_directory(target / "Empty"));
  EXPECT_EQ(progress_of(events).back().status, "Completed");
}

// With record_history off the copy does its work as usual but adds nothing to the history, so both
// are checked.
TEST_F(LocalCopy, ScheduledRunKeepsNoHistoryOfItsOwn) {
  source.write("a.txt", "a");
  auto options = this->options({(source / "a.txt").string()}, target.path());
  options.scheduled = true;
  options.record_history = false;
  ASSERT_TRUE(copy(options).ok());
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(target.read("a.txt"), "a");
}

}  // namespace
}  // namespace halcyonbay::transfer
