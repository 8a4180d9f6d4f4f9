/*
 * Decides whether a relative path is acceptable and turns each refusal into a sentence naming it.
 * validate_relative settles length, forbidden bytes and UTF-8 validity first, because the
 * component checks decode code points without testing bounds or validity themselves. It then walks
 * the components twice, once for their shape and once for the naming rules, and stops at the first
 * failure. is_windows_reserved_name can also be called directly, so it tests its own input before
 * decoding.
 */
#include "preflight/validate_relative.hpp"

#include <cstdint>
#include <string>

#include "common/format.hpp"
#include "platform/unicode/case_mapping.hpp"
#include "platform/unicode/utf8.hpp"
#include "preflight/temporary_names.hpp"

namespace halcyonbay::preflight {
namespace {

// Counted in bytes, not characters: 128 two-byte letters make 256 bytes and are refused.
constexpr std::size_t kMaxComponentBytes = 255;

// Decodes the code point starting at `at` of text already known to be valid UTF-8.
char32_t decode_at(std::string_view text, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t lead = byte(at);
  if (lead < 0x80) {
    at += 1;
    return lead;
  }
  // The lead byte gives the length, and the mask keeps its payload bits. For C2 B9 the length is 2
  // and the mask 0x1F, leaving 0x02; the next byte adds 0x39, giving U+00B9.
  int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  char32_t cp = lead & (0xFF >> (length + 1));
  for (int i = 1; i < length; ++i)
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  at += length;
  return cp;
}

// Takes code points, not bytes: 0x80 to 0x9F also occur as continuation bytes of ordinary letters,
// such as C3 80 for U+00C0.
bool is_control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// The White_Space property of Unicode.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The byte length of `text` without its trailing white space.
std::size_t trim_trailing_white_space(std::string_view text) {
  std::size_t at = 0;
  std::size_t end = 0;
  while (at < text.size()) {
    char32_t cp = decode_at(text, at);
    // Moves only past a character that is not white space, so inner spaces stay: "a b " gives 3,
    // and text of white space alone gives 0.
    if (!is_white_space(cp)) end = at;
  }
  return end;
}

bool has_control_character(std::string_view component) {
  std::size_t at = 0;
  while (at < component.size()) {
    if (is_control(decode_at(component, at))) return true;
  }
  return false;
}

bool breaks_windows_rules(std::string_view component) {
  if (is_windows_reserved_name(component)) return true;
  // back() needs a non-empty component, which the first walk in validate_relative has ensured.
  char last = component.back();
  if (last == ' ' || last == '.') return true;
  return component.find_first_of("<>:\"|?*") != std::string_view::npos;
}

}  // namespace

bool is_windows_reserved_name(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  if (!platform::unicode::is_valid_utf8(stem)) return false;
  std::string upper = platform::unicode::to_upper(stem.substr(0, trim_trailing_white_space(stem)));
  for (std::string_view word : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (upper == word) return true;
  }
  std::string_view view = upper;
  if (!view.starts_with("COM") && !view.starts_with("LPT")) return false;
  std::string_view digit = view.substr(3);
  // An ASCII digit is one byte, while the superscripts take two in UTF-8 and fall through to the
  // comparison below. "COM0", "COM10" and plain "COM" are not reserved.
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // The superscript digits one, two and three.
  return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

std::string shortened(std::string_view text, std::size_t limit) {
  std::string valid = platform::unicode::path_to_utf8_lossy(text);
  if (valid.size() <= limit) return valid;
  std::size_t cut = limit;
  // Steps back while the first byte to be dropped is a continuation byte. With "a" then C3 A9 and
  // a limit of 2, the cut moves to 1 and "a" remains. The ellipsis adds three bytes beyond the
  // limit.
  while (cut > 0 && (static_cast<unsigned char>(valid[cut]) & 0xC0) == 0x80)
    --cut;
  valid.resize(cut);
  return valid + "\u2026";
}

Status validate_relative(std::string_view path, bool windows) {
  // Checked first, and named by its beginning only: every later sentence repeats the whole path.
  if (path.size() > MAX_RELATIVE_PATH_BYTES) {
    return fail(format("Path is longer than 4,096 bytes: {}", shortened(path, 120)));
  }
  auto unsafe = [&] { return fail(format("Unsafe relative path: {}", path)); };
  if (path.empty() || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos) {
    return unsafe();
  }
  // Text that is not UTF-8 cannot be shown, compared or written into a record faithfully.
  if (!platform::unicode::is_valid_utf8(path)) return unsafe();

  auto for_each_component = [&](auto&& visit) -> Status {
    std::size_t start = 0;
    while (true) {
      // A leading, trailing or doubled slash yields an empty component: "a/" visits "a" and then
      // "", so the first walk refuses it.
      std::size_t end = path.find('/', start);
      std::string_view component =
          path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      HB_TRY(visit(component));
      if (end == std::string_view::npos) return {};
      start = end + 1;
    }
  };

  HB_TRY(for_each_component([&](std::string_view component) -> Status {
    if (component.empty() || component == "." || component == "..") return unsafe();
    return {};
  }));
  return for_each_component([&](std::string_view component) -> Status {
    if (has_control_character(component)) {
      return fail(format("Control characters in filename: {}", path));
    }
    if (component.size() > kMaxComponentBytes) {
      return fail(format("Filename is too long: {}", path));
    }
    if (is_reserved_temporary_name(component)) {
      return fail(format("Name is reserved for temporary files: {}. Rename it first.", path));
    }
    if (windows && breaks_windows_rules(component)) {
      return fail(format("Windows-incompatible filename: {}. Rename it before sending.", path));
    }
    return {};
  });
}

}  // namespace halcyonbay::preflight
