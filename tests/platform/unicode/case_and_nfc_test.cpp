#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/unicode/case_mapping.hpp"
#include "platform/unicode/comparison_key.hpp"
#include "platform/unicode/nfc.hpp"

namespace halcyonbay::platform::unicode {
namespace {

const std::string kNfcCafe = "caf\xC3\xA9";   // é as U+00E9
const std::string kNfdCafe = "cafe\xCC\x81";  // e + U+0301

TEST(Nfc, ComposesAndKeepsWhatIsComposed) {
  EXPECT_EQ(nfc(kNfdCafe), kNfcCafe);
  EXPECT_EQ(nfc(kNfcCafe), kNfcCafe);
  EXPECT_EQ(nfc("plain/ascii.txt"), "plain/ascii.txt");
  EXPECT_EQ(nfc(""), "");
  // Hangul jamo compose to one syllable; the Angstrom sign is a singleton that becomes Å.
  EXPECT_EQ(nfc("\xE1\x84\x80\xE1\x85\xA1"), "\xEA\xB0\x80");
  EXPECT_EQ(nfc("\xE2\x84\xAB"), "\xC3\x85");
}

TEST(Nfc, MakesInvalidInputValidFirst) {
  EXPECT_EQ(nfc("e\xCC\x81\xFF"), "\xC3\xA9\xEF\xBF\xBD");
}

struct CaseCase {
  std::string text;
  std::string lower;
  std::string upper;
};

// Escaped, so test names stay plain ASCII whatever the case holds.
void PrintTo(const CaseCase& c, std::ostream* out) {
  for (unsigned char byte : c.text) {
    if (byte >= 0x20 && byte < 0x7f) {
      *out << byte;
    } else {
      *out << "\\x" << std::hex << int{byte} << std::dec;
    }
  }
}

class CaseMapping : public testing::TestWithParam<CaseCase> {};

TEST_P(CaseMapping, UsesFullRootLocaleMappings) {
  EXPECT_EQ(to_lower(GetParam().text), GetParam().lower);
  EXPECT_EQ(to_upper(GetParam().text), GetParam().upper);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaseMapping,
    testing::Values(
        CaseCase{"Report.PDF", "report.pdf", "REPORT.PDF"},
        CaseCase{"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // Été
        CaseCase{"stra\xC3\x9F"
                 "e",
                 "stra\xC3\x9F"
                 "e",
                 "STRASSE"},                                   // straße
        CaseCase{"\xE1\xBA\x9E", "\xC3\x9F", "\xE1\xBA\x9E"},  // ẞ
        // İ lower-cases to i + combining dot above in the root locale; ı upper-cases to I.
        CaseCase{"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"}, CaseCase{"\xC4\xB1", "\xC4\xB1", "I"},
        CaseCase{"I", "i", "I"},                         // never the Turkish dotless ı
        CaseCase{"\xEF\xAC\x81", "\xEF\xAC\x81", "FI"},  // ﬁ ligature
        // Capital sigma maps to σ even at the end of a word: the mapping is per character.
        CaseCase{"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83",
                 "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},
        CaseCase{"\xCF\x82", "\xCF\x82", "\xCE\xA3"},  // final sigma stays, upper-cases to Σ
        CaseCase{"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},  // Deseret
        CaseCase{"A\xFF", "a\xEF\xBF\xBD", "A\xEF\xBF\xBD"}));

TEST(ComparisonKey, EqualForNamesThatCollideOnDisk) {
  EXPECT_EQ(comparison_key(kNfcCafe), comparison_key(kNfdCafe));
  EXPECT_EQ(comparison_key("Caf\xC3\x89"), comparison_key("cafe\xCC\x81"));
  EXPECT_EQ(comparison_key("Photos"), comparison_key("photos"));
  EXPECT_EQ(comparison_key("Report.PDF"), "report.pdf");
  EXPECT_EQ(comparison_key("\xE1\xBA\x9E"), comparison_key("\xC3\x9F"));
}

TEST(ComparisonKey, DiffersForDistinctNames) {
  EXPECT_NE(comparison_key("cafe"), comparison_key(kNfcCafe));
  EXPECT_NE(comparison_key("a"), comparison_key("a "));
  EXPECT_NE(comparison_key("\xC3\x9F"), comparison_key("ss"));  // lower case does not fold ß
}

TEST(ComparisonKey, NormalisesBeforeLowerCasing) {
  // A capital E with a combining acute composes to É, whose lower case is é.
  EXPECT_EQ(comparison_key("E\xCC\x81"), "\xC3\xA9");
}

}  // namespace
}  // namespace halcyonbay::platform::unicode
