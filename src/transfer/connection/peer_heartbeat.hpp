#pragma once

// Keeping the peer's 12-second read deadline from firing while this side works: a
// PreparationProgress once a second, with a text the sender shows.

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "transfer/connection/transfer_connection.hpp"
#include "transfer/shared/blocking_task.hpp"

namespace halcyonbay::transfer {

// Tells the peer that this side is still working.
asio::awaitable<Status> write_preparation_progress(TransferConnection& connection,
                                                   std::string message);

// Waits for `task`, writing what `message` says then to the peer every second once the first
// second has passed. A failed heartbeat ends the wait with its error, as does a task with steps
// that stood still too long; the task then finishes on its own.
template <class T>
asio::awaitable<T> wait_with_heartbeat(TransferConnection& connection,
                                       std::shared_ptr<BlockingTask<T>> task,
                                       std::function<std::string()> message) {
  Ticker ticker(std::chrono::seconds(1));
  while (true) {
    auto done = co_await task->wait_until(ticker.next());
    if (done) co_return std::move(*done);
    if (Status written = co_await write_preparation_progress(connection, message()); !written) {
      co_return T(written.take_error());
    }
    ticker.advance();
  }
}

}  // namespace halcyonbay::transfer
