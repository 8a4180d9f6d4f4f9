#include "network/completion.hpp"

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace halcyonbay::network::detail {

asio::awaitable<void> run_blocking(std::function<void()> work) {
  // Only session teardowns use it, one at a time.
  static asio::thread_pool pool(1);
  co_await asio::co_spawn(
      pool.get_executor(),
      [work = std::move(work)]() -> asio::awaitable<void> {
        work();
        co_return;
      },
      asio::use_awaitable);
}

}  // namespace halcyonbay::network::detail
