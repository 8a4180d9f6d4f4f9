/*
 * Checks two steps of saving a download: reducing a proposed name to one plain file name, and
 * finding a path in a folder that nothing occupies yet. The first is tested on strings alone, the
 * second against real entries in a temporary folder.
 */
#include "lib/download_name.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace halcyonbay::lib {
namespace {

TEST(DownloadName, KeepsOnlyOnePlainFileName) {
  // Both slash styles separate folders, and only the last part counts. A name with nothing usable
  // after that, such as "folder/", becomes "download".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Halcyonbay-activity-2026-01-02.csv", "Halcyonbay-activity-2026-01-02.csv"},
      {"../../.ssh/authorized_keys", "authorized_keys"},
      {"..\\..\\evil.json", "evil.json"},
      {"/etc/passwd", "passwd"},
      {"  spaced name.json  ", "spaced name.json"},
      {"line\nbreak.csv", "linebreak.csv"},
      {"..", "download"},
      {"folder/", "download"},
      {"", "download"},
  };
  for (const auto& [proposed, plain] : cases)
    EXPECT_EQ(plain_download_name(proposed), plain) << proposed;
}

TEST(DownloadName, NeverNamesAnExistingFile) {
  test_support::TempDir dir("downloads");
  EXPECT_EQ(free_download_path(dir.path(), "log.csv"), dir / "log.csv");
  dir.write("log.csv", "first");
  dir.write("log (1).csv", "second");
  // A link whose target does not exist still takes its name, so the next free number is 3, not 2.
  dir.symlink("nowhere", "log (2).csv");
  EXPECT_EQ(free_download_path(dir.path(), "log.csv"), dir / "log (3).csv");
  dir.mkdir("notes");
  EXPECT_EQ(free_download_path(dir.path(), "notes"), dir / "notes (1)");
}

}  // namespace
}  // namespace halcyonbay::lib
