// Cancellation receipts on the receiving side: recording one, the bound on what peers can make
// this device keep, and stopping a receive the receipt concerns.

#include "cancellations/incoming.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>

#include "models/codec/codec.hpp"
#include "scheduler/testing/schedule_fixture.hpp"
#include "support/run_async.hpp"

namespace halcyonbay::cancellations {
namespace {

using scheduler::testing::mirror;
using scheduler::testing::ScheduleFixture;

// The figures differ from those the tests give a mirror: 900 bytes and 9 files here, 300 and 3
// there. A check can thus tell which side a value came from. No `peer_id` is set; the sender is
// known by name.
models::TransferRecord received(std::string job_id, std::string outcome, std::string peer_name) {
  models::TransferRecord record;
  record.job_id = std::move(job_id);
  record.direction = "Received";
  record.peer_name = std::move(peer_name);
  record.outcome = std::move(outcome);
  record.detail = "Received and verified · Saved to /in";
  record.finished_at = 1234;
  record.bytes_transferred = 900;
  record.files_transferred = 9;
  return record;
}

struct IncomingTest : ::testing::Test, ScheduleFixture {
  // The receipt comes from the fixture's own peer each time, so a test about another sender has to
  // give the mirror another peer id.
  Status receipt(std::string_view job_id) { return persist_incoming(state(), peer, job_id); }
};

TEST_F(IncomingTest, ARefusedIdChangesNothing) {
  put({mirror("job", peer.id, "Running")});
  const auto before = persisted();
  for (const std::string& id : {std::string(), std::string(129, 'j')}) {
    EXPECT_EQ(receipt(id).error().message, "Invalid cancellation transfer ID");
  }
  EXPECT_EQ(persisted(), before);
  // 128 characters are still accepted and 129 are not. This comes after the comparison because a
  // valid receipt is stored even when no transfer has its id.
  EXPECT_TRUE(receipt(std::string(128, 'j')));
}

TEST_F(IncomingTest, AReceiptBringsTheMirrorAndHistoryInLine) {
  struct Case {
    std::string name;
    std::string mirror_status;
    std::optional<std::string> record_outcome;  // a "Received" record already there
    bool request_declined = false;
    std::string status_after;
    std::size_t history_after;
  };
  // With no record yet, "waiting" gains one, from 0 to 1. "Finished before the receipt" has a
  // mirror that lags behind: the record says "Completed", so the mirror follows it and the history
  // stays at 1. A decline wins over the cancellation and adds no record here.
  const Case cases[] = {
      {"waiting", "Waiting", std::nullopt, false, "Cancelled", 1},
      {"running", "Running", std::nullopt, false, "Cancelled", 1},
      {"declined request", "Waiting", std::nullopt, true, "Declined", 0},
      {"declined mirror", "Declined", std::nullopt, false, "Declined", 0},
      {"completed", "Completed", "Completed", false, "Completed", 1},
      {"failed", "Failed", std::nullopt, false, "Failed", 0},
      {"finished before the receipt", "Running", "Completed", false, "Completed", 1},
      {"cancelled earlier", "Cancelled", "Cancelled", false, "Cancelled", 1},
  };
  for (const auto& c : cases) {
    // Everything the receipt touches is set anew for each case. Receipts left from the case before
    // would make this one a repeat, since each case uses the same job id.
    change([&](state::PersistedState& s) {
      auto m = mirror("job", peer.id, c.mirror_status);
      m.transferred_bytes = 300;
      m.transferred_files = 3;
      m.destination = "/in";
      s.schedules = {m};
      s.history.clear();
      if (c.record_outcome)
        s.history.push_back(received("job", *c.record_outcome, peer.display_name));
      s.incoming_transfer_requests.clear();
      models::IncomingTransferRequest request;
      request.id = "request";
      request.job_id = "job";
      request.peer_id = peer.id;
      request.status = c.request_declined ? "Declined" : "Pending";
      s.incoming_transfer_requests.push_back(request);
      s.incoming_cancellations = {};
    });
    ASSERT_TRUE(receipt("job")) << c.name;
    const auto stored = saved();
    const auto& m = stored.schedules.at(0);
    EXPECT_EQ(m.status, c.status_after) << c.name;
    EXPECT_EQ(stored.history.size(), c.history_after) << c.name;
    EXPECT_TRUE(stored.incoming_cancellations.contains(peer.id, "job")) << c.name;
    // Each case starts with one request for the job, pending or declined, and the receipt removes
    // it either way.
    EXPECT_TRUE(stored.incoming_transfer_requests.empty()) << c.name;
    if (c.name == "waiting") {
      EXPECT_EQ(m.detail,
                "Cancelled by Ben's desktop. Received files and saved partial data were left "
                "untouched.");
      const auto& record = stored.history[0];
      EXPECT_EQ(record.outcome, "Cancelled");
      EXPECT_EQ(record.direction, "Received");
      // The record takes over the 300 bytes the mirror had reached, and shares its text and finish
      // time.
      EXPECT_EQ(record.bytes_transferred, 300u);
      EXPECT_EQ(record.local_path, "/in");
      EXPECT_EQ(record.detail, m.detail);
      EXPECT_EQ(record.finished_at, *m.finished_at);
    }
    if (c.name == "declined request") {
      EXPECT_EQ(m.detail, "Declined by this device before transfer. No file payload was received.");
      // The mirror started at 300 bytes; a decline sets that back to 0.
      EXPECT_EQ(m.transferred_bytes, 0u);
    }
    if (c.name == "finished before the receipt") {
      EXPECT_EQ(m.detail, "Received and verified · Saved to /in");
      // The time 1234 and the 9 files come from the record and replace the 3 files the mirror had.
      EXPECT_EQ(m.finished_at, 1234);
      EXPECT_EQ(m.transferred_files, 9u);
    }
  }
}

TEST_F(IncomingTest, ARepeatedReceiptAddsNothing) {
  put({mirror("job", peer.id, "Running")});
  ASSERT_TRUE(receipt("job"));
  const auto once = saved();
  ASSERT_TRUE(receipt("job"));
  // Comparing the whole saved state also catches a changed finish time, which the counts below
  // would not show.
  EXPECT_EQ(saved(), once);
  EXPECT_EQ(once.history.size(), 1u);
  EXPECT_EQ(once.incoming_cancellations.size(), 1u);
}

TEST_F(IncomingTest, AReceiptReachesOnlyItsSendersMirror) {
  // Two entries carry the id of the receipt: one mirrors another sender's transfer, the other is
  // this device's own send to the peer. Neither may be cancelled, so the id alone is not enough to
  // find the mirror.
  put({mirror("job", "cleo-id", "Running"), scheduler::testing::outgoing("job", peer.id)});
  ASSERT_TRUE(receipt("job"));
  EXPECT_EQ(schedules()[0].status, "Running");
  EXPECT_EQ(schedules()[1].status, "Waiting");
  EXPECT_TRUE(persisted().history.empty());
}

TEST_F(IncomingTest, KeepsTheNewestReceiptsOfEachPairedSenderOnly) {
  change([](state::PersistedState& s) {
    s.peers.push_back(scheduler::testing::paired("cleo-id", "Cleo"));
    s.incoming_cancellations.insert({"cleo-id", "cleo-job"});
    // No peer is paired under this id, so the next receipt drops this one.
    s.incoming_cancellations.insert({"forgotten-id", "old-job"});
  });
  // The loop and "last" make `RECEIPTS_PER_PEER` + 11 receipts from one sender. The 11 oldest go,
  // "job-0" to "job-10", which leaves "job-11" first. The receipt from "cleo-id" is older than all
  // of them but counts towards its own sender, so it stays in front.
  for (std::size_t i = 0; i < RECEIPTS_PER_PEER + 10; ++i) {
    change(
        [&](state::PersistedState& s) { apply_incoming(s, peer, "job-" + std::to_string(i), 1); });
  }
  ASSERT_TRUE(receipt("last"));
  const auto keys = saved().incoming_cancellations.keys();
  ASSERT_EQ(keys.size(), RECEIPTS_PER_PEER + 1);
  EXPECT_EQ(keys.front(), (models::CancellationKey{"cleo-id", "cleo-job"}));
  EXPECT_EQ(keys[1].job_id, "job-11");
  EXPECT_EQ(keys.back().job_id, "last");
  // The file holds the same array of keys as ever.
  const std::string text = device.dir.read("data/state.json");
  EXPECT_NE(text.find("\"incoming_cancellations\": [\n    {\n      \"peer_id\": \"cleo-id\",\n"
                      "      \"job_id\": \"cleo-job\"\n    },"),
            std::string::npos);

  // Forgetting a device forgets its receipts.
  ASSERT_TRUE(state().remove_peer("cleo-id"));
  EXPECT_FALSE(persisted().incoming_cancellations.contains("cleo-id", "cleo-job"));
}

// An asio coroutine does not run until it is awaited, so `started` stays false if the guard
// refuses first. The pointers must outlive the coroutine.
asio::awaitable<Result<int>> receive_until_released(platform::async::Notify* release,
                                                    bool* started) {
  *started = true;
  co_await release->wait();
  co_return 7;
}

// The state and the id are taken by value, so they live in the coroutine frame while it is
// suspended.
asio::awaitable<Result<int>> guarded(state::KeelwayState state, std::string peer_id,
                                     platform::async::Notify* release, bool* started) {
  co_return co_await guard_incoming(std::move(state), std::move(peer_id), "job",
                                    receive_until_released(release, started));
}

// A detached coroutine has nobody to return a result to, so it is left in `outcome`, which stays
// empty until the guard ends.
asio::awaitable<void> guarded_into(state::KeelwayState state, std::string peer_id,
                                   platform::async::Notify* release, bool* started,
                                   std::optional<Result<int>>* outcome) {
  outcome->emplace(co_await guarded(std::move(state), std::move(peer_id), release, started));
}

TEST_F(IncomingTest, AGuardedReceiveRunsUntilTheSendersReceiptArrives) {
  platform::async::Notify release;
  bool started = false;

  // No receipt: the receive's own result comes back.
  release.notify_one();
  // The release was given before the receive began to wait, and it is kept until then. This run
  // uses it up, so the next receive really waits.
  auto finished =
      test_support::run_async([&] { return guarded(state(), peer.id, &release, &started); });
  ASSERT_TRUE(finished);
  EXPECT_EQ(*finished, 7);

  // A receipt while it waits stops it.
  started = false;
  asio::io_context io;
  std::optional<Result<int>> outcome;
  asio::co_spawn(io, guarded_into(state(), peer.id, &release, &started, &outcome), asio::detached);
  // `poll` runs what is ready and returns, which leaves the receive suspended for the receipt to
  // arrive; `run` would not return while it waits.
  io.poll();  // the receive starts and waits
  ASSERT_TRUE(started);
  ASSERT_TRUE(receipt("job"));
  io.run();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().message, "Transfer cancelled by sender");

  // Once cancelled, a later attempt never starts.
  started = false;
  // The receipt is still stored, so the guard refuses before the receive takes its first step.
  auto refused =
      test_support::run_async([&] { return guarded(state(), peer.id, &release, &started); });
  EXPECT_EQ(refused.error().message, "Transfer cancelled by sender");
  EXPECT_FALSE(started);
}

}  // namespace
}  // namespace halcyonbay::cancellations
