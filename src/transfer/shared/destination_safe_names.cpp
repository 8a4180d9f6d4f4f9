/*
 * Turns manifest paths into names Windows accepts and reports what changed. destination_safe_names
 * walks each path from the top, cleans every new component with windows_safe_component, settles
 * collisions within the safe parent folder and writes the rebuilt path back into the entry. Two
 * maps live for one call: one lets entries below the same folder share its chosen name, the other
 * remembers which names a folder already holds.
 */
#include "transfer/shared/destination_safe_names.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "common/format.hpp"
#include "platform/crypto/sha256.hpp"
#include "platform/unicode/case_mapping.hpp"
#include "platform/unicode/comparison_key.hpp"
#include "platform/unicode/utf8.hpp"

namespace halcyonbay::transfer {
namespace {

// The cut comes before any collision suffix, whose seven characters can bring a component to 247
// units, still below the 255 that NTFS allows.
constexpr std::size_t MAX_UTF16_UNITS = 240;

// The character starting at `at` of valid UTF-8; moves `at` past it.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const std::size_t length = platform::unicode::utf8_step(text, at).length;
  const auto lead = static_cast<unsigned char>(text[at]);
  // The shift drops the length marker from the lead byte: a two-byte character keeps five bits, so
  // C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
  char32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  at += length;
  return value;
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool is_windows_forbidden(char32_t c) {
  return c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

// Reserved device names, compared on the upper-cased stem as it is (white space kept).
bool is_reserved_stem(std::string_view upper) {
  for (std::string_view word : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (upper == word) return true;
  }
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  std::string_view digit = upper.substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // The superscript digits take two bytes in UTF-8, so they are compared as strings; a bare "COM"
  // or "COM10" is not reserved.
  return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();)
    units += next_code_point(text, at) > 0xFFFF ? 2 : 1;
  return units;
}

// Removes the last whole character of valid UTF-8.
void pop_character(std::string& text) {
  // `text` must not be empty, or the size minus one wraps round. Bytes of the form 10xxxxxx
  // continue a character, so the walk back stops at its lead byte.
  std::size_t end = text.size() - 1;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  text.resize(end);
}

// "name.ext" → ("name", ".ext"); a leading full stop alone starts no extension.
std::pair<std::string_view, std::string_view> split_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string join(const std::string& parent, std::string_view name) {
  return parent.empty() ? std::string(name) : parent + "/" + std::string(name);
}

}  // namespace

std::string windows_safe_component(std::string_view component) {
  // next_code_point needs valid UTF-8, so the name goes through the lossy conversion first.
  const std::string valid = platform::unicode::path_to_utf8_lossy(component);
  std::string safe;
  safe.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size();) {
    std::size_t start = at;
    char32_t c = next_code_point(valid, at);
    if (is_control(c) || is_windows_forbidden(c)) {
      safe.push_back('-');
    } else {
      safe.append(valid, start, at - start);
    }
  }
  // Trimming precedes the device-name test, so that "CON." is tested as "CON" and becomes "_CON".
  while (!safe.empty() && (safe.back() == '.' || safe.back() == ' '))
    safe.pop_back();
  if (safe.empty()) return "unnamed";
  // The stem ends at the first full stop, not the last: "nul.tar.gz" is tested as "NUL".
  std::string_view stem = std::string_view(safe).substr(0, safe.find('.'));
  if (is_reserved_stem(platform::unicode::to_upper(stem))) safe.insert(safe.begin(), '_');
  while (utf16_units(safe) > MAX_UTF16_UNITS)
    pop_character(safe);
  return safe;
}

std::vector<models::DestinationRename> destination_safe_names(std::vector<SourceEntry>& entries,
                                                              bool windows) {
  std::vector<models::DestinationRename> renames;
  if (!windows) return renames;

  // Parents before children, so a folder's safe name is settled before anything below it.
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  auto depth = [&](std::size_t i) {
    return std::count(entries[i].relative_path.begin(), entries[i].relative_path.end(), '/');
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return depth(a) < depth(b); });

  // Source prefix → its safe component; components never hold "/", so the prefix is a unique key.
  std::unordered_map<std::string, std::string> component_cache;
  // Safe parent → (comparison key of a safe component → the source component holding it).
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> names_by_folder;

  for (std::size_t index : order) {
    const std::string& path = entries[index].relative_path;
    std::string source_parent;
    std::string safe_parent;
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      const std::string component = path.substr(start, end - start);
      start = end + 1;

      const std::string source_prefix = join(source_parent, component);
      std::string safe;
      // A prefix met before keeps the name chosen then, and adds no second rename.
      if (auto cached = component_cache.find(source_prefix); cached != component_cache.end()) {
        safe = cached->second;
      } else {
        safe = windows_safe_component(component);
        auto& taken = names_by_folder[safe_parent];
        auto holder = taken.find(platform::unicode::comparison_key(safe));
        // Say "a:b.txt" and "a?b.txt" share a folder: both clean to "a-b.txt", and the second
        // becomes "a-b-", six hex digits and ".txt". The digest is of the source path, so the same
        // path gives the same suffix in each run.
        if (holder != taken.end() && holder->second != component) {
          auto [stem, extension] = split_extension(safe);
          const std::string seed = format("{}/{}", source_parent, component);
          const std::string digest = platform::crypto::sha256_hex(platform::crypto::as_bytes(seed));
          safe = format("{}-{}{}", stem, digest.substr(0, 6), extension);
        }
        taken[platform::unicode::comparison_key(safe)] = component;
        component_cache.emplace(source_prefix, safe);
        // Only this component is compared, not the whole path: "a:b/c.txt" yields the rename "a:b"
        // to "a-b" and none for "c.txt", though its path becomes "a-b/c.txt".
        if (safe != component) {
          renames.push_back(models::DestinationRename{source_prefix, join(safe_parent, safe)});
        }
      }
      source_parent = source_prefix;
      safe_parent = join(safe_parent, safe);
    }
    // `path` refers to this string, so it is replaced only after the loop has read its last
    // component.
    entries[index].relative_path = safe_parent;
  }
  return renames;
}

std::string rename_summary(const std::vector<models::DestinationRename>& renames) {
  std::string examples;
  for (std::size_t i = 0; i < renames.size() && i < 3; ++i) {
    if (i > 0) examples += ", ";
    examples += format("{} \u2192 {}", renames[i].source, renames[i].destination);
  }
  const std::size_t n = renames.size();
  // Up to three renames all fit in the examples; five give three examples and "and 2 more".
  if (n < 4) return format("{} destination-safe {}: {}", n, n == 1 ? "name" : "names", examples);
  return format("{} destination-safe names: {}, and {} more", n, examples, n - 3);
}

std::unordered_map<std::string, std::string> rename_lookup(
    const std::vector<models::DestinationRename>& renames) {
  std::unordered_map<std::string, std::string> lookup;
  // Only renamed prefixes become keys: a file that kept its name below a renamed folder is not
  // found under its full path.
  for (const auto& rename : renames)
    lookup[rename.destination] = rename.source;
  return lookup;
}

}  // namespace halcyonbay::transfer
