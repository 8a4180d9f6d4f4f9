#pragma once

// The small records kept in the in-memory registries of the shared state, and the control handle
// of one running job. None of them is ever saved.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "models/paired_device.hpp"

namespace halcyonbay::state {

// The pause and cancel flags and the byte and file counters of one running job. Every copy shares
// the same four cells, so the job, the command that pauses it and the power manager see one
// value. A default-constructed handle has fresh cells: both flags false, both counters 0.
struct JobControl {
  std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> bytes_done =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> files_done =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

// How long a pending pairing or destination request waits for the user.
inline constexpr std::int64_t PENDING_LIFETIME_SECONDS = 600;

// A pairing waiting for the user to confirm the short authentication string.
struct PendingPairing {
  models::PairedDevice device;  // as it will be stored once confirmed
  std::string sas;
  std::int64_t expires_at = 0;
};

// A peer's request for an approved destination folder, waiting for the user.
struct PendingDestinationRequest {
  std::string peer_id;
  std::string peer_name;
  std::int64_t expires_at = 0;
  // A folder chooser is open for it: one request has one chooser at most.
  bool choosing = false;
};

// A folder the user chose as a paired device's receiving folder in that connection's settings,
// not approved yet: saving the connection with `choice_id` as its receiving folder approves it.
struct ConnectionFolderChoice {
  std::string peer_id;
  std::string choice_id;
  std::filesystem::path folder;
};

// What the receive sessions of one sending device hold right now: how many they are, and the
// bytes of the renames and manifest paths they read (transfer/receiver/receive_slot.hpp).
struct ReceiveHolding {
  std::size_t sessions = 0;
  std::uint64_t bytes = 0;
  // When a receive of this device was last turned away because its sessions held their share.
  std::chrono::steady_clock::time_point refused_at{};
};

// The receive sessions of every device: each device's holding, and the bytes of all together.
struct ReceiveHoldings {
  std::map<std::string, ReceiveHolding> by_peer;
  std::uint64_t bytes = 0;
  // When a receive was last turned away because all sessions together held the total.
  std::chrono::steady_clock::time_point refused_at{};
  // How long a session that holds something may wait for its sender to move it on while another
  // receive is turned away for room; only tests shorten it.
  std::chrono::steady_clock::duration idle_bound = std::chrono::minutes(2);
};

// Pairing attempts counted for one remote address.
struct PairingAttemptWindow {
  std::int64_t window_ends_at = 0;
  std::uint8_t attempts = 0;
};

// The authenticated connections one paired device holds with this device right now, and when it
// last held one.
struct DevicePresence {
  std::set<std::uint64_t> open;  // by lease id
  std::chrono::steady_clock::time_point last_held{};
};

struct PresenceRegistry {
  std::map<std::string, DevicePresence> devices;  // by device id
  std::uint64_t next_lease = 1;                   // never reused, also across sessions
};

// Drops the pending pairings that expired before `now`; one expiring in this very second stays.
void remove_expired_pairings(std::map<std::string, PendingPairing>& pairings, std::int64_t now);

// Drops the destination requests whose expiry is not later than `now`: one expiring in this very
// second is already gone.
void remove_expired_destination_requests(std::map<std::string, PendingDestinationRequest>& requests,
                                         std::int64_t now);

}  // namespace halcyonbay::state
