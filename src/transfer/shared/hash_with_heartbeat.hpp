#pragma once

// A whole-file hash on the blocking pool that keeps the user and the peer informed once a second,
// so that a long hash neither looks stuck nor lets the peer's 12-second control deadline expire.

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "models/transfer_control.hpp"
#include "platform/async/detached_work.hpp"
#include "platform/async/runtime.hpp"

namespace halcyonbay::transfer {

enum class HeartbeatMode {
  none,                  // the local copy: nobody waits on the other end
  keep_alive,            // the sender, hashing a source before comparing it
  preparation_progress,  // the receiver, hashing an existing file; carries the heartbeat text
};

struct Heartbeat {
  HeartbeatMode mode = HeartbeatMode::none;
  // Writes one control to the peer (the job's connection, with its own deadline); unused with
  // mode none.
  std::function<asio::awaitable<Status>(models::TransferControl)> write;
};

// "Comparing SHA-256 on disk · {}s elapsed · no payload sent".
std::string heartbeat_text(std::uint64_t elapsed_seconds);

// The digest of `path` (see integrity::hash_file), or the first error: the hash's, "Transfer
// cancelled" once `cancelled` is seen set before a read or at a tick, whatever the disk does
// (null: no job), or a failed heartbeat write. `on_tick` hears the heartbeat text at once and then
// a second after each tick. When this returns or is abandoned, the hash is told to stop and is not
// waited for: it ends within one read and its result is dropped. Pausing does not stop a hash.
// A disk that stands still ends it as `disk` says (wait_with_ticks). `first` runs first in the
// hash's work (none in the system's own; tests hold the disk there as one that stopped would).
asio::awaitable<Result<std::string>> hash_with_heartbeat(
    platform::async::Runtime& runtime, std::filesystem::path path, std::uint64_t expected_size,
    std::shared_ptr<const std::atomic<bool>> cancelled, Heartbeat heartbeat,
    std::function<void(const std::string&)> on_tick, platform::async::DiskWatch disk,
    std::function<void()> first = {});

}  // namespace halcyonbay::transfer
