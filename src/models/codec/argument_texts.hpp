#pragma once

// The texts of a command argument that cannot be read, with the command name and key in their
// slots. The page shows them as they are.

#include <string_view>

namespace halcyonbay::models::codec {

inline constexpr std::string_view MISSING_REQUIRED_KEY = "command {} missing required key {}";
inline constexpr std::string_view INVALID_ARGS = "invalid args `{}` for command `{}`: {}";

}  // namespace halcyonbay::models::codec
