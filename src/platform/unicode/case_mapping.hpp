#pragma once

// Full Unicode case mapping in the root locale, so the result never depends on the user's language
// settings. A character may map to several ("ß" upper-cases to "SS", "İ" lower-cases to "i̇").

#include <string>
#include <string_view>

namespace halcyonbay::platform::unicode {

// Every character replaced by its full lower-case mapping, one character at a time: capital sigma
// always becomes "σ", never the word-final "ς", so the result does not depend on neighbours.
// Invalid UTF-8 is first made valid with path_to_utf8_lossy.
std::string to_lower(std::string_view text);

// The full upper-case mapping of `text`. Invalid UTF-8 is first made valid with path_to_utf8_lossy.
std::string to_upper(std::string_view text);

}  // namespace halcyonbay::platform::unicode
