/*
 * Validates and repairs UTF-8 with one decoder step, utf8_step, that both loops share.
 * is_valid_utf8 stops at the first ill-formed step; path_to_utf8_lossy copies valid input whole
 * and otherwise walks it again, writing a replacement for each bad step.
 */
#include "platform/unicode/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace halcyonbay::platform::unicode {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

Utf8Step utf8_step(std::string_view s, std::size_t at) {
  // `at` must be below s.size(): the lead byte is read unchecked.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {1, true};

  // The range of the second byte depends on the lead: it is what excludes overlong forms,
  // surrogates (U+D800..U+DFFF) and code points above U+10FFFF.
  std::size_t continuation_count = 0;
  // These bounds apply to the second byte alone. E0 80 80 fails at once because E0 raises low to
  // A0, so each of its three bytes becomes its own ill-formed step.
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation_count = 1;
  } else if (lead == 0xE0) {
    continuation_count = 2, low = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    continuation_count = 2;
  } else if (lead == 0xED) {
    continuation_count = 2, high = 0x9F;
  } else if (lead == 0xF0) {
    continuation_count = 3, low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    continuation_count = 3;
  } else if (lead == 0xF4) {
    continuation_count = 3, high = 0x8F;
  } else {
    return {1, false};  // a stray continuation byte, C0, C1 or F5..FF
  }

  std::size_t length = 1;
  // The offending byte is left out of the length: E2 82 41 gives {2, false}, and 41 is then read
  // afresh as "A".
  for (; length <= continuation_count; ++length) {
    if (at + length >= s.size()) return {length, false};
    const std::uint8_t b = byte(at + length);
    const bool in_range = length == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!in_range) return {length, false};
  }
  return {length, true};
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    if (static_cast<std::uint8_t>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    const Utf8Step step = utf8_step(bytes, at);
    if (!step.valid) return false;
    at += step.length;
  }
  return true;
}

std::string path_to_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Step step = utf8_step(bytes, at);
    if (step.valid) {
      out.append(bytes.substr(at, step.length));
    } else {
      out.append(kReplacement);
    }
    // The length is at least 1 even for an ill-formed step, so the loop always advances.
    at += step.length;
  }
  return out;
}

}  // namespace halcyonbay::platform::unicode
