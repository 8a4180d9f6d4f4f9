/*
 * Exports small hand-written transfer logs as CSV and JSON and compares the result with the
 * expected bytes. Most tests write a log into one temporary folder, call export_ledger for the
 * shared job id with a target in a second folder, then read the target back. The failure tests
 * also check that the target's folder is left as it was: nothing replaced, no link followed, no
 * temporary file remaining. Cell quoting and the final commit step are tested directly as well.
 */
#include "ledger/export.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/value.hpp"
#include "ledger_testing.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::ledger {
namespace {

using namespace testing;
using test_support::TempDir;

// No temporary file may ever be left in the target's folder.
std::vector<std::string> leftovers(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    std::string name = item.path().filename().string();
    // Temporary files are recognised by this prefix alone, so a change of the exporter's naming
    // must be made here too, or the checks for an empty list would pass without looking at
    // anything.
    if (name.starts_with(".keelwaycourier-log-")) found.push_back(name);
  }
  return found;
}

TEST(CsvTest, QuotesEveryCellAndDefusesFormulas) {
  struct Case {
    std::string text, cell;
  };
  // Two rules combine here. A cell whose first character is =, +, -, @, tab or carriage return
  // gets an apostrophe in front, so that a spreadsheet takes it as text; then quotes are doubled
  // and the whole cell is quoted. For example, ="q first becomes '="q and ends as "'=""q". Only
  // the first character counts: a space before the = leaves the cell unprefixed.
  const Case cases[] = {
      {"", R"("")"},
      {"plain.txt", R"("plain.txt")"},
      {R"(say "hi")", R"("say ""hi""")"},
      {"=SUM(A1)", "\"'=SUM(A1)\""},
      {"+1", R"("'+1")"},
      {"-1", R"("'-1")"},
      {"@cmd", R"("'@cmd")"},
      {"\tx", "\"'\tx\""},
      {"\rx", "\"'\rx\""},
      {" =x", R"(" =x")"},
      {"a,b\nc", "\"a,b\nc\""},
      {"=\"q", R"("'=""q")"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(csv_cell(c.text), c.cell) << c.text;
  std::vector<std::string> cells = {"# rows", "12"};
  EXPECT_EQ(csv_row(cells), "\"# rows\",\"12\"\n");
}

// The log and the export live in separate folders, so a search for leftovers in the output folder
// sees only what the export put there.
struct ExportFixture {
  TempDir data;
  TempDir out;
  std::filesystem::path target(const char* name) const { return out / name; }
};

TEST(LedgerExportTest, CsvCarriesTheHeadEveryAttemptAndEveryEntry) {
  ExportFixture f;
  // This entry takes the unusual paths through a row: a formula-like path that also holds quotes,
  // a formula-like original path, and a missing checksum, which must become an empty cell.
  LedgerEntry odd = entry("=cmd \"x\".txt", 7, "Transferred");
  odd.sha256 = std::nullopt;
  odd.original_path = "=cmd?.txt";
  LedgerTrailer failed = trailer("Failed", false);
  failed.log_error = "Disk full";
  // The two attempts differ on purpose, to show where each head line comes from. The start time
  // 100 is the first header's, while the outcome, the verified flag and the empty write error are
  // the last trailer's: "Disk full" from the failed first attempt does not appear in the head.
  // Each attempt row then gives outcome, entry count and start time, so the second reads
  // Completed, 1, 500.
  write_log(f.data, line(header("Sent", 100)) + line(entry("a.txt", 5)) + line(failed) +
                        line(header("Sent", 500)) + line(odd) + line(trailer("Completed", true)));
  ASSERT_TRUE(export_ledger(f.data.path(), "Sent", kJob, "csv", f.target("log.csv")));
  const std::string sha(64, 'a');
  EXPECT_EQ(
      f.out.read("log.csv"),
      "\"# Halcyonbay file-by-file transfer log\"\n"
      "\"# job id\",\"3f2b8c1e-0000-4000-8000-000000000001\"\n"
      "\"# direction\",\"Sent\"\n"
      "\"# source\",\"Photos\"\n"
      "\"# peer\",\"Studio Mac\"\n"
      "\"# root\",\"/home/me/Photos\"\n"
      "\"# app version\",\"0.15.1\"\n"
      "\"# started at (unix)\",\"100\"\n"
      "\"# planned files\",\"3\"\n"
      "\"# planned bytes\",\"300\"\n"
      "\"# attempts\",\"2\"\n"
      "\"# rows\",\"2\"\n"
      "\"# final outcome\",\"Completed\"\n"
      "\"# verified on this device\",\"true\"\n"
      "\"# log complete\",\"true\"\n"
      "\"# log write error\",\"\"\n"
      "\"# attempt 1\",\"Failed\",\"1\",\"100\"\n"
      "\"# attempt 2\",\"Completed\",\"1\",\"500\"\n"
      "\n"
      "attempt,path,size_bytes,sha256,outcome,local_path,original_path,recorded_at\n"
      "1,\"a.txt\",5,\"" +
          sha +
          "\",\"Transferred\",\"/dest/x\",\"\",200\n"
          "2,\"'=cmd \"\"x\"\".txt\",7,\"\",\"Transferred\",\"/dest/x\",\"'=cmd?.txt\",200\n");
  EXPECT_TRUE(leftovers(f.out.path()).empty());
}

TEST(LedgerExportTest, CsvOfALogNeverClosed) {
  ExportFixture f;
  LedgerHeader h = header();
  h.root = std::nullopt;
  // The first entry stands before any header, so it belongs to attempt 0. It counts towards the
  // total of 2 rows but not towards attempt 1, which reports 1.
  write_log(f.data, line(entry("early.txt")) + line(h) + line(entry("a.txt")));
  ASSERT_TRUE(export_ledger(f.data.path(), "Sent", kJob, "csv", f.target("log.csv")));
  std::string text = f.out.read("log.csv");
  // The line breaks are part of the searched text: they tie a match to the end of a head row or to
  // the start of an entry row, so a longer value cannot match by accident.
  for (const char* row :
       {"\"# root\",\"\"\n", "\"# rows\",\"2\"\n", "\"# final outcome\",\"never closed\"\n",
        "\"# verified on this device\",\"false\"\n", "\"# log complete\",\"false\"\n",
        "\"# log write error\",\"\"\n", "\"# attempt 1\",\"never closed\",\"1\",\"100\"\n",
        "\n0,\"early.txt\"", "\n1,\"a.txt\""}) {
    EXPECT_NE(text.find(row), std::string::npos) << row;
  }
}

TEST(LedgerExportTest, JsonIsOneDocumentWithSortedKeysAndEntriesLast) {
  ExportFixture f;
  LedgerEntry e = entry("a.txt", 5);
  e.local_path = std::nullopt;
  // The same entry is written twice and must come out twice: equal lines are not merged.
  write_log(f.data, line(header()) + line(e) + line(e) + line(trailer()));
  ASSERT_TRUE(export_ledger(f.data.path(), "Sent", kJob, "json", f.target("log.json")));
  const std::string sha(64, 'a');
  // Entries are compact, one to a line, unlike the indented document around them. The string is
  // joined from pieces only to fit the checksum in.
  const std::string entry_json = R"({"at":200,"attempt":1,"localPath":null,"originalPath":null,)"
                                 R"("outcome":"Transferred","path":"a.txt","sha256":")" +
                                 sha + R"(","size":5})";
  // The closing trailer appears twice in the document, under its attempt and at the top level.
  // Only the indentation differs, so this copy is the shallower one.
  const std::string trailer_json =
      "{\n    \"bytes\": 100,\n    \"files\": 1,\n    \"finishedAt\": 300,\n"
      "    \"logError\": null,\n    \"outcome\": \"Completed\",\n    \"verified\": true\n"
      "  }";
  // Keys are in alphabetical order apart from entries, which follows the rest after a comma on a
  // line of its own. That comma joins the two parts, and the parse below shows that they form one
  // valid document.
  EXPECT_EQ(f.out.read("log.json"),
            "{\n"
            "  \"attempts\": [\n"
            "    {\n"
            "      \"attempt\": 1,\n"
            "      \"entries\": 2,\n"
            "      \"startedAt\": 100,\n"
            "      \"trailer\": {\n"
            "        \"bytes\": 100,\n"
            "        \"files\": 1,\n"
            "        \"finishedAt\": 300,\n"
            "        \"logError\": null,\n"
            "        \"outcome\": \"Completed\",\n"
            "        \"verified\": true\n"
            "      }\n"
            "    }\n"
            "  ],\n"
            "  \"header\": {\n"
            "    \"appVersion\": \"0.15.1\",\n"
            "    \"direction\": \"Sent\",\n"
            "    \"jobId\": \"3f2b8c1e-0000-4000-8000-000000000001\",\n"
            "    \"peerName\": \"Studio Mac\",\n"
            "    \"plannedBytes\": 300,\n"
            "    \"plannedFiles\": 3,\n"
            "    \"root\": \"/home/me/Photos\",\n"
            "    \"sourceName\": \"Photos\",\n"
            "    \"startedAt\": 100\n"
            "  },\n"
            "  \"totalEntries\": 2,\n"
            "  \"trailer\": " +
                trailer_json +
                ",\n"
                "  \"truncated\": false\n"
                ",\n"
                "  \"entries\": [\n"
                "    " +
                entry_json + ",\n    " + entry_json +
                "\n"
                "  ]\n"
                "}\n");
  EXPECT_TRUE(json::Value::parse(f.out.read("log.json")));
}

TEST(LedgerExportTest, JsonOfALogWithoutEntriesEndsWithAnEmptyArray) {
  ExportFixture f;
  write_log(f.data, line(header()));
  ASSERT_TRUE(export_ledger(f.data.path(), "Sent", kJob, "json", f.target("log.json")));
  std::string text = f.out.read("log.json");
  // A log without a trailer is reported as truncated. The array still opens and closes on separate
  // lines when nothing stands between them.
  EXPECT_TRUE(text.ends_with("  \"truncated\": true\n,\n  \"entries\": [\n  ]\n}\n")) << text;
  auto parsed = json::Value::parse(text);
  ASSERT_TRUE(parsed);
}

TEST(LedgerExportTest, RefusesWithoutEverReplacingOrLeavingATemporaryFile) {
  const std::string prefix = "Pre-transfer checks need attention: ";
  struct Case {
    const char* name;
    const char* kind;
    std::string target;  // relative to the output folder; "" for an empty path
    std::string error;
  };
  // Each case fails for one reason only, with the log itself readable. Format names are matched
  // exactly, so upper-case CSV is refused.
  const Case cases[] = {
      {"existing file", "csv", "taken.csv",
       "A file with that name already exists. Choose another name."},
      {"upper-case format", "CSV", "new.csv", "Choose either CSV or JSON"},
      {"unknown format", "xml", "new.xml", "Choose either CSV or JSON"},
      {"empty target", "csv", "", "Choose a folder to save the log into"},
      {"folder at the target", "csv", "folder", prefix + "Unsafe file/link at {out}/folder"},
      {"link at the target", "json", "link", prefix + "Unsafe file/link at {out}/link"},
      {"missing folder", "csv", "missing/new.csv",
       "Could not write the export: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps one case's files from hiding a leftover of another.
    ExportFixture f;
    write_log(f.data, line(header()) + line(entry("a.txt")) + line(trailer()));
    f.out.write("taken.csv", "mine");
    f.out.mkdir("folder");
    // The link dangles: its destination does not exist, so an export that followed it would create
    // elsewhere.json, which is checked for below.
    f.out.symlink(f.out / "elsewhere.json", "link");
    // Joining an empty name to the folder would still name the folder, so this case passes a truly
    // empty path.
    std::filesystem::path target = c.target.empty() ? std::filesystem::path() : f.out / c.target;
    Status result = export_ledger(f.data.path(), "Sent", kJob, c.kind, target);
    ASSERT_FALSE(result) << c.name;
    std::string expected = c.error;
    // The output folder's name is known only at run time, so the table holds a five-character
    // placeholder that is replaced here.
    if (auto at = expected.find("{out}"); at != std::string::npos) {
      expected.replace(at, 5, f.out.path().string());
    }
    EXPECT_EQ(result.error().message, expected) << c.name;
    EXPECT_EQ(f.out.read("taken.csv"), "mine") << c.name;
    EXPECT_FALSE(f.out.exists("elsewhere.json")) << c.name;
    EXPECT_TRUE(leftovers(f.out.path()).empty()) << c.name;
  }
}

TEST(LedgerExportTest, LogProblemsComeFirst) {
  ExportFixture f;
  Status missing = export_ledger(f.data.path(), "Sent", kJob, "csv", f.target("a.csv"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No file-by-file log was kept for this transfer");
  // The log now exists but holds no readable record, which gives a different message from a
  // missing log. In both cases the target must not be created.
  write_log(f.data, "broken\n");
  Status unreadable = export_ledger(f.data.path(), "Sent", kJob, "csv", f.target("a.csv"));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message, "This transfer log is unreadable");
  EXPECT_FALSE(f.out.exists("a.csv"));
}

TEST(LedgerExportTest, ATargetCreatedBeforeTheCommitIsNeverReplaced) {
  ExportFixture f;
  // Calling the commit step directly imitates a file that appears at the target after the export
  // was written but before it was moved into place. The commit must refuse, keep the other file's
  // content and remove its own temporary file.
  auto temporary = f.out.write(".keelwaycourier-log-1234.part", "export");
  f.out.write("log.csv", "someone else's");
  Status result = commit_export(temporary, f.target("log.csv"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "A file with that name already exists. Choose another name.");
  EXPECT_EQ(f.out.read("log.csv"), "someone else's");
  EXPECT_TRUE(leftovers(f.out.path()).empty());

  // Here the temporary file is the missing one. The message says "save" where a failure to write
  // the export says "write", which tells the two stages apart.
  Status other = commit_export(f.target("gone.part"), f.target("new.csv"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message,
            "Could not save the export: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace halcyonbay::ledger
