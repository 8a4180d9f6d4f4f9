#pragma once

// Byte-level UTF-8 checks. File names and host names are arbitrary bytes on Linux; everything that
// shows them or compares them as text first makes them valid UTF-8 here.

#include <cstddef>
#include <string>
#include <string_view>

namespace halcyonbay::platform::unicode {

// One step of a UTF-8 decoder at byte `at`: the length of the well-formed sequence there, or, when
// it is ill-formed, of its maximal ill-formed subpart (at least one byte).
struct Utf8Step {
  std::size_t length;
  bool valid;
};
Utf8Step utf8_step(std::string_view bytes, std::size_t at);

// True when `lead` can begin a multi-byte sequence at all (C2..F4).
constexpr bool is_utf8_lead(unsigned char lead) {
  return lead >= 0xC2 && lead <= 0xF4;
}

// True when every byte is below 0x80.
inline bool is_ascii(std::string_view text) {
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0x80) != 0) return false;
  return true;
}

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as valid UTF-8: every maximal ill-formed subpart becomes one U+FFFD, so "\xE2\x82" is
// one replacement and "\xC0\xAF" is two. Valid input comes back unchanged.
std::string path_to_utf8_lossy(std::string_view bytes);

}  // namespace halcyonbay::platform::unicode
