// A local copy killed at random moments (SIGKILL, so nothing of it runs afterwards) never leaves a
// partial file under a final name and never changes a file that was in the destination before.
// Only complete, correct copies under final names and stray temporaries (a file's ".part", an
// write probe) may remain.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"
#include "transfer/testing/local_copy_fixture.hpp"

extern char** environ;

namespace halcyonbay::transfer {
namespace {

namespace stdfs = std::filesystem;
using testing::write_pattern;

struct Existing {
  std::string content;
  ino_t inode = 0;
};

class CrashFixture {
 public:
  CrashFixture() {
    write_pattern(work / "src/Tree/a.txt", 4096, 1);
    write_pattern(work / "src/Tree/b.bin", 3 * 1024 * 1024, 2);
    write_pattern(work / "src/Tree/sub/c.txt", 0, 3);
    write_pattern(work / "src/Tree/sub/d.bin", 12 * 1024 * 1024, 4);
    write_pattern(work / "src/Tree/sub/e f ü.txt", 100, 5);
    for (int i = 0; i < 24; ++i)
      write_pattern(work / ("src/Tree/many/f" + std::to_string(i) + ".txt"), 512 + i, 6);
    // What the destination held before: two names the copy also wants, and one of its own.
    work.write("dst/Tree/a.txt", "precious a");
    work.write("dst/Tree/sub/d.bin", "precious d");
    work.write("dst/keep.txt", "untouched");
    for (const char* name : {"Tree/a.txt", "Tree/sub/d.bin", "keep.txt"}) {
      struct stat info {};
      ::stat((work / "dst" / name).c_str(), &info);
      existing[name] = {test_support::file_content(work / "dst" / name), info.st_ino};
    }
  }

  pid_t spawn_copy() {
    std::vector<std::string> args = {HB_LOCAL_COPY_CRASH_HELPER, (work / "data").string(),
                                     (work / "dst").string(), (work / "src/Tree").string()};
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  }

  // Checks every file in the destination; returns how many final copies were found.
  int check_destination() {
    static const std::regex numbered(R"(^(.*) \(\d+\)(\.[^.]*)?$)");
    int copies = 0;
    for (const auto& entry : stdfs::recursive_directory_iterator(work / "dst")) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = stdfs::relative(entry.path(), work / "dst").string();
      const std::string name = entry.path().filename().string();
      if (auto it = existing.find(relative); it != existing.end()) {
        struct stat info {};
        ::stat(entry.path().c_str(), &info);
        EXPECT_EQ(info.st_ino, it->second.inode) << relative << " was replaced";
        EXPECT_EQ(test_support::file_content(entry.path()), it->second.content)
            << relative << " was changed";
        continue;
      }
      // Stray temporaries: a file's copy, or the one-byte probe of the destination's writability.
      if (name.starts_with(".keelwaycourier-") && name.ends_with(".part")) continue;
      if (name.starts_with(".keelwaycourier-write-check-")) {
        EXPECT_LE(entry.file_size(), 1u) << relative;
        continue;
      }
      std::smatch parts;
      std::string original = name;
      if (std::regex_match(name, parts, numbered)) original = parts[1].str() + parts[2].str();
      const stdfs::path source = work / "src" / stdfs::path(relative).parent_path() / original;
      EXPECT_TRUE(stdfs::exists(source)) << relative << " matches no source";
      EXPECT_EQ(test_support::file_content(entry.path()), test_support::file_content(source))
          << relative << " is not a complete copy";
      ++copies;
    }
    return copies;
  }

  test_support::TempDir work{"local-copy-crash"};
  std::map<std::string, Existing> existing;
};

TEST(LocalCopyCrash, KilledCopyLeavesOnlyCompleteFilesAndTemporaries) {
  CrashFixture fixture;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(0, 400);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int kills = 0;
  for (int round = 0; round < 16 && std::chrono::steady_clock::now() < deadline; ++round) {
    pid_t pid = fixture.spawn_copy();
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status))
      ++kills;
    else
      EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy failed on its own";
    fixture.check_destination();
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(kills, 0);

  // A last copy that runs to its end leaves a full, correct set beside everything else.
  pid_t pid = fixture.spawn_copy();
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GE(fixture.check_destination(), 29);
}

}  // namespace
}  // namespace halcyonbay::transfer
