/*
 * Checks how source paths are turned into names that Windows accepts. Single components are mapped
 * first, then whole manifests, whose entries are rewritten in place while the renames are returned
 * as a list. The last tests turn such a list into a sentence for people and into a map from new
 * names back to old ones.
 */
#include "transfer/shared/destination_safe_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halcyonbay::transfer {
namespace {

using models::DestinationRename;

std::vector<SourceEntry> entries_of(const std::vector<std::string>& paths) {
  std::vector<SourceEntry> entries;
  for (const auto& p : paths)
    entries.push_back(SourceEntry{"/src/" + p, p, 1, false});
  return entries;
}

std::vector<std::string> paths_of(const std::vector<SourceEntry>& entries) {
  std::vector<std::string> paths;
  for (const auto& e : entries)
    paths.push_back(e.relative_path);
  return paths;
}

TEST(WindowsSafeComponent, MapsEachRule) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain.txt", "plain.txt"}, {"a:b?.txt", "a-b-.txt"},
      {"<>:\"|?*", "-------"},    {"tab\there", "tab-here"},
      {"c1\u0085x", "c1-x"},  // a C1 control character
      {"notes. ", "notes"},   // trailing full stops and spaces go
      {"...", "unnamed"},         {" ", "unnamed"},
      {"con.txt", "_con.txt"},    {"Aux", "_Aux"},
      {"CONOUT$", "_CONOUT$"},    {"COM\u00B9.log", "_COM\u00B9.log"},
      {"lpt9", "_lpt9"},          {"COM0", "COM0"},
      {"COM10", "COM10"},         {"CONSOLE", "CONSOLE"},
      {"con .txt", "con .txt"},  // the space stays part of the stem, so not reserved here
      {"caf\u00E9", "caf\u00E9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windows_safe_component(c.in), c.out) << c.in;
}

TEST(WindowsSafeComponent, CutsToTwoHundredFortyUtf16UnitsByWholeCharacters) {
  std::string astral;
  for (int i = 0; i < 300; ++i)
    astral += "\U0001F600";  // two UTF-16 units each
  // 240 units hold 120 of these characters, and each takes four bytes in UTF-8, hence 120 * 4
  // bytes.
  EXPECT_EQ(windows_safe_component(astral), astral.substr(0, 120 * 4));

  std::string ascii(300, 'x');
  ascii += ".txt";
  EXPECT_EQ(windows_safe_component(ascii), std::string(240, 'x'));  // the extension is cut too
}

TEST(DestinationSafeNames, ChangesNothingWithoutTheWindowsRules) {
  auto entries = entries_of({"a:b/con.txt", "Report.txt", "report.txt"});
  EXPECT_TRUE(destination_safe_names(entries, false).empty());
  EXPECT_EQ(paths_of(entries),
            (std::vector<std::string>{"a:b/con.txt", "Report.txt", "report.txt"}));
}

// One rename stands for the folder and its 1,000 files; a record per file would repeat the same
// change.
TEST(DestinationSafeNames, ListsARenamedFolderOnceAndRewritesEverythingBelowIt) {
  std::vector<std::string> paths{"x:y"};
  for (int i = 0; i < 1000; ++i)
    paths.push_back("x:y/f" + std::to_string(i) + ".txt");
  auto entries = entries_of(paths);
  // entries_of makes plain files, so the folder is marked by hand.
  entries[0].directory = true;
  auto renames = destination_safe_names(entries, true);
  EXPECT_EQ(renames, (std::vector<DestinationRename>{{"x:y", "x-y"}}));
  EXPECT_EQ(entries[0].relative_path, "x-y");
  // The folder holds index 0, so file f999 is at index 1000.
  EXPECT_EQ(entries[1000].relative_path, "x-y/f999.txt");
}

TEST(DestinationSafeNames, GivesTheLaterOfTwoCollidingNamesAHashSuffix) {
  // Neither name breaks a rule by itself; they collide because Windows ignores case.
  auto entries = entries_of({"Report.txt", "report.txt"});
  auto renames = destination_safe_names(entries, true);
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(entries[0].relative_path, "Report.txt");
  // The first 6 hex digits of SHA-256("/report.txt").
  EXPECT_EQ(entries[1].relative_path, "report-cd0a13.txt");
  EXPECT_EQ(renames[0], (DestinationRename{"report.txt", "report-cd0a13.txt"}));
}

TEST(DestinationSafeNames, HandlesShallowPathsFirstWhateverTheScanOrder) {
  // The file "A-" is handled before the folder entry below "A:", so the folder gets the suffix.
  auto entries = entries_of({"A:/f.txt", "A-"});
  auto renames = destination_safe_names(entries, true);
  // "A:" maps to "A-", which the file already holds. The entries stay in scan order, though they
  // were handled by depth.
  EXPECT_EQ(paths_of(entries), (std::vector<std::string>{"A--02652b/f.txt", "A-"}));
  // The manifest has no entry for the folder itself; the record names the part of the path that
  // changed.
  EXPECT_EQ(renames, (std::vector<DestinationRename>{{"A:", "A--02652b"}}));
}

TEST(DestinationSafeNames, SuffixesTheSecondOfTwoSourcesThatMapToOneName) {
  auto entries = entries_of({"a:b.txt", "a?b.txt"});
  auto renames = destination_safe_names(entries, true);
  // Both are listed: the first for its replaced colon, the second for its question mark and the
  // suffix together.
  ASSERT_EQ(renames.size(), 2u);
  EXPECT_EQ(entries[0].relative_path, "a-b.txt");
  EXPECT_TRUE(entries[1].relative_path.starts_with("a-b-")) << entries[1].relative_path;
  EXPECT_TRUE(entries[1].relative_path.ends_with(".txt"));
  // The hash is not spelled out here; the size alone pins its six digits.
  EXPECT_EQ(entries[1].relative_path.size(), std::string("a-b-123456.txt").size());
}

TEST(RenameSummary, ReadsForEveryCount) {
  std::vector<DestinationRename> renames;
  // The colon and space stay even with nothing to list.
  EXPECT_EQ(rename_summary(renames), "0 destination-safe names: ");
  renames.push_back({"a:b", "a-b"});
  EXPECT_EQ(rename_summary(renames), "1 destination-safe name: a:b \u2192 a-b");
  renames.push_back({"c?", "c-"});
  renames.push_back({"d*", "d-"});
  EXPECT_EQ(rename_summary(renames),
            "3 destination-safe names: a:b \u2192 a-b, c? \u2192 c-, d* \u2192 d-");
  renames.push_back({"e|", "e-"});
  renames.push_back({"f<", "f-"});
  // Three renames are written out and the rest counted: 5 - 3 = 2.
  EXPECT_EQ(rename_summary(renames),
            "5 destination-safe names: a:b \u2192 a-b, c? \u2192 c-, d* \u2192 d-, and 2 more");
}

TEST(RenameLookup, MapsDestinationsBackAndTheLaterRecordWins) {
  // Keys are the new names. Two records share "same", so three records leave two keys, and the one
  // from "y" replaces the one from "x".
  auto lookup = rename_lookup({{"a:b", "a-b"}, {"x", "same"}, {"y", "same"}});
  EXPECT_EQ(lookup.at("a-b"), "a:b");
  EXPECT_EQ(lookup.at("same"), "y");
  EXPECT_EQ(lookup.size(), 2u);
}

}  // namespace
}  // namespace halcyonbay::transfer
