#pragma once

// Which source file to show the user for a blocked transfer: the receiver names the offending
// file by the relative path it travels under, and the user needs the file on this device.

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::transfer {

// The relative path between "Windows-incompatible filename: " and the next ". Rename it" in a
// blocked entry's detail; none when the detail holds no such text.
std::optional<std::string_view> incompatible_name_in(std::string_view detail);

// For the schedule entry `schedule_id`: the source of the file its detail names when a fresh scan
// of its sources finds it, else its first selected path; none when it has no paths. Errors: "That
// transfer no longer exists", "State lock poisoned". The scan runs with no lock held.
Result<std::optional<std::filesystem::path>> problem_source_path(const state::KeelwayState& state,
                                                                 std::string_view schedule_id);

}  // namespace halcyonbay::transfer
