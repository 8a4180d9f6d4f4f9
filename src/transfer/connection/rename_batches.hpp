#pragma once

// How the list of destination-safe renames travels: the sender cuts it into RenameEntries
// controls that each fit one encrypted message; the receiver collects them while bounding what an
// announcement can make it hold.

#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "models/manifest.hpp"
#include "models/transfer_control.hpp"

namespace halcyonbay::transfer {

// At least one control; only the last has `done`, and only an empty list gives an empty batch.
// A rename too long for any message fails with the blocked prefix.
Result<std::vector<models::transfer_control::RenameEntries>> rename_batches(
    const std::vector<models::DestinationRename>& renames);

// The receiving side of the rename list: feed it each control read from the connection (heartbeats
// are skipped by the reader before they get here) until it reports the list complete.
class RenameInventory {
 public:
  static constexpr std::uint64_t MAX_ANNOUNCED = 1'000'000;
  static constexpr std::uint64_t MAX_COUNTED_BYTES = 67'108'864;
  static constexpr std::size_t RESERVE_LIMIT = 16'384;

  // Refuses an announcement above MAX_ANNOUNCED before anything is read.
  static Result<RenameInventory> expect(std::uint64_t announced);

  // True once the batch marked done arrived and the count matched the announcement.
  Result<bool> accept(const models::TransferControl& control);

  std::vector<models::DestinationRename> take() && { return std::move(renames_); }

 private:
  explicit RenameInventory(std::uint64_t announced);

  std::uint64_t announced_;
  std::uint64_t counted_bytes_ = 0;
  std::vector<models::DestinationRename> renames_;
};

}  // namespace halcyonbay::transfer
