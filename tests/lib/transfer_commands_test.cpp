// Sending, steering running jobs, schedules, history, ledgers and incoming requests, through the
// command table.

#include <gtest/gtest.h>

#include "common/format.hpp"
#include "ledger/viewer.hpp"
#include "ledger_log.hpp"
#include "lib/command_fixture.hpp"
#include "models/codec/codec.hpp"
#include "models/incoming_transfer_request.hpp"
#include "models/scheduled_transfer.hpp"
#include "state/clock.hpp"

namespace halcyonbay::lib {
namespace {

using testing::Answer;
using testing::error;
using testing::ok;
using testing::parsed;

// Trusts a second device as a peer of the device under test and puts two small files and an empty
// folder on disk. The tests then send commands by name with JSON text through call() and compare
// the answer, or read the result back with another command. Preconditions such as a running job, a
// discovered device or a pending request are written straight into the shared state, so no real
// transfer has to run.
class TransferCommands : public testing::CommandFixture {
 protected:
  TransferCommands() {
    auto record = ben.as_peer("127.0.0.1:9");
    // The messages checked below carry this name, not the "Ben" under which the device is later
    // discovered, so they show that the stored record supplies it.
    record.display_name = "Ben's desktop";
    device.trust(record);
    device.dir.write("photos/a.jpg", "aaaa");
    device.dir.write("photos/b.jpg", "bb");
    // Exists on disk but holds no file, so a scan of it yields nothing to send. One schedule also
    // uses it as a local destination.
    std::filesystem::create_directories(device.dir / "empty");
  }

  std::string photos() const { return (device.dir / "photos").string(); }
  // Reads through the command rather than the state, so what the tests see has also gone through
  // the JSON encoding.
  std::vector<models::ScheduledTransfer> schedules() {
    return parsed<std::vector<models::ScheduledTransfer>>(call("get_scheduled_transfers"));
  }
  // Changes a copy of the stored record and trusts it again, which has to replace the record with
  // the same id. The peer is dereferenced unchecked, so Ben must already be trusted, as the
  // constructor sees to.
  void update_ben(const std::function<void(models::PairedDevice&)>& change) {
    auto record = *device.peer(ben_id);
    change(record);
    device.trust(record);
  }

  test_support::Device ben{"ben"};
  // Must stay declared after ben: members are initialised in declaration order, and this one reads
  // ben's identity.
  const std::string ben_id = ben.identity().device_id;
};

TEST_F(TransferCommands, PauseAndCancelReachOnlyARunningJob) {
  state::JobControl job;
  // The map gets a copy, yet the checks below read the local job. That works because the flags are
  // held through pointers, which both copies share.
  ASSERT_TRUE((*device.state)->jobs.with_write([&](auto& jobs) { jobs["job-1"] = job; }));
  const std::string running = R"({"jobId":"job-1","paused":true})";
  EXPECT_EQ(call("get_paused_transfers"), ok("[]"));
  EXPECT_EQ(call("set_transfer_paused", running), ok("null"));
  // Sent twice on purpose: the command sets the given value and does not toggle, so a repeat
  // succeeds and the job stays paused.
  EXPECT_EQ(call("set_transfer_paused", running), ok("null"));
  EXPECT_TRUE(job.paused->load());
  EXPECT_EQ(call("get_paused_transfers"), ok(R"(["job-1"])"));
  EXPECT_EQ(call("set_transfer_paused", R"({"jobId":"job-1","paused":false})"), ok("null"));
  EXPECT_FALSE(job.paused->load());
  EXPECT_EQ(call("get_paused_transfers"), ok("[]"));
  // Paused again before the cancel, so that the empty list further down shows the cancellation
  // taking the job out, not a missing pause.
  EXPECT_EQ(call("set_transfer_paused", running), ok("null"));
  EXPECT_EQ(call("cancel_transfer", R"({"jobId":"job-1"})"), ok("null"));
  EXPECT_TRUE(job.cancelled->load());
  EXPECT_EQ(call("get_paused_transfers"), ok("[]")) << "a cancelled job is ending, not paused";

  // A finished job, a receive (never registered) or a job not started yet: nothing to reach.
  ASSERT_TRUE((*device.state)->jobs.with_write([&](auto& jobs) { jobs.erase("job-1"); }));
  EXPECT_EQ(call("cancel_transfer", R"({"jobId":"job-1"})"),
            error("That transfer is no longer active"));
  EXPECT_EQ(call("set_transfer_paused", R"({"jobId":"receive-1","paused":true})"),
            error("That transfer is no longer active"));
}

TEST_F(TransferCommands, SendPathsRefusesWhatTheScheduleStoreRefusesAndQueuesNothing) {
  // The peer exists but may not be sent to, which makes the direction check reachable by the last
  // case.
  update_ben([](auto& peer) { peer.connection_mode = models::ConnectionMode::ReceiveOnly; });
  const std::string receive_only =
      "This connection is configured for receiving only. Change its direction from Connections "
      "before sending.";
  struct Case {
    std::string peer;
    std::string paths;
    Answer answer;
  };
  // The rows follow the order of the checks: files, then device, then direction. Ben is
  // receive-only in the first row too, yet the answer there is about the empty selection.
  const Case cases[] = {
      {ben_id, "[]", error("The selection contains no files")},
      {ben_id, format(R"(["{}"])", (device.dir / "empty").string()),
       error("The selection contains no files")},
      // The scan comes first: an unknown device with nothing to send is told about the files.
      {"nobody", "[]", error("The selection contains no files")},
      {"nobody", format(R"(["{}"])", photos()), error("Select a paired destination device")},
      {ben_id, format(R"(["{}"])", photos()), error(receive_only)},
  };
  for (const auto& c : cases) {
    // The paths go in unquoted as ready JSON, so each case brings its own brackets.
    EXPECT_EQ(call("send_paths", format(R"({"peerId":"{}","paths":{}})", c.peer, c.paths)),
              c.answer)
        << c.peer << " " << c.paths;
  }
  // A refusal must leave no trace: neither a stored entry nor an event that would make a window
  // reload its list.
  EXPECT_TRUE(schedules().empty());
  EXPECT_TRUE(app.events().empty());
}

// Sharing is off and Ben is disabled and offline: the send still queues, and answers at once.
TEST_F(TransferCommands, SendPathsQueuesAnEntryWhoseIdIsTheJobId) {
  update_ben([](auto& peer) { peer.enabled = false; });
  const std::string send = format(R"({"peerId":"{}","paths":["{}"]})", ben_id, photos());
  const auto result = parsed<models::TransferResult>(call("send_paths", send));
  EXPECT_TRUE(result.queued);
  EXPECT_FALSE(result.completed);
  EXPECT_EQ(result.bytes_transferred, 0u);
  EXPECT_EQ(result.files_transferred, 0u);
  EXPECT_EQ(result.reused, models::ReuseStats{});
  EXPECT_TRUE(result.renamed_files.empty());
  // The wording depends on whether the device has been seen on the network. Nothing has been
  // discovered yet, so the entry waits for it.
  EXPECT_EQ(result.message, "Waiting for Ben's desktop to come online");

  auto listed = schedules();
  ASSERT_EQ(listed.size(), 1u);
  const auto& entry = listed[0];
  EXPECT_EQ(entry.id, result.job_id);
  EXPECT_EQ(entry.kind, "Queued");
  EXPECT_EQ(entry.status, "Waiting");
  // The request named neither a policy nor a destination, so this and the next three values are
  // the defaults.
  EXPECT_EQ(entry.conflict_policy, models::ConflictPolicy::KeepBoth);
  EXPECT_EQ(entry.remote_destination_id, "default");
  EXPECT_EQ(entry.remote_destination_name, "Default receive folder");
  EXPECT_EQ(entry.remote_destination_path, std::nullopt);
  EXPECT_EQ(entry.file_count, 2u);
  // Compares the whole list, so one send must announce itself exactly once and raise nothing else.
  EXPECT_EQ(app.event_names(), std::vector<std::string>{"schedules-changed"});

  // Once the device is seen on the network, a second send of the same selection is its own job.
  ASSERT_TRUE((*device.state)->discovered_devices.with_write([&](auto& seen) {
    // Being listed here is enough to change the message; Ben's record is still disabled.
    seen[ben_id] = models::DiscoveredDevice{ben_id, "Ben", "linux", "", "", 1};
  }));
  const auto second = parsed<models::TransferResult>(call(
      "send_paths", format(R"({"peerId":"{}","paths":["{}"],"conflictPolicy":"skip-identical",)"
                           R"("destinationId":"d7","destinationName":"Projects",)"
                           R"("destinationPath":"2024/May"})",
                           ben_id, photos())));
  EXPECT_NE(second.job_id, result.job_id);
  EXPECT_EQ(second.message, "Queued for automatic retry to Ben's desktop");
  listed = schedules();
  ASSERT_EQ(listed.size(), 2u);
  // Picks the second entry by its id, so the test does not depend on the order of the list.
  const auto& chosen = listed[0].id == second.job_id ? listed[0] : listed[1];
  EXPECT_EQ(chosen.conflict_policy, models::ConflictPolicy::SkipIdentical);
  EXPECT_EQ(chosen.remote_destination_id, "d7");
  EXPECT_EQ(chosen.remote_destination_name, "Projects");
  EXPECT_EQ(chosen.remote_destination_path, "2024/May");
}

TEST_F(TransferCommands, SchedulesAreCreatedWithDefaultsAndRedirectedWhileWaiting) {
  // An hour ahead, so the time is still in the future when the command checks it.
  const std::int64_t due = state::now_unix() + 3600;
  const auto created = parsed<models::ScheduledTransfer>(
      call("create_scheduled_transfer",
           format(R"({"paths":["{}"],"peerId":"{}","dueAt":{}})", photos(), ben_id, due)));
  EXPECT_EQ(created.status, "Scheduled");
  EXPECT_EQ(created.due_at, due);
  EXPECT_EQ(created.conflict_policy, models::ConflictPolicy::KeepBoth);
  EXPECT_FALSE(created.verify_destination);
  EXPECT_EQ(created.remote_destination_id, "default");

  // A local destination takes the place of a peer here, so the entry has no peer id.
  const auto local = parsed<models::ScheduledTransfer>(
      call("create_scheduled_transfer",
           format(R"({"paths":["{}"],"destination":"{}","dueAt":{},"verifyDestination":true})",
                  photos(), (device.dir / "empty").string(), due)));
  EXPECT_TRUE(local.verify_destination);
  EXPECT_EQ(local.peer_id, std::nullopt);

  EXPECT_EQ(call("update_queued_destination",
                 format(R"({"id":"{}","destinationId":"d9","destinationName":"Archive",)"
                        R"("destinationPath":"old"})",
                        created.id)),
            ok("null"));
  for (const auto& entry : schedules()) {
    if (entry.id != created.id) continue;
    EXPECT_EQ(entry.remote_destination_id, "d9");
    EXPECT_EQ(entry.remote_destination_name, "Archive");
    EXPECT_EQ(entry.remote_destination_path, "old");
  }
  EXPECT_FALSE(call("update_queued_destination",
                    R"({"id":"nothing","destinationId":"d9","destinationName":"Archive"})")
                   .ok);
  // One second after the epoch, so long past: a due time must lie ahead.
  EXPECT_EQ(call("create_scheduled_transfer",
                 format(R"({"paths":["{}"],"peerId":"{}","dueAt":1})", photos(), ben_id)),
            error("Choose a time in the future"));
}

TEST_F(TransferCommands, HistoryIsReturnedNewestFirst) {
  EXPECT_EQ(call("get_transfer_history"), ok("[]"));
  // Added oldest first, so the expected answer is the reverse of the order of adding.
  for (const char* job : {"older", "newer"}) {
    models::TransferRecord record;
    record.record_id = format("record-{}", job);
    record.job_id = job;
    record.direction = "Sent";
    record.outcome = "Completed";
    ASSERT_TRUE(device.state->add_history(record));
  }
  const auto history = parsed<std::vector<models::TransferRecord>>(call("get_transfer_history"));
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].job_id, "newer");
  EXPECT_EQ(history[1].job_id, "older");
}

// A log of 2,500 entries read a page at a time.
TEST_F(TransferCommands, LedgerPagesHoldAtMost2000Entries) {
  // 500 more than one page holds, so a request without a limit has to be cut short.
  testing::write_ledger_log(device, "Sent", "job-7", "Photos", 2500);

  struct Case {
    std::string paging;
    std::size_t entries;
    std::string first;
  };
  // A limit of 5000 is cut to 2000, and a missing or null one gives the same page. Offset 2400
  // leaves 2500 - 2400 = 100 entries, and offset 9000 lies past the end, which gives an empty page
  // and no error.
  const Case cases[] = {
      {"", 2000, "f0.txt"},
      {R"(,"offset":null,"limit":null)", 2000, "f0.txt"},
      {R"(,"limit":5000)", 2000, "f0.txt"},
      {R"(,"offset":2400)", 100, "f2400.txt"},
      {R"(,"offset":10,"limit":3)", 3, "f10.txt"},
      {R"(,"offset":9000)", 0, ""},
  };
  for (const auto& c : cases) {
    // The paging text is spliced in right after the job id, hence the leading comma in each case
    // that has any.
    const auto view = parsed<ledger::LedgerView>(
        call("get_transfer_ledger", format(R"({"direction":"Sent","jobId":"job-7"{}})", c.paging)));
    EXPECT_EQ(view.entries.size(), c.entries) << c.paging;
    // Counts the whole log and not the page, so it stays 2500 even when the page is empty.
    EXPECT_EQ(view.total_entries, 2500u) << c.paging;
    EXPECT_EQ(view.header.source_name, "Photos");
    if (!view.entries.empty()) {
      EXPECT_EQ(view.entries.front().path, c.first) << c.paging;
    }
  }
  // The direction is matched as the record holds it.
  EXPECT_EQ(call("get_transfer_ledger", R"({"direction":"sent","jobId":"job-7"})"),
            error("No file-by-file log was kept for this transfer"));
}

TEST_F(TransferCommands, IncomingRequestsAreListedAndAnswered) {
  EXPECT_EQ(call("get_pending_incoming_transfers"), ok("[]"));
  models::IncomingTransferRequest request;
  request.id = "request-1";
  request.job_id = "job-1";
  request.peer_id = ben_id;
  request.peer_name = "Ben's desktop";
  request.status = std::string(models::request_status::Pending);
  // Placed in the persisted state directly, as a request waiting for the user's answer.
  ASSERT_TRUE((*device.state)->persisted.with_write([&](state::PersistedState& s) {
    s.incoming_transfer_requests.push_back(request);
  }));
  const auto pending =
      parsed<std::vector<models::IncomingTransferRequest>>(call("get_pending_incoming_transfers"));
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].id, "request-1");

  EXPECT_EQ(
      call("respond_to_incoming_transfer", R"({"requestId":"request-1","action":"accept-once"})"),
      ok("null"));
  // The order counts: the decision is announced before the change to the schedules.
  EXPECT_EQ(app.event_names(),
            (std::vector<std::string>{"incoming-transfer-decided", "schedules-changed"}));
  // The payload is JSON text, so the id keeps its quotes.
  EXPECT_EQ(app.events().front().payload, R"("request-1")");
  // The first answer stands: once accepted, the request is no longer pending, and a later decline
  // is refused.
  EXPECT_EQ(call("respond_to_incoming_transfer", R"({"requestId":"request-1","action":"decline"})"),
            error("That incoming transfer request is no longer pending"));
}

}  // namespace
}  // namespace halcyonbay::lib
