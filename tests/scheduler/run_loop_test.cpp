// The run loop's step for one entry and its classification of how the run ended, with the work
// behind the loop's seam replaced by answers chosen here; and the real local copy run by the loop.

#include "scheduler/run_loop.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/format.hpp"
#include "ledger/retention.hpp"
#include "ledger/viewer.hpp"
#include "lib/commands/bodies.hpp"
#include "lib/memory_app_handle.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "scheduler/markers.hpp"
#include "scheduler/readiness.hpp"
#include "scheduler/schedule_store.hpp"
#include "scheduler/testing/schedule_fixture.hpp"
#include "state/clock.hpp"
#include "support/run_async.hpp"
#include "transfer/receiver/receive_session.hpp"
#include "transfer/receiver/receive_slot.hpp"
#include "transfer/receiver/still_saving.hpp"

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

// A receiving device that still holds the transfer's last attempt (still saving it on a slow or
// stalled disk) refuses new ones: each refusal in a row doubles the wait, up to two minutes, and
// the wait says why and how long; any other ending waits the usual 5 seconds again.
TEST_F(RunOneTest, WaitsLongerEachTimeTheReceiverStillHoldsTheLastAttempt) {
  const std::string saving = retryable_error(transfer::RECEIVER_STILL_SAVING);
  const std::string held = retryable_error(transfer::ALREADY_RECEIVING);
  const std::string lost = std::string(RETRYABLE_MARKER) + "early eof";
  put({outgoing("job", peer.id)});
  const std::vector<std::pair<std::string, std::int64_t>> attempts = {
      {saving, 10},  {saving, 20}, {held, 40},   {saving, 80}, {saving, 120},
      {saving, 120}, {lost, 5},    {saving, 10}, {lost, 5},
  };
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    const auto& [error, delay] = attempts[i];
    answer_with(error);
    const std::int64_t before = state::now_unix();
    run(entry("job"));
    const auto waiting = entry("job");
    EXPECT_EQ(waiting.status, "Waiting") << i;
    EXPECT_EQ(waiting.detail,
              format("Waiting to reconnect to Ben's desktop. Last connection attempt: {}. Retrying "
                     "in {} seconds; keep both apps open.",
                     strip_marker_for_display(error), delay))
        << i;
    EXPECT_GE(waiting.next_attempt_at, before + delay) << i;
    EXPECT_LE(waiting.next_attempt_at, state::now_unix() + delay) << i;
  }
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

// Forgets every job and every send set aside, as a fresh process would have none.
void forget_jobs(const state::KeelwayState& s) {
  (void)s->jobs.with_write([](auto& jobs) { jobs.clear(); });
  (void)s->held_sends.with_lock([](auto& held) { held.clear(); });
}

// The user pauses a send and its attempt then ends for now: the send is set aside, paused and
// without another attempt, and the loop's step returns; meanwhile the entry (in the state file
// too, where a restart finds it running) shows it paused with what is saved. At the loop's next
// turn it goes on if the user resumed it (the next attempt, in the same run), ends if the user
// cancelled it or forgot its device, and goes back aside if the user paused it again before its
// turn came.
TEST_F(RunOneTest, APausedSendWhoseAttemptEndedIsSetAsideUntilTheUserActs) {
  struct Case {
    std::string name;
    std::function<void(const state::KeelwayState&)> act;  // what the user does meanwhile
    std::size_t attempts;
    std::string status, detail;  // an empty detail: the paused one
    std::function<void(const state::KeelwayState&)> after_pick = {};
  };
  auto job = [](const state::KeelwayState& s) { return s->jobs.snapshot()->at("job"); };
  const std::string paused =
      "Paused with 300 bytes of 1000 bytes and 3 of 10 files saved on Ben's desktop. Nothing "
      "more is sent until you resume it.";
  const std::string cancelled =
      "Cancelled while the transfer was running. Sent 300 bytes of 1000 bytes and verified 3 of "
      "10 files; completed files remain on the receiver.";
  const Case cases[] = {
      {"resumed", [&](const auto& s) { job(s).paused->store(false); }, 2, "Completed",
       "Every file was verified"},
      {"cancelled", [&](const auto& s) { job(s).cancelled->store(true); }, 1, "Cancelled",
       cancelled},
      {"device forgotten", [&](const auto& s) { ASSERT_TRUE(s.remove_peer(peer.id)); }, 1, "Failed",
       "Select a paired destination device"},
      {"resumed, then cancelled before its turn",
       [&](const auto& s) { job(s).paused->store(false); }, 1, "Cancelled", cancelled,
       [&](const auto& s) { job(s).cancelled->store(true); }},
      {"resumed, then paused again before its turn",
       [&](const auto& s) { job(s).paused->store(false); }, 1, "Running", "",
       [&](const auto& s) { job(s).paused->store(true); }},
  };
  for (const auto& c : cases) {
    device.trust(peer);
    forget_jobs(state());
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
    run(entry("job"));

    EXPECT_EQ(sent.size(), 1u) << c.name;
    const auto aside = saved().schedules.at(0);
    EXPECT_EQ(aside.status, "Running") << c.name;
    EXPECT_EQ(aside.detail, paused) << c.name;
    auto progress = progress_events();
    ASSERT_EQ(progress.size(), 1u) << c.name;
    EXPECT_EQ(progress[0].status, "Paused") << c.name;
    EXPECT_EQ(progress[0].message, paused) << c.name;
    EXPECT_EQ(progress[0].bytes_done, 300u) << c.name;
    EXPECT_TRUE(job(state()).paused->load()) << c.name;
    auto ready = next_ready(state(), state::now_unix());
    ASSERT_TRUE(ready.ok());
    EXPECT_FALSE(*ready) << c.name << ": a paused send is not ready";

    c.act(state());
    // The loop's next turn.
    settle_held_sends(events, state());
    ready = next_ready(state(), state::now_unix());
    ASSERT_TRUE(ready.ok());
    if (*ready) {
      if (c.after_pick) c.after_pick(state());
      run(**ready);
    }

    EXPECT_EQ(sent.size(), c.attempts) << c.name;
    const auto stored = saved();
    EXPECT_EQ(stored.schedules.at(0).status, c.status) << c.name;
    EXPECT_EQ(stored.schedules.at(0).detail, c.detail.empty() ? paused : c.detail) << c.name;
    EXPECT_EQ(stored.schedules.at(0).attempts, 1u) << c.name;
    if (c.status == "Running") {
      EXPECT_TRUE(stored.history.empty()) << c.name;
      EXPECT_TRUE(job(state()).paused->load()) << c.name << ": still reachable, still paused";
      ready = next_ready(state(), state::now_unix());
      ASSERT_TRUE(ready.ok());
      EXPECT_FALSE(*ready) << c.name;
    } else {
      ASSERT_EQ(stored.history.size(), 1u) << c.name;
      EXPECT_EQ(stored.history[0].outcome, c.status) << c.name;
      EXPECT_TRUE(state()->jobs.snapshot()->empty()) << c.name;
    }
  }
}

// A Cancel or a Resume that comes after the send was set aside and before the page heard that it
// is paused: no event calls the send paused afterwards, so the page never shows a send that ended
// (or goes on) as paused.
TEST_F(RunOneTest, NoPausedEventFollowsACancelOrResumeThatCameAsTheSendWasSetAside) {
  struct Row {
    std::string name;
    std::function<void(const state::JobControl&)> act;
    std::string status;  // the entry's, after the loop's next turn
  };
  const Row rows[] = {
      {"cancelled", [](const auto& job) { job.cancelled->store(true); }, "Cancelled"},
      {"resumed", [](const auto& job) { job.paused->store(false); }, "Completed"},
  };
  for (const auto& row : rows) {
    device.trust(peer);
    forget_jobs(state());
    change([&](state::PersistedState& s) {
      s.schedules = {outgoing("job", peer.id)};
      s.history.clear();
    });
    events.clear();
    sent.clear();
    services.send = [this](platform::async::Runtime&, EventSink&, state::KeelwayState s,
                           SendRequest request) {
      sent.push_back(request);
      if (sent.size() > 1) return answer(done(request.job_id));
      s->jobs.snapshot()->at(request.job_id).paused->store(true);
      return answer(fail(std::string(RETRYABLE_MARKER) + "early eof"));
    };
    // The user acts once the send is aside, at the first event after that; a cancel ends it at
    // once, as the command does.
    bool acted = false;
    events.on_emit([&](std::string_view) {
      if (acted) return;
      auto aside =
          state()->held_sends.with_lock([](auto& held) -> std::optional<state::JobControl> {
            auto found = held.find("job");
            if (found == held.end()) return std::nullopt;
            return found->second;
          });
      if (!aside || !*aside) return;
      acted = true;
      row.act(**aside);
      settle_held_sends(events, state());
    });
    run(entry("job"));
    events.on_emit(nullptr);
    ASSERT_TRUE(acted) << row.name;
    settle_held_sends(events, state());
    if (auto ready = next_ready(state(), state::now_unix()); ready.ok() && *ready) run(**ready);

    EXPECT_EQ(entry("job").status, row.status) << row.name;
    for (const auto& progress : progress_events())
      EXPECT_NE(progress.status, "Paused") << row.name;
  }
}

// A cancel or a pause that reaches the run's control while its attempt ends, after the attempt
// handed the registration back: the cancel turns every failure into the user's cancel, while a
// completed transfer stays completed; the pause sets aside only an attempt that ended for now.
TEST_F(RunOneTest, ACancelOrPauseThatComesAsTheAttemptEndsDecidesHowTheRunEnds) {
  const std::string R(RETRYABLE_MARKER), D(RECIPIENT_DECLINED_MARKER), B(PREFLIGHT_BLOCKED_PREFIX);
  struct Row {
    std::optional<std::string> error;  // none: success
    std::string cancelled, paused;     // the entry's status after each
  };
  const Row rows[] = {
      {std::nullopt, "Completed", "Completed"},  {B + "Disk full", "Cancelled", "Blocked"},
      {D + "Not now", "Cancelled", "Declined"},  {"The disk is gone", "Cancelled", "Failed"},
      {R + "early eof", "Cancelled", "Running"},
  };
  for (const auto& row : rows) {
    for (const bool cancelling : {true, false}) {
      const std::string label =
          row.error.value_or("success") + (cancelling ? " / cancel" : " / pause");
      forget_jobs(state());
      change([&](state::PersistedState& s) {
        s.schedules = {outgoing("job", peer.id)};
        s.history.clear();
      });
      services.send = [&](platform::async::Runtime&, EventSink&, state::KeelwayState s,
                          SendRequest request) {
        auto control = s->jobs.snapshot()->at(request.job_id);
        (cancelling ? control.cancelled : control.paused)->store(true);
        return answer(row.error ? Result<models::TransferResult>(fail(*row.error))
                                : Result<models::TransferResult>(done(request.job_id)));
      };
      run(entry("job"));
      EXPECT_EQ(entry("job").status, cancelling ? row.cancelled : row.paused) << label;
      const auto status = entry("job").status;
      EXPECT_EQ(persisted().history.size(), state::schedule_is_finished(status) ? 1u : 0u) << label;
      EXPECT_EQ(state()->jobs.snapshot()->contains("job"), status == "Running") << label;
    }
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

// What the loop's work did, as the loop's thread reports it to the test's.
struct LoopWork {
  std::map<std::string, int> attempts;  // by entry id, or "local copy"
  bool release_busy = false;
  mutable std::mutex mutex;

  int count(const std::string& id) const {
    std::lock_guard lock(mutex);
    auto found = attempts.find(id);
    return found == attempts.end() ? 0 : found->second;
  }
};

// A send behind the loop's seam. "job" ends for now on its first attempt, once the user has
// paused it; "busy" goes on until the test lets it end; every other send completes.
asio::awaitable<Result<models::TransferResult>> loop_send(LoopWork* work, state::KeelwayState s,
                                                          SendRequest request) {
  int attempt = 0;
  {
    std::lock_guard lock(work->mutex);
    attempt = ++work->attempts[request.job_id];
  }
  if (request.job_id == "job" && attempt == 1) {
    (void)s->jobs.with_read([&](const auto& jobs) { jobs.at("job").paused->store(true); });
    co_return fail(std::string(RETRYABLE_MARKER) + "early eof");
  }
  asio::steady_timer tick(co_await asio::this_coro::executor);
  while (request.job_id == "busy") {
    {
      std::lock_guard lock(work->mutex);
      if (work->release_busy) break;
    }
    tick.expires_after(std::chrono::milliseconds(5));
    co_await tick.async_wait(asio::use_awaitable);
  }
  co_return done(request.job_id);
}

// The loop itself, with sends and copies behind its seam and the user's commands as the page
// calls them.
struct HeldSendLoopTest : RunOneTest {
  HeldSendLoopTest() {
    EXPECT_TRUE(state()->network_safety.enable(60).ok());
    device.trust(cy);
    services.send = [this](platform::async::Runtime&, EventSink&, state::KeelwayState s,
                           SendRequest request) { return loop_send(&work, s, std::move(request)); };
    services.copy = [this](platform::async::Runtime&, EventSink&, state::KeelwayState,
                           transfer::LocalCopyOptions options) {
      {
        std::lock_guard lock(work.mutex);
        ++work.attempts["local copy"];
      }
      return answer(done(options.job_id));
    };
  }

  void start_loop() { runtime.spawn(run_loop(runtime, events, state(), services)); }
  lib::CommandContext context() { return {state(), &app, &runtime}; }

  // Waits until `done` holds, looking again every few milliseconds.
  template <class F>
  bool eventually(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  bool has_status(std::string_view id, std::string_view status) const {
    for (const auto& e : schedules())
      if (e.id == id) return e.status == status;
    return false;
  }
  // The paused send, first due, is set aside after its first attempt.
  models::ScheduledTransfer paused_send() {
    auto job = outgoing("job", peer.id);
    job.due_at = job.next_attempt_at = testing::kLongAgo - 60;
    job.transferred_bytes = 300;
    job.transferred_files = 3;
    return job;
  }
  bool set_aside() const {
    return work.count("job") == 1 && has_status("job", "Running") &&
           entry("job").detail.starts_with("Paused with 300 bytes");
  }
  std::vector<std::string> outcomes_of(std::string_view id) const {
    std::vector<std::string> out;
    for (const auto& record : persisted().history)
      if (record.job_id == id) out.push_back(record.outcome);
    return out;
  }

  models::PairedDevice cy = testing::paired("cy-id", "Cy's laptop");
  LoopWork work;
  lib::MemoryAppHandle app;
};

// The probe and its neighbours: while a paused send waits aside, a send to another
// device, a scheduled send, a queued send to the same device and scheduled local copies run,
// with sharing on and off; the paused send goes on, and only then, after Resume.
TEST_F(HeldSendLoopTest, WhileAPausedSendWaitsAsideEveryOtherDueEntryRunsUntilResume) {
  auto queued = outgoing("queued", peer.id);
  queued.kind = "Queued";
  auto local = outgoing("local", std::nullopt);
  local.destination = "/backups";
  put({paused_send(), outgoing("to-cy", cy.id), outgoing("scheduled", peer.id), queued, local});
  start_loop();

  ASSERT_TRUE(eventually([&] {
    return has_status("to-cy", "Completed") && has_status("scheduled", "Completed") &&
           has_status("queued", "Completed") && has_status("local", "Completed");
  }));
  EXPECT_TRUE(set_aside());
  EXPECT_EQ(saved().schedules.at(0).status, "Running") << "a restart resumes it";

  // Sharing ends; a copy due a moment later runs all the same.
  state()->network_safety.disable("Sharing is off in this test");
  auto later = outgoing("later", std::nullopt);
  later.destination = "/backups";
  put({later});
  ASSERT_TRUE(state().persist());
  ASSERT_TRUE(eventually([&] { return has_status("later", "Completed"); }));
  EXPECT_TRUE(set_aside());
  EXPECT_EQ(lib::commands::get_paused_transfers(context()).value(),
            std::vector<std::string>{"job"});

  ASSERT_TRUE(state()->network_safety.enable(60).ok());
  ASSERT_TRUE(lib::commands::set_transfer_paused(context(), "job", false));
  // Its record is the finish's last step.
  ASSERT_TRUE(eventually([&] { return !outcomes_of("job").empty(); }));
  EXPECT_TRUE(has_status("job", "Completed"));
  EXPECT_EQ(work.count("job"), 2);
  EXPECT_EQ(entry("job").attempts, 1u) << "one run, resumed";
  EXPECT_EQ(outcomes_of("job"), std::vector<std::string>{"Completed"});
  EXPECT_TRUE(lib::commands::get_paused_transfers(context()).value().empty());
}

enum class UserEnds { cancels, forgets_the_device };

struct HeldSendEndsTest : HeldSendLoopTest, ::testing::WithParamInterface<UserEnds> {};

// Cancel and forgetting the device end a send waiting aside at once, as its run would end, also
// while the loop is busy with another entry.
TEST_P(HeldSendEndsTest, AtOnceWhileAnotherEntryRuns) {
  const bool cancelling = GetParam() == UserEnds::cancels;
  put({paused_send(), outgoing("busy", cy.id)});
  start_loop();
  ASSERT_TRUE(eventually([&] { return set_aside() && work.count("busy") == 1; }));

  if (cancelling) {
    ASSERT_TRUE(lib::commands::cancel_transfer(context(), "job"));
  } else {
    ASSERT_TRUE(lib::commands::forget_device(context(), peer.id));
  }
  const std::string status = cancelling ? "Cancelled" : "Failed";
  EXPECT_TRUE(has_status("job", status));
  EXPECT_EQ(entry("job").detail,
            cancelling ? "Cancelled while the transfer was running. Sent 300 bytes of 1000 bytes "
                         "and verified 3 of 10 files; completed files remain on the receiver."
                       : "Select a paired destination device");
  EXPECT_EQ(outcomes_of("job"), std::vector<std::string>{status});
  EXPECT_TRUE(has_status("busy", "Running")) << "it ended while another ran";
  auto refused = lib::commands::cancel_transfer(context(), "job");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "That transfer is no longer active");

  {
    std::lock_guard lock(work.mutex);
    work.release_busy = true;
  }
  ASSERT_TRUE(eventually([&] { return has_status("busy", "Completed"); }));
  EXPECT_EQ(work.count("job"), 1);
  EXPECT_EQ(outcomes_of("job").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(User, HeldSendEndsTest,
                         ::testing::Values(UserEnds::cancels, UserEnds::forgets_the_device),
                         [](const auto& info) {
                           return info.param == UserEnds::cancels ? "Cancels" : "ForgetsTheDevice";
                         });

// An identity reset empties the schedules: the send waiting aside goes with them, and what is
// queued afterwards runs.
TEST_F(HeldSendLoopTest, AnIdentityResetLetsGoOfASendWaitingAside) {
  put({paused_send()});
  start_loop();
  ASSERT_TRUE(eventually([&] { return set_aside(); }));
  state()->network_safety.disable("Sharing is off in this test");
  ASSERT_TRUE(lib::commands::reset_device_identity(context(), "RESET"));

  EXPECT_TRUE(schedules().empty());
  auto copy = outgoing("copy", std::nullopt);
  copy.destination = "/backups";
  put({copy});
  ASSERT_TRUE(state().persist());
  ASSERT_TRUE(eventually([&] { return has_status("copy", "Completed"); }));
  EXPECT_EQ(work.count("job"), 1);
  auto refused = lib::commands::cancel_transfer(context(), "job");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "That transfer is no longer active");
  EXPECT_TRUE(lib::commands::get_paused_transfers(context()).value().empty());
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

// Cancels the job as its copy phase begins, as the cancel command would: the copy has its ledger
// by then. The cancel is set on the job's own thread, before the copy goes on.
class CancelAsCopyingBegins final : public EventSink {
 public:
  CancelAsCopyingBegins(EventSink& events, state::KeelwayState state)
      : events_(events), state_(std::move(state)) {}
  Status emit(std::string_view event, std::string payload) override {
    auto progress = models::codec::from_json<models::TransferProgress>(payload);
    if (event == models::event_name::TransferProgress && progress &&
        progress->status == "Transferring") {
      (void)state_->jobs.with_read([&](const auto& jobs) {
        if (auto it = jobs.find(progress->job_id); it != jobs.end())
          it->second.cancelled->store(true);
      });
    }
    return events_.emit(event, std::move(payload));
  }

 private:
  EventSink& events_;
  state::KeelwayState state_;
};

asio::awaitable<Result<models::TransferResult>> copy_then_cancel(
    platform::async::Runtime* runtime, EventSink* events, state::KeelwayState state,
    transfer::LocalCopyOptions options) {
  CancelAsCopyingBegins cancelling(*events, state);
  co_return co_await transfer::copy_paths_locally_with_options(*runtime, cancelling,
                                                               std::move(state), std::move(options));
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
