/*
 * Wraps a progress text in a PreparationProgress control and sends it through write_control, whose
 * error, a timeout included, goes back to the caller.
 */
#include "transfer/connection/peer_heartbeat.hpp"

#include "transfer/connection/control.hpp"

namespace halcyonbay::transfer {

asio::awaitable<Status> write_preparation_progress(TransferConnection& connection,
                                                   std::string message) {
  const models::TransferControl control =
      models::transfer_control::PreparationProgress{std::move(message)};
  co_return co_await write_control(connection, control);
}

}  // namespace halcyonbay::transfer
