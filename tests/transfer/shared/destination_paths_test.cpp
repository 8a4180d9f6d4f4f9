/*
 * Checks how a received path is joined to its root, or refused if it could leave it, and how a
 * taken name gets a number.
 */
#include "transfer/shared/destination_paths.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace halcyonbay::transfer {
namespace {

using test_support::TempDir;

TEST(SafeDestination, JoinsOnlyPathsThatStayBelowTheRoot) {
  const std::filesystem::path root = "/recv";
  for (const char* ok : {"a", "a/b.txt", "a//b", "a/./b", "a/b/", ".hidden/x"}) {
    auto joined = safe_destination(root, ok);
    ASSERT_TRUE(joined.ok()) << ok;
    EXPECT_EQ(*joined, root / ok);
  }
  // The check is stricter than the place a path ends at: "./a" is refused though "a/./b" passes,
  // and "a/.." because it names the root itself.
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a/..", ".", "./a", "//a", "/"}) {
    auto refused = safe_destination(root, bad);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().message, std::string("Unsafe destination path rejected: ") + bad);
  }
}

TEST(AvailableDestination, NumbersTheFirstFreeVariant) {
  TempDir dir;
  EXPECT_EQ(available_destination(dir / "free.txt"), dir / "free.txt");

  dir.write("a.txt", "1");
  dir.write("a (1).txt", "2");
  EXPECT_EQ(available_destination(dir / "a.txt"), dir / "a (2).txt");

  // The number goes before the last extension alone; the leading dot of ".profile" does not start
  // one.
  const struct {
    const char* existing;
    const char* expected;
  } cases[] = {
      {"report.pdf", "report (1).pdf"},
      {"archive.tar.gz", "archive.tar (1).gz"},
      {".profile", ".profile (1)"},
      {"noext", "noext (1)"},
  };
  for (const auto& c : cases) {
    dir.write(c.existing, "x");
    EXPECT_EQ(available_destination(dir / c.existing), dir / c.expected) << c.existing;
  }
}

}  // namespace
}  // namespace halcyonbay::transfer
