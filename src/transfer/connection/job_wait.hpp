#pragma once

// How a running job honours the user's pause and cancel between pieces of work. The cancel flag
// is tested before the pause flag, so a cancel also ends a paused job at its next check.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "common/result.hpp"
#include "state/registries.hpp"
#include "transfer/connection/transfer_connection.hpp"

namespace halcyonbay::transfer {

// The exact sentence by which a user's cancel travels; the scheduler files it as cancelled.
inline constexpr std::string_view TRANSFER_CANCELLED = "Transfer cancelled";

inline constexpr std::chrono::milliseconds LOCAL_PAUSE_STEP{150};
inline constexpr std::chrono::seconds REMOTE_PAUSE_STEP{3};

inline bool is_cancelled(const state::JobControl& control) {
  return control.cancelled->load(std::memory_order_relaxed);
}
inline bool is_paused(const state::JobControl& control) {
  return control.paused->load(std::memory_order_relaxed);
}

// A local job: returns when neither flag is set, sleeping in steps while paused; fails with
// TRANSFER_CANCELLED once cancelled.
asio::awaitable<Status> wait_for_job(const state::JobControl& control,
                                     std::chrono::steady_clock::duration step = LOCAL_PAUSE_STEP);

// A send: as wait_for_job, and while paused tells the receiver every step (SenderPaused from
// protocol 7 on, KeepAlive for protocol 6) so that its read deadline never fires; once resumed,
// a receiver that was told of the pause hears SenderPaused false.
asio::awaitable<Status> wait_for_remote_job(
    const state::JobControl& control, TransferConnection& connection,
    std::uint16_t protocol_version, std::chrono::steady_clock::duration step = REMOTE_PAUSE_STEP);

}  // namespace halcyonbay::transfer
