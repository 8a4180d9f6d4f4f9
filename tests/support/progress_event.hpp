#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/codec/codec.hpp"
#include "models/event_payloads.hpp"

namespace halcyonbay::test_support {

// The progress an emitted event carries: none for another event or a payload that is no progress.
inline std::optional<models::TransferProgress> progress_of(std::string_view event,
                                                           const std::string& payload) {
  if (event != models::event_name::TransferProgress) return std::nullopt;
  auto progress = models::codec::from_json<models::TransferProgress>(payload);
  if (!progress) return std::nullopt;
  return *progress;
}

}  // namespace halcyonbay::test_support
