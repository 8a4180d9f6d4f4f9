#pragma once

#include <string_view>

namespace halcyonbay {

// The application's version as shown to the user.
std::string_view version();

}  // namespace halcyonbay
