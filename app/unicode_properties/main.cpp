// Writes the page's module of the Unicode properties a JavaScript regular expression cannot name,
// as the ICU the backend is built with knows them, and the sequences Unicode defines (variation
// sequences, RGI emoji ZWJ and tag sequences) from the Unicode data files (data_files.hpp) for both
// the page and the backend, so the two read a joiner, a variation selector or a flag alike:
//   halcyonbay_unicode_properties [--check] <Unicode Character Database folder> <emoji data
//     folder> <page module> <backend variation sequences header> <backend emoji sequences header>
// --check fails, saying how to rewrite them, when any of the three holds anything else.

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data_files.hpp"

namespace halcyonbay::unicode_properties {
namespace {

using Property = std::function<bool(UChar32)>;

std::string escape(UChar32 c) {
  char text[16];
  std::snprintf(text, sizeof text, "\\u{%X}", static_cast<unsigned>(c));
  return text;
}

// The code points in `set`, in order, as the ranges of a regular expression's class.
std::string ranges_of(const std::set<UChar32>& set) {
  std::string ranges;
  for (auto at = set.begin(); at != set.end();) {
    const UChar32 first = *at;
    UChar32 last = first;
    for (++at; at != set.end() && *at == last + 1; ++at) last = *at;
    ranges += last == first ? escape(first) : escape(first) + "-" + escape(last);
  }
  return ranges;
}

// The code points that have `property`, as the ranges of a regular expression's class.
std::string ranges_of(const Property& property) {
  std::set<UChar32> set;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c)
    if (property(c)) set.insert(c);
  return ranges_of(set);
}

// One code point as itself, more as a class.
std::string class_of(const std::set<UChar32>& set) {
  return set.size() == 1 ? escape(*set.begin()) : "[" + ranges_of(set) + "]";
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

// The strings as the alternatives of a regular expression's group, each written in escapes.
std::string alternatives_of(const Sequences& strings) {
  std::string alternatives;
  for (const std::u32string& string : strings) {
    if (!alternatives.empty()) alternatives += "|";
    for (const char32_t c : string) alternatives += escape(static_cast<UChar32>(c));
  }
  return "(?:" + alternatives + ")";
}

// Strings that share their beginnings, as a regular expression that matches the longest of them
// that the text holds, each code point once where they part.
struct Trie {
  std::map<UChar32, Trie> next;
  bool ends = false;

  void add(std::u32string_view string) {
    Trie* node = this;
    for (const char32_t c : string) node = &node->next[static_cast<UChar32>(c)];
    node->ends = true;
  }

  // The code points after which the same strings follow share one class. The ones that go on are
  // tried before ending here, so the match is the longest.
  std::string pattern() const {
    std::map<std::string, std::set<UChar32>> by_rest;
    for (const auto& [c, rest] : next) by_rest[rest.pattern()].insert(c);
    std::vector<std::pair<UChar32, std::string>> parts;
    for (const auto& [rest, set] : by_rest) parts.emplace_back(*set.begin(), class_of(set) + rest);
    std::sort(parts.begin(), parts.end());
    std::string alternatives;
    for (const auto& [first, part] : parts) alternatives += (alternatives.empty() ? "" : "|") + part;
    if (parts.empty()) return "";
    if (parts.size() == 1 && !ends) return alternatives;
    return "(?:" + alternatives + ")" + (ends ? "?" : "");
  }
};

bool is_default_ignorable(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// The RGI emoji ZWJ sequences as the page's rules read them: from the first character that draws
// nothing (the joiner, or a variation selector of the first emoji) on, where the emoji the
// sequence starts with stands before it; the longest the text holds.
std::string zwj_sequences(const Sequences& sequences) {
  std::map<UChar32, std::map<std::u32string, Trie>> rests;
  for (const std::u32string& sequence : sequences) {
    std::size_t at = 0;
    while (at < sequence.size() && !is_default_ignorable(static_cast<UChar32>(sequence[at]))) ++at;
    if (at == 0 || at + 1 >= sequence.size())
      throw std::runtime_error("an RGI emoji ZWJ sequence starts or ends with no emoji");
    // src/platform/unicode/shown_text.cpp looks that far back from the first one.
    if (at > 2)
      throw std::runtime_error("an RGI emoji ZWJ sequence starts with more than an emoji and its "
                               "skin tone");
    rests[static_cast<UChar32>(sequence[at])][sequence.substr(0, at)].add(sequence.substr(at + 1));
  }
  std::string alternatives;
  for (const auto& [first, by_emoji] : rests) {
    std::map<std::string, Trie> emoji_by_rest;
    for (const auto& [emoji, rest] : by_emoji) emoji_by_rest[rest.pattern()].add(emoji);
    std::string after;
    for (const auto& [rest, emoji] : emoji_by_rest)
      after += (after.empty() ? "" : "|") + ("(?<=" + emoji.pattern() + ".)" + rest);
    alternatives += (alternatives.empty() ? "" : "|") + escape(first) + "(?:" + after + ")";
  }
  return "(?:" + alternatives + ")";
}

// Each variation selector where it follows a base it varies: one alternative a selector.
std::string variation_sequence_pattern(const std::set<VariationSequence>& sequences) {
  std::map<UChar32, std::set<UChar32>> bases;
  for (const auto& [base, selector] : sequences) bases[selector].insert(base);
  std::string alternatives;
  for (const auto& [selector, of] : bases)
    alternatives += (alternatives.empty() ? "" : "|") + escape(selector) + "(?<=" +
                    class_of(of) + ".)";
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

std::string module_text(const DefinedSequences& sequences) {
  std::ostringstream out;
  out << "// Written by halcyonbay_unicode_properties (build target unicode_properties_js)\n"
         "// from the ICU the backend is built with, the Unicode data files of its version and\n"
         "// the emoji data of app/unicode_properties/emoji/ (Emoji " << sequences.emoji_version << ");\n"
         "// the test PageUnicodeProperties fails when it differs. Parts of a regular expression\n"
         "// (flag u) for the properties JavaScript cannot name.\n\n";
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
  out << "// Unified_Ideograph: the base of every registered ideographic variation sequence.\n"
      << constant("UNIFIED_IDEOGRAPH", "[" + ranges_of([](UChar32 c) {
                    return u_hasBinaryProperty(c, UCHAR_UNIFIED_IDEOGRAPH) != 0;
                  }) + "]");
  out << "// RGI_Emoji_Tag_Sequence: the flags spelled in tags that draw as a flag.\n"
      << constant("RGI_EMOJI_TAG_SEQUENCE", alternatives_of(sequences.tag));
  out << "// RGI_Emoji_ZWJ_Sequence: the emoji joined by a zero width joiner that draw as one,\n"
         "// each matched from its first character that draws nothing (the joiner or a variation\n"
         "// selector) where it follows the emoji the sequence starts with; the longest.\n"
      << constant("RGI_EMOJI_ZWJ_SEQUENCE", zwj_sequences(sequences.zwj));
  out << "// The standardized and emoji variation sequences (StandardizedVariants.txt,\n"
         "// emoji/emoji-variation-sequences.txt): a variation selector where it follows a base\n"
         "// it varies. src/platform/unicode/variation_sequences.hpp holds the same.\n"
      << constant("VARIATION_SEQUENCE", variation_sequence_pattern(sequences.variation));
  return out.str();
}

std::string variation_header_text(const std::set<VariationSequence>& sequences) {
  std::ostringstream out;
  out << "// Written by halcyonbay_unicode_properties (build target unicode_properties_js)\n"
         "// from the Unicode data files of the ICU's version the backend is built with and the\n"
         "// emoji data of app/unicode_properties/emoji/; the test PageUnicodeProperties fails\n"
         "// when it differs. The standardized and emoji variation sequences\n"
         "// (StandardizedVariants.txt, emoji/emoji-variation-sequences.txt), which ICU does not\n"
         "// carry, as ui/js/unicode-properties.js holds them: each a base and the variation\n"
         "// selector after it, in order.\n\n"
         "#pragma once\n\n"
         "#include <utility>\n\n"
         "namespace halcyonbay::platform::unicode {\n\n"
         "inline constexpr std::pair<char32_t, char32_t> kVariationSequences[] = {\n";
  constexpr std::size_t kLine = 100;
  std::string line = "   ";
  char pair[40];
  for (const auto& [base, selector] : sequences) {
    std::snprintf(pair, sizeof pair, " {0x%X, 0x%X},", static_cast<unsigned>(base),
                  static_cast<unsigned>(selector));
    if (line.size() + std::strlen(pair) > kLine) {
      out << line << "\n";
      line = "   ";
    }
    line += pair;
  }
  out << line << "\n};\n\n}  // namespace halcyonbay::platform::unicode\n";
  return out.str();
}

// `name`, an array of the sequences as UTF-32 literals, as many a line as fit.
std::string sequences_array(const char* name, const Sequences& sequences) {
  constexpr std::size_t kLine = 100;
  std::string text = std::string("inline constexpr std::u32string_view ") + name + "[] = {\n";
  std::string line = "   ";
  char code[16];
  for (const std::u32string& sequence : sequences) {
    std::string literal = " U\"";
    for (const char32_t c : sequence) {
      std::snprintf(code, sizeof code, c > 0xFFFF ? "\\U%08X" : "\\u%04X",
                    static_cast<unsigned>(c));
      literal += code;
    }
    literal += "\",";
    if (line.size() + literal.size() > kLine) {
      text += line + "\n";
      line = "   ";
    }
    line += literal;
  }
  return text + line + "\n};\n";
}

std::string emoji_header_text(const DefinedSequences& sequences) {
  std::ostringstream out;
  out << "// Written by halcyonbay_unicode_properties (build target unicode_properties_js)\n"
         "// from the emoji data of app/unicode_properties/emoji/ (Emoji "
      << sequences.emoji_version
      << "), which may be newer\n"
         "// than the ICU the backend is built with; the test PageUnicodeProperties fails when\n"
         "// it differs. The RGI emoji ZWJ and tag sequences as ui/js/unicode-properties.js\n"
         "// holds them, each in code point order.\n\n"
         "#pragma once\n\n"
         "#include <string_view>\n\n"
         "namespace halcyonbay::platform::unicode {\n\n"
         "// RGI_Emoji_ZWJ_Sequence (emoji-zwj-sequences.txt): emoji joined by a zero width\n"
         "// joiner that draw as one.\n"
      << sequences_array("kRgiEmojiZwjSequences", sequences.zwj)
      << "\n// RGI_Emoji_Tag_Sequence (emoji-sequences.txt): the flags spelled in tags that draw\n"
         "// as a flag.\n"
      << sequences_array("kRgiEmojiTagSequences", sequences.tag)
      << "\n}  // namespace halcyonbay::platform::unicode\n";
  return out.str();
}

// Whether `file` holds exactly `text`.
bool holds(const std::string& file, const std::string& text) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream held;
  held << in.rdbuf();
  return in && held.str() == text;
}

bool write(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (out) return true;
  std::cerr << "could not write " << file << "\n";
  std::remove(file.c_str());
  return false;
}

}  // namespace
}  // namespace halcyonbay::unicode_properties

int main(int argc, char** argv) {
  using namespace halcyonbay::unicode_properties;
  const bool check = argc == 7 && std::string(argv[1]) == "--check";
  if (argc != 6 && !check) {
    std::cerr << "usage: halcyonbay_unicode_properties [--check] <Unicode Character Database "
                 "folder> <emoji data folder> <page module> <variation sequences header> <emoji "
                 "sequences header>\n";
    return 2;
  }
  std::vector<std::pair<std::string, std::string>> outputs;
  try {
    const DefinedSequences sequences = defined_sequences(argv[argc - 5], argv[argc - 4]);
    outputs = {{argv[argc - 3], module_text(sequences)},
               {argv[argc - 2], variation_header_text(sequences.variation)},
               {argv[argc - 1], emoji_header_text(sequences)}};
  } catch (const std::exception& error) {
    std::cerr << "could not read this ICU's properties or the Unicode data files: " << error.what()
              << "\n";
    return 1;
  }
  int status = 0;
  for (const auto& [file, text] : outputs) {
    if (check && !holds(file, text)) {
      std::cerr << file << " differs from what this ICU and the Unicode data files say: rewrite "
                           "it with the build target unicode_properties_js\n";
      status = 1;
    }
    if (!check && !write(file, text)) status = 1;
  }
  return status;
}
