#include "transfer/receiver/receive_connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "approvals/approvals.hpp"
#include "cancellations/incoming.hpp"
#include "power/power_manager.hpp"
#include "scheduler/markers.hpp"
#include "state/state_fixture.hpp"
#include "transfer/receiver/checkpoint_journal.hpp"
#include "transfer/receiver/receive_session.hpp"
#include "transfer/receiver/receive_slot.hpp"
#include "transfer/testing/two_devices.hpp"

namespace halcyonbay::transfer {
namespace {

using testing::FakeSender;
using testing::TwoDevices;
namespace tc = models::transfer_control;
namespace stdfs = std::filesystem;

const std::string kBlocked = "Pre-transfer checks need attention: ";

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
  const models::TransferControl renames = tc::RenameEntries{{}, true};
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
