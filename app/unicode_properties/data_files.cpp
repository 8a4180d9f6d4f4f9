/*
 * Turns the Unicode data files and this ICU's own properties into one checked set of sequences.
 * Each file passes through data_lines, which drops comments and proves the version, and then
 * through a parser that keeps either base and selector pairs or whole sequences of one type. The
 * emoji files are tied together by the version that emoji_version_in reads from one of them, so it
 * has to run before the others are loaded. ICU serves as the lower bound: the emoji data may hold
 * more than ICU knows, never less. A failed check throws, so a caller gets a complete result or
 * none.
 */
#include "data_files.hpp"

#include <unicode/uchar.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace halcyonbay::unicode_properties {
namespace {

// One data line of a Unicode data file, "CODE POINTS ; field ; ... # comment".
struct DataLine {
  std::string where;  // "file:line"
  // The text before the first semicolon, untrimmed; code_points_of splits it at whitespace.
  std::string code_points;
  std::string field;  // the second, trimmed
};

// Cuts spaces only, at both ends; text of nothing but spaces becomes empty.
std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// The data lines of `file`, after it is checked to be of one version by a line among its first
// comments that holds `version_line`; `remedy` says what to do when it is missing or of another.
std::vector<DataLine> data_lines(const std::string& file, const std::string& version_line,
                                 const std::string& remedy) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file + ": " + remedy);
  std::vector<DataLine> lines;
  bool versioned = false;
  std::string line;
  // Comments and blank lines are counted too, so the number in an error is the line's place in the
  // file.
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.starts_with("#")) {
      // Once found, the version stays found. The test below runs at each data line, so a version
      // named only after the first one comes too late.
      versioned = versioned || line.find(version_line) != std::string::npos;
      continue;
    }
    const std::string data = line.substr(0, line.find('#'));
    if (trimmed(data).empty()) continue;
    if (!versioned)
      throw std::runtime_error(file + " does not say \"" + version_line + "\": " + remedy);
    const std::string_view fields = data;
    const std::size_t semicolon = fields.find(';');
    // A line without a semicolon gets an empty field and is all code points. "1F468 200D 1F469 ; X
    // ; name" gives the field "X": the text after the first semicolon, cut at the next.
    const std::string_view second =
        semicolon == std::string_view::npos ? "" : fields.substr(semicolon + 1);
    lines.push_back({file + ":" + std::to_string(number), data.substr(0, semicolon),
                     trimmed(second.substr(0, second.find(';')))});
  }
  return lines;
}

// A data line's code points, each in hex.
std::u32string code_points_of(const DataLine& line) {
  std::istringstream hexes(line.code_points);
  std::u32string code_points;
  std::string hex;
  while (hexes >> hex) {
    // The order matters: six hex digits at most keep std::stoul from overflowing, and the digit
    // test keeps it from taking a sign or stopping early at a stray character. A range such as
    // "231A..231B" is refused here.
    if (hex.size() > 6 || hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos ||
        std::stoul(hex, nullptr, 16) > 0x10FFFF)
      throw std::runtime_error(line.where + " holds no sequence of code points");
    code_points += static_cast<char32_t>(std::stoul(hex, nullptr, 16));
  }
  if (code_points.empty()) throw std::runtime_error(line.where + " holds no code point");
  return code_points;
}

std::set<VariationSequence> variation_sequences_in(const std::vector<DataLine>& lines) {
  std::set<VariationSequence> sequences;
  for (const DataLine& line : lines) {
    const std::u32string sequence = code_points_of(line);
    // The size is tested first, so that sequence[1] exists. "0030 FE00 ; ..." passes and becomes
    // the pair {0x30, 0xFE00}.
    if (sequence.size() != 2 ||
        !u_hasBinaryProperty(static_cast<UChar32>(sequence[1]), UCHAR_VARIATION_SELECTOR))
      throw std::runtime_error(line.where + " is no base and variation selector");
    sequences.emplace(sequence[0], sequence[1]);
  }
  return sequences;
}

// For error messages: at least four digits a code point, parted by spaces, as in "00A9 FE0F".
std::string written(const std::u32string& sequence) {
  std::string text;
  char code[16];
  for (const char32_t c : sequence) {
    std::snprintf(code, sizeof code, "%s%04X", text.empty() ? "" : " ", static_cast<unsigned>(c));
    text += code;
  }
  return text;
}

// The sequences of the data lines whose type field is `property`, after they are checked to hold
// every one this ICU knows as that property, as a newer version keeps every sequence an older one
// recommended.
Sequences sequences_in(const std::vector<DataLine>& lines, const char* property,
                       const std::string& file) {
  Sequences sequences;
  // The field is compared before the code points are parsed, as lines of other types in the same
  // file may hold ranges, which code_points_of throws on.
  for (const DataLine& line : lines)
    if (line.field == property) sequences.insert(code_points_of(line));
  for (const std::u32string& known : strings_of(property))
    if (!sequences.contains(known))
      throw std::runtime_error(file + " lacks " + written(known) + ", an " + property +
                               " this ICU knows: keep the emoji data of its version or newer");
  return sequences;
}

// The version the emoji data names ("# Version: 17.0"), after it is checked to be this ICU's
// Unicode version or newer: emoji versions have followed Unicode's since 11.0, named by its
// first two numbers.
std::string emoji_version_in(const std::string& folder) {
  const std::string file = folder + "/emoji-zwj-sequences.txt";
  std::ifstream in(file);
  std::string line;
  constexpr std::string_view kVersion = "# Version: ";
  // Stops at the version line, at the first line that is no comment or at the end. A file that
  // cannot be opened leaves the line empty and so meets the same error below.
  while (std::getline(in, line) && line.starts_with("#") && !line.starts_with(kVersion)) {
  }
  int major = 0;
  int minor = 0;
  // Both numbers are required: "17.0" gives 17 and 0, while "17" alone fills one and throws.
  if (!line.starts_with(kVersion) ||
      std::sscanf(line.c_str() + kVersion.size(), "%d.%d", &major, &minor) != 2)
    throw std::runtime_error(file + " names no version among its first comments");
  UVersionInfo icu;
  u_getUnicodeVersion(icu);
  // The minor number counts only when the major ones are equal: with ICU at 15.1, Emoji 15.0 is
  // refused and 16.0 accepted.
  if (major < icu[0] || (major == icu[0] && minor < icu[1]))
    throw std::runtime_error(file + " is of Emoji " + std::to_string(major) + "." +
                             std::to_string(minor) + ", older than this ICU's Unicode " +
                             unicode_version() + ": keep the emoji data of its version or newer");
  return std::to_string(major) + "." + std::to_string(minor);
}

}  // namespace

std::string unicode_version() {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
         std::to_string(version[2]);
}

std::vector<std::u32string> strings_of(const char* name) {
  const std::string pattern = std::string("[:") + name + ":]";
  // Widens char by char, which is right for ASCII names only.
  const std::u16string pattern16(pattern.begin(), pattern.end());
  UErrorCode error = U_ZERO_ERROR;
  // Owned from the start, so the set is closed on the throwing paths as well.
  const std::unique_ptr<USet, decltype(&uset_close)> set(
      uset_openPattern(pattern16.data(), static_cast<std::int32_t>(pattern16.size()), &error),
      &uset_close);
  if (U_FAILURE(error)) throw std::runtime_error(pattern + ": " + u_errorName(error));
  std::vector<std::u32string> strings;
  // A USet lists its code point ranges first and its strings after them, so starting at the range
  // count visits the strings alone.
  for (std::int32_t item = uset_getRangeCount(set.get()); item < uset_getItemCount(set.get());
       ++item) {
    UChar32 start = 0;
    UChar32 end = 0;
    // Room for 64 UTF-16 units; a longer string sets a buffer overflow error and throws rather
    // than being cut short.
    UChar text[64];
    const std::int32_t length = uset_getItem(set.get(), item, &start, &end, text, 64, &error);
    if (U_FAILURE(error)) throw std::runtime_error(pattern + ": " + u_errorName(error));
    std::u32string string;
    // U16_NEXT moves `at` on by one unit or by a surrogate pair: D83D DC68 becomes the single code
    // point 1F468.
    for (std::int32_t at = 0; at < length;) {
      UChar32 c = 0;
      U16_NEXT(text, at, length, c);
      string += static_cast<char32_t>(c);
    }
    strings.push_back(string);
  }
  // An empty list would let the comparison in sequences_in pass without having compared anything.
  if (strings.empty()) throw std::runtime_error(pattern + " holds no strings");
  return strings;
}

DefinedSequences defined_sequences(const std::string& ucd_folder, const std::string& emoji_folder) {
  const std::string version = unicode_version();
  DefinedSequences sequences;
  // This file must match ICU's version exactly, all three numbers, unlike the emoji data.
  sequences.variation = variation_sequences_in(data_lines(
      ucd_folder + "/StandardizedVariants.txt", "StandardizedVariants-" + version + ".txt",
      "install the Unicode data files of ICU's Unicode version (Debian's package unicode-data)"));
  sequences.emoji_version = emoji_version_in(emoji_folder);
  // Built from the ZWJ file's own version, so the other emoji files have to name that same one.
  const std::string version_line = "# Version: " + sequences.emoji_version;
  const std::string remedy = "keep the emoji data files of one version together";
  const std::set<VariationSequence> emoji = variation_sequences_in(
      data_lines(emoji_folder + "/emoji-variation-sequences.txt", version_line, remedy));
  // A pair found in both files is kept once.
  sequences.variation.insert(emoji.begin(), emoji.end());
  const std::string zwj_file = emoji_folder + "/emoji-zwj-sequences.txt";
  sequences.zwj = sequences_in(data_lines(zwj_file, version_line, remedy),
                               "RGI_Emoji_ZWJ_Sequence", zwj_file);
  const std::string other_file = emoji_folder + "/emoji-sequences.txt";
  sequences.tag = sequences_in(data_lines(other_file, version_line, remedy),
                               "RGI_Emoji_Tag_Sequence", other_file);
  return sequences;
}

}  // namespace halcyonbay::unicode_properties
