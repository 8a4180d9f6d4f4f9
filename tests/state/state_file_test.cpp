/*
 * Tests that the state file survives being written, read back and damaged. The first group calls
 * durable_replace on bare temporary folders and compares file contents, error sentences and the
 * sorted folder listing, so that a leftover temporary file shows up. The second group prepares
 * state.json and its backup through StateFixture and loads them. A load that succeeds also saves,
 * so these tests see the effect of a read followed by a write. The last group changes or breaks
 * things after a load and then checks persist together with the wake-up it stores for the run
 * loop.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "platform/host/host_name.hpp"
#include "state/durable_replace.hpp"
#include "state/state_fixture.hpp"
#include "support/file_size_limit.hpp"
#include "support/run_async.hpp"

namespace halcyonbay::state {
namespace {

using testing::state_named;
using testing::StateFixture;

// Lists one level only, with subfolders and links included as plain names. directory_iterator
// gives no fixed order, so the names are sorted to let callers compare against a literal list,
// which must itself be in sorted order. A missing folder makes the iterator throw, which fails the
// test.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---- durable_replace ----

TEST(DurableReplace, KeepsThePreviousContentAsTheBackupAndLeavesNoTemporaryFile) {
  test_support::TempDir dir;
  const auto path = dir / "state.json";
  ASSERT_TRUE(durable_replace(path, "first", true));
  EXPECT_EQ(dir.read("state.json"), "first");
  EXPECT_FALSE(dir.exists("state.json.bak"));  // nothing to preserve on the first write

  // The backup is one generation deep. The second write moves "first" into the backup, the third
  // replaces that with "second", and "first" is then gone.
  ASSERT_TRUE(durable_replace(path, "second", true));
  ASSERT_TRUE(durable_replace(path, "third", true));
  EXPECT_EQ(dir.read("state.json"), "third");
  EXPECT_EQ(dir.read("state.json.bak"), "second");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"state.json", "state.json.bak"}));
}

TEST(DurableReplace, WithoutBackupReplacesOnlyTheFile) {
  test_support::TempDir dir;
  const auto path = dir / "job.checkpoint";
  ASSERT_TRUE(durable_replace(path, "a", false));
  ASSERT_TRUE(durable_replace(path, "b", false));
  EXPECT_EQ(dir.read("job.checkpoint"), "b");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"job.checkpoint"}));
}

// Two levels are missing here, a and a/b, so creating just the immediate parent would not be
// enough.
TEST(DurableReplace, CreatesMissingFolders) {
  test_support::TempDir dir;
  ASSERT_TRUE(durable_replace(dir / "a/b/state.json", "x", true));
  EXPECT_EQ(dir.read("a/b/state.json"), "x");
}

// A bare file name has an empty parent path. It is refused with an error, not taken as relative to
// the working directory.
TEST(DurableReplace, RefusesAPathWithoutParent) {
  EXPECT_EQ(durable_replace("state.json", "x", true).error().message,
            "State path has no parent: state.json");
}

TEST(DurableReplace, FailureLeavesTheOldContentAndNoTemporaryFile) {
  test_support::TempDir dir;
  dir.write("state.json", "old");
  // A folder in place of the backup: preserving the old content fails, nothing is renamed.
  dir.mkdir("state.json.bak");
  // The order of steps is what protects the old content: the backup has to be in place before the
  // new file takes over the name. When the backup step fails, state.json must still read "old".
  Status replaced = durable_replace(dir / "state.json", "new", true);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message,
            "Could not keep the previous content of " + (dir / "state.json").string() + " as " +
                (dir / "state.json.bak").string() + ": Is a directory (os error 21)");
  EXPECT_EQ(dir.read("state.json"), "old");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"state.json", "state.json.bak"}));
}

// Whichever step fails, the sentence names it and the file or folder it was taken on, with the
// system's reason after it; nothing is left but what was there.
TEST(DurableReplace, AFailureNamesTheStepAndItsFile) {
  struct Case {
    const char* name;
    std::function<void(test_support::TempDir&)> prepare;
    std::string target;  // below the folder
    bool keep_backup;
    std::string error;  // {dir} for the folder
  };
  // The rows fail at successively later steps. The first cannot create the parent, because a file
  // named data has its place. The second gets as far as reading the current content for the
  // backup. The third keeps no backup, so it skips that read and fails when the new file is to
  // take the name of a folder.
  const Case cases[] = {
      {"a file where the folder belongs", [](auto& dir) { dir.write("data", "x"); },
       "data/state.json", true, "Could not create {dir}/data: File exists (os error 17)"},
      {"a folder where the state is, kept as a backup",
       [](auto& dir) { dir.write("state.json/inside", "x"); }, "state.json", true,
       "Could not read {dir}/state.json to keep it as {dir}/state.json.bak: Is a directory (os "
       "error 21)"},
      {"a folder where the file is, replaced", [](auto& dir) { dir.write("job.json/inside", "x"); },
       "job.json", false, "Could not replace {dir}/job.json: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    test_support::TempDir dir;
    c.prepare(dir);
    // The listing is taken after prepare and before the call, so comparing it again afterwards
    // shows both that nothing was removed and that no temporary name stayed behind.
    const auto before = names_in(dir.path());
    Status replaced = durable_replace(dir / c.target, "new", c.keep_backup);
    ASSERT_FALSE(replaced) << c.name;
    std::string expected = c.error;
    // Replaces every {dir}, since a row can name the folder twice, as the one about keeping a
    // backup does. The 5 is the length of the placeholder. The search restarts at the front each
    // time, so the folder's path must not contain {dir} itself.
    for (auto at = expected.find("{dir}"); at != std::string::npos; at = expected.find("{dir}"))
      expected.replace(at, 5, dir.path().string());
    EXPECT_EQ(replaced.error().message, expected) << c.name;
    EXPECT_EQ(names_in(dir.path()), before) << c.name;
  }
}

// A disk that takes no more data (full, or failing as here past a file-size limit) is named by
// the file that could not be written, not by its temporary name.
TEST(DurableReplace, AWriteThatFailsNamesTheFileItWasFor) {
  test_support::TempDir dir;
  // The limit lives only inside the lambda and is gone before the checks below run. The text is 20
  // bytes long against a limit of 4, so the write cannot complete.
  Status replaced = [&] {
    test_support::FileSizeLimit limit(4);
    return durable_replace(dir / "state.json", "more than four bytes", true);
  }();
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().message,
            "Could not write " + (dir / "state.json").string() + ": File too large (os error 27)");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// However the current file is found, the backup ends up a file of its own holding exactly the
// bytes from before the save, and no temporary name is left behind.
struct CurrentFileCase {
  const char* name;
  std::function<void(const test_support::TempDir&)> prepare;
  // Expected after the first save and again after the second, in the sorted order that names_in
  // returns.
  std::vector<std::string> names_after;
};

class DurableReplaceBackup : public ::testing::TestWithParam<CurrentFileCase> {};

TEST_P(DurableReplaceBackup, HoldsTheBytesFromBeforeTheSave) {
  const CurrentFileCase& c = GetParam();
  test_support::TempDir dir;
  c.prepare(dir);
  ASSERT_TRUE(durable_replace(dir / "state.json", "new", true));
  // Contents alone would not tell a real copy from a link. The symlink checks and equivalent,
  // which compares file identity and not bytes, show that the two names now belong to separate
  // regular files, so a later change to one cannot reach the other.
  EXPECT_EQ(dir.read("state.json"), "new");
  EXPECT_EQ(dir.read("state.json.bak"), "old");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "state.json"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "state.json.bak"));
  EXPECT_FALSE(std::filesystem::equivalent(dir / "state.json", dir / "state.json.bak"));
  EXPECT_EQ(names_in(dir.path()), c.names_after);

  // The next save moves the backup on and leaves the file the last one preserved untouched.
  ASSERT_TRUE(durable_replace(dir / "state.json", "newer", true));
  EXPECT_EQ(dir.read("state.json.bak"), "new");
  EXPECT_EQ(names_in(dir.path()), c.names_after);
  // Only the symbolic link row has this file. Both saves must replace the link itself and never
  // write through it, so the link's target still holds "old".
  if (dir.exists("elsewhere.json")) {
    EXPECT_EQ(dir.read("elsewhere.json"), "old");
  }
}

// Each row's name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    CurrentFile, DurableReplaceBackup,
    ::testing::Values(
        CurrentFileCase{"regular_file",
                        [](const test_support::TempDir& dir) { dir.write("state.json", "old"); },
                        {"state.json", "state.json.bak"}},
        CurrentFileCase{"regular_file_with_a_backup",
                        [](const test_support::TempDir& dir) {
                          // The older backup has to give way: after the save the backup reads
                          // "old", and "older" is gone.
                          dir.write("state.json.bak", "older");
                          dir.write("state.json", "old");
                        },
                        {"state.json", "state.json.bak"}},
        // A save interrupted between preserving and replacing leaves two names of one file.
        CurrentFileCase{"backup_is_a_second_name_of_it",
                        [](const test_support::TempDir& dir) {
                          dir.write("state.json", "old");
                          std::filesystem::create_hard_link(dir / "state.json",
                                                            dir / "state.json.bak");
                        },
                        {"state.json", "state.json.bak"}},
        CurrentFileCase{"symbolic_link",
                        [](const test_support::TempDir& dir) {
                          dir.write("elsewhere.json", "old");
                          // A relative link target is resolved from the folder that holds the
                          // link, so this points at the elsewhere.json written just before,
                          // whatever the working directory is.
                          std::filesystem::create_symlink("elsewhere.json", dir / "state.json");
                        },
                        {"elsewhere.json", "state.json", "state.json.bak"}}),
    [](const ::testing::TestParamInfo<CurrentFileCase>& info) { return info.param.name; });

// An existing name is an error and its content stays, so a caller cannot overwrite a file by
// accident. The message is the bare system reason, without the step and path that the
// durable_replace errors carry.
TEST(DurableReplace, WriteSyncedRefusesAnExistingName) {
  test_support::TempDir dir;
  dir.write("taken", "mine");
  EXPECT_EQ(write_synced(dir / "taken", "x").error().message, "File exists (os error 17)");
  EXPECT_EQ(dir.read("taken"), "mine");
}

// ---- load: the recovery table ----

enum class File { absent, good, damaged, folder, pipe };

// One row of the table: what stands at each of the two paths and what load must make of it. An
// empty used means that load must fail with error. Rows are filled by position, so a row that sets
// preserves_damaged has to give an error as well.
struct RecoveryCase {
  const char* name;
  File main;
  File backup;
  // The display name of the state used, or the error with {state} and {backup} for the paths.
  std::optional<std::string> used;
  std::string error = {};
  bool preserves_damaged = false;
};

class LoadRecovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(LoadRecovery, FollowsTheTable) {
  const RecoveryCase& c = GetParam();
  StateFixture f;
  const std::string damaged_text = R"({"device_id": "truncated)";
  // Puts one kind of file at one of the two paths. good_name becomes the display name of a good
  // state, and that is how the test later tells whether main or backup was used.
  auto prepare = [&](File kind, const char* name, const char* good_name) {
    const std::string relative = std::string("data/") + name;
    switch (kind) {
      case File::absent:
        break;
      case File::good:
        f.dir.write(relative, models::codec::to_json_pretty(state_named(f.key, good_name)));
        break;
      case File::damaged:
        f.dir.write(relative, damaged_text);
        break;
      case File::folder:
        f.dir.mkdir(relative);
        break;
      case File::pipe:
        ::mkfifo((f.dir / relative).c_str(), 0600);
        break;
    }
  };
  // Made up front because mkfifo does not create parent folders. It also means that the row with
  // both files missing starts from an empty folder, not from a missing one.
  f.dir.mkdir("data");
  prepare(c.main, "state.json", "from main");
  prepare(c.backup, "state.json.bak", "from backup");
  // Read only where the backup is a regular file: opening a pipe that has no writer would block
  // the test, and a folder has no text to read.
  const auto backup_before =
      c.backup == File::good || c.backup == File::damaged ? f.dir.read("data/state.json.bak") : "";

  // The capture has to exist before load runs, or the recovery messages checked below would be
  // missed.
  log::Capture capture;
  auto state = f.load();

  if (!c.used) {
    ASSERT_FALSE(state) << c.name;
    std::string expected = c.error;
    // Replaces one occurrence per call, so the loops repeat it until none is left; the row with a
    // folder as backup names {backup} twice.
    auto put = [&](std::string_view key, const std::string& value) {
      expected.replace(expected.find(key), key.size(), value);
    };
    while (expected.find("{state}") != std::string::npos)
      put("{state}", f.state_path().string());
    while (expected.find("{backup}") != std::string::npos)
      put("{backup}", f.backup_path().string());
    EXPECT_EQ(state.error().message, expected);
    // A refused load must leave the damaged text in place byte for byte, since the user may still
    // want to repair it.
    if (c.main == File::damaged) {
      EXPECT_EQ(f.dir.read("data/state.json"), damaged_text);
    }
    return;
  }

  ASSERT_TRUE(state) << state.error().message;
  // The host name differs between machines, so the table holds {host} and the real name is looked
  // up here.
  const std::string expected_name = *c.used == "{host}" ? platform::host::host_name() : *c.used;
  EXPECT_EQ(testing::persisted_of(*state).display_name, expected_name);
  auto names = names_in(f.data_dir());
  // The part between prefix and suffix is left open, and only the number of matches is checked:
  // one where a damaged file was set aside, none otherwise.
  const auto corrupt = std::count_if(names.begin(), names.end(), [](const std::string& n) {
    return n.starts_with("state.corrupt-") && n.ends_with(".json");
  });
  EXPECT_EQ(corrupt, c.preserves_damaged ? 1 : 0);
  // A restore in place of a damaged file is told to the user once, naming where that file went.
  std::vector<std::string> notices;
  if (c.preserves_damaged) {
    auto it = std::find_if(names.begin(), names.end(),
                           [](const std::string& n) { return n.starts_with("state.corrupt-"); });
    EXPECT_EQ(f.dir.read("data/" + *it), damaged_text);
    EXPECT_TRUE(capture.contains(log::Level::error, "state", "Recovered Halcyonbay state from"));
    notices.push_back("Recovered Halcyonbay state from " + f.backup_path().string() +
                      ". Damaged state preserved at " + (f.data_dir() / *it).string());
  }
  if (c.main == File::absent && c.backup == File::good) {
    EXPECT_TRUE(capture.contains(log::Level::error, "state", "Recovered Halcyonbay state from"));
    notices.push_back("Recovered Halcyonbay state from " + f.backup_path().string() + ": " +
                      f.state_path().string() + " was missing");
  }
  // The whole list is compared, so rows without a recovery must yield no notice at all. Taking the
  // notices empties the list, which the second call shows.
  EXPECT_EQ(*state->take_startup_notices(), notices);
  EXPECT_EQ(*state->take_startup_notices(), std::vector<std::string>{});
  // After recovery from the backup the first save finds no state file to preserve.
  if (c.main != File::good && c.backup == File::good) {
    EXPECT_EQ(f.dir.read("data/state.json.bak"), backup_before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadRecovery,
    ::testing::Values(
        RecoveryCase{"main_good", File::good, File::damaged, "from main"},
        // A pipe would hold the read for ever: it is refused at once, by name.
        // Every failure names the file it met and what to do; a restore from the backup is
        // offered only where a backup file is there.
        RecoveryCase{"main_pipe", File::pipe, File::good, std::nullopt,
                     "Could not read Halcyonbay state {state}: Not a regular file. Move it aside "
                     "and start Halcyonbay again to restore {backup}."},
        RecoveryCase{"main_missing_backup_pipe", File::absent, File::pipe, std::nullopt,
                     "Could not read Halcyonbay state backup {backup}: Not a regular file. Make "
                     "it a readable file again, or move it aside to start afresh without your "
                     "paired devices and history."},
        RecoveryCase{"main_unreadable", File::folder, File::good, std::nullopt,
                     "Could not read Halcyonbay state {state}: Is a directory (os error 21). Move "
                     "it aside and start Halcyonbay again to restore {backup}."},
        RecoveryCase{"main_unreadable_backup_missing", File::folder, File::absent, std::nullopt,
                     "Could not read Halcyonbay state {state}: Is a directory (os error 21). "
                     "Make it a readable file again, or move it aside to start afresh without "
                     "your paired devices and history."},
        // The first save keeps the state read as the backup, where a folder stands.
        RecoveryCase{"main_good_backup_folder", File::good, File::folder, std::nullopt,
                     "Could not keep the previous content of {state} as {backup}: Is a directory "
                     "(os error 21). Move the folder {backup} aside and start Halcyonbay again."},
        RecoveryCase{"both_missing", File::absent, File::absent, "{host}"},
        RecoveryCase{"main_missing_backup_unreadable", File::absent, File::folder, std::nullopt,
                     "Could not read Halcyonbay state backup {backup}: Is a directory (os error "
                     "21). Make it a readable file again, or move it aside to start afresh "
                     "without your paired devices and history."},
        RecoveryCase{"main_missing_backup_damaged", File::absent, File::damaged, std::nullopt,
                     "Halcyonbay state is missing and its backup is damaged: {backup} (EOF while "
                     "parsing a string at line 1 column 24). Move the backup aside to start "
                     "afresh without your paired devices and history."},
        RecoveryCase{"main_missing_backup_good", File::absent, File::good, "from backup"},
        RecoveryCase{"main_damaged_backup_missing", File::damaged, File::absent, std::nullopt,
                     "Halcyonbay state is damaged and was not overwritten: {state} (EOF while "
                     "parsing a string at line 1 column 24). Move the damaged file aside before "
                     "relaunching."},
        RecoveryCase{"main_damaged_backup_unreadable", File::damaged, File::folder, std::nullopt,
                     "Halcyonbay state is damaged and was not overwritten: {state} (EOF while "
                     "parsing a string at line 1 column 24). Move the damaged file aside before "
                     "relaunching."},
        RecoveryCase{"main_damaged_backup_damaged", File::damaged, File::damaged, std::nullopt,
                     "Halcyonbay state is damaged and was not overwritten: {state} (EOF while "
                     "parsing a string at line 1 column 24). Restore {backup} or move the "
                     "damaged file aside before relaunching."},
        RecoveryCase{"main_damaged_backup_good", File::damaged, File::good, "from backup", "",
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadRecovery, BothMissingIsAFreshInstallation) {
  StateFixture f;
  // The fixture's own store already holds a private key, so an empty one takes its place. The
  // single write counted below is then the key made by this load.
  f.store = std::make_shared<testing::MemoryCredentialStore>();  // no key yet
  auto state = KeelwayState::load(f.data_dir(), f.dir / "Received", f.store);
  ASSERT_TRUE(state) << state.error().message;
  PersistedState saved = testing::persisted_of(*state);
  EXPECT_EQ(saved.device_id.size(), 36u);
  EXPECT_EQ(saved.display_name, platform::host::host_name());
  EXPECT_EQ(saved.receive_folder, (f.dir / "Received").string());
  EXPECT_FALSE(saved.public_key.empty());
  EXPECT_EQ(f.store->write_count(), 1u);
  EXPECT_EQ(names_in(f.data_dir()), std::vector<std::string>{"state.json"});
  // What load returned must also be what it wrote: identity and folder are on disk before the
  // first explicit save.
  EXPECT_EQ(*models::codec::from_json<PersistedState>(f.dir.read("data/state.json")), saved);
}

TEST(LoadRecovery, StateThatLacksARequiredKeyCountsAsDamaged) {
  StateFixture f;
  // This is well-formed JSON, but it has no peers key. Parsing alone is therefore not enough for a
  // file to be used, and the backup is taken instead.
  f.dir.write("data/state.json", R"({"device_id": "x", "display_name": "y", "public_key": "",
                                     "receive_folder": "/r"})");
  f.write_backup(state_named(f.key, "from backup"));
  auto state = f.load();
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(testing::persisted_of(*state).display_name, "from backup");
}

TEST(LoadRecovery, FillsRecordIdsOnceAndKeepsThem) {
  StateFixture f;
  PersistedState prepared = state_named(f.key, "Ana");
  models::TransferRecord record;
  record.job_id = "job-1";
  prepared.history.push_back(record);
  f.write_state(prepared);
  auto first = f.load();
  ASSERT_TRUE(first) << first.error().message;
  const std::string id = testing::persisted_of(*first).history.at(0).record_id;
  EXPECT_EQ(id.size(), 36u);
  // Reads the file again from disk. The id can match only if the first load saved the one it
  // generated; otherwise this load would generate another.
  auto second = f.load();
  ASSERT_TRUE(second);
  EXPECT_EQ(testing::persisted_of(*second).history.at(0).record_id, id);
}

// The last sharing session's port is only a hint: a value that is not a port is passed over as if
// absent, and the file that holds it is used as it stands, with no restore from the backup.
TEST(LoadRecovery, AListenPortThatIsNoPortIsPassedOver) {
  for (const std::string odd : {"-1", "65536", "\"8080\"", "1.5", "null", "1e20", "1e400", "-1e400",
                                "true", "[8080]", "{\"port\": 8080}"}) {
    SCOPED_TRACE(odd);
    StateFixture f;
    PersistedState prepared = state_named(f.key, "from main");
    // A known port gives the text a fixed spot to swap. For "-1" the stored line becomes
    // "last_listen_port": -1, a value that could not be put there through the typed field.
    prepared.last_listen_port = 41234;
    std::string text = models::codec::to_json_pretty(prepared);
    const std::string stored = "\"last_listen_port\": 41234";
    text.replace(text.find(stored), stored.size(), "\"last_listen_port\": " + odd);
    f.dir.write("data/state.json", text);
    f.write_backup(state_named(f.key, "from backup"));

    auto state = f.load();
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(testing::persisted_of(*state).display_name, "from main");
    EXPECT_EQ(testing::persisted_of(*state).last_listen_port, 0);
    EXPECT_EQ(*state->take_startup_notices(), std::vector<std::string>{});
    // No state.corrupt file may appear: an odd port must not send the file down the path for
    // damaged state.
    EXPECT_EQ(names_in(f.data_dir()), (std::vector<std::string>{"state.json", "state.json.bak"}));
  }
  // A port stays as it was written; text that is not JSON still makes the file damaged.
  StateFixture f;
  PersistedState prepared = state_named(f.key, "from main");
  // The highest valid port, one below the 65536 that is passed over above.
  prepared.last_listen_port = 65535;
  f.write_state(prepared);
  auto state = f.load();
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(testing::persisted_of(*state).last_listen_port, 65535);
  std::string text = f.dir.read("data/state.json");
  const std::string stored = "\"last_listen_port\": 65535";
  text.replace(text.find(stored), stored.size(), "\"last_listen_port\": 80x80");
  f.dir.write("data/state.json", text);
  // Written only now because the earlier load saved too, and that save would have replaced this
  // backup with the "from main" state.
  f.write_backup(state_named(f.key, "from backup"));
  auto restored = f.load();
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(testing::persisted_of(*restored).display_name, "from backup");
}

// ---- persist ----

// Takes the run loop's wake-up if one is stored: true when a save signalled since the last look.
bool saved_signal(const KeelwayState& state) {
  // A zero wait makes this a poll that returns at once. Looking also uses up the stored signal, so
  // tests call it once to clear the load's own save before they check for a new one.
  return test_support::run_async([&]() -> asio::awaitable<bool> {
    co_return co_await state->state_saved.wait_for(std::chrono::milliseconds(0));
  });
}

TEST(Persist, BackupHoldsTheExactBytesFromBeforeTheSaveAndSignalsTheRunLoop) {
  StateFixture f;
  KeelwayState state = f.loaded();
  (void)saved_signal(state);  // the load's own save
  ASSERT_FALSE(saved_signal(state));
  // Read after the load, whose save may have rewritten the file; these are the bytes the next
  // backup must match.
  const std::string before = f.dir.read("data/state.json");
  // Changes only the state in memory. The file follows when persist is called.
  ASSERT_TRUE(state->persisted.with_write([](PersistedState& s) { s.keep_awake = true; }));
  ASSERT_TRUE(state.persist());
  EXPECT_TRUE(saved_signal(state));
  EXPECT_EQ(f.dir.read("data/state.json.bak"), before);
  auto written = models::codec::from_json<PersistedState>(f.dir.read("data/state.json"));
  ASSERT_TRUE(written);
  EXPECT_TRUE(written->keep_awake);
}

TEST(Persist, RecreatesADeletedDataFolder) {
  StateFixture f;
  KeelwayState state = f.loaded();
  // Removes the state file and its backup along with the folder, so persist has to write from
  // memory alone.
  std::filesystem::remove_all(f.data_dir());
  ASSERT_TRUE(state.persist());
  EXPECT_TRUE(f.dir.exists("data/state.json"));
}

TEST(Persist, FailureNamesWhatFailedAndKeepsTheFile) {
  StateFixture f;
  KeelwayState state = f.loaded();
  std::filesystem::remove_all(f.data_dir());
  f.dir.write("data", "a file where the folder was");
  (void)saved_signal(state);
  Status saved = state.persist();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message,
            "Could not create " + f.data_dir().string() + ": File exists (os error 17)");
  // The load's signal was cleared before the failed save, so a signal found here could only come
  // from that save.
  EXPECT_FALSE(saved_signal(state)) << "nothing was saved";
}

// The first save of a start-up that cannot write its state stops start-up with the file and the
// step named, and the state read stays as it was.
TEST(LoadRecovery, AFirstSaveThatFailsNamesTheStateFile) {
  StateFixture f;
  f.write_state(state_named(f.key, "Ana"));
  const std::string before = f.dir.read("data/state.json");
  // The state is written before the limit applies, and the limit does not hinder reading. load
  // therefore gets through the read and fails in its own save: the device id alone, at 36
  // characters, is past the 16 bytes allowed.
  auto state = [&] {
    test_support::FileSizeLimit limit(16);
    return f.load();
  }();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message,
            "Could not write " + f.state_path().string() + ": File too large (os error 27)");
  EXPECT_EQ(f.dir.read("data/state.json"), before);
}

}  // namespace
}  // namespace halcyonbay::state
