// The run loop as the application starts it: two devices with sharing on over loopback, several
// sends and scheduled local copies run strictly one at a time through the real sender, receiver
// and local copy, and a restart in the middle of a run.

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "ledger/viewer.hpp"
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

asio::awaitable<Result<models::TransferResult>> timed_send(Timeline* timeline, SendWork send,
                                                           platform::async::Runtime* runtime,
                                                           EventSink* events,
                                                           state::KeelwayState state,
                                                           SendRequest request) {
  const auto begin = Clock::now();
  const std::string job_id = request.job_id;
  auto result = co_await send(*runtime, *events, std::move(state), std::move(request));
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
  services.send = [&timeline, send = services.send](platform::async::Runtime& runtime,
                                                    EventSink& events, state::KeelwayState state,
                                                    SendRequest request) {
    return timed_send(&timeline, send, &runtime, &events, std::move(state), std::move(request));
  };
  services.copy = [&timeline](platform::async::Runtime& runtime, EventSink& events,
                              state::KeelwayState state, transfer::LocalCopyOptions options) {
    return timed_copy(&timeline, &runtime, &events, std::move(state), std::move(options));
  };
  return services;
}

// What a folder holds, by path below it.
std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    out[std::filesystem::relative(item.path(), root).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

TEST(ScheduleLoop, RunsSendsAndLocalCopiesStrictlyOneAtATimeByDueTimeThenCreation) {
  testing::SharingDevices pair;
  pair.share();
  auto& ana = pair.ana;
  auto& ben = pair.ben;
  const std::int64_t now = state::now_unix();
  // Each entry has a folder of its own, named after it, so every run can be told apart.
  auto folder = [&](const std::string& id) {
    ana.device.dir.write("src/" + id + "/a.jpg", std::string(70'000, id.back()));
    ana.device.dir.write("src/" + id + "/nested/b.jpg", id + " and some more");
    return (ana.device.dir / "src" / id).string();
  };
  std::int64_t created = now - 100;
  auto send = [&](std::string id, std::int64_t due) {
    auto e = outgoing(id, pair.ben_id());
    e.kind = "Queued";
    e.paths = {folder(id)};
    e.source_name = id;
    e.due_at = e.next_attempt_at = due;
    e.created_at = ++created;
    return e;
  };
  auto copy = [&](std::string id, std::int64_t due) {
    auto e = outgoing(id, std::nullopt, "Scheduled");
    e.paths = {folder(id)};
    e.source_name = id;
    e.destination = (ana.device.dir / ("out/" + id)).string();
    e.due_at = e.next_attempt_at = due;
    e.created_at = ++created;
    return e;
  };
  // Created in this order: the loop goes by due time, then by creation ("copy-1" before
  // "send-2", both due 40 seconds ago).
  const std::vector<models::ScheduledTransfer> entries = {
      send("send-3", now - 10), copy("copy-1", now - 40), send("send-2", now - 40),
      copy("copy-2", now - 20), send("send-1", now - 50)};
  (void)ana.state()->persisted.with_write([&](state::PersistedState& s) { s.schedules = entries; });

  Timeline timeline;
  start(pair.runtime, ana.events, ana.state(), recorded_services(timeline));
  // Each run's record is added last, after its entry finished.
  ASSERT_TRUE(ana.events.wait_until([&] { return ana.persisted().history.size() == 5; }))
      << ana.persisted().history.size() << " runs recorded";

  const auto runs = timeline.intervals();
  ASSERT_EQ(runs.size(), 5u);
  for (std::size_t i = 1; i < runs.size(); ++i) {
    EXPECT_LE(runs[i - 1].end, runs[i].begin) << "run " << i << " overlaps the one before";
  }
  const auto persisted = ana.persisted();
  auto entry_of_job = [&](const std::string& job_id) -> std::string {
    std::string found = "no record for " + job_id;
    for (const auto& record : persisted.history) {
      if (record.job_id != job_id) continue;
      if (found.starts_with("no record")) {
        found = record.source_name + ":" + record.direction;
      } else {
        found = "several records for " + job_id;
      }
    }
    return found;
  };
  std::vector<std::string> order;
  for (const auto& run : runs)
    order.push_back(entry_of_job(run.job_id));
  EXPECT_EQ(order, (std::vector<std::string>{"send-1:Sent", "copy-1:Local", "send-2:Sent",
                                             "copy-2:Local", "send-3:Sent"}));

  ASSERT_EQ(persisted.history.size(), 5u);
  for (const auto& record : persisted.history) {
    EXPECT_EQ(record.outcome, "Completed") << record.job_id << ": " << record.detail;
    auto view = ledger::read(ana.state(), record.direction, record.job_id, 0, 10);
    EXPECT_TRUE(view) << record.job_id << ": " << view.error().message;
  }
  for (const auto& e : persisted.schedules)
    EXPECT_EQ(e.status, "Completed") << e.id << ": " << e.detail;

  // Every file arrived as it was, on the other device or in the copy's folder.
  const std::filesystem::path received = ben.persisted().receive_folder;
  for (const std::string id : {"send-1", "send-2", "send-3"})
    EXPECT_EQ(tree(received / id), tree(ana.device.dir / "src" / id)) << id;
  for (const std::string id : {"copy-1", "copy-2"})
    EXPECT_EQ(tree(ana.device.dir / "out" / id / id), tree(ana.device.dir / "src" / id)) << id;
  std::size_t received_records = 0;
  for (const auto& record : ben.persisted().history)
    received_records += record.direction == "Received" && record.outcome == "Completed";
  EXPECT_EQ(received_records, 3u);
}

TEST(ScheduleLoop, AfterARestartMidRunTheEntryWaitsAndRunsAgain) {
  testing::SharingDevices pair;
  pair.share();
  auto& ana = pair.ana;
  ana.device.dir.write("src/photos/a.jpg", "12345");
  auto running = outgoing("job", pair.ben_id(), "Running");
  running.paths = {(ana.device.dir / "src/photos").string()};
  running.transferred_bytes = 2048;
  running.attempts = 1;
  (void)ana.state()->persisted.with_write([&](state::PersistedState& s) {
    s.schedules = {running, testing::mirror("incoming", pair.ben_id(), "Running")};
    s.incoming_cancellations.insert({pair.ben_id(), "old-job"});
    s.acknowledged_cancellations.insert({pair.ben_id(), "sent-job"});
  });
  ASSERT_TRUE(ana.state().persist());

  // The process ends here; the next one loads the same folder, with sharing off at first.
  auto reloaded = state::KeelwayState::load(ana.device.dir / "data", ana.device.dir / "Received",
                                            ana.device.store);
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
  EXPECT_EQ(entry(1).detail,
            "Halcyonbay restarted; the transfer goes on when Ben's desktop connects again");
  const auto saved =
      *models::codec::from_json<state::PersistedState>(ana.device.dir.read("data/state.json"));
  EXPECT_EQ(saved.schedules[0].status, "Waiting");
  EXPECT_TRUE(saved.incoming_cancellations.contains(pair.ben_id(), "old-job"));
  EXPECT_TRUE(saved.acknowledged_cancellations.contains({pair.ben_id(), "sent-job"}));

  // Sharing on: the loop wakes and runs the entry again.
  ASSERT_TRUE(state->network_safety.enable(60));
  state->state_saved.notify_one();
  ASSERT_TRUE(events.wait_until([&] { return state->persisted.snapshot()->history.size() == 1; }));
  EXPECT_EQ(entry(0).status, "Completed") << entry(0).detail;
  EXPECT_EQ(entry(0).attempts, 2u);
  EXPECT_EQ(timeline.intervals().size(), 1u);
  EXPECT_EQ(entry(1).status, "Waiting");  // a mirror waits for its sender
  EXPECT_EQ(tree(pair.ben.persisted().receive_folder), tree(ana.device.dir / "src"));
  runtime.shutdown();
}

}  // namespace
}  // namespace halcyonbay::scheduler
