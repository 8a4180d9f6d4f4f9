/*
 * Checks how hash_with_heartbeat ends: with a digest, or with the error of the hash, of a
 * cancelled job, of a failed heartbeat write or of a disk that stood still. The fixture hashes one
 * small file and gathers tick texts and written controls in a Recorded, so a test can hold one
 * against the other. The stopped-disk test brings its own runtime instead, because it has to
 * occupy the only blocking thread before the hash asks for it.
 */
#include "transfer/shared/hash_with_heartbeat.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypto/sha256.hpp"
#include "support/gate.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for_state.hpp"
#include "transfer/shared/disk_wait.hpp"

namespace halcyonbay::transfer {
namespace {

using test_support::TempDir;
namespace tc = models::transfer_control;

struct Recorded {
  std::vector<std::string> ticks;
  std::vector<models::TransferControl> written;
};

// The writer keeps a reference to `recorded`, which must therefore outlive the run, while `answer`
// is copied into it. The control is stored before the answer is given, so a write that fails is
// recorded too.
Heartbeat recording(HeartbeatMode mode, Recorded& recorded, Status answer = {}) {
  return Heartbeat{mode,
                   [&recorded, answer](models::TransferControl control) -> asio::awaitable<Status> {
                     recorded.written.push_back(std::move(control));
                     co_return answer;
                   }};
}

class HashWithHeartbeat : public ::testing::Test {
 protected:
  // Blocks until the coroutine has finished, which is why its lambdas may capture parameters and
  // locals by reference. `expected` is the file size the hash is told to find; the default of 5 is
  // the length of "hello".
  Result<std::string> run(HeartbeatMode mode, Recorded& recorded,
                          std::shared_ptr<const std::atomic<bool>> cancelled = nullptr,
                          Status answer = {}, std::uint64_t expected = 5) {
    return test_support::run_async([&]() -> asio::awaitable<Result<std::string>> {
      platform::async::DiskWatch disk(DISK_WAIT_LIMIT);
      co_return co_await hash_with_heartbeat(
          runtime_, path_, expected, cancelled, recording(mode, recorded, answer),
          [&](const std::string& text) { recorded.ticks.push_back(text); }, std::move(disk));
    });
  }

  TempDir dir_;
  // Written through dir_, so it has to stay declared after it: members are initialised in the
  // order of their declaration.
  std::filesystem::path path_ = dir_.write("file", "hello");
  platform::async::Runtime runtime_;
};

TEST_F(HashWithHeartbeat, TicksAtOnceAndSendsTheModesControl) {
  const std::string first = "Comparing SHA-256 on disk · 0s elapsed · no payload sent";
  const struct {
    HeartbeatMode mode;
    std::vector<models::TransferControl> expected;
  } cases[] = {
      {HeartbeatMode::none, {}},
      {HeartbeatMode::keep_alive, {tc::KeepAlive{}}},
      {HeartbeatMode::preparation_progress, {tc::PreparationProgress{first}}},
  };
  for (const auto& c : cases) {
    Recorded recorded;
    // Each mode starts with an empty Recorded, so front() is that run's first tick and first
    // control.
    auto digest = run(c.mode, recorded);
    ASSERT_TRUE(digest.ok()) << digest.error().message;
    EXPECT_EQ(*digest, platform::crypto::sha256_hex(platform::crypto::as_bytes("hello")));
    ASSERT_FALSE(recorded.ticks.empty());
    EXPECT_EQ(recorded.ticks.front(), first);
    // Each tick writes the mode's control; the first is due at once.
    EXPECT_EQ(recorded.written.size(), c.expected.empty() ? 0 : recorded.ticks.size());
    // Mode none writes nothing, and front() on an empty vector would be undefined.
    if (!c.expected.empty()) {
      EXPECT_EQ(recorded.written.front(), c.expected.front());
    }
  }
}

TEST_F(HashWithHeartbeat, ReturnsTheHashError) {
  Recorded recorded;
  // The file holds 5 bytes; announcing 6 makes the hash refuse it as changed.
  auto digest = run(HeartbeatMode::none, recorded, nullptr, {}, 6);
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error().message, "File changed before verification: " + path_.string());
}

TEST_F(HashWithHeartbeat, StopsWithTransferCancelledWhenTheJobIsCancelled) {
  Recorded recorded;
  // Set before the hash starts, so the result does not depend on when a tick falls.
  auto cancelled = std::make_shared<std::atomic<bool>>(true);
  auto digest = run(HeartbeatMode::none, recorded, cancelled);
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error().message, "Transfer cancelled");
}

// A hash whose disk does not answer (here the pool's one thread is held, as by a read of a stopped
// disk) is not waited for: a cancel ends the wait at the next tick, and a disk that stands still
// for the limit ends it with the error its watch makes of the sentence naming the disk.
TEST(HashWithHeartbeatOnAStoppedDisk, EndsAtACancelOrOnceTheDiskStoodStill) {
  const struct {
    const char* name;
    bool cancel;  // the user cancels as the first tick tells them that the hash goes on
    std::chrono::seconds limit;
    std::string error;  // the start of the error the wait ends with
  } cases[] = {
      {"a cancel", true, DISK_WAIT_LIMIT, "Transfer cancelled"},
      {"a disk that stood still", false, std::chrono::seconds(1),
       "marked: The disk of /media/Backup/file has not answered for "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With a single blocking thread, the job posted next keeps the hash's own blocking work from
    // starting until the gate opens.
    platform::async::Runtime runtime{{.workers = 1, .blocking_threads = 1, .blocking_limit = 1}};
    auto stopped = std::make_shared<test_support::Gate>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // The job owns its share of the gate and the flag, so both stay alive for as long as it runs,
    // even if the test body leaves early.
    runtime.post_blocking([stopped, answered]() noexcept {
      stopped->pass(test_support::kStateWait);  // bounded only so that a failed test ends
      answered->store(true);
    });
    TempDir dir;
    const auto file = dir.write("file", "hello");
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto digest = test_support::run_async([&]() -> asio::awaitable<Result<std::string>> {
      std::function<Error(std::string)> mark = [](std::string sentence) {
        return fail("marked: " + sentence);
      };
      platform::async::DiskWatch disk(c.limit, "/media/Backup/file", std::move(mark));
      // In the second case the flag stays false, which leaves the one-second limit of the watch to
      // end the wait.
      std::function<void(const std::string&)> on_tick = [&](const std::string&) {
        if (c.cancel) cancelled->store(true);
      };
      co_return co_await hash_with_heartbeat(runtime, file, 5, cancelled, Heartbeat{},
                                             std::move(on_tick), std::move(disk));
    });
    // Read before the gate opens: once it is open the job may set the flag at any moment, and a
    // wait that ended in time would look like one that had waited for the disk.
    const bool answered_first = answered->load();
    stopped->open();
    EXPECT_FALSE(answered_first) << "the wait ended only once the disk answered";
    EXPECT_FALSE(digest.ok());
    if (digest.ok()) continue;
    // Only the beginning is compared, since the message goes on with how long the disk was silent.
    EXPECT_TRUE(digest.error().message.starts_with(c.error)) << digest.error().message;
  }
}

TEST_F(HashWithHeartbeat, ReturnsAFailedHeartbeatWrite) {
  Recorded recorded;
  // The text has to come back word for word, its leading marker included.
  auto digest = run(HeartbeatMode::keep_alive, recorded, nullptr,
                    fail("__KEELWAYCOURIER_RETRYABLE__:Timed out"));
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error().message, "__KEELWAYCOURIER_RETRYABLE__:Timed out");
}

TEST(HeartbeatText, CountsWholeSeconds) {
  EXPECT_EQ(heartbeat_text(3), "Comparing SHA-256 on disk · 3s elapsed · no payload sent");
}

}  // namespace
}  // namespace halcyonbay::transfer
