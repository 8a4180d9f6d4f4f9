/*
 * Both functions consume rename batches up to the done one, but only the first keeps them: it
 * passes each message through RenameInventory and charges the batch to the slot. The second merely
 * counts, and reports an error only when a read fails.
 */
#include "transfer/receiver/read_rename_inventory.hpp"

#include <variant>

#include "transfer/connection/control.hpp"
#include "transfer/connection/rename_batches.hpp"
#include "transfer/receiver/receive_slot.hpp"

namespace halcyonbay::transfer {

asio::awaitable<Result<std::vector<models::DestinationRename>>> read_rename_inventory(
    TransferConnection& connection, std::uint64_t announced, ReceiveSlot& slot) {
  auto inventory = RenameInventory::expect(announced);
  if (!inventory) co_return inventory.take_error();
  while (true) {
    // Built anew for each batch, so `since` measures the wait for this message, not for the whole
    // list.
    WaitCheck idle = [&slot, since = std::chrono::steady_clock::now()] {
      return given_way(slot, since);
    };
    auto control = co_await read_control(connection, idle);
    if (!control) co_return control.take_error();
    auto complete = inventory->accept(*control);
    if (!complete) co_return complete.take_error();
    // Restarts at zero per batch, so each hold call is given only the newly arrived bytes.
    std::uint64_t held = 0;
    // std::get throws on any other message, so this relies on accept having refused those.
    for (const auto& rename : std::get<models::transfer_control::RenameEntries>(*control).renames)
      held += rename.source.size() + rename.destination.size() + HELD_PER_RENAME;
    HB_CO_TRY(slot.hold(held));
    if (*complete) co_return std::move(*inventory).take();
  }
}

asio::awaitable<Status> skip_rename_inventory(TransferConnection& connection,
                                              std::uint64_t announced) {
  if (announced > RenameInventory::MAX_ANNOUNCED) co_return Status{};  // refused unread as well
  std::uint64_t received = 0;
  while (true) {
    auto control = co_await read_control(connection);
    if (!control) co_return control.take_error();
    auto* batch = std::get_if<models::transfer_control::RenameEntries>(&*control);
    if (batch == nullptr) co_return Status{};  // not what a sender of renames writes: stop
    received += batch->renames.size();
    // With 5 announced, batches of 3 and 2 without done read on; a sixth rename stops it.
    if (batch->done || received > announced) co_return Status{};
  }
}

}  // namespace halcyonbay::transfer
