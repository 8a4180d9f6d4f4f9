#include "transfer/receiver/read_rename_inventory.hpp"

#include "transfer/connection/control.hpp"
#include "transfer/connection/rename_batches.hpp"

namespace halcyonbay::transfer {

asio::awaitable<Result<std::vector<models::DestinationRename>>> read_rename_inventory(
    TransferConnection& connection, std::uint64_t announced) {
  auto inventory = RenameInventory::expect(announced);
  if (!inventory) co_return inventory.take_error();
  while (true) {
    auto control = co_await read_control(connection);
    if (!control) co_return control.take_error();
    auto complete = inventory->accept(*control);
    if (!complete) co_return complete.take_error();
    if (*complete) co_return std::move(*inventory).take();
  }
}

}  // namespace halcyonbay::transfer
