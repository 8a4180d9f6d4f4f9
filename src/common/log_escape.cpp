#include "common/log_escape.hpp"

#include <cstdint>

#include "platform/unicode/utf8.hpp"

namespace halcyonbay::log {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_hex_byte(std::string& out, std::string_view prefix, std::uint8_t byte) {
  out.append(prefix);
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

// True for a byte that needs a look: ASCII controls, DEL, the backslash and anything non-ASCII.
bool needs_look(std::uint8_t byte) {
  return byte < 0x20 || byte >= 0x7F || byte == '\\';
}

// The code point of a well-formed three-byte sequence that a viewer may act on instead of showing:
// the line and paragraph separators (U+2028, U+2029) end a line for some readers, and the
// bidirectional embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069) reorder the
// text after them. Zero for anything else.
std::uint16_t acting_code_point(std::string_view sequence) {
  if (sequence.size() != 3 || static_cast<std::uint8_t>(sequence[0]) != 0xE2) return 0;
  const auto second = static_cast<std::uint8_t>(sequence[1]);
  const auto third = static_cast<std::uint8_t>(sequence[2]);
  const auto code = static_cast<std::uint16_t>(0x2000 | ((second & 0x3F) << 6) | (third & 0x3F));
  if ((code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069)) return code;
  return 0;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && !needs_look(static_cast<std::uint8_t>(text[at])))
    ++at;
  std::string out(text.substr(0, at));
  while (at < text.size()) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    if (!needs_look(byte)) {
      out.push_back(static_cast<char>(byte));
      ++at;
      continue;
    }
    if (byte < 0x80) {
      switch (byte) {
        case '\\':
          out.append("\\\\");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        default:
          append_hex_byte(out, "\\x", byte);
      }
      ++at;
      continue;
    }
    const platform::unicode::Utf8Step step = platform::unicode::utf8_step(text, at);
    if (!step.valid) {
      for (std::size_t i = 0; i < step.length; ++i)
        append_hex_byte(out, "\\x", static_cast<std::uint8_t>(text[at + i]));
    } else if (byte == 0xC2 && static_cast<std::uint8_t>(text[at + 1]) < 0xA0) {
      // U+0080..U+009F: NEL (U+0085) among them ends a line for some readers.
      append_hex_byte(out, "\\u00", static_cast<std::uint8_t>(text[at + 1]));
    } else if (const std::uint16_t code = acting_code_point(text.substr(at, step.length))) {
      append_hex_byte(out, "\\u", static_cast<std::uint8_t>(code >> 8));
      append_hex_byte(out, "", static_cast<std::uint8_t>(code & 0xFF));
    } else {
      out.append(text.substr(at, step.length));
    }
    at += step.length;
  }
  return out;
}

}  // namespace halcyonbay::log
