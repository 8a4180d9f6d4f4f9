#pragma once

// Text from outside (a device's name, a file name) where the desktop draws it as plain text, such
// as a native dialog's title. A character that draws nothing or changes how its neighbours read (a
// Unicode default-ignorable code point: a zero-width space, a soft hyphen, a word joiner, a
// bidirectional control; any other format character, such as an interlinear annotation
// character; a line or paragraph separator, the object replacement character, the null
// character, a line feed or carriage return) would hide inside such a text or turn the words
// around it, so each is written out as a visible mark in its place, as the page marks them. Those
// that do a job where they stand stay as they are: the joiner or non-joiner a script writes words
// with (after a virama, between letters that would join), a variation selector in a variation
// sequence Unicode defines, and those an emoji draws with (the variation selector of "❤️", the
// joiner of "👩‍💻", a flag's tags).

#include <string>
#include <string_view>

namespace halcyonbay::platform::unicode {

// `text` with every such character written as "[U+XXXX]" (four hex digits at least, upper case),
// but for those that do a job where they stand: "Lap\u200Btop" reads "Lap[U+200B]top", while
// "\u2764\uFE0F" and a non-joiner between two Persian letters stay.
// Invalid UTF-8 is first made valid with path_to_utf8_lossy.
std::string shown_text(std::string_view text);

}  // namespace halcyonbay::platform::unicode
