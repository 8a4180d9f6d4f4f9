// The user changes a paired device while a transfer with it runs, its sender paused between two
// files: on the receiving device, forgetting the sender, turning it off, setting it to send only
// or blocking it ends the receive at once; on the sending device, forgetting or turning off the
// receiver ends the send at once. No further file is written, what was committed stays, and each
// side ends with the sentence a new attempt would meet.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "common/format.hpp"
#include "lib/commands/bodies.hpp"
#include "lib/memory_app_handle.hpp"
#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"
#include "scheduler/markers.hpp"
#include "state/state_fixture.hpp"
#include "support/progress_event.hpp"
#include "support/unique_content.hpp"
#include "transfer/shared/human_bytes.hpp"
#include "transfer/testing/end_to_end.hpp"
#include "transfer/testing/local_copy_fixture.hpp"

namespace halcyonbay::transfer {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using test_support::progress_of;
using test_support::write_unique;
using testing::kPatience;

constexpr std::uint64_t kFile = 96 * 1024;
constexpr std::string_view kJob = "3f6d2a81-5c4e-4b7a-9e02-d81c6b5a4f37";
const std::string kRefused = "Pre-transfer checks need attention: ";

// One change the user makes through its command while the sender is paused.
struct DeviceChange {
  std::string name;
  // Made on the sending device (to its record of the receiver), else on the receiving one.
  bool on_sender;
  std::function<Result<lib::Nothing>(const lib::CommandContext&, const std::string& id)> make;
  std::string send_ends;  // the sentence the send ends with
  // How the receiving device's history names the change, "{}" standing for the sender's name;
  // empty when the receive only loses its connection.
  std::string told;
};

// Names the case in failure messages.
void PrintTo(const DeviceChange& change, std::ostream* out) {
  *out << change.name;
}

class DeviceChangeEndToEnd : public ::testing::TestWithParam<DeviceChange>,
                             public testing::EndToEnd {
 protected:
  DeviceChangeEndToEnd() {
    timings.pause_step = 20ms;
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
      write_unique(source / name, kFile, paths.size() + 1);
      paths.push_back((source / name).string());
    }
    // The user pauses the send once the first file's data went out, before the second file's.
    sender_events.on_emit_payload([this](std::string_view event, const std::string& payload) {
      auto progress = progress_of(event, payload);
      if (!progress || progress->bytes_done < kFile || paused_) return;
      auto jobs = (*sender.state)->jobs.snapshot();
      auto job = jobs->find(std::string(kJob));
      if (job == jobs->end()) return;
      paused_ = true;
      job->second.paused->store(true);
    });
    receiver_events.on_emit_payload([this](std::string_view event, const std::string& payload) {
      auto progress = progress_of(event, payload);
      if (!progress || progress->status != "Paused") return;
      std::lock_guard lock(mutex_);
      receiver_paused_ = true;
      changed_.notify_all();
    });
    dial_port(acceptor.local_endpoint().port());
  }

  bool wait_until_receiver_heard_the_pause() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return receiver_paused_; });
  }

  void resume_sender() {
    auto jobs = (*sender.state)->jobs.snapshot();
    if (auto job = jobs->find(std::string(kJob)); job != jobs->end()) {
      job->second.paused->store(false);
    }
  }

  std::optional<models::TransferRecord> received_record() const {
    for (const auto& record : state::testing::persisted_of(*receiver.state).history)
      if (record.job_id == kJob && record.direction == "Received") return record;
    return std::nullopt;
  }

  test_support::TempDir source{"source"};
  std::vector<std::string> paths;
  stdfs::path inbox = receiver.dir / "Received";
  lib::MemoryAppHandle sender_app;
  lib::MemoryAppHandle receiver_app;
  std::atomic<bool> paused_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool receiver_paused_ = false;
};

TEST_P(DeviceChangeEndToEnd, EndsTheRunningTransferAtOnce) {
  const DeviceChange& change = GetParam();
  auto sending = std::async(std::launch::async, [this] { return send(paths, std::string(kJob)); });
  ASSERT_TRUE(wait_until_receiver_heard_the_pause());
  ASSERT_TRUE(stdfs::exists(inbox / "a.bin"));

  const lib::CommandContext context =
      change.on_sender ? lib::CommandContext{*sender.state, &sender_app, &runtime}
                       : lib::CommandContext{*receiver.state, &receiver_app, &runtime};
  const std::string id =
      change.on_sender ? receiver.identity().device_id : sender.identity().device_id;
  const std::string sender_name = sender_as_seen().display_name;
  auto made = change.make(context, id);
  ASSERT_TRUE(made.ok()) << made.error().message;

  // The sender stays paused: only the change can end the transfer.
  if (sending.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "the transfer went on after the change";
    resume_sender();
  }
  auto sent = sending.get();

  ASSERT_FALSE(sent.ok()) << "the send completed";
  EXPECT_EQ(sent.error().message, change.send_ends);
  // The first file stays as committed; nothing of the others reached its final name.
  EXPECT_EQ(testing::file_sha256(inbox / "a.bin"), testing::file_sha256(source / "a.bin"));
  EXPECT_FALSE(stdfs::exists(inbox / "b.bin"));
  EXPECT_FALSE(stdfs::exists(inbox / "c.bin"));

  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_FALSE(sessions.ended[0].ok());
  auto record = received_record();
  if (change.told.empty()) {
    // The receive only lost its connection: it waits for the next attempt.
    EXPECT_TRUE(scheduler::is_retryable(sessions.ended[0].error().message))
        << sessions.ended[0].error().message;
    EXPECT_FALSE(record.has_value());
    return;
  }
  // The sender heard, as a blocked job, the sentence that ended the receive.
  EXPECT_EQ(kRefused + sessions.ended[0].error().message, change.send_ends);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->outcome, "Cancelled");
  EXPECT_EQ(record->files_transferred, 1u);
  EXPECT_EQ(record->detail,
            format("Stopped when {}, after receiving {} of {} and verifying 1 of 3 files. "
                   "Completed files were kept; the incomplete file was kept to resume from.",
                   format(change.told, sender_name), human_bytes(kFile), human_bytes(3 * kFile)));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DeviceChangeEndToEnd,
    ::testing::Values(
        DeviceChange{"ReceiverForgetsTheSender", false,
                     [](const lib::CommandContext& c, const std::string& id) {
                       return lib::commands::forget_device(c, id);
                     },
                     kRefused + "The recipient has turned off transfers from this paired device",
                     "{} was forgotten on this device"},
        DeviceChange{"ReceiverTurnsTheSenderOff", false,
                     [](const lib::CommandContext& c, const std::string& id) {
                       return lib::commands::set_device_enabled(c, id, false);
                     },
                     kRefused + "The recipient has turned off transfers from this paired device",
                     "transfers from {} were turned off"},
        DeviceChange{"ReceiverSetsTheConnectionToSendOnly", false,
                     [](const lib::CommandContext& c, const std::string& id) {
                       return lib::commands::configure_device_connection(
                           c, id, models::ConnectionMode::SendOnly,
                           models::IncomingPolicy::AlwaysAllow, std::nullopt, false);
                     },
                     kRefused + "The recipient configured this connection for sending only",
                     "the connection with {} was set to send only"},
        DeviceChange{"ReceiverBlocksTheSender", false,
                     [](const lib::CommandContext& c, const std::string& id) {
                       return lib::commands::set_device_incoming_policy(
                           c, id, models::IncomingPolicy::Block);
                     },
                     kRefused + "The recipient has blocked incoming transfers from this device",
                     "incoming transfers from {} were blocked"},
        DeviceChange{"SenderForgetsTheReceiver", true,
                     [](const lib::CommandContext& c, const std::string& id) {
                       return lib::commands::forget_device(c, id);
                     },
                     "Select a paired destination device", ""},
        DeviceChange{"SenderTurnsTheReceiverOff", true,
                     [](const lib::CommandContext& c, const std::string& id) {
                       return lib::commands::set_device_enabled(c, id, false);
                     },
                     scheduler::retryable_error("This device connection is temporarily disabled. "
                                                "Enable it to resume queued transfers."),
                     ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace halcyonbay::transfer
