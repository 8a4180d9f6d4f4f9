#include "transfer/connection/control.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/format.hpp"
#include "models/codec/codec.hpp"
#include "scheduler/markers.hpp"
#include "state/registries.hpp"
#include "support/connection_pair.hpp"
#include "support/run_async.hpp"
#include "transfer/connection/control_batch.hpp"
#include "transfer/connection/job_wait.hpp"

namespace halcyonbay::transfer {
namespace {

namespace tc = models::transfer_control;
using asio::awaitable;
using platform::crypto::Bytes;
using test_support::connection_pair;
using test_support::run_async;

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(ControlCodec, EncodesAsJAndCompactJson) {
  EXPECT_EQ(text_of(encode_control(tc::KeepAlive{})), R"(J{"type":"KeepAlive"})");
  EXPECT_EQ(encode_control(tc::KeepAlive{}).size(), 21u);
  EXPECT_EQ(text_of(encode_control(tc::SenderPaused{false})),
            R"(J{"type":"SenderPaused","data":{"paused":false}})");
}

TEST(ControlCodec, RoundTripsEveryShape) {
  const std::vector<models::TransferControl> controls = {
      tc::Auth{true, "Trusted device", 12},
      tc::PreflightBatchAck{},
      tc::FileAck{false, "Disk full"},
      models::TransferEntry{"Photos/ünïcode name.jpg", 4096, false},
      tc::Complete{true, "Done", "Received", {10, 2}},
  };
  for (const auto& control : controls) {
    auto decoded = decode_control(encode_control(control));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(*decoded, control);
  }
}

TEST(ControlCodec, DecodeRefusals) {
  struct Case {
    std::string plaintext;
    std::string outcome;  // "ok", or how the error starts
  };
  const Case cases[] = {
      {R"(J{"type":"KeepAlive"})"
       "\n",
       "ok"},
      {R"(J{"type":"KeepAlive"} )"
       "\t\r\n",
       "ok"},
      {"", std::string(EXPECTED_CONTROL)},
      {R"(D{"type":"KeepAlive"})", std::string(EXPECTED_CONTROL)},
      {R"({"type":"KeepAlive"})", std::string(EXPECTED_CONTROL)},
      {R"(J{"type":"KeepAlive"}{"type":"KeepAlive"})", "error"},
      {R"(J{"type":"Hello"})", "error"},
      {R"(J{"type":"FileAck","data":{"accepted":true}})", "error"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_control(bytes_of(c.plaintext));
    if (c.outcome == "ok") {
      EXPECT_TRUE(decoded.ok()) << c.plaintext;
    } else {
      ASSERT_FALSE(decoded.ok()) << c.plaintext;
      if (c.outcome != "error") {
        EXPECT_EQ(decoded.error().message, c.outcome);
      }
    }
  }
}

TEST(ControlCodec, AuthWithoutVersionReadsAsZero) {
  auto decoded =
      decode_control(bytes_of(R"(J{"type":"Auth","data":{"accepted":true,"message":"x"}})"));
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(std::get<tc::Auth>(*decoded).protocol_version, 0);
}

// Batch sizes for lists of items of one JSON length.
std::vector<std::size_t> batch_sizes(std::size_t count, std::size_t length) {
  std::vector<std::size_t> lengths(count, length);
  auto batches = split_into_batches<std::size_t>(
      lengths, [](std::size_t n) { return n; }, "too large");
  std::vector<std::size_t> sizes;
  if (!batches) return {9999};
  for (const auto& b : *batches)
    sizes.push_back(b.size());
  return sizes;
}

TEST(ControlBatches, FollowTheBudget) {
  struct Case {
    std::size_t count;
    std::size_t length;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {
      {0, 10, {0}},
      {1, 10, {1}},
      {256, 10, {256}},
      {257, 10, {256, 1}},
      {513, 10, {256, 256, 1}},
      // 128 + 2 × (24,511 + 1) = 49,152: two fit exactly; one byte more and they part.
      {2, 24'511, {2}},
      {2, 24'512, {1, 1}},
      {1, 49'023, {1}},
      {3, 49'023, {1, 1, 1}},
      {1, 49'024, {9999}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(batch_sizes(c.count, c.length), c.sizes) << c.count << " × " << c.length;
}

TEST(ControlBatches, TooLargeItemFailsWithTheBatchersSentence) {
  std::vector<std::string> items = {"a", std::string(50'000, 'x')};
  auto batches = split_into_batches<std::string>(
      items, [](const std::string& s) { return s.size(); }, "That name is too long to send");
  ASSERT_FALSE(batches.ok());
  EXPECT_EQ(batches.error().message, "That name is too long to send");
}

const std::string B(scheduler::PREFLIGHT_BLOCKED_PREFIX);
const std::string R(scheduler::RETRYABLE_MARKER);

TEST(ReadControl, SkipsHeartbeatsAndReturnsTheNextControl) {
  auto result = run_async([&]() -> awaitable<Result<models::TransferControl>> {
    auto pair = co_await connection_pair();
    for (const models::TransferControl& c :
         std::vector<models::TransferControl>{tc::KeepAlive{}, tc::PreparationProgress{"Hashing"},
                                              tc::KeepAlive{}, tc::FileAck{true, "ok"}}) {
      auto written = co_await write_control(pair.sender, c);
      if (!written) co_return written.take_error();
    }
    co_return co_await read_control(pair.receiver);
  });
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(*result, models::TransferControl(tc::FileAck{true, "ok"}));
}

// A PreflightBlocked always blocks the job until the user rechecks, whatever marker its message
// carries: a peer's own retryable sentences (a full disk) wait for the user. A heartbeat whose text
// is marked retryable is the other side's reason for ending the attempt: the job is tried again,
// under this side's own marker. Any other heartbeat is read past.
TEST(ReadControl, TurnsWhatEndsTheAttemptIntoTheBlockedOrTheRetryableError) {
  struct Case {
    models::TransferControl control;
    std::string error;  // empty: read past, the FileAck behind it is the answer
  };
  const Case cases[] = {
      {tc::PreflightBlocked{"Disk full"}, B + "Disk full"},
      {tc::PreflightBlocked{B + "Disk full"}, B + "Disk full"},
      {tc::PreflightBlocked{R + B + "Disk full"}, B + "Disk full"},
      {tc::PreflightBlocked{R + "Disk full"}, B + "Disk full"},
      {tc::PreflightBlocked{B + R + "Disk full"}, B + R + "Disk full"},
      {tc::PreflightBlocked{R}, B},
      {tc::PreparationProgress{R + "Saved part damaged"}, R + "Saved part damaged"},
      {tc::PreparationProgress{R + B + "Saved part damaged"}, R + "Saved part damaged"},
      {retry_notice("Saved part damaged"), R + "Saved part damaged"},
      {tc::PreparationProgress{"Checking " + R}, ""},
      {tc::PreparationProgress{B + "Checking"}, ""},
  };
  for (const auto& c : cases) {
    const std::string shown = models::codec::to_json(c.control);
    auto result = run_async([&]() -> awaitable<Result<models::TransferControl>> {
      auto pair = co_await connection_pair();
      // Named: g++ 12 may destroy a temporary inside a co_await expression twice.
      const models::TransferControl heartbeat = tc::KeepAlive{};
      const models::TransferControl answer = tc::FileAck{true, "ok"};
      (void)co_await write_control(pair.sender, heartbeat);
      (void)co_await write_control(pair.sender, c.control);
      (void)co_await write_control(pair.sender, answer);
      co_return co_await read_control(pair.receiver);
    });
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << shown << ": " << result.error().message;
      EXPECT_EQ(*result, models::TransferControl(tc::FileAck{true, "ok"})) << shown;
      continue;
    }
    ASSERT_FALSE(result.ok()) << shown;
    EXPECT_EQ(result.error().message, c.error) << shown;
    EXPECT_EQ(scheduler::is_retryable(result.error().message),
              std::holds_alternative<tc::PreparationProgress>(c.control))
        << shown;
  }
}

// The other side ends the attempt for now and says why before it goes: whether this side reads
// or writes when it goes, the job hears that sentence, to be tried again.
TEST(ReadControl, HearsWhyTheOtherSideEndedTheAttemptForNow) {
  for (const bool writing : {false, true}) {
    auto result = run_async([&]() -> awaitable<Status> {
      auto pair = co_await connection_pair();
      (void)co_await write_retry_later(pair.sender, R + "No room yet");
      pair.sender.close();
      if (!writing) {
        auto read = co_await read_control(pair.receiver);
        if (!read) co_return read.take_error();
        co_return Status{};
      }
      const models::TransferControl heartbeat = tc::KeepAlive{};
      for (int i = 0; i < 10'000; ++i) {
        if (Status written = co_await write_control(pair.receiver, heartbeat); !written) {
          co_return written;
        }
      }
      co_return Status{};
    });
    ASSERT_FALSE(result.ok()) << writing;
    EXPECT_EQ(result.error().message, R + "No room yet") << writing;
  }
}

// Writes `heartbeats` one `pace` apart, then the answer.
awaitable<void> write_paced(TransferConnection& connection,
                            std::vector<models::TransferControl> heartbeats,
                            std::chrono::milliseconds pace) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (const auto& heartbeat : heartbeats) {
    if (Status written = co_await write_control(connection, heartbeat); !written) co_return;
    timer.expires_after(pace);
    co_await timer.async_wait(asio::use_awaitable);
  }
  const models::TransferControl answer = tc::FileAck{true, "ok"};
  (void)co_await write_control(connection, answer);
}

awaitable<void> read_then_close(TransferConnection& connection,
                                std::chrono::steady_clock::duration disk_wait_limit,
                                std::optional<Result<models::TransferControl>>& heard) {
  const ProgressRelay relay;
  heard = co_await read_control(connection, relay, CONTROL_DEADLINE, disk_wait_limit);
  connection.close();
}

// An older receiver's heartbeats that say it waits for its disk (a receive that ended, waiting to
// say why; the last sync of a file) keep the wait alive while the count they carry moves, however
// long; once it has stood still for the bound, the attempt ends, to be tried again, saying that
// the receiving device's disk stopped. Even older receivers' heartbeats carry no count: they stand
// still. Heartbeats that report other work (a count that moves, the final verification's fixed
// text, this receiver's own disk waits, which it judges itself) keep the wait alive as long as
// they come.
TEST(ReadControl, HeartbeatsThatAwaitTheDiskKeepTheWaitAliveWhileTheirCountMoves) {
  using namespace std::chrono_literals;
  // Heartbeats come far inside the bound, and those that stand still do so for far longer than it,
  // so neither verdict depends on how quickly a loaded machine runs the two sides.
  constexpr auto pace = 10ms;
  constexpr auto bound = 500ms;
  constexpr std::uint64_t beats = 100;
  auto old_saving = [](std::string_view path, std::uint64_t mib) -> models::TransferControl {
    return tc::PreparationProgress{
        format("Saving {} durably before confirming it: {} of 1024 MiB written", path, mib)};
  };
  auto old_ending = [](std::uint64_t steps) -> models::TransferControl {
    return tc::PreparationProgress{
        format("Receiver ending this transfer once its disk work under way is done: {} steps taken",
               steps)};
  };
  const models::TransferControl bare_ending =
      tc::PreparationProgress{"Receiver ending this transfer once its disk work under way is done"};
  const models::TransferControl bare_saving =
      tc::PreparationProgress{"Saving a.bin durably before confirming it"};
  const models::TransferControl verifying =
      tc::PreparationProgress{"Confirming all received files before issuing the save receipt"};
  const models::TransferControl saving = tc::PreparationProgress{saving_heartbeat(5, 9)};
  const models::TransferControl ending =
      tc::PreparationProgress{std::string(RECEIVE_ENDING_HEARTBEAT)};
  std::vector<models::TransferControl> counting;
  for (std::uint64_t checked = 1; checked <= beats; ++checked)
    counting.push_back(
        tc::PreparationProgress{format("Receiver checking saved files: {} checked", checked)});
  // The last sync of a large file: every slice written, or 10 and then none.
  std::vector<models::TransferControl> syncing, sync_stopping;
  std::vector<models::TransferControl> work_ending, work_ending_stopping;
  for (std::uint64_t slice = 1; slice <= beats; ++slice) {
    const std::uint64_t moved = std::min<std::uint64_t>(slice, 10);
    syncing.push_back(old_saving("a.bin", slice * 4));
    sync_stopping.push_back(old_saving("a.bin", moved * 4));
    work_ending.push_back(old_ending(slice));
    work_ending_stopping.push_back(old_ending(moved));
  }
  struct Case {
    std::string name;
    std::vector<models::TransferControl> heartbeats;  // one every `pace`, then the answer
    std::chrono::steady_clock::duration disk_wait_limit;
    std::string error;  // empty: the answer is heard
  };
  const Case cases[] = {
      {"ending past the bound", std::vector(beats, bare_ending), bound,
       scheduler::retryable_error(receiving_disk_stopped(bound, ""))},
      {"ending within the bound", std::vector(5, bare_ending), 1h, ""},
      {"a sync past the bound", std::vector(beats, bare_saving), bound,
       scheduler::retryable_error(receiving_disk_stopped(bound, "a.bin"))},
      {"a sync that moves", syncing, bound, ""},
      {"a sync that stops moving", sync_stopping, bound,
       scheduler::retryable_error(receiving_disk_stopped(bound, "a.bin"))},
      {"ending work that moves", work_ending, bound, ""},
      {"ending work that stops moving", work_ending_stopping, bound,
       scheduler::retryable_error(receiving_disk_stopped(bound, ""))},
      {"a count that moves", counting, bound, ""},
      {"the final verification", std::vector(beats, verifying), bound, ""},
      {"this receiver saving", std::vector(beats, saving), bound, ""},
      {"this receiver ending", std::vector(beats, ending), bound, ""},
  };
  for (const auto& c : cases) {
    auto heard = run_async([&]() -> awaitable<std::optional<Result<models::TransferControl>>> {
      auto pair = co_await connection_pair();
      auto executor = co_await asio::this_coro::executor;
      std::optional<Result<models::TransferControl>> heard;
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, write_paced(pair.sender, c.heartbeats, pace),
                         asio::experimental::deferred),
          asio::co_spawn(executor, read_then_close(pair.receiver, c.disk_wait_limit, heard),
                         asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
      co_return heard;
    });
    ASSERT_TRUE(heard.has_value()) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(heard->ok()) << c.name << ": " << heard->error().message;
      EXPECT_EQ(**heard, models::TransferControl(tc::FileAck{true, "ok"})) << c.name;
    } else {
      ASSERT_FALSE(heard->ok()) << c.name;
      EXPECT_EQ(heard->error().message, c.error) << c.name;
    }
  }
}

// What the read judges an older receiver's disk wait by: the count of its disk-wait heartbeat,
// read back whatever the file's path holds, 0 for one without a count (an even older receiver's);
// none for anything else, this receiver's own disk waits among them.
TEST(ReadControl, ReadsTheCountThatAnOlderReceiversDiskWaitCarries) {
  auto progress = [](std::string text) -> models::TransferControl {
    return tc::PreparationProgress{std::move(text)};
  };
  const struct {
    models::TransferControl control;
    std::optional<std::uint64_t> count;
  } cases[] = {
      {progress("Saving a.bin durably before confirming it: 300 of 1024 MiB written"), 300},
      {progress("Saving x: 7 durably before confirming it: 9 durably before confirming it: 5 of "
                "8 MiB written"),
       5},
      {progress("Saving small.txt durably before confirming it"), 0},
      {progress("Receiver ending this transfer once its disk work under way is done: 12 steps "
                "taken"),
       12},
      {progress("Receiver ending this transfer once its disk work under way is done"), 0},
      {progress("Saving a.bin"), std::nullopt},
      {progress("Receiver checking saved files: 3 checked"), std::nullopt},
      {progress(saving_heartbeat(300, 1'000)), std::nullopt},
      {progress(disk_wait_heartbeat(300, 1'000)), std::nullopt},
      {progress(std::string(RECEIVE_ENDING_HEARTBEAT)), std::nullopt},
      {tc::KeepAlive{}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(disk_wait_count(c.control), c.count) << models::codec::to_json(c.control);
}

// The sender shows a receiver's disk wait beside its data, with the receiver's name; any other
// text is no disk wait.
TEST(DiskWaitHeartbeats, NameTheReceiverWhereTheSenderShowsThem) {
  const struct {
    std::string heartbeat;
    std::string_view name;
    std::optional<std::string> shown;
  } cases[] = {
      {saving_heartbeat(1'048'576, 2'097'152), "Tower",
       "Saving on Tower: 1.0 MB of 2.0 MB written"},
      {disk_wait_heartbeat(1'048'576, 2'097'152), "Tower",
       "Waiting for Tower's disk: 1.0 MB of 2.0 MB written"},
      {saving_heartbeat(1'048'576, 2'097'152), "",
       "Saving on the receiving device: 1.0 MB of 2.0 MB written"},
      {std::string(RECEIVE_ENDING_HEARTBEAT), "Tower", std::nullopt},
      {"Saving a.bin durably before confirming it: 3 of 8 MiB written", "Tower", std::nullopt},
      {"Receiver verifying saved prefix: 1.0 MB of 2.0 MB checked", "Tower", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(disk_wait_shown(c.heartbeat, c.name), c.shown) << c.heartbeat;
}

// A side that does not read: `heartbeat` every `pace`, when there is one, until `outlast` has passed
// since it began, then `after`, or nothing until the writer has ended (`writer_done`); then it reads
// until the writer closes, or closes at once when `read_on` is false. Heartbeats are counted in
// `sent`.
awaitable<void> say_without_reading(TransferConnection& connection,
                                    std::optional<models::TransferControl> heartbeat,
                                    std::chrono::milliseconds pace,
                                    std::chrono::steady_clock::duration outlast,
                                    std::optional<models::TransferControl> after,
                                    const bool& writer_done, bool read_on, std::size_t& sent) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto began = std::chrono::steady_clock::now();
  while (heartbeat && std::chrono::steady_clock::now() < began + outlast) {
    if (Status written = co_await write_control(connection, *heartbeat); !written) co_return;
    ++sent;
    timer.expires_after(pace);
    co_await timer.async_wait(asio::use_awaitable);
  }
  if (after) {
    (void)co_await write_control(connection, *after);
  } else {
    while (!writer_done) {
      timer.expires_after(pace);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  if (!read_on) {
    connection.close();
    co_return;
  }
  while (true) {
    auto message = co_await connection.read_message();
    if (!message) co_return;
  }
}

// The write, then the next read, of a side that hears while it writes; then it closes.
awaitable<void> write_much_then_read(TransferConnection& connection,
                                     std::chrono::steady_clock::duration deadline,
                                     std::chrono::steady_clock::duration disk_wait,
                                     std::vector<std::string>& relayed, Status& written,
                                     std::optional<Result<models::TransferControl>>& next,
                                     bool& done) {
  connection.hear_while_writing({}, disk_wait);
  // Far more than the stream holds while the other side does not read.
  platform::crypto::Bytes data(32 * 1'048'576, 7);
  data[0] = DATA_KIND;
  std::vector<platform::crypto::ByteView> messages;
  for (std::size_t at = 0; at < data.size(); at += 60'000)
    messages.emplace_back(data.data() + at, std::min<std::size_t>(60'000, data.size() - at));
  ProgressRelay relay = [&relayed](const std::string& text) { relayed.push_back(text); };
  // In batches of about a mebibyte, each under its own deadline, as a send writes its blocks: once
  // the other side reads again, the rest of the data need not go within one deadline, which a
  // loaded machine encrypting it all may not meet.
  constexpr std::size_t kBatch = 17;
  const std::span<const platform::crypto::ByteView> all(messages);
  for (std::size_t at = 0; at < all.size(); at += kBatch) {
    written = co_await write_data(connection, all.subspan(at, std::min(kBatch, all.size() - at)),
                                  deadline, relay);
    if (!written) break;
  }
  done = true;
  if (written) next = co_await read_control(connection);
  connection.close();
}

// While the other side does not read (it waits for its disk), a write that hears it outlasts its
// deadline for as long as its heartbeats come, showing what they say; what else it says waits for
// the next read, or, when it ends the attempt, ends the write with its sentence. A silent side
// ends the write at its deadline, and an older receiver whose count of its disk work stands still
// at the session's disk wait limit.
TEST(WriteData, HearsTheOtherSideWhileItDoesNotRead) {
  using namespace std::chrono_literals;
  // Heartbeats come far inside the deadline and go on for twice it, so only hearing them can keep
  // the write alive, however slowly a loaded machine runs either side.
  constexpr auto deadline = 1'500ms;
  constexpr auto pace = 50ms;
  // Inside the heartbeats' run, far below the limit every device keeps.
  constexpr auto disk_wait = 1s;
  const models::TransferControl waiting = tc::PreparationProgress{disk_wait_heartbeat(1, 2)};
  const models::TransferControl old_waiting =
      tc::PreparationProgress{"Saving a.bin durably before confirming it: 3 of 8 MiB written"};
  const std::string stopped = receiving_disk_stopped(30s, "a.bin");
  const struct {
    const char* name;
    std::optional<models::TransferControl> heartbeat;
    std::optional<models::TransferControl> after;
    bool read_on;
    std::string error;  // empty: written, the answer is `after`
  } cases[] = {
      {"heartbeats, then an answer", waiting, tc::FileAck{true, "Verified"}, true, ""},
      {"heartbeats, then a stopped disk", waiting, retry_notice(stopped), false,
       scheduler::retryable_error(stopped)},
      {"an older receiver's count standing still", old_waiting, std::nullopt, true,
       scheduler::retryable_error(receiving_disk_stopped(disk_wait, "a.bin"))},
      {"an answer at once", std::nullopt, tc::FileAck{true, "Verified"}, true, ""},
      {"silence", std::nullopt, std::nullopt, true, scheduler::retryable_error(DATA_WRITE_TIMEOUT)},
  };
  for (const auto& c : cases) {
    std::vector<std::string> relayed;
    Status written;
    std::optional<Result<models::TransferControl>> next;
    bool writer_done = false;
    std::size_t sent = 0;
    run_async([&]() -> awaitable<void> {
      auto pair = co_await connection_pair();
      auto executor = co_await asio::this_coro::executor;
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor,
                         write_much_then_read(pair.sender, deadline, disk_wait, relayed, written,
                                              next, writer_done),
                         asio::experimental::deferred),
          asio::co_spawn(executor,
                         say_without_reading(pair.receiver, c.heartbeat, pace, 2 * deadline,
                                             c.after, writer_done, c.read_on, sent),
                         asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    });
    if (!c.error.empty()) {
      ASSERT_FALSE(written.ok()) << c.name;
      EXPECT_EQ(written.error().message, c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(written.ok()) << c.name << ": " << written.error().message;
    EXPECT_EQ(relayed.size(), sent) << c.name;
    ASSERT_TRUE(next.has_value()) << c.name;
    ASSERT_TRUE(next->ok()) << c.name << ": " << next->error().message;
    EXPECT_EQ(**next, *c.after) << c.name;
  }
}

TEST(ReadControl, SilentPeerTimesOutRetryably) {
  auto result = run_async([&]() -> awaitable<Result<models::TransferControl>> {
    auto pair = co_await connection_pair();
    co_return co_await read_control(pair.receiver, std::chrono::milliseconds(50));
  });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, scheduler::retryable_error(CONTROL_READ_TIMEOUT));
}

TEST(ReadControl, DataWhereAControlIsExpectedFails) {
  auto result = run_async([&]() -> awaitable<Result<models::TransferControl>> {
    auto pair = co_await connection_pair();
    Bytes data = {DATA_KIND, 1, 2, 3};
    (void)co_await pair.sender.write_message(data);
    co_return co_await read_control(pair.receiver);
  });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, EXPECTED_CONTROL);
}

TEST(JobWait, CancelWinsOverPause) {
  state::JobControl control;
  control.paused->store(true);
  control.cancelled->store(true);
  auto status = run_async([&]() -> awaitable<Status> { co_return co_await wait_for_job(control); });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, TRANSFER_CANCELLED);
}

TEST(JobWait, PausedLocalJobWaitsUntilResumed) {
  state::JobControl control;
  control.paused->store(true);
  auto status = run_async([&]() -> awaitable<Status> {
    asio::steady_timer resume(co_await asio::this_coro::executor, std::chrono::milliseconds(40));
    resume.async_wait([&](std::error_code) { control.paused->store(false); });
    co_return co_await wait_for_job(control, std::chrono::milliseconds(5));
  });
  EXPECT_TRUE(status.ok());
  EXPECT_FALSE(control.paused->load());
}

TEST(JobWait, PausedSendTellsTheReceiverByVersion) {
  struct Case {
    std::uint16_t version;
    std::string first;  // what the receiver hears while paused
    bool resume_notice;
  };
  const Case cases[] = {{7, "SenderPaused", true}, {6, "KeepAlive", false}};
  for (const auto& c : cases) {
    state::JobControl control;
    control.paused->store(true);
    std::vector<models::TransferControl> heard;
    auto status = run_async([&]() -> awaitable<Status> {
      auto pair = co_await connection_pair();
      asio::steady_timer resume(co_await asio::this_coro::executor, std::chrono::milliseconds(35));
      resume.async_wait([&](std::error_code) { control.paused->store(false); });
      auto waited = co_await wait_for_remote_job(control, pair.sender, c.version,
                                                 std::chrono::milliseconds(10));
      const models::TransferControl finish = tc::Finish{};
      (void)co_await write_control(pair.sender, finish);
      while (true) {
        auto message = co_await pair.receiver.read_message();
        auto control_read = decode_control(*message);
        if (std::holds_alternative<tc::Finish>(*control_read)) break;
        heard.push_back(*control_read);
      }
      co_return waited;
    });
    ASSERT_TRUE(status.ok()) << status.error().message;
    // At least the first paused notice, and the resume notice where the version has one; a loaded
    // machine may resume before a second heartbeat.
    ASSERT_GE(heard.size(), c.resume_notice ? 2u : 1u) << c.version;
    const models::TransferControl paused_notice =
        c.version > 6 ? models::TransferControl(tc::SenderPaused{true})
                      : models::TransferControl(tc::KeepAlive{});
    for (std::size_t i = 0; i + 1 < heard.size(); ++i)
      EXPECT_EQ(heard[i], paused_notice);
    EXPECT_EQ(heard.back(),
              c.resume_notice ? models::TransferControl(tc::SenderPaused{false}) : paused_notice);
  }
}

}  // namespace
}  // namespace halcyonbay::transfer
