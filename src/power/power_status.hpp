#pragma once

// The keep-awake status the page shows: the user's setting, whether the system is being kept
// awake at this moment, and why it could not be when that failed.

#include <optional>
#include <string>
#include <tuple>

#include "models/codec/describe.hpp"

namespace halcyonbay::power {

struct PowerStatus {
  bool enabled = false;
  bool active = false;  // the inhibitor is held now
  std::optional<std::string> error;

  friend bool operator==(const PowerStatus&, const PowerStatus&) = default;
};

}  // namespace halcyonbay::power

namespace halcyonbay {

template <>
struct models::codec::Describe<power::PowerStatus> {
  using R = power::PowerStatus;
  static constexpr std::string_view name = "PowerStatus";
  static constexpr auto fields =
      std::make_tuple(codec::required("enabled", &R::enabled),
                      codec::required("active", &R::active), codec::optional("error", &R::error));
};

}  // namespace halcyonbay
