/*
 * Checks that text is cut to MAX_KEPT_TEXT_BYTES on a character boundary, first through kept_text
 * on single strings, then through keep_texts, which applies the same limit in place to chosen
 * fields of a ScheduledTransfer.
 */
#include "models/kept_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/unicode/utf8.hpp"

namespace halcyonbay::models {
namespace {

const std::string kEllipsis = "\xE2\x80\xA6";

TEST(KeptText, CutsLongTextOnACharacterBoundaryAndShowsTheCut) {
  struct Case {
    std::string text;
    std::string kept;
  };
  const std::string e_acute = "\xC3\xA9";
  std::string accents;
  for (int i = 0; i < 600; ++i)
    accents += e_acute;
  // The ellipsis takes 3 of the 1024 bytes, so a longer text keeps at most 1021 of its own: 1025
  // letters become 1021 + 3. In the last case the four-byte character fills bytes 1021 to 1024, so
  // the cut falls back to 1020.
  const Case cases[] = {
      {"Holiday photos", "Holiday photos"},
      {std::string(1024, 'a'), std::string(1024, 'a')},
      {std::string(1025, 'a'), std::string(1021, 'a') + kEllipsis},
      // 1021 bytes would split an "é": the cut steps back to 1020.
      {accents, accents.substr(0, 1020) + kEllipsis},
      {std::string(1020, 'a') + "\xF0\x9F\x93\x81" + "tail",
       std::string(1020, 'a') + kEllipsis},
  };
  for (const Case& c : cases) {
    const std::string kept = kept_text(c.text);
    EXPECT_EQ(kept, c.kept) << c.text.size();
    EXPECT_LE(kept.size(), MAX_KEPT_TEXT_BYTES);
    EXPECT_TRUE(platform::unicode::is_valid_utf8(kept));
  }
}

TEST(KeptText, BoundsARecordsNamesAndSentencesButNotItsPaths) {
  const std::string long_text(5000, 'x');
  ScheduledTransfer entry;
  entry.source_name = entry.peer_name = entry.destination_name = entry.detail = long_text;
  entry.remote_destination_name = long_text;
  entry.remote_destination_path = long_text;
  entry.destination = long_text;
  keep_texts(entry);
  for (const std::string* text : {&entry.source_name, &entry.peer_name, &entry.destination_name,
                                  &entry.detail, &*entry.remote_destination_name}) {
    EXPECT_EQ(text->size(), MAX_KEPT_TEXT_BYTES);
  }
  // Paths must keep their exact text, since a shortened one would name a different location.
  EXPECT_EQ(entry.remote_destination_path, long_text);
  EXPECT_EQ(entry.destination, long_text);
}

}  // namespace
}  // namespace halcyonbay::models
