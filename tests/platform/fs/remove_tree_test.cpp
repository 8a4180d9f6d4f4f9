#include "platform/fs/remove_tree.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace halcyonbay::platform::fs {
namespace {

using test_support::TempDir;
namespace stdfs = std::filesystem;

// What lies outside the tree and must come through its removal untouched.
void write_outside(const TempDir& dir) {
  dir.write("outside/keep.txt", "precious");
  dir.write("outside/folder/inner.txt", "precious too");
}

void expect_outside_untouched(const TempDir& dir) {
  EXPECT_EQ(dir.read("outside/keep.txt"), "precious");
  EXPECT_EQ(dir.read("outside/folder/inner.txt"), "precious too");
}

// Every kind of entry goes, a link at any depth as the link itself, never what it leads to.
TEST(RemoveTree, RemovesEveryKindAndEachLinkAsALinkAtAnyDepth) {
  TempDir dir;
  write_outside(dir);
  dir.write("tree/a.txt", "a");
  dir.write("tree/sub/deep/more/c.txt", "c");
  dir.mkdir("tree/empty");
  dir.symlink(dir / "outside/folder", "tree/to-folder");
  dir.symlink(dir / "outside/keep.txt", "tree/sub/to-file");
  dir.symlink(dir / "outside/folder", "tree/sub/deep/more/to-folder");
  dir.symlink(dir / "outside", "tree/sub/deep/more/even/deeper/to-outside");
  dir.symlink("nowhere", "tree/sub/deep/dangling");
  ASSERT_EQ(::mkfifo((dir / "tree/sub/pipe").c_str(), 0600), 0);

  ASSERT_TRUE(remove_tree(dir / "tree").ok());

  EXPECT_FALSE(dir.exists("tree"));
  expect_outside_untouched(dir);
}

TEST(RemoveTree, RemovesWhatANameHoldsAndCountsNothingThereAsDone) {
  TempDir dir;
  write_outside(dir);
  dir.write("file.txt", "x");
  dir.symlink(dir / "outside/folder", "link-to-folder");
  dir.symlink(dir / "outside/keep.txt", "link-to-file");
  dir.write("spelled/as/a/folder.txt", "x");
  const std::vector<std::string> names = {"file.txt", "link-to-folder", "link-to-file",
                                          "spelled/", "missing",        "no/such/folder"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    auto removed = remove_tree(dir / name);
    EXPECT_TRUE(removed.ok()) << removed.error().message;
    EXPECT_FALSE(dir.exists(name));
  }
  expect_outside_untouched(dir);
}

// A folder of the tree is swapped for a link to a folder outside it, either after its holder
// was listed (before it is opened) or after its own entries were listed (before they are
// removed): the walk stays in the tree, and the link goes as a link.
TEST(RemoveTree, AFolderSwappedForALinkMidWalkNeverLeadsOutOfTheTree) {
  for (const std::string when : {"tree", "tree/sub"}) {
    SCOPED_TRACE("swapped once " + when + " was listed");
    TempDir dir;
    dir.write("outside/x", "precious");
    dir.write("outside/y", "precious too");
    dir.write("tree/sub/x", "x");
    dir.write("tree/sub/y", "y");
    bool swapped = false;
    auto swap = [&](const stdfs::path& folder) {
      if (folder != dir / when || swapped) return;
      swapped = true;
      stdfs::rename(dir / "tree/sub", dir / "moved");
      stdfs::create_directory_symlink(dir / "outside", dir / "tree/sub");
    };

    auto removed = detail::remove_tree(dir / "tree", swap);

    EXPECT_TRUE(swapped);
    EXPECT_TRUE(removed.ok()) << removed.error().message;
    EXPECT_FALSE(dir.exists("tree"));
    EXPECT_EQ(dir.read("outside/x"), "precious");
    EXPECT_EQ(dir.read("outside/y"), "precious too");
  }
}

// The highest descriptor this process holds open.
int highest_open_descriptor() {
  int highest = 0;
  for (const auto& entry : stdfs::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  return highest;
}

// Holds this process to descriptors below `limit` until it goes.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    set_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
};

// A tree far deeper than the descriptors the process may open goes whole: the walk holds a few at
// any depth, so it neither fails for want of them nor leaves the process short while it runs.
TEST(RemoveTree, RemovesATreeDeeperThanTheDescriptorsTheProcessMayOpen) {
  TempDir dir;
  write_outside(dir);
  constexpr int kDepth = 300;
  stdfs::path deepest = "tree";
  for (int i = 0; i < kDepth; ++i) {
    deepest /= "d";
    if (i % 50 == 0) dir.write(deepest / "on-the-way.txt", "x");
  }
  dir.write(deepest / "last.txt", "x");
  dir.symlink(dir / "outside/folder", deepest / "to-outside");
  // A dozen descriptors beyond those the process holds now.
  const int spare = 12;
  const int limit = highest_open_descriptor() + 1 + spare;
  ASSERT_LT(limit, kDepth);

  FsStatus removed;
  {
    DescriptorLimit lowered(static_cast<rlim_t>(limit));
    ASSERT_TRUE(lowered.set());
    removed = remove_tree(dir / "tree");
  }

  EXPECT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_FALSE(dir.exists("tree"));
  expect_outside_untouched(dir);
}

// While the walk is in tree/a/b/c, a folder of it is moved elsewhere, and a link or another folder
// takes its name: either the folder in hand, whose ".." is then a folder outside the tree that
// holds the same names the walk removes next, or the folder above it. The walk never goes on
// there: it stops, names the folder that moved, and nothing outside the tree goes.
TEST(RemoveTree, AFolderMovedOutWhileTheWalkReturnsUpThroughItEndsTheWalkThere) {
  struct Case {
    std::string name;
    std::string moved;  // below "tree"
    bool link;          // a link takes its name, else another folder
  };
  const std::vector<Case> cases = {
      {"the folder in hand, a link in its place", "a/b/c", true},
      {"the folder in hand, another folder in its place", "a/b/c", false},
      {"the folder above, a link in its place", "a/b", true},
      {"the folder above, another folder in its place", "a/b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_outside(dir);
    // Where the moved folder lands: its ".." from then on, holding the names the walk would
    // remove next on its way up.
    dir.write("elsewhere/c", "precious");
    dir.write("elsewhere/b", "precious");
    dir.write("tree/a/b/c/file.txt", "x");
    bool moved = false;
    auto move = [&](const stdfs::path& folder) {
      if (folder != dir / "tree/a/b/c" || moved) return;
      moved = true;
      stdfs::rename(dir / "tree" / c.moved, dir / "elsewhere/moved");
      if (c.link) {
        stdfs::create_directory_symlink(dir / "outside", dir / "tree" / c.moved);
      } else {
        dir.write(stdfs::path("tree") / c.moved / "placed.txt", "precious");
      }
    };

    auto removed = detail::remove_tree(dir / "tree", move);

    EXPECT_TRUE(moved);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().message,
              (dir / "tree" / c.moved).string() + " was moved while it was being removed");
    for (const stdfs::path kept : {"elsewhere/c", "elsewhere/b"})
      EXPECT_TRUE(dir.exists(kept) && dir.read(kept) == "precious") << kept;
    if (!c.link) {
      EXPECT_EQ(dir.read(stdfs::path("tree") / c.moved / "placed.txt"), "precious");
    }
    expect_outside_untouched(dir);
  }
}

// The sentence a walk ends with when it meets another filesystem mounted on `folder`.
std::string left_mounted(const stdfs::path& folder) {
  return folder.string() +
         " was left as it is: another filesystem is mounted on it, and nothing on it is removed";
}

// The walk is told that tree/a/m (known by its inode) is on another mount, as a bind mount of a
// folder of the same filesystem would be: it never enters it, and says so naming it.
TEST(RemoveTree, NeverEntersAFolderOnAnotherMountAndNamesIt) {
  TempDir dir;
  write_outside(dir);
  dir.write("tree/a/m/kept.txt", "precious");
  dir.write("tree/a/m/sub/kept.txt", "precious too");
  struct stat mounted {};
  ASSERT_EQ(::stat((dir / "tree/a/m").c_str(), &mounted), 0);
  auto mount_of = [&](int folder) {
    auto mount = detail::mount_of(folder);
    struct stat status {};
    if (mount && mount->has_value() && ::fstat(folder, &status) == 0 &&
        status.st_ino == mounted.st_ino && status.st_dev == mounted.st_dev)
      *mount = mount->value() + 1;
    return mount;
  };

  auto removed = detail::remove_tree(dir / "tree", {}, mount_of);

  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().code, EXDEV);
  EXPECT_EQ(removed.error().message, left_mounted(dir / "tree/a/m"));
  EXPECT_EQ(dir.read("tree/a/m/kept.txt"), "precious");
  EXPECT_EQ(dir.read("tree/a/m/sub/kept.txt"), "precious too");
  expect_outside_untouched(dir);
}

// statx as a kernel before 5.8 answers: without the mount's id.
int statx_without_mount_id(int folder, const char* name, int flags, unsigned int mask,
                           struct statx* out) {
  const int done = ::statx(folder, name, flags, mask, out);
  out->stx_mask &= ~STATX_MNT_ID;
  out->stx_mnt_id = 0;
  return done;
}

// How a child process meets a mount inside the tree.
struct MountedInTheTree {
  std::string name;
  bool bind;           // a folder outside bound into the tree, else a fresh tmpfs
  bool statx_tells;    // statx gives the mount's id, as it does from Linux 5.8 on
  bool proc = true;    // /proc is there to tell it otherwise
};

// A real mount inside the tree, made in a child process's own mount namespace so that nothing
// outside the test sees it: a bind mount of a folder outside the tree (the same filesystem) or a
// fresh tmpfs, with /proc hidden under an empty tmpfs where the case says. The child removes the
// tree and writes what came of it to `outcome`; it ends with 2 where it cannot make the mounts.
int remove_tree_over_a_mount(const TempDir& dir, const MountedInTheTree& c,
                             const stdfs::path& outcome) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    const stdfs::path point = dir / "tree/a/m";
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ::_exit(2);
    const int made = c.bind ? ::mount((dir / "outside").c_str(), point.c_str(), nullptr,
                                      MS_BIND, nullptr)
                            : ::mount("tmpfs", point.c_str(), "tmpfs", 0, nullptr);
    if (made != 0) ::_exit(2);
    if (!c.proc && ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0) ::_exit(2);
    if (!c.bind) dir.write("tree/a/m/kept.txt", "precious");
    auto removed = detail::remove_tree(dir / "tree", {}, [&](int folder) {
      return c.statx_tells ? detail::mount_of(folder)
                           : detail::mount_of(folder, statx_without_mount_id);
    });
    std::string written = removed.ok() ? "removed" : removed.error().message;
    if (!c.bind) {
      written += "\n";
      written += dir.exists("tree/a/m/kept.txt") ? dir.read("tree/a/m/kept.txt") : "gone";
    }
    dir.write(outcome, written);
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Whether or not statx tells a folder's mount, the walk never enters another filesystem; where
// nothing tells it, the walk enters no folder at all.
TEST(RemoveTree, AFilesystemMountedInTheTreeIsLeftWhole) {
  const std::vector<MountedInTheTree> cases = {
      {"a folder outside bound into the tree", true, true},
      {"a tmpfs mounted in the tree", false, true},
      {"a bound folder where statx does not tell the mount", true, false},
      {"a tmpfs where statx does not tell the mount", false, false},
      {"a bound folder where neither statx nor /proc tells the mount", true, false, false},
  };
  for (const MountedInTheTree& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_outside(dir);
    dir.write("tree/a/before.txt", "x");
    dir.mkdir("tree/a/m");
    dir.write("tree/z.txt", "x");

    const int ended = remove_tree_over_a_mount(dir, c, "outcome.txt");

    if (ended == 2) GTEST_SKIP() << "this process may not make a mount namespace or mount there";
    ASSERT_EQ(ended, 0);
    const std::string expected =
        c.proc ? left_mounted(dir / "tree/a/m")
               : (dir / "tree/a").string() +
                     " was left as it is: the system does not tell which filesystem it is on, "
                     "and nothing on it is removed";
    EXPECT_EQ(dir.read("outcome.txt"), c.bind ? expected : expected + "\nprecious");
    if (!c.proc) {
      EXPECT_TRUE(dir.exists("tree/a/before.txt"));
    }
    expect_outside_untouched(dir);
  }
}

}  // namespace
}  // namespace halcyonbay::platform::fs
