/*
 * Checks which folder holds the app's data and which one takes received files. Environment
 * variables reach the code through a lookup function, so the tests can feed it chosen values
 * without changing the environment of the process. The fallback to the user database and the plain
 * downloads_dir() call depend on the real machine, so they are checked only for the shape of their
 * answer.
 */
#include "platform/host/app_paths.hpp"

#include <gtest/gtest.h>

#include <map>
#include <ostream>

#include "support/temp_dir.hpp"

namespace halcyonbay::platform::host {
namespace {

// The returned lookup owns its map, so it stays usable after the argument is gone. An absent name
// gives nullopt and one set to "" gives an empty string, which lets a case tell unset from empty.
EnvironmentLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

struct DataDirCase {
  std::map<std::string, std::string> variables;
  std::string expected;
};

// GoogleTest finds this through argument-dependent lookup and shows a failing case by its
// variables.
void PrintTo(const DataDirCase& c, std::ostream* out) {
  for (const auto& [name, value] : c.variables)
    *out << name << "='" << value << "' ";
}

class AppDataDir : public testing::TestWithParam<DataDirCase> {};

TEST_P(AppDataDir, FollowsTheXdgRules) {
  const auto dir = app_data_dir(environment(GetParam().variables));
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  EXPECT_EQ(dir.value(), std::filesystem::path(GetParam().expected));
}

// An absolute XDG_DATA_HOME wins over HOME; unset, empty or relative, it gives way to
// $HOME/.local/share.
INSTANTIATE_TEST_SUITE_P(
    Table, AppDataDir,
    testing::Values(
        DataDirCase{{{"XDG_DATA_HOME", "/data/me"}, {"HOME", "/home/me"}},
                    "/data/me/org.halcyonbay.Halcyonbay"},
        DataDirCase{{{"HOME", "/home/me"}}, "/home/me/.local/share/org.halcyonbay.Halcyonbay"},
        DataDirCase{{{"XDG_DATA_HOME", ""}, {"HOME", "/home/me"}},
                    "/home/me/.local/share/org.halcyonbay.Halcyonbay"},
        // A relative XDG_DATA_HOME is invalid and ignored rather than resolved against the cwd.
        DataDirCase{{{"XDG_DATA_HOME", "data"}, {"HOME", "/home/me"}},
                    "/home/me/.local/share/org.halcyonbay.Halcyonbay"}));

TEST(AppDataDirWithoutHome, FallsBackToTheUserDatabase) {
  // A relative HOME is passed over too. The home folder then depends on who runs the test, so only
  // the end of the path is fixed.
  const auto dir = app_data_dir(environment({{"HOME", "relative"}}));
  ASSERT_TRUE(dir.ok()) << dir.error().message;
  EXPECT_TRUE(dir.value().is_absolute());
  EXPECT_EQ(dir.value().filename(), "org.halcyonbay.Halcyonbay");
  EXPECT_EQ(dir.value().parent_path().filename(), "share");
}

TEST(DownloadsDir, IsAbsoluteWhenKnown) {
  // No answer is a valid result on a machine that has no known folder.
  if (const auto dir = downloads_dir()) {
    EXPECT_TRUE(dir->is_absolute()) << *dir;
  }
}

// Without a configured Downloads folder, received files go to $HOME/Downloads, never to a folder
// a user cannot see.
TEST(DownloadsDir, WithoutAConfiguredFolderIsTheOneInTheHomeFolderMadeWhenMissing) {
  test_support::TempDir home("downloads");
  const auto lookup = environment({{"HOME", home.path().string()}});

  const std::filesystem::path configured = home / "Shared" / "Incoming";
  EXPECT_EQ(downloads_dir(configured, lookup), configured);
  EXPECT_FALSE(std::filesystem::exists(home / "Downloads")) << "a configured folder is used as is";

  // With nothing configured the call also makes the folder; a later call finds it there and must
  // keep its contents.
  EXPECT_EQ(downloads_dir(std::nullopt, lookup), home / "Downloads");
  EXPECT_TRUE(std::filesystem::is_directory(home / "Downloads"));

  home.write("Downloads/kept.txt", "mine");
  EXPECT_EQ(downloads_dir(std::nullopt, lookup), home / "Downloads");
  EXPECT_EQ(home.read("Downloads/kept.txt"), "mine");

  // A home folder that does not exist is not made for it.
  const auto missing = environment({{"HOME", (home / "gone").string()}});
  // The path is returned all the same, so getting one does not prove that the folder exists.
  EXPECT_EQ(downloads_dir(std::nullopt, missing), home / "gone" / "Downloads");
  EXPECT_FALSE(std::filesystem::exists(home / "gone"));
}

}  // namespace
}  // namespace halcyonbay::platform::host
