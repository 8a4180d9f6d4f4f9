#include "platform/async/watch.hpp"

#include <asio/error.hpp>
#include <system_error>

namespace halcyonbay::platform::async {

Watch::Watch() : waiters_(std::make_shared<detail::Waiters<State>>()) {}

Watch::~Watch() {
  detail::close(*waiters_);
}

void Watch::notify() {
  std::vector<detail::Completion> woken;
  {
    std::lock_guard lock(waiters_->mutex);
    ++waiters_->state.version;
    woken = waiters_->take_all();
  }
  for (auto& c : woken)
    std::move(c).complete(detail::Wake::signalled);
}

Watch::Receiver Watch::subscribe() const {
  std::lock_guard lock(waiters_->mutex);
  return Receiver(waiters_, waiters_->state.version);
}

asio::awaitable<bool> Watch::Receiver::changed() {
  auto wake = co_await detail::park(waiters_, [this](State& s) { return s.version != seen_; });
  if (wake == detail::Wake::cancelled) throw std::system_error(asio::error::operation_aborted);
  // Everything up to now counts as seen: changes made while this receiver was waking merge
  // into the one it is about to act on.
  std::lock_guard lock(waiters_->mutex);
  if (waiters_->state.version == seen_) co_return false;  // closed, nothing new
  seen_ = waiters_->state.version;
  co_return true;
}

bool Watch::Receiver::has_changed() const {
  std::lock_guard lock(waiters_->mutex);
  return waiters_->state.version != seen_;
}

}  // namespace halcyonbay::platform::async
