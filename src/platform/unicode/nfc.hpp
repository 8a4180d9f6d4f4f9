#pragma once

#include <string>
#include <string_view>

namespace halcyonbay::platform::unicode {

// The Unicode Normalization Form C of `text`. Input that is not valid UTF-8 is first made valid
// with path_to_utf8_lossy.
std::string nfc(std::string_view text);

}  // namespace halcyonbay::platform::unicode
