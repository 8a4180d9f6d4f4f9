/*
 * Carries length-prefixed frames over a TCP socket, plain or as Noise transport messages. Incoming
 * data goes header, length check, payload, then decryption in the same buffer; outgoing plaintexts
 * are size-checked, encrypted behind room for their headers and sent as one block. The Noise
 * transport is the state that successive calls share: each message advances it, so frames must go
 * out in the order they were encrypted. Asynchronous socket errors pass through the helpers of
 * io_errors, where cancellation is thrown and other failures become retryable errors.
 */
#include "network/frames.hpp"

#include <sys/socket.h>

#include <array>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "network/io_errors.hpp"
#include "platform/noise/errors.hpp"

namespace halcyonbay::network {

namespace {

using platform::crypto::Bytes;
using platform::crypto::ByteView;

// The inverse of frame_length: 300 is 0x012C and becomes 00 00 01 2C. Only the low 32 bits are
// kept, which is enough because callers pass lengths bounded by MAX_FRAME_LEN or by the size of a
// Noise message.
void put_length(std::uint8_t* out, std::size_t length) {
  out[0] = std::uint8_t(length >> 24);
  out[1] = std::uint8_t(length >> 16);
  out[2] = std::uint8_t(length >> 8);
  out[3] = std::uint8_t(length);
}

// Writes a whole buffer; an error carries the retryable marker.
template <class Buffers>
asio::awaitable<Status> write_all(asio::ip::tcp::socket& stream, const Buffers& buffers) {
  std::error_code error;
  // redirect_error stores a failure in `error` where use_awaitable alone would throw it.
  // Cancellation arrives the same way, so it has to be sorted out before the error is turned into
  // text.
  co_await asio::async_write(stream, buffers, asio::redirect_error(asio::use_awaitable, error));
  detail::rethrow_if_cancelled(error);
  if (error) co_return detail::retryable_io_error(error, "write zero");
  co_return Status{};
}

}  // namespace

asio::awaitable<Result<Bytes>> read_frame(asio::ip::tcp::socket& stream) {
  std::array<std::uint8_t, FRAME_HEADER_LEN> header{};
  {
    std::error_code error;
    co_await asio::async_read(stream, asio::buffer(header),
                              asio::redirect_error(asio::use_awaitable, error));
    detail::rethrow_if_cancelled(error);
    if (error) co_return detail::retryable_io_error(error, EOF_IN_HEADER);
  }
  const std::size_t length = frame_length(header.data());
  // The length comes from the other side and can claim almost 4 GiB, so it is checked before it
  // sizes an allocation. The payload stays unread, which leaves the stream in the middle of a
  // frame.
  if (length > MAX_FRAME_LEN) co_return fail(std::string(FRAME_TOO_LARGE));

  Bytes payload(length);
  // A frame of length 0 is valid: it ends with its header and yields an empty payload.
  if (length > 0) {
    std::error_code error;
    co_await asio::async_read(stream, asio::buffer(payload),
                              asio::redirect_error(asio::use_awaitable, error));
    detail::rethrow_if_cancelled(error);
    if (error) co_return detail::retryable_io_error(error, EOF_IN_PAYLOAD);
  }
  co_return payload;
}

asio::awaitable<Status> write_frame(asio::ip::tcp::socket& stream, ByteView payload) {
  if (payload.size() > MAX_FRAME_LEN) co_return fail(std::string(FRAME_TOO_LARGE));
  std::array<std::uint8_t, FRAME_HEADER_LEN> header{};
  put_length(header.data(), payload.size());
  // One gather write puts the same bytes on the wire as two writes, with one system call.
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(header),
                                                  asio::buffer(payload.data(), payload.size())};
  co_return co_await write_all(stream, buffers);
}

asio::awaitable<Result<Bytes>> read_encrypted(asio::ip::tcp::socket& stream,
                                              platform::noise::Transport& transport) {
  auto frame = co_await read_frame(stream);
  if (!frame) co_return frame.take_error();
  // Decrypted in place: the plaintext is the message less its tag.
  Bytes& message = *frame;
  // The message is both input and output. The result is shorter by the 16-byte tag, so a 116-byte
  // message is cut to 100 bytes by the resize.
  auto length = transport.decrypt_into(message, message);
  if (!length) co_return length.take_error();
  message.resize(*length);
  co_return std::move(message);
}

asio::awaitable<Status> write_encrypted(asio::ip::tcp::socket& stream,
                                        platform::noise::Transport& transport, ByteView plaintext) {
  // The span points at this coroutine's own parameter, which stays alive because the inner call is
  // awaited here.
  co_return co_await write_encrypted(stream, transport, std::span<const ByteView>(&plaintext, 1));
}

Result<EncryptedFrames> encrypt_frames(platform::noise::Transport& transport,
                                       std::span<const ByteView> plaintexts) {
  // Every header and message in one buffer: one allocation and one write. The buffer is left
  // uninitialised: the cipher writes every byte that is sent.
  std::size_t capacity = 0;
  // All sizes are checked in a pass of their own, so an oversized plaintext is refused while the
  // transport has not yet advanced. The sum is exact: plaintexts of 100 and 50 bytes need (4 + 100
  // + 16) + (4 + 50 + 16) = 190 bytes.
  for (ByteView plaintext : plaintexts) {
    if (plaintext.size() > platform::noise::kMaxPlaintextLen) {
      return fail(std::string(platform::noise::errors::kInput));
    }
    capacity += FRAME_HEADER_LEN + plaintext.size() + platform::noise::kTagLen;
  }
  EncryptedFrames frames{std::make_unique_for_overwrite<std::uint8_t[]>(capacity), 0};
  for (ByteView plaintext : plaintexts) {
    std::uint8_t* frame = frames.bytes.get() + frames.size;
    // The message goes behind a gap of four bytes, filled once its length is known. On failure the
    // frames already built are dropped though the transport has moved past them, so the connection
    // cannot carry on.
    auto length = transport.encrypt_into(
        plaintext, std::span<std::uint8_t>(frame + FRAME_HEADER_LEN,
                                           capacity - frames.size - FRAME_HEADER_LEN));
    if (!length) return length.take_error();
    put_length(frame, *length);
    frames.size += FRAME_HEADER_LEN + *length;
  }
  return frames;
}

// Sends until the kernel's buffer is full. A count below bytes.size() may end inside a frame, so
// the remainder has to be written before anything else goes to the stream. MSG_NOSIGNAL turns a
// closed connection into EPIPE instead of a SIGPIPE that would end the process.
Result<std::size_t> write_now(asio::ip::tcp::socket& stream, ByteView bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t sent = ::send(stream.native_handle(), bytes.data() + written,
                                bytes.size() - written, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (sent < 0) {
      return detail::retryable_io_error(std::error_code(errno, std::system_category()),
                                        "write zero");
    }
    if (sent == 0) break;
    written += static_cast<std::size_t>(sent);
  }
  return written;
}

asio::awaitable<Status> write_all(asio::ip::tcp::socket& stream, ByteView bytes) {
  // asio::buffer yields a buffer type, so this picks the template above and does not call itself.
  co_return co_await write_all(stream, asio::buffer(bytes.data(), bytes.size()));
}

asio::awaitable<Status> write_encrypted(asio::ip::tcp::socket& stream,
                                        platform::noise::Transport& transport,
                                        std::span<const ByteView> plaintexts) {
  auto frames = encrypt_frames(transport, plaintexts);
  if (!frames) co_return frames.take_error();
  // Only an empty list gives size 0; an empty plaintext still makes a frame of 20 bytes, header
  // and tag.
  if (frames->size == 0) co_return Status{};
  co_return co_await write_all(stream, asio::buffer(frames->bytes.get(), frames->size));
}

}  // namespace halcyonbay::network
