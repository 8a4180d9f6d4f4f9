// Messages on a transfer connection: controls and batched file data in one ordered stream, read
// through the connection's own buffer.

#include "transfer/connection/transfer_connection.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/codec/codec.hpp"
#include "preflight/blocked_prefix.hpp"
#include "scheduler/markers.hpp"
#include "support/connection_pair.hpp"
#include "support/run_async.hpp"
#include "transfer/connection/control.hpp"

namespace halcyonbay::transfer {
namespace {

namespace tc = models::transfer_control;
using asio::awaitable;
using platform::crypto::Bytes;
using platform::crypto::ByteView;
using test_support::connection_pair;
using test_support::run_async;

Bytes data_message(std::size_t size, std::uint8_t fill) {
  Bytes message(size + 1, fill);
  message[0] = DATA_KIND;
  return message;
}

TEST(TransferConnection, ControlsAndDataBatchesArriveInOrder) {
  const std::vector<Bytes> batch = {data_message(61'440, 1), data_message(1, 2),
                                    data_message(4'096, 3)};
  std::vector<std::string> heard;
  run_async([&]() -> awaitable<void> {
    auto pair = co_await connection_pair();
    const models::TransferControl entry = models::TransferEntry{"a.bin", 65'537, false};
    const models::TransferControl end = tc::FileEnd{"digest"};
    const std::vector<ByteView> views(batch.begin(), batch.end());
    EXPECT_TRUE((co_await write_control(pair.sender, entry)).ok());
    EXPECT_TRUE((co_await write_data(pair.sender, views)).ok());
    EXPECT_TRUE((co_await write_control(pair.sender, end)).ok());

    auto first = co_await read_control(pair.receiver);
    heard.push_back(first ? models::codec::to_json(*first) : first.error().message);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      auto message = co_await pair.receiver.read_message();
      if (!message) co_return;
      heard.push_back(Bytes(message->begin(), message->end()) == batch[i] ? "data" : "wrong data");
    }
    auto last = co_await read_control(pair.receiver);
    heard.push_back(last ? models::codec::to_json(*last) : last.error().message);
  });
  EXPECT_EQ(heard,
            (std::vector<std::string>{
                R"({"type":"Entry","data":{"path":"a.bin","size":65537,"directory":false}})",
                "data", "data", "data", R"({"type":"FileEnd","data":{"sha256":"digest"}})"}));
}

TEST(TransferConnection, AMovedConnectionKeepsWhatItsReaderTookIn) {
  auto result = run_async([&]() -> awaitable<Result<models::TransferControl>> {
    auto pair = co_await connection_pair();
    // Both controls go out in one write, so the first read takes both in.
    const Bytes first = encode_control(tc::KeepAlive{});
    const Bytes second = encode_control(tc::Finish{});
    const std::vector<ByteView> both = {first, second};
    (void)co_await pair.sender.write_messages(both);
    auto read = co_await pair.receiver.read_message();
    if (!read) co_return read.take_error();
    TransferConnection moved = std::move(pair.receiver);
    co_return co_await read_control(moved, std::chrono::milliseconds(200));
  });
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(*result, models::TransferControl(tc::Finish{}));
}

// Writes `batches` batches of 17 data messages, the message of batch i filled with i.
awaitable<std::string> write_batches(TransferConnection& connection, int batches) {
  for (int i = 0; i < batches; ++i) {
    const Bytes piece = data_message(61'440, static_cast<std::uint8_t>(i));
    const std::vector<ByteView> block(17, ByteView(piece));
    Status written = co_await write_data(connection, block, std::chrono::seconds(5));
    if (!written) co_return written.error().message;
  }
  co_return "ok";
}

// Starts reading late, then checks every message of write_batches in order.
awaitable<std::string> read_batches_late(TransferConnection& connection, int batches) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
  co_await timer.async_wait(asio::use_awaitable);
  for (int i = 0; i < batches; ++i) {
    for (int m = 0; m < 17; ++m) {
      auto message = co_await connection.read_message();
      if (!message) co_return message.error().message;
      const Bytes expected = data_message(61'440, static_cast<std::uint8_t>(i));
      if (Bytes(message->begin(), message->end()) != expected)
        co_return "wrong data in batch " + std::to_string(i);
    }
  }
  co_return "ok";
}

// Batches far beyond what the socket buffers take: each is written partly at once and the rest
// as the reader makes room, and every message arrives whole and in order.
TEST(TransferConnection, BatchesLargerThanTheSocketTakesArriveWholeAndInOrder) {
  constexpr int kBatches = 40;
  std::vector<std::string> steps;
  run_async([&]() -> awaitable<void> {
    auto pair = co_await connection_pair();
    auto executor = co_await asio::this_coro::executor;
    auto [order, e1, written, e2, read] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, write_batches(pair.sender, kBatches),
                           asio::experimental::deferred),
            asio::co_spawn(executor, read_batches_late(pair.receiver, kBatches),
                           asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    steps = {e1 ? "exception" : written, e2 ? "exception" : read};
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"ok", "ok"}));
}

TEST(TransferConnection, DataToAPeerThatStopsReadingTimesOutRetryably) {
  auto status = run_async([&]() -> awaitable<Status> {
    auto pair = co_await connection_pair();
    const Bytes piece = data_message(61'440, 7);
    const std::vector<ByteView> block(17, ByteView(piece));
    // The socket buffers take a few megabytes; then the writes stall until the deadline.
    for (int i = 0; i < 512; ++i) {
      Status written = co_await write_data(pair.sender, block, std::chrono::milliseconds(100));
      if (!written) co_return written;
    }
    co_return Status{};
  });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, scheduler::retryable_error(DATA_WRITE_TIMEOUT));
}

TEST(TransferConnection, AWriteToAPeerThatLeftGivesWayToWhatItSaidLast) {
  const std::string blocked(preflight::kBlockedPrefix);
  struct Case {
    const char* name;
    std::optional<models::TransferControl> last;  // what the peer said before it left
    std::string error;                            // empty: the write's own, retryable
  };
  const Case cases[] = {
      {"stopped on a problem", tc::PreflightBlocked{"No space left on device"},
       blocked + "No space left on device"},
      {"refused the file", tc::FileAck{false, "a.bin was incomplete"},
       "Remote device rejected the transfer: a.bin was incomplete"},
      {"said nothing", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto status = run_async([&]() -> awaitable<Status> {
      auto pair = co_await connection_pair();
      const Bytes piece = data_message(61'440, 7);
      const std::vector<ByteView> block(17, ByteView(piece));
      // The peer leaves with file data unread, as a receiver that fails in the middle of a file
      // does: its side is reset, and the data it said anything in goes first.
      Status written = co_await write_data(pair.sender, block);
      if (!written) co_return written;
      const models::TransferControl heartbeat = tc::KeepAlive{};
      (void)co_await write_control(pair.receiver, heartbeat);
      if (c.last) (void)co_await write_control(pair.receiver, *c.last);
      pair.receiver.close();
      for (int i = 0; i < 512 && written; ++i)
        written = co_await write_data(pair.sender, block);
      co_return written;
    });
    ASSERT_FALSE(status.ok()) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(scheduler::is_retryable(status.error().message))
          << c.name << ": " << status.error().message;
    } else {
      EXPECT_EQ(status.error().message, c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace halcyonbay::transfer
