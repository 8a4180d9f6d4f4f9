#pragma once

// The files the state keeps in the application data folder, by name, for whoever must tell them
// from what else lies there.

#include <string_view>

namespace halcyonbay::state {

// Whether a file named `name` in the data folder is one that load and persist keep there:
// "state.json", its backup, a damaged state set aside, or a temporary file of a save cut short.
bool is_state_file_name(std::string_view name);

}  // namespace halcyonbay::state
