// Frames, encrypted messages and connection tags over a real loopback connection. The coroutines
// only collect what happened; the checks run after them (g++ 12 cannot expand the assertion
// macros inside a coroutine).

#include "network/frames.hpp"

#include <gtest/gtest.h>

#include <asio/read.hpp>
#include <asio/write.hpp>
#include <string>

#include "network/connection_tag.hpp"
#include "platform/noise/errors.hpp"
#include "platform/noise/handshake.hpp"
#include "support/run_async.hpp"
#include "support/tcp_pair.hpp"
#include "support/transport_pair.hpp"
#include "testing/frame_testing.hpp"

namespace halcyonbay::network {
namespace {

using asio::awaitable;
using asio::ip::tcp;
using platform::crypto::Bytes;
using platform::noise::Transport;
using test_support::run_async;
using test_support::tcp_pair;
using test_support::transport_pair;
using namespace testing;

// The parameter is the payload length of the first of two frames.
class FrameSizes : public ::testing::TestWithParam<std::size_t> {};

// A one-byte frame follows the sized one on the same connection. It reads back as 9 only if the
// first read took exactly its own header and payload, neither leaving bytes behind nor running
// into the next frame.
TEST_P(FrameSizes, ArriveWholeAndInOrder) {
  const Bytes sent = pattern(GetParam());
  const Bytes nine{9};
  std::vector<std::string> steps;
  Bytes first, second;
  run_async([&]() -> awaitable<void> {
    auto pair = co_await tcp_pair();
    steps.push_back(outcome(co_await write_frame(pair.client, sent)));
    steps.push_back(outcome(co_await write_frame(pair.client, nine)));
    auto a = co_await read_frame(pair.server);
    auto b = co_await read_frame(pair.server);
    steps.push_back(outcome(a));
    steps.push_back(outcome(b));
    // A failed read leaves `first` empty, which for size 0 equals the payload sent, so there the
    // check on `steps` is what tells success from failure.
    if (a) first = *a;
    if (b) second = *b;
  });
  EXPECT_EQ(steps, (std::vector<std::string>(4, "ok")));
  EXPECT_EQ(first, sent);
  EXPECT_EQ(second, Bytes{9});
}

// 65,535 is the largest length that fits in two bytes and 65,536 needs a third: a length cut to 16
// bits would arrive as 0. MAX_FRAME_LEN itself must still pass, while one byte more is refused in
// the next test.
INSTANTIATE_TEST_SUITE_P(Frames, FrameSizes,
                         ::testing::Values(0, 1, 65'535, 65'536, MAX_FRAME_LEN));

// The refusal has to come before the header is sent. If a header or part of the payload had gone
// out, the read below would start inside the refused frame and not return {1, 2}.
TEST(Frames, WriterRefusesOversizedPayloadWithoutWriting) {
  std::string refused, next;
  Bytes read;
  const Bytes small{1, 2};
  run_async([&]() -> awaitable<void> {
    auto pair = co_await tcp_pair();
    refused = outcome(co_await write_frame(pair.client, Bytes(MAX_FRAME_LEN + 1)));
    next = outcome(co_await write_frame(pair.client, small));
    auto frame = co_await read_frame(pair.server);
    if (frame) read = *frame;
  });
  EXPECT_EQ(refused, FRAME_TOO_LARGE);
  EXPECT_EQ(next, "ok");
  EXPECT_EQ(read, (Bytes{1, 2}));  // nothing of the refused frame went out
}

TEST(Frames, ReaderRefusesOversizedLengthAfterTheHeader) {
  std::string refused;
  // async_read completes only once this buffer is full, so its two bytes must match the two that
  // follow the header in `raw`.
  Bytes left(2);
  const Bytes raw{0x00, 0x10, 0x00, 0x01, 0xAA, 0xBB};
  run_async([&]() -> awaitable<void> {
    auto pair = co_await tcp_pair();
    // 0x00100001 = 1,048,577, followed by bytes the reader must leave unread.
    co_await write_raw(pair.client, raw);
    refused = outcome(co_await read_frame(pair.server));
    // Reads the socket directly: read_frame keeps no buffer between calls, so what it did not
    // consume is still in the stream.
    co_await asio::async_read(pair.server, asio::buffer(left), asio::use_awaitable);
  });
  EXPECT_EQ(refused, FRAME_TOO_LARGE);
  EXPECT_EQ(left, (Bytes{0xAA, 0xBB}));
}

// `sent_before_close` goes out as raw bytes, length header included. `expected` is the text
// without kMarker, which the test puts in front.
struct TruncatedCase {
  const char* name;
  Bytes sent_before_close;
  std::string expected;
};

class TruncatedFrames : public ::testing::TestWithParam<TruncatedCase> {};

// The text depends on where the stream ends: inside the four length bytes, or before them, it is
// "unexpected end of file", and inside the payload it is "early eof".
TEST_P(TruncatedFrames, EndWithTheRetryableEofText) {
  const TruncatedCase& c = GetParam();
  std::string error;
  run_async([&]() -> awaitable<void> {
    auto pair = co_await tcp_pair();
    if (!c.sent_before_close.empty()) co_await write_raw(pair.client, c.sent_before_close);
    // An orderly close still delivers the bytes already sent, so the reader sees them first and
    // the end of the stream after them.
    pair.client.close();
    error = outcome(co_await read_frame(pair.server));
  });
  EXPECT_EQ(error, kMarker + c.expected);
}

// The last case announces a payload of 5 bytes and delivers 2 of them.
INSTANTIATE_TEST_SUITE_P(
    Frames, TruncatedFrames,
    ::testing::Values(TruncatedCase{"closed_before_frame", {}, "unexpected end of file"},
                      TruncatedCase{"inside_length", {0x00, 0x00}, "unexpected end of file"},
                      TruncatedCase{"inside_payload", {0, 0, 0, 5, 1, 2}, "early eof"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lingering for zero seconds makes close() drop the connection with a reset instead of an orderly
// shutdown, so the writer meets a connection error and not a peer that merely stopped reading.
TEST(Frames, WriteToAResetConnectionIsRetryable) {
  std::string error = "ok";
  run_async([&]() -> awaitable<void> {
    auto pair = co_await tcp_pair();
    pair.server.set_option(asio::socket_base::linger(true, 0));  // close with a reset
    pair.server.close();
    // A write can succeed as soon as the system has buffered it, before the reset is noticed. The
    // loop therefore goes on until a write fails, but for at most 64 frames, so that a missing
    // error ends in a failed check and not an endless test.
    for (int i = 0; i < 64 && error == "ok"; ++i)
      error = outcome(co_await write_frame(pair.client, pattern(65'536)));
  });
  // rfind with position 0 matches only at the start, so this checks for a prefix. The text after
  // it is only required to be there, because the system words the error.
  EXPECT_EQ(error.rfind(kMarker, 0), 0u) << error;
  EXPECT_GT(error.size(), kMarker.size());
}

// The frame is taken with read_frame, so the responder has decrypted nothing yet and its nonce
// still matches the message when decrypt is called after the coroutine.
TEST(EncryptedMessages, LargestPlaintextTravelsAsALargestNoiseMessage) {
  auto transports = transport_pair();
  const Bytes plaintext = pattern(platform::noise::kMaxPlaintextLen);
  std::string written;
  Bytes raw;
  run_async([&]() -> awaitable<void> {
    auto pair = co_await tcp_pair();
    written = outcome(co_await write_encrypted(pair.client, transports.initiator, plaintext));
    auto frame = co_await read_frame(pair.server);  // raw, to see its size
    if (frame) raw = *frame;
  });
  EXPECT_EQ(written, "ok");
  EXPECT_EQ(raw.size(), platform::noise::kMaxMessageLen);
  auto decrypted = transports.responder.decrypt(raw);
  ASSERT_TRUE(decrypted.ok());
  EXPECT_EQ(*decrypted, plaintext);
}

// The refused plaintext must not use up a nonce either: the responder expects the first message
// under nonce 0, so had the initiator moved on, the messages that follow would fail to decrypt.
TEST(EncryptedMessages, RoundTripAndOversizedPlaintextIsRefusedBeforeWriting) {
  auto transports = transport_pair();
  const Bytes plaintext = pattern(platform::noise::kMaxPlaintextLen);
  std::string refused;
  std::vector<Bytes> received;
  const std::vector<Bytes> sent{plaintext, Bytes{}, Bytes{4, 2}};
  run_async([&]() -> awaitable<void> {
    auto pair = co_await tcp_pair();
    refused = outcome(co_await write_encrypted(pair.client, transports.initiator,
                                               pattern(platform::noise::kMaxPlaintextLen + 1)));
    for (const Bytes& message : sent)
      (void)co_await write_encrypted(pair.client, transports.initiator, message);
    for (int i = 0; i < 3; ++i) {
      auto read = co_await read_encrypted(pair.server, transports.responder);
      // A failed read is recorded as {0xEE}, which equals none of the messages sent, so it shows
      // up in the comparison at its own position.
      received.push_back(read ? *read : Bytes{0xEE});
    }
  });
  EXPECT_EQ(refused, kInput);
  EXPECT_EQ(received, sent);
}

class BadEncryptedFrames : public ::testing::TestWithParam<BadFrameCase> {};

// The first frame is well formed as a frame, but its content was never encrypted by the initiator.
// The error must come after the whole frame has been read, or the plain frame {7} behind it could
// not be found.
TEST_P(BadEncryptedFrames, FailWithTheNoiseTextAndConsumeTheFrame) {
  const BadFrameCase& c = GetParam();
  auto transports = transport_pair();
  std::string error;
  Bytes next;
  const Bytes seven{7};
  run_async([&]() -> awaitable<void> {
    auto pair = co_await tcp_pair();
    (void)co_await write_frame(pair.client, pattern(c.frame_size));
    (void)co_await write_frame(pair.client, seven);
    error = outcome(co_await read_encrypted(pair.server, transports.responder));
    auto frame = co_await read_frame(pair.server);
    if (frame) next = *frame;
  });
  EXPECT_EQ(error, c.expected);
  EXPECT_EQ(next, Bytes{7});  // the stream is still at a frame boundary
}

INSTANTIATE_TEST_SUITE_P(EncryptedMessages, BadEncryptedFrames,
                         ::testing::ValuesIn(kBadEncryptedFrames),
                         [](const auto& info) { return std::string(info.param.name); });

// The responder expects nonce 0. `second` was encrypted under nonce 1 and fails without moving the
// expectation, so `first` still decrypts. That moves it to 1, and the same bytes fail when they
// come again.
TEST(EncryptedMessages, ReplayedOrReorderedMessagesFail) {
  auto transports = transport_pair();
  // Both are encrypted before anything is sent, because the order of the encrypt calls fixes the
  // nonces and the order of writing is then free to differ.
  const Bytes first = *transports.initiator.encrypt(Bytes{1});
  const Bytes second = *transports.initiator.encrypt(Bytes{2});
  std::vector<std::string> steps;
  const std::vector<const Bytes*> order{&second, &first, &first};  // reordered, in order, replayed
  run_async([&]() -> awaitable<void> {
    auto pair = co_await tcp_pair();
    for (const Bytes* frame : order)
      (void)co_await write_frame(pair.client, *frame);
    for (int i = 0; i < 3; ++i)
      steps.push_back(outcome(co_await read_encrypted(pair.server, transports.responder)));
  });
  EXPECT_EQ(steps, (std::vector<std::string>{kDecrypt, "ok", kDecrypt}));
}

// Each tag is read back before the next is written. The last one ends in 2 where the others end in
// 1, so the digit belongs to the tag and cannot be assumed.
TEST(ConnectionTags, TravelAsTheirFourBytes) {
  std::vector<std::string> read;
  const std::vector<ConnectionTag> tags{TRANSFER_TAG, SCHEDULE_TAG, DESTINATION_TAG, PAIRING_TAG};
  run_async([&]() -> awaitable<void> {
    auto pair = co_await tcp_pair();
    for (const auto& tag : tags) {
      (void)co_await write_tag(pair.client, tag);
      auto got = co_await read_tag(pair.server);
      read.push_back(got ? to_string(*got) : got.error().message);
    }
  });
  EXPECT_EQ(read, (std::vector<std::string>{"KCT1", "KCS1", "KCD1", "KCP2"}));
}

// Three of the four bytes arrive. Unlike a cut frame length, a cut tag reports "early eof", and
// the text carries no kMarker.
TEST(ConnectionTags, AShortTagThenCloseIsEarlyEof) {
  std::string error;
  const Bytes short_tag{'K', 'C', 'T'};
  run_async([&]() -> awaitable<void> {
    auto pair = co_await tcp_pair();
    co_await write_raw(pair.client, short_tag);
    pair.client.close();
    error = outcome(co_await read_tag(pair.server));
  });
  EXPECT_EQ(error, "early eof");
}

}  // namespace
}  // namespace halcyonbay::network
