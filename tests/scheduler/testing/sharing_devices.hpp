#pragma once

// Two paired devices with sharing on, each listening on its own loopback port: Ana sends, Ben
// receives. Discovery is a double (nothing is announced anywhere) and the address set is fixed,
// so only the listeners and connections are real. The runtime is declared last, so it stops
// before the devices and their event sinks go.
//
//   SharingDevices pair;
//   pair.share();          // both sessions on, each device knowing the other at 127.0.0.1
//   pair.run([&]() -> asio::awaitable<void> { ... });

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/format.hpp"
#include "network/session_services.hpp"
#include "network/sharing_session.hpp"
#include "network/testing/test_device.hpp"
#include "platform/async/runtime.hpp"
#include "support/recording_event_sink.hpp"

namespace halcyonbay::scheduler::testing {

// Records events and lets a test wait for a condition that events announce.
class WaitableEvents final : public EventSink {
 public:
  Status emit(std::string_view event, std::string payload) override {
    Status result = recorded.emit(event, std::move(payload));
    std::lock_guard lock(mutex_);
    ++version_;
    changed_.notify_all();
    return result;
  }
  // Re-checks `done` after every event, and at least every 20 ms, for at most `limit`.
  template <class F>
  bool wait_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }

  ::test_support::RecordingEventSink recorded;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t version_ = 0;
};

struct SharingDevice {
  explicit SharingDevice(std::string name) : device(std::move(name)) {}
  const state::KeelwayState& state() const { return device.state; }
  std::uint16_t port() const { return *device.state->listen_port.snapshot(); }
  state::PersistedState persisted() const { return *device.state->persisted.snapshot(); }

  network::testing::TestDevice device;
  WaitableEvents events;
};

// The status travels in an optional: asio wants a default-constructible value.
inline asio::awaitable<std::optional<Result<safety::NetworkStatus>>> turn_on(
    state::KeelwayState state, EventSink& events, network::SessionServices services) {
  co_return co_await network::set_sharing(std::move(state), events, true, 60, std::move(services));
}

struct SharingDevices {
  SharingDevices() = default;
  ~SharingDevices() { runtime.shutdown(); }

  // Runs a task on the runtime and waits for it.
  template <class F>
  auto run(F make_task) {
    return asio::co_spawn(runtime.executor(), std::move(make_task), asio::use_future).get();
  }

  void share(SharingDevice& device) {
    network::SessionServices services = network::SessionServices::standard();
    services.start_discovery = [](const state::KeelwayState&, EventSink&, std::uint16_t,
                                  std::uint64_t,
                                  asio::any_io_executor) -> Result<network::DiscoveryHandle> {
      return network::DiscoveryHandle{[] {}};
    };
    services.addresses = []() -> Result<std::vector<platform::host::Ipv4Address>> {
      return std::vector<platform::host::Ipv4Address>{{{10, 0, 0, 1}}};
    };
    auto on = asio::co_spawn(runtime.executor(),
                             turn_on(device.device.state, device.events, std::move(services)),
                             asio::use_future)
                  .get();
    if (!*on) throw std::runtime_error(on->error().message);
  }
  void stop_sharing(SharingDevice& device) {
    device.state()->network_safety.disable("Sharing is off in this test");
  }

  // Both sessions on, each device paired with the other at its loopback port.
  void share() {
    share(ana);
    share(ben);
    ana.device.add_peer(ben.device.as_peer(format("127.0.0.1:{}", ben.port())));
    ben.device.add_peer(ana.device.as_peer(format("127.0.0.1:{}", ana.port())));
    // Tests here decide for themselves what a paired device may send.
    (void)ben.state()->persisted.with_write([](state::PersistedState& s) {
      s.peers.back().incoming_policy = models::IncomingPolicy::AlwaysAllow;
    });
  }

  std::string ana_id() const { return ana.device.identity().device_id; }
  std::string ben_id() const { return ben.device.identity().device_id; }

  SharingDevice ana{"Ana's laptop"};
  SharingDevice ben{"Ben's desktop"};
  platform::async::Runtime runtime{platform::async::Runtime::Options{2, 4}};
};

}  // namespace halcyonbay::scheduler::testing
