// The real sender and the real receiver of two paired devices over loopback: a mixed tree that
// arrives identical, and a connection cut again and again at random places (also between FileEnd
// and FileAck, and between Finish and Complete) that still ends with the same tree and without
// duplicates or temporary files.
//
// HB_TRANSFER_DEMO=full runs the mixed tree at its full size (10,000 small files and a 1 GiB
// file) and prints its figures; the default is smaller, so that the suite stays quick.
// HB_TRANSFER_SEED=n cuts the connection at other random places than the suite's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "common/format.hpp"
#include "common/log.hpp"
#include "destinations/roots.hpp"
#include "ledger/location.hpp"
#include "ledger/viewer.hpp"
#include "ledger/writer.hpp"
#include "models/event_payloads.hpp"
#include "models/scheduled_transfer.hpp"
#include "scheduler/markers.hpp"
#include "state/state_fixture.hpp"
#include "support/file_permissions.hpp"
#include "support/skipped_tests.hpp"
#include "support/temp_dir.hpp"
#include "support/temporaries.hpp"
#include "support/unique_content.hpp"
#include "transfer/connection/control.hpp"
#include "transfer/receiver/checkpoint_journal.hpp"
#include "transfer/receiver/receive_job.hpp"
#include "transfer/receiver/receive_session.hpp"
#include "transfer/sender/source_file.hpp"
#include "transfer/testing/end_to_end.hpp"
#include "transfer/testing/local_copy_fixture.hpp"
#include "transfer/testing/pinned_folder.hpp"
#include "transfer/testing/unusable_files.hpp"

namespace halcyonbay::transfer {
namespace {

using test_support::write_unique;

using testing::Cut;
using testing::CuttingProxy;
using testing::Unusable;
namespace tc = models::transfer_control;
namespace stdfs = std::filesystem;

using test_support::is_temporary;
using test_support::kMiB;

bool full_demo() {
  const char* demo = std::getenv("HB_TRANSFER_DEMO");
  return demo != nullptr && std::string_view(demo) == "full";
}

std::uint64_t cut_seed() {
  const char* seed = std::getenv("HB_TRANSFER_SEED");
  return seed != nullptr ? std::strtoull(seed, nullptr, 10) : 20'250'613;
}

enum class Temporaries { included, left_out };

// Every folder (with a trailing "/") and file below `root`: small files by content, large ones by
// digest.
std::map<std::string, std::string> contents_below(const stdfs::path& root,
                                                  Temporaries temporaries = Temporaries::included) {
  std::map<std::string, std::string> out;
  for (const auto& item : stdfs::recursive_directory_iterator(root)) {
    const std::string relative = stdfs::relative(item.path(), root).string();
    if (item.is_directory()) {
      out[relative + "/"] = "";
    } else if (temporaries == Temporaries::left_out && is_temporary(item.path())) {
      continue;
    } else if (item.file_size() <= kMiB) {
      out[relative] = test_support::file_content(item.path());
    } else {
      out[relative] = "sha256:" + testing::file_sha256(item.path());
    }
  }
  return out;
}

bool has_temporaries(const stdfs::path& root) {
  for (const auto& item : stdfs::recursive_directory_iterator(root))
    if (is_temporary(item.path())) return true;
  return false;
}

// The bytes the receiving folder holds: final files and temporary ones.
std::uint64_t bytes_held(const stdfs::path& root) {
  std::uint64_t held = 0;
  if (!stdfs::exists(root)) return 0;
  for (const auto& item : stdfs::recursive_directory_iterator(root))
    if (item.is_regular_file()) held += item.file_size();
  return held;
}

std::size_t final_files(const stdfs::path& root) {
  std::size_t count = 0;
  if (!stdfs::exists(root)) return 0;
  for (const auto& item : stdfs::recursive_directory_iterator(root))
    if (item.is_regular_file() && !is_temporary(item.path())) ++count;
  return count;
}

class TransferEndToEnd : public ::testing::Test, public testing::EndToEnd {
 protected:
  test_support::TempDir source{"source"};
  stdfs::path inbox = receiver.dir / "Received";

  // Every journal left in the receiver's checkpoint folder is one kept for a completed job.
  void expect_only_completed_journals() {
    const stdfs::path folder = receiver.dir / "data" / CHECKPOINT_FOLDER;
    if (!stdfs::exists(folder)) return;
    for (const auto& item : stdfs::directory_iterator(folder)) {
      if (item.path().extension() != ".json") continue;
      auto header = read_journal_header(item.path());
      ASSERT_TRUE(header.has_value()) << item.path();
      EXPECT_TRUE(header->completed_at.has_value()) << item.path();
    }
  }

  // No final name in the receiving folder holds other bytes than its source (`sources`, as
  // contents_below lists it).
  void expect_no_wrong_final_bytes(const std::map<std::string, std::string>& sources, int attempt) {
    for (const auto& [name, content] : contents_below(inbox, Temporaries::left_out)) {
      if (name.ends_with("/")) continue;
      ASSERT_TRUE(sources.contains(name)) << attempt << ": " << name;
      EXPECT_EQ(content, sources.at(name)) << attempt << ": " << name;
    }
  }
};

TEST_F(TransferEndToEnd, AMixedTreeArrivesIdenticalBesideWhatWasThere) {
  const bool full = full_demo();
  const std::size_t small_files = full ? 10'000 : 240;
  const std::uint64_t large = full ? 1024 * kMiB : 16 * kMiB + 7;
  const stdfs::path album = source / "Album";
  source.mkdir("Album/empty folder");
  source.mkdir("Album/a/b/c/empty too");
  source.write("Album/empty.txt", "");
  source.write("Album/a/b/c/deep.txt", "deep");
  source.write("Album/Cafe\u0301.txt", "NFD name");
  source.write("Album/\u00dcbersicht \u2013 \u65e5\u672c.md", "non-ASCII");
  source.write("Album/report.pdf", "the new report");
  source.write("Album/notes.txt", "new notes");
  write_unique(album / "large.bin", large, 9);
  for (std::size_t i = 0; i < small_files; ++i)
    source.write("Album/many/" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".txt",
                 "small file " + std::to_string(i));
  // The receiving folder already holds two of the names.
  receiver.dir.write("Received/Album/report.pdf", "the old report");
  receiver.dir.write("Received/Album/notes.txt", "old notes");

  dial_port(acceptor.local_endpoint().port());
  const auto began = std::chrono::steady_clock::now();
  auto entry = send_queued({album.string()});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(entry.ok()) << entry.error().message;
  EXPECT_EQ(entry->status, models::schedule_status::Completed);
  ASSERT_EQ(sessions.ended.size(), 1u);
  EXPECT_TRUE(sessions.ended[0].ok()) << sessions.ended[0].error().message;
  if (full) {
    const double bytes = double(bytes_held(album));
    std::printf("mixed tree: %zu files, %.1f MiB in %.2f s (%.1f MiB/s)\n", small_files + 7,
                bytes / double(kMiB), took.count(), bytes / double(kMiB) / took.count());
  }

  auto expected = contents_below(source.path());
  expected["Album/report.pdf"] = "the old report";
  expected["Album/report (1).pdf"] = "the new report";
  expected["Album/notes.txt"] = "old notes";
  expected["Album/notes (1).txt"] = "new notes";
  EXPECT_EQ(contents_below(inbox), expected);
  EXPECT_FALSE(has_temporaries(inbox));
  expect_only_completed_journals();

  // Both ledgers closed, history on both sides.
  for (auto* device : {&sender, &receiver}) {
    const std::string direction = device == &sender ? "Sent" : "Received";
    auto log = ledger::read(*device->state, direction, entry->id, 0, 1);
    ASSERT_TRUE(log.ok()) << direction << ": " << log.error().message;
    ASSERT_TRUE(log->trailer.has_value()) << direction;
    EXPECT_EQ(log->trailer->outcome, "Completed") << direction;

    auto history = state::testing::persisted_of(*device->state).history;
    ASSERT_EQ(history.size(), 1u) << direction;
    EXPECT_EQ(history[0].job_id, entry->id) << direction;
    EXPECT_EQ(history[0].direction, direction);
    EXPECT_EQ(history[0].outcome, "Completed") << direction;
    EXPECT_EQ(history[0].files_transferred, small_files + 7) << direction;
  }
}

// Every file arrives and is proven, but neither side can keep its file-by-file record (a file
// stands where the logs' folder belongs): both complete, and each side's record says which of its
// records is missing, where and why.
TEST_F(TransferEndToEnd, ARecordThatCannotBeWrittenIsNamedOnBothSides) {
  source.write("Album/a.txt", "a");
  for (auto* device : {&sender, &receiver})
    device->dir.write("data/transfer-ledgers", "a file where the logs' folder belongs");

  dial_port(acceptor.local_endpoint().port());
  auto entry = send_queued({(source / "Album").string()});
  ASSERT_TRUE(entry.ok()) << entry.error().message;
  EXPECT_EQ(entry->status, models::schedule_status::Completed);
  EXPECT_EQ(receiver.dir.read("Received/Album/a.txt"), "a");

  for (auto* device : {&sender, &receiver}) {
    const std::string direction = device == &sender ? "Sent" : "Received";
    auto history = state::testing::persisted_of(*device->state).history;
    ASSERT_EQ(history.size(), 1u) << direction;
    EXPECT_EQ(history[0].outcome, "Completed") << direction;
    const std::string missing = format("{}: Could not create {}: ", ledger::LEDGER_NOT_WRITTEN,
                                       (device->dir / "data/transfer-ledgers").string());
    EXPECT_NE(history[0].detail.find(" · " + missing), std::string::npos)
        << direction << ": " << history[0].detail;
  }
}

// A receive whose own file-by-file record cannot be kept, whatever stands in its way, completes,
// and both sides say that the record is not whole: the receiver in its live notice and its
// history, the sender in its result, in the receiver's words without the receiver's paths.
TEST_F(TransferEndToEnd, AReceiversRecordThatCannotBeKeptIsNamedOnBothSides) {
  source.write("a.txt", "a");
  dial_port(acceptor.local_endpoint().port());
  const stdfs::path data = receiver.dir / "data";
  const stdfs::path logs = data / ledger::kLedgerFolderName;
  const struct {
    const char* name;
    std::optional<Unusable> at_log;  // else the logs' folder is a file
  } cases[] = {
      {"a folder where the log goes", Unusable::folder},
      {"a pipe where the log goes", Unusable::fifo},
      {"a file where the logs' folder goes", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string job = format("8e2a4c6f-1b3d-4e5f-9a7b-0c1d2e3f4a{}", 10 + n++);
    const std::string id = ledger::ledger_id("Received", job);
    stdfs::remove_all(logs);
    if (c.at_log) {
      stdfs::create_directories(logs);
      testing::put_unusable(logs / (id + ".jsonl"), *c.at_log);
    } else {
      receiver.dir.write("data/transfer-ledgers", "a file where the logs' folder belongs");
    }

    auto sent = send({(source / "a.txt").string()}, job);
    ASSERT_TRUE(sent.ok()) << c.name << ": " << sent.error().message;
    EXPECT_TRUE(sent->completed) << c.name;

    // The receiver's history says which part of the record could not be kept.
    std::string missing;
    for (const auto& record : state::testing::persisted_of(*receiver.state).history) {
      if (record.job_id != job) continue;
      EXPECT_EQ(record.outcome, "Completed") << c.name;
      const auto at = record.detail.find(ledger::LEDGER_NOT_WRITTEN);
      ASSERT_NE(at, std::string::npos) << c.name << ": " << record.detail;
      missing = record.detail.substr(at);
    }
    ASSERT_FALSE(missing.empty()) << c.name;
    // Its live notice of the completion says so too.
    std::optional<std::string> notice;
    for (const auto& event : receiver_events.events()) {
      if (event.name != models::event_name::TransferProgress) continue;
      auto progress = models::codec::from_json<models::TransferProgress>(event.payload);
      if (progress && progress->job_id == job && progress->status == "Completed") {
        notice = progress->message;
      }
    }
    EXPECT_EQ(notice, "Every file passed verification · " + missing) << c.name;
    // The sender hears it with the receipt.
    const std::string heard = without_data_paths(missing, data);
    EXPECT_NE(sent->message.find("Receiver committed and verified every file · " + heard),
              std::string::npos)
        << c.name << ": " << sent->message;
    EXPECT_EQ(sent->message.find(data.string()), std::string::npos) << sent->message;
  }
  stdfs::remove_all(logs);
}

TEST_F(TransferEndToEnd, SurvivesTwentyCutConnectionsWithoutDuplicatesOrLeftovers) {
  // Selected in this order, so that the small files travel first.
  source.mkdir("empty");
  source.write("empty.txt", "");
  for (int i = 0; i < 12; ++i)
    source.write("small/s" + std::to_string(i) + ".txt", "small " + std::to_string(i));
  write_unique(source / "middle.bin", 5 * kMiB, 5);
  write_unique(source / "big.bin", 20 * kMiB + 3, 4);
  std::vector<std::string> paths;
  for (const char* name : {"small", "empty", "empty.txt", "middle.bin", "big.bin"})
    paths.push_back((source / name).string());
  const std::uint64_t payload = bytes_held(source.path());
  const std::string job = "7c0e4a52-9b1d-4f6e-8a3c-2d5b6e7f8091";

  CuttingProxy proxy(runtime.context(), acceptor.local_endpoint());
  dial_port(proxy.port());

  // The receiver's FileAck and Complete, told apart from its other frames by their sizes.
  constexpr std::size_t kTag = 16;
  const std::size_t file_ack = encode_control(tc::FileAck{true, "Verified"}).size() + kTag;
  auto root = destinations::approved_root(*receiver.state, sender.identity().device_id, "default");
  ASSERT_TRUE(root.ok());
  const std::size_t complete =
      encode_control(tc::Complete{true, std::string(COMPLETE_MESSAGE), root->display_name, {}})
          .size() +
      kTag;

  // Twenty cut attempts: the first two lose a committed small file's FileAck, the last loses the
  // Complete of the finished job, and the rest cut the sender's bytes at random offsets short of
  // what is left, so that every one of them is a real cut; every third also cuts the receiver's
  // bytes, and every fourth drops the FileAck of a file that ends before the sender's cut.
  std::mt19937_64 random(cut_seed());
  const auto sources = contents_below(source.path());
  constexpr int kCuts = 20;
  for (int attempt = 0; attempt < kCuts; ++attempt) {
    const std::uint64_t held = bytes_held(inbox);
    ASSERT_LT(held, payload) << attempt;
    Cut cut;
    if (attempt < 2) {
      cut.receiver_frame = file_ack;
    } else if (attempt == kCuts - 1) {
      cut.receiver_frame = complete;
    } else {
      const std::uint64_t share =
          std::max<std::uint64_t>(1, 2 * (payload - held) / std::uint64_t(kCuts + 1 - attempt));
      cut.sender_bytes = std::uniform_int_distribution<std::uint64_t>(1, share)(random);
      if (attempt % 3 == 0)
        cut.receiver_bytes = std::uniform_int_distribution<std::uint64_t>(1, 4'000)(random);
      if (attempt % 4 == 1) cut.receiver_frame = file_ack;  // when a file ends first
    }
    auto proxying = asio::co_spawn(asio::make_strand(runtime.context()), proxy.serve_one(cut),
                                   asio::use_future);
    auto result = send(paths, job);
    proxying.get();
    EXPECT_TRUE(proxy.last_cut()) << attempt;
    ASSERT_FALSE(result.ok()) << attempt;
    EXPECT_TRUE(scheduler::is_retryable(result.error().message))
        << attempt << ": " << result.error().message;
    expect_no_wrong_final_bytes(sources, attempt);
    if (attempt < 2) {
      // The file whose FileAck was lost is in place, and is not received again.
      EXPECT_EQ(final_files(inbox), std::size_t(attempt + 1));
    }
    if (attempt == kCuts - 1) {
      // The last attempt sent only what the receiver did not hold yet.
      EXPECT_LE(proxy.last_sender_bytes(), payload - held + 256 * 1024) << held;
    }
  }
  EXPECT_EQ(contents_below(inbox), contents_below(source.path()));

  // The retry after the lost Complete finds the job done and sends no file data.
  auto proxying = asio::co_spawn(asio::make_strand(runtime.context()), proxy.serve_one(Cut{}),
                                 asio::use_future);
  auto result = send(paths, job);
  proxying.get();
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_TRUE(result->completed);
  EXPECT_LT(proxy.last_sender_bytes(), 64u * 1024);

  EXPECT_EQ(contents_below(inbox), contents_below(source.path()));
  EXPECT_FALSE(has_temporaries(inbox));
  expect_only_completed_journals();
  // What was resent stays bounded: each cut loses at most what was in flight.
  EXPECT_LT(proxy.sender_bytes(), payload + kCuts * kMiB);
  // The job completed once on the receiving side, whatever the sender saw.
  std::size_t completions = 0;
  for (const auto& record : state::testing::persisted_of(*receiver.state).history)
    if (record.outcome == "Completed") ++completions;
  EXPECT_EQ(completions, 1u);
}

// A saved partial file that a change of its source damaged (same size, other bytes where the
// saved part lies) is received again at the next attempt, which the sender takes as a reason to
// try again, not to wait for the user. When that partial data cannot be removed, the job waits
// instead, with a sentence that names the file, why and what to do: resuming it again would fail
// the same way at every attempt. Once that is done, the job completes.
TEST_F(TransferEndToEnd, ADamagedPartialFileIsReceivedAgainOrNamedWhenItStays) {
  auto root = destinations::approved_root(*receiver.state, sender.identity().device_id, "default");
  ASSERT_TRUE(root.ok());
  const std::string B(scheduler::PREFLIGHT_BLOCKED_PREFIX);
  int seed = 10;
  for (const bool removable : {true, false}) {
    const std::string name = removable ? "removable" : "stays";
    const stdfs::path file = source / name / "a.bin";
    write_unique(file, 3 * kMiB, ++seed);
    const std::vector<std::string> paths{(source / name).string()};
    const std::string job =
        removable ? "3d1c5e7a-0b2f-4a68-9c1e-5f7d2b4a6c80" : "3d1c5e7a-0b2f-4a68-9c1e-5f7d2b4a6c81";

    // The first attempt ends in the middle of the file: its first part stays saved.
    CuttingProxy proxy(runtime.context(), acceptor.local_endpoint());
    dial_port(proxy.port());
    auto proxying =
        asio::co_spawn(asio::make_strand(runtime.context()),
                       proxy.serve_one(Cut{.sender_bytes = 3 * kMiB / 2, .receiver_bytes = {}, .receiver_frame = {}}), asio::use_future);
    auto cut = send(paths, job);
    proxying.get();
    ASSERT_FALSE(cut.ok()) << name;
    ASSERT_TRUE(scheduler::is_retryable(cut.error().message)) << cut.error().message;
    stdfs::path partial;
    for (const auto& item : stdfs::directory_iterator(inbox / name))
      if (is_temporary(item.path())) partial = item.path();
    ASSERT_FALSE(partial.empty()) << name;
    ASSERT_GT(stdfs::file_size(partial), 0u) << name;

    // The source changes where that part lies, keeping its size.
    {
      std::fstream change(file, std::ios::in | std::ios::out | std::ios::binary);
      change.write(std::string(4096, 'x').data(), 4096);
    }
    // Where the partial data cannot be removed, it can still be written: its folder is pinned
    // once the checks before any file moved have passed.
    std::unique_ptr<testing::PinnedFolder> pin;
    receiver_events.on_emit([&](std::string_view event) {
      if (event == "preflight-result" && !removable && !pin) {
        pin = std::make_unique<testing::PinnedFolder>(inbox / name);
      }
    });
    dial_port(acceptor.local_endpoint().port());
    auto damaged = send(paths, job);
    receiver_events.on_emit({});
    ASSERT_FALSE(damaged.ok()) << name;
    const std::string& said = damaged.error().message;
    ASSERT_FALSE(sessions.ended.back().ok());
    const std::string& recorded = sessions.ended.back().error().message;
    if (removable) {
      EXPECT_EQ(said, scheduler::retryable_error(
                          "Saved partial data of " + name +
                          "/a.bin on the receiving device was damaged; it will be received again"));
      EXPECT_EQ(recorded,
                scheduler::retryable_error("Saved partial data of " + name +
                                           "/a.bin was damaged; it will be received again"));
      EXPECT_FALSE(stdfs::exists(partial));
    } else {
      if (!pin || !pin->pinned()) GTEST_SKIP() << "no folder can be pinned here";
      // The file, why it stays, and what to do; the sender reads the receiver's folder by the
      // name it was given.
      const std::string stays =
          B + "Saved partial data of " + name + "/a.bin was damaged and could not be removed: ";
      const std::string what = ". Remove that file, then retry the transfer.";
      for (const auto& [text, folder] :
           {std::pair{said, root->display_name}, std::pair{recorded, inbox.string()}}) {
        EXPECT_TRUE(text.starts_with(stays + folder + "/" + name + "/" +
                                     partial.filename().string() + ": "))
            << text;
        EXPECT_TRUE(text.ends_with(what)) << text;
        EXPECT_GT(text.size(), stays.size() + what.size()) << text;
      }
      EXPECT_EQ(said.find(inbox.string()), std::string::npos) << said;
      EXPECT_TRUE(stdfs::exists(partial));
      pin.reset();
      stdfs::remove(partial);  // as the sentence says
    }

    auto completed = send(paths, job);
    ASSERT_TRUE(completed.ok()) << name << ": " << completed.error().message;
    EXPECT_EQ(contents_below(inbox / name), contents_below(source / name)) << name;
    EXPECT_FALSE(has_temporaries(inbox / name)) << name;
  }
}

TEST_F(TransferEndToEnd, ADamagedJournalIsSetAsideAndTheJobCompletes) {
  write_unique(source / "first.bin", 4 * kMiB, 1);
  write_unique(source / "second.bin", 8 * kMiB, 2);
  const std::vector<std::string> paths{(source / "first.bin").string(),
                                       (source / "second.bin").string()};
  const std::string job = "0d5b7f1e-3c2a-4e8b-9f61-a7c4d2e9b305";
  CuttingProxy proxy(runtime.context(), acceptor.local_endpoint());
  dial_port(proxy.port());

  // The first attempt commits first.bin and breaks off in the middle of second.bin.
  Cut cut;
  cut.sender_bytes = 7 * kMiB;
  auto proxying =
      asio::co_spawn(asio::make_strand(runtime.context()), proxy.serve_one(cut), asio::use_future);
  auto first = send(paths, job);
  proxying.get();
  ASSERT_FALSE(first.ok());
  ASSERT_TRUE(has_temporaries(inbox));

  // One line that is no record, as a machine crash can leave, lands in the job's journal.
  auto journal =
      receive_checkpoint_path_in(receiver.dir / "data", job, sender.identity().device_id);
  ASSERT_TRUE(journal.ok());
  ASSERT_TRUE(stdfs::exists(*journal));
  {
    std::ofstream append(*journal, std::ios::binary | std::ios::app);
    append << "{\"record\":\"entry\",\"path\n";
  }

  log::Capture logged;
  proxying = asio::co_spawn(asio::make_strand(runtime.context()), proxy.serve_one(Cut{}),
                            asio::use_future);
  auto second = send(paths, job);
  proxying.get();
  ASSERT_TRUE(second.ok()) << second.error().message;
  ASSERT_EQ(sessions.ended.size(), 2u);
  EXPECT_TRUE(sessions.ended[1].ok()) << sessions.ended[1].error().message;
  // first.bin was found committed and not sent again; second.bin started over.
  EXPECT_LT(proxy.last_sender_bytes(), 9 * kMiB);
  EXPECT_EQ(contents_below(inbox), contents_below(source.path()));
  EXPECT_FALSE(has_temporaries(inbox));
  EXPECT_TRUE(stdfs::exists(damaged_journal_path(*journal)));
  EXPECT_TRUE(
      logged.contains(log::Level::warning, "transfer", "Receive checkpoint journal is damaged: "));
}

// A journal lost or damaged in every way a crash or a stray hand can leave it, or a lock that
// cannot be opened: the next attempt ends with the sender's tree, with no second copy of any file
// the job had committed, and with the user's own file that differs kept beside the job's copy.
TEST_F(TransferEndToEnd, ALostOrUnusableJournalNeitherDuplicatesNorWedgesTheJob) {
  constexpr std::uint64_t kFile = 256 * 1024;
  struct Case {
    std::string name;
    std::function<void(const stdfs::path& journal)> harm;
    // What now stands set aside, beside the journal or its lock.
    std::optional<Unusable> aside_journal;
    std::optional<Unusable> aside_lock;
    bool as_schedule = false;  // the receiver keeps a record of the job of its own
  };
  auto rewrite = [](const stdfs::path& journal, auto change) {
    std::string text = test_support::file_content(journal);
    std::ofstream(journal, std::ios::binary | std::ios::trunc) << change(text);
  };
  auto harmed = [](std::string name, std::function<void(const stdfs::path&)> harm) {
    return Case{std::move(name), std::move(harm), std::nullopt, std::nullopt, false};
  };
  std::vector<Case> cases = {
      harmed("an empty journal",
             [&](const stdfs::path& j) {
               rewrite(j, [](const std::string&) { return std::string(); });
             }),
      harmed("a first line cut short",
             [&](const stdfs::path& j) {
               rewrite(j, [](const std::string& text) {
                 const std::size_t end = text.find('\n');
                 return text.substr(0, end / 2) + text.substr(end);
               });
             }),
      harmed("binary garbage",
             [&](const stdfs::path& j) {
               rewrite(j, [](const std::string& text) {
                 std::string garbage(text.size(), '\0');
                 std::mt19937 random(7);
                 for (auto& byte : garbage)
                   byte = char(random());
                 return garbage;
               });
             }),
      harmed("a good header followed by garbage",
             [&](const stdfs::path& j) {
               rewrite(j, [](const std::string& text) {
                 return text.substr(0, text.find('\n') + 1) + "\x01\xfe{\"record\":\"entry\n\xff\n";
               });
             }),
      harmed("a missing journal", [](const stdfs::path& j) { stdfs::remove(j); }),
  };
  Case forgotten =
      harmed("a missing journal and lock, the job still on record", [](const stdfs::path& j) {
        stdfs::remove(j);
        stdfs::remove(journal_lock_path(j));
      });
  forgotten.as_schedule = true;
  cases.push_back(std::move(forgotten));
  for (Unusable kind : testing::UNUSABLE_KINDS) {
    Case journal = harmed(std::string("the journal replaced by ") + testing::name_of(kind),
                          [kind](const stdfs::path& j) {
                            testing::put_unusable(j, kind, test_support::file_content(j));
                          });
    journal.aside_journal = kind;
    cases.push_back(std::move(journal));
    Case lock =
        harmed(std::string("the lock replaced by ") + testing::name_of(kind),
               [kind](const stdfs::path& j) { testing::put_unusable(journal_lock_path(j), kind); });
    lock.aside_lock = kind;
    cases.push_back(std::move(lock));
  }

  CuttingProxy proxy(runtime.context(), acceptor.local_endpoint());
  dial_port(proxy.port());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if ((c.aside_journal == Unusable::no_permission || c.aside_lock == Unusable::no_permission) &&
        !test_support::file_permissions_bind()) {
      test_support::note_skipped_case(c.name, test_support::why_file_permissions_do_not_bind());
      continue;
    }
    // Each case in folders of its own: the user's conflict.bin differs from the sender's in
    // content only, so keep-both gives the job's copy the name "conflict (1).bin".
    const stdfs::path from = source / format("case-{}", i);
    const stdfs::path into = receiver.dir / format("Received-{}", i);
    (void)(*receiver.state)->persisted.with_write([&](state::PersistedState& persisted) {
      persisted.receive_folder = into.string();
    });
    std::vector<std::string> paths;
    for (const char* name : {"conflict.bin", "f0.bin", "f1.bin", "f2.bin", "f3.bin", "f4.bin"}) {
      write_unique(from / name, kFile, 100 * i + paths.size());
      paths.push_back((from / name).string());
    }
    write_unique(into / "conflict.bin", kFile, 100 * i + 99);
    const std::string users = contents_below(into)["conflict.bin"];
    const std::string job = format("0d5b7f1e-3c2a-4e8b-9f61-a7c4d2e9{}", 1000 + i);
    auto journal =
        receive_checkpoint_path_in(receiver.dir / "data", job, sender.identity().device_id);
    ASSERT_TRUE(journal.ok());

    // The first attempt commits the first four files and breaks off in the fifth.
    Cut cut;
    cut.sender_bytes = 4 * kFile + kFile / 2;
    auto proxying = asio::co_spawn(asio::make_strand(runtime.context()), proxy.serve_one(cut),
                                   asio::use_future);
    auto first = send(paths, job, c.as_schedule);
    proxying.get();
    ASSERT_FALSE(first.ok()) << c.name;
    ASSERT_TRUE(stdfs::exists(into / "conflict (1).bin")) << c.name;
    ASSERT_TRUE(stdfs::exists(into / "f2.bin")) << c.name;
    ASSERT_FALSE(stdfs::exists(into / "f4.bin")) << c.name;

    c.harm(*journal);
    proxying = asio::co_spawn(asio::make_strand(runtime.context()), proxy.serve_one(Cut{}),
                              asio::use_future);
    auto second = send(paths, job, c.as_schedule);
    proxying.get();
    ASSERT_TRUE(second.ok()) << c.name << ": " << second.error().message;
    EXPECT_TRUE(sessions.ended.back().ok()) << c.name;

    auto expected = contents_below(from);
    expected["conflict (1).bin"] = expected["conflict.bin"];
    expected["conflict.bin"] = users;
    EXPECT_EQ(contents_below(into), expected) << c.name;
    EXPECT_FALSE(has_temporaries(into)) << c.name;
    if (c.aside_journal) {
      EXPECT_TRUE(testing::holds(damaged_journal_path(*journal), *c.aside_journal)) << c.name;
    }
    if (c.aside_lock) {
      EXPECT_TRUE(testing::holds(damaged_lock_path(*journal), *c.aside_lock)) << c.name;
    }
  }
}

// Only what cannot be set aside stops the job, blocked, with a sentence that names it and what to
// do; once that is done, the next attempt completes.
TEST_F(TransferEndToEnd, AJournalThatCannotBeSetAsideBlocksTheJobWithItsPath) {
  write_unique(source / "a.bin", kMiB, 1);
  const std::vector<std::string> paths{(source / "a.bin").string()};
  const std::string job = "6a1f3c9e-2b7d-4e05-8c41-d93e0a7b5f26";
  auto journal =
      receive_checkpoint_path_in(receiver.dir / "data", job, sender.identity().device_id);
  ASSERT_TRUE(journal.ok());
  testing::put_unusable(*journal, Unusable::folder);
  testing::put_unusable(damaged_journal_path(*journal), Unusable::folder);
  dial_port(acceptor.local_endpoint().port());

  auto blocked = send(paths, job);
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(scheduler::is_blocked(blocked.error().message)) << blocked.error().message;
  // The sender hears what stands in the way and what to remove, from this device's data; the
  // receiver's own record names the folder.
  const std::string remove = format("{} stands in the way. Remove it from ",
                                    damaged_journal_path(*journal).filename().string());
  EXPECT_NE(blocked.error().message.find(remove + "the receiving device's application data, "
                                                  "then retry the transfer."),
            std::string::npos)
      << blocked.error().message;
  ASSERT_FALSE(sessions.ended.back().ok());
  EXPECT_NE(sessions.ended.back().error().message.find(remove + journal->parent_path().string() +
                                                       ", then retry the transfer."),
            std::string::npos)
      << sessions.ended.back().error().message;
  EXPECT_FALSE(stdfs::exists(inbox / "a.bin"));

  stdfs::remove_all(damaged_journal_path(*journal));
  auto retried = send(paths, job);
  ASSERT_TRUE(retried.ok()) << retried.error().message;
  EXPECT_EQ(contents_below(inbox), contents_below(source.path()));
  EXPECT_TRUE(testing::holds(damaged_journal_path(*journal), Unusable::folder));
}

// A second attempt of a job that another connection still receives hears so, as a wait, and the
// job goes through once that connection has let go of it.
TEST_F(TransferEndToEnd, ASecondAttemptHearsThatTheJobIsAlreadyBeingReceived) {
  write_unique(source / "a.bin", 64 * 1024, 4);
  const std::string job = "3f9d2b6e-8c41-4e7a-b0d5-6a1e2c7f9b30";
  dial_port(acceptor.local_endpoint().port());
  auto journal = receive_checkpoint_path(*receiver.state, job, sender.identity().device_id);
  ASSERT_TRUE(journal.ok());
  {
    // As the connection that is still receiving the job holds it.
    auto receiving = JournalLock::try_lock(*journal);
    ASSERT_TRUE(receiving.ok() && receiving->has_value());
    auto again = send({(source / "a.bin").string()}, job);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, scheduler::retryable_error(ALREADY_RECEIVING));
  }
  auto sent = send({(source / "a.bin").string()}, job);
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  EXPECT_EQ(contents_below(inbox), contents_below(source.path()));
}

TEST_F(TransferEndToEnd, TheReceiverHearsThatTheSourceChanged) {
  write_unique(source / "a.bin", kMiB, 3);
  // The file grows once the receiver has checked the manifest, before the sender opens it.
  bool grown = false;
  receiver_events.on_emit([&](std::string_view event) {
    if (event != "preflight-result" || grown) return;
    grown = true;
    std::ofstream(source / "a.bin", std::ios::binary | std::ios::app) << "more";
  });
  dial_port(acceptor.local_endpoint().port());
  auto sent = send({(source / "a.bin").string()}, "5e2c9a41-7b3d-4f08-a6e1-c94b0d3f7a12");
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().message, source_changed_error("a.bin"));
  ASSERT_EQ(sessions.ended.size(), 1u);
  ASSERT_FALSE(sessions.ended[0].ok());
  EXPECT_EQ(sessions.ended[0].error().message, source_changed_error("a.bin"));
}

}  // namespace
}  // namespace halcyonbay::transfer
