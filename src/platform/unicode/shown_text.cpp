#include "platform/unicode/shown_text.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>
#include <string>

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
// A tag character, the cancel tag that ends a run of them aside.
bool is_tag(UChar32 c) {
  return c >= 0xE0020 && c <= 0xE007E;
}
bool is_virama(UChar32 c) {
  return c != U_SENTINEL && u_getCombiningClass(c) == 9;
}
int joining_type(UChar32 c) {
  return c == U_SENTINEL ? U_JT_NON_JOINING : u_getIntPropertyValue(c, UCHAR_JOINING_TYPE);
}
bool has_category(UChar32 c, std::uint32_t mask) {
  return c != U_SENTINEL && (U_GET_GC_MASK(c) & mask) != 0;
}
bool is_mongolian_letter(UChar32 c) {
  UErrorCode error = U_ZERO_ERROR;
  return has_category(c, U_GC_L_MASK) && uscript_getScript(c, &error) == USCRIPT_MONGOLIAN;
}
constexpr UChar32 kZeroWidthNonJoiner = 0x200C;
constexpr UChar32 kZeroWidthJoiner = 0x200D;
constexpr UChar32 kBlackFlag = 0x1F3F4;
constexpr UChar32 kCancelTag = 0xE007F;

// Appends `c` in UTF-16, the form ICU reads a property of strings in.
void append_utf16(std::u16string& text, UChar32 c) {
  if (U_IS_BMP(c)) {
    text += static_cast<char16_t>(c);
  } else {
    text += static_cast<char16_t>(U16_LEAD(c));
    text += static_cast<char16_t>(U16_TRAIL(c));
  }
}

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

// A zero width non-joiner between two letters that would join across it (joining type L or D
// before, R or D after, marks of joining type T between), where it breaks that join.
bool separates_joined_letters(const std::uint8_t* bytes, std::int32_t length, std::int32_t start,
                              std::int32_t end) {
  std::int32_t back = start;
  int before = U_JT_TRANSPARENT;
  while (before == U_JT_TRANSPARENT) before = joining_type(code_point_before(bytes, back));
  std::int32_t ahead = end;
  int after = U_JT_TRANSPARENT;
  while (after == U_JT_TRANSPARENT) after = joining_type(code_point_from(bytes, ahead, length));
  return (before == U_JT_LEFT_JOINING || before == U_JT_DUAL_JOINING) &&
         (after == U_JT_RIGHT_JOINING || after == U_JT_DUAL_JOINING);
}

// Where the run of characters that draw nothing yet do a job where they stand ends, when the one
// `c` from `start` to `end` begins such a run; `start` when it does not, and it is to be marked.
// A joiner or non-joiner after a virama, where it picks the conjunct's form; a non-joiner between
// letters that would join; a variation selector right after a base it can vary, one to a base:
// for emoji or text presentation after a pictograph, or after a keycap's digit, "#" or "*" with the
// keycap after it, an ideographic one after a unified ideograph, a Mongolian one after a Mongolian
// letter, any other after a letter, digit, symbol or punctuation; a zero width joiner between two
// pictographs (the first maybe with its variation selector or skin tone); the tags after a black
// flag through the cancel tag, read as one run, where together they are a flag that draws (an RGI
// emoji tag sequence: England, Scotland, Wales), as any other spelling draws a plain black flag
// with its tags hidden. ui/js/format.js keeps the same runs.
std::int32_t plain_run_end(const std::uint8_t* bytes, std::int32_t length, std::int32_t start,
                           std::int32_t end, UChar32 c) {
  std::int32_t back = start;
  UChar32 before = code_point_before(bytes, back);
  std::int32_t ahead = end;
  if (c == kZeroWidthJoiner || c == kZeroWidthNonJoiner) {
    if (is_virama(before)) return end;
    if (c == kZeroWidthNonJoiner)
      return separates_joined_letters(bytes, length, start, end) ? end : start;
    if (is_skin_tone(before)) before = code_point_before(bytes, back);
    if (before == 0xFE0F) before = code_point_before(bytes, back);
    const bool kept = is_pictograph(before) && is_pictograph(code_point_from(bytes, ahead, length));
    return kept ? end : start;
  }
  if (c == 0xFE0E || c == 0xFE0F) {
    const bool kept = is_pictograph(before) ||
                      (is_keycap_base(before) && code_point_from(bytes, ahead, length) == 0x20E3);
    return kept ? end : start;
  }
  if (u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR)) {
    bool kept = false;
    if (c >= 0xE0100)
      kept = before != U_SENTINEL && u_hasBinaryProperty(before, UCHAR_UNIFIED_IDEOGRAPH);
    else if (c < 0xFE00)
      kept = is_mongolian_letter(before);
    else
      kept = has_category(before, U_GC_L_MASK | U_GC_N_MASK | U_GC_S_MASK | U_GC_P_MASK);
    return kept ? end : start;
  }
  if (is_tag(c) && before == kBlackFlag) {
    std::u16string sequence;
    append_utf16(sequence, kBlackFlag);
    for (UChar32 tag = c; is_tag(tag) || tag == kCancelTag;
         tag = code_point_from(bytes, ahead, length)) {
      append_utf16(sequence, tag);
      if (tag != kCancelTag) continue;
      const bool kept =
          u_stringHasBinaryProperty(sequence.data(), static_cast<std::int32_t>(sequence.size()),
                                    UCHAR_RGI_EMOJI_TAG_SEQUENCE);
      return kept ? ahead : start;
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
      const std::int32_t kept_end = plain_run_end(bytes, length, start, at, c);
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
