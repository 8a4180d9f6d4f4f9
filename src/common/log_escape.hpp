#pragma once

// What the log writes is one line per record whatever a message quotes: peer-chosen names,
// error texts that quote received input. Control characters and bytes that are not UTF-8 are
// written as escapes, so a quoted line feed cannot start a forged line nor a quoted override
// reverse what follows, and a backslash is doubled, so an escape in the log always means an
// escaped character.

#include <string>
#include <string_view>

namespace halcyonbay::log {

// `text` with "\\" for a backslash, "\n", "\r" and "\t", "\xNN" for every other C0 control, DEL
// and each byte of an ill-formed UTF-8 sequence, "\u00NN" for a C1 control (U+0080..U+009F), and
// "\uNNNN" for the line and paragraph separators (U+2028, U+2029) and the bidirectional controls
// (U+202A..U+202E, U+2066..U+2069). Everything else, valid UTF-8 included, stays as it is.
std::string escape_controls(std::string_view text);

}  // namespace halcyonbay::log
