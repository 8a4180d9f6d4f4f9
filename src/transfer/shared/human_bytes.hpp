#pragma once

#include <cstdint>
#include <string>

namespace halcyonbay::transfer {

// A byte count as people read it in messages: "0 bytes", "1023 bytes", then 1024-based with one
// decimal and "KB", "MB", "GB" or "TB" ("1.5 KB"); counts beyond 1024 TB stay in TB.
std::string human_bytes(std::uint64_t count);

}  // namespace halcyonbay::transfer
