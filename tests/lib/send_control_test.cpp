// A send queued through the commands, carried out by the run loop and the real sender to a second
// device over loopback, and steered by the pause and cancel commands under the job id that
// send_paths answered.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "common/format.hpp"
#include "lib/command_fixture.hpp"
#include "lib/dispatcher.hpp"
#include "lib/memory_app_handle.hpp"
#include "models/event_payloads.hpp"
#include "models/transfer_record.hpp"
#include "scheduler/run_loop.hpp"
#include "scheduler/testing/sharing_devices.hpp"
#include "support/progress_event.hpp"

namespace halcyonbay::lib {
namespace {

using namespace std::chrono_literals;
using test_support::progress_of;
using testing::error;
using testing::ok;
using testing::parsed;

// The sending device's application handle. It holds the sender once, inside its report that the
// file stage begins, until the test lets it go: the test steers the job at a known point, before
// any file has been offered.
class HoldingApp final : public MemoryAppHandle {
 public:
  Status emit(std::string_view event, std::string payload_json) override {
    auto progress = progress_of(event, payload_json);
    const bool stage_begins =
        progress && progress->status == "Transferring" && progress->current_file == "Preparing";
    Status emitted = MemoryAppHandle::emit(event, std::move(payload_json));
    std::unique_lock lock(mutex_);
    changed_.notify_all();
    if (stage_begins && !held_once_) {
      held_once_ = holding_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !holding_; });
    }
    return emitted;
  }

  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return holding_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  // Re-checks `done` after every event, and at least every 20 ms, for at most 30 seconds.
  template <class F>
  bool wait_until(F done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    std::unique_lock lock(mutex_);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      changed_.wait_for(lock, 20ms);
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_once_ = false;
  bool holding_ = false;
};

// What the user does while the send is paused, and how the send then ends.
struct AfterPause {
  std::string name;
  std::string command;
  std::string extra_args;  // beside the job id
  std::string outcome;     // of the history record and the schedule entry
  bool arrives;            // the file is in the receiving device's folder
};

class SendControl : public ::testing::TestWithParam<AfterPause> {
 protected:
  SendControl() {
    pair.share();
    ana.device.dir.write("outbox/report.txt", std::string(256 * 1024, 'r'));
    // The real send, telling the receiver of its pause every 20 ms instead of every 3 s: it
    // checks for the user's resume or cancel as often, so the test does not wait seconds for
    // either.
    transfer::SendTimings quick;
    quick.pause_step = 20ms;
    scheduler::RunServices services = scheduler::RunServices::standard();
    services.send = scheduler::send_with_timings(quick);
    scheduler::start(pair.runtime, app, ana.state(), services);
  }
  // A failed test may leave the sender held; it must be free before the runtime stops.
  ~SendControl() override { app.release(); }

  testing::Answer call(std::string_view name, std::string args) {
    return testing::call_on(dispatcher, name, std::move(args));
  }

  bool ben_shows_paused() const {
    for (const auto& event : pair.ben.events.recorded.events()) {
      auto progress = progress_of(event.name, event.payload);
      if (progress && progress->status == "Paused") return true;
    }
    return false;
  }
  std::optional<models::TransferRecord> record_of(const std::string& job_id) const {
    for (const auto& record : ana.persisted().history)
      if (record.job_id == job_id) return record;
    return std::nullopt;
  }
  std::filesystem::path arrived() const {
    return std::filesystem::path(pair.ben.persisted().receive_folder) / "report.txt";
  }

  HoldingApp app;  // outlives the runtime, which stops with `pair`
  scheduler::testing::SharingDevices pair;
  scheduler::testing::SharingDevice& ana = pair.ana;
  CommandDispatcher dispatcher{CommandContext{ana.state(), &app, &pair.runtime}};
};

TEST_P(SendControl, APausedSendWaitsAtTheReceiverUntilTheUserResumesOrCancelsIt) {
  const AfterPause& after = GetParam();
  const std::string queued = format(R"({"peerId":"{}","paths":["{}"]})", pair.ben_id(),
                                    (ana.device.dir / "outbox/report.txt").string());
  const auto result = parsed<models::TransferResult>(call("send_paths", queued));
  const std::string job = result.job_id;
  ASSERT_TRUE(result.queued);

  // The run loop has picked the entry and the sender is about to offer the file.
  ASSERT_TRUE(app.wait_until_held());
  EXPECT_EQ(call("set_transfer_paused", format(R"({"jobId":"{}","paused":true})", job)),
            ok("null"));
  app.release();
  ASSERT_TRUE(pair.ben.events.wait_until([&] { return ben_shows_paused(); }));
  EXPECT_EQ(ana.persisted().schedules.at(0).status, "Running");
  EXPECT_FALSE(record_of(job));
  EXPECT_FALSE(std::filesystem::exists(arrived()));

  const std::string args = format(R"({"jobId":"{}"{}})", job, after.extra_args);
  EXPECT_EQ(call(after.command, args), ok("null"));
  ASSERT_TRUE(app.wait_until([&] { return record_of(job).has_value(); }));

  EXPECT_EQ(record_of(job)->outcome, after.outcome);
  EXPECT_EQ(ana.persisted().schedules.at(0).status, after.outcome);
  EXPECT_EQ(std::filesystem::exists(arrived()), after.arrives);
  if (after.arrives) {
    EXPECT_EQ(std::filesystem::file_size(arrived()), 256u * 1024u);
  }
  // The ledger is kept under the same id, and the ended job can no longer be reached.
  const auto ledger =
      call("get_transfer_ledger", format(R"({"direction":"Sent","jobId":"{}"})", job));
  EXPECT_TRUE(ledger.ok) << ledger.text;
  EXPECT_EQ(call("cancel_transfer", format(R"({"jobId":"{}"})", job)),
            error("That transfer is no longer active"));
}

INSTANTIATE_TEST_SUITE_P(Commands, SendControl,
                         ::testing::Values(AfterPause{"resumed", "set_transfer_paused",
                                                      R"(,"paused":false)", "Completed", true},
                                           AfterPause{"cancelled", "cancel_transfer", "",
                                                      "Cancelled", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace halcyonbay::lib
