// The run loop's step for one entry and its classification of how the run ended, with the work
// behind the loop's seam replaced by answers chosen here; and the real local copy run by the loop.

#include "scheduler/run_loop.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <atomic>
#include <functional>

#include "common/format.hpp"
#include "ledger/retention.hpp"
#include "ledger/viewer.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "scheduler/markers.hpp"
#include "scheduler/schedule_store.hpp"
#include "scheduler/testing/schedule_fixture.hpp"
#include "state/clock.hpp"
#include "support/run_async.hpp"
#include "transfer/receiver/receive_slot.hpp"

namespace halcyonbay::scheduler {
namespace {

using testing::outgoing;
using testing::ScheduleFixture;

asio::awaitable<Result<models::TransferResult>> answer(Result<models::TransferResult> result) {
  co_return result;
}

models::TransferResult done(std::string job_id) {
  models::TransferResult result;
  result.job_id = std::move(job_id);
  result.completed = true;
  result.bytes_transferred = 1000;
  result.files_transferred = 10;
  result.message = "Every file was verified";
  return result;
}

struct RunOneTest : ::testing::Test, ScheduleFixture {
  RunOneTest() {
    services.send = [this](platform::async::Runtime&, EventSink&, state::KeelwayState,
                           SendRequest request) {
      sent.push_back(request);
      return answer(outcome ? Result<models::TransferResult>(done(request.job_id))
                            : Result<models::TransferResult>(fail(*outcome_error)));
    };
    services.copy = [this](platform::async::Runtime&, EventSink&, state::KeelwayState,
                           transfer::LocalCopyOptions options) {
      copied.push_back(options);
      return answer(outcome ? Result<models::TransferResult>(done(options.job_id))
                            : Result<models::TransferResult>(fail(*outcome_error)));
    };
  }

  void answer_with(std::optional<std::string> error) {
    outcome = !error;
    outcome_error = std::move(error);
  }
  void run(const models::ScheduledTransfer& entry) {
    test_support::run_async([&]() { return run_one(runtime, events, state(), services, entry); });
  }
  std::vector<models::TransferProgress> progress_events() const {
    std::vector<models::TransferProgress> out;
    for (const auto& e : events.events())
      if (e.name == "transfer-progress")
        out.push_back(*models::codec::from_json<models::TransferProgress>(e.payload));
    return out;
  }

  platform::async::Runtime runtime{platform::async::Runtime::Options{1, 2}};
  RunServices services;
  bool outcome = true;
  std::optional<std::string> outcome_error;
  std::vector<SendRequest> sent;
  std::vector<transfer::LocalCopyOptions> copied;
};

TEST_F(RunOneTest, ClassifiesEveryWayARunEnds) {
  const std::string R(RETRYABLE_MARKER), D(RECIPIENT_DECLINED_MARKER), B(PREFLIGHT_BLOCKED_PREFIX),
      off(SHARING_OFF_MESSAGE);
  struct Row {
    std::string name;
    std::optional<std::string> error;  // none: success
    // What a device entry and a local-folder entry become: status, detail (empty: not checked),
    // the outcome of the one history record (empty: none), the progress event's status.
    struct Expect {
      std::string status, detail, history, progress;
    } device, local;
  };
  const std::string wait_text =
      "Waiting to reconnect to Ben's desktop. Last connection attempt: early eof. Retrying in 5 "
      "seconds; keep both apps open.";
  // Nothing answers at the device's address and no discovery offers another.
  const std::string lost_route_text =
      "Waiting to reconnect to Ben's desktop. Last connection attempt: Could not reach Ben's "
      "desktop at 192.0.2.1:4000: Connection refused. Retrying in 5 seconds; keep both apps "
      "open. If Ben's desktop has sharing on and this goes on, pair again with a connection "
      "code, by the address Ben's desktop shows.";
  const Row rows[] = {
      {"success",
       std::nullopt,
       {"Completed", "Every file was verified", "Completed", ""},
       {"Completed", "Every file was verified", "Completed", ""}},
      {"blocked",
       B + "Disk full",
       {"Blocked", B + "Disk full", "", "Blocked"},
       {"Blocked", B + "Disk full", "", "Blocked"}},
      {"declined",
       D + "Not now",
       {"Declined", "Not now. No file payload was sent.", "Declined", "Declined"},
       {"Declined", "Not now. No file payload was sent.", "Declined", "Declined"}},
      {"cancelled",
       "Transfer cancelled",
       {"Cancelled", "", "Cancelled", ""},
       {"Cancelled", "", "Cancelled", ""}},
      {"longer text",
       "Transfer cancelled by the receiving device",
       {"Failed", "Transfer cancelled by the receiving device", "Failed", ""},
       {"Failed", "Transfer cancelled by the receiving device", "Failed", ""}},
      {"retryable",
       R + "early eof",
       {"Waiting", wait_text, "", "Waiting"},
       {"Failed", R + "early eof", "Failed", ""}},
      {"unreachable",
       R + "Could not reach Ben's desktop at 192.0.2.1:4000: Connection refused",
       {"Waiting", lost_route_text, "", "Waiting"},
       {"Failed", R + "Could not reach Ben's desktop at 192.0.2.1:4000: Connection refused",
        "Failed", ""}},
      {"sharing off", off, {"Waiting", off, "", "Waiting"}, {"Failed", off, "Failed", ""}},
      {"other",
       "The disk is gone",
       {"Failed", "The disk is gone", "Failed", ""},
       {"Failed", "The disk is gone", "Failed", ""}},
  };
  for (const auto& row : rows) {
    for (const bool device_entry : {true, false}) {
      const auto& expect = device_entry ? row.device : row.local;
      const std::string label = row.name + (device_entry ? " / device" : " / local");
      auto entry = outgoing("job", device_entry ? std::optional(peer.id) : std::nullopt);
      if (!device_entry) entry.destination = (device.dir / "out").string();
      change([&](state::PersistedState& s) {
        s.schedules = {entry};
        s.history.clear();
      });
      events.clear();
      copied.clear();
      answer_with(row.error);
      const std::int64_t before = state::now_unix();
      run(entry);

      const auto stored = saved();
      const auto& e = stored.schedules.at(0);
      EXPECT_EQ(e.status, expect.status) << label;
      if (!expect.detail.empty()) {
        EXPECT_EQ(e.detail, expect.detail) << label;
      }
      EXPECT_EQ(e.attempts, 1u) << label;
      // A local copy's record, events and finish name the job its ledger was written under.
      const std::string job_id = device_entry ? "job" : copied.at(0).job_id;
      if (expect.history.empty()) {
        EXPECT_TRUE(stored.history.empty()) << label;
      } else {
        ASSERT_EQ(stored.history.size(), 1u) << label;
        EXPECT_EQ(stored.history[0].outcome, expect.history) << label;
        EXPECT_EQ(stored.history[0].job_id, job_id) << label;
        EXPECT_EQ(stored.history[0].direction, device_entry ? "Sent" : "Local") << label;
      }
      const auto progress = progress_events();
      if (expect.progress.empty()) {
        EXPECT_TRUE(progress.empty()) << label;
      } else {
        ASSERT_EQ(progress.size(), 1u) << label;
        EXPECT_EQ(progress[0].status, expect.progress) << label;
        if (expect.progress == "Blocked") {
          EXPECT_EQ(progress[0].job_id, job_id) << label;
          EXPECT_EQ(progress[0].message, *row.error) << label;
        }
      }
      if (expect.status == "Waiting") {
        EXPECT_GE(e.next_attempt_at, before + 5) << label;
        EXPECT_LE(e.next_attempt_at, state::now_unix() + 5) << label;
      }
    }
  }
}

// Discovery finds a device wherever it listens now, so a dial that failed is only a wait.
TEST_F(RunOneTest, ADeviceDiscoveryFindsGetsNoAdviceToPairAgain) {
  const auto entry = outgoing("job", peer.id);
  put({entry});
  (void)state()->discovered_devices.with_write(
      [&](auto& devices) { devices[peer.id] = models::DiscoveredDevice{}; });
  answer_with(std::string(RETRYABLE_MARKER) +
              "Could not reach Ben's desktop at 192.0.2.1:4000: Connection refused");
  run(entry);
  EXPECT_EQ(saved().schedules.at(0).detail,
            "Waiting to reconnect to Ben's desktop. Last connection attempt: Could not reach "
            "Ben's desktop at 192.0.2.1:4000: Connection refused. Retrying in 5 seconds; keep "
            "both apps open.");
}

// A receiving device that keeps turning a transfer away for room: after a few attempts in a row
// the wait says so, and stays a wait; any other ending starts the count again.
TEST_F(RunOneTest, SaysSoWhenTheReceiverKeepsTurningTheTransferAwayForRoom) {
  const std::string full = retryable_error(transfer::RECEIVER_FULL);
  auto told = [](int times) {
    return format(
        "Ben's desktop turned this transfer away {} times in a row: it is busy receiving other "
        "transfers and has no room for this one yet. Retrying every 5 seconds; it starts once "
        "Ben's desktop has room.",
        times);
  };
  const std::string once = format(
      "Waiting to reconnect to Ben's desktop. Last connection attempt: {}. Retrying in 5 "
      "seconds; keep both apps open.",
      transfer::RECEIVER_FULL);
  put({outgoing("job", peer.id)});
  const std::vector<std::pair<std::string, std::string>> attempts = {
      {full, once},
      {full, once},
      {full, told(3)},
      {retryable_error(transfer::RECEIVER_BUSY), told(4)},
      {std::string(RETRYABLE_MARKER) + "early eof",
       "Waiting to reconnect to Ben's desktop. Last connection attempt: early eof. Retrying in 5 "
       "seconds; keep both apps open."},
      {full, once},
  };
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    answer_with(attempts[i].first);
    run(entry("job"));
    EXPECT_EQ(entry("job").status, "Waiting") << i;
    EXPECT_EQ(entry("job").detail, attempts[i].second) << i;
  }
  EXPECT_EQ(progress_events().back().message, once);
}

TEST_F(RunOneTest, HandsEachEntryItsWork) {
  auto queued = outgoing("queued", peer.id);
  queued.kind = "Queued";
  auto local = outgoing("local", std::nullopt);
  local.destination = "/backups";
  local.verify_destination = true;
  local.conflict_policy = models::ConflictPolicy::SkipIdentical;
  put({queued, outgoing("scheduled", peer.id), local, outgoing("nowhere", std::nullopt)});

  for (const char* id : {"queued", "scheduled", "local", "nowhere"})
    run(entry(id));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].job_id, "queued");
  EXPECT_EQ(sent[0].schedule_id, "queued");
  EXPECT_FALSE(sent[0].scheduled);
  EXPECT_EQ(sent[0].paths, queued.paths);
  EXPECT_TRUE(sent[1].scheduled);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0].destination, "/backups");
  EXPECT_TRUE(copied[0].verify_destination);
  EXPECT_EQ(copied[0].conflict_policy, models::ConflictPolicy::SkipIdentical);
  EXPECT_TRUE(copied[0].scheduled);
  EXPECT_FALSE(copied[0].record_history);
  EXPECT_EQ(copied[0].job_id.size(), 36u);
  EXPECT_EQ(entry("nowhere").status, "Failed");
  EXPECT_EQ(entry("nowhere").detail, "Scheduled destination is missing");
}

TEST_F(RunOneTest, ASendToAReceiveOnlyOrMissingDeviceIsBlockedBeforeItStarts) {
  change([](state::PersistedState& s) {
    s.peers[0].connection_mode = models::ConnectionMode::ReceiveOnly;
  });
  put({outgoing("receive-only", peer.id), outgoing("missing", "gone-id")});
  for (const char* id : {"receive-only", "missing"}) {
    run(entry(id));
    EXPECT_EQ(entry(id).status, "Blocked");
    EXPECT_EQ(entry(id).detail,
              "Pre-transfer checks need attention: This connection is configured for receiving "
              "only. Change its direction from Connections before sending.");
  }
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(progress_events().back().status, "Blocked");
}

// The user pauses a send and its attempt then ends for now: the run holds it, paused and without
// another attempt, until the user resumes it (the next attempt goes on), cancels it or forgets its
// device; meanwhile the entry shows it paused with what is saved.
TEST_F(RunOneTest, APausedSendWhoseAttemptEndedWaitsForTheUser) {
  struct Case {
    std::string name;
    std::function<void(const state::KeelwayState&)> act;  // what the user does meanwhile
    std::size_t attempts;
    std::string status, detail;
  };
  auto job = [](const state::KeelwayState& s) { return s->jobs.snapshot()->at("job"); };
  const Case cases[] = {
      {"resumed", [&](const auto& s) { job(s).paused->store(false); }, 2, "Completed",
       "Every file was verified"},
      {"cancelled", [&](const auto& s) { job(s).cancelled->store(true); }, 1, "Cancelled",
       "Cancelled while the transfer was running. Sent 300 bytes of 1000 bytes and verified 3 of "
       "10 files; completed files remain on the receiver."},
      {"device forgotten", [&](const auto& s) { ASSERT_TRUE(s.remove_peer(peer.id)); }, 1, "Failed",
       "Select a paired destination device"},
  };
  const std::string paused =
      "Paused with 300 bytes of 1000 bytes and 3 of 10 files saved on Ben's desktop. Nothing "
      "more is sent until you resume it.";
  for (const auto& c : cases) {
    device.trust(peer);
    auto picked = outgoing("job", peer.id);
    picked.transferred_bytes = 300;
    picked.transferred_files = 3;
    change([&](state::PersistedState& s) {
      s.schedules = {picked};
      s.history.clear();
    });
    events.clear();
    sent.clear();
    // The first attempt ends for now once the user has paused the send.
    services.send = [this](platform::async::Runtime&, EventSink&, state::KeelwayState s,
                           SendRequest request) {
      sent.push_back(request);
      if (sent.size() > 1) return answer(done(request.job_id));
      auto jobs = s->jobs.snapshot();
      if (auto run = jobs->find(request.job_id); run != jobs->end())
        run->second.paused->store(true);
      return answer(fail(std::string(RETRYABLE_MARKER) + "early eof"));
    };
    std::vector<models::ScheduledTransfer> while_held;
    events.on_emit_payload([&](std::string_view name, const std::string& payload) {
      if (name != "transfer-progress") return;
      auto progress = models::codec::from_json<models::TransferProgress>(payload);
      if (!progress || progress->status != "Paused") return;
      EXPECT_EQ(progress->message, paused) << c.name;
      EXPECT_EQ(progress->bytes_done, 300u) << c.name;
      while_held.push_back(entry("job"));
      c.act(state());
    });
    run(entry("job"));
    events.on_emit_payload({});

    EXPECT_EQ(sent.size(), c.attempts) << c.name;
    ASSERT_EQ(while_held.size(), 1u) << c.name;
    EXPECT_EQ(while_held[0].status, "Running") << c.name;
    EXPECT_EQ(while_held[0].detail, paused) << c.name;
    const auto stored = saved();
    EXPECT_EQ(stored.schedules.at(0).status, c.status) << c.name;
    EXPECT_EQ(stored.schedules.at(0).detail, c.detail) << c.name;
    EXPECT_EQ(stored.schedules.at(0).attempts, 1u) << c.name;
    ASSERT_EQ(stored.history.size(), 1u) << c.name;
    EXPECT_EQ(stored.history[0].outcome, c.status) << c.name;
    EXPECT_TRUE(state()->jobs.snapshot()->empty()) << c.name;
  }
}

TEST_F(RunOneTest, AnEntryCancelledAfterThePickIsNotRun) {
  auto picked = outgoing("job", peer.id);
  put({picked});
  ASSERT_TRUE(cancel(events, state(), "job"));
  run(picked);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(entry("job").status, "Cancelled");
  EXPECT_EQ(persisted().history.size(), 1u);
}

// The real local copy, run by the loop's step: one history record per run, under the job id of
// the copy's ledger, whichever way the run ends.
struct ScheduledCopyTest : RunOneTest {
  ScheduledCopyTest() {
    services = RunServices::standard();
    for (int i = 0; i < 200; ++i)
      device.dir.write(format("src/photos/{}.jpg", i), std::string(100, 'x'));
  }
  models::ScheduledTransfer local_entry() {
    auto entry = outgoing("job", std::nullopt);
    entry.paths = {(device.dir / "src/photos").string()};
    entry.destination = (device.dir / "out").string();
    entry.file_count = 200;
    entry.total_bytes = 20'000;
    put({entry});
    return entry;
  }
  void expect_one_record_whose_ledger_opens(std::string_view outcome) {
    const auto stored = saved();
    ASSERT_EQ(stored.history.size(), 1u);
    const auto& record = stored.history[0];
    EXPECT_EQ(record.outcome, outcome);
    EXPECT_EQ(record.direction, "Local");
    EXPECT_NE(record.job_id, "job");
    ledger::retain_live_ledgers(state());
    auto view = ledger::read(state(), "Local", record.job_id, 0, 10);
    ASSERT_TRUE(view) << view.error().message;
    ASSERT_TRUE(view->trailer);
    EXPECT_EQ(view->trailer->outcome, outcome);
  }
};

TEST_F(ScheduledCopyTest, ACompletedCopyLeavesOneRecord) {
  run(local_entry());
  EXPECT_EQ(entry("job").status, "Completed");
  EXPECT_EQ(entry("job").transferred_files, 200u);
  expect_one_record_whose_ledger_opens("Completed");
}

asio::awaitable<Result<models::TransferResult>> copy_then_cancel(
    platform::async::Runtime* runtime, EventSink* events, state::KeelwayState state,
    transfer::LocalCopyOptions options) {
  // Cancels the job as soon as it is registered, as the cancel command would.
  auto cancel_when_registered = [](state::KeelwayState s,
                                   std::string job_id) -> asio::awaitable<void> {
    asio::steady_timer tick(co_await asio::this_coro::executor);
    for (;;) {
      auto control = s->jobs.with_read([&](const auto& jobs) -> std::optional<state::JobControl> {
        auto it = jobs.find(job_id);
        if (it == jobs.end()) return std::nullopt;
        return it->second;
      });
      if (control && *control) {
        (*control)->cancelled->store(true);
        co_return;
      }
      tick.expires_after(std::chrono::milliseconds(1));
      co_await tick.async_wait(asio::use_awaitable);
    }
  };
  runtime->spawn(cancel_when_registered(state, options.job_id));
  co_return co_await transfer::copy_paths_locally_with_options(*runtime, *events, std::move(state),
                                                               std::move(options));
}

TEST_F(ScheduledCopyTest, ACancelledCopyLeavesOneRecordWhoseLedgerOpens) {
  services.copy = [](platform::async::Runtime& runtime, EventSink& events, state::KeelwayState s,
                     transfer::LocalCopyOptions options) {
    return copy_then_cancel(&runtime, &events, std::move(s), std::move(options));
  };
  run(local_entry());
  EXPECT_EQ(entry("job").status, "Cancelled");
  expect_one_record_whose_ledger_opens("Cancelled");
}

}  // namespace
}  // namespace halcyonbay::scheduler
