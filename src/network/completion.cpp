#include "network/completion.hpp"

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace halcyonbay::network::detail {
namespace {

// The work is a parameter of a named coroutine, never a capture of a coroutine lambda: this
// compiler destroys such captures twice.
asio::awaitable<void> call(std::function<void()> work) {
  work();
  co_return;
}

}  // namespace

asio::awaitable<void> run_blocking(std::function<void()> work) {
  // Only session teardowns use it, one at a time.
  static asio::thread_pool pool(1);
  co_await asio::co_spawn(pool.get_executor(), call(std::move(work)), asio::use_awaitable);
}

}  // namespace halcyonbay::network::detail
