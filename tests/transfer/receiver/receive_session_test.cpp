#include "transfer/receiver/receive_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "common/log.hpp"
#include "ledger/viewer.hpp"
#include "ledger/writer.hpp"
#include "platform/fs/error.hpp"
#include "platform/fs/file.hpp"
#include "scheduler/incoming_mirrors.hpp"
#include "scheduler/markers.hpp"
#include "state/clock.hpp"
#include "state/keelway_state.hpp"
#include "state/state_fixture.hpp"
#include "support/gate.hpp"
#include "support/progress_event.hpp"
#include "support/wait_for_state.hpp"
#include "transfer/connection/control.hpp"
#include "transfer/connection/job_wait.hpp"
#include "transfer/receiver/checkpoint_journal.hpp"
#include "transfer/receiver/receive_admission.hpp"
#include "transfer/receiver/receive_file.hpp"
#include "transfer/receiver/receive_slot.hpp"
#include "transfer/receiver/received_renames.hpp"
#include "transfer/receiver/still_saving.hpp"
#include "transfer/testing/paced_disk.hpp"
#include "transfer/testing/pattern.hpp"
#include "transfer/testing/quoted_texts.hpp"
#include "transfer/testing/receive_harness.hpp"
#include "transfer/testing/sha256_of.hpp"

namespace halcyonbay::transfer {
namespace {

using test_support::TempDir;
using testing::FakeSender;
using testing::kBlocked;
using testing::pattern;
using testing::ReceiveHarness;
using testing::send_files;
namespace tc = models::transfer_control;
namespace stdfs = std::filesystem;

// No temporary file of ours anywhere below `root`.
bool no_temporaries(const stdfs::path& root) {
  for (const auto& item : stdfs::recursive_directory_iterator(root)) {
    if (item.path().filename().string().starts_with(".keelwaycourier-")) return false;
  }
  return true;
}

// Sends the manifest and reads the resume answer, then `data_bytes` of the first file's data
// after its Entry, then `ending` when given (as a sender that ends the attempt says why), and drops
// the connection.
asio::awaitable<void> send_part_then_drop(
    FakeSender& sender, std::map<std::string, std::string> files, std::string first,
    std::size_t data_bytes, std::optional<models::TransferControl> ending = std::nullopt) {
  std::vector<models::TransferEntry> entries;
  for (const auto& [path, content] : files)
    entries.push_back(testing::file(path, content.size()));
  auto report = co_await sender.manifest(entries);
  EXPECT_TRUE(report.ok() && std::holds_alternative<preflight::PreflightReport>(*report));
  sender.resumed = co_await sender.resume();
  // Every other file first, whole.
  for (const auto& [path, content] : files) {
    if (path == first) continue;
    auto ack = co_await sender.file(path, content);
    EXPECT_TRUE(ack.ok());
  }
  const models::TransferControl entry = models::TransferEntry{first, files.at(first).size(), false};
  EXPECT_TRUE((co_await sender.send(entry)).ok());
  (void)co_await sender.expect<tc::EntryReady>();
  EXPECT_TRUE((co_await sender.data(std::string_view(files.at(first)).substr(0, data_bytes))).ok());
  if (ending) (void)co_await sender.send(*ending);
  sender.connection().close();
}

class ReceiveSession : public ::testing::Test, public ReceiveHarness {};

TEST_F(ReceiveSession, ReceivesAMixedTreeBesideWhatWasThereAndRecordsIt) {
  const std::string nfd = "Cafe\u0301 notes.txt";
  const std::map<std::string, std::string> files = {
      {"Album/", ""},
      {"Album/empty folder/", ""},
      {"Album/deep/er/empty.bin", ""},
      {"Album/deep/large.bin", pattern(5 * 1'048'576 + 17, 1)},  // spans two blocks
      {"Album/Ünïcödé – ñame.md", "non-ASCII"},
      {"Album/" + nfd, "NFD"},
      {"report.pdf", "the new report"},
  };
  stdfs::create_directories(root);
  std::ofstream(root / "report.pdf") << "the old report";

  Result<models::TransferControl> receipt = fail("not run");
  Status ended = receive(start_of(files),
                         [&](FakeSender& sender) { return send_files(sender, files, receipt); });
  ASSERT_TRUE(ended.ok()) << ended.error().message;
  ASSERT_TRUE(receipt.ok()) << receipt.error().message;
  auto* complete = std::get_if<tc::Complete>(&*receipt);
  ASSERT_NE(complete, nullptr) << models::codec::to_json(*receipt);
  EXPECT_TRUE(complete->accepted);
  EXPECT_EQ(complete->message, "Receiver committed and verified every file");
  EXPECT_EQ(complete->destination, destination_name);

  auto expected = files;
  expected.erase("report.pdf");
  expected["report.pdf"] = "the old report";  // never replaced
  expected["report (1).pdf"] = "the new report";
  expected["Album/deep/"] = "";
  expected["Album/deep/er/"] = "";
  EXPECT_EQ(tree(), expected);
  EXPECT_TRUE(no_temporaries(root));

  // History, ledger, and the journal kept as completed for a retry.
  auto history = state::testing::persisted_of(*device.state).history;
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].outcome, "Completed");
  EXPECT_EQ(history[0].direction, "Received");
  EXPECT_EQ(history[0].peer_id, sender.id);
  EXPECT_EQ(history[0].detail, "Saved to " + root.string());
  auto log = ledger::read(*device.state, "Received", start_of(files).job_id, 0, 100);
  ASSERT_TRUE(log.ok()) << log.error().message;
  EXPECT_EQ(log->entries.size(), 5u);
  ASSERT_TRUE(log->trailer.has_value());
  EXPECT_EQ(log->trailer->outcome, "Completed");
  EXPECT_TRUE(log->trailer->verified);
  auto header = read_journal_header(journal(start_of(files).job_id));
  ASSERT_TRUE(header.has_value());
  EXPECT_TRUE(header->completed_at.has_value());

  auto progress = this->progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().status, "Completed");
  EXPECT_EQ(progress.back().bytes_done, start_of(files).total_bytes);
}

// An attempt that ends mid-file, by a dropped connection or as the sending device's disk stopped
// (which that device says), keeps what arrived, says who has to come back (and, for the disk, that
// it was the sending device's), and the next attempt resumes where the data stopped.
TEST_F(ReceiveSession, ResumesFromWhatArrivedBeforeTheConnectionDropped) {
  const std::string big = pattern(6 * 1'048'576 + 5, 2);
  const std::map<std::string, std::string> files = {{"a.txt", "first"}, {"big.bin", big}};
  const struct {
    const char* name;
    std::optional<models::TransferControl> ending;  // what the sender says before it goes
    std::string shown;
  } cases[] = {
      {"a dropped connection", std::nullopt,
       "Connection paused; received data is saved, and the transfer goes on when Studio Mac "
       "connects again"},
      {"the sending device's disk stopping",
       retry_notice(sending_disk_stopped(std::chrono::seconds(30), "big.bin")),
       "The disk of Studio Mac has not answered for 30 s while reading big.bin; received data is "
       "saved, and the transfer goes on when Studio Mac connects again"},
  };
  int jobs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(root);
    models::TransferStart start = start_of(files);
    start.job_id = "mid-file-" + std::to_string(++jobs);

    Status dropped = receive(start, [&](FakeSender& sender) {
      return send_part_then_drop(sender, files, "big.bin", 4'500'000, c.ending);
    });
    ASSERT_FALSE(dropped.ok());
    EXPECT_TRUE(scheduler::is_retryable(dropped.error().message)) << dropped.error().message;
    EXPECT_TRUE(stdfs::exists(journal(start.job_id)));
    EXPECT_EQ(progress().back().status, "Waiting");
    // Only the sender can resume, so this side says who has to come back.
    EXPECT_EQ(progress().back().message, c.shown);

    Result<models::TransferControl> receipt = fail("not run");
    Status ended =
        receive(start, [&](FakeSender& sender) { return send_files(sender, files, receipt); });
    ASSERT_TRUE(ended.ok()) << ended.error().message;
    ASSERT_TRUE(receipt.ok() && std::holds_alternative<tc::Complete>(*receipt));
    // Only what was missing moved again: a.txt was held, big.bin resumed where its data stopped.
    EXPECT_EQ(sent->resumed.state.files_done, 1u);
    EXPECT_EQ(sent->resumed.state.bytes_done, 5u + 4'500'000u);
    EXPECT_EQ(sent->resumed.state.message, "Resuming from 4.3 MB already received");
    ASSERT_EQ(sent->resumed.held.size(), 1u);
    EXPECT_EQ(sent->resumed.held[0].path, "a.txt");
    EXPECT_EQ(sent->offsets, (std::vector<std::uint64_t>{4'500'000}));
    EXPECT_EQ(tree(), files);
    const auto history = state::testing::persisted_of(*device.state).history;
    EXPECT_EQ(std::count_if(history.begin(), history.end(),
                            [&](const auto& record) { return record.job_id == start.job_id; }),
              1);
  }
}

// Dates the completion recorded in the journal back to `at`.
void completed_at(const stdfs::path& journal, std::int64_t at) {
  std::ifstream in(journal, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto checkpoint = salvage_journal(bytes);
  ASSERT_TRUE(checkpoint && checkpoint->completed_at);
  checkpoint->completed_at = at;
  ASSERT_TRUE(CheckpointJournal(journal).rewrite(*checkpoint).ok());
}

TEST_F(ReceiveSession, AnswersARetryAfterALostReceiptWithoutDataOrASecondRecord) {
  const std::map<std::string, std::string> files = {
      {"a.txt", "alpha"}, {"b/c.txt", "gamma"}, {"b/", ""}};
  // Within the window a completed journal is kept for, and far enough back to tell apart.
  const std::int64_t kLongAgo = state::now_unix() - 10 * 86'400;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Result<models::TransferControl> receipt = fail("not run");
    Status ended = receive(start_of(files),
                           [&](FakeSender& sender) { return send_files(sender, files, receipt); });
    ASSERT_TRUE(ended.ok()) << ended.error().message;
    ASSERT_TRUE(receipt.ok() && std::holds_alternative<tc::Complete>(*receipt)) << attempt;
    if (attempt == 0) completed_at(journal(start_of(files).job_id), kLongAgo);
  }
  EXPECT_TRUE(sent->offsets.empty());  // no data the second time
  EXPECT_EQ(sent->resumed.state.files_done, 2u);
  EXPECT_EQ(sent->resumed.held.size(), 2u);
  EXPECT_EQ(tree(), files);  // no "(1)" copies
  EXPECT_EQ(state::testing::persisted_of(*device.state).history.size(), 1u);
  // Answering the retry kept the journal's time: its window still runs from the completion.
  auto header = read_journal_header(journal(start_of(files).job_id));
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->completed_at, kLongAgo);
}

TEST_F(ReceiveSession, KeepsOnlyRenamesOfTheManifestAndAScreenfulInTheHistory) {
  std::map<std::string, std::string> files;
  std::vector<models::DestinationRename> renames;
  for (int i = 10; i < 70; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    files[name] = "data";
    renames.push_back({name + "?", name});
  }
  auto start = start_of(files);
  start.renames = std::move(renames);
  // Renames of nothing that was sent, however many, and a second one for f10.txt.
  for (int i = 0; i < 1'000; ++i)
    start.renames.push_back({"ghost" + std::to_string(i) + "?", "ghost" + std::to_string(i)});
  start.renames.push_back({"f10.txt|", "f10.txt"});
  start.rename_count = start.renames.size();

  Result<models::TransferControl> receipt = fail("not run");
  Status ended =
      receive(start, [&](FakeSender& sender) { return send_files(sender, files, receipt); });
  ASSERT_TRUE(ended.ok()) << ended.error().message;
  EXPECT_EQ(sent->report.renamed_file_count, 60u);
  ASSERT_EQ(sent->report.renamed_files.size(), 20u);
  EXPECT_EQ(sent->report.renamed_files[0], (models::DestinationRename{"f10.txt|", "f10.txt"}));

  auto history = state::testing::persisted_of(*device.state).history;
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].renamed_file_count, 60u);
  EXPECT_EQ(history[0].renamed_files.size(), HISTORY_RENAMES);
  EXPECT_TRUE(history[0].detail.find("60 destination-safe names") != std::string::npos)
      << history[0].detail;
  auto log = ledger::read(*device.state, "Received", start.job_id, 0, 100);
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(log->entries[0].original_path, "f10.txt|");
}

TEST_F(ReceiveSession, OffersOnlyFilesOfTheNewManifestAfterTheSourceChanged) {
  const std::map<std::string, std::string> first = {{"kept.txt", "kept"},
                                                    {"edited.txt", "short"},
                                                    {"gone.txt", "gone"},
                                                    {"big.bin", pattern(300'000, 3)}};
  const auto start = start_of(first);
  ASSERT_FALSE(receive(start, [&](FakeSender& sender) {
                 return send_part_then_drop(sender, first, "big.bin", 100'000);
               }).ok());

  // Between the attempts one file grew and one left the selection.
  std::map<std::string, std::string> second = first;
  second.erase("gone.txt");
  second["edited.txt"] = "much longer now";
  second["new.txt"] = "new";
  auto next_start = start_of(second);
  next_start.job_id = start.job_id;
  Result<models::TransferControl> receipt = fail("not run");
  Status ended =
      receive(next_start, [&](FakeSender& sender) { return send_files(sender, second, receipt); });
  ASSERT_TRUE(ended.ok()) << ended.error().message;
  ASSERT_TRUE(receipt.ok() && std::holds_alternative<tc::Complete>(*receipt))
      << models::codec::to_json(*receipt);
  // Held: only kept.txt; saved bytes also count the partial big.bin.
  ASSERT_EQ(sent->resumed.held.size(), 1u);
  EXPECT_EQ(sent->resumed.held[0].path, "kept.txt");
  EXPECT_EQ(sent->resumed.state.files_done, 1u);
  EXPECT_EQ(sent->resumed.state.bytes_done, 4u + 100'000u);

  // The earlier commit of the edited file is the job's own, yet it is never replaced.
  auto expected = second;
  expected["edited.txt"] = "short";
  expected["edited (1).txt"] = "much longer now";
  expected["gone.txt"] = "gone";
  EXPECT_EQ(tree(), expected);
  EXPECT_TRUE(no_temporaries(root));
}

// The manifest of `files` and the resume answer, as an attempt begins.
asio::awaitable<void> announce_files(FakeSender& sender,
                                     const std::map<std::string, std::string>& files) {
  std::vector<models::TransferEntry> entries;
  for (const auto& [path, content] : files)
    entries.push_back(testing::file(path, content.size()));
  (void)co_await sender.manifest(entries);
  sender.resumed = co_await sender.resume();
}

// Sends `whole` files, then the Entry and part of `partial`, then Cancel.
asio::awaitable<void> send_then_cancel(FakeSender& sender, std::map<std::string, std::string> files,
                                       std::string partial) {
  co_await announce_files(sender, files);
  for (const auto& [path, content] : files) {
    if (path == partial) continue;
    (void)co_await sender.file(path, content);
  }
  const models::TransferControl entry =
      models::TransferEntry{partial, files.at(partial).size(), false};
  (void)co_await sender.send(entry);
  (void)co_await sender.expect<tc::EntryReady>();
  (void)co_await sender.data(std::string_view(files.at(partial)).substr(0, 3));
  const models::TransferControl cancel = tc::Cancel{};
  (void)co_await sender.send(cancel);
}

// Sends the manifest and reads the resume answer; then the user turns the sending device off.
asio::awaitable<void> send_then_turn_off(FakeSender& sender, const state::KeelwayState& state,
                                         std::string sender_id,
                                         std::map<std::string, std::string> files) {
  co_await announce_files(sender, files);
  EXPECT_TRUE(state.set_peer_enabled(sender_id, false).ok());
  (void)co_await sender.drain();
}

TEST_F(ReceiveSession, RecordsACancelFromTheSenderAndRemovesOnlyUnfinishedData) {
  const std::map<std::string, std::string> files = {
      {"a.txt", "alpha"}, {"b.txt", "bravo"}, {"c.txt", "charlie"}};
  const auto start = start_of(files);
  Status ended =
      receive(start, [&](FakeSender& sender) { return send_then_cancel(sender, files, "c.txt"); });
  ASSERT_TRUE(ended.ok()) << ended.error().message;
  // What the receive leaves goes on its own, after the receive ended.
  EXPECT_TRUE(test_support::wait_for_state([&] { return !stdfs::exists(journal(start.job_id)); }))
      << "awaited: the cancelled receive's checkpoint to go";
  EXPECT_EQ(tree(), (std::map<std::string, std::string>{{"a.txt", "alpha"}, {"b.txt", "bravo"}}));

  auto history = state::testing::persisted_of(*device.state).history;
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].outcome, "Cancelled");
  EXPECT_EQ(history[0].files_transferred, 2u);
  auto log = ledger::read(*device.state, "Received", start.job_id, 0, 100);
  ASSERT_TRUE(log.ok());
  ASSERT_EQ(log->entries.size(), 3u);
  EXPECT_EQ(log->entries[2].outcome, "Incomplete");
  EXPECT_EQ(log->trailer->outcome, "Cancelled");
  EXPECT_FALSE(log->trailer->verified);
  EXPECT_EQ(progress().back().status, "Cancelled");
}

// The sender's cancel ends the receive at once, although the disk holds the removal of what it
// leaves: the receive is recorded as cancelled, and once the disk answers, its unfinished data and
// its checkpoint go.
TEST_F(ReceiveSession, ACancelEndsTheReceiveWhileItsDiskHoldsWhatItLeaves) {
  const std::map<std::string, std::string> files = {{"a.txt", "alpha"}, {"c.txt", "charlie"}};
  const auto start = start_of(files);
  auto stopped = std::make_shared<test_support::Gate>();
  auto removed = std::make_shared<std::atomic<bool>>(false);
  services.remove_cancelled = [stopped, removed, remove = services.remove_cancelled](
                                  const stdfs::path& journal, const ReceiveCheckpoint& checkpoint) {
    stopped->pass(test_support::kStateWait);  // bounded only so that a failed test ends
    remove(journal, checkpoint);
    removed->store(true);
  };
  Status ended =
      receive(start, [&](FakeSender& sender) { return send_then_cancel(sender, files, "c.txt"); });
  const bool removed_before_the_end = removed->load();
  stopped->open();
  ASSERT_TRUE(ended.ok()) << ended.error().message;
  EXPECT_FALSE(removed_before_the_end) << "the receive waited for its stopped disk";
  auto history = state::testing::persisted_of(*device.state).history;
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].outcome, "Cancelled");

  EXPECT_TRUE(test_support::wait_for_state([&] { return removed->load(); }))
      << "awaited: the disk to answer the removal";
  EXPECT_FALSE(stdfs::exists(journal(start.job_id)));
  EXPECT_EQ(tree(), (std::map<std::string, std::string>{{"a.txt", "alpha"}}));
}

// The manifest of one file, then the file whose digest does not match what was sent.
asio::awaitable<void> send_a_damaged_file(FakeSender& sender, std::string path,
                                          std::string content) {
  std::vector<models::TransferEntry> entries{testing::file(path, content.size())};
  (void)co_await sender.manifest(std::move(entries));
  sender.resumed = co_await sender.resume();
  std::string digest = testing::sha256_of("something else");
  (void)co_await sender.file(path, content, std::move(digest));
}

// The manifest and the resume answer; then `ending`, as a sender ends an attempt, and whatever
// the receive still says.
asio::awaitable<void> send_then_end(FakeSender& sender, std::map<std::string, std::string> files,
                                    models::TransferControl ending) {
  co_await announce_files(sender, files);
  (void)co_await sender.send(ending);
  (void)co_await sender.drain();
}

// The manifest of one file, its comparison with `digest`, and then, as the answer asks, its
// data and the end of the send.
asio::awaitable<void> send_comparison(FakeSender& sender, std::string path, std::string content,
                                      std::string digest,
                                      Result<models::TransferControl>& receipt) {
  const std::vector<models::TransferEntry> manifest = {testing::file(path, content.size())};
  (void)co_await sender.manifest(manifest);
  sender.resumed = co_await sender.resume();
  const models::TransferControl compare =
      tc::CompareEntry{{path, content.size(), false}, std::move(digest)};
  (void)co_await sender.send(compare);
  auto answer = co_await sender.file_data(content);
  if (!answer || !(std::holds_alternative<tc::EntryReused>(*answer) ||
                   std::holds_alternative<tc::FileAck>(*answer))) {
    receipt = answer;
    co_return;
  }
  receipt = co_await sender.finish();
}

// The receive's own disk work beside the file data waits on a disk that stands still only for the
// stall limit, whatever the work and the phase: the receive ends with the one sentence that says
// so, to be tried again, the sender hears it unless it has gone, and a Cancel is recorded all the
// same. The work goes on where the disk holds it, and once the disk answers it leaves what it
// would have left at once, and the sender's mirror says what became of the receive: nothing of
// the records is saved on the job's own task while the disk holds it. A receive that the sending
// device's disk ended says so, as that device's disk.
TEST_F(ReceiveSession, ItsOwnDiskWorkBesideTheDataEndsOnceTheDiskStandsStill) {
  static constexpr std::chrono::milliseconds limit{2'000};
  const std::map<std::string, std::string> one = {{"a.txt", "alpha"}};
  const std::map<std::string, std::string> two = {{"a.txt", "alpha"}, {"c.txt", "charlie"}};
  const auto stopped = [](std::string_view saving) {
    return scheduler::retryable_error(own_disk_stopped(limit, saving));
  };
  const auto heard = [](std::string_view saving) {
    return scheduler::retryable_error(receiving_disk_stopped(limit, saving));
  };
  using Piece = ReceiveServices::OwnDiskPiece;
  const struct {
    const char* name;
    Piece held;  // the piece the disk stands still in
    std::map<std::string, std::string> files;
    std::function<asio::awaitable<void>(FakeSender&, const std::map<std::string, std::string>&,
                                        Result<models::TransferControl>&)>
        script;
    std::string ended;                        // empty: the receive ended as cancelled
    std::optional<std::string> sender_heard;  // the last heartbeat, when the sender listens
    std::map<std::string, std::string> left;  // the folder once the disk answered
    std::string_view recorded = {};  // in the history record's detail once the disk answered
    std::string_view mirrored = {};  // in the mirror's detail once the disk answered; empty: none
    std::string shown = {};          // the last progress event's sentence; empty: not looked at
  } cases[] = {
      {"opening the receive folder",
       Piece::opening,
       one,
       [](FakeSender& sender, const auto& files, auto& receipt) {
         return send_files(sender, files, receipt);
       },
       stopped(""),
       heard(""),
       {}},
      {"removing a failed file's data",
       Piece::removing,
       one,
       [](FakeSender& sender, const auto&, auto&) {
         return send_a_damaged_file(sender, "a.txt", "alpha");
       },
       stopped("a.txt"),
       heard("a.txt"),
       {}},
      {"the final check of every file", Piece::final_check, one,
       [](FakeSender& sender, const auto& files, auto& receipt) {
         return send_files(sender, files, receipt);
       },
       stopped(""), heard(""), one},
      {"reading a file already there to compare it", Piece::comparing, one,
       [this](FakeSender& sender, const auto&, auto& receipt) {
         stdfs::create_directories(root);
         std::ofstream(root / "a.txt") << "alpha";
         return send_comparison(sender, "a.txt", "alpha", testing::sha256_of("alpha"), receipt);
       },
       stopped("a.txt"), heard("a.txt"), one},
      {"the records after the last file", Piece::recording, one,
       [](FakeSender& sender, const auto& files, auto& receipt) {
         return send_files(sender, files, receipt);
       },
       stopped(""), heard(""), one},
      {"the log of a cancel", Piece::logging, two,
       [](FakeSender& sender, const auto& files, auto&) {
         return send_then_cancel(sender, files, "c.txt");
       },
       "", std::nullopt, one, ledger::LEDGER_NOT_WRITTEN},
      {"the history of a cancel", Piece::history, two,
       [](FakeSender& sender, const auto& files, auto&) {
         return send_then_cancel(sender, files, "c.txt");
       },
       "", std::nullopt, one, "the incomplete file was removed", "Sender cancelled after"},
      {"the history of a change to the sending device",
       Piece::history,
       one,
       [this](FakeSender& fake, const auto& files, auto&) {
         return send_then_turn_off(fake, *device.state, sender.id, files);
       },
       std::string(refusal_of(DeviceStanding::turned_off)),
       std::nullopt,
       {},
       "transfers from Studio Mac were turned off",
       "transfers from Studio Mac were turned off"},
      {"the mirror of a receive the sending device's disk ended",
       Piece::mirror,
       one,
       [](FakeSender& sender, const auto& files, auto&) {
         return send_then_end(
             sender, files, retry_notice(sending_disk_stopped(std::chrono::seconds(30), "a.txt")));
       },
       scheduler::retryable_error(sending_disk_stopped(std::chrono::seconds(30), "a.txt")),
       std::nullopt,
       {},
       {},
       "The disk of Studio Mac has not answered for 30 s while reading a.txt; paused safely",
       "The disk of Studio Mac has not answered for 30 s while reading a.txt; received data is "
       "saved, and the transfer goes on when Studio Mac connects again"},
      {"the mirror of a receive the sender blocked",
       Piece::mirror,
       one,
       [](FakeSender& sender, const auto& files, auto&) {
         return send_then_end(sender, files,
                              tc::PreflightBlocked{"a.txt changed while it was read"});
       },
       scheduler::remote_blocked_error("a.txt changed while it was read"),
       std::nullopt,
       {},
       {},
       "a.txt changed while it was read"},
  };
  int jobs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(root);
    models::TransferStart start = start_of(c.files);
    start.job_id = "own-disk-" + std::to_string(++jobs);
    if (!c.mirrored.empty()) {
      // As the sender's announcement left it.
      start.schedule_id = start.job_id;
      device.trust(sender);
      ASSERT_TRUE(
          scheduler::mark_incoming_running(events, *device.state, start.job_id, start, sender)
              .ok());
    }
    const auto mirror = [&]() -> std::optional<models::ScheduledTransfer> {
      for (const auto& entry : state::testing::persisted_of(*device.state).schedules)
        if (entry.id == start.job_id) return entry;
      return std::nullopt;
    };
    services.disk.stall_limit = limit;
    auto held = std::make_shared<test_support::Gate>();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    services.own_disk_work = [held, returned, piece = c.held](Piece at,
                                                              platform::async::WorkProgress&) {
      if (at != piece) return;
      held->pass(test_support::kStateWait);  // bounded only so that a failed test ends
      returned->store(true);
    };
    Result<models::TransferControl> receipt = fail("not run");
    Status ended =
        receive(start, [&](FakeSender& sender) { return c.script(sender, c.files, receipt); });
    const bool waited_for_the_disk = returned->load();
    const std::optional<models::ScheduledTransfer> mirror_as_it_ended = mirror();
    held->open();
    EXPECT_FALSE(waited_for_the_disk) << "the receive waited for its stopped disk";
    // Every case is looked at, whatever an earlier one showed.
    if (c.ended.empty()) {
      EXPECT_TRUE(ended.ok()) << ended.error().message;
    } else {
      EXPECT_EQ(ended.ok() ? std::string("no failure") : ended.error().message, c.ended);
    }
    if (!c.shown.empty()) {
      const auto shown = progress();
      EXPECT_EQ(shown.empty() ? std::string("no progress") : shown.back().message, c.shown);
    }
    if (!c.mirrored.empty()) {
      EXPECT_EQ(mirror_as_it_ended ? mirror_as_it_ended->status : "no mirror", "Running")
          << "the mirror was saved while the disk held the records";
      EXPECT_TRUE(test_support::wait_for_state([&] {
        const auto now = mirror();
        return now && now->detail.find(c.mirrored) != std::string::npos;
      })) << "awaited: the mirror to say \""
          << c.mirrored << "\"; it says \"" << (mirror() ? mirror()->detail : "nothing") << "\"";
    }
    if (!c.recorded.empty()) {
      // Recorded all the same: at once, or by the work let go where the disk held it.
      std::optional<models::TransferRecord> record;
      EXPECT_TRUE(test_support::wait_for_state([&] {
        const auto history = state::testing::persisted_of(*device.state).history;
        for (const auto& r : history)
          if (r.job_id == start.job_id) record = r;
        return record.has_value();
      })) << "awaited: the receive's history record";
      if (record) {
        EXPECT_EQ(record->outcome, "Cancelled");
        EXPECT_NE(record->detail.find(c.recorded), std::string::npos) << record->detail;
      }
    }
    if (c.sender_heard) {
      EXPECT_EQ(sent->heartbeats.empty() ? std::string("no heartbeat") : sent->heartbeats.back(),
                *c.sender_heard);
    }

    EXPECT_TRUE(test_support::wait_for_state([&] {
      return !still_saving(*device.state, journal(start.job_id));
    })) << "awaited: the disk work to return";
    EXPECT_TRUE(no_temporaries(root));
    EXPECT_EQ(tree(), c.left);
  }
}

// The records after the last file wait on a disk that stood still: the attempt ends, and the work
// completes the job once the disk answers. The next attempt is answered as already complete, and
// the receive is recorded once, as completed.
TEST_F(ReceiveSession, AJobCompletedByWorkItsWaitGaveUpOnIsRecordedOnce) {
  const std::map<std::string, std::string> files = {{"a.txt", "alpha"}};
  const models::TransferStart start = start_of(files);
  services.disk.stall_limit = std::chrono::milliseconds(2'000);
  auto held = std::make_shared<test_support::Gate>();
  using Piece = ReceiveServices::OwnDiskPiece;
  services.own_disk_work = [held](Piece at, platform::async::WorkProgress&) {
    if (at != Piece::recording) return;
    held->pass(test_support::kStateWait);  // bounded only so that a failed test ends
  };
  Result<models::TransferControl> receipt = fail("not run");
  Status ended =
      receive(start, [&](FakeSender& sender) { return send_files(sender, files, receipt); });
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message,
            scheduler::retryable_error(own_disk_stopped(std::chrono::milliseconds(2'000), "")));
  held->open();
  ASSERT_TRUE(test_support::wait_for_state([&] {
    return !still_saving(*device.state, journal(start.job_id));
  })) << "awaited: the disk work to return";

  services.own_disk_work = {};
  Status again =
      receive(start, [&](FakeSender& sender) { return send_files(sender, files, receipt); });
  ASSERT_TRUE(again.ok()) << again.error().message;
  ASSERT_TRUE(receipt.ok()) << receipt.error().message;
  EXPECT_NE(std::get_if<tc::Complete>(&*receipt), nullptr) << models::codec::to_json(*receipt);
  const auto history = state::testing::persisted_of(*device.state).history;
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].job_id, start.job_id);
  EXPECT_EQ(history[0].outcome, "Completed");
  EXPECT_EQ(history[0].detail, "Saved to " + root.string());
  EXPECT_EQ(tree(), files);
}

// Reads the first heartbeat of the receive, then goes without a word.
asio::awaitable<void> hear_once_then_go(FakeSender& sender, std::atomic<bool>& gone) {
  (void)co_await sender.connection().read_message();
  sender.connection().close();
  gone.store(true);
}

// The sender goes while the receive loads its checkpoint: the heartbeat that cannot be written
// stops the loading, and the receive waits for it to end only while its disk moves. On a disk that
// stands still it ends with the connection's failure once the stall limit passed, never waiting
// for the disk; the loading ends once the disk answers.
TEST_F(ReceiveSession, ALoadingLeftByItsSenderEndsOnceItsDiskStandsStill) {
  const std::map<std::string, std::string> files = {{"a.txt", "alpha"}};
  const models::TransferStart start = start_of(files);
  // Far above the second or two until a heartbeat fails: only that failure ends the wait.
  constexpr std::chrono::milliseconds kLimit{10'000};
  services.disk.stall_limit = kLimit;
  std::atomic<bool> gone = false;
  auto held = std::make_shared<test_support::Gate>();
  auto returned = std::make_shared<std::atomic<bool>>(false);
  using Piece = ReceiveServices::OwnDiskPiece;
  services.own_disk_work = [&gone, held, returned](Piece at, platform::async::WorkProgress& steps) {
    if (at != Piece::preparing) return;
    // The disk moves until the sender has gone, then stands still.
    (void)test_support::wait_for_state([&] {
      steps.step();
      return gone.load();
    });
    held->pass(test_support::kStateWait);  // bounded only so that a failed test ends
    returned->store(true);
  };

  Status ended =
      receive(start, [&](FakeSender& sender) { return hear_once_then_go(sender, gone); });
  const bool waited_for_the_disk = returned->load();
  held->open();

  EXPECT_FALSE(waited_for_the_disk) << "the receive waited for its stopped disk";
  ASSERT_FALSE(ended.ok());
  EXPECT_NE(ended.error().message, scheduler::retryable_error(own_disk_stopped(kLimit, "")))
      << "ended by the stall of the loading, not by the heartbeat that failed";
  EXPECT_TRUE(test_support::wait_for_state([&] {
    return !still_saving(*device.state, journal(start.job_id));
  })) << "awaited: the loading to return";
}

asio::awaitable<void> send_one(FakeSender& sender, models::TransferControl control) {
  (void)co_await sender.send(std::move(control));
  (void)co_await sender.next();
}

TEST_F(ReceiveSession, EndsOnACancelBeforeTheManifestWithoutRemovingAnything) {
  const std::map<std::string, std::string> files = {{"a.txt", "alpha"}};
  const auto start = start_of(files);
  const models::TransferControl cancel = tc::Cancel{};
  Status ended = receive(start, [&](FakeSender& sender) { return send_one(sender, cancel); });
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message, "Transfer cancelled by sender");
  EXPECT_TRUE(stdfs::exists(journal(start.job_id)));
  EXPECT_TRUE(state::testing::persisted_of(*device.state).history.empty());
}

TEST_F(ReceiveSession, EndsRetryablyWhileAnotherSessionHoldsTheJob) {
  const std::map<std::string, std::string> files = {{"a.txt", "alpha"}};
  const auto start = start_of(files);
  auto held = JournalLock::try_lock(journal(start.job_id));
  ASSERT_TRUE(held.ok() && held->has_value());
  Result<models::TransferControl> receipt = fail("not run");
  Status ended =
      receive(start, [&](FakeSender& sender) { return send_files(sender, files, receipt); });
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message,
            scheduler::retryable_error(
                "This transfer is already being received over another connection"));
  EXPECT_FALSE(stdfs::exists(journal(start.job_id)));  // never touched
  EXPECT_FALSE(receipt.ok());
}

// One step of a hostile sender after the manifest: a control, or raw file data.
struct SessionStep {
  std::optional<models::TransferControl> control;
  std::string data;
};
SessionStep send(models::TransferControl control) {
  return {std::move(control), {}};
}
SessionStep raw(std::string bytes) {
  return {std::nullopt, std::move(bytes)};
}

// The manifest (its report and resume answer read), then `steps` without waiting for answers,
// then every answer until the receiver closes.
asio::awaitable<void> send_steps(FakeSender& sender, std::vector<models::TransferEntry> manifest,
                                 std::vector<SessionStep> steps,
                                 std::vector<models::TransferControl>& answers,
                                 std::size_t per_batch = 256) {
  auto result = co_await sender.manifest(manifest, per_batch);
  if (result && std::holds_alternative<preflight::PreflightReport>(*result)) {
    sender.report = std::get<preflight::PreflightReport>(*result);
    if (sender.report.issues.empty()) sender.resumed = co_await sender.resume();
  } else if (result) {
    answers.push_back(*result);
  }
  for (const auto& step : steps) {
    if (step.control) {
      (void)co_await sender.send(*step.control);
    } else {
      (void)co_await sender.data(step.data);
    }
  }
  auto rest = co_await sender.drain();
  answers.insert(answers.end(), rest.begin(), rest.end());
}

TEST_F(ReceiveSession, KeepsAHostileManifestOutOfEverythingOutsideTheFolder) {
  std::string deep;
  while (deep.size() < 60'000)
    deep += "a/";
  deep += "z";
  const std::vector<models::TransferEntry> manifest = {testing::file("../x", 1),
                                                       testing::file("/etc/x", 1),
                                                       testing::file("back\\slash", 1),
                                                       testing::file(std::string("nul\0x", 5), 1),
                                                       testing::file("tab\there", 1),
                                                       testing::file(deep, 1),
                                                       testing::file(".keelwaycourier-0.part", 1),
                                                       testing::file("fine.txt", 1)};
  models::TransferStart start = start_of({});
  start.total_files = manifest.size();
  start.total_bytes = manifest.size();
  device.dir.write("outside/sentinel", "untouched");
  const auto before = stdfs::last_write_time(device.dir / "outside");

  std::vector<models::TransferControl> answers;
  Status ended =
      receive(start, [&](FakeSender& sender) { return send_steps(sender, manifest, {}, answers); });
  ASSERT_FALSE(ended.ok());
  const std::vector<std::string> expected_issues = {
      "Unsafe relative path: ../x",
      "Unsafe relative path: /etc/x",
      "Unsafe relative path: back\\slash",
      "Unsafe relative path: " + std::string("nul\0x", 5),
      "Control characters in filename: tab\there",
      "Path is longer than 4,096 bytes: " + deep.substr(0, 120) + "\u2026",
      "Name is reserved for temporary files: .keelwaycourier-0.part. Rename it first.",
  };
  EXPECT_EQ(sent->report.issues, expected_issues);
  std::string joined;
  for (const auto& issue : expected_issues)
    joined += (joined.empty() ? "" : " \u00b7 ") + issue;
  EXPECT_EQ(ended.error().message, "Pre-transfer checks need attention: " + joined);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(std::get<tc::PreflightBlocked>(answers[0]).message, ended.error().message);
  EXPECT_EQ(tree(), (std::map<std::string, std::string>{}));
  EXPECT_EQ(device.dir.read("outside/sentinel"), "untouched");
  EXPECT_EQ(stdfs::last_write_time(device.dir / "outside"), before);
  EXPECT_FALSE(device.dir.exists("x"));
}

TEST_F(ReceiveSession, RefusesAManifestBeyondItsLimitsBeforeCheckingIt) {
  limits.entries = 1'000;
  limits.path_bytes = 100'000;
  const std::string kLimit =
      "Pre-transfer checks need attention: Selection exceeds the safety manifest limit; send it in "
      "smaller jobs";
  const std::string kPathLimit =
      "Pre-transfer checks need attention: Selection exceeds the safety manifest limit of 97.7 KB "
      "in file and folder paths; send it in smaller jobs";
  // `count` files whose paths take `path_bytes` each, in folders of 200-byte names.
  auto many = [](std::size_t count, std::size_t path_bytes) {
    std::vector<models::TransferEntry> out;
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = "f" + std::to_string(i);
      name.resize(std::max(name.size(), path_bytes), 'x');
      for (std::size_t at = 200; at < name.size(); at += 200)
        name[at] = '/';
      out.push_back(testing::file(name, 0));
    }
    return out;
  };
  auto one_byte_more = many(200, 500);
  one_byte_more.back().path += "x";
  const struct {
    const char* name;
    std::vector<models::TransferEntry> manifest;
    std::size_t per_batch;
    std::string refusal;  // empty: it passes
  } cases[] = {
      {"exactly the entry limit", many(1'000, 0), 256, ""},
      {"one entry more", many(1'001, 0), 256, kLimit},
      {"a batch of 257", many(257, 0), 257, kLimit},
      {"exactly the path bytes", many(200, 500), 100, ""},
      {"one path byte more", one_byte_more, 100, kPathLimit},
  };
  for (const auto& c : cases) {
    models::TransferStart start = start_of({});
    start.job_id = std::string("limits-") + c.name;
    start.total_files = c.manifest.size();
    std::vector<models::TransferControl> answers;
    const std::vector<SessionStep> cancel = {send(tc::Cancel{})};
    Status ended = receive(start, [&](FakeSender& sender) {
      return send_steps(sender, c.manifest, cancel, answers, c.per_batch);
    });
    if (c.refusal.empty()) {
      EXPECT_TRUE(ended.ok()) << c.name << ": " << ended.error().message;
      EXPECT_TRUE(sent->report.issues.empty()) << c.name;
    } else {
      ASSERT_FALSE(ended.ok()) << c.name;
      EXPECT_EQ(ended.error().message, c.refusal) << c.name;
      ASSERT_FALSE(answers.empty()) << c.name;
      EXPECT_EQ(std::get<tc::PreflightBlocked>(answers.back()).message, c.refusal) << c.name;
    }
  }
}

TEST_F(ReceiveSession, EndsEachHostileStepWithItsSentenceAndKeepsNothingHalfWritten) {
  const models::TransferControl entry_a = models::TransferEntry{"a.txt", 5, false};
  const models::TransferControl file_end = tc::FileEnd{testing::sha256_of("hello")};
  struct Case {
    const char* name;
    std::vector<SessionStep> steps;
    std::string error;
    std::optional<models::TransferControl> last_answer;  // what the sender last heard
    std::uint16_t protocol = models::PROTOCOL_VERSION;
  };
  const std::string upper = [] {
    std::string digest = testing::sha256_of("hello");
    for (auto& c : digest)
      c = static_cast<char>(std::toupper(c));
    return digest;
  }();
  const Case cases[] = {
      {"data past the announced size",
       {send(entry_a), raw("hello!")},
       "a.txt exceeded its announced size",
       tc::FileAck{false, "a.txt exceeded its announced size"}},
      {"an upper-case digest",
       {send(entry_a), raw("hello"), send(tc::FileEnd{upper})},
       "a.txt failed checksum verification",
       tc::FileAck{false, "a.txt failed checksum verification"}},
      {"fewer bytes than announced",
       {send(entry_a), raw("hell"), send(file_end)},
       "a.txt was incomplete",
       tc::FileAck{false, "a.txt was incomplete"}},
      {"a control in the middle of a file",
       {send(entry_a), raw("he"), send(tc::Finish{})},
       "Unexpected data while receiving a file",
       tc::FileAck{false, "Unexpected data while receiving a file"}},
      {"an entry outside the manifest",
       {send(models::TransferEntry{"other.txt", 5, false})},
       kBlocked + "Item was not approved by preflight: other.txt",
       tc::PreflightBlocked{kBlocked + "Item was not approved by preflight: other.txt"}},
      {"an entry of another size",
       {send(models::TransferEntry{"a.txt", 6, false})},
       kBlocked + "Item was not approved by preflight: a.txt",
       tc::PreflightBlocked{kBlocked + "Item was not approved by preflight: a.txt"}},
      {"Finish too early",
       {send(tc::Finish{})},
       kBlocked + "Missing received file: a.txt",
       tc::PreflightBlocked{kBlocked + "Missing received file: a.txt"}},
      {"a control that belongs to the receiver",
       {send(tc::ResumeState{})},
       "Unexpected transfer message",
       tc::PreflightBlocked{"Unexpected transfer message"}},
      {"data where a control must come",
       {raw("hello")},
       "Expected a transfer control message",
       tc::PreflightBlocked{"Expected a transfer control message"}},
      {"a malformed comparison",
       {send(tc::CompareEntry{{"a.txt", 5, false}, "xyz"})},
       kBlocked + "Invalid file comparison request",
       tc::PreflightBlocked{kBlocked + "Invalid file comparison request"}},
      {"a comparison before protocol 8",
       {send(tc::CompareEntry{{"a.txt", 5, false}, testing::sha256_of("hello")})},
       "Unsupported comparison protocol",
       tc::PreflightBlocked{"Unsupported comparison protocol"},
       7},
  };
  for (const auto& c : cases) {
    models::TransferStart start = start_of({{"a.txt", "hello"}});
    start.job_id = std::string("hostile ") + c.name;
    start.protocol_version = c.protocol;
    std::vector<models::TransferControl> answers;
    Status ended = receive(start, [&](FakeSender& sender) {
      return send_steps(sender, {testing::file("a.txt", 5)}, c.steps, answers);
    });
    ASSERT_FALSE(ended.ok()) << c.name;
    EXPECT_EQ(ended.error().message, c.error) << c.name;
    // The EntryReady that asked for data comes before the answer that matters.
    if (c.last_answer) {
      ASSERT_FALSE(answers.empty()) << c.name;
      EXPECT_EQ(answers.back(), *c.last_answer)
          << c.name << ": " << models::codec::to_json(answers.back());
    } else {
      for (const auto& answer : answers)
        EXPECT_TRUE(std::holds_alternative<tc::EntryReady>(answer)) << c.name;
    }
    EXPECT_TRUE(no_temporaries(root)) << c.name;
    EXPECT_FALSE(stdfs::exists(root / "a.txt")) << c.name;
  }
}

// A sender may write its next control right behind a file's FileEnd, before the FileAck: the
// receiver may take it in (and prepare the next file) while it commits this one, and must then
// answer everything exactly as if it had come later.
TEST_F(ReceiveSession, AnswersControlsThatCameRightBehindAFileEndInTurn) {
  const auto entry = [](std::string path, std::size_t size) {
    return send(models::TransferEntry{std::move(path), size, false});
  };
  const auto end_of = [](const std::string& content) {
    return send(tc::FileEnd{testing::sha256_of(content)});
  };
  const tc::FileAck verified{true, "Verified"};
  struct Case {
    const char* name;
    std::vector<SessionStep> behind;  // after a.txt's data and FileEnd, without waiting
    std::string error;                // empty: the job completes
    std::map<std::string, std::string> tree;
    std::vector<models::TransferControl> answers;
  };
  const Case cases[] = {
      {"the next file, then Finish",
       {entry("b.txt", 5), raw("bravo"), end_of("bravo"), send(tc::Finish{})},
       "",
       {{"a.txt", "alpha"}, {"b.txt", "bravo"}},
       {tc::EntryReady{0, false}, verified, tc::EntryReady{0, false}, verified}},
      {"an entry outside the manifest",
       {entry("other.txt", 5)},
       kBlocked + "Item was not approved by preflight: other.txt",
       {{"a.txt", "alpha"}},
       {tc::EntryReady{0, false}, verified,
        tc::PreflightBlocked{kBlocked + "Item was not approved by preflight: other.txt"}}},
      {"the next file at another size",
       {entry("b.txt", 6)},
       kBlocked + "Item was not approved by preflight: b.txt",
       {{"a.txt", "alpha"}},
       {tc::EntryReady{0, false}, verified,
        tc::PreflightBlocked{kBlocked + "Item was not approved by preflight: b.txt"}}},
      {"data where a control must come",
       {raw("bravo")},
       "Expected a transfer control message",
       {{"a.txt", "alpha"}},
       {tc::EntryReady{0, false}, verified,
        tc::PreflightBlocked{"Expected a transfer control message"}}},
      {"the next file with too much data",
       {entry("b.txt", 5), raw("bravo!")},
       "b.txt exceeded its announced size",
       {{"a.txt", "alpha"}},
       {tc::EntryReady{0, false}, verified, tc::EntryReady{0, false},
        tc::FileAck{false, "b.txt exceeded its announced size"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(root);
    models::TransferStart start = start_of({{"a.txt", "alpha"}, {"b.txt", "bravo"}});
    start.job_id = std::string("behind ") + c.name;
    std::vector<SessionStep> steps = {entry("a.txt", 5), raw("alpha"), end_of("alpha")};
    steps.insert(steps.end(), c.behind.begin(), c.behind.end());
    std::vector<models::TransferControl> answers;
    Status ended = receive(start, [&](FakeSender& sender) {
      return send_steps(sender, {testing::file("a.txt", 5), testing::file("b.txt", 5)}, steps,
                        answers);
    });
    if (c.error.empty()) {
      ASSERT_TRUE(ended.ok()) << ended.error().message;
      ASSERT_FALSE(answers.empty());
      EXPECT_TRUE(std::holds_alternative<tc::Complete>(answers.back()));
      answers.pop_back();
    } else {
      ASSERT_FALSE(ended.ok());
      EXPECT_EQ(ended.error().message, c.error);
    }
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(tree(), c.tree);
    EXPECT_TRUE(no_temporaries(root));
  }
}

TEST_F(ReceiveSession, ToldTheSenderOnlyTheFolderNameNeverItsPath) {
  stdfs::create_directories(root / "real");
  stdfs::create_directory_symlink(root / "real", root / "link");
  models::TransferStart start = start_of({{"link/a.txt", "x"}});
  std::vector<models::TransferControl> answers;
  Status ended = receive(start, [&](FakeSender& sender) {
    return send_steps(sender, {testing::file("link/a.txt", 1)}, {}, answers);
  });
  ASSERT_FALSE(ended.ok());
  ASSERT_EQ(sent->report.issues.size(), 1u);
  EXPECT_EQ(sent->report.issues[0],
            "Destination contains a link/reparse point: Received files/link. Choose a plain "
            "receive folder.");
  EXPECT_EQ(sent->report.destination, "Received files");
  ASSERT_EQ(answers.size(), 1u);
  const std::string refusal = std::get<tc::PreflightBlocked>(answers[0]).message;
  EXPECT_EQ(refusal.find(root.string()), std::string::npos) << refusal;
  // This device's own records keep the real path.
  EXPECT_NE(ended.error().message.find(root.string()), std::string::npos);
}

// A manifest of the one file `path`, the resume answer, and the file's Entry until the receiver
// is ready for its data.
asio::awaitable<void> open_only_file(FakeSender& sender, std::string path, std::uint64_t size) {
  const std::vector<models::TransferEntry> manifest = {testing::file(path, size)};
  (void)co_await sender.manifest(manifest);
  sender.resumed = co_await sender.resume();
  const models::TransferControl entry = testing::file(path, size);
  (void)co_await sender.send(entry);
  (void)co_await sender.expect<tc::EntryReady>();
}

// Sends the file with its data torn open for `pause` in the middle: SenderPaused every `step`, as
// a paused sender does, then resumed.
asio::awaitable<void> send_with_pause(FakeSender& sender, std::string content,
                                      std::chrono::milliseconds pause,
                                      std::chrono::milliseconds step,
                                      Result<models::TransferControl>& receipt) {
  auto opening = open_only_file(sender, "a.bin", content.size());
  co_await std::move(opening);
  (void)co_await sender.data(std::string_view(content).substr(0, content.size() / 2));
  const models::TransferControl paused = tc::SenderPaused{true};
  const auto until = std::chrono::steady_clock::now() + pause;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  while (std::chrono::steady_clock::now() < until) {
    (void)co_await sender.send(paused);
    timer.expires_after(step);
    co_await timer.async_wait(asio::use_awaitable);
  }
  const models::TransferControl resumed = tc::SenderPaused{false};
  (void)co_await sender.send(resumed);
  (void)co_await sender.data(std::string_view(content).substr(content.size() / 2));
  const models::TransferControl end = tc::FileEnd{testing::sha256_of(content)};
  (void)co_await sender.send(end);
  (void)co_await sender.expect<tc::FileAck>();
  receipt = co_await sender.finish();
}

// A pause that outlasts the receiver's wait for a file's data: every pause notice restarts that
// wait. The system waits twelve seconds, longer than the sender's three between notices; the wait
// itself is shown scaled down, each notice still leaving most of the wait to spare on a loaded
// machine, and the pause outlasts the wait by a second. The final check is held until the page
// shows it: one that ends before its wait first looks has nothing left to tell the sender, whose
// receipt follows at once.
TEST_F(ReceiveSession, WaitsThroughAPauseOfTheSenderLongerThanItsWaitForData) {
  EXPECT_EQ(ReceiveServices::standard().file_data_deadline, std::chrono::seconds(12));
  EXPECT_EQ(REMOTE_PAUSE_STEP, std::chrono::seconds(3));
  EXPECT_GT(ReceiveServices::standard().file_data_deadline, REMOTE_PAUSE_STEP);
  services.file_data_deadline = std::chrono::milliseconds(3000);
  services.own_disk_work = [this](ReceiveServices::OwnDiskPiece at,
                                  platform::async::WorkProgress&) {
    if (at != ReceiveServices::OwnDiskPiece::final_check) return;
    EXPECT_TRUE(test_support::wait_for_state([this] {
      const auto shown = progress();
      return std::any_of(shown.begin(), shown.end(), [](const models::TransferProgress& p) {
        return p.current_file == "Final safety check";
      });
    })) << "awaited: the page to show the final check";
  };
  const std::string content = pattern(300'000, 5);
  Result<models::TransferControl> receipt = fail("not run");
  Status ended = receive(start_of({{"a.bin", content}}), [&](FakeSender& sender) {
    return send_with_pause(sender, content, std::chrono::milliseconds(4000),
                           std::chrono::milliseconds(250), receipt);
  });
  ASSERT_TRUE(ended.ok()) << ended.error().message;
  ASSERT_TRUE(receipt.ok() && std::holds_alternative<tc::Complete>(*receipt));
  EXPECT_EQ(read("a.bin"), content);
  std::vector<std::string> statuses;
  for (const auto& p : progress())
    if (p.status == "Paused" || (p.status == "Checking" && p.current_file == "a.bin"))
      statuses.push_back(p.status);
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses.front(), "Paused");
  EXPECT_EQ(statuses.back(), "Checking");
  // The final check told the sender it was still at work.
  ASSERT_FALSE(sent->heartbeats.empty());
  EXPECT_EQ(sent->heartbeats.back(),
            "Confirming all received files before issuing the save receipt");
}

// Where a sender stops moving its receive on, keeping it open with heartbeats or pauses alone.
enum class Stall { in_the_manifest, between_files, inside_a_file };

// Waits until `seen` holds, looking again every few milliseconds; a minute, far above its need,
// bounds a hang, which fails the test naming what was awaited.
asio::awaitable<void> until(std::function<bool()> seen, std::string_view what) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!seen()) {
    if (std::chrono::steady_clock::now() > limit) {
      ADD_FAILURE() << "waited a minute for " << what;
      co_return;
    }
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// Two devices' receives fill what all receives may hold together, and a third is turned away.
void turn_a_receive_away_for_room(const state::KeelwayState& state) {
  auto first = ReceiveSlot::take(state, "crowd-1");
  auto second = ReceiveSlot::take(state, "crowd-2");
  ASSERT_TRUE(first.ok() && first->has_value() && second.ok() && second->has_value());
  ASSERT_TRUE((*first)->hold(RECEIVE_BYTES_PER_PEER).ok());
  Status refused = (*second)->hold(RECEIVE_BYTES_PER_PEER);
  ASSERT_FALSE(refused.ok());
  ASSERT_EQ(refused.error().message, scheduler::retryable_error(RECEIVER_FULL));
}

struct StallPlan {
  std::string job_id;
  Stall where;
  bool crowded;        // a receive is turned away for room once this one waits
  bool given_up;       // the receiver is expected to end this one meanwhile
  bool ended = false;  // set when the receiver ended the connection during the stall
  std::string heard;   // what the sender made of it: the sentence the receiver left before it went
};

// Once the receiver waits for more, maybe turns another receive away, then sends `beat` a few
// times, or, when the receiver should give up, until it ends the connection (at most 400 times).
asio::awaitable<void> stall(FakeSender& sender, ReceiveHarness& h, models::TransferControl beat,
                            StallPlan& plan) {
  if (plan.crowded) turn_a_receive_away_for_room(*h.device.state);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const std::size_t beats = plan.given_up ? 400 : 5;
  for (std::size_t i = 0; i < beats; ++i) {
    if (Status sent = co_await sender.send(beat); !sent) {
      plan.ended = true;
      plan.heard = sent.error().message;
      co_return;
    }
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// a.txt then b.bin, the manifest one entry per batch, with one stall where the plan says; reads
// what the receiver said last when it ended the connection.
asio::awaitable<void> send_with_stall(FakeSender& sender, ReceiveHarness& h,
                                      std::map<std::string, std::string> files, StallPlan& plan,
                                      Result<models::TransferControl>& receipt) {
  const std::string& a = files.at("a.txt");
  const std::string& b = files.at("b.bin");
  const models::TransferControl keep_alive = tc::KeepAlive{};
  const models::TransferControl first =
      tc::PreflightEntries{{testing::file("a.txt", a.size())}, false};
  (void)co_await sender.send(first);
  (void)co_await sender.expect<tc::PreflightBatchAck>();
  if (plan.where == Stall::in_the_manifest) co_await stall(sender, h, keep_alive, plan);
  if (!plan.ended) {
    const models::TransferControl second =
        tc::PreflightEntries{{testing::file("b.bin", b.size())}, true};
    (void)co_await sender.send(second);
    (void)co_await sender.expect<tc::PreflightBatchAck>();
    (void)co_await sender.expect<preflight::PreflightReport>();
    sender.resumed = co_await sender.resume();
    (void)co_await sender.file("a.txt", a);
  }
  if (!plan.ended && plan.where == Stall::between_files) {
    const models::TransferControl paused = tc::SenderPaused{true};
    (void)co_await sender.send(paused);
    std::function<bool()> shown = [&h, &plan] {
      const auto events = h.progress();
      return std::any_of(events.begin(), events.end(), [&plan](const auto& p) {
        return p.job_id == plan.job_id && p.status == "Paused";
      });
    };
    co_await until(shown, "the receive to show the send paused");
    co_await stall(sender, h, paused, plan);
    const models::TransferControl resumed = tc::SenderPaused{false};
    if (!plan.ended) (void)co_await sender.send(resumed);
  }
  if (!plan.ended) {
    const models::TransferControl entry = models::TransferEntry{"b.bin", b.size(), false};
    (void)co_await sender.send(entry);
    (void)co_await sender.expect<tc::EntryReady>();
    const std::size_t half = b.size() / 2;
    (void)co_await sender.data(std::string_view(b).substr(0, half));
    if (plan.where == Stall::inside_a_file) {
      const std::uint64_t arrived = a.size() + half;
      std::function<bool()> shown = [&h, &plan, arrived] {
        const auto events = h.progress();
        return std::any_of(events.begin(), events.end(), [&plan, arrived](const auto& p) {
          return p.job_id == plan.job_id && p.bytes_done >= arrived;
        });
      };
      co_await until(shown, "the receive to count half of b.bin");
      co_await stall(sender, h, keep_alive, plan);
    }
    if (!plan.ended) {
      (void)co_await sender.data(std::string_view(b).substr(half));
      const models::TransferControl end = tc::FileEnd{testing::sha256_of(b)};
      (void)co_await sender.send(end);
      (void)co_await sender.expect<tc::FileAck>();
      receipt = co_await sender.finish();
      co_return;
    }
  }
  (void)co_await sender.drain();
}

// A receive holds what it read. A sender that keeps it open with heartbeats or pauses alone, in the
// manifest, between files or inside a file, keeps it while nobody else needs that room or until
// the idle bound has passed; once both hold, the receive ends for now: the sender hears why, and
// the next attempt resumes from everything received.
TEST_F(ReceiveSession, GivesUpTheRoomOfAnIdleSenderToAReceiveTurnedAway) {
  const std::map<std::string, std::string> files = {{"a.txt", "alpha"},
                                                    {"b.bin", pattern(400'000, 9)}};
  const std::string idle = scheduler::retryable_error(RECEIVER_IDLE);
  struct Case {
    const char* name;
    Stall where;
    bool crowded;
    std::chrono::steady_clock::duration bound;
    bool given_up;
  };
  const Case cases[] = {
      {"in the manifest, crowded", Stall::in_the_manifest, true, {}, true},
      {"between files, crowded", Stall::between_files, true, {}, true},
      {"inside a file, crowded", Stall::inside_a_file, true, {}, true},
      {"between files, nobody waits", Stall::between_files, false, {}, false},
      {"inside a file, before the bound", Stall::inside_a_file, true, std::chrono::hours(1), false},
  };
  int job = 0;
  for (const auto& c : cases) {
    stdfs::remove_all(root);
    const auto start = start_of(files, "stalled-job-" + std::to_string(++job));
    ASSERT_TRUE((*device.state)
                    ->receive_sessions
                    .with_lock([&](state::ReceiveHoldings& all) { all.idle_bound = c.bound; })
                    .ok());
    StallPlan plan{start.job_id, c.where, c.crowded, c.given_up, false, {}};
    Result<models::TransferControl> receipt = fail("not run");
    Status ended = receive(start, [&](FakeSender& sender) {
      return send_with_stall(sender, *this, files, plan, receipt);
    });
    if (!c.given_up) {
      ASSERT_TRUE(ended.ok()) << c.name << ": " << ended.error().message;
      EXPECT_TRUE(receipt.ok() && std::holds_alternative<tc::Complete>(*receipt)) << c.name;
      EXPECT_EQ(tree(), files) << c.name;
      continue;
    }
    ASSERT_FALSE(ended.ok()) << c.name;
    EXPECT_EQ(ended.error().message, idle) << c.name;
    EXPECT_TRUE(plan.ended) << c.name;
    EXPECT_EQ(plan.heard, idle) << c.name << ": the sender heard why";
    EXPECT_EQ(progress().back().status, "Waiting") << c.name;

    receipt = fail("not run");
    Status resumed =
        receive(start, [&](FakeSender& sender) { return send_files(sender, files, receipt); });
    ASSERT_TRUE(resumed.ok()) << c.name << ": " << resumed.error().message;
    EXPECT_EQ(tree(), files) << c.name;
    if (c.where == Stall::between_files) {
      ASSERT_EQ(sent->resumed.held.size(), 1u) << c.name;
      EXPECT_EQ(sent->resumed.held[0].path, "a.txt") << c.name;
    }
    if (c.where == Stall::inside_a_file) {
      EXPECT_EQ(sent->offsets, (std::vector<std::uint64_t>{200'000})) << c.name;
    }
  }
}

TEST_F(ReceiveSession, StartsAFileOverWhenItsSavedPartWasDamaged) {
  const std::string content = pattern(200'000, 6);
  const std::map<std::string, std::string> files = {{"a.bin", content}};
  const auto start = start_of(files);
  ASSERT_FALSE(receive(start, [&](FakeSender& sender) {
                 return send_part_then_drop(sender, files, "a.bin", 150'000);
               }).ok());
  // The machine lost part of what it had written: the saved prefix no longer holds the data.
  stdfs::path temporary;
  for (const auto& item : stdfs::directory_iterator(root))
    if (item.path().filename().string().starts_with(".keelwaycourier-")) temporary = item.path();
  ASSERT_FALSE(temporary.empty());
  {
    std::fstream damage(temporary, std::ios::in | std::ios::out | std::ios::binary);
    damage.seekp(1'000);
    damage.write("\0\0\0\0", 4);
  }

  Result<models::TransferControl> receipt = fail("not run");
  Status damaged =
      receive(start, [&](FakeSender& sender) { return send_files(sender, files, receipt); });
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().message,
            scheduler::retryable_error(
                "Saved partial data of a.bin was damaged; it will be received again"));
  // The sender hears why, marked to be tried again, as the last thing before the connection
  // closes: a heartbeat, which a sender that reads heartbeats past does not take for a refusal.
  EXPECT_FALSE(receipt.ok());
  ASSERT_FALSE(sent->heartbeats.empty());
  EXPECT_EQ(sent->heartbeats.back(),
            scheduler::retryable_error("Saved partial data of a.bin on the receiving device was "
                                       "damaged; it will be received again"));
  EXPECT_FALSE(stdfs::exists(temporary));

  Status ended =
      receive(start, [&](FakeSender& sender) { return send_files(sender, files, receipt); });
  ASSERT_TRUE(ended.ok()) << ended.error().message;
  EXPECT_EQ(sent->offsets, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(tree(), files);
}

// This device's disk fails to make a verified file durable: the sender hears that the receiving
// device could not save it, as a reason to try again (not a refusal of its file), this side's
// record is as retryable, the file's data goes, and the next attempt receives it anew.
TEST_F(ReceiveSession, AFileThatCouldNotBeSavedIsReceivedAgain) {
  const std::string content = pattern(200'000, 7);
  const std::map<std::string, std::string> files = {{"a.bin", content}};
  const auto start = start_of(files);
  int failures = 1;
  services.disk.sync =
      [&failures](int fd, platform::async::WorkProgress& written) -> platform::fs::FsStatus {
    if (failures-- > 0) return platform::fs::os_error(EIO);
    return sync_durably(fd, written);
  };

  Result<models::TransferControl> receipt = fail("not run");
  Status failed =
      receive(start, [&](FakeSender& sender) { return send_files(sender, files, receipt); });
  ASSERT_FALSE(failed.ok());
  const std::string why = "Input/output error (os error 5)";
  EXPECT_EQ(failed.error().message, scheduler::retryable_error("Could not save a.bin: " + why));
  EXPECT_FALSE(receipt.ok());
  ASSERT_FALSE(sent->heartbeats.empty());
  EXPECT_EQ(sent->heartbeats.back(),
            scheduler::retryable_error("The receiving device could not save a.bin: " + why));
  EXPECT_EQ(progress().back().status, "Waiting");
  EXPECT_TRUE(no_temporaries(root));

  Status ended =
      receive(start, [&](FakeSender& sender) { return send_files(sender, files, receipt); });
  ASSERT_TRUE(ended.ok()) << ended.error().message;
  EXPECT_EQ(sent->offsets, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(tree(), files);
}

// The user turns the sending device off while a received file's commit is under way (held in
// the sync of its data): the receive waits for that commit before it says that it ended, and
// counts the file, so that its record, its last progress and its journal agree, and nothing is
// written under the folder after the end was told.
TEST_F(ReceiveSession, ACommitUnderWayWhenTheDeviceIsTurnedOffEndsFirstAndCounts) {
  const std::map<std::string, std::string> files = {{"a.bin", pattern(200'000, 3)},
                                                    {"b.bin", "bravo"}};
  const auto start = start_of(files);
  std::mutex mutex;
  std::condition_variable changed;
  bool taken_in = false;
  // The receive has taken the change in once it waits for its disk work, or has said it ended.
  auto take_in = [&] {
    std::lock_guard lock(mutex);
    taken_in = true;
    changed.notify_all();
  };
  const log::SinkGuard logged = log::install([&](const log::Record& record) {
    if (record.message.find("waits for its disk work") != std::string::npos) take_in();
  });
  bool committed_when_told = false;
  events.on_emit_payload([&](std::string_view event, const std::string& payload) {
    auto progress = test_support::progress_of(event, payload);
    if (!progress || progress->status != "Cancelled") return;
    committed_when_told = stdfs::exists(root / "a.bin");
    take_in();
  });
  bool held = false;
  services.disk.sync = [&](int fd,
                           platform::async::WorkProgress& written) -> platform::fs::FsStatus {
    if (!std::exchange(held, true)) {
      EXPECT_TRUE(device.state->set_peer_enabled(sender.id, false).ok());
      std::unique_lock lock(mutex);
      // Far beyond what a loaded machine needs: only a receive that never takes the change in
      // meets it.
      EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return taken_in; }));
    }
    return sync_durably(fd, written);
  };

  Result<models::TransferControl> receipt = fail("not run");
  Status ended =
      receive(start, [&](FakeSender& sender) { return send_files(sender, files, receipt); });
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message, refusal_of(DeviceStanding::turned_off));
  EXPECT_TRUE(committed_when_told);
  EXPECT_EQ(tree(), (std::map<std::string, std::string>{{"a.bin", files.at("a.bin")}}));

  auto bytes = platform::fs::read_file(journal(start.job_id));
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  auto journaled = salvage_journal(*bytes);
  ASSERT_TRUE(journaled.has_value());
  EXPECT_TRUE(journaled->entries.at("a.bin").completed);
  auto history = state::testing::persisted_of(*device.state).history;
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].outcome, "Cancelled");
  EXPECT_EQ(history[0].files_transferred, 1u);
  EXPECT_NE(history[0].detail.find("verifying 1 of 2 files"), std::string::npos)
      << history[0].detail;
  EXPECT_EQ(progress().back().status, "Cancelled");
  EXPECT_EQ(progress().back().files_done, 1u);
}

// The only file up to its FileEnd, then the sender's wait for the answer (heartbeats noted on
// the way), then the receipt; `after_heard` saving heartbeats the sender leaves instead.
asio::awaitable<void> send_then_await_save(FakeSender& sender, std::string content,
                                           Result<models::TransferControl>& answer,
                                           Result<models::TransferControl>& receipt,
                                           std::optional<std::size_t> after_heard = {}) {
  auto opening = open_only_file(sender, "big.bin", content.size());
  co_await std::move(opening);
  (void)co_await sender.data(content);
  const models::TransferControl end = tc::FileEnd{testing::sha256_of(content)};
  (void)co_await sender.send(end);
  if (after_heard) {
    const std::size_t until = sender.heartbeats.size() + *after_heard;
    while (sender.heartbeats.size() < until) {
      auto read = co_await read_message_within(sender.connection(), std::chrono::seconds(60),
                                               "test read timed out");
      if (!read) co_return;
      auto control = decode_control(*read);
      if (auto* progress = control ? std::get_if<tc::PreparationProgress>(&*control) : nullptr)
        sender.heartbeats.push_back(progress->message);
    }
    sender.connection().close();
    co_return;
  }
  answer = co_await sender.next();
  if (!answer) co_return;
  receipt = co_await sender.finish();
}

constexpr std::uint64_t kMiB = 1'048'576;
// The receiver's bound on a disk that writes nothing, shortened: longer than the second between
// two looks at the disk, so that a disk that moves at each look is never taken for a stall.
constexpr std::chrono::milliseconds kSaveLimit{2'500};

bool heard_starting(const std::vector<std::string>& heard, std::string_view start) {
  return std::any_of(heard.begin(), heard.end(),
                     [start](const std::string& text) { return text.starts_with(start); });
}

// A file whose last sync takes longer than the receiver's bound on a disk that writes nothing,
// while it moves: the sender and this device's page see the saving as it goes, and the file is
// confirmed in the same attempt.
TEST_F(ReceiveSession, ASlowSaveIsWaitedForAndShownOnBothSides) {
  const std::string content = pattern(8 * kMiB, 5);
  const std::map<std::string, std::string> files = {{"big.bin", content}};
  testing::PacedDisk paced({testing::PacedDisk::Pace::moving, {.syncs = true}, 5});
  services.disk = paced.disk(kSaveLimit);
  Result<models::TransferControl> answer = fail("not run");
  Result<models::TransferControl> receipt = fail("not run");

  Status ended = receive(start_of(files), [&](FakeSender& sender) {
    return send_then_await_save(sender, content, answer, receipt);
  });

  ASSERT_TRUE(ended.ok()) << ended.error().message;
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_TRUE(std::holds_alternative<tc::FileAck>(*answer));
  EXPECT_TRUE(receipt.ok()) << receipt.error().message;
  EXPECT_TRUE(heard_starting(sent->heartbeats, "Saving on the receiving device: "));
  const auto events = progress();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& event) {
    return event.current_file == "big.bin" && event.message.starts_with("Saving on this device: ");
  }));
  EXPECT_EQ(tree(), files);
}

// A sync that stops ends the attempt once the disk has written nothing for the bound, with the
// sentence that says so on both sides; this device's page says its disk stopped, never that the
// data is saved. The sync goes on: a new attempt meanwhile hears that the receiver is still saving
// the last one, and once that save ended, the transfer completes.
TEST_F(ReceiveSession, ASaveThatStopsEndsTheAttemptAndANewOneHearsItStillSaves) {
  const std::string content = pattern(8 * kMiB, 6);
  const std::map<std::string, std::string> files = {{"big.bin", content}};
  const auto start = start_of(files);
  testing::PacedDisk paced({testing::PacedDisk::Pace::stopped, {.syncs = true}});
  services.disk = paced.disk(kSaveLimit);
  Result<models::TransferControl> answer = fail("not run");
  Result<models::TransferControl> receipt = fail("not run");

  Status stalled = receive(start, [&](FakeSender& sender) {
    return send_then_await_save(sender, content, answer, receipt);
  });
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().message,
            scheduler::retryable_error(own_disk_stopped(kSaveLimit, "big.bin")));
  EXPECT_FALSE(answer.ok());
  ASSERT_FALSE(sent->heartbeats.empty());
  EXPECT_EQ(sent->heartbeats.back(),
            scheduler::retryable_error(receiving_disk_stopped(kSaveLimit, "big.bin")));
  EXPECT_EQ(progress().back().status, "Waiting");
  EXPECT_TRUE(progress().back().message.starts_with(own_disk_stopped(kSaveLimit, "big.bin")))
      << progress().back().message;

  Status refused =
      receive(start, [&](FakeSender& sender) { return send_files(sender, files, receipt); });
  const std::string still = scheduler::retryable_error(RECEIVER_STILL_SAVING);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, still);
  // The sender hears it as the receiver's last word, whether it was reading or writing then.
  const bool told_while_reading = !sent->heartbeats.empty() && sent->heartbeats.back() == still;
  const bool told_while_writing = !receipt.ok() && receipt.error().message == still;
  EXPECT_TRUE(told_while_reading || told_while_writing)
      << (receipt.ok() ? "a receipt" : receipt.error().message);

  paced.release();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (still_saving(*device.state, journal(start.job_id)) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Status ended =
      receive(start, [&](FakeSender& sender) { return send_files(sender, files, receipt); });
  ASSERT_TRUE(ended.ok()) << ended.error().message;
  EXPECT_TRUE(receipt.ok()) << receipt.error().message;
  EXPECT_EQ(tree(), files);
}

// The sender gives up while this device's disk still writes what it received: the page says that
// the data is still being written, not that it is saved.
TEST_F(ReceiveSession, ASenderThatLeavesDuringASaveLeavesItShownAsStillWriting) {
  const std::string content = pattern(8 * kMiB, 7);
  const std::map<std::string, std::string> files = {{"big.bin", content}};
  // Moving, and far from done when the sender leaves.
  testing::PacedDisk paced({testing::PacedDisk::Pace::moving, {.syncs = true}, 1'000});
  services.disk = paced.disk(kSaveLimit);
  Result<models::TransferControl> answer = fail("not run");
  Result<models::TransferControl> receipt = fail("not run");

  Status ended = receive(start_of(files), [&](FakeSender& sender) {
    return send_then_await_save(sender, content, answer, receipt, 1);
  });
  paced.release();

  ASSERT_FALSE(ended.ok());
  EXPECT_TRUE(scheduler::is_retryable(ended.error().message)) << ended.error().message;
  EXPECT_EQ(progress().back().status, "Waiting");
  EXPECT_TRUE(progress().back().message.starts_with(
      "Received data is still being written to this device's disk"))
      << progress().back().message;
  ASSERT_TRUE(paced.wait_ended(std::chrono::seconds(60)));
}

// The records after the last file (the log, then the journal marked completed) are each made
// durable at the pace of a disk that takes longer than the stall limit: while it writes, however
// slowly, the receipt is issued in the same attempt; once it stops, the attempt ends with the
// sentence that says so, and the records are kept once the disk answers.
TEST_F(ReceiveSession, TheRecordsAfterTheLastFileFollowTheirDisksPace) {
  const std::map<std::string, std::string> files = {{"a.txt", "alpha"}};
  const struct {
    const char* name;
    testing::PacedDisk::Pace pace;
    bool completes;
  } cases[] = {{"a disk that writes", testing::PacedDisk::Pace::moving, true},
               {"a disk that stopped", testing::PacedDisk::Pace::stopped, false}};
  int jobs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(root);
    models::TransferStart start = start_of(files);
    start.job_id = "records-paced-" + std::to_string(++jobs);
    // The file's own sync goes at once; the log's and the journal's, each well over the limit.
    testing::PacedDisk paced({c.pace, {.syncs = true}, 5, 2, 1});
    services.disk = paced.disk(kSaveLimit);
    Result<models::TransferControl> receipt = fail("not run");

    Status ended =
        receive(start, [&](FakeSender& sender) { return send_files(sender, files, receipt); });
    const bool records_paced = paced.wait_held(c.completes ? 3 : 2, std::chrono::seconds(0));
    paced.release();

    EXPECT_TRUE(records_paced) << "the records were not made durable at their disk's pace";
    if (c.completes) {
      EXPECT_TRUE(ended.ok()) << ended.error().message;
      EXPECT_TRUE(receipt.ok()) << receipt.error().message;
      EXPECT_TRUE(heard_starting(sent->heartbeats, "Recording the received files"));
    } else {
      EXPECT_EQ(ended.ok() ? std::string("no failure") : ended.error().message,
                scheduler::retryable_error(own_disk_stopped(kSaveLimit, "")));
      EXPECT_EQ(sent->heartbeats.empty() ? std::string("no heartbeat") : sent->heartbeats.back(),
                scheduler::retryable_error(receiving_disk_stopped(kSaveLimit, "")));
    }
    EXPECT_TRUE(test_support::wait_for_state([&] {
      return !still_saving(*device.state, journal(start.job_id));
    })) << "awaited: the records to be written";
    const auto header = read_journal_header(journal(start.job_id));
    EXPECT_TRUE(header && header->completed_at) << "the journal was not marked completed";
    EXPECT_EQ(tree(), files);
  }
}

// One way the user ends a running receive by changing its sending device, and the sentence its
// sender then hears, as a new attempt would.
struct Revocation {
  std::string name;
  std::function<Status(const state::KeelwayState&, const std::string& peer_id)> make;
  std::string told;
};

void PrintTo(const Revocation& revocation, std::ostream* out) {
  *out << revocation.name;
}

// What the sender hears while it waits for the answer to its FileEnd.
struct AwaitedAnswer {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t ending_heartbeats = 0;  // that the receive is ending
  std::optional<Result<models::TransferControl>> heard;
};

// a.bin up to its FileEnd, then the sender's own wait for the answer, `wait` for each frame and
// `disk_wait` on a disk that makes no progress.
asio::awaitable<void> send_then_await_answer(FakeSender& sender, std::string content,
                                             std::chrono::steady_clock::duration wait,
                                             std::chrono::steady_clock::duration disk_wait,
                                             AwaitedAnswer& answer) {
  auto opening = open_only_file(sender, "a.bin", content.size());
  co_await std::move(opening);
  (void)co_await sender.data(content);
  const models::TransferControl end = tc::FileEnd{testing::sha256_of(content)};
  (void)co_await sender.send(end);
  ProgressRelay relay = [&answer](const std::string& text) {
    if (text != RECEIVE_ENDING_HEARTBEAT) return;
    std::lock_guard lock(answer.mutex);
    ++answer.ending_heartbeats;
    answer.changed.notify_all();
  };
  auto heard = co_await read_control(sender.connection(), std::move(relay), wait, disk_wait);
  std::lock_guard lock(answer.mutex);
  answer.heard = std::move(heard);
  answer.changed.notify_all();
}

class RevokedReceive : public ::testing::TestWithParam<Revocation>, public ReceiveHarness {};

// The user changes the sending device while the last file's sync runs longer than the sender
// waits for a frame, and than the receiver's bound on a disk that makes no progress, while the
// sync moves: the sender hears meanwhile that the receive is ending, then the sentence that ended
// it, never a timeout; and the file committed meanwhile counts in the history as in the journal.
TEST_P(RevokedReceive, TellsTheSenderWhyThroughDiskWorkLongerThanItsWaitForAFrame) {
  const Revocation& change = GetParam();
  const std::string content = pattern(200'000, 7);
  const auto start = start_of({{"a.bin", content}});
  // The sender's wait for each frame, shortened.
  const std::chrono::steady_clock::duration wait = std::chrono::seconds(3);
  AwaitedAnswer answer;
  bool held = false;
  services.disk.stall_limit = kSaveLimit;
  services.disk.sync = [&](int fd,
                           platform::async::WorkProgress& written) -> platform::fs::FsStatus {
    if (!std::exchange(held, true)) {
      EXPECT_TRUE(change.make(*device.state, sender.id).ok());
      std::unique_lock lock(answer.mutex);
      // The sync lasts longer than the sender's waits: through five heartbeats a second apart, a
      // step of it before each, or until the sender's wait ended. The bound only guards against a
      // hang.
      for (std::size_t heartbeats = 1; heartbeats <= 5; ++heartbeats) {
        written.step(kMiB);
        EXPECT_TRUE(answer.changed.wait_for(lock, std::chrono::seconds(60), [&] {
          return answer.ending_heartbeats >= heartbeats || answer.heard.has_value();
        }));
      }
    }
    return sync_durably(fd, written);
  };

  Status ended = receive(start, [&](FakeSender& s) {
    return send_then_await_answer(s, content, wait, kSaveLimit, answer);
  });

  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message, change.told);
  ASSERT_TRUE(answer.heard.has_value());
  ASSERT_FALSE(answer.heard->ok()) << "the sender heard an answer";
  EXPECT_EQ(answer.heard->error().message, kBlocked + change.told);
  EXPECT_GE(answer.ending_heartbeats, 5u);

  auto bytes = platform::fs::read_file(journal(start.job_id));
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  auto journaled = salvage_journal(*bytes);
  ASSERT_TRUE(journaled.has_value());
  EXPECT_TRUE(journaled->entries.at("a.bin").completed);
  EXPECT_EQ(read("a.bin"), content);
  auto history = state::testing::persisted_of(*device.state).history;
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].outcome, "Cancelled");
  EXPECT_EQ(history[0].files_transferred, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RevokedReceive,
    ::testing::Values(Revocation{"Forgotten",
                                 [](const state::KeelwayState& state, const std::string& id) {
                                   return state.remove_peer(id);
                                 },
                                 "The recipient has turned off transfers from this paired device"},
                      Revocation{"TurnedOff",
                                 [](const state::KeelwayState& state, const std::string& id) {
                                   return state.set_peer_enabled(id, false);
                                 },
                                 "The recipient has turned off transfers from this paired device"},
                      Revocation{"SendOnly",
                                 [](const state::KeelwayState& state, const std::string& id) {
                                   return state.configure_peer(id, models::ConnectionMode::SendOnly,
                                                               models::IncomingPolicy::AlwaysAllow,
                                                               std::nullopt, false);
                                 },
                                 "The recipient configured this connection for sending only"},
                      Revocation{"Blocked",
                                 [](const state::KeelwayState& state, const std::string& id) {
                                   return state.configure_peer(id, models::ConnectionMode::Both,
                                                               models::IncomingPolicy::Block,
                                                               std::nullopt, false);
                                 },
                                 "The recipient has blocked incoming transfers from this device"}),
    [](const auto& info) { return info.param.name; });

// The user turns the sending device off while the last file's sync stands still: once the disk has
// written nothing for the bound, the sender hears why the receive ended and goes on, while this
// side waits on for its disk, then records the end.
TEST_F(ReceiveSession, ADeviceTurnedOffDuringAStoppedSaveIsToldOnceTheDiskStandsStill) {
  const std::string content = pattern(200'000, 8);
  const auto start = start_of({{"a.bin", content}});
  testing::PacedDisk paced({testing::PacedDisk::Pace::stopped, {.syncs = true}});
  services.disk = paced.disk(kSaveLimit);
  AwaitedAnswer answer;
  std::thread turning_off([&] {
    // Once the sync holds the commit: the bound only guards against a hang.
    if (paced.wait_held(1, std::chrono::seconds(60))) {
      EXPECT_TRUE(device.state->set_peer_enabled(sender.id, false).ok());
    }
    std::unique_lock lock(answer.mutex);
    EXPECT_TRUE(answer.changed.wait_for(lock, std::chrono::seconds(60),
                                        [&] { return answer.heard.has_value(); }));
    lock.unlock();
    paced.release();
  });

  Status ended = receive(start, [&](FakeSender& s) {
    return send_then_await_answer(s, content, std::chrono::seconds(3), kSaveLimit, answer);
  });
  turning_off.join();

  const std::string told = "The recipient has turned off transfers from this paired device";
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message, told);
  ASSERT_TRUE(answer.heard.has_value());
  ASSERT_FALSE(answer.heard->ok()) << "the sender heard an answer";
  EXPECT_EQ(answer.heard->error().message, kBlocked + told);
  EXPECT_EQ(progress().back().status, "Cancelled");
}

TEST_F(ReceiveSession, AdoptsAnIdenticalFileAndSendsForAnyOther) {
  const struct {
    const char* name;
    std::string on_disk;
    bool upper_case_digest;
    bool reused;
  } cases[] = {
      {"identical", "same bytes", false, true},
      {"different content", "diff bytes", false, false},
      {"identical, digest in upper case", "same bytes", true, false},
  };
  for (const auto& c : cases) {
    TempDir fresh("compare");
    root = fresh / "Received";
    fresh.write("Received/doc.txt", c.on_disk);
    std::string digest = testing::sha256_of("same bytes");
    if (c.upper_case_digest) {
      for (auto& ch : digest)
        ch = static_cast<char>(std::toupper(ch));
    }
    models::TransferStart start = start_of({{"doc.txt", "same bytes"}});
    start.job_id = std::string("compare ") + c.name;
    Result<models::TransferControl> receipt = fail("not run");
    Status ended = receive(start, [&](FakeSender& sender) {
      return send_comparison(sender, "doc.txt", "same bytes", digest, receipt);
    });
    ASSERT_TRUE(ended.ok()) << c.name << ": " << ended.error().message;
    ASSERT_TRUE(receipt.ok() && std::holds_alternative<tc::Complete>(*receipt)) << c.name;
    const auto& complete = std::get<tc::Complete>(*receipt);
    EXPECT_EQ(complete.reused, (c.reused ? models::ReuseStats{10, 1} : models::ReuseStats{}))
        << c.name;
    EXPECT_EQ(sent->offsets.empty(), c.reused) << c.name;
    EXPECT_EQ(read("doc.txt"), c.on_disk) << c.name;
    if (!c.reused) {
      EXPECT_EQ(read("doc (1).txt"), "same bytes") << c.name;
    }
    auto log = ledger::read(*device.state, "Received", start.job_id, 0, 10);
    ASSERT_TRUE(log.ok()) << c.name;
    EXPECT_EQ(log->entries.at(0).outcome, c.reused ? "AlreadyIdentical" : "Transferred") << c.name;
  }
}

}  // namespace
}  // namespace halcyonbay::transfer
