#pragma once

// The sender's side of opening a transfer connection: dial the paired device, say "KCT1",
// authenticate both ways, and read the receiver's Auth answer. Every step has its own deadline;
// a failure closes the stream before its sentence returns, and a task dropped mid-way unwinds
// with the stream closed.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "common/result.hpp"
#include "models/paired_device.hpp"
#include "network/peer_presence.hpp"
#include "state/keelway_state.hpp"
#include "transfer/connection/control.hpp"
#include "transfer/connection/transfer_connection.hpp"

namespace halcyonbay::transfer {

inline constexpr std::chrono::seconds TRANSFER_CONNECT_DEADLINE{4};
inline constexpr std::chrono::seconds TRANSFER_TAG_DEADLINE{12};
inline constexpr std::chrono::seconds TRANSFER_HANDSHAKE_DEADLINE{12};

inline constexpr std::string_view TAG_WRITE_TIMEOUT =
    "Transfer connection timed out while opening the receiver";
inline constexpr std::string_view HANDSHAKE_TIMEOUT =
    "Transfer connection timed out during secure authentication";
inline constexpr std::string_view INVALID_AUTH_RESPONSE =
    "The remote device returned an invalid authentication response";

struct OpenedTransfer {
  TransferConnection connection;
  std::uint16_t protocol_version = 0;  // the receiver's, from its Auth; 0 when it sent none
  network::PresenceLease presence;     // kept as long as the connection
};

// How long each step may take. Only tests shorten them.
struct ConnectDeadlines {
  std::chrono::steady_clock::duration connect = TRANSFER_CONNECT_DEADLINE;
  std::chrono::steady_clock::duration tag = TRANSFER_TAG_DEADLINE;
  std::chrono::steady_clock::duration handshake = TRANSFER_HANDSHAKE_DEADLINE;
  std::chrono::steady_clock::duration auth = CONTROL_DEADLINE;
};

// Whether a send's error says that nothing answered at the paired device's address.
bool could_not_reach(std::string_view error);

// Opens a transfer connection to `device` at the address of network::peer_address and, once
// the receiver accepted, records that address as where the device was reached. Failures to
// reach or open the receiver (connect, tag, handshake deadline) are retryable; a refusing
// receiver gives "Remote device rejected the transfer: {}", which is not.
asio::awaitable<Result<OpenedTransfer>> connect_transfer(state::KeelwayState state,
                                                         models::PairedDevice device,
                                                         ConnectDeadlines deadlines = {});

}  // namespace halcyonbay::transfer
