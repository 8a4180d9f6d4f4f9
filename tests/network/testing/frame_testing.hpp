#pragma once

// What the tests of the two ways of reading frames (one frame per call, and a FrameReader) share:
// payload patterns, one comparable outcome per step, and the damaged encrypted frames both must
// refuse alike.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstdint>
#include <string>

#include "common/result.hpp"
#include "network/frames.hpp"
#include "platform/crypto/bytes.hpp"
#include "platform/noise/errors.hpp"

namespace halcyonbay::network::testing {

inline const std::string kMarker = "__KEELWAYCOURIER_RETRYABLE__:";
inline const std::string kInput = platform::noise::errors::kInput;
inline const std::string kDecrypt = platform::noise::errors::kDecrypt;

inline platform::crypto::Bytes pattern(std::size_t size, std::uint8_t seed = 3) {
  platform::crypto::Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = std::uint8_t(i * 7 + seed);
  return bytes;
}

// "ok", or the error sentence: one comparable value per step.
template <class T>
std::string outcome(const Result<T>& result) {
  return result.ok() ? "ok" : result.error().message;
}

inline asio::awaitable<void> write_raw(asio::ip::tcp::socket& socket,
                                       const platform::crypto::Bytes& bytes) {
  co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
}

// A frame that does not decrypt, and the text its reading fails with.
struct BadFrameCase {
  const char* name;
  std::size_t frame_size;
  std::string expected;
};

inline const BadFrameCase kBadEncryptedFrames[] = {
    {"empty", 0, kDecrypt},
    {"shorter_than_tag", 15, kDecrypt},
    {"forged", 64, kDecrypt},
    {"over_noise_limit", 65'536, kInput},
    {"largest_frame", MAX_FRAME_LEN, kInput},
};

}  // namespace halcyonbay::network::testing
