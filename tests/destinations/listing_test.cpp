/*
 * Checks two steps on the way to a listing answer: reading a real folder into sorted entries, and
 * cutting an answer until its JSON fits one message. The folder tests fill a temporary folder,
 * call list_children_at on it and compare names, paths and the truncated mark. The size tests use
 * no disk: they build long answers in memory, pass them to fit_children or fit_destinations, and
 * measure the result with the same codec that encodes answers.
 */
#include "destinations/listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "destination_fixture.hpp"
#include "destinations/message_fit.hpp"
#include "models/codec/codec.hpp"
#include "platform/fs/folders.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::destinations {
namespace {

namespace fs = std::filesystem;
using models::DestinationFolderEntry;
using models::DestinationFolderListing;
using models::DestinationResponse;

std::vector<std::string> names_of(const DestinationFolderListing& listing) {
  std::vector<std::string> names;
  for (const auto& entry : listing.entries)
    names.push_back(entry.name);
  return names;
}

class FolderListing : public ::testing::Test {
 protected:
  // Numbers are not padded, so creation order differs from name order: f2 is made before f10 but
  // sorts after it.
  void folders(int count, const std::string& prefix = "f") {
    for (int i = 0; i < count; ++i)
      dir.mkdir(prefix + std::to_string(i));
  }
  // A failed listing is recorded as a test failure and replaced by an empty one, so the test can
  // go on without reading a missing value.
  DestinationFolderListing listed(std::string_view relative = "") {
    auto listing = list_children_at(dir.path(), "d", relative);
    EXPECT_TRUE(listing.ok()) << listing.error().message;
    return listing.ok() ? *listing : DestinationFolderListing{};
  }

  test_support::TempDir dir{"listing", testing::scratch_base()};
};

TEST_F(FolderListing, HoldsAtMost500Folders) {
  folders(500);
  dir.write("a-file-does-not-count", "");
  // Exactly 500 is not truncated. Were the file counted, there would be 501 entries and the mark
  // would be set.
  auto all = listed();
  EXPECT_EQ(all.entries.size(), 500u);
  EXPECT_FALSE(all.truncated);

  dir.mkdir("one-more");
  auto capped = listed();
  EXPECT_EQ(capped.entries.size(), 500u);
  EXPECT_TRUE(capped.truncated);
  // Plain byte order is enough here because these names are all lower case.
  EXPECT_TRUE(std::is_sorted(capped.entries.begin(), capped.entries.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
}

TEST_F(FolderListing, SortsByLowerCaseNameKeepingTheFileSystemsOrderForTies) {
  for (const char* name : {"b", "A", "a", "f", "\xc3\x89t\xc3\xa9", "e"})  // "Été"
    dir.mkdir(name);
  // "A" and "a" are equal once lowered, and their order on disk varies by file system, so the
  // expected order is read from the same folder.
  auto on_disk = *platform::fs::list_folder(dir.path());
  auto upper = std::find_if(on_disk.begin(), on_disk.end(), [](auto& e) { return e.name == "A"; });
  auto lower = std::find_if(on_disk.begin(), on_disk.end(), [](auto& e) { return e.name == "a"; });
  const std::vector<std::string> ties =
      upper < lower ? std::vector<std::string>{"A", "a"} : std::vector<std::string>{"a", "A"};

  // Compared as UTF-8 bytes, "été" comes after every ASCII letter.
  EXPECT_EQ(names_of(listed()),
            (std::vector<std::string>{ties[0], ties[1], "b", "e", "f", "\xc3\x89t\xc3\xa9"}));
}

TEST_F(FolderListing, LeavesOutWhatCannotBeChosen) {
  dir.mkdir("Keep");
  dir.mkdir("Target");
  dir.symlink("Target", "LinkToFolder");
  dir.write("file.txt", "x");
  dir.mkdir("bad\x01name");
  dir.mkdir("tab\tname");
  dir.mkdir("caf\xe9");  // not UTF-8: shown with a replacement character

  // The invalid byte e9 becomes the three bytes ef bf bd. The link, the file and both names with
  // control characters are gone.
  EXPECT_EQ(names_of(listed()), (std::vector<std::string>{"caf\xef\xbf\xbd", "Keep", "Target"}));
}

TEST_F(FolderListing, EntriesCarryTheirPathBelowTheDestination) {
  dir.mkdir("2024/Trips");
  dir.mkdir("2024/Work");
  // The first argument is already the subfolder. The last one only prefixes the entries' paths:
  // "Trips" below "2024" becomes "2024/Trips".
  auto listing = list_children_at(dir / "2024", "photos", "2024");
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(*listing,
            (DestinationFolderListing{
                "photos", "2024", {{"Trips", "2024/Trips"}, {"Work", "2024/Work"}}, false}));
}

TEST_F(FolderListing, AnUnreadableFolderIsReported) {
  auto listing = list_children_at(dir / "gone", "d", "");
  ASSERT_FALSE(listing.ok());
  EXPECT_EQ(listing.error().message,
            "Could not read the approved folder: No such file or directory (os error 2)");
}

DestinationFolderListing synthetic(std::size_t count, const std::string& name_part) {
  DestinationFolderListing listing{"3f2b8c1e-0000-4000-8000-000000000001", "2024/Trips", {}, false};
  for (std::size_t i = 0; i < count; ++i) {
    // Counting from 1000 keeps four digits for up to 9000 entries, so all names have the same
    // length.
    std::string name = name_part + std::to_string(1000 + i);
    listing.entries.push_back({name, "2024/Trips/" + name});
  }
  return listing;
}

std::size_t answer_size(const DestinationResponse& answer) {
  return models::codec::to_json(answer).size();
}

TEST(MessageFit, AListingThatFitsIsUntouched) {
  const auto listing = synthetic(500, "IMG_");
  const auto answer = fit_children(listing);
  EXPECT_EQ(answer, DestinationResponse{listing});
}

TEST(MessageFit, ALongListingKeepsAsManyEntriesAsFitAndIsMarkedTruncated) {
  // Quotes take two bytes each in JSON: the limit is on the encoded answer.
  for (const std::string& part : {std::string(96, 'n'), std::string(96, '"')}) {
    const auto listing = synthetic(500, part);
    // Each 100-byte name appears twice, alone and in its path, so 500 entries take over 100,000
    // bytes. If that fitted, the checks below would prove nothing.
    ASSERT_GT(answer_size(DestinationResponse{listing}), MAX_ANSWER_BYTES);

    const auto answer = fit_children(listing);

    const auto& fitted = std::get<DestinationFolderListing>(answer);
    EXPECT_TRUE(fitted.truncated);
    EXPECT_LE(answer_size(answer), MAX_ANSWER_BYTES);
    // Also keeps the index used for one_more in range.
    ASSERT_LT(fitted.entries.size(), listing.entries.size());
    EXPECT_TRUE(std::equal(fitted.entries.begin(), fitted.entries.end(), listing.entries.begin()))
        << "entries go from the end";
    auto one_more = fitted;
    one_more.entries.push_back(listing.entries[fitted.entries.size()]);
    EXPECT_GT(answer_size(DestinationResponse{one_more}), MAX_ANSWER_BYTES) << "none dropped early";
  }
}

TEST(MessageFit, ALongDestinationListLosesItsLastEntries) {
  std::vector<models::ApprovedDestination> list;
  for (int i = 0; i < 400; ++i)
    list.push_back(
        {std::to_string(i) + std::string(200, 'x'), std::string(200, 'n'), true, false, false, {}});
  // The answer is a bare list with no truncated mark, so the loss shows only in its length.
  const auto answer = fit_destinations(list);
  const auto& fitted = std::get<std::vector<models::ApprovedDestination>>(answer);
  EXPECT_LE(answer_size(answer), MAX_ANSWER_BYTES);
  ASSERT_FALSE(fitted.empty());
  EXPECT_LT(fitted.size(), list.size());
  EXPECT_EQ(fitted.back(), list[fitted.size() - 1]);

  list.resize(3);
  EXPECT_EQ(fit_destinations(list), DestinationResponse{list});
}

}  // namespace
}  // namespace halcyonbay::destinations
