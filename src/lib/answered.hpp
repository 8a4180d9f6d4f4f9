#pragma once

// Awaiting what the application answers through a callback that may run on any thread: the
// awaiting coroutine resumes on its own executor with the answer, and until then a work guard
// keeps that executor's context from running dry. Used by lib::ask and lib::reveal.

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <utility>

namespace halcyonbay::lib {

template <class Value>
using Answer = std::function<void(Value)>;

// Calls `start` with the callback that answers, which must be called exactly once, and resumes
// with its value.
template <class Value>
asio::awaitable<Value> answered(std::function<void(Answer<Value>)> start) {
  auto initiation = [start = std::move(start)](auto handler) {
    auto executor = asio::get_associated_executor(handler);
    auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
    auto work = std::make_shared<asio::executor_work_guard<decltype(executor)>>(executor);
    start([waiting, work](Value value) {
      auto resume = [waiting, value = std::move(value)]() mutable { (*waiting)(std::move(value)); };
      asio::post(work->get_executor(), std::move(resume));
      work->reset();
    });
  };
  auto answer = asio::async_initiate<const asio::use_awaitable_t<>&, void(Value)>(
      std::move(initiation), asio::use_awaitable);
  co_return co_await std::move(answer);
}

}  // namespace halcyonbay::lib
