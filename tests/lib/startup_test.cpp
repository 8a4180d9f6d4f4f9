#include "lib/startup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "common/format.hpp"
#include "ledger/writer.hpp"
#include "platform/credentials/memory_credential_store.hpp"
#include "state/clock.hpp"
#include "support/skipped_tests.hpp"
#include "support/temp_dir.hpp"
#include "transfer/receiver/checkpoint_journal.hpp"

namespace halcyonbay::lib {
namespace {

using platform::credentials::MemoryCredentialStore;

TEST(Startup, TheDefaultReceiveFolderFallsBackToTheDataFolder) {
  EXPECT_EQ(default_receive_folder(std::filesystem::path("/home/ana/Downloads"), "/data"),
            "/home/ana/Downloads/Halcyonbay Received");
  EXPECT_EQ(default_receive_folder(std::nullopt, "/data"), "/data/Halcyonbay Received");
}

class StartupFixture : public ::testing::Test {
 protected:
  Result<Started> start_here(std::optional<std::filesystem::path> downloads = std::nullopt) {
    return start(dir / "data", downloads, store);
  }
  std::string receive_folder_of(const Started& started) {
    return started.state->persisted.snapshot()->receive_folder;
  }
  test_support::TempDir dir{"startup"};
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
};

TEST_F(StartupFixture, LoadsTheStateAndKeepsTheFolderToItself) {
  auto first = std::make_optional(start_here(dir / "Downloads"));
  ASSERT_TRUE(*first) << first->error().message;
  EXPECT_EQ(receive_folder_of(**first), (dir / "Downloads" / "Halcyonbay Received").string());
  EXPECT_FALSE(std::filesystem::exists(dir / "Downloads")) << "start-up creates no receive folder";
  EXPECT_FALSE((**first).state->network_safety.status().enabled);

  auto second = start_here();
  ASSERT_FALSE(second);
  // The folder is named, with what to do.
  EXPECT_EQ(second.error().message,
            "Halcyonbay is already running with the data folder " + (dir / "data").string() +
                ". Switch to its open window, or end the other Halcyonbay process before "
                "starting it again.");

  first.reset();
  auto again = start_here();
  ASSERT_TRUE(again) << again.error().message;
  // The saved receive folder stays; the default only fills a missing one.
  EXPECT_EQ(receive_folder_of(*again), (dir / "Downloads" / "Halcyonbay Received").string());
}

TEST_F(StartupFixture, ADamagedStateWithoutBackupStopsStartAndStaysOnDisk) {
  dir.write("data/state.json", "{ not json");
  auto started = start_here();
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().message.empty());
  EXPECT_EQ(dir.read("data/state.json"), "{ not json");
}

// The permission bits of everything under `folder` (itself included, as "."), by relative path.
std::map<std::string, unsigned> modes_under(const std::filesystem::path& folder) {
  std::map<std::string, unsigned> modes;
  modes["."] = static_cast<unsigned>(std::filesystem::status(folder).permissions());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    modes[std::filesystem::relative(entry.path(), folder).string()] =
        static_cast<unsigned>(entry.symlink_status().permissions());
  }
  return modes;
}

const std::string kLeftovers[] = {
    ".state.json.0b6c2f5e-1a2b-4c3d-8e9f-000000000001.tmp",
    ".state.json.bak.0b6c2f5e-1a2b-4c3d-8e9f-000000000002.tmp",
    "state.corrupt-1700000000-0b6c2f5e-1a2b-4c3d-8e9f-000000000003.json",
    "transfer-checkpoints/.7d0a9f3c2b1e4d5f6a7b8c9d0e1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b.json."
    "0b6c2f5e-1a2b-4c3d-8e9f-000000000004.tmp",
};

// Everything the application writes in its data folder is the user's alone, whatever the umask;
// what an older build left open to others is closed as it is met.
TEST_F(StartupFixture, TheDataFolderAndWhatIsWrittenThereArePrivate) {
  const mode_t old_mask = ::umask(022);
  {
    auto started = start_here();
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(started->state.persist());  // a second save makes the backup
    ledger::LedgerHeader header;
    header.job_id = "3f2b8c1e-0000-4000-8000-000000000001";
    header.direction = "Received";
    auto ledger = ledger::LedgerWriter::open_with(started->state, header, false);
    (void)std::move(ledger).finish("Completed", true);
    auto journal = transfer::receive_checkpoint_path(started->state, "job", "peer");
    ASSERT_TRUE(journal);
    auto lock = transfer::JournalLock::try_lock(*journal);
    ASSERT_TRUE(lock && *lock);
    transfer::ReceiveCheckpoint checkpoint;
    checkpoint.job_id = "job";
    checkpoint.peer_id = "peer";
    ASSERT_TRUE(transfer::persist_receive_checkpoint(*journal, checkpoint, std::nullopt));

    const auto modes = modes_under(dir / "data");
    EXPECT_GE(modes.size(), 8u);  // folder, lock, state, backup, two folders, ledger, journal
    for (const auto& [name, mode] : modes) {
      const bool folder = std::filesystem::is_directory(dir / "data" / name);
      EXPECT_EQ(mode, folder ? 0700u : 0600u) << name;
    }
  }

  // As an older build left them: open to everyone.
  const auto written = modes_under(dir / "data");
  for (const auto& [name, mode] : written) {
    const bool folder = std::filesystem::is_directory(dir / "data" / name);
    std::filesystem::permissions(dir / "data" / name, std::filesystem::perms(folder ? 0777 : 0666));
  }
  // What a save or a load cut short left of the state and of a journal is the application's too.
  for (const auto& leftover : kLeftovers) {
    dir.write("data/" + leftover, "{");
    ::chmod((dir / "data" / leftover).c_str(), 0644);
  }
  // Nothing but this user's own folders and files is changed, and no link is followed: a link
  // to a file outside, a pipe and, where the test may make one, a file of another user.
  dir.write("outside", "not ours to close");
  ::chmod((dir / "outside").c_str(), 0644);
  std::filesystem::create_symlink(dir / "outside", dir / "data" / "transfer-ledgers" / "link");
  ASSERT_EQ(::mkfifo((dir / "data" / "transfer-checkpoints" / "pipe").c_str(), 0644), 0);
  const bool chown_allowed = ::geteuid() == 0;
  if (chown_allowed) {
    dir.write("data/foreign", "another user's");
    ::chmod((dir / "data" / "foreign").c_str(), 0644);
    ASSERT_EQ(::chown((dir / "data" / "foreign").c_str(), 65534, 65534), 0);
  }
  auto again = start_here();
  ::umask(old_mask);
  ASSERT_TRUE(again) << again.error().message;
  const auto modes = modes_under(dir / "data");
  // A closed ledger nothing refers to is cleared away after that; all else is still there.
  std::size_t checked = 0;
  for (const auto& [name, mode] : written) {
    if (!modes.contains(name)) continue;
    const bool folder = std::filesystem::is_directory(dir / "data" / name);
    EXPECT_EQ(modes.at(name), folder ? 0700u : 0600u) << name;
    ++checked;
  }
  EXPECT_GE(checked, 7u);  // folder, lock, state, backup, two folders, journal and its lock
  for (const auto& leftover : kLeftovers)
    EXPECT_EQ(modes.at(leftover), 0600u) << leftover;
  EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(dir / "outside").permissions()), 0644u);
  EXPECT_EQ(modes.at("transfer-checkpoints/pipe"), 0644u);
  if (chown_allowed) {
    EXPECT_EQ(modes.at("foreign"), 0644u);
  } else {
    test_support::note_skipped_case("a file of another user",
                                    "only root can give a file to another user");
  }
}

// Writes all of `text` to `fd`; false when the pipe broke.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// Everything `fd` gives until its other end closes.
std::string read_all(int fd) {
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// Runs `work` in a child process that may change any user's files, as the application run by root
// may: root's bypass of permission bits, which this test program gave up at its start
// (support/file_permissions.hpp), comes back in a user namespace of the child's own in which every
// user id stands for itself. Answers what `work` answered ("" when all went well); an error says
// why no such child can be made here.
Result<std::string> in_a_child_with_roots_bypass(const std::function<std::string()>& work) {
  int to_parent[2];
  int to_child[2];
  if (::pipe2(to_parent, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  if (::pipe2(to_child, O_CLOEXEC) != 0) {
    ::close(to_parent[0]);
    ::close(to_parent[1]);
    return fail(std::strerror(errno));
  }
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    for (const int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]})
      ::close(fd);
    return fail(std::strerror(error));
  }
  if (child == 0) {
    ::close(to_parent[0]);
    ::close(to_child[1]);
    // One byte: '+' in a namespace of its own, '-' and why not.
    if (::unshare(CLONE_NEWUSER) != 0) {
      (void)write_all(to_parent[1], std::string("-user namespaces: ") + std::strerror(errno));
      ::_exit(0);
    }
    char go = 0;
    if (!write_all(to_parent[1], "+") || ::read(to_child[0], &go, 1) != 1 || go != '+') ::_exit(0);
    (void)write_all(to_parent[1], "=" + work());
    ::_exit(0);
  }
  ::close(to_parent[1]);
  ::close(to_child[0]);
  const auto finish = [&](bool go) {
    (void)write_all(to_child[1], go ? "+" : "-");
    ::close(to_child[1]);
    std::string told = read_all(to_parent[0]);
    ::close(to_parent[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return told;
  };
  char made = 0;
  if (::read(to_parent[0], &made, 1) != 1 || made != '+') {
    const std::string why = finish(false);
    return fail(why.empty() ? "the child ended at once" : why);
  }
  // Written by this process, which holds CAP_SETUID and CAP_SETGID where the child's namespace
  // was made: so every id, not only the child's own, may stand for itself.
  for (const char* map : {"uid_map", "gid_map"}) {
    const std::string path = "/proc/" + std::to_string(child) + "/" + map;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool mapped = fd >= 0 && write_all(fd, "0 0 4294967295\n");
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (!mapped) {
      (void)finish(false);
      return fail(std::string("the child's ") + map + " could not be written: " +
                  std::strerror(error));
    }
  }
  std::string told = finish(true);
  if (!told.starts_with('=')) return fail("the child ended without an answer");
  return told.substr(1);
}

// Started by root, the application still changes no file of another user: neither one under a
// name it owns, nor what lies in a folder of another user under a name it owns. Its own it closes
// in the same run.
TEST_F(StartupFixture, LeavesWhatAnotherUserOwnsAsItIsWhenStartedByRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  {
    auto started = start_here();
    ASSERT_TRUE(started) << started.error().message;
  }
  const std::string foreign_file = kLeftovers[0];
  const std::string own_file = kLeftovers[1];
  const std::string in_foreign_folder = kLeftovers[3];
  const auto foreign_folder = (dir / "data" / in_foreign_folder).parent_path();
  for (const auto& name : {foreign_file, own_file, in_foreign_folder}) {
    dir.write("data/" + name, "{");
    ASSERT_EQ(::chmod((dir / "data" / name).c_str(), 0644), 0) << name;
  }
  ASSERT_EQ(::chmod(foreign_folder.c_str(), 0755), 0);
  // This process gave root's bypass up: the folder is its again so that it can be cleared away.
  struct GiveBack {
    std::filesystem::path folder;
    ~GiveBack() { (void)::chown(folder.c_str(), ::geteuid(), ::getegid()); }
  } give_back{foreign_folder};
  constexpr uid_t kAnother = 65534;
  ASSERT_EQ(::chown((dir / "data" / foreign_file).c_str(), kAnother, kAnother), 0);
  ASSERT_EQ(::chown(foreign_folder.c_str(), kAnother, kAnother), 0);

  auto told = in_a_child_with_roots_bypass([&]() -> std::string {
    auto again = start_here();
    return again ? "" : again.error().message;
  });
  if (!told) GTEST_SKIP() << "no child with root's bypass: " << told.error().message;
  ASSERT_EQ(*told, "") << "start-up in the child failed";
  // Given back first, so that this process may look into the folder whatever its mode became.
  ASSERT_EQ(::chown(foreign_folder.c_str(), ::geteuid(), ::getegid()), 0);
  const auto modes = modes_under(dir / "data");
  EXPECT_EQ(modes.at(own_file), 0600u) << "the child closed nothing";
  EXPECT_EQ(modes.at(foreign_file), 0644u);
  EXPECT_EQ(modes.at(std::filesystem::relative(foreign_folder, dir / "data")), 0755u);
  EXPECT_EQ(modes.at(in_foreign_folder), 0644u);
}

// Without a home folder for a Downloads folder, the receive folder lies in the data folder: what
// was received there keeps the modes the user gave it at every start, and so does whatever else
// the user keeps in the data folder (a destination, a file of their own, a folder set in one of
// the application's folders).
TEST_F(StartupFixture, LeavesWhatTheUserKeepsInTheDataFolderAsTheUserSetIt) {
  {
    auto started = start_here();
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_EQ(receive_folder_of(*started), (dir / "data" / "Halcyonbay Received").string());
  }
  const struct {
    std::string path;
    bool folder;
    unsigned mode;
  } kept[] = {
      {"Halcyonbay Received", true, 0755},
      {"Halcyonbay Received/build.sh", false, 0755},  // made executable after it arrived
      {"Halcyonbay Received/Photos", true, 0775},
      {"Halcyonbay Received/Photos/a.jpg", false, 0644},
      {"Shared", true, 0750},
      {"Shared/state.json", false, 0640},
      {"notes.txt", false, 0644},
      {"transfer-ledgers/Inbox", true, 0755},
      {"transfer-ledgers/Inbox/report.jsonl", false, 0644},
  };
  for (const auto& item : kept) {
    if (item.folder) {
      dir.mkdir("data/" + item.path);
    } else {
      dir.write("data/" + item.path, "mine");
    }
  }
  for (const auto& item : kept) {
    ASSERT_EQ(::chmod((dir / "data" / item.path).c_str(), item.mode), 0) << item.path;
  }

  auto again = start_here();
  ASSERT_TRUE(again) << again.error().message;
  const auto modes = modes_under(dir / "data");
  for (const auto& item : kept)
    EXPECT_EQ(modes.at(item.path), item.mode) << item.path;
  // The application's own are still closed to others.
  EXPECT_EQ(modes.at("."), 0700u);
  EXPECT_EQ(modes.at("state.json"), 0600u);
  EXPECT_EQ(modes.at("transfer-ledgers"), 0700u);
}

// A pipe in place of a file that start-up reads would hold it for ever: it stops with a sentence
// naming the path instead, and leaves the pipe where it is.
TEST_F(StartupFixture, APipeInPlaceOfAFileItOpensStopsItAtOnce) {
  const struct {
    const char* name;
    std::string error;
  } cases[] = {
      {".halcyonbay.lock",
       "Could not open {}: Not a regular file. It only marks the data folder as in use: move it "
       "aside and start Halcyonbay again."},
      {"state.json",
       "Could not read Halcyonbay state {}: Not a regular file. Make it a readable file again, or "
       "move it aside to start afresh without your paired devices and history."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir here{"startup-pipe"};
    const auto pipe = here / "data" / c.name;
    std::filesystem::create_directories(pipe.parent_path());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto started = start(here / "data", std::nullopt, store);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, format(c.error, pipe.string()));
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
  }
}

// Whatever stands at the lock file's name in place of a file, start-up names it and what to do,
// and leaves it where it is.
TEST_F(StartupFixture, ALockThatIsNoFileIsNamedWithWhatToDo) {
  const std::filesystem::path lock = dir / "data" / std::string(LOCK_FILE_NAME);
  const std::string remedy =
      "It only marks the data folder as in use: move it aside and start Halcyonbay again.";
  dir.write("elsewhere", "");
  const struct {
    const char* name;
    std::function<void()> make;
    std::string reason;
  } cases[] = {
      {"a folder", [&] { std::filesystem::create_directories(lock); },
       "Is a directory (os error 21)"},
      {"a link to a file", [&] { std::filesystem::create_symlink(dir / "elsewhere", lock); },
       "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir / "data");
    std::filesystem::create_directories(dir / "data");
    c.make();
    auto started = start_here();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message,
              format("Could not open {}: {}. {}", lock.string(), c.reason, remedy));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(lock)));
  }
}

TEST_F(StartupFixture, ClearsAwayUnfinishedReceivesWhoseWindowPassed) {
  // Two jobs that never finished, each with partial data in the receiving folder: one last
  // changed 31 days ago, one yesterday.
  const std::filesystem::path journals = dir.mkdir("data/transfer-checkpoints");
  const std::filesystem::path inbox = dir.mkdir("Received");
  for (const std::string name : {"old", "recent"}) {
    transfer::ReceiveCheckpoint checkpoint{name, "peer", "Photos", 1, 4, inbox.string(), {}, {},
                                           {}, false};
    transfer::ReceiveCheckpointEntry half;
    half.final_path = (inbox / name).string();
    half.temporary_path = (inbox / (".keelwaycourier-" + name + ".part")).string();
    half.size = 4;
    checkpoint.entries[name] = half;
    dir.write("Received/.keelwaycourier-" + name + ".part", "ha");
    transfer::CheckpointJournal journal(journals / (name + ".json"));
    ASSERT_TRUE(journal.rewrite(checkpoint).ok());
    const timespec when{state::now_unix() - (name == "old" ? 31 : 1) * 86'400, 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, journal.path().c_str(), times, 0), 0);
  }

  auto started = start_here();
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_FALSE(dir.exists("data/transfer-checkpoints/old.json"));
  EXPECT_FALSE(dir.exists("Received/.keelwaycourier-old.part"));
  EXPECT_TRUE(dir.exists("data/transfer-checkpoints/recent.json"));
  EXPECT_TRUE(dir.exists("Received/.keelwaycourier-recent.part"));
}

}  // namespace
}  // namespace halcyonbay::lib
