#include "platform/unicode/shown_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unicode/emoji_sequences.hpp"
#include "platform/unicode/utf8.hpp"
#include "platform/unicode/variation_sequences.hpp"

namespace halcyonbay::platform::unicode {
namespace {

// A character that draws nothing or changes how its neighbours read, as ui/js/format.js has it: a
// default-ignorable code point, any other format character (an interlinear annotation character,
// a number sign that spans the digits after it, a control that arranges Egyptian hieroglyphs), the
// line and paragraph separators and the object replacement character, which a browser draws as
// nothing, the null character, which markup drops and a C string ends at, and the line feed and
// carriage return, which a text field drops from its value.
bool is_unseen(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
         u_charType(c) == U_FORMAT_CHAR || c == 0x2028 || c == 0x2029 || c == 0xFFFC || c == 0 ||
         c == '\n' || c == '\r';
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
// Whether Unicode defines `base` followed by `selector` as a standardized or emoji variation
// sequence.
bool is_variation_sequence(UChar32 base, UChar32 selector) {
  const std::pair<char32_t, char32_t> sequence(static_cast<char32_t>(base),
                                               static_cast<char32_t>(selector));
  return std::binary_search(std::begin(kVariationSequences), std::end(kVariationSequences),
                            sequence);
}
static_assert(std::is_sorted(std::begin(kVariationSequences), std::end(kVariationSequences)),
              "the variation sequences are searched in order");
// Whether `sequence` is an RGI emoji ZWJ sequence; an RGI emoji tag sequence.
bool is_zwj_sequence(std::u32string_view sequence) {
  return std::binary_search(std::begin(kRgiEmojiZwjSequences), std::end(kRgiEmojiZwjSequences),
                            sequence);
}
bool is_tag_sequence(std::u32string_view sequence) {
  return std::binary_search(std::begin(kRgiEmojiTagSequences), std::end(kRgiEmojiTagSequences),
                            sequence);
}
static_assert(std::is_sorted(std::begin(kRgiEmojiZwjSequences), std::end(kRgiEmojiZwjSequences)) &&
                  std::is_sorted(std::begin(kRgiEmojiTagSequences),
                                 std::end(kRgiEmojiTagSequences)),
              "the emoji sequences are searched in order");
// The most code points an RGI emoji ZWJ sequence has, so that a run of emoji is tried only as far
// as one can reach.
constexpr std::size_t kLongestZwjSequence = [] {
  std::size_t most = 0;
  for (const std::u32string_view sequence : kRgiEmojiZwjSequences)
    most = std::max(most, sequence.size());
  return most;
}();
constexpr UChar32 kZeroWidthNonJoiner = 0x200C;
constexpr UChar32 kZeroWidthJoiner = 0x200D;
constexpr UChar32 kEmojiSelector = 0xFE0F;
constexpr UChar32 kTextSelector = 0xFE0E;
constexpr UChar32 kKeycap = 0x20E3;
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

// Where the longest RGI emoji ZWJ sequence ends that goes on from the emoji right before `start` (a
// pictograph, maybe with its skin tone) through the character that draws nothing at `start`, its
// first; `start` when there is none. A font draws the longest it knows as one emoji.
std::int32_t zwj_sequence_end(const std::uint8_t* bytes, std::int32_t length, std::int32_t start) {
  std::int32_t back = start;
  const UChar32 last = code_point_before(bytes, back);
  const UChar32 first = code_point_before(bytes, back);
  if (last == U_SENTINEL) return start;
  std::vector<UChar32> rest;
  std::vector<std::int32_t> rest_ends;
  for (std::int32_t ahead = start; ahead < length && rest.size() < kLongestZwjSequence;) {
    rest.push_back(code_point_from(bytes, ahead, length));
    rest_ends.push_back(ahead);
  }
  std::u32string sequence;
  for (const bool with_skin_tone : {true, false}) {
    if (with_skin_tone && first == U_SENTINEL) continue;
    for (std::size_t count = rest.size(); count > 0; --count) {
      sequence.clear();
      if (with_skin_tone) sequence += static_cast<char32_t>(first);
      sequence += static_cast<char32_t>(last);
      for (std::size_t at = 0; at < count; ++at) sequence += static_cast<char32_t>(rest[at]);
      if (is_zwj_sequence(sequence)) return rest_ends[count - 1];
    }
  }
  return start;
}

// Where the run of characters that draw nothing yet do a job where they stand ends, when the one
// `c` from `start` to `end` begins such a run; `start` when it does not, and it is to be marked.
// A joiner or non-joiner after a virama, where it picks the conjunct's form; a non-joiner between
// letters that would join; the joiners and variation selectors of an emoji ZWJ sequence that
// draws as one (an RGI one), read as one run, the longest, as a font draws it; a variation
// selector after a base it varies in a sequence Unicode defines (a standardized or emoji variation
// sequence), but for a keycap's digit, "#" or "*" only with the keycap after it, as its emoji or
// text form draws nowhere else; one from VS17 on after a unified ideograph, the base of every
// registered ideographic variation sequence (their database comes with no package, so the
// registration itself is not checked); the tags after a black flag through the cancel tag, read
// as one run, where together they are a flag that draws (an RGI emoji tag sequence: England,
// Scotland, Wales), as any other spelling draws a plain black flag with its tags hidden.
// ui/js/format.js keeps the same runs.
std::int32_t plain_run_end(const std::uint8_t* bytes, std::int32_t length, std::int32_t start,
                           std::int32_t end, UChar32 c) {
  std::int32_t back = start;
  const UChar32 before = code_point_before(bytes, back);
  std::int32_t ahead = end;
  if ((c == kZeroWidthJoiner || c == kZeroWidthNonJoiner) && is_virama(before)) return end;
  if (c == kZeroWidthNonJoiner)
    return separates_joined_letters(bytes, length, start, end) ? end : start;
  if (c == kZeroWidthJoiner || c == kEmojiSelector) {
    if (const std::int32_t sequence_end = zwj_sequence_end(bytes, length, start);
        sequence_end != start || c == kZeroWidthJoiner)
      return sequence_end;
  }
  if (u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR)) {
    bool kept = false;
    if (c >= 0xE0100)
      kept = before != U_SENTINEL && u_hasBinaryProperty(before, UCHAR_UNIFIED_IDEOGRAPH);
    else if (is_keycap_base(before) && (c == kEmojiSelector || c == kTextSelector))
      kept = code_point_from(bytes, ahead, length) == kKeycap;
    else
      kept = is_variation_sequence(before, c);
    return kept ? end : start;
  }
  if (is_tag(c) && before == kBlackFlag) {
    std::u32string sequence(1, static_cast<char32_t>(kBlackFlag));
    for (UChar32 tag = c; is_tag(tag) || tag == kCancelTag;
         tag = code_point_from(bytes, ahead, length)) {
      sequence += static_cast<char32_t>(tag);
      if (tag != kCancelTag) continue;
      return is_tag_sequence(sequence) ? ahead : start;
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
    if (is_unseen(c)) {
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
