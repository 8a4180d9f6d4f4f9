#pragma once

// The 4 raw bytes a connecting side writes before anything else: they say which service the
// connection is for. No length, no encryption; compared byte for byte.

#include <array>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace halcyonbay::network {

using ConnectionTag = std::array<std::uint8_t, 4>;

inline constexpr ConnectionTag TRANSFER_TAG{'K', 'C', 'T', '1'};
inline constexpr ConnectionTag SCHEDULE_TAG{'K', 'C', 'S', '1'};     // schedule sync and receipts
inline constexpr ConnectionTag DESTINATION_TAG{'K', 'C', 'D', '1'};  // destination folder requests
inline constexpr ConnectionTag PAIRING_TAG{'K', 'C', 'P', '2'};

// The tag's bytes as text, for messages and tests.
std::string to_string(const ConnectionTag& tag);

// Writes the tag. An I/O error is returned as the system's text with the retryable marker, like
// every other write of the connection.
asio::awaitable<Status> write_tag(asio::ip::tcp::socket& stream, const ConnectionTag& tag);

// Reads exactly 4 bytes. A stream that ends first fails with "early eof"; other I/O errors with
// the system's text. No deadline: the dispatcher sets one.
asio::awaitable<Result<ConnectionTag>> read_tag(asio::ip::tcp::socket& stream);

}  // namespace halcyonbay::network
