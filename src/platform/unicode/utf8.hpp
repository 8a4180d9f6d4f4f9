#pragma once

// Byte-level UTF-8 checks. File names and host names are arbitrary bytes on Linux; everything that
// shows them or compares them as text first makes them valid UTF-8 here.

#include <string>
#include <string_view>

namespace halcyonbay::platform::unicode {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as valid UTF-8: every maximal ill-formed subpart becomes one U+FFFD, so "\xE2\x82" is
// one replacement and "\xC0\xAF" is two. Valid input comes back unchanged.
std::string path_to_utf8_lossy(std::string_view bytes);

}  // namespace halcyonbay::platform::unicode
