/*
 * Builds an export's file name from a free-form label, a direction and a format. The label is
 * first made valid UTF-8, then filtered one code point at a time, trimmed of dashes and finally
 * shortened. Trimming comes before shortening, so the length limit counts from the first kept
 * character.
 */
#include "lib/export_name.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>

#include "common/format.hpp"
#include "platform/unicode/case_mapping.hpp"
#include "platform/unicode/utf8.hpp"

namespace halcyonbay::lib {
namespace {

constexpr std::size_t kMaxStemCharacters = 60;

bool kept_as_is(UChar32 c) {
  if (c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

}  // namespace

std::string sanitize_export_name(std::string_view label) {
  const std::string text = platform::unicode::path_to_utf8_lossy(label);
  std::string replaced;
  replaced.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t start = at;
    UChar32 c = 0;
    // U8_NEXT moves `at` past the whole sequence, so start to at spans one character's bytes: two
    // for "é", copied together. A rejected character of several bytes therefore becomes a single
    // dash, not one per byte.
    U8_NEXT(bytes, at, length, c);
    if (kept_as_is(c)) {
      replaced.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
    } else {
      replaced += '-';
    }
  }

  const auto first = replaced.find_first_not_of('-');
  if (first == std::string::npos) return "transfer";
  const auto last = replaced.find_last_not_of('-');
  const std::string_view trimmed = std::string_view(replaced).substr(first, last - first + 1);

  // Cut after 60 characters, never inside one.
  std::size_t end = 0;
  // `count` counts characters while `end` counts bytes: 60 two-byte letters leave `end` at 120.
  for (std::size_t count = 0; count < kMaxStemCharacters && end < trimmed.size(); ++count)
    end += platform::unicode::utf8_step(trimmed, end).length;
  return std::string(trimmed.substr(0, end));
}

std::string export_file_name(std::string_view source_name, std::string_view direction,
                             std::string_view format) {
  // The parameter `format` hides the function of that name, hence the qualified call. "My Files",
  // "Send" and "csv" give "My-Files-send-files.csv".
  return halcyonbay::format("{}-{}-files.{}", sanitize_export_name(source_name),
                            platform::unicode::to_lower(direction), format);
}

}  // namespace halcyonbay::lib
