#include "transfer/receiver/receive_connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "approvals/approvals.hpp"
#include "cancellations/incoming.hpp"
#include "common/format.hpp"
#include "power/power_manager.hpp"
#include "scheduler/markers.hpp"
#include "state/state_fixture.hpp"
#include "transfer/receiver/checkpoint_journal.hpp"
#include "transfer/receiver/receive_admission.hpp"
#include "transfer/receiver/receive_session.hpp"
#include "transfer/receiver/receive_slot.hpp"
#include "transfer/testing/quoted_texts.hpp"
#include "transfer/testing/two_devices.hpp"

namespace halcyonbay::transfer {
namespace {

using testing::FakeSender;
using testing::TwoDevices;
namespace tc = models::transfer_control;
namespace stdfs = std::filesystem;

using testing::kBlocked;

models::TransferStart start_of(std::uint16_t version, std::string job_id = "job-1") {
  models::TransferStart start;
  start.job_id = std::move(job_id);
  start.source_name = "Notes";
  start.total_files = 1;
  start.total_bytes = 5;
  start.protocol_version = version;
  return start;
}

using Files = std::map<std::string, std::string>;

// Sends Start (and, from protocol 11, the renames where they belong), then plays an honest
// transfer of `files` when the receiver lets it, or only their manifest before it drops the
// connection; every answer after Start is kept.
asio::awaitable<void> start_and_send(FakeSender& sender, models::TransferStart start,
                                     std::vector<models::TransferControl>& answers,
                                     Files files = {{"a.txt", "hello"}},
                                     bool drop_after_manifest = false) {
  const models::TransferControl announce = start;
  (void)co_await sender.send(announce);
  const models::TransferControl renames = tc::RenameEntries{start.renames, true};
  if (start.protocol_version == 11) (void)co_await sender.send(renames);
  if (start.protocol_version >= 12) {
    auto decision = co_await sender.next();
    if (!decision) co_return;
    answers.push_back(*decision);
    auto* approval = std::get_if<tc::IncomingApproval>(&*decision);
    if (approval == nullptr || !approval->accepted) co_return;
    (void)co_await sender.send(renames);
  }
  if (drop_after_manifest) {
    std::vector<models::TransferEntry> entries;
    for (const auto& [path, content] : files)
      entries.push_back(testing::file(path, content.size()));
    auto report = co_await sender.manifest(entries);
    if (report) answers.push_back(*report);
    sender.connection().close();
    co_return;
  }
  auto receipt = co_await sender.transfer(files);
  if (receipt) answers.push_back(*receipt);
  auto rest = co_await sender.drain();
  answers.insert(answers.end(), rest.begin(), rest.end());
}

class ReceiveConnection : public ::testing::Test, public TwoDevices {
 protected:
  Status receive(models::TransferStart start, Files files = {{"a.txt", "hello"}},
                 bool drop_after_manifest = false) {
    answers.clear();
    return receive_one([&](FakeSender& s) {
      return start_and_send(s, start, answers, files, drop_after_manifest);
    });
  }
  bool received() const { return receiver.dir.exists("Received/a.txt"); }
  // Every file below the receive folder, by relative path.
  std::vector<std::string> received_files() const {
    std::vector<std::string> out;
    for (const auto& item : stdfs::recursive_directory_iterator(receiver.dir / "Received"))
      out.push_back(stdfs::relative(item.path(), receiver.dir / "Received").string());
    std::sort(out.begin(), out.end());
    return out;
  }
  void ask_every_time() {
    configure_sender(
        [](models::PairedDevice& p) { p.incoming_policy = models::IncomingPolicy::AskEveryTime; });
  }
  void accept_the_request() {
    auto requests = approvals::list(*receiver.state);
    ASSERT_TRUE(requests.ok());
    ASSERT_EQ(requests->size(), 1u);
    ASSERT_TRUE(
        approvals::respond(*receiver.state, receiver_events, requests->front().id, "accept-once")
            .ok());
  }
  // A destination folder "{folder}" of the receiver's, approved for the sender.
  void approve_destination(std::string id, std::string folder, bool enabled) {
    (void)(*receiver.state)->persisted.with_write([&](state::PersistedState& persisted) {
      state::StoredDestination destination;
      destination.id = std::move(id);
      destination.name = folder + " folder";
      destination.path = (receiver.dir / folder).string();
      destination.enabled = enabled;
      destination.allowed_peer_ids = {sender.identity().device_id};
      persisted.approved_destinations.push_back(destination);
    });
  }
  std::vector<models::IncomingTransferRequest> requests() const {
    return state::testing::persisted_of(*receiver.state).incoming_transfer_requests;
  }
  std::size_t history() const {
    return state::testing::persisted_of(*receiver.state).history.size();
  }
  std::size_t completed_records() const {
    const auto records = state::testing::persisted_of(*receiver.state).history;
    return static_cast<std::size_t>(std::count_if(
        records.begin(), records.end(), [](const auto& r) { return r.outcome == "Completed"; }));
  }

  std::vector<models::TransferControl> answers;
};

TEST_F(ReceiveConnection, AdmitsAnAuthenticatedSenderAndReceives) {
  Status ended = receive(start_of(12));
  ASSERT_TRUE(ended.ok()) << ended.error().message;
  ASSERT_GE(answers.size(), 2u);
  EXPECT_EQ(answers[0], models::TransferControl(tc::IncomingApproval{
                            true, false, "Incoming transfer allowed by the recipient"}));
  EXPECT_TRUE(std::holds_alternative<tc::Complete>(answers[1]));
  EXPECT_EQ(receiver.dir.read("Received/a.txt"), "hello");
}

TEST_F(ReceiveConnection, RefusesAStrangerBeforeAnyAnswer) {
  configure_sender([](models::PairedDevice& p) { p.public_key = "AAAA"; });
  Status ended = receive(start_of(12));
  ASSERT_FALSE(ended.ok());
  EXPECT_TRUE(ended.error().message.starts_with("Untrusted transfer attempt from 127.0.0.1"))
      << ended.error().message;
  EXPECT_FALSE(dial_status.ok());
  EXPECT_FALSE(received());
}

TEST_F(ReceiveConnection, GatesOldSendersByTheirProtocolVersion) {
  const std::string update =
      kBlocked + "Update Halcyonbay to 0.5.0 or newer on the sending device.";
  const std::string approval_update =
      kBlocked +
      "Update Halcyonbay on the sending device before using recipient approval controls.";
  struct Case {
    const char* name;
    std::uint16_t version;
    models::IncomingPolicy policy;
    std::string error;  // empty: received
    std::optional<models::TransferControl> answer;
  };
  const Case cases[] = {
      {"version 0", 0, models::IncomingPolicy::AlwaysAllow, update, tc::FileAck{false, update}},
      {"version 5", 5, models::IncomingPolicy::AlwaysAllow, update, tc::FileAck{false, update}},
      {"version 6", 6, models::IncomingPolicy::AlwaysAllow, "", std::nullopt},
      {"version 11, renames after Start", 11, models::IncomingPolicy::AlwaysAllow, "",
       std::nullopt},
      {"version 11 asking every time", 11, models::IncomingPolicy::AskEveryTime, approval_update,
       tc::PreflightBlocked{approval_update}},
      {"version 11 blocked", 11, models::IncomingPolicy::Block, approval_update,
       tc::PreflightBlocked{approval_update}},
  };
  for (const auto& c : cases) {
    configure_sender([&](models::PairedDevice& p) { p.incoming_policy = c.policy; });
    Status ended = receive(start_of(c.version, std::string("job ") + c.name));
    if (c.error.empty()) {
      EXPECT_TRUE(ended.ok()) << c.name << ": " << ended.error().message;
      EXPECT_TRUE(received()) << c.name;
      stdfs::remove(receiver.dir / "Received/a.txt");
      continue;
    }
    ASSERT_FALSE(ended.ok()) << c.name;
    EXPECT_EQ(ended.error().message, c.error) << c.name;
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_EQ(answers[0], *c.answer) << c.name;
    EXPECT_FALSE(received()) << c.name;
  }
}

TEST_F(ReceiveConnection, ChecksInlineRenamesOfOlderSenders) {
  auto start = start_of(10);
  start.renames = {{"a:b", "a-b"}, {"c?", "c-"}};
  start.rename_count = 3;
  Status ended = receive(start);
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message,
            "The sender provided inconsistent destination-safe name details");

  start.rename_count = 0;
  start.job_id = "job-consistent";
  EXPECT_TRUE(receive(start).ok());
}

TEST_F(ReceiveConnection, RefusesASendOnlyConnectionAndRecordsTheRefusal) {
  configure_sender(
      [](models::PairedDevice& p) { p.connection_mode = models::ConnectionMode::SendOnly; });
  const std::string text = "The recipient configured this connection for sending only";
  for (std::uint16_t version : {std::uint16_t{12}, std::uint16_t{9}}) {
    Status ended = receive(start_of(version, "job-" + std::to_string(version)));
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error().message, text);
    ASSERT_EQ(answers.size(), 1u);
    if (version == 12) {
      EXPECT_EQ(answers[0], models::TransferControl(tc::IncomingApproval{false, false, text}));
    } else {
      EXPECT_EQ(answers[0], models::TransferControl(tc::PreflightBlocked{text}));
    }
  }
  EXPECT_EQ(history(), 2u);
  EXPECT_FALSE(received());
}

TEST_F(ReceiveConnection, RefusesABlockedDeviceAndKeepsNothingOfIt) {
  configure_sender([](auto& p) { p.incoming_policy = models::IncomingPolicy::Block; });
  const auto before = state::testing::persisted_of(*receiver.state);
  const std::string text(approvals::BLOCKED_REFUSAL);
  Status ended = receive(start_of(12));
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message, text);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], models::TransferControl(tc::IncomingApproval{false, false, text}));
  auto after = state::testing::persisted_of(*receiver.state);
  after.peers = before.peers;  // the handshake records where the sender was reached
  EXPECT_EQ(after, before);
  EXPECT_FALSE(received());
}

TEST_F(ReceiveConnection, WaitsForTheRecipientsAnswerAndThenReceives) {
  ask_every_time();
  Status pending = receive(start_of(12));
  ASSERT_FALSE(pending.ok());
  EXPECT_EQ(pending.error().message, scheduler::retryable_error(approvals::PENDING_TEXT));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], models::TransferControl(tc::IncomingApproval{
                            false, true, std::string(approvals::PENDING_TEXT)}));
  EXPECT_FALSE(received());

  accept_the_request();
  ASSERT_TRUE(receive(start_of(12)).ok());
  EXPECT_TRUE(received());

  // The receipt of that job was lost: its retry is answered without asking the user again.
  Status retried = receive(start_of(12));
  ASSERT_TRUE(retried.ok()) << retried.error().message;
  EXPECT_TRUE(std::holds_alternative<tc::Complete>(answers.at(1)));
  EXPECT_TRUE(approvals::list(*receiver.state)->empty());
  EXPECT_FALSE(receiver.dir.exists("Received/a (1).txt"));
}

TEST_F(ReceiveConnection, AnswersOnlyTheCompletedJobItselfUnderItsId) {
  ask_every_time();
  configure_sender([](models::PairedDevice& p) { p.allow_folder_access = true; });
  approve_destination("other", "Other", true);
  stdfs::create_directories(receiver.dir / "Other");
  ASSERT_FALSE(receive(start_of(12)).ok());
  accept_the_request();
  ASSERT_TRUE(receive(start_of(12)).ok());
  ASSERT_TRUE(received());

  const std::string finished(ALREADY_FINISHED);
  auto more_files = start_of(12);
  more_files.total_files = 2;
  more_files.total_bytes = 10;
  auto elsewhere = start_of(12);
  elsewhere.destination_id = "other";
  struct Case {
    const char* name;
    models::TransferStart start;
    Files files;
    std::string error;  // empty: answered with the receipt
    std::optional<models::TransferControl> refusal;
  };
  const Case cases[] = {
      {"more files",
       more_files,
       {{"a.txt", "hello"}, {"b.txt", "world"}},
       finished,
       tc::IncomingApproval{false, false, finished}},
      {"another folder",
       elsewhere,
       {{"a.txt", "hello"}},
       finished,
       tc::IncomingApproval{false, false, finished}},
      {"other files of the same size",
       start_of(12),
       {{"b.txt", "world"}},
       kBlocked + finished,
       tc::PreflightBlocked{kBlocked + finished}},
      {"the job itself", start_of(12), {{"a.txt", "hello"}}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    Status ended = receive(c.start, c.files);
    if (c.error.empty()) {
      ASSERT_TRUE(ended.ok()) << c.name << ": " << ended.error().message;
      EXPECT_TRUE(std::holds_alternative<tc::Complete>(answers.back())) << c.name;
    } else {
      ASSERT_FALSE(ended.ok()) << c.name;
      EXPECT_EQ(ended.error().message, c.error) << c.name;
      EXPECT_EQ(answers.back(), *c.refusal) << c.name;
    }
    // Not a byte more, no one asked, nothing recorded twice.
    EXPECT_EQ(received_files(), std::vector<std::string>{"a.txt"}) << c.name;
    EXPECT_TRUE(stdfs::is_empty(receiver.dir / "Other")) << c.name;
    EXPECT_TRUE(requests().empty()) << c.name;
    EXPECT_EQ(history(), 1u) << c.name;
  }
}

TEST_F(ReceiveConnection, AnAcceptanceLetsInOnceAndOnlyTheFilesItWasGivenFor) {
  ask_every_time();
  const std::string pending = scheduler::retryable_error(approvals::PENDING_TEXT);
  ASSERT_EQ(receive(start_of(12)).error().message, pending);
  accept_the_request();
  // The first attempt brings its manifest, then the connection drops.
  ASSERT_FALSE(receive(start_of(12), {{"a.txt", "hello"}}, true).ok());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<preflight::PreflightReport>(answers[1]));

  // Other files under that job and summary: the user is asked again, and nothing moves.
  receiver_events.clear();
  EXPECT_EQ(receive(start_of(12), {{"b.txt", "world"}}).error().message, pending);
  EXPECT_EQ(answers.size(), 1u) << "the connection ends after the manifest";
  EXPECT_TRUE(received_files().empty());
  ASSERT_EQ(approvals::list(*receiver.state)->size(), 1u);
  const auto told = receiver_events.names();
  EXPECT_NE(std::find(told.begin(), told.end(), "incoming-transfer-requested"), told.end());
  EXPECT_EQ(receive(start_of(12), {{"b.txt", "world"}}).error().message, pending);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], models::TransferControl(tc::IncomingApproval{
                            false, true, std::string(approvals::PENDING_TEXT)}));

  // Accepted for them, those files come; the completed receive uses the acceptance up.
  accept_the_request();
  ASSERT_TRUE(receive(start_of(12), {{"b.txt", "world"}}).ok());
  EXPECT_EQ(received_files(), std::vector<std::string>{"b.txt"});
  EXPECT_TRUE(requests().empty());

  // Once the kept record of that receive is gone, even the same files ask again.
  stdfs::remove(*receive_checkpoint_path(*receiver.state, "job-1", sender.identity().device_id));
  EXPECT_EQ(receive(start_of(12), {{"b.txt", "world"}}).error().message, pending);
  EXPECT_EQ(received_files(), std::vector<std::string>{"b.txt"});
}

// How a scripted sender ends a transfer it was let in for.
enum class Ending {
  finish,              // honestly, with Finish
  cancel_after_files,  // every file sent, then Cancel instead of Finish
  cancel_in_manifest,  // Cancel where the manifest belongs
  refused_file,        // a file whose digest is wrong: refused for good
  dropped,             // the connection drops after the manifest was checked
};

// Start (protocol 12), then the files, ended as `ending` says; every answer is kept.
asio::awaitable<void> send_and_end(FakeSender& sender, models::TransferStart start, Files files,
                                   Ending ending, std::vector<models::TransferControl>& answers) {
  const models::TransferControl announce = start;
  (void)co_await sender.send(announce);
  auto decision = co_await sender.next();
  if (!decision) co_return;
  answers.push_back(*decision);
  auto* approval = std::get_if<tc::IncomingApproval>(&*decision);
  if (approval == nullptr || !approval->accepted) co_return;
  const models::TransferControl renames = tc::RenameEntries{{}, true};
  (void)co_await sender.send(renames);
  const models::TransferControl cancel = tc::Cancel{};
  if (ending == Ending::finish) {
    auto receipt = co_await sender.transfer(files);
    if (receipt) answers.push_back(*receipt);
  } else if (ending == Ending::cancel_in_manifest) {
    (void)co_await sender.send(cancel);
  } else {
    std::vector<models::TransferEntry> entries;
    for (const auto& [path, content] : files)
      entries.push_back(testing::file(path, content.size()));
    auto report = co_await sender.manifest(entries);
    if (report) answers.push_back(*report);
    if (ending == Ending::dropped) {
      sender.connection().close();
      co_return;
    }
    (void)co_await sender.resume();
    for (const auto& [path, content] : files) {
      std::optional<std::string> digest;
      if (ending == Ending::refused_file) digest = testing::sha256_of("not " + content);
      auto answer = co_await sender.file(path, content, digest);
      if (answer) answers.push_back(*answer);
      if (ending == Ending::refused_file) break;
    }
    if (ending == Ending::cancel_after_files) (void)co_await sender.send(cancel);
  }
  auto rest = co_await sender.drain();
  answers.insert(answers.end(), rest.begin(), rest.end());
}

// A renewed request is a new question: the answer the user gave while the dialog showed
// "holiday.jpg, 1 file, 4 bytes" lets in nothing that the sender announced afterwards.
TEST_F(ReceiveConnection, AnAnswerApprovesOnlyTheSummaryItWasGivenFor) {
  ask_every_time();
  const std::string pending = scheduler::retryable_error(approvals::PENDING_TEXT);
  auto shown = start_of(12);
  shown.source_name = "holiday.jpg";
  shown.total_files = 1;
  shown.total_bytes = 4;
  ASSERT_EQ(receive(shown, {{"holiday.jpg", "sun!"}}).error().message, pending);
  ASSERT_EQ(requests().size(), 1u);
  const std::string answered = requests()[0].id;

  auto renewed = shown;
  renewed.source_name = "20 files";
  renewed.total_files = 20;
  renewed.total_bytes = 20 * 4;
  Files twenty;
  for (int i = 0; i < 20; ++i)
    twenty["f" + std::to_string(100 + i) + ".txt"] = "moon";
  receiver_events.clear();
  ASSERT_EQ(receive(renewed, twenty).error().message, pending);
  ASSERT_EQ(requests().size(), 1u);
  const auto asked = requests()[0];
  EXPECT_NE(asked.id, answered);
  EXPECT_EQ(asked.previous_id, answered);
  EXPECT_EQ(asked.status, "Pending");
  EXPECT_EQ(receiver_events.names(),
            (std::vector<std::string>{"incoming-transfer-requested", "schedules-changed"}));

  // The answer to what was shown before is refused, and lets nothing in.
  Status late = approvals::respond(*receiver.state, receiver_events, answered, "accept-once");
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message, approvals::REQUEST_CHANGED);
  EXPECT_EQ(receive(renewed, twenty).error().message, pending);
  EXPECT_FALSE(stdfs::exists(receiver.dir / "Received") && !received_files().empty());

  // Answered for what it says now, the twenty files come.
  ASSERT_TRUE(approvals::respond(*receiver.state, receiver_events, asked.id, "accept-once").ok());
  Status ended = receive(renewed, twenty);
  ASSERT_TRUE(ended.ok()) << ended.error().message;
  EXPECT_EQ(received_files().size(), 20u);
}

// A job that completed here is answered again only as itself, and never takes data: whatever the
// user did to its files since, and whatever the device is set to now.
TEST_F(ReceiveConnection, AFinishedJobNeverTakesDataAgain) {
  const Files first = {{"a.txt", "hello"}, {"b.txt", "world"}};
  const Files other_bytes = {{"a.txt", "HELLO"}, {"b.txt", "WORLD"}};
  const std::string finished = kBlocked + std::string(ALREADY_FINISHED);
  const std::string blocked(approvals::BLOCKED_REFUSAL);
  const std::string send_only(approvals::SEND_ONLY_REFUSAL);
  const std::string turned_off(DEVICE_TURNED_OFF);
  const auto inbox = receiver.dir / "Received";
  struct Case {
    const char* name;
    std::function<void()> meanwhile;  // what the user did after the job completed
    bool turn_off_after_auth;         // the device is turned off while its retry connects
    std::string error;                // empty: answered with the receipt, without data
    models::TransferControl answer;   // the last answer of the retry
    Files left;                       // what the receive folder holds afterwards
  };
  const Case cases[] = {
      {"every file as committed", [] {}, false, "", tc::Complete{}, first},
      {"a received file deleted",
       [&] { stdfs::remove(inbox / "b.txt"); },
       false,
       finished,
       tc::PreflightBlocked{finished},
       {{"a.txt", "hello"}}},
      {"a received file edited in place",
       [&] { receiver.dir.write("Received/a.txt", "jello"); },
       false,
       finished,
       tc::PreflightBlocked{finished},
       {{"a.txt", "jello"}, {"b.txt", "world"}}},
      {"deleted, and the device blocked",
       [&] {
         stdfs::remove(inbox / "b.txt");
         configure_sender([](auto& p) { p.incoming_policy = models::IncomingPolicy::Block; });
       },
       false,
       blocked,
       tc::IncomingApproval{false, false, blocked},
       {{"a.txt", "hello"}}},
      {"deleted, and the device set to send only",
       [&] {
         stdfs::remove(inbox / "b.txt");
         configure_sender([](auto& p) { p.connection_mode = models::ConnectionMode::SendOnly; });
       },
       false,
       send_only,
       tc::IncomingApproval{false, false, send_only},
       {{"a.txt", "hello"}}},
      {"deleted, and the device turned off",
       [&] { stdfs::remove(inbox / "b.txt"); },
       true,
       turned_off,
       tc::IncomingApproval{false, false, turned_off},
       {{"a.txt", "hello"}}},
  };
  const auto as_paired = sender_as_seen();
  int n = 0;
  for (const auto& c : cases) {
    receiver.trust(as_paired);
    stdfs::remove_all(inbox);
    auto start = start_of(12, format("job-{}", n++));
    start.total_files = 2;
    start.total_bytes = 10;
    ASSERT_TRUE(receive(start, first).ok()) << c.name;
    const auto completed = read_journal_header(
        *receive_checkpoint_path(*receiver.state, start.job_id, sender.identity().device_id));
    ASSERT_TRUE(completed && completed->completed_at) << c.name;
    c.meanwhile();

    answers.clear();
    Status ended = receive_one([&](FakeSender& s) -> asio::awaitable<void> {
      if (c.turn_off_after_auth) {
        (void)receiver.state->set_peer_enabled(sender.identity().device_id, false);
      }
      return send_and_end(s, start, other_bytes, Ending::finish, answers);
    });
    if (c.error.empty()) {
      ASSERT_TRUE(ended.ok()) << c.name << ": " << ended.error().message;
      EXPECT_TRUE(std::holds_alternative<tc::Complete>(answers.back())) << c.name;
      EXPECT_TRUE(sent->offsets.empty()) << c.name << ": no data";
    } else if (ended.ok()) {
      ADD_FAILURE() << c.name << ": answered with the receipt";
    } else {
      EXPECT_EQ(ended.error().message, c.error) << c.name;
      ASSERT_FALSE(answers.empty()) << c.name;
      EXPECT_EQ(answers.back(), c.answer) << c.name;
    }
    Files left;
    for (const auto& name : received_files())
      left[name] = receiver.dir.read("Received/" + name);
    EXPECT_EQ(left, c.left) << c.name;
    EXPECT_EQ(completed_records(), static_cast<std::size_t>(n)) << c.name << ": no second record";
    // Answering it left the journal's time as it was.
    const auto after = read_journal_header(
        *receive_checkpoint_path(*receiver.state, start.job_id, sender.identity().device_id));
    ASSERT_TRUE(after.has_value()) << c.name;
    EXPECT_EQ(after->completed_at, completed->completed_at) << c.name;
  }
}

// "Accept once" lets a job in once: every final end uses it up, a retryable one keeps it.
TEST_F(ReceiveConnection, AnAcceptanceIsUsedUpWhenItsJobEndsForGood) {
  ask_every_time();
  const std::string pending = scheduler::retryable_error(approvals::PENDING_TEXT);
  const Files first = {{"a.txt", "hello"}, {"b.txt", "world"}};
  const Files again = {{"a.txt", "HELLO"}, {"b.txt", "WORLD"}};
  struct Case {
    const char* name;
    Ending ending;
    bool kept;  // the next attempt is let in without asking
  };
  const Case cases[] = {
      {"the sender's Cancel after its files", Ending::cancel_after_files, false},
      {"the sender's Cancel before its manifest", Ending::cancel_in_manifest, false},
      {"a file refused for good", Ending::refused_file, false},
      {"a dropped connection", Ending::dropped, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    stdfs::remove_all(receiver.dir / "Received");
    auto start = start_of(12, format("job-{}", n++));
    start.total_files = 2;
    start.total_bytes = 10;
    ASSERT_EQ(receive(start, first).error().message, pending) << c.name;
    accept_the_request();
    answers.clear();
    (void)receive_one(
        [&](FakeSender& s) { return send_and_end(s, start, first, c.ending, answers); });
    const auto before =
        stdfs::exists(receiver.dir / "Received") ? received_files() : std::vector<std::string>{};

    // The same job, the same paths and sizes, other bytes.
    answers.clear();
    Status next = receive_one(
        [&](FakeSender& s) { return send_and_end(s, start, again, Ending::finish, answers); });
    if (c.kept) {
      ASSERT_TRUE(next.ok()) << c.name << ": " << next.error().message;
      EXPECT_EQ(receiver.dir.read("Received/b.txt"), "WORLD") << c.name;
      continue;
    }
    ASSERT_FALSE(next.ok()) << c.name;
    EXPECT_EQ(next.error().message, pending) << c.name;
    EXPECT_EQ(answers.size(), 1u) << c.name;
    EXPECT_EQ(
        stdfs::exists(receiver.dir / "Received") ? received_files() : std::vector<std::string>{},
        before)
        << c.name << ": nothing written without asking";
    ASSERT_EQ(approvals::list(*receiver.state)->size(), 1u) << c.name;
    // The request is withdrawn for the next case.
    ASSERT_TRUE(approvals::finish(*receiver.state, sender.identity().device_id, start.job_id).ok());
  }
}

// A device that floods this one with requests pushes out only its own: the answer the user gave
// another device stays, with its mirror in the Queue.
TEST_F(ReceiveConnection, OneDevicesRequestsNeverEvictAnothersAnswer) {
  ask_every_time();
  const std::string flooder = sender.identity().device_id;
  (void)(*receiver.state)->persisted.with_write([&](state::PersistedState& persisted) {
    models::IncomingTransferRequest accepted;
    accepted.id = "cy-request";
    accepted.job_id = "cy-job";
    accepted.peer_id = "cy-id";
    accepted.status = "Approved";
    persisted.incoming_transfer_requests.push_back(accepted);
    models::ScheduledTransfer mirror;
    mirror.id = "cy-job";
    mirror.direction = "Incoming";
    mirror.peer_id = "cy-id";
    mirror.status = "Waiting";
    persisted.schedules.push_back(mirror);
    for (std::size_t i = 0; i < approvals::MAX_REQUESTS_PER_DEVICE; ++i) {
      models::IncomingTransferRequest flood;
      flood.id = format("flood-request-{}", i);
      flood.job_id = format("flood-{}", i);
      flood.peer_id = flooder;
      flood.status = "Pending";
      persisted.incoming_transfer_requests.push_back(flood);
    }
  });

  ASSERT_TRUE(scheduler::is_retryable(receive(start_of(12, "one-more")).error().message));

  const auto kept = requests();
  auto find = [&](std::string_view job) {
    return std::find_if(kept.begin(), kept.end(), [&](const auto& r) { return r.job_id == job; });
  };
  ASSERT_NE(find("cy-job"), kept.end()) << "another device's answer stays";
  EXPECT_EQ(find("cy-job")->status, "Approved");
  const auto schedules = state::testing::persisted_of(*receiver.state).schedules;
  EXPECT_TRUE(std::any_of(schedules.begin(), schedules.end(),
                          [](const auto& e) { return e.id == "cy-job"; }));
  EXPECT_EQ(find("flood-0"), kept.end()) << "the flooder's own oldest went";
  EXPECT_NE(find("one-more"), kept.end());
  EXPECT_EQ(
      std::count_if(kept.begin(), kept.end(), [&](const auto& r) { return r.peer_id == flooder; }),
      static_cast<std::ptrdiff_t>(approvals::MAX_REQUESTS_PER_DEVICE));
}

// Start, then at once a rename list that is not what it announced (a real one may be made as
// large as the protocol allows); notes every answer.
asio::awaitable<void> start_then_renames(FakeSender& sender, models::TransferStart start,
                                         std::vector<models::TransferControl>& answers) {
  const models::TransferControl announce = start;
  (void)co_await sender.send(announce);
  std::vector<models::DestinationRename> listed;
  for (int i = 0; i < 5; ++i)
    listed.push_back({format("a{}:b", i), format("a{}-b", i)});
  const models::TransferControl renames = tc::RenameEntries{listed, true};
  (void)co_await sender.send(renames);
  answers = co_await sender.drain();
}

TEST_F(ReceiveConnection, RefusesBeforeReadingWhatTheSenderCanMakeLarge) {
  const std::string update =
      kBlocked +
      "Update Halcyonbay on the sending device before using recipient approval controls.";
  const std::string send_only(approvals::SEND_ONLY_REFUSAL);
  struct Case {
    const char* name;
    std::function<void(models::PairedDevice&)> setting;
    std::string error;
  };
  const Case cases[] = {
      {"blocked", [](auto& p) { p.incoming_policy = models::IncomingPolicy::Block; }, update},
      {"send only", [](auto& p) { p.connection_mode = models::ConnectionMode::SendOnly; },
       send_only},
  };
  for (const auto& c : cases) {
    configure_sender(c.setting);
    auto start = start_of(11, std::string("job ") + c.name);
    start.rename_count = 2;  // five follow
    answers.clear();
    Status ended =
        receive_one([&](FakeSender& s) { return start_then_renames(s, start, answers); });
    ASSERT_FALSE(ended.ok()) << c.name;
    EXPECT_EQ(ended.error().message, c.error) << c.name;
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_EQ(answers[0], models::TransferControl(tc::PreflightBlocked{c.error})) << c.name;
    configure_sender([](auto& p) {
      p.incoming_policy = models::IncomingPolicy::AlwaysAllow;
      p.connection_mode = models::ConnectionMode::Both;
    });
  }
}

TEST_F(ReceiveConnection, TurnsAwayADeviceThatHoldsItsShareOfSessions) {
  std::vector<ReceiveSlot> held;
  for (std::size_t i = 0; i < RECEIVE_SESSIONS_PER_PEER; ++i) {
    auto slot = ReceiveSlot::take(*receiver.state, sender.identity().device_id);
    ASSERT_TRUE(slot.ok() && slot->has_value());
    held.push_back(std::move(**slot));
  }
  // Another device is not held up by it.
  auto others = ReceiveSlot::take(*receiver.state, "another-device");
  ASSERT_TRUE(others.ok() && others->has_value());

  Status busy = receive(start_of(12));
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().message, scheduler::retryable_error(RECEIVER_BUSY));
  EXPECT_FALSE(dial_status.ok()) << "not even Auth was written";
  EXPECT_TRUE(scheduler::is_retryable(dial_status.error().message)) << dial_status.error().message;
  EXPECT_FALSE(received());

  held.pop_back();
  EXPECT_TRUE(receive(start_of(12)).ok());
  EXPECT_TRUE(received());
}

// What receives read before any file moves counts against their device's share and a total of
// all devices': a device past either is told to come back later, before it sends anything large
// when it can be, and one device's full share keeps no other device out.
TEST_F(ReceiveConnection, TellsADeviceToComeBackWhileReceivesHoldWhatTheyMay) {
  const std::string me = sender.identity().device_id;
  const std::uint64_t share = RECEIVE_BYTES_PER_PEER;
  const std::string busy(RECEIVER_BUSY), full(RECEIVER_FULL);
  const models::TransferControl allowed =
      tc::IncomingApproval{true, false, "Incoming transfer allowed by the recipient"};
  // Its names take 6 + 5 bytes, and keeping it costs more than what is left in that case.
  const std::vector<models::DestinationRename> renamed = {{"a?.txt", "a.txt"}};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::uint64_t>> holding;  // other receives, by device
    std::uint16_t version;
    std::vector<models::DestinationRename> renames;
    std::string error;  // empty: received
    std::vector<models::TransferControl> answers;
  };
  const Case cases[] = {
      {"another device at its share", {{"flood-1", share}}, 12, {}, "", {}},
      {"its own share", {{me, share}}, 12, {}, busy, {tc::IncomingApproval{false, true, busy}}},
      {"its own share, an older sender", {{me, share}}, 9, {}, busy, {}},
      {"the total",
       {{"flood-1", share}, {"flood-2", share}},
       12,
       {},
       full,
       {tc::IncomingApproval{false, true, full}}},
      {"the total, an older sender", {{"flood-1", share}, {"flood-2", share}}, 9, {}, full, {}},
      // Its one entry counts what keeping it costs beside its five bytes of path.
      {"past the total with the manifest",
       {{"flood-1", share}, {"flood-2", share - 100}},
       12,
       {},
       full,
       {allowed}},
      {"past the total with the renames",
       {{"flood-1", share}, {"flood-2", share - 100}},
       12,
       renamed,
       full,
       {allowed}},
  };
  for (const auto& c : cases) {
    std::vector<ReceiveSlot> held;
    for (const auto& [device, bytes] : c.holding) {
      auto slot = ReceiveSlot::take(*receiver.state, device);
      ASSERT_TRUE(slot.ok() && slot->has_value()) << c.name;
      ASSERT_TRUE((*slot)->hold(bytes).ok()) << c.name;
      held.push_back(std::move(**slot));
    }
    auto start = start_of(c.version, std::string("job ") + c.name);
    start.renames = c.renames;
    start.rename_count = c.renames.size();
    Status ended = receive(start);
    if (c.error.empty()) {
      ASSERT_TRUE(ended.ok()) << c.name << ": " << ended.error().message;
      EXPECT_TRUE(received()) << c.name;
      stdfs::remove(receiver.dir / "Received/a.txt");
    } else {
      ASSERT_FALSE(ended.ok()) << c.name;
      EXPECT_EQ(ended.error().message, scheduler::retryable_error(c.error)) << c.name;
      EXPECT_EQ(answers, c.answers) << c.name;
      EXPECT_FALSE(received()) << c.name;
      // Let in first, it still hears why it must come back before the connection closes.
      if (c.answers == std::vector<models::TransferControl>{allowed}) {
        ASSERT_FALSE(sent->heartbeats.empty()) << c.name;
        EXPECT_EQ(sent->heartbeats.back(), scheduler::retryable_error(c.error)) << c.name;
      }
    }
    // A session gives back what it held when it ends, whatever the end.
    held.clear();
    auto holdings =
        (*receiver.state)->receive_sessions.with_lock([](const state::ReceiveHoldings& all) {
          return all.bytes == 0 && all.by_peer.empty();
        });
    EXPECT_TRUE(holdings.ok() && *holdings) << c.name;
  }
}

TEST_F(ReceiveConnection, SaysWhyADestinationCannotBeUsed) {
  approve_destination("paused", "Paused", false);
  auto start = start_of(12, "job-paused");
  start.destination_id = "paused";
  Status ended = receive(start);
  ASSERT_FALSE(ended.ok());
  EXPECT_TRUE(scheduler::is_retryable(ended.error().message)) << ended.error().message;
  EXPECT_TRUE(answers.empty());  // nothing is said to a sender that will come back

  start.job_id = "job-forgotten";
  start.destination_id = "forgotten";
  ended = receive(start);
  ASSERT_FALSE(ended.ok());
  EXPECT_TRUE(ended.error().message.starts_with(kBlocked)) << ended.error().message;
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], models::TransferControl(tc::PreflightBlocked{ended.error().message}));
}

TEST_F(ReceiveConnection, RefusesAJobIdItCannotOwnBeforeStoringAnything) {
  configure_sender(
      [](models::PairedDevice& p) { p.incoming_policy = models::IncomingPolicy::AskEveryTime; });
  // This device's own outgoing entry, and another peer's mirror, under ids the sender might use.
  (void)(*receiver.state)->persisted.with_write([&](state::PersistedState& persisted) {
    models::ScheduledTransfer own;
    own.id = "own-entry";
    own.status = "Waiting";
    persisted.schedules.push_back(own);
    models::ScheduledTransfer mirror = own;
    mirror.id = "someone-elses";
    mirror.direction = "Incoming";
    mirror.peer_id = "another-peer";
    persisted.schedules.push_back(mirror);
  });
  const auto before = state::testing::persisted_of(*receiver.state);
  const struct {
    std::string job_id;
    std::string error;
  } cases[] = {
      {"", kBlocked + "The transfer's job ID must be 1 to 128 bytes long."},
      {std::string(129, 'j'), kBlocked + "The transfer's job ID must be 1 to 128 bytes long."},
      {"own-entry",
       kBlocked + "That transfer ID already belongs to another transfer on the receiving device."},
      {"someone-elses",
       kBlocked + "That transfer ID already belongs to another transfer on the receiving device."},
  };
  for (const auto& c : cases) {
    auto start = start_of(12, c.job_id);
    start.schedule_id = c.job_id;
    Status ended = receive(start);
    ASSERT_FALSE(ended.ok()) << c.job_id;
    EXPECT_EQ(ended.error().message, c.error) << c.job_id;
    ASSERT_EQ(answers.size(), 1u) << c.job_id;
    EXPECT_EQ(answers[0], models::TransferControl(tc::PreflightBlocked{c.error}));
  }
  // A job id of exactly 128 bytes is fine (here it waits for the user, as this peer asks first).
  EXPECT_TRUE(
      scheduler::is_retryable(receive(start_of(12, std::string(128, 'j'))).error().message));

  auto after = state::testing::persisted_of(*receiver.state);
  after.incoming_transfer_requests.clear();
  std::erase_if(after.schedules, [](const auto& s) { return s.id == std::string(128, 'j'); });
  after.peers = before.peers;  // the handshake records where the sender was reached
  EXPECT_EQ(after, before);
}

// Notes how many keep-awake sessions of the receiver count as active at each step.
asio::awaitable<void> probe_keep_awake(FakeSender& sender,
                                       std::shared_ptr<power::PowerManager> power,
                                       std::vector<std::size_t>& active) {
  active.push_back(power->active_sessions());  // after Auth
  const models::TransferControl announce = start_of(12);
  (void)co_await sender.send(announce);
  (void)co_await sender.next();  // the decision
  active.push_back(power->active_sessions());
  const models::TransferControl cancel = tc::Cancel{};
  (void)co_await sender.send(cancel);
  (void)co_await sender.drain();
}

TEST_F(ReceiveConnection, KeepsTheMachineAwakeUnderOneLeaseAtATime) {
  auto power = (*receiver.state)->power_manager;
  ASSERT_NE(power, nullptr);
  std::vector<std::size_t> active;
  (void)receive_one([&](FakeSender& s) { return probe_keep_awake(s, power, active); });
  // The provisional lease, then the job's own in its place; none once the session is over.
  EXPECT_EQ(active, (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(power->active_sessions(), 0u);
}

// Admitted, then the sender's cancellation receipt for the job is recorded on the receiving
// device while its receive waits for the manifest; notes what the sender reads after that.
asio::awaitable<void> start_then_cancel(FakeSender& sender, const state::KeelwayState& receiving,
                                        models::PairedDevice sender_record,
                                        Result<models::TransferControl>& after_receipt) {
  const models::TransferControl announce = start_of(12);
  (void)co_await sender.send(announce);
  auto decision = co_await sender.next();
  if (!decision) {
    after_receipt = decision.take_error();
    co_return;
  }
  const models::TransferControl renames = tc::RenameEntries{{}, true};
  (void)co_await sender.send(renames);
  if (Status recorded = cancellations::persist_incoming(receiving, sender_record, "job-1");
      !recorded) {
    after_receipt = recorded.take_error();
    co_return;
  }
  // A receive left running would wait for the manifest until this read gives up.
  after_receipt = co_await sender.next(std::chrono::seconds(5));
}

TEST_F(ReceiveConnection, StopsAReceiveOnceTheSendersCancellationReceiptArrives) {
  Result<models::TransferControl> after_receipt = fail("not run");
  Status ended = receive_one([&](FakeSender& s) {
    return start_then_cancel(s, *receiver.state, sender_as_seen(), after_receipt);
  });
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().message, "Transfer cancelled by sender");
  // Nothing more was written to the sender: its connection just ended.
  ASSERT_FALSE(after_receipt.ok());
  EXPECT_NE(after_receipt.error().message, "test read timed out");
  EXPECT_EQ(history(), 0u);
  EXPECT_FALSE(received());
}

}  // namespace
}  // namespace halcyonbay::transfer
