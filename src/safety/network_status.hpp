#pragma once

// The sharing status as the user sees it: on or off, until when, and why.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "models/codec/describe.hpp"

namespace halcyonbay::safety {

struct NetworkStatus {
  bool enabled = false;
  std::optional<std::int64_t> expires_at;  // Unix seconds; none while off
  std::string reason;
  // While a session runs without nearby discovery (no DNS-SD daemon here), the sentence that says
  // so; none otherwise.
  std::optional<std::string> discovery_unavailable;
  // Advanced by every enable and every disable; identifies a session. Not serialised.
  std::uint64_t generation = 0;

  friend bool operator==(const NetworkStatus&, const NetworkStatus&) = default;
};

}  // namespace halcyonbay::safety

namespace halcyonbay {

template <>
struct models::codec::Describe<safety::NetworkStatus> {
  using R = safety::NetworkStatus;
  static constexpr std::string_view name = "NetworkStatus";
  static constexpr auto fields = std::make_tuple(
      codec::required("enabled", &R::enabled), codec::optional("expiresAt", &R::expires_at),
      codec::required("reason", &R::reason),
      codec::optional("discoveryUnavailable", &R::discovery_unavailable));
};

}  // namespace halcyonbay
