/*
 * Exercises the on-disk journal that lets an interrupted receive continue: loading, setting aside
 * what is damaged, rewriting, appending, locking and cleaning up. The helpers build announcements,
 * checkpoint entries and raw journal lines. A test either writes such text straight to the journal
 * or persists a checkpoint, then looks at what a fresh load returns and at what is left on disk.
 * The fixture gives each test its own temporary folder, with the journal's parent folder already
 * made. Cases that depend on permission bits run only where those bits bind the process, and are
 * noted as skipped elsewhere.
 */
#include "transfer/receiver/checkpoint_journal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/log.hpp"
#include "models/codec/codec.hpp"
#include "platform/crypto/sha256.hpp"
#include "preflight/blocked_prefix.hpp"
#include "support/file_permissions.hpp"
#include "support/file_size_limit.hpp"
#include "support/skipped_tests.hpp"
#include "support/temp_dir.hpp"
#include "transfer/testing/unusable_files.hpp"

namespace halcyonbay::transfer {
namespace {

namespace stdfs = std::filesystem;
using test_support::TempDir;
using testing::holds;
using testing::name_of;
using testing::put_unusable;
using testing::Unusable;

// The default job id matches that of header_line(), while the source name and totals differ from
// it ("Photos", 3 files, 30 bytes against "Old name", 1 and 1), so a loaded checkpoint shows which
// side its values came from.
models::TransferStart start_of(std::string job = "job-1") {
  models::TransferStart start;
  start.job_id = std::move(job);
  start.source_name = "Photos";
  start.total_files = 3;
  start.total_bytes = 30;
  start.protocol_version = 12;
  return start;
}

// Only describes a file: nothing is created on disk, and a test that needs the final or the
// partial file writes it itself. For "half" the partial file is ".keelwaycourier-half.part" in the
// same folder. A completed entry also gets a digest of the right length, which matches no real
// content.
ReceiveCheckpointEntry entry_at(const stdfs::path& folder, const std::string& name,
                                std::uint64_t size, bool completed = false) {
  ReceiveCheckpointEntry entry;
  entry.final_path = (folder / name).string();
  entry.temporary_path = (folder / (".keelwaycourier-" + name + ".part")).string();
  entry.size = size;
  entry.completed = completed;
  if (completed) entry.sha256 = std::string(64, 'a');
  return entry;
}

// The arguments are pasted into the JSON unescaped, so they must hold no quotes or backslashes.
// The closing newline matters: without it the line would count as torn.
std::string header_line(const std::string& root, const std::string& job = "job-1",
                        const std::string& peer = "peer-1") {
  return R"({"record":"header","job_id":")" + job + R"(","peer_id":")" + peer +
         R"(","source_name":"Old name","total_files":1,"total_bytes":1,"receive_root":")" + root +
         "\"}\n";
}

// Carries no digest even when completed, so loading has to accept an entry without one. The
// arguments are pasted in unescaped here too.
std::string entry_line(const std::string& path, const std::string& final_path,
                       bool completed = true) {
  return R"({"record":"entry","path":")" + path + R"(","entry":{"final_path":")" + final_path +
         R"(","temporary_path":"/t/.keelwaycourier-x.part","size":5,"completed":)" +
         (completed ? "true" : "false") + "}}\n";
}

// A file that cannot be opened reads as an empty string, so an empty result does not prove that
// the file exists. Binary mode keeps control bytes as they are.
std::string read_text(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole file. The temporary stream is closed at the end of the statement, so the text
// is there for the next load.
void write_text(const stdfs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs `check` (empty when it held, else what went wrong) for the case `what`, which needs a
// file's permission bits to bind this process; where they do not, the case is noted as left out.
std::string where_permissions_bind(const std::string& what,
                                   const std::function<std::string()>& check) {
  if (test_support::file_permissions_bind()) return check();
  // A skipped case returns the same empty string as one that held, so the caller's comparison
  // passes; the note is what tells the two apart.
  test_support::note_skipped_case(what, test_support::why_file_permissions_do_not_bind());
  return {};
}

class CheckpointJournalTest : public ::testing::Test {
 protected:
  // Declared first because the two paths below are built from it, and members are initialised in
  // order of declaration.
  TempDir dir{"journal"};
  stdfs::path root = dir.mkdir("Received");
  stdfs::path journal = dir / "data" / "transfer-checkpoints" / "j.json";

  // Makes only the folder. The journal itself is absent at first, which is why a test can call
  // load() to get an empty checkpoint to fill.
  void SetUp() override { stdfs::create_directories(journal.parent_path()); }

  // Goes to the disk on each call and keeps nothing in the fixture, so a second call sees just
  // what the first one, or a persist in between, left behind.
  Result<ReceiveCheckpoint> load(const models::TransferStart& start = start_of(),
                                 const std::string& peer = "peer-1") {
    return load_receive_checkpoint(journal, start, peer, root);
  }
};

TEST_F(CheckpointJournalTest, NamesTheJournalAfterPeerThenJobAndCreatesItsFolder) {
  auto path = receive_checkpoint_path_in(dir / "app", "j", "p");
  ASSERT_TRUE(path.ok()) << path.error().message;
  EXPECT_EQ(path->parent_path(), dir / "app" / "transfer-checkpoints");
  EXPECT_TRUE(stdfs::is_directory(path->parent_path()));
  // The hashed text is peer, colon, job: for peer "p" and job "j" the three bytes "p:j", without
  // the terminating null. The arguments above come in the other order, job first.
  const std::string expected = platform::crypto::sha256_hex(platform::crypto::ByteView(
                                   reinterpret_cast<const std::uint8_t*>("p:j"), 3)) +
                               ".json";
  EXPECT_EQ(path->filename().string(), expected);
  // An empty base folder is refused rather than taken as a relative path.
  EXPECT_FALSE(receive_checkpoint_path_in({}, "j", "p").ok());
}

// What separates the cases is the final newline. An entry line cut off at the end is dropped and
// the journal stays in use, but a complete line that cannot be read, or a header that is torn,
// missing or out of place, makes the whole journal damaged. Reading goes on past a bad line, so
// "b" after a blank line is still kept, while an entry ahead of the header is not.
TEST_F(CheckpointJournalTest, LoadsJournalLinesOrSetsADamagedJournalAside) {
  const std::string r = root.string();
  const std::string a = (root / "a").string();
  const struct {
    const char* name;
    std::string text;
    bool damaged;         // set aside instead of loaded as it is
    std::size_t entries;  // what was kept
    bool a_completed;     // the entry of "a", when it was kept
  } cases[] = {
      {"header and entries", header_line(r) + entry_line("a", a) + entry_line("b", a), false, 2,
       true},
      {"a torn last line is ignored", header_line(r) + entry_line("a", a) + R"({"record":"en)",
       false, 1, true},
      {"a later line replaces an earlier one",
       header_line(r) + entry_line("a", a) + entry_line("a", a, false), false, 1, false},
      {"the optional keys default",
       header_line(r) +
           R"({"record":"entry","path":"a","entry":{"final_path":"x","temporary_path":"y","size":1,"completed":true}})"
           "\n",
       false, 1, true},
      {"the tag may stand last",
       header_line(r) +
           R"({"path":"a","entry":{"final_path":"x","temporary_path":"y","size":1,"completed":false},"record":"entry"})"
           "\n",
       false, 1, false},
      // A damaged journal keeps what its readable lines say was committed.
      {"an empty file", "", true, 0, false},
      {"only a torn header", header_line(r).substr(0, 20), true, 0, false},
      {"a blank line", header_line(r) + entry_line("a", a) + "\n" + entry_line("b", a), true, 2,
       true},
      {"a garbage line", header_line(r) + entry_line("a", a) + "\x01garbage\n", true, 1, true},
      {"an entry without completed",
       header_line(r) +
           R"({"record":"entry","path":"a","entry":{"final_path":"x","temporary_path":"y","size":1}})"
           "\n",
       true, 0, false},
      {"two headers", header_line(r) + entry_line("a", a) + header_line(r), true, 1, true},
      {"an entry first", entry_line("a", a) + header_line(r), true, 0, false},
      {"unfinished entries go", header_line(r) + entry_line("a", a, false) + "\n", true, 0, false},
  };
  const stdfs::path aside = damaged_journal_path(journal);
  for (const auto& c : cases) {
    // A copy set aside by the previous case would otherwise make this one look damaged.
    stdfs::remove(aside);
    write_text(journal, c.text);
    auto loaded = load();
    ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error().message;
    EXPECT_EQ(stdfs::exists(aside), c.damaged) << c.name;
    if (c.damaged) {
      // The journal is moved whole, readable lines included, and loading puts no new one in its
      // place.
      EXPECT_EQ(read_text(aside), c.text) << c.name;
      EXPECT_FALSE(stdfs::exists(journal)) << c.name;
    }
    EXPECT_EQ(loaded->entries.size(), c.entries) << c.name;
    // at() throws for a missing key, so "a" is looked up only where something was kept; each such
    // case holds it.
    if (c.entries > 0) {
      EXPECT_EQ(loaded->entries.at("a").completed, c.a_completed) << c.name;
    }
    // Files its unreadable lines named may stand committed; the job must know to look for them.
    EXPECT_EQ(loaded->journal_lost, c.damaged) << c.name;
    // A kept checkpoint takes the new announcement's name and totals, and keeps its folder.
    EXPECT_EQ(loaded->job_id, "job-1") << c.name;
    EXPECT_EQ(loaded->source_name, "Photos") << c.name;
    EXPECT_EQ(loaded->total_files, 3u) << c.name;
    EXPECT_EQ(loaded->receive_root, r) << c.name;
  }
}

TEST_F(CheckpointJournalTest, ADamagedJournalRestartsTheJobFromItsCommittedFiles) {
  ReceiveCheckpoint recorded = *load();
  recorded.entries["done"] = entry_at(root, "done", 4, true);
  recorded.entries["half"] = entry_at(root, "half", 9);
  recorded.entries["renamed"] = entry_at(root, "renamed", 5);
  // Not completed, but its rename to the final name may already have happened when the process
  // died. That is why this entry has to survive the damage while "half" does not.
  recorded.entries["renamed"].commit_started = true;
  dir.write("Received/done", "done");
  dir.write("Received/.keelwaycourier-half.part", "half");
  dir.write("Received/renamed", "moved");
  ASSERT_TRUE(persist_receive_checkpoint(journal, recorded, std::nullopt).ok());
  {
    // The newline turns the zero bytes into a complete, unreadable line. Without it they would
    // pass for a torn last line and the journal would not count as damaged.
    std::ofstream append(journal, std::ios::binary | std::ios::app);
    append << std::string(4, '\0') << '\n';  // what a crash of the machine can leave behind
  }
  // Read before load(), which moves the file away.
  const std::string damaged = read_text(journal);

  // Has to exist before load() so that it catches the warnings logged there.
  log::Capture logged;
  auto loaded = load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  // The committed file and the commit that may have happened stay, to be checked again at the
  // disk; the partial data goes.
  EXPECT_EQ(loaded->entries.size(), 2u);
  // Compares whole entries, so the recorded size, digest and paths must survive as well as the
  // completed flag.
  EXPECT_EQ(loaded->entries.at("done"), recorded.entries["done"]);
  EXPECT_EQ(loaded->entries.at("renamed"), recorded.entries["renamed"]);
  EXPECT_TRUE(dir.exists("Received/done"));
  EXPECT_TRUE(dir.exists("Received/renamed"));
  EXPECT_FALSE(dir.exists("Received/.keelwaycourier-half.part"));
  EXPECT_EQ(read_text(damaged_journal_path(journal)), damaged);
  EXPECT_TRUE(
      logged.contains(log::Level::warning, "transfer", "Receive checkpoint journal is damaged: "));
  EXPECT_TRUE(logged.contains(log::Level::warning, "transfer", "the job starts afresh"));
}

TEST_F(CheckpointJournalTest, SetsAsideWhateverStandsInPlaceOfTheJournalAndKnowsItLost) {
  ReceiveCheckpoint recorded = *load();
  recorded.entries["a"] = entry_at(root, "a", 4, true);
  ASSERT_TRUE(persist_receive_checkpoint(journal, recorded, std::nullopt).ok());
  // Kept as valid journal text with a completed entry, so that an unusable file made from it would
  // yield that entry if it were read after all.
  const std::string text = read_text(journal);
  const stdfs::path aside = damaged_journal_path(journal);

  for (Unusable kind : testing::UNUSABLE_KINDS) {
    // The aside copy of the previous kind may be a folder with content, which a plain remove would
    // refuse.
    stdfs::remove_all(aside);
    put_unusable(journal, kind, text);
    // Moved aside as it is (a link itself, never what it names), never read or waited on.
    auto check = [&]() -> std::string {
      auto loaded = load();
      if (!loaded) return loaded.error().message;
      if (!loaded->journal_lost) return "not marked lost";
      if (!loaded->entries.empty()) return "entries kept";
      if (!holds(aside, kind)) return "not set aside as it was";
      // Asks about the link itself; exists() on the path would follow it and report a dangling
      // link as absent.
      if (stdfs::exists(stdfs::symlink_status(journal))) return "still in place";
      return {};
    };
    // Only the kind without permission depends on mode bits; the others must behave the same for a
    // privileged process, so they are checked directly.
    const bool binds = kind == Unusable::no_permission;
    EXPECT_EQ(binds ? where_permissions_bind(name_of(kind), check) : check(), "") << name_of(kind);
  }

  // A missing journal is lost only where an earlier attempt left its traces.
  stdfs::remove_all(journal);
  // With the last argument left at its default, a missing journal is simply a first attempt. The
  // next call passes true to say that an earlier attempt left traces, and the same absence then
  // counts as a loss.
  EXPECT_FALSE(load()->journal_lost);
  auto lost = load_receive_checkpoint(journal, start_of(), "peer-1", root, true);
  ASSERT_TRUE(lost.ok());
  EXPECT_TRUE(lost->journal_lost);
  // Kept lost until the job is done: the files it may have committed are still unrecorded.
  ASSERT_TRUE(persist_receive_checkpoint(journal, *lost, std::nullopt).ok());
  EXPECT_TRUE(load()->journal_lost);
}

TEST_F(CheckpointJournalTest, SetsAsideWhateverStandsInPlaceOfTheLock) {
  const stdfs::path lock = journal_lock_path(journal);
  for (Unusable kind : testing::UNUSABLE_KINDS) {
    stdfs::remove_all(damaged_lock_path(journal));
    put_unusable(lock, kind);
    auto check = [&]() -> std::string {
      // There are three outcomes: an error, success without a value when another session holds the
      // lock, and success with the lock. Both of the first two count as failures here.
      auto taken = JournalLock::try_lock(journal);
      if (!taken) return taken.error().message;
      if (!taken->has_value()) return "not taken";
      if (!holds(damaged_lock_path(journal), kind)) return "not set aside as it was";
      // A working lock in its place.
      auto second = JournalLock::try_lock(journal);
      // The first lock is still held by `taken`, so the second attempt must succeed without a
      // value. If the replacement lock did not exclude others, two sessions could write one
      // journal.
      if (!second || second->has_value()) return "a second session could take it too";
      return {};
    };
    const bool binds = kind == Unusable::no_permission;
    EXPECT_EQ(binds ? where_permissions_bind(name_of(kind), check) : check(), "") << name_of(kind);
  }
}

// What stands where the journal or its lock goes, and cannot be set aside, holds the job with a
// sentence that says what is in the way and what to do; nothing of either is touched.
TEST_F(CheckpointJournalTest, RefusesWithWhatStandsInTheWayWhereNothingCanBeSetAside) {
  enum class InTheWay { earlier_copy, folder_not_writable };
  for (const bool lock : {false, true}) {
    for (const InTheWay way : {InTheWay::earlier_copy, InTheWay::folder_not_writable}) {
      const bool earlier = way == InTheWay::earlier_copy;
      const std::string shown = std::string(lock ? "the lock" : "the journal") +
                                (earlier ? ", an earlier copy set aside" : ", a read-only folder");
      auto check = [&]() -> std::string {
        // A checkpoint folder of this process's own, whose permissions it may change.
        const stdfs::path folder = dir / "own" / "transfer-checkpoints";
        stdfs::create_directories(folder);
        const stdfs::path own = folder / "j.json";
        // The same steps serve both rounds: `unusable` is the place the journal or lock needs, and
        // `aside` is the name it would be moved to.
        const stdfs::path unusable = lock ? journal_lock_path(own) : own;
        const stdfs::path aside = lock ? damaged_lock_path(own) : damaged_journal_path(own);
        put_unusable(unusable, Unusable::folder);
        // A folder with something in it: nothing can replace it.
        if (earlier) put_unusable(aside, Unusable::folder);
        // Read and search rights without write let the process see what is in the folder but not
        // rename it, so setting aside fails.
        if (!earlier) {
          stdfs::permissions(folder, stdfs::perms::owner_read | stdfs::perms::owner_exec);
        }
        Status result;
        // Both calls are reduced to one Status. It stays ok when the call succeeds, which is then
        // reported as "not refused".
        if (!lock) {
          if (auto loaded = load_receive_checkpoint(own, start_of(), "peer-1", root); !loaded) {
            result = loaded.take_error();
          }
        } else if (auto taken = JournalLock::try_lock(own); !taken) {
          result = taken.take_error();
        }
        // Write permission comes back before anything is inspected, because the removal at the end
        // needs it.
        stdfs::permissions(folder, stdfs::perms::owner_all);
        // Matched as a part of the message; the blocked prefix is checked separately at its start.
        // The sentence names the folder to act on, and for an earlier copy also the file to
        // remove.
        const std::string expected =
            earlier
                ? aside.filename().string() + " stands in the way. Remove it from " +
                      folder.string() + ", then retry the transfer."
                : folder.string() + " is not writable. Make it writable, then retry the transfer.";
        std::string problem;
        if (result.ok()) {
          problem = "not refused";
        } else if (!result.error().message.starts_with(preflight::kBlockedPrefix) ||
                   result.error().message.find(expected) == std::string::npos) {
          problem = result.error().message;
        } else if (!holds(unusable, Unusable::folder) ||
                   (earlier && !holds(aside, Unusable::folder))) {
          problem = "touched";
        }
        // The next round starts from an empty folder. A leftover aside copy would turn the
        // read-only case into the earlier-copy case.
        stdfs::remove_all(dir / "own");
        return problem;
      };
      // A non-empty folder blocks the rename for a privileged process too, so that case always
      // runs; the read-only folder stops only a process bound by mode bits.
      EXPECT_EQ(earlier ? check() : where_permissions_bind(shown, check), "") << shown;
    }
  }
}

// This form is one JSON object with the entries in a map, without record tags or separate lines. A
// null digest on a completed entry is accepted. Loading leaves the form as it is; the persist
// without a changed entry is what turns it into lines.
TEST_F(CheckpointJournalTest, LoadsTheWholeDocumentFormAndRewritesItAsLines) {
  write_text(journal, R"({"job_id":"job-1","peer_id":"peer-1","source_name":"s","total_files":1,)"
                      R"("total_bytes":5,"receive_root":")" +
                          root.string() +
                          R"(","entries":{"a":{"final_path":"f","temporary_path":"t","size":5,)"
                          R"("completed":true,"sha256":null}}})");
  auto loaded = load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  ASSERT_EQ(loaded->entries.size(), 1u);
  EXPECT_TRUE(loaded->entries.at("a").completed);

  ASSERT_TRUE(persist_receive_checkpoint(journal, *loaded, std::nullopt).ok());
  auto again = load();
  ASSERT_TRUE(again.ok());
  // Nothing may be lost in the change of form, so the two checkpoints are compared whole.
  EXPECT_EQ(*again, *loaded);
  EXPECT_TRUE(read_text(journal).starts_with(R"({"record":"header")"));
}

TEST_F(CheckpointJournalTest, StartsFreshForAnotherJobPeerOrFolder) {
  // A journal of another job or peer under this name is ignored.
  write_text(journal, header_line(root.string(), "other-job") + entry_line("a", "x"));
  auto fresh = load();
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(fresh->entries.empty());
  EXPECT_EQ(fresh->job_id, "job-1");
  EXPECT_EQ(fresh->peer_id, "peer-1");
  EXPECT_EQ(fresh->receive_root, root.string());
  EXPECT_TRUE(load(start_of(), "peer-2")->entries.empty());
  // No file at all gives an empty checkpoint rather than an error.
  EXPECT_TRUE(
      load_receive_checkpoint(dir / "missing.json", start_of(), "peer-1", root)->entries.empty());

  // Recorded for another folder: its unfinished data is dropped, its committed files stay.
  const stdfs::path old_root = dir.mkdir("Old");
  ReceiveCheckpoint recorded = *fresh;
  // The journal now records a folder other than the one load() passes, while job and peer still
  // match, so only the folder can cause the fresh start.
  recorded.receive_root = old_root.string();
  recorded.entries["done.txt"] = entry_at(old_root, "done.txt", 4, true);
  recorded.entries["half.txt"] = entry_at(old_root, "half.txt", 9);
  recorded.entries["odd.txt"] = entry_at(old_root, "odd.txt", 9);
  // An unfinished entry whose temporary path lacks the ".keelwaycourier-" prefix. Dropping the
  // entry must not delete this file, since a journal can name any path.
  recorded.entries["odd.txt"].temporary_path = (old_root / "user-file.txt").string();
  dir.write("Old/done.txt", "done");
  dir.write("Old/.keelwaycourier-done.txt.part", "stray");
  dir.write("Old/.keelwaycourier-half.txt.part", "half");
  dir.write("Old/user-file.txt", "not ours");
  ASSERT_TRUE(persist_receive_checkpoint(journal, recorded, std::nullopt).ok());

  auto moved = load();
  ASSERT_TRUE(moved.ok());
  // Even the completed entry is gone from the checkpoint, although its file stays in the old
  // folder: the job begins again in the new one.
  EXPECT_TRUE(moved->entries.empty());
  EXPECT_EQ(moved->receive_root, root.string());
  EXPECT_TRUE(dir.exists("Old/done.txt"));
  EXPECT_TRUE(dir.exists("Old/.keelwaycourier-done.txt.part"));  // of a completed entry
  EXPECT_FALSE(dir.exists("Old/.keelwaycourier-half.txt.part"));
  EXPECT_TRUE(dir.exists("Old/user-file.txt"));  // never a name outside our namespace
}

TEST_F(CheckpointJournalTest, RewritesSortedByPathBytesAndAppendsWithinTheLimit) {
  ReceiveCheckpoint checkpoint = *load();
  // Inserted out of order. The order expected below is by unsigned byte: "B" (0x42) comes before
  // "a" (0x61), "a" before the longer "a/z", and the name starting with 0xC3 last. Comparing
  // signed bytes would put that name first.
  for (const char* name : {"b", "a/z", "a", "\xC3\xA9", "B"})
    checkpoint.entries[name] = entry_at(root, name, 1);
  ASSERT_TRUE(persist_receive_checkpoint(journal, checkpoint, std::nullopt).ok());
  std::string text = read_text(journal);
  std::vector<std::string> order;
  // The searched text is 8 characters long, so the value starts at `at + 8` and runs to the next
  // quote. Its opening quote keeps it from matching inside "final_path" or "temporary_path".
  for (std::size_t at = 0; (at = text.find(R"("path":")", at)) != std::string::npos; at += 8)
    order.push_back(text.substr(at + 8, text.find('"', at + 8) - at - 8));
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "a/z", "b", "\xC3\xA9"}));

  checkpoint.entries["a"].completed = true;
  // Naming the changed entry asks for an append; passing no name, as above, asks for a rewrite.
  ASSERT_TRUE(persist_receive_checkpoint(journal, checkpoint, std::string("a")).ok());
  // The file grows by exactly one record and its newline, so the earlier line for "a" is still
  // there. The load that follows returns the later one.
  EXPECT_EQ(read_text(journal).size(),
            text.size() +
                models::codec::to_json(
                    CheckpointJournalRecord(CheckpointJournalEntry{"a", checkpoint.entries["a"]}))
                    .size() +
                1);
  EXPECT_TRUE(load()->entries.at("a").completed);

  auto missing = persist_receive_checkpoint(journal, checkpoint, std::string("nope"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Changed checkpoint entry is missing");
}

TEST_F(CheckpointJournalTest, AppendsUpToTheLimitAndRewritesBeyondIt) {
  // The limit depends on how many entries the checkpoint has: 4,194,304 bytes are expected for
  // 1,000 entries and 6,144,000 for 2,000.
  const struct {
    std::size_t entries;
    std::uint64_t limit;
  } cases[] = {{1'000, 4'194'304}, {2'000, 6'144'000}};
  for (const auto& c : cases) {
    ReceiveCheckpoint checkpoint = *load();
    for (std::size_t i = 0; i < c.entries; ++i)
      checkpoint.entries["f" + std::to_string(i)] = entry_at(root, "f", 1);
    // Tries the limit itself and one byte more, so a comparison that is off by one fails in one of
    // the two rounds.
    for (std::uint64_t length : {c.limit, c.limit + 1}) {
      // A journal of exactly `length` bytes, as far as its size tells.
      write_text(journal, "");
      // Extends the empty file with zero bytes to the wanted size without writing that much data.
      // Its content is no valid journal, which does not matter because persisting is expected to
      // go by size here.
      ASSERT_EQ(::truncate(journal.c_str(), static_cast<off_t>(length)), 0);
      // Within the limit the change is appended (even for a missing entry, which then fails);
      // beyond it the journal is rewritten without that check.
      auto result = persist_receive_checkpoint(journal, checkpoint, std::string("missing"));
      if (length == c.limit) {
        EXPECT_FALSE(result.ok()) << c.entries;
        // The failed append must not leave part of a line behind.
        EXPECT_EQ(stdfs::file_size(journal), length) << c.entries;
      } else {
        EXPECT_TRUE(result.ok()) << c.entries;
        EXPECT_LT(stdfs::file_size(journal), length) << c.entries;
      }
    }
  }
}

TEST_F(CheckpointJournalTest, KeepsAppendingThroughOneOpenJournal) {
  ReceiveCheckpoint checkpoint = *load();
  CheckpointJournal writer(journal);
  for (int i = 0; i < 5; ++i) {
    const std::string name = "f" + std::to_string(i);
    checkpoint.entries[name] = entry_at(root, name, 1);
    // The last argument alternates, true for 0, 2 and 4, and must make no difference to what is
    // loaded afterwards.
    ASSERT_TRUE(writer.record(checkpoint, name, i % 2 == 0).ok());
    // Each name is recorded twice, first unfinished and then completed, so the final comparison
    // also needs the later line to win for all five names.
    checkpoint.entries[name].completed = true;
    ASSERT_TRUE(writer.record(checkpoint, name, false).ok());
  }
  auto loaded = load();
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(loaded->entries, checkpoint.entries);
}

// A journal that cannot be written (its disk full, or past a file-size limit as here) is named,
// with the step, whether the change was appended or the journal written anew.
TEST_F(CheckpointJournalTest, AWriteThatFailsNamesTheJournal) {
  ReceiveCheckpoint checkpoint = *load();
  checkpoint.entries["a"] = entry_at(root, "a", 1);
  CheckpointJournal writer(journal);
  ASSERT_TRUE(writer.record(checkpoint, "a", true).ok());  // written anew
  // Error 27 is EFBIG, which a write past the process's file-size limit returns when the
  // accompanying signal does not end the process.
  const std::string too_large = ": File too large (os error 27)";
  for (const bool anew : {false, true}) {
    // A long name makes a line longer than the limit leaves room for.
    checkpoint.entries["b" + std::to_string(anew)] = entry_at(root, std::string(300, 'b'), 1);
    // The limit lives only inside this lambda, so it covers the write under test and is gone
    // before the assertions produce any output.
    Status recorded = [&] {
      // Set to the journal's present size, so an append has no room at all. The rewrite fails as
      // well, because by then the checkpoint holds two long entries that the journal does not.
      test_support::FileSizeLimit limit(stdfs::file_size(journal));
      return anew ? writer.rewrite(checkpoint)
                  : writer.record(checkpoint, "b" + std::to_string(anew), true);
    }();
    ASSERT_FALSE(recorded.ok()) << anew;
    // Both ways must name the journal itself, even if a rewrite goes through another file first.
    EXPECT_EQ(recorded.error().message, "Could not write " + journal.string() + too_large) << anew;
  }
}

TEST_F(CheckpointJournalTest, CleanupRemovesTheJournalAndOnlyUnfinishedTemporariesWhenAsked) {
  ReceiveCheckpoint checkpoint = *load();
  checkpoint.entries["done"] = entry_at(root, "done", 4, true);
  checkpoint.entries["half"] = entry_at(root, "half", 4);
  dir.write("Received/done", "done");
  dir.write("Received/.keelwaycourier-half.part", "ha");
  // The order matters: the round that keeps the partial file comes first, because the second
  // deletes it and nothing writes it again.
  for (bool remove : {false, true}) {
    ASSERT_TRUE(persist_receive_checkpoint(journal, checkpoint, std::nullopt).ok());
    // Cleanup runs while the session still holds its lock, and the lock file must go all the same.
    // The lock is released at the end of each round, so the next one can take it.
    auto lock = JournalLock::try_lock(journal);
    ASSERT_TRUE(lock.ok() && lock->has_value());
    // What was set aside of the job's journal and lock goes with it, whatever its kind.
    put_unusable(damaged_journal_path(journal), Unusable::folder);
    put_unusable(damaged_lock_path(journal), Unusable::fifo);
    cleanup_receive_checkpoint(journal, checkpoint, remove);
    EXPECT_FALSE(stdfs::exists(journal));
    EXPECT_FALSE(stdfs::exists(journal_lock_path(journal)));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(damaged_journal_path(journal))));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(damaged_lock_path(journal))));
    // The committed file stays in both rounds; the flag decides only about partial data of
    // unfinished entries.
    EXPECT_TRUE(dir.exists("Received/done"));
    EXPECT_EQ(dir.exists("Received/.keelwaycourier-half.part"), !remove);
  }
  cleanup_receive_checkpoint(journal, checkpoint, true);  // nothing left: no error either
}

TEST_F(CheckpointJournalTest, LetsOneSessionHoldAJobAtATime) {
  auto first = JournalLock::try_lock(journal);
  ASSERT_TRUE(first.ok() && first->has_value());
  auto second = JournalLock::try_lock(journal);
  // A job that is already held is not an error: the result is ok but empty, so a caller can tell
  // "busy" from a lock that could not be tried.
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->has_value());
  // Destroys the lock object, which releases the job; nothing else has to be called before the
  // third attempt succeeds.
  first->reset();
  auto third = JournalLock::try_lock(journal);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->has_value());
}

}  // namespace
}  // namespace halcyonbay::transfer
