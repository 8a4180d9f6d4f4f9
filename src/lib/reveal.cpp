/*
 * Turns the callback-style AppHandle::reveal into something a coroutine can await, yielding the
 * status the callback receives.
 */
#include "lib/reveal.hpp"

#include "lib/answered.hpp"

namespace halcyonbay::lib {

asio::awaitable<Status> reveal(AppHandle& app, std::filesystem::path path, RevealKind kind) {
  // The closure owns the path but only refers to `app`, which must outlive the wait.
  std::function<void(Answer<Status>)> show = [&app, path = std::move(path),
                                              kind](Answer<Status> answer) {
    app.reveal(path, kind, std::move(answer));
  };
  auto showing = answered<Status>(std::move(show));
  co_return co_await std::move(showing);
}

}  // namespace halcyonbay::lib
