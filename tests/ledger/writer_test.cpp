/*
 * Takes transfer logs through their life, from opening through recording to finishing, and reads
 * the files back as text lines, through the viewer and with `ends_closed`. A writer is opened with
 * a header and a choice between appending and truncating, takes entries, and is used up by
 * `finish`, which returns the log's id and any problem. Failures are brought about by a file in
 * place of a folder, a pipe or a file size limit, and must reach the caller while `record` stays
 * callable. Separate tests pin how a log's id and path are made and which last line counts as
 * closing a log.
 */
#include "ledger/writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <vector>

#include "ledger/ends_closed.hpp"
#include "ledger/location.hpp"
#include "ledger/viewer.hpp"
#include "ledger_testing.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::ledger {
namespace {

using namespace testing;
using test_support::FileSizeLimit;
using test_support::TempDir;

// Splits at line feeds and drops them. A last line without a line feed still counts, and a final
// line feed adds no empty line, so "a\nb" and "a\nb\n" both give two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(LedgerLocationTest, IdIsTheDigestOfDirectionAndJob) {
  // The digests are written out because logs are found by them: another way of forming the id
  // would leave logs already stored out of reach. One job has a separate log for each direction.
  EXPECT_EQ(ledger_id("Sent", kJob),
            "287ab90862ef03076d8b8a9cd2bee0d8d08f22c7499291f4e7509011e7e793c8");
  EXPECT_EQ(ledger_id("Received", kJob),
            "4d89a868c1b5d8d5355d9401bc45138147ab50d14ca08b8866e373b0dba08c5c");
  EXPECT_EQ(ledger_id("Local", kJob),
            "c01aa309e711020bc1e8c43cda51bdee2fb7f9a108ea23eeec025a447177bf83");
}

TEST(LedgerLocationTest, PathRefusesAnythingButALowerCaseId) {
  TempDir data;
  std::string id = ledger_id("Sent", kJob);
  std::string upper = id;
  // The character at index 10 is an 'e', so the changed id is still 64 hexadecimal digits and can
  // be refused only for its capital letter.
  upper[10] = 'A';
  // The ids of 63 and 65 characters sit on both sides of the right length. The one starting with
  // "../" has 3 + 61 = 64 characters, so a check of length alone would let it climb out of the log
  // folder.
  for (std::string bad : {upper, id.substr(1), id + "0", std::string(""), "../" + id.substr(3)}) {
    auto path = ledger_path(data.path(), bad);
    ASSERT_FALSE(path) << bad;
    EXPECT_EQ(path.error().message, "That transfer log ID is not valid");
  }
  auto path = ledger_path(data.path(), id);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, data / "transfer-ledgers" / (id + ".jsonl"));
  EXPECT_TRUE(data.exists("transfer-ledgers"));  // made on demand

  auto unavailable = ledger_directory(std::filesystem::path{});
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().message, "Application data folder is unavailable");
  // A plain file in place of the data folder makes creating the subfolder fail, and the system's
  // own reason must be part of the message.
  data.write("file", "x");
  auto blocked = ledger_directory(data / "file");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "Could not create " +
                                         (data / "file/transfer-ledgers").string() +
                                         ": Not a directory (os error 20)");
}

TEST(LedgerWriterTest, WritesHeaderEntriesAndTrailerAsCompactLines) {
  TempDir data;
  auto writer = LedgerWriter::open_with(data.path(), header(), false);
  LedgerEntry acknowledged = entry("a/b.txt", 100, "AcknowledgedByReceiver");
  // Absent values are written as null keys, not left out, as the second line checked below shows.
  acknowledged.local_path = std::nullopt;
  acknowledged.sha256 = std::nullopt;
  writer.record(acknowledged);
  // `finish` takes the writer as an rvalue: it ends the writer's use, so nothing may be recorded
  // through it afterwards.
  auto finished = std::move(writer).finish("Completed", false);
  ASSERT_EQ(finished.id, ledger_id("Sent", kJob));
  EXPECT_EQ(finished.problem, std::nullopt);

  auto lines = lines_of(data.read(log_path(data)));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(
      lines[0],
      R"({"record":"header","jobId":"3f2b8c1e-0000-4000-8000-000000000001","direction":"Sent",)"
      R"("sourceName":"Photos","peerName":"Studio Mac","startedAt":100,"plannedFiles":3,)"
      R"("plannedBytes":300,"root":"/home/me/Photos","appVersion":"0.15.1"})");
  EXPECT_EQ(lines[1],
            R"({"record":"entry","path":"a/b.txt","size":100,"sha256":null,)"
            R"("outcome":"AcknowledgedByReceiver","localPath":null,"originalPath":null,"at":200})");
  // The trailer's `finishedAt` is not known beforehand, so the line is compared only up to that
  // number and from `logError` on. The one entry of 100 bytes gives the counts.
  EXPECT_TRUE(lines[2].starts_with(
      R"({"record":"trailer","outcome":"Completed","verified":false,"files":1,"bytes":100,)"
      R"("finishedAt":)"));
  EXPECT_TRUE(lines[2].ends_with(R"(,"logError":null})"));
  EXPECT_TRUE(ends_closed(log_path(data)));
}

TEST(LedgerWriterTest, AppendsAttemptsOrStartsAnewWhenAskedToTruncate) {
  TempDir data;
  // Two runs with the last argument false share one log: each adds its header, entry and trailer,
  // which the viewer shows as two attempts with two entries in total.
  for (int run = 0; run < 2; ++run) {
    auto writer = LedgerWriter::open_with(data.path(), header("Sent"), false);
    writer.record(entry("f.txt"));
    (void)std::move(writer).finish("Failed", false);
  }
  auto sent = shape(log_path(data, "Sent"));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->attempts.size(), 2u);
  EXPECT_EQ(sent->total_entries, 2u);

  for (int run = 0; run < 2; ++run) {
    auto writer = LedgerWriter::open_with(data.path(), header("Received"), true);
    writer.record(entry(run == 0 ? "old.txt" : "new.txt"));
    (void)std::move(writer).finish("Completed", true);
  }
  // With truncation the second run replaces the first, so only its header, `new.txt` and trailer
  // are left: three lines, where appending would give six.
  auto lines = lines_of(data.read(log_path(data, "Received")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("new.txt"), std::string::npos);
}

TEST(LedgerWriterTest, AWriterMovedOntoAnotherWritesTheOtherOnesLinesOutFirst) {
  TempDir data;
  auto sent = LedgerWriter::open_with(data.path(), header("Sent"), false);
  auto local = LedgerWriter::open_with(data.path(), header("Local"), false);
  // Both headers are still only gathered in their writers' buffers.
  ASSERT_EQ(data.read(log_path(data, "Sent")), "");
  // The target's gathered lines must go to its own file before it takes over the other writer's
  // state; otherwise the Sent header would be lost.
  sent = std::move(local);
  EXPECT_EQ(data.read(log_path(data, "Sent")), line(header("Sent")));

  sent.record(entry("f.txt"));
  (void)std::move(sent).finish("Completed", false);
  // After the move, `sent` writes to the Local log. The header gathered before the move, the entry
  // and the trailer make three lines there.
  EXPECT_EQ(lines_of(data.read(log_path(data, "Local"))).size(), 3u);
}

TEST(LedgerWriterTest, CountsEveryOutcomeButIncomplete) {
  TempDir data;
  auto writer = LedgerWriter::open_with(data.path(), header("Received"), true);
  writer.record(entry("done.txt", 10, "Transferred"));
  writer.record(entry("same.txt", 20, "AlreadyIdentical"));
  writer.record(entry("half.txt", 40, "Incomplete"));
  writer.record(entry("odd.txt", 80, "SomethingNew"));
  // An outcome not known here still counts as a file; only `Incomplete` is left out. That gives
  // three files and 10 + 20 + 80 = 110 bytes, while all four entries are written to the log.
  EXPECT_EQ(writer.files(), 3u);
  EXPECT_EQ(writer.bytes(), 110u);
  (void)std::move(writer).finish("Cancelled", false);

  auto view = read(data.path(), "Received", kJob, 0, 10);
  ASSERT_TRUE(view) << view.error().message;
  EXPECT_EQ(view->entries.size(), 4u);
  ASSERT_TRUE(view->trailer);
  EXPECT_EQ(view->trailer->files, 3u);
  EXPECT_EQ(view->trailer->bytes, 110u);
  EXPECT_EQ(view->trailer->outcome, "Cancelled");
  EXPECT_FALSE(view->trailer->log_error);
}

TEST(LedgerWriterTest, WritesNothingWhenTheDataFolderIsUnavailable) {
  TempDir data;
  data.write("not-a-folder", "x");
  struct Case {
    std::filesystem::path folder;
    std::string error;
  };
  const Case cases[] = {
      {{}, "Application data folder is unavailable"},
      {data / "not-a-folder", "Could not create " +
                                  (data / "not-a-folder/transfer-ledgers").string() +
                                  ": Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    auto writer = LedgerWriter::open_with(c.folder, header(), false);
    EXPECT_FALSE(writer.is_open());
    EXPECT_EQ(writer.log_error(), c.error);
    // Recording without an open file must be harmless, so that a transfer can go on without its
    // log; the first error is kept up to `finish`.
    writer.record(entry("a.txt"));
    auto finished = std::move(writer).finish("Completed", false);
    EXPECT_EQ(finished.id, std::nullopt);
    EXPECT_EQ(finished.problem, c.error);
    // No log exists, so the id is empty and the sentence names no log path, unlike the one for a
    // trailer that cannot be stored.
    EXPECT_EQ(finished.sentence(), "The file-by-file record could not be written: " + c.error);
  }
  EXPECT_EQ(data.read("not-a-folder"), "x");
}

// A pipe where a log belongs would take a log into nowhere or hold its reader for ever: the
// writer (appending or anew), the viewer and the closed-log test of pruning each refuse it at once.
TEST(LedgerWriterTest, APipeWhereALogBelongsIsRefusedAtOnce) {
  TempDir data;
  const auto path = log_path(data);
  // No writer has made the log folder yet, and `mkfifo` does not create parent folders.
  std::filesystem::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  for (bool truncate : {false, true}) {
    auto writer = LedgerWriter::open_with(data.path(), header(), truncate);
    EXPECT_FALSE(writer.is_open());
    writer.record(entry("a.txt"));
    EXPECT_EQ(std::move(writer).finish("Completed", false).problem, "Not a regular file");
  }
  EXPECT_FALSE(read(data.path(), "Sent", kJob, 0, 10));
  EXPECT_FALSE(ends_closed(path));
  // Even opening with truncation must leave the pipe in place, neither removing it nor putting a
  // file there.
  EXPECT_TRUE(std::filesystem::is_fifo(path));
}

TEST(LedgerWriterTest, AfterAWriteErrorSkipsEntriesAndStillEndsWithAReadableTrailer) {
  struct Case {
    std::string path;  // a long one does not fit the buffer and is written at once
    std::string error;
  };
  const Case cases[] = {
      {"second.txt", "File too large (os error 27)"},
      {std::string(9000, 'p'), "File too large (os error 27)"},
  };
  for (const Case& c : cases) {
    TempDir data;
    auto writer = LedgerWriter::open_with(data.path(), header(), false);
    writer.record(entry("first.txt"));
    auto path = log_path(data);
    std::uint64_t size = std::filesystem::file_size(path);
    {
      // Room for part of the next line only.
      FileSizeLimit limit(size + 20);
      writer.record(entry(c.path));
      EXPECT_FALSE(writer.is_open());
      EXPECT_EQ(writer.log_error(), c.error);
      // Recorded after the error: this entry must not reach the file, yet it has to be counted.
      writer.record(entry("third.txt"));
    }
    // The size limit ended with the block above, so there is room again for the trailer. `finish`
    // still reports the earlier error, though its own write goes well.
    auto finished = std::move(writer).finish("Completed", false);
    EXPECT_TRUE(finished.id);
    EXPECT_EQ(finished.problem, c.error);

    std::string text = data.read(path);
    auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 3u) << text;  // the torn line is cut off
    EXPECT_EQ(text.find("third.txt"), std::string::npos);
    auto last = models::codec::from_json<LedgerRecord>(lines[2]);
    ASSERT_TRUE(last) << lines[2];
    ASSERT_TRUE(std::holds_alternative<LedgerTrailer>(*last));
    const auto& trailer = std::get<LedgerTrailer>(*last);
    EXPECT_EQ(trailer.log_error, c.error);
    // The three are first, second and third, of which only the first is in the log.
    EXPECT_EQ(trailer.files, 3u);  // counting goes on while nothing is written
    EXPECT_TRUE(ends_closed(path));

    auto view = read(data.path(), "Sent", kJob, 0, 10);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->total_entries, 1u);
    // The trailer closes the log, so it does not count as truncated although two entries are
    // absent; the trailer's `log_error` is what tells of the loss.
    EXPECT_FALSE(view->truncated);
  }
}

// A trailer that cannot reach storage leaves a log that is not the whole record of the run: the
// caller hears why, though nothing went wrong before.
TEST(LedgerWriterTest, FinishTellsWhenTheTrailerCannotBeStored) {
  TempDir data;
  auto writer = LedgerWriter::open_with(data.path(), header(), false);
  writer.record(entry("first.txt"));
  ASSERT_EQ(writer.log_error(), std::nullopt);
  // The limit equals the file's present size, so not one more byte fits. It lasts to the end of
  // the test, which makes the trailer itself the write that fails.
  FileSizeLimit limit(std::filesystem::file_size(log_path(data)));
  auto finished = std::move(writer).finish("Completed", false);
  EXPECT_EQ(finished.problem, "File too large (os error 27)");
  EXPECT_EQ(finished.sentence(), "The file-by-file record could not be written to " +
                                     log_path(data).string() + ": File too large (os error 27)");
}

// A run killed mid-line, then a later attempt of the same job appending to its log.
TEST(LedgerWriterTest, ALaterAttemptAfterATornLineStaysVisible) {
  const std::string whole = line(entry("whole.txt"));
  struct Case {
    const char* name;
    std::string tail;       // what the killed run left after its last line feed
    std::size_t lines;      // lines once the later attempt has finished
    std::uint64_t entries;  // entries the viewer shows
  };
  // With the tail cut off, five lines remain: header, `first.txt`, second header, `second.txt` and
  // trailer, with two entries. A tail that lacks only its line feed is a whole entry, so it is
  // kept and makes six lines and three entries. The tail of over 20000 bytes checks that the
  // search for the last line feed goes back further than one read.
  const Case cases[] = {
      {"torn entry is cut off", R"({"record":"entry","path":"torn)", 5, 2},
      {"torn line longer than a read chunk",
       R"({"record":"entry","path":")" + std::string(20000, 'x'), 5, 2},
      {"whole entry without its line feed is kept", whole.substr(0, whole.size() - 1), 6, 3},
      {"nothing torn", "", 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    write_log(data, line(header()) + line(entry("first.txt")) + c.tail);
    // The tail has to be settled before this header is appended. Otherwise both would share one
    // line, the viewer would stop there, and the later attempt would not be seen.
    auto writer = LedgerWriter::open_with(data.path(), header("Sent", 500), false);
    writer.record(entry("second.txt"));
    (void)std::move(writer).finish("Completed", false);

    auto lines = lines_of(data.read(log_path(data)));
    ASSERT_EQ(lines.size(), c.lines);
    for (const auto& l : lines)
      EXPECT_TRUE(models::codec::from_json<LedgerRecord>(l)) << l;
    EXPECT_TRUE(ends_closed(log_path(data)));
    auto view = read(data.path(), "Sent", kJob, 0, 10);
    ASSERT_TRUE(view) << view.error().message;
    EXPECT_EQ(view->total_entries, c.entries);
    EXPECT_FALSE(view->truncated);
  }
}

TEST(EndsClosedTest, OnlyALastTrailerLineCloses) {
  TempDir data;
  std::string filler;
  for (int i = 0; i < 200; ++i)
    filler += line(entry("folder/file-" + std::to_string(i)));
  // Makes sure the filler passes 8192 bytes, so that the long case really has its trailer at the
  // end of a large file.
  ASSERT_GT(filler.size(), 8192u);
  LedgerTrailer long_trailer = trailer();
  long_trailer.log_error = std::string(9000, 'e');
  struct Case {
    const char* name;
    std::string content;
    bool closed;
  };
  // The last line that is not blank decides: line feeds and spaces after it are passed over, and a
  // trailer earlier in the log does not help. A whole trailer without its line feed closes the log
  // here, while the viewer does not count such a line. A trailer too long for the window that is
  // read counts as not closed.
  const Case cases[] = {
      {"trailer", line(header()) + line(trailer()), true},
      {"trailer and extra line feeds", line(header()) + line(trailer()) + "\n\n\n", true},
      {"trailer without line feed",
       line(header()) + models::codec::to_json(LedgerRecord(trailer())), true},
      {"trailer with trailing blanks",
       line(header()) + models::codec::to_json(LedgerRecord(trailer())) + "  \n", true},
      {"long log ending with a trailer", line(header()) + filler + line(trailer()), true},
      {"entry last", line(header()) + line(trailer()) + line(entry("x")), false},
      {"header last", line(trailer()) + line(header()), false},
      {"broken last line", line(header()) + line(trailer()) + "{\"record\":\"trai", false},
      {"unknown kind",
       line(header()) + R"({"record":"footer","outcome":"Completed"})"
                        "\n",
       false},
      {"empty", "", false},
      {"only line feeds", "\n\n", false},
      {"trailer longer than the window", line(header()) + line(long_trailer), false},
  };
  for (const Case& c : cases) {
    auto path = data.write(std::string(c.name) + ".jsonl", c.content);
    EXPECT_EQ(ends_closed(path), c.closed) << c.name;
  }
  // A missing file gives false, not an error, so a caller sees it as not closed.
  EXPECT_FALSE(ends_closed(data / "missing.jsonl"));
}

}  // namespace
}  // namespace halcyonbay::ledger
