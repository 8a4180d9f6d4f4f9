#pragma once

// Runs a coroutine to its end on the calling thread, with a fresh io_context, and returns its
// value (or rethrows its exception). Everything spawned on the same context runs too.
//
//   EXPECT_EQ(test_support::run_async([]() -> asio::awaitable<int> { co_return 7; }), 7);

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

namespace halcyonbay::test_support {

// Long enough never to pass in a test: reaching it means a wake-up was lost.
inline constexpr auto kNever = std::chrono::hours(1);

namespace detail {

// A named coroutine taking the task by value: this compiler destroys the captures of a coroutine
// lambda twice.
template <class T, class F>
asio::awaitable<std::optional<T>> run_wrapped(F make_task) {
  co_return co_await make_task();
}

}  // namespace detail

template <class F>
auto run_async(asio::io_context& context, F make_task) {
  using T = typename std::invoke_result_t<F&>::value_type;
  if constexpr (std::is_void_v<T>) {
    auto future = asio::co_spawn(context, std::move(make_task), asio::use_future);
    context.restart();
    context.run();
    future.get();
  } else {
    // Carried in an optional: asio wants a default-constructible value, which Result is not.
    auto future =
        asio::co_spawn(context, detail::run_wrapped<T>(std::move(make_task)), asio::use_future);
    context.restart();
    context.run();
    return std::move(*future.get());
  }
}

template <class F>
auto run_async(F make_task) {
  asio::io_context context;
  return run_async(context, std::move(make_task));
}

}  // namespace halcyonbay::test_support
