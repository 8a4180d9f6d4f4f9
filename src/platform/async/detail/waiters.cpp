#include "platform/async/detail/waiters.hpp"

namespace halcyonbay::platform::async::detail {

asio::execution_context::id ParkedService::id;

std::uint64_t ParkedService::add(std::function<void()> abandon) {
  std::lock_guard lock(mutex_);
  std::uint64_t token = ++next_token_;
  parked_.emplace(token, std::move(abandon));
  return token;
}

void ParkedService::remove(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  parked_.erase(token);
}

void ParkedService::shutdown() {
  std::map<std::uint64_t, std::function<void()>> parked;
  {
    std::lock_guard lock(mutex_);
    parked.swap(parked_);
  }
  // Each call takes its waiter out of its owner's list and drops it, outside this lock.
  for (auto& [token, abandon] : parked)
    abandon();
}

}  // namespace halcyonbay::platform::async::detail
