#pragma once

// The scheduler's byte counts read exactly like every other message's, so they share one formatter.

#include <cstdint>
#include <string>

#include "transfer/shared/human_bytes.hpp"

namespace halcyonbay::scheduler {

inline std::string format_bytes(std::uint64_t count) {
  return transfer::human_bytes(count);
}

}  // namespace halcyonbay::scheduler
