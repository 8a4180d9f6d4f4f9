#pragma once

// Whether a relative path that came from elsewhere (a peer's manifest, a folder listing) may name
// something below a root folder at all.

#include <string_view>

#include "common/result.hpp"

namespace halcyonbay::preflight {

// Refuses, in this order, naming the whole path in every sentence:
// - an empty path, a backslash or a NUL anywhere, text that is not UTF-8, and any empty, "." or
//   ".." component ("Unsafe relative path: {}"), all components looked at before the rules below;
// - then component by component: a Unicode control character ("Control characters in filename:
//   {}"), more than 255 bytes ("Filename is too long: {}"), and with `windows` a reserved device
//   name, a trailing space or full stop, or one of <>:"|?* ("Windows-incompatible filename: {}.
//   Rename it before sending.").
Status validate_relative(std::string_view path, bool windows);

// True for a name Windows keeps for a device ("CON", "com1.txt", "Lpt\u00b9 .log"): the text before
// the first full stop, trailing white space removed, upper-cased.
bool is_windows_reserved_name(std::string_view component);

}  // namespace halcyonbay::preflight
