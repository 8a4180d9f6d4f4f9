#include "platform/async/detail/waiters.hpp"

namespace halcyonbay::platform::async::detail {

asio::execution_context::id ParkedService::id;

void Handoff::complete(Wake wake) {
  std::lock_guard lock(mutex);
  if (!handler) return;
  handler->complete(wake);
  handler.reset();
}

void Handoff::drop() {
  std::lock_guard lock(mutex);
  handler.reset();
}

std::uint64_t ParkedList::add(std::function<void()> abandon, std::shared_ptr<Handoff> handoff) {
  std::lock_guard lock(mutex);
  std::uint64_t token = ++next_token;
  parked.emplace(token, Entry{std::move(abandon), std::move(handoff)});
  return token;
}

void ParkedList::remove(std::uint64_t token) {
  std::lock_guard lock(mutex);
  parked.erase(token);
}

void ParkedService::shutdown() {
  std::map<std::uint64_t, ParkedList::Entry> parked;
  {
    std::lock_guard lock(list_->mutex);
    parked.swap(list_->parked);
  }
  // Each call takes its waiter out of its owner's list and drops it, outside this lock.
  for (auto& [token, entry] : parked)
    entry.abandon();
  // A waiter that a waker on another thread had already taken out of its owner's list: dropped
  // here unless that waker has resumed it, in which case this waits for its hand-over to end.
  for (auto& [token, entry] : parked)
    entry.handoff->drop();
}

}  // namespace halcyonbay::platform::async::detail
