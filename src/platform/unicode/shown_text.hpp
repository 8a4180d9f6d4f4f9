#pragma once

// Text from outside (a device's name, a file name) where the desktop draws it as plain text, such
// as a native dialog's title. A character that draws nothing (a Unicode default-ignorable code
// point: a zero-width space, a soft hyphen, a word joiner, a bidirectional control) would hide
// inside such a text or turn the words around it, so each is written out as a visible mark in its
// place, as the page marks them. Those an emoji draws with (the variation selector of "❤️", the
// joiner of "👩‍💻", a flag's tags) stay as they are.

#include <string>
#include <string_view>

namespace halcyonbay::platform::unicode {

// `text` with every default-ignorable code point written as "[U+XXXX]" (four hex digits at least,
// upper case), but for those that are part of an emoji sequence (a variation selector, a zero
// width joiner, a flag's tags): "Lap\u200Btop" reads "Lap[U+200B]top", "\u2764\uFE0F" stays.
// Invalid UTF-8 is first made valid with path_to_utf8_lossy.
std::string shown_text(std::string_view text);

}  // namespace halcyonbay::platform::unicode
