#include "platform/unicode/shown_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>

#include "platform/unicode/utf8.hpp"

namespace halcyonbay::platform::unicode {
namespace {

bool is_pictograph(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC);
}
bool is_skin_tone(UChar32 c) {
  return c >= 0x1F3FB && c <= 0x1F3FF;
}
bool is_keycap_base(UChar32 c) {
  return (c >= '0' && c <= '9') || c == '#' || c == '*';
}
bool is_flag_tag(UChar32 c) {
  return c >= 0xE0020 && c <= 0xE007E;
}
constexpr UChar32 kBlackFlag = 0x1F3F4;
constexpr UChar32 kCancelTag = 0xE007F;

// The code point before `at` (moving `at` back to it), or U_SENTINEL at the start.
UChar32 code_point_before(const std::uint8_t* bytes, std::int32_t& at) {
  if (at <= 0) return U_SENTINEL;
  UChar32 c = 0;
  U8_PREV(bytes, 0, at, c);
  return c;
}

// The code point at `at` (moving `at` past it), or U_SENTINEL at the end.
UChar32 code_point_from(const std::uint8_t* bytes, std::int32_t& at, std::int32_t length) {
  if (at >= length) return U_SENTINEL;
  UChar32 c = 0;
  U8_NEXT(bytes, at, length, c);
  return c;
}

// Where the run of characters that draw nothing yet belong to an emoji ends, when the one `c`
// from `start` to `end` begins such a run; `start` when it does not. A variation selector right
// after a pictograph, or after a keycap's digit, "#" or "*" with the keycap after it; a zero width
// joiner between two pictographs (the first maybe with its variation selector or skin tone); a
// flag's tag characters after the black flag, up to and with the cancel tag that ends them, read
// as one run. ui/js/format.js keeps the same sequences.
std::int32_t emoji_run_end(const std::uint8_t* bytes, std::int32_t length, std::int32_t start,
                           std::int32_t end, UChar32 c) {
  std::int32_t back = start;
  UChar32 before = code_point_before(bytes, back);
  std::int32_t ahead = end;
  if (c == 0xFE0E || c == 0xFE0F) {
    const bool kept = is_pictograph(before) ||
                      (is_keycap_base(before) && code_point_from(bytes, ahead, length) == 0x20E3);
    return kept ? end : start;
  }
  if (c == 0x200D) {
    if (is_skin_tone(before)) before = code_point_before(bytes, back);
    if (before == 0xFE0F) before = code_point_before(bytes, back);
    const bool kept = is_pictograph(before) && is_pictograph(code_point_from(bytes, ahead, length));
    return kept ? end : start;
  }
  if (is_flag_tag(c) && before == kBlackFlag) {
    for (;;) {
      const UChar32 tag = code_point_from(bytes, ahead, length);
      if (tag == kCancelTag) return ahead;
      if (!is_flag_tag(tag)) break;
    }
  }
  return start;
}

}  // namespace

std::string shown_text(std::string_view text) {
  const std::string valid = path_to_utf8_lossy(text);
  std::string shown;
  shown.reserve(valid.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(valid.data());
  const auto length = static_cast<std::int32_t>(valid.size());
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) {
      const std::int32_t kept_end = emoji_run_end(bytes, length, start, at, c);
      if (kept_end == start) {
        char mark[16];
        const int written = std::snprintf(mark, sizeof mark, "[U+%04X]", static_cast<unsigned>(c));
        shown.append(mark, static_cast<std::size_t>(written));
        continue;
      }
      at = kept_end;
    }
    shown.append(valid, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
  }
  return shown;
}

}  // namespace halcyonbay::platform::unicode
