#pragma once

// A device sharing as the application does, but with no DNS-SD daemon and one steady address,
// for tests and benchmarks that dial its listener over loopback, and a paired device's single
// send to it.
//
// Results of awaitables handed to co_spawn must be default-constructible: hence the optionals.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "network/sharing_session.hpp"
#include "platform/async/runtime.hpp"
#include "transfer/sender/send_job.hpp"

namespace halcyonbay::test_support {

inline network::SessionServices loopback_sharing_services() {
  network::SessionServices services = network::SessionServices::standard();
  services.start_discovery = [](const state::KeelwayState&, EventSink&, std::uint16_t,
                                std::uint64_t,
                                asio::any_io_executor) -> Result<network::DiscoveryHandle> {
    return network::DiscoveryHandle{.shut_down = [] {}, .daemon_absent = true};
  };
  services.addresses = []() -> Result<std::vector<platform::host::Ipv4Address>> {
    return std::vector<platform::host::Ipv4Address>{platform::host::Ipv4Address{{10, 0, 0, 1}}};
  };
  return services;
}

inline asio::awaitable<std::optional<Result<safety::NetworkStatus>>> share(
    state::KeelwayState state, EventSink& events, bool enabled, network::SessionServices services) {
  co_return co_await network::set_sharing(std::move(state), events, enabled, 60,
                                          std::move(services));
}

inline asio::awaitable<std::optional<Result<models::TransferResult>>> send_one(
    platform::async::Runtime& runtime, EventSink& events, state::KeelwayState state,
    std::string peer_id, std::string path, std::string job_id) {
  std::vector<std::string> paths{std::move(path)};
  co_return co_await transfer::send_paths_with_options(runtime, events, std::move(state),
                                                       std::move(peer_id), std::move(paths),
                                                       std::move(job_id), false, std::nullopt);
}

}  // namespace halcyonbay::test_support
