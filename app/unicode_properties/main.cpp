// Writes the page's module of the Unicode properties a JavaScript regular expression cannot name,
// as the ICU the backend is built with knows them, so the page and the backend read a joiner or
// a flag alike: halcyonbay_unicode_properties <file>, or --check <file> to fail, saying how to
// rewrite it, when the file holds anything else.

#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using Property = std::function<bool(UChar32)>;

// The code points that have `property`, as the ranges of a regular expression's class.
std::string ranges_of(const Property& property) {
  std::string ranges;
  char range[32];
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (!property(c)) continue;
    UChar32 last = c;
    while (last < 0x10FFFF && property(last + 1)) ++last;
    if (last == c)
      std::snprintf(range, sizeof range, "\\u{%X}", static_cast<unsigned>(c));
    else
      std::snprintf(range, sizeof range, "\\u{%X}-\\u{%X}", static_cast<unsigned>(c),
                    static_cast<unsigned>(last));
    ranges += range;
    c = last;
  }
  return ranges;
}

// `export const name = String.raw`...`;`, its text in lines joined by "+", each broken before an
// escape that does not end a range.
std::string constant(const std::string& name, const std::string& pattern) {
  constexpr std::size_t kLine = 82;
  std::string text = "export const " + name + " =";
  for (std::size_t at = 0; at < pattern.size();) {
    std::size_t end = pattern.size();
    if (end - at > kLine) {
      end = at + kLine;
      while (end > at + 1 && (pattern[end] != '\\' || pattern[end - 1] == '-')) --end;
    }
    text += at == 0 ? "\n  String.raw`" : "\n  + String.raw`";
    text += pattern.substr(at, end - at) + "`";
    at = end;
  }
  return text + ";\n";
}

// The strings of the property of strings `name` (a UnicodeSet pattern's "[:name:]"), as the
// alternatives of a regular expression's group, each written in escapes.
std::string strings_of(const char* name) {
  const std::string pattern = std::string("[:") + name + ":]";
  const std::u16string pattern16(pattern.begin(), pattern.end());
  UErrorCode error = U_ZERO_ERROR;
  const std::unique_ptr<USet, decltype(&uset_close)> set(
      uset_openPattern(pattern16.data(), static_cast<std::int32_t>(pattern16.size()), &error),
      &uset_close);
  if (U_FAILURE(error)) throw std::runtime_error(pattern + ": " + u_errorName(error));
  std::string alternatives;
  char escape[16];
  for (std::int32_t item = uset_getRangeCount(set.get()); item < uset_getItemCount(set.get());
       ++item) {
    UChar32 start = 0;
    UChar32 end = 0;
    UChar text[64];
    const std::int32_t length = uset_getItem(set.get(), item, &start, &end, text, 64, &error);
    if (U_FAILURE(error)) throw std::runtime_error(pattern + ": " + u_errorName(error));
    if (!alternatives.empty()) alternatives += "|";
    for (std::int32_t at = 0; at < length;) {
      UChar32 c = 0;
      U16_NEXT(text, at, length, c);
      std::snprintf(escape, sizeof escape, "\\u{%X}", static_cast<unsigned>(c));
      alternatives += escape;
    }
  }
  if (alternatives.empty()) throw std::runtime_error(pattern + " holds no strings");
  return "(?:" + alternatives + ")";
}

bool is_virama(UChar32 c) {
  return u_getCombiningClass(c) == 9;
}
bool joins_next(UChar32 c) {
  const int type = u_getIntPropertyValue(c, UCHAR_JOINING_TYPE);
  return type == U_JT_LEFT_JOINING || type == U_JT_DUAL_JOINING;
}
bool joins_previous(UChar32 c) {
  const int type = u_getIntPropertyValue(c, UCHAR_JOINING_TYPE);
  return type == U_JT_RIGHT_JOINING || type == U_JT_DUAL_JOINING;
}
bool is_transparent(UChar32 c) {
  return u_getIntPropertyValue(c, UCHAR_JOINING_TYPE) == U_JT_TRANSPARENT;
}
bool is_mark_or_format(UChar32 c) {
  return (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_ME_MASK | U_GC_CF_MASK)) != 0;
}

std::string module_text() {
  std::ostringstream out;
  out << "// Written by halcyonbay_unicode_properties (build target unicode_properties_js)\n"
         "// from the ICU the backend is built with; the test PageUnicodeProperties fails when\n"
         "// it differs. Parts of a regular expression (flag u) for the properties JavaScript\n"
         "// cannot name.\n\n";
  out << "// Canonical combining class Virama (9).\n"
      << constant("VIRAMA", "[" + ranges_of(is_virama) + "]");
  out << "// Joining type L or D: a letter that joins the one after it.\n"
      << constant("JOINS_NEXT", "[" + ranges_of(joins_next) + "]");
  out << "// Joining type R or D: a letter that joins the one before it.\n"
      << constant("JOINS_PREVIOUS", "[" + ranges_of(joins_previous) + "]");
  // Unicode gives joining type T to every mark and format character it lists no other type for:
  // the class names those, less the ones listed otherwise, and the others listed T.
  const std::string listed_otherwise =
      ranges_of([](UChar32 c) { return is_mark_or_format(c) && !is_transparent(c); });
  const std::string listed_t =
      ranges_of([](UChar32 c) { return !is_mark_or_format(c) && is_transparent(c); });
  out << "// Joining type T: a mark a joining letter joins across.\n"
      << constant("TRANSPARENT", "(?:(?![" + listed_otherwise + "])[\\p{Mn}\\p{Me}\\p{Cf}]" +
                                     (listed_t.empty() ? "" : "|[" + listed_t + "]") + ")");
  out << "// RGI_Emoji_Tag_Sequence: the flags spelled in tags that draw as a flag.\n"
      << constant("RGI_EMOJI_TAG_SEQUENCE", strings_of("RGI_Emoji_Tag_Sequence"));
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::string(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::cerr << "usage: halcyonbay_unicode_properties [--check] <file>\n";
    return 2;
  }
  const std::string file = argv[argc - 1];
  std::string text;
  try {
    text = module_text();
  } catch (const std::exception& error) {
    std::cerr << "could not read this ICU's properties: " << error.what() << "\n";
    return 1;
  }
  if (check) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream held;
    held << in.rdbuf();
    if (held.str() == text) return 0;
    std::cerr << file << " differs from what this ICU says: rewrite it with the build target "
                         "unicode_properties_js\n";
    return 1;
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "could not write " << file << "\n";
    std::remove(file.c_str());
    return 1;
  }
  return 0;
}
