/*
 * Reads length-prefixed frames through one reused buffer, where the bytes from begin_ to end_ have
 * arrived but are not yet handed out. Each read fills the buffer up to a full header, then up to
 * the full frame, and moves begin_ past it. The returned views point into the buffer, so a caller
 * must be done with one before asking for the next.
 */
#include "network/frame_reader.hpp"

#include <algorithm>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <cstring>
#include <string>

#include "network/frames.hpp"
#include "network/io_errors.hpp"

namespace halcyonbay::network {

FrameReader::FrameReader(asio::ip::tcp::socket& stream, std::size_t capacity)
    : stream_(stream),
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)),
      capacity_(capacity) {}

// Makes at least `count` bytes available from begin_, counting those already buffered.
asio::awaitable<Status> FrameReader::fill(std::size_t count, std::string_view eof_text) {
  if (end_ - begin_ >= count) co_return Status{};
  // With capacity 100, begin_ 90 and end_ 95, a count of 20 does not fit in the last 10 bytes, so
  // the 5 buffered bytes move to the front. A count of 150 would move them into a new buffer of
  // 150.
  if (capacity_ - begin_ < count) {
    // Too little room after the partial frame: move it to the front, into a larger buffer when
    // even the whole one is too small.
    if (capacity_ < count) {
      auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(count);
      std::memcpy(larger.get(), buffer_.get() + begin_, end_ - begin_);
      buffer_ = std::move(larger);
      capacity_ = count;
    } else {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    }
    // end_ must be adjusted while begin_ still holds the old offset.
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ - begin_ < count) {
    std::error_code error;
    // Asks for as much as the buffer can hold, not just what is missing, so one read may bring in
    // several small frames.
    const std::size_t n =
        co_await stream_.async_read_some(asio::buffer(buffer_.get() + end_, capacity_ - end_),
                                         asio::redirect_error(asio::use_awaitable, error));
    detail::rethrow_if_cancelled(error);
    if (error) co_return detail::retryable_io_error(error, eof_text);
    end_ += n;
  }
  co_return Status{};
}

bool FrameReader::has_frame() const {
  if (end_ - begin_ < FRAME_HEADER_LEN) return false;
  const std::size_t length = frame_length(buffer_.get() + begin_);
  // A frame too large is not read at once either: the read reports it.
  return length <= MAX_FRAME_LEN && end_ - begin_ >= FRAME_HEADER_LEN + length;
}

asio::awaitable<Result<std::span<std::uint8_t>>> FrameReader::next_frame() {
  if (begin_ == end_) begin_ = end_ = 0;
  if (Status header = co_await fill(FRAME_HEADER_LEN, EOF_IN_HEADER); !header) {
    co_return header.take_error();
  }
  const std::size_t length = frame_length(buffer_.get() + begin_);
  // Checked before the payload is awaited, so the announced length cannot grow the buffer past the
  // limit. The header stays unconsumed, so another call fails the same way.
  if (length > MAX_FRAME_LEN) co_return fail(std::string(FRAME_TOO_LARGE));
  if (Status payload = co_await fill(FRAME_HEADER_LEN + length, EOF_IN_PAYLOAD); !payload) {
    co_return payload.take_error();
  }
  // Computed only after the second fill, which may have moved the data or replaced the buffer.
  std::span<std::uint8_t> frame(buffer_.get() + begin_ + FRAME_HEADER_LEN, length);
  begin_ += FRAME_HEADER_LEN + length;
  co_return frame;
}

asio::awaitable<Result<platform::crypto::ByteView>> FrameReader::read_frame() {
  auto frame = co_await next_frame();
  if (!frame) co_return frame.take_error();
  co_return platform::crypto::ByteView(*frame);
}

asio::awaitable<Result<platform::crypto::ByteView>> FrameReader::read_encrypted(
    platform::noise::Transport& transport) {
  auto frame = co_await next_frame();
  if (!frame) co_return frame.take_error();
  // Decrypts in place, so the plaintext overwrites the frame and its own length bounds the view.
  // The frame is already consumed, even when decryption fails.
  auto length = transport.decrypt_into(*frame, *frame);
  if (!length) co_return length.take_error();
  co_return platform::crypto::ByteView(frame->data(), *length);
}

}  // namespace halcyonbay::network
