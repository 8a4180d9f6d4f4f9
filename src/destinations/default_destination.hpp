#pragma once

// The built-in destination "default": never stored, it stands for the receive folder (or, for a
// peer with a receiving folder of its own, for that folder). Every change to destinations refuses
// it.

#include <string>
#include <string_view>
#include <vector>

#include "models/destination_messages.hpp"

namespace halcyonbay::destinations {

// Compared byte for byte.
inline constexpr std::string_view DEFAULT_DESTINATION_ID = "default";
inline constexpr std::string_view DEFAULT_DESTINATION_NAME = "Default receive folder";

inline bool is_default_id(std::string_view id) {
  return id == DEFAULT_DESTINATION_ID;
}

// The default entry as the front end and peers see it: enabled, marked default, with the given
// browse flag and allowed devices.
models::ApprovedDestination default_destination(std::vector<std::string> allowed_peer_ids,
                                                bool browse);

}  // namespace halcyonbay::destinations
