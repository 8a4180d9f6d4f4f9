#pragma once

// Reads the frames of one connection through a buffer of its own: a frame's length and payload,
// and usually several whole frames, arrive with one system call instead of two per frame, and no
// frame costs an allocation. What the reads return is the same as read_frame and read_encrypted
// return (frames.hpp), with the same error texts.
//
// Once a reader serves a connection, every read of it goes through that reader: bytes the reader
// has taken in are nowhere else. Like every read of a connection, a failure or an expired deadline
// leaves the stream position undefined and the connection is dropped.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "network/frames.hpp"
#include "platform/crypto/bytes.hpp"
#include "platform/noise/transport.hpp"

namespace halcyonbay::network {

class FrameReader {
 public:
  // Room for four of the largest encrypted frames; a larger frame (up to MAX_FRAME_LEN) grows it.
  static constexpr std::size_t kDefaultCapacity =
      4 * (FRAME_HEADER_LEN + platform::noise::kMaxMessageLen);

  explicit FrameReader(asio::ip::tcp::socket& stream, std::size_t capacity = kDefaultCapacity);
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Whether the next frame is buffered whole, so that reading it needs no read of the stream.
  bool has_frame() const;

  // The payload of the next frame, valid until the next read.
  asio::awaitable<Result<platform::crypto::ByteView>> read_frame();

  // The plaintext of the next frame, decrypted in place with (and advancing) the receiving side
  // of `transport`; valid until the next read.
  asio::awaitable<Result<platform::crypto::ByteView>> read_encrypted(
      platform::noise::Transport& transport);

 private:
  asio::awaitable<Result<std::span<std::uint8_t>>> next_frame();
  // Reads until at least `count` bytes from begin_ are buffered; `eof_text` names a stream that
  // ends first.
  asio::awaitable<Status> fill(std::size_t count, std::string_view eof_text);

  asio::ip::tcp::socket& stream_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_;
  std::size_t begin_ = 0;  // the first byte not yet handed out
  std::size_t end_ = 0;    // one past the last byte read
};

}  // namespace halcyonbay::network
