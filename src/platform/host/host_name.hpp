#pragma once

#include <string>
#include <string_view>

namespace halcyonbay::platform::host {

// What a new device is called until the user renames it: the machine's host name.
std::string host_name();

// `raw` as a display name: made valid UTF-8, surrounding white space removed, and "Linux computer"
// when nothing is left.
std::string display_name_from_host_name(std::string_view raw);

}  // namespace halcyonbay::platform::host
