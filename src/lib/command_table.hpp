#pragma once

// The 58 commands the page can call, in their fixed order, and the ten events the backend pushes
// to it. Names are exact and case-sensitive.

#include <string_view>
#include <vector>

#include "lib/command_binding.hpp"

namespace halcyonbay::lib {

const std::vector<Command>& command_table();

// The command named exactly `name`, or nullptr.
const Command* find_command(std::string_view name);

struct EventSignature {
  std::string_view name;
  std::string_view payload;  // the payload record's name, "text" or "null"
};

const std::vector<EventSignature>& event_table();

}  // namespace halcyonbay::lib
