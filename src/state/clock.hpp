#pragma once

// The one clock of the system and the one test of whether a schedule entry has ended.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace halcyonbay::state {

// Whole seconds since 1970-01-01 UTC of a point in time, fractions dropped; 0 before 1970.
std::int64_t unix_seconds(std::chrono::system_clock::time_point time);

// The current time in Unix seconds; 0 while the system clock reads earlier than 1970. Every time
// stamp of the system comes from here.
std::int64_t now_unix();

// True exactly for "Failed", "Declined", "Completed" and "Cancelled", compared byte for byte.
bool schedule_is_finished(std::string_view status);

}  // namespace halcyonbay::state
