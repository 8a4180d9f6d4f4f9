#pragma once

// Length-prefixed frames and the encrypted messages they carry. A frame is a 4-byte big-endian
// length L (at most 1 MiB) followed by L payload bytes; after the handshake every frame holds
// exactly one Noise transport message. None of these sets a deadline: every caller wraps each
// call in its own, and drops a connection on which one failed or timed out.
//
// I/O errors carry the retryable marker in front of the system's text ("unexpected end of file"
// when the stream ends inside a length, "early eof" inside a payload), so queued work that meets
// a dropped connection is tried again later. Size and Noise errors carry no marker.
//
// A connection that streams many frames reads them through a FrameReader (frame_reader.hpp)
// instead, which takes them in with far fewer system calls and no allocation per frame.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "platform/crypto/bytes.hpp"
#include "platform/noise/transport.hpp"

namespace halcyonbay::network {

inline constexpr std::size_t MAX_FRAME_LEN = 1'048'576;
inline constexpr std::string_view FRAME_TOO_LARGE = "Protocol frame is too large";

// Every frame starts with its payload's length as 4 big-endian bytes.
inline constexpr std::size_t FRAME_HEADER_LEN = 4;
inline std::size_t frame_length(const std::uint8_t* header) {
  return std::size_t(header[0]) << 24 | std::size_t(header[1]) << 16 | std::size_t(header[2]) << 8 |
         std::size_t(header[3]);
}
// What a stream that ends early is called: inside a frame's length, and inside its payload.
inline constexpr std::string_view EOF_IN_HEADER = "unexpected end of file";
inline constexpr std::string_view EOF_IN_PAYLOAD = "early eof";

// The payload of the next frame.
asio::awaitable<Result<platform::crypto::Bytes>> read_frame(asio::ip::tcp::socket& stream);

// One frame holding `payload`; refused before writing when it exceeds MAX_FRAME_LEN.
asio::awaitable<Status> write_frame(asio::ip::tcp::socket& stream,
                                    platform::crypto::ByteView payload);

// The plaintext of the next frame, decrypted with (and advancing) the receiving side of
// `transport`: "decrypt error" for a damaged, replayed or reordered message, "input error" for a
// frame longer than a Noise message.
asio::awaitable<Result<platform::crypto::Bytes>> read_encrypted(
    asio::ip::tcp::socket& stream, platform::noise::Transport& transport);

// Encrypts `plaintext` (at most 65,519 bytes, else "input error" and nothing is written) as one
// transport message and writes it as one frame.
asio::awaitable<Status> write_encrypted(asio::ip::tcp::socket& stream,
                                        platform::noise::Transport& transport,
                                        platform::crypto::ByteView plaintext);

// Several messages at once, in order, each one frame exactly as write_encrypted writes it, with one
// allocation and one gather write for all. A plaintext over 65,519 bytes fails with "input error"
// before anything is encrypted or written.
asio::awaitable<Status> write_encrypted(asio::ip::tcp::socket& stream,
                                        platform::noise::Transport& transport,
                                        std::span<const platform::crypto::ByteView> plaintexts);

// The frames of `plaintexts` as write_encrypted would write them, encrypted but not yet written.
struct EncryptedFrames {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
};
Result<EncryptedFrames> encrypt_frames(platform::noise::Transport& transport,
                                       std::span<const platform::crypto::ByteView> plaintexts);

// Writes as much of `bytes` as the stream takes at once, without waiting: the count written, or
// the same retryable error text as a failed write.
Result<std::size_t> write_now(asio::ip::tcp::socket& stream, platform::crypto::ByteView bytes);

// Writes all of `bytes`; an error carries the retryable marker.
asio::awaitable<Status> write_all(asio::ip::tcp::socket& stream, platform::crypto::ByteView bytes);

}  // namespace halcyonbay::network
