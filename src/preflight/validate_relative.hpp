#pragma once

// Whether a relative path that came from elsewhere (a peer's manifest, a folder listing) may name
// something below a root folder at all.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace halcyonbay::preflight {

// The longest relative path accepted, in bytes.
inline constexpr std::size_t MAX_RELATIVE_PATH_BYTES = 4'096;

// Refuses, in this order:
// - a path longer than MAX_RELATIVE_PATH_BYTES ("Path is longer than 4,096 bytes: {}…", naming
//   only its beginning);
// - then, naming the whole path in every sentence: an empty path, a backslash or a NUL anywhere,
//   text that is not UTF-8, and any empty, "." or ".." component ("Unsafe relative path: {}"),
//   all components looked at before the rules below;
// - then component by component: a Unicode control character ("Control characters in filename:
//   {}"), more than 255 bytes ("Filename is too long: {}"), a name of this system's temporary
//   files ("Name is reserved for temporary files: {}. Rename it first."), and with `windows` a
//   reserved device name, a trailing space or full stop, or one of <>:"|?*
//   ("Windows-incompatible filename: {}. Rename it before sending.").
Status validate_relative(std::string_view path, bool windows);

// At most `limit` bytes of `text`, cut at a character boundary, with "…" when something was cut;
// bytes that are not UTF-8 become U+FFFD first.
std::string shortened(std::string_view text, std::size_t limit);

// True for a name Windows keeps for a device ("CON", "com1.txt", "Lpt\u00b9 .log"): the text before
// the first full stop, trailing white space removed, upper-cased.
bool is_windows_reserved_name(std::string_view component);

}  // namespace halcyonbay::preflight
