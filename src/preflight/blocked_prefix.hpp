#pragma once

#include <string>
#include <string_view>

#include "scheduler/markers.hpp"

namespace halcyonbay::preflight {

// An error that starts with this text puts its job into the blocked state until the user asks
// for a recheck; the checks that a user can fix by hand (a link in the way, too little space) use
// it.
inline constexpr std::string_view kBlockedPrefix = scheduler::PREFLIGHT_BLOCKED_PREFIX;

// The text with the blocked prefix in front.
inline std::string blocked(std::string_view text) {
  return std::string(kBlockedPrefix).append(text);
}

}  // namespace halcyonbay::preflight
