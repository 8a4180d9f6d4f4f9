#pragma once

// The receiving side of the destination-safe rename list: RenameEntries batches read until the
// one marked done, bounded by what the sender announced (see RenameInventory) and held by the
// receive's slot (see ReceiveSlot::hold).

#include <asio/awaitable.hpp>
#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "models/manifest.hpp"
#include "transfer/connection/transfer_connection.hpp"
#include "transfer/receiver/receive_slot.hpp"

namespace halcyonbay::transfer {

asio::awaitable<Result<std::vector<models::DestinationRename>>> read_rename_inventory(
    TransferConnection& connection, std::uint64_t announced, ReceiveSlot& slot);

// Reads the rename batches of a refused sender to their end, one at a time, keeping none of them:
// a sender of protocol 11 writes them before it reads any answer, and hears the refusal only
// after them.
asio::awaitable<Status> skip_rename_inventory(TransferConnection& connection,
                                              std::uint64_t announced);

}  // namespace halcyonbay::transfer
