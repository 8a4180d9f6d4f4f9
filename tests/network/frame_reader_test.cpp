// Frames read through a FrameReader, and several encrypted messages written at once: the same
// frames, values and error texts as one frame per call, whatever the reader's buffer holds when a
// frame starts. The coroutines only collect what happened; the checks run after them (g++ 12
// cannot expand the assertion macros inside a coroutine).

#include "network/frame_reader.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/write.hpp>
#include <string>
#include <vector>

#include "network/frames.hpp"
#include "platform/noise/errors.hpp"
#include "support/run_async.hpp"
#include "support/tcp_pair.hpp"
#include "support/transport_pair.hpp"
#include "testing/frame_testing.hpp"

namespace halcyonbay::network {
namespace {

using asio::awaitable;
using asio::ip::tcp;
using platform::crypto::Bytes;
using platform::crypto::ByteView;
using platform::noise::Transport;
using test_support::run_async;
using test_support::tcp_pair;
using test_support::transport_pair;
using namespace testing;

// Writes every frame, and fails the first time a write does.
awaitable<std::string> write_frames(tcp::socket& socket, const std::vector<Bytes>& frames) {
  for (const Bytes& frame : frames) {
    if (Status written = co_await write_frame(socket, frame); !written) {
      co_return written.error().message;
    }
  }
  co_return "ok";
}

// Reads `count` frames through a reader of `capacity` bytes, each copied out as it arrives.
awaitable<std::string> read_frames(tcp::socket& socket, std::size_t capacity, std::size_t count,
                                   std::vector<Bytes>& out) {
  FrameReader reader(socket, capacity);
  for (std::size_t i = 0; i < count; ++i) {
    auto frame = co_await reader.read_frame();
    if (!frame) co_return frame.error().message;
    out.emplace_back(frame->begin(), frame->end());
  }
  co_return "ok";
}

// Both ends at once, so that frames larger than the socket buffers cannot stall the writer.
awaitable<std::vector<std::string>> concurrently(awaitable<std::string> writing,
                                                 awaitable<std::string> reading) {
  auto executor = co_await asio::this_coro::executor;
  auto [order, e1, written, e2, read] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, std::move(writing), asio::experimental::deferred),
          asio::co_spawn(executor, std::move(reading), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  if (e1 || e2) co_return std::vector<std::string>{"exception"};
  co_return std::vector<std::string>{written, read};
}

// A reader whose buffer holds only a header (it grows for every payload), one that must move a
// partial frame to its front again and again, and the default one, which takes in many frames
// with one read.
class ReaderCapacities : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ReaderCapacities, HandOutEveryFrameWholeAndInOrder) {
  const std::vector<Bytes> sent{Bytes{},
                                pattern(1),
                                pattern(65'535, 5),
                                pattern(3, 9),
                                pattern(MAX_FRAME_LEN, 11),
                                pattern(65'536, 13),
                                pattern(70, 17),
                                Bytes{},
                                pattern(9, 19)};
  std::vector<Bytes> received;
  std::vector<std::string> steps;
  run_async([&]() -> awaitable<void> {
    auto pair = co_await tcp_pair();
    steps = co_await concurrently(write_frames(pair.client, sent),
                                  read_frames(pair.server, GetParam(), sent.size(), received));
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"ok", "ok"}));
  ASSERT_EQ(received.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i)
    EXPECT_EQ(received[i], sent[i]) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(FrameReader, ReaderCapacities,
                         ::testing::Values(std::size_t{4}, std::size_t{70},
                                           FrameReader::kDefaultCapacity));

struct ReaderTruncatedCase {
  const char* name;
  Bytes sent_before_close;
  std::size_t whole_frames;  // read successfully before the failure
  std::string expected;
};

class ReaderTruncated : public ::testing::TestWithParam<ReaderTruncatedCase> {};

TEST_P(ReaderTruncated, EndsWithTheRetryableEofText) {
  const ReaderTruncatedCase& c = GetParam();
  std::vector<std::string> steps;
  run_async([&]() -> awaitable<void> {
    auto pair = co_await tcp_pair();
    if (!c.sent_before_close.empty()) co_await write_raw(pair.client, c.sent_before_close);
    pair.client.close();
    FrameReader reader(pair.server);
    for (std::size_t i = 0; i <= c.whole_frames; ++i)
      steps.push_back(outcome(co_await reader.read_frame()));
  });
  std::vector<std::string> expected(c.whole_frames, "ok");
  expected.push_back(kMarker + c.expected);
  EXPECT_EQ(steps, expected);
}

INSTANTIATE_TEST_SUITE_P(
    FrameReader, ReaderTruncated,
    ::testing::Values(
        ReaderTruncatedCase{"closed_before_frame", {}, 0, "unexpected end of file"},
        ReaderTruncatedCase{"inside_length", {0x00, 0x00}, 0, "unexpected end of file"},
        ReaderTruncatedCase{"inside_payload", {0, 0, 0, 5, 1, 2}, 0, "early eof"},
        ReaderTruncatedCase{"after_a_frame", {0, 0, 0, 1, 7}, 1, "unexpected end of file"},
        ReaderTruncatedCase{
            "inside_a_later_length", {0, 0, 0, 1, 7, 0}, 1, "unexpected end of file"},
        ReaderTruncatedCase{
            "inside_a_later_payload", {0, 0, 0, 1, 7, 0, 0, 0, 2, 1}, 1, "early eof"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameReader, RefusesAnOversizedLengthWithoutWaitingForItsPayload) {
  std::string refused;
  // 0x00100001 = 1,048,577; the connection stays open, so waiting for the payload would hang.
  const Bytes raw{0x00, 0x10, 0x00, 0x01, 0xAA, 0xBB};
  run_async([&]() -> awaitable<void> {
    auto pair = co_await tcp_pair();
    co_await write_raw(pair.client, raw);
    FrameReader reader(pair.server);
    refused = outcome(co_await reader.read_frame());
  });
  EXPECT_EQ(refused, FRAME_TOO_LARGE);
}

// Tells a frame buffered whole from one still to arrive: nothing read yet, a payload cut short
// and a length too large to read at once all need the stream.
TEST(FrameReader, TellsWhetherTheNextFrameIsBufferedWhole) {
  // Two frames, then a header promising 5 bytes of which 2 are sent.
  const Bytes whole_then_partial{0, 0, 0, 1, 7, 0, 0, 0, 0, 0, 0, 0, 5, 1, 2};
  const Bytes oversized{0x00, 0x10, 0x00, 0x01, 0xAA};
  std::vector<bool> ready;
  std::vector<std::string> steps;
  run_async([&]() -> awaitable<void> {
    auto pair = co_await tcp_pair();
    co_await write_raw(pair.client, whole_then_partial);
    FrameReader reader(pair.server);
    ready.push_back(reader.has_frame());
    steps.push_back(outcome(co_await reader.read_frame()));
    ready.push_back(reader.has_frame());
    steps.push_back(outcome(co_await reader.read_frame()));
    ready.push_back(reader.has_frame());

    auto other = co_await tcp_pair();
    co_await write_raw(other.client, oversized);
    FrameReader refusing(other.server);
    steps.push_back(outcome(co_await refusing.read_frame()));
    ready.push_back(refusing.has_frame());
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"ok", "ok", std::string(FRAME_TOO_LARGE)}));
  EXPECT_EQ(ready, (std::vector<bool>{false, true, false, false}));
}

class ReaderBadEncryptedFrames : public ::testing::TestWithParam<BadFrameCase> {};

TEST_P(ReaderBadEncryptedFrames, FailWithTheNoiseTextAndConsumeTheFrame) {
  const BadFrameCase& c = GetParam();
  auto transports = transport_pair();
  std::string error;
  Bytes next;
  const std::vector<Bytes> frames{pattern(c.frame_size), Bytes{7}};
  run_async([&]() -> awaitable<void> {
    auto pair = co_await tcp_pair();
    FrameReader reader(pair.server);
    (void)co_await write_frames(pair.client, frames);
    error = outcome(co_await reader.read_encrypted(transports.responder));
    auto frame = co_await reader.read_frame();
    if (frame) next.assign(frame->begin(), frame->end());
  });
  EXPECT_EQ(error, c.expected);
  EXPECT_EQ(next, Bytes{7});  // the reader is still at a frame boundary
}

INSTANTIATE_TEST_SUITE_P(FrameReader, ReaderBadEncryptedFrames,
                         ::testing::ValuesIn(kBadEncryptedFrames),
                         [](const auto& info) { return std::string(info.param.name); });

// Messages written one per call or several at once arrive the same, read one frame per call or
// through a reader.
struct EncryptedCase {
  const char* name;
  bool batched_writes;
  bool buffered_reads;
};

class EncryptedStreams : public ::testing::TestWithParam<EncryptedCase> {};

awaitable<std::string> write_messages(tcp::socket& socket, Transport& transport,
                                      const std::vector<Bytes>& messages, bool batched) {
  if (batched) {
    // In two calls, so that the nonce carries on from one batch to the next.
    const std::vector<ByteView> first(messages.begin(), messages.begin() + 2);
    const std::vector<ByteView> rest(messages.begin() + 2, messages.end());
    for (const auto* batch : {&first, &rest}) {
      if (Status written = co_await write_encrypted(socket, transport, *batch); !written) {
        co_return written.error().message;
      }
    }
    co_return "ok";
  }
  for (const Bytes& message : messages) {
    if (Status written = co_await write_encrypted(socket, transport, message); !written) {
      co_return written.error().message;
    }
  }
  co_return "ok";
}

awaitable<std::string> read_messages(tcp::socket& socket, Transport& transport, std::size_t count,
                                     bool buffered, std::vector<Bytes>& out) {
  FrameReader reader(socket);
  for (std::size_t i = 0; i < count; ++i) {
    if (buffered) {
      auto message = co_await reader.read_encrypted(transport);
      if (!message) co_return message.error().message;
      out.emplace_back(message->begin(), message->end());
    } else {
      auto message = co_await read_encrypted(socket, transport);
      if (!message) co_return message.error().message;
      out.push_back(std::move(*message));
    }
  }
  co_return "ok";
}

TEST_P(EncryptedStreams, CarryEveryMessageInOrder) {
  const EncryptedCase& c = GetParam();
  auto transports = transport_pair();
  const std::vector<Bytes> sent{pattern(platform::noise::kMaxPlaintextLen), Bytes{}, Bytes{4, 2},
                                pattern(platform::noise::kMaxPlaintextLen, 21), pattern(1000, 23)};
  std::vector<Bytes> received;
  std::vector<std::string> steps;
  run_async([&]() -> awaitable<void> {
    auto pair = co_await tcp_pair();
    steps = co_await concurrently(
        write_messages(pair.client, transports.initiator, sent, c.batched_writes),
        read_messages(pair.server, transports.responder, sent.size(), c.buffered_reads, received));
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"ok", "ok"}));
  EXPECT_EQ(received, sent);
  EXPECT_EQ(transports.initiator.sending_nonce(), sent.size());
  EXPECT_EQ(transports.responder.receiving_nonce(), sent.size());
}

INSTANTIATE_TEST_SUITE_P(
    FrameReader, EncryptedStreams,
    ::testing::Values(EncryptedCase{"single_writes_buffered_reads", false, true},
                      EncryptedCase{"batched_writes_single_reads", true, false},
                      EncryptedCase{"batched_writes_buffered_reads", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BatchedWrites, RefuseAnOversizedPlaintextBeforeEncryptingOrWritingAny) {
  auto transports = transport_pair();
  const Bytes small{1, 2, 3};
  const Bytes oversized = pattern(platform::noise::kMaxPlaintextLen + 1);
  const std::vector<ByteView> batch{small, oversized};
  std::string refused;
  std::uint64_t nonce_after_refusal = 99;
  Bytes received;
  run_async([&]() -> awaitable<void> {
    auto pair = co_await tcp_pair();
    refused = outcome(co_await write_encrypted(pair.client, transports.initiator, batch));
    nonce_after_refusal = transports.initiator.sending_nonce();
    (void)co_await write_encrypted(pair.client, transports.initiator, small);
    auto message = co_await read_encrypted(pair.server, transports.responder);
    if (message) received = *message;
  });
  EXPECT_EQ(refused, kInput);
  EXPECT_EQ(nonce_after_refusal, 0u);
  EXPECT_EQ(received, small);  // nothing of the refused batch went out
}

}  // namespace
}  // namespace halcyonbay::network
