/*
 * Checks the functions that describe a selection: one judges by name whether a file may hold
 * secrets, one labels the selection, and inspect_paths scans the disk and returns a summary with
 * label, counts and notable files. The first two are given bare strings, so their paths need not
 * exist; the summary of a selection is tested on a real tree.
 */
#include "transfer/shared/selection_summary.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace halcyonbay::transfer {
namespace {

using test_support::TempDir;

TEST(LooksSensitive, MatchesNamesThatUsuallyHoldSecrets) {
  for (const char* name :
       {".env", ".ENV", ".env.local", ".env.production", ".npmrc", "id_rsa", "server.pem",
        "Server.PEM", "tls.key", "my_private_key.json", "backup_private_key.txt"}) {
    EXPECT_TRUE(looks_sensitive(name)) << name;
  }
  // Near misses that must stay out: a known name with something after it (id_rsa.pub, .npmrc.bak),
  // an extension used as the stem (pem.txt), a hyphen in place of the underscore.
  for (const char* name : {"id_rsa.pub", "env", ".npmrc.bak", ".environment", "keys.txt", "pem.txt",
                           "private-key.txt"}) {
    EXPECT_FALSE(looks_sensitive(name)) << name;
  }
}

TEST(SourceLabel, NamesOneItemOrCountsThem) {
  EXPECT_EQ(source_label({"/a/b/report.pdf"}), "report.pdf");
  EXPECT_EQ(source_label({"/a/b/"}), "b");
  // The root has no last component to show, so a general text stands in.
  EXPECT_EQ(source_label({"/"}), "Selected items");
  EXPECT_EQ(source_label({}), "0 selected items");
  EXPECT_EQ(source_label({"/a", "/b"}), "2 selected items");
  // A lone 0xE9 byte is not valid UTF-8 and is replaced by U+FFFD.
  EXPECT_EQ(source_label({"/a/caf\xE9"}), "caf\uFFFD");
}

TEST(InspectPaths, SummarisesFilesBytesSecretsAndLinks) {
  TempDir dir;
  dir.write("proj/.env", "A=1");
  dir.write("proj/src/main.cpp", "int main() {}");
  dir.write("proj/keys/real.pem", "-----");
  dir.symlink("keys/real.pem", "proj/cert");  // judged by the target's name, shown as the link
  dir.write("elsewhere.txt", "not selected");
  dir.symlink("../elsewhere.txt", "proj/outside");
  dir.mkdir("empty");

  auto summary = inspect_paths({(dir / "proj").string(), (dir / "empty").string()});
  ASSERT_TRUE(summary.ok()) << summary.error().message;
  EXPECT_EQ(summary->source_name, "2 selected items");
  EXPECT_EQ(summary->file_count, 4u);
  // .env, main.cpp, real.pem and the link cert, which counts with its target's 5 bytes; so
  // real.pem enters the sum twice.
  EXPECT_EQ(summary->total_bytes, 3u + 13u + 5u + 5u);
  // Sorted because the scan lists siblings in the file system's order.
  std::vector<std::string> sensitive = summary->sensitive_files;
  std::sort(sensitive.begin(), sensitive.end());
  EXPECT_EQ(sensitive, (std::vector<std::string>{"proj/.env", "proj/cert", "proj/keys/real.pem"}));
  EXPECT_EQ(summary->linked_file_count, 1u);
  EXPECT_EQ(summary->skipped_links,
            (std::vector<std::string>{"proj/outside · target is outside the selected folder"}));
}

TEST(InspectPaths, CountsAnEmptyFolderAsNothing) {
  TempDir dir;
  dir.mkdir("empty");
  auto summary = inspect_paths({(dir / "empty").string()});
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary->source_name, "empty");
  EXPECT_EQ(summary->file_count, 0u);
  EXPECT_EQ(summary->total_bytes, 0u);
}

TEST(InspectPaths, PassesTheScanErrorOn) {
  auto summary = inspect_paths({"/nonexistent/halcyonbay-test"});
  ASSERT_FALSE(summary.ok());
  EXPECT_EQ(summary.error().message,
            "Pre-transfer checks need attention: /nonexistent/halcyonbay-test is not a readable "
            "file or folder. Restore it or select the source again.");
}

}  // namespace
}  // namespace halcyonbay::transfer
