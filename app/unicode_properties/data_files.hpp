#pragma once

// The sequences Unicode defines that the page's and the backend's rules read, from the Unicode
// data files: the standardized variation sequences from the Unicode Character Database of this
// ICU's version (Debian's unicode-data), as ICU does not carry them; the emoji variation, ZWJ and
// tag sequences from Unicode's emoji data kept in the repository (emoji/), which may be newer than
// this ICU, so that a name typed on a newer system reads as written.

#include <unicode/umachine.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace halcyonbay::unicode_properties {

// A base and the variation selector after it.
using VariationSequence = std::pair<UChar32, UChar32>;
// Sequences of code points, in code point order.
using Sequences = std::set<std::u32string>;

struct DefinedSequences {
  // The emoji data's version, "17.0".
  std::string emoji_version;
  // The standardized and emoji variation sequences; the ideographic ones are registered apart, in
  // a database no Debian package holds.
  std::set<VariationSequence> variation;
  // RGI_Emoji_ZWJ_Sequence: emoji joined by a zero width joiner that draw as one.
  Sequences zwj;
  // RGI_Emoji_Tag_Sequence: the flags spelled in tags that draw as a flag.
  Sequences tag;
};

// Reads them from the Unicode Character Database's folder and the emoji data's. Throws
// std::runtime_error, saying what to do, when a file is missing, of another version than this
// ICU's (the emoji data: older than it), not as expected, or lacks a sequence this ICU knows.
DefinedSequences defined_sequences(const std::string& ucd_folder, const std::string& emoji_folder);

// This ICU's Unicode version, "15.0.0".
std::string unicode_version();

// The strings of this ICU's property of strings `name` (a UnicodeSet pattern's "[:name:]"), in
// order.
std::vector<std::u32string> strings_of(const char* name);

}  // namespace halcyonbay::unicode_properties
