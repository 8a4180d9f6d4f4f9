// The run loop as the application starts it: two devices with sharing on over loopback, several
// sends and scheduled local copies run strictly one at a time, and a restart in the middle of a
// run. The sends go through a recording stand-in for the sender; everything else is real.

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <mutex>

#include "common/version.hpp"
#include "ledger/viewer.hpp"
#include "ledger/writer.hpp"
#include "scheduler/run_loop.hpp"
#include "scheduler/testing/schedule_fixture.hpp"
#include "scheduler/testing/sharing_devices.hpp"
#include "state/clock.hpp"

namespace halcyonbay::scheduler {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::outgoing;

struct Interval {
  std::string job_id;
  Clock::time_point begin, end;
};

class Timeline {
 public:
  void add(Interval interval) {
    std::lock_guard lock(mutex_);
    intervals_.push_back(std::move(interval));
  }
  std::vector<Interval> intervals() const {
    std::lock_guard lock(mutex_);
    return intervals_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Interval> intervals_;
};

// Stands in for the sender: takes a little while, writes a ledger as a send does and succeeds.
asio::awaitable<Result<models::TransferResult>> device_send(platform::async::Runtime&, EventSink&,
                                                            state::KeelwayState state,
                                                            SendRequest request) {
  asio::steady_timer pause(co_await asio::this_coro::executor, 30ms);
  co_await pause.async_wait(asio::use_awaitable);
  ledger::LedgerHeader header;
  header.job_id = request.job_id;
  header.direction = "Sent";
  header.source_name = "photos";
  header.started_at = state::now_unix();
  header.app_version = std::string(version());
  auto writer = ledger::LedgerWriter::open_with(state, header, false);
  (void)std::move(writer).finish("Completed", false);
  models::TransferResult result;
  result.job_id = request.job_id;
  result.completed = true;
  result.message = "Sent and verified";
  co_return result;
}

// The device send every test here uses. Once the receiver is part of the build, the demonstration
// below runs against the real sender with this one line changed to: RunServices::standard().send
const SendWork kDeviceSend = device_send;

asio::awaitable<Result<models::TransferResult>> timed_send(Timeline* timeline,
                                                           platform::async::Runtime* runtime,
                                                           EventSink* events,
                                                           state::KeelwayState state,
                                                           SendRequest request) {
  const auto begin = Clock::now();
  const std::string job_id = request.job_id;
  auto result = co_await kDeviceSend(*runtime, *events, std::move(state), std::move(request));
  timeline->add({job_id, begin, Clock::now()});
  co_return result;
}

asio::awaitable<Result<models::TransferResult>> timed_copy(Timeline* timeline,
                                                           platform::async::Runtime* runtime,
                                                           EventSink* events,
                                                           state::KeelwayState state,
                                                           transfer::LocalCopyOptions options) {
  const auto begin = Clock::now();
  const std::string job_id = options.job_id;
  auto result = co_await transfer::copy_paths_locally_with_options(*runtime, *events,
                                                                   std::move(state), options);
  timeline->add({job_id, begin, Clock::now()});
  co_return result;
}

// The loop's own work, each run's interval recorded.
RunServices recorded_services(Timeline& timeline) {
  RunServices services = RunServices::standard();
  services.send = [&timeline](platform::async::Runtime& runtime, EventSink& events,
                              state::KeelwayState state, SendRequest request) {
    return timed_send(&timeline, &runtime, &events, std::move(state), std::move(request));
  };
  services.copy = [&timeline](platform::async::Runtime& runtime, EventSink& events,
                              state::KeelwayState state, transfer::LocalCopyOptions options) {
    return timed_copy(&timeline, &runtime, &events, std::move(state), std::move(options));
  };
  return services;
}

TEST(ScheduleLoop, RunsSendsAndLocalCopiesStrictlyOneAtATimeByDueTimeThenCreation) {
  testing::SharingDevices pair;
  pair.share();
  auto& ana = pair.ana;
  ana.device.dir.write("src/photos/a.jpg", "12345");
  ana.device.dir.write("src/photos/b.jpg", "678");
  const std::string photos = (ana.device.dir / "src/photos").string();

  const std::int64_t now = state::now_unix();
  auto send = [&](std::string id, std::int64_t due) {
    auto e = outgoing(std::move(id), pair.ben_id());
    e.kind = "Queued";
    e.paths = {photos};
    e.due_at = e.next_attempt_at = due;
    return e;
  };
  auto copy = [&](std::string id, std::int64_t due) {
    auto e = outgoing(std::move(id), std::nullopt, "Scheduled");
    e.paths = {photos};
    e.destination = (ana.device.dir / ("out/" + e.id)).string();
    e.due_at = e.next_attempt_at = due;
    return e;
  };
  // Listed out of order: the loop goes by due time, then by place in the list.
  const std::vector<models::ScheduledTransfer> entries = {
      send("send-3", now - 10), copy("copy-1", now - 40), send("send-2", now - 40),
      copy("copy-2", now - 20), send("send-1", now - 50)};
  (void)ana.state()->persisted.with_write([&](state::PersistedState& s) { s.schedules = entries; });

  Timeline timeline;
  start(pair.runtime, ana.events, ana.state(), recorded_services(timeline));
  // Each run's record is added last, after its entry finished.
  ASSERT_TRUE(ana.events.wait_until([&] { return ana.persisted().history.size() == 5; }));

  const auto runs = timeline.intervals();
  ASSERT_EQ(runs.size(), 5u);
  for (std::size_t i = 1; i < runs.size(); ++i) {
    EXPECT_LE(runs[i - 1].end, runs[i].begin) << "run " << i << " overlaps the one before";
  }
  const auto persisted = ana.persisted();
  auto entry_of_job = [&](const std::string& job_id) -> std::string {
    for (const auto& record : persisted.history)
      if (record.job_id == job_id) return record.source_name + ":" + record.direction;
    return "no record for " + job_id;
  };
  std::vector<std::string> order;
  for (const auto& run : runs)
    order.push_back(run.job_id);
  // Copies run under job ids of their own; the first and third runs are sends.
  EXPECT_EQ(order[0], "send-1");
  EXPECT_EQ(order[2], "send-2");
  EXPECT_EQ(order[4], "send-3");
  EXPECT_EQ(entry_of_job(order[1]), "photos:Local");
  EXPECT_EQ(entry_of_job(order[3]), "photos:Local");

  ASSERT_EQ(persisted.history.size(), 5u);
  for (const auto& record : persisted.history) {
    EXPECT_EQ(record.outcome, "Completed") << record.job_id;
    auto view = ledger::read(ana.state(), record.direction, record.job_id, 0, 10);
    EXPECT_TRUE(view) << record.job_id << ": " << view.error().message;
  }
  for (const auto& e : persisted.schedules)
    EXPECT_EQ(e.status, "Completed") << e.id;
}

TEST(ScheduleLoop, AfterARestartMidRunTheEntryWaitsAndRunsAgain) {
  testing::ScheduleFixture before;
  auto running = outgoing("job", before.peer.id, "Running");
  running.transferred_bytes = 2048;
  running.attempts = 1;
  before.put({running, testing::mirror("incoming", before.peer.id, "Running")});
  before.change([&](state::PersistedState& s) {
    s.incoming_cancellations.insert({before.peer.id, "old-job"});
    s.acknowledged_cancellations.insert({before.peer.id, "sent-job"});
  });
  ASSERT_TRUE(before.state().persist());

  // The process ends here; the next one loads the same folder, with sharing off at first.
  auto reloaded = state::KeelwayState::load(before.device.dir / "data",
                                            before.device.dir / "Received", before.device.store);
  ASSERT_TRUE(reloaded);
  const state::KeelwayState& state = *reloaded;
  auto entry = [&](std::size_t i) { return state->persisted.snapshot()->schedules.at(i); };
  testing::WaitableEvents events;
  Timeline timeline;
  platform::async::Runtime runtime{platform::async::Runtime::Options{1, 2}};
  start(runtime, events, state, recorded_services(timeline));

  // The recovery is saved before it is announced.
  ASSERT_TRUE(events.wait_until([&] { return !events.recorded.events().empty(); }));
  EXPECT_EQ(events.recorded.names().front(), "schedules-changed");
  EXPECT_EQ(entry(0).detail, "Halcyonbay restarted; 2.0 KB is saved and will resume automatically");
  EXPECT_EQ(entry(1).status, "Waiting");
  EXPECT_EQ(entry(1).detail, "Halcyonbay restarted; this transfer will reconnect automatically");
  const auto saved =
      *models::codec::from_json<state::PersistedState>(before.device.dir.read("data/state.json"));
  EXPECT_EQ(saved.schedules[0].status, "Waiting");
  EXPECT_TRUE(saved.incoming_cancellations.contains(before.peer.id, "old-job"));
  EXPECT_TRUE(saved.acknowledged_cancellations.contains({before.peer.id, "sent-job"}));

  // Sharing on: the loop wakes and runs the entry again.
  ASSERT_TRUE(state->network_safety.enable(60));
  state->state_saved.notify_one();
  ASSERT_TRUE(events.wait_until([&] { return state->persisted.snapshot()->history.size() == 1; }));
  EXPECT_EQ(entry(0).status, "Completed");
  EXPECT_EQ(entry(0).attempts, 2u);
  EXPECT_EQ(timeline.intervals().size(), 1u);
  EXPECT_EQ(entry(1).status, "Waiting");  // a mirror waits for its sender
  runtime.shutdown();
}

}  // namespace
}  // namespace halcyonbay::scheduler
