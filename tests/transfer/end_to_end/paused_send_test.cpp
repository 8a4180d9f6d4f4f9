// A send the user paused stays paused whatever happens to its connection. The user pauses a
// queued send after its first file; then the receiving device gives the send's room up for
// another receive, or the connection drops. The schedule run loop, whose retry wait is over at
// once here, sends nothing more and keeps showing the send paused with its saved progress until
// the user resumes it; then the rest arrives from the receiver's checkpoint, every file once.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/format.hpp"
#include "lib/commands/bodies.hpp"
#include "lib/memory_app_handle.hpp"
#include "scheduler/format_bytes.hpp"
#include "scheduler/markers.hpp"
#include "scheduler/readiness.hpp"
#include "scheduler/run_loop.hpp"
#include "scheduler/schedule_store.hpp"
#include "state/state_fixture.hpp"
#include "support/progress_event.hpp"
#include "support/temp_dir.hpp"
#include "support/unique_content.hpp"
#include "transfer/receiver/receive_slot.hpp"
#include "transfer/testing/end_to_end.hpp"

namespace halcyonbay::transfer {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using test_support::progress_of;
using test_support::write_unique;
using testing::kPatience;

constexpr std::uint64_t kEachFile = 96 * 1024;

enum class Interruption { receiver_gives_the_room_up, connection_drops };

void PrintTo(Interruption interruption, std::ostream* out) {
  *out << (interruption == Interruption::receiver_gives_the_room_up ? "receiver gives the room up"
                                                                    : "connection drops");
}

// What a folder holds, by name.
std::map<std::string, std::string> tree(const stdfs::path& root) {
  std::map<std::string, std::string> out;
  if (!stdfs::exists(root)) return out;
  for (const auto& item : stdfs::directory_iterator(root))
    out[item.path().filename().string()] = test_support::file_content(item.path());
  return out;
}

// A queued send of three files that the user pauses after the first, and the schedule run loop.
class PausedSendWorld : public testing::EndToEnd {
 protected:
  // With `through_proxy` the first connection crosses the proxy, which cuts it when told.
  explicit PausedSendWorld(bool through_proxy) {
    timings.pause_step = 20ms;
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
      write_unique(source / name, kEachFile, paths.size() + 1);
      paths.push_back((source / name).string());
    }
    if (through_proxy) {
      dial_port(proxy.port());
      asio::co_spawn(runtime.context(), proxy.serve_one(testing::Cut{}), asio::detached);
    }
    // The user pauses the send once the first file's data went out, before the second file's.
    sender_events.on_emit_payload([this](std::string_view event, const std::string& payload) {
      auto progress = progress_of(event, payload);
      if (progress) {
        std::lock_guard lock(mutex_);
        sent_payload_ += progress->payload_delta;
        if (progress->status == "Paused") held_.push_back(*progress);
      }
      if (progress && progress->bytes_done >= kEachFile && !pause_asked_.exchange(true)) {
        auto paused = lib::commands::set_transfer_paused(sender_context(), job_id_, true);
        EXPECT_TRUE(paused.ok()) << paused.error().message;
      }
      changed_.notify_all();
    });
    receiver_events.on_emit_payload([this](std::string_view event, const std::string& payload) {
      auto progress = progress_of(event, payload);
      std::lock_guard lock(mutex_);
      if (progress && progress->status == "Paused") receiver_heard_pause_ = true;
      changed_.notify_all();
    });
  }
  ~PausedSendWorld() { runtime.shutdown(); }

  // Queues the send and starts the loop, whose clock runs a retry wait ahead: an entry left to
  // wait would be tried again at once.
  void queue_and_start() {
    job_id_ = enqueue(paths);
    ASSERT_FALSE(job_id_.empty());
    scheduler::RunServices services = scheduler::RunServices::standard();
    // The real send, with pause notices that come quickly; each attempt is counted by its job.
    services.send = [this, send = scheduler::send_with_timings(timings)](
                        platform::async::Runtime& runtime, EventSink& events,
                        state::KeelwayState state, scheduler::SendRequest request) {
      {
        std::lock_guard lock(mutex_);
        ++attempts_[request.job_id];
      }
      return send(runtime, events, std::move(state), std::move(request));
    };
    services.now = [] { return state::now_unix() + scheduler::RETRY_DELAY_SECONDS; };
    scheduler::start(runtime, sender_events, *sender.state, services);
  }

  lib::CommandContext sender_context() { return {*sender.state, &sender_app, &runtime}; }

  // Queues a send of `paths` to the receiver; answers its id.
  std::string enqueue(std::vector<std::string> paths) {
    scheduler::NewQueuedSend queued;
    queued.paths = std::move(paths);
    queued.peer_id = receiver.identity().device_id;
    auto queued_entry = scheduler::enqueue(sender_events, *sender.state, std::move(queued));
    EXPECT_TRUE(queued_entry.ok()) << queued_entry.error().message;
    return queued_entry.ok() ? queued_entry->id : std::string();
  }

  std::size_t attempts_of(const std::string& id) {
    std::lock_guard lock(mutex_);
    return attempts_[id];
  }

  // Waits, looking again at every event of either device, until `done` holds.
  template <class F>
  bool wait_until(F done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, done);
  }

  std::optional<models::ScheduledTransfer> entry(const std::string& id) const {
    for (const auto& stored : state::testing::persisted_of(*sender.state).schedules)
      if (stored.id == id) return stored;
    return std::nullopt;
  }
  std::optional<models::ScheduledTransfer> entry() const { return entry(job_id_); }

  std::vector<models::TransferRecord> records(const state::KeelwayState& state,
                                              std::string_view direction) const {
    std::vector<models::TransferRecord> out;
    for (const auto& record : state::testing::persisted_of(state).history)
      if (record.job_id == job_id_ && record.direction == direction) out.push_back(record);
    return out;
  }
  std::vector<models::TransferRecord> received_records() const {
    return records(*receiver.state, "Received");
  }

  // Two other devices' receives fill what all receives may hold together, and a third is turned
  // away for room.
  void turn_a_receive_away_for_room() {
    const state::KeelwayState& state = *receiver.state;
    auto first = ReceiveSlot::take(state, "crowd-1");
    auto second = ReceiveSlot::take(state, "crowd-2");
    ASSERT_TRUE(first.ok() && first->has_value() && second.ok() && second->has_value());
    ASSERT_TRUE((*first)->hold(RECEIVE_BYTES_PER_PEER).ok());
    ASSERT_FALSE((*second)->hold(RECEIVE_BYTES_PER_PEER).ok());
  }

  test_support::TempDir source{"source"};
  std::vector<std::string> paths;
  stdfs::path inbox = receiver.dir / "Received";
  testing::CuttingProxy proxy{runtime.context(), acceptor.local_endpoint()};
  lib::MemoryAppHandle sender_app;
  std::string job_id_;
  std::atomic<bool> pause_asked_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t sent_payload_ = 0;
  std::vector<models::TransferProgress> held_;  // the sender's "Paused" events
  std::map<std::string, std::size_t> attempts_;  // the run loop's send attempts, by job
  bool receiver_heard_pause_ = false;
};

class PausedSend : public ::testing::TestWithParam<Interruption>, public PausedSendWorld {
 protected:
  PausedSend() : PausedSendWorld(GetParam() == Interruption::connection_drops) {}
};

TEST_P(PausedSend, MovesNothingMoreUntilResumedThenDeliversEveryFileOnce) {
  const Interruption interruption = GetParam();
  queue_and_start();

  ASSERT_TRUE(wait_until([&] { return receiver_heard_pause_; }));
  ASSERT_TRUE(stdfs::exists(inbox / "a.bin"));

  if (interruption == Interruption::receiver_gives_the_room_up) {
    ASSERT_TRUE(
        (*receiver.state)
            ->receive_sessions.with_lock([](state::ReceiveHoldings& all) { all.idle_bound = {}; })
            .ok());
    turn_a_receive_away_for_room();
  } else {
    // Any later attempt goes straight to the receiver.
    dial_port(acceptor.local_endpoint().port());
    proxy.cut_at_next_sender_bytes();
  }

  // The attempt ends; the send holds, or (the fault) the loop tries again and sends the rest.
  ASSERT_TRUE(wait_until(
      [&] { return !held_.empty() || sessions.size() > 1 || stdfs::exists(inbox / "c.bin"); }));
  ASSERT_TRUE(sessions.wait_for(1));
  ASSERT_FALSE(sessions.ended[0].ok());
  if (interruption == Interruption::receiver_gives_the_room_up) {
    EXPECT_EQ(sessions.ended[0].error().message, scheduler::retryable_error(RECEIVER_IDLE));
  } else {
    EXPECT_TRUE(scheduler::is_retryable(sessions.ended[0].error().message))
        << sessions.ended[0].error().message;
  }
  EXPECT_EQ(sessions.size(), 1u) << "the paused send connected again";
  EXPECT_FALSE(stdfs::exists(inbox / "b.bin"));
  EXPECT_FALSE(stdfs::exists(inbox / "c.bin"));
  ASSERT_FALSE(held_.empty()) << "the paused send did not hold";
  // The queue shows the send paused with what is saved.
  const std::string paused_detail = format(
      "Paused with {} of {} and 1 of 3 files saved on {}. Nothing more is sent until you resume "
      "it.",
      scheduler::format_bytes(kEachFile), scheduler::format_bytes(3 * kEachFile),
      receiver_as_seen().display_name);
  auto held_entry = entry();
  ASSERT_TRUE(held_entry);
  EXPECT_EQ(held_entry->status, "Running");
  EXPECT_EQ(held_entry->detail, paused_detail);
  EXPECT_EQ(held_entry->transferred_bytes, kEachFile);
  EXPECT_EQ(held_entry->transferred_files, 1u);
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(held_.back().bytes_done, kEachFile);
    EXPECT_EQ(held_.back().files_done, 1u);
    EXPECT_EQ(held_.back().message, paused_detail);
  }

  auto resumed = lib::commands::set_transfer_paused(sender_context(), job_id_, false);
  ASSERT_TRUE(resumed.ok()) << resumed.error().message;
  ASSERT_TRUE(wait_until([&] {
    auto now = entry();
    return now && state::schedule_is_finished(now->status);
  }));
  EXPECT_EQ(entry()->status, "Completed") << entry()->detail;
  ASSERT_TRUE(sessions.wait_for(2));
  EXPECT_EQ(sessions.size(), 2u);
  EXPECT_TRUE(sessions.ended[1].ok()) << sessions.ended[1].error().message;

  // Every file arrived once, as it was, and only the first was sent before the pause.
  EXPECT_EQ(tree(inbox), tree(source.path()));
  const auto records = received_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, "Completed");
  std::lock_guard lock(mutex_);
  EXPECT_EQ(sent_payload_, 3 * kEachFile);
}

INSTANTIATE_TEST_SUITE_P(Interruptions, PausedSend,
                         ::testing::Values(Interruption::receiver_gives_the_room_up,
                                           Interruption::connection_drops),
                         [](const auto& info) {
                           return info.param == Interruption::receiver_gives_the_room_up
                                      ? "ReceiverGivesTheRoomUp"
                                      : "ConnectionDrops";
                         });

// Holds the state's save lock on a thread of its own until released: every save of the state
// waits meanwhile, and the work that makes it is held at that point.
class SaveHold {
 public:
  explicit SaveHold(state::KeelwayState state)
      : thread_([this, state] {
          auto saving = state->persistence_lock.lock();
          std::unique_lock lock(mutex_);
          held_ = true;
          changed_.notify_all();
          changed_.wait(lock, [&] { return released_; });
        }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  ~SaveHold() { release(); }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  std::thread thread_;
};

// Whether the user has just resumed the send when the Cancel comes.
enum class AtTheCancel { still_paused, just_resumed };

class CancelAsTheAttemptEnds : public ::testing::TestWithParam<AtTheCancel>,
                               public PausedSendWorld {
 protected:
  CancelAsTheAttemptEnds() : PausedSendWorld(true) {}

  // Waits, looking again every few milliseconds, for what no event announces.
  template <class F>
  static bool eventually(F done) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

// The attempt of a paused send ends (its connection is cut) and is held in the save of its
// progress, which it makes as it ends. A Cancel that the command accepts then ends the send as
// cancelled, with its record, and no attempt follows: whether the user still holds it paused or
// has just resumed it.
TEST_P(CancelAsTheAttemptEnds, EndsTheSendAsCancelled) {
  queue_and_start();
  ASSERT_TRUE(wait_until([&] { return receiver_heard_pause_; }));

  SaveHold saves(*sender.state);
  // Any later attempt goes straight to the receiver.
  dial_port(acceptor.local_endpoint().port());
  proxy.cut_at_next_sender_bytes();
  // The attempt ended, has put what it saved into the entry and waits to write the state file.
  ASSERT_TRUE(eventually([&] {
    auto now = entry();
    return now && now->transferred_files == 1;
  }));
  if (GetParam() == AtTheCancel::just_resumed) {
    auto resumed = lib::commands::set_transfer_paused(sender_context(), job_id_, false);
    ASSERT_TRUE(resumed.ok()) << resumed.error().message;
  }
  auto cancelled = lib::commands::cancel_transfer(sender_context(), job_id_);
  ASSERT_TRUE(cancelled.ok()) << cancelled.error().message;
  saves.release();

  // The finish writes the entry first and its record after: wait for the record.
  ASSERT_TRUE(wait_until([&] { return !records(*sender.state, "Sent").empty(); }))
      << entry()->status << ": " << entry()->detail;
  EXPECT_EQ(entry()->status, "Cancelled") << entry()->detail;
  EXPECT_EQ(entry()->detail,
            format("Cancelled while the transfer was running. Sent {} of {} and verified 1 of 3 "
                   "files; completed files remain on the receiver.",
                   scheduler::format_bytes(kEachFile), scheduler::format_bytes(3 * kEachFile)));
  const auto sent = records(*sender.state, "Sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].outcome, "Cancelled");
  // No attempt follows. The loop runs one entry at a time, the earliest due first: once a send
  // queued after the Cancel has completed, any attempt of the cancelled one would have been made.
  write_unique(source / "d.bin", kEachFile, paths.size() + 1);
  const std::string later = enqueue({(source / "d.bin").string()});
  ASSERT_TRUE(wait_until([&] {
    auto now = entry(later);
    return now && state::schedule_is_finished(now->status);
  }));
  EXPECT_EQ(entry(later)->status, "Completed") << entry(later)->detail;
  EXPECT_EQ(attempts_of(job_id_), 1u) << "an attempt followed the cancel";
  EXPECT_TRUE(stdfs::exists(inbox / "d.bin"));
  EXPECT_FALSE(stdfs::exists(inbox / "b.bin"));
  EXPECT_FALSE(stdfs::exists(inbox / "c.bin"));
  EXPECT_TRUE(lib::commands::get_paused_transfers(sender_context())->empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, CancelAsTheAttemptEnds,
                         ::testing::Values(AtTheCancel::still_paused, AtTheCancel::just_resumed),
                         [](const auto& info) {
                           return info.param == AtTheCancel::still_paused ? "StillPaused"
                                                                          : "JustResumed";
                         });

}  // namespace
}  // namespace halcyonbay::transfer
