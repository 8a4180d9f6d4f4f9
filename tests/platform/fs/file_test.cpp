#include "platform/fs/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/result.hpp"
#include "support/temp_dir.hpp"

namespace halcyonbay::platform::fs {
namespace {

using test_support::TempDir;

TEST(FsError, ReadsLikeTheSystemAndPassesThroughAPlainResult) {
  EXPECT_EQ(os_error(ENOENT).message, "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(EEXIST).message, "File exists (os error 17)");

  auto propagate = [](const std::filesystem::path& p) -> Status {
    HB_TRY(sync_folder(p));
    return {};
  };
  EXPECT_EQ(propagate("/no/such/folder").error().message, "No such file or directory (os error 2)");
}

TEST(CreateNew, WritesANewFileWithTheUsualPermissions) {
  TempDir dir;
  mode_t old_mask = ::umask(022);
  auto file = File::create_new(dir / "a.part");
  ::umask(old_mask);
  ASSERT_TRUE(file.ok()) << file.error().message;

  std::string big(3 * 1024 * 1024 + 7, 'x');
  ASSERT_TRUE(file->write_all("head:").ok());
  ASSERT_TRUE(file->write_all(big).ok());
  ASSERT_TRUE(file->sync().ok());
  ASSERT_TRUE(file->close().ok());
  EXPECT_FALSE(file->is_open());

  EXPECT_EQ(dir.read("a.part"), "head:" + big);
  auto meta = metadata(dir / "a.part");
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta->mode & 0777, 0644u);
}

TEST(CreateNew, RefusesAnyExistingName) {
  TempDir dir;
  dir.write("a.txt", "precious");
  dir.symlink("nowhere", "dangling");
  dir.mkdir("folder");

  for (const char* name : {"a.txt", "dangling", "folder"}) {
    SCOPED_TRACE(name);
    auto file = File::create_new(dir / name);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().code, EEXIST);
  }
  EXPECT_EQ(dir.read("a.txt"), "precious");
  EXPECT_FALSE(dir.exists("nowhere"));  // the dangling link's target was not created either
}

TEST(OpenNoFollow, RefusesALinkAsTheLastComponent) {
  TempDir dir;
  dir.write("a.txt", "data");
  dir.symlink("a.txt", "file-link");
  dir.mkdir("sub");
  dir.symlink("sub", "folder-link");

  auto plain = File::open_read_nofollow(dir / "a.txt");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain->read_to_end(), "data");

  EXPECT_EQ(File::open_read_nofollow(dir / "file-link").error().code, ELOOP);
  // The link itself is not a folder, so Linux answers ENOTDIR rather than ELOOP.
  EXPECT_EQ(File::open_dir_nofollow(dir / "folder-link").error().code, ENOTDIR);
  EXPECT_EQ(File::open_dir_nofollow(dir / "a.txt").error().code, ENOTDIR);
  EXPECT_TRUE(File::open_dir_nofollow(dir / "sub").ok());
  EXPECT_TRUE(File::open_read_nofollow(dir / "missing").error().not_found());
}

TEST(File, ReadsAndWritesAtOffsets) {
  TempDir dir;
  auto file = File::open(dir / "data", {.read = true, .write = true, .create = true});
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->write_all("0123456789").ok());
  ASSERT_TRUE(file->write_all_at("ab", 2, 4).ok());

  char buffer[16] = {};
  auto n = file->read_at(buffer, 6, 2);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buffer, *n), "23ab67");

  ASSERT_TRUE(file->set_len(5).ok());
  ASSERT_TRUE(file->seek(0).ok());
  auto full = file->read_full(buffer, sizeof buffer);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(std::string(buffer, *full), "0123a");
  EXPECT_EQ(*file->read(buffer, sizeof buffer), 0u);  // at the end
  EXPECT_EQ(*file->read_at(buffer, sizeof buffer, 100), 0u);
  EXPECT_EQ(file->metadata()->size, 5u);
}

// A copy reads every file of a selection; asking to keep access times spares an inode write per
// file. The file's atime is set older than its mtime, which any read would otherwise refresh.
TEST(File, ReadingCanLeaveTheAccessTimeAlone) {
  TempDir dir;
  const auto path = dir / "source";
  ASSERT_TRUE(File::create_new(path)->write_all("some bytes").ok());
  auto read_with = [&](OpenOptions options) {
    const timespec times[2] = {{1'000, 0}, {2'000, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    char buffer[16];
    auto file = File::open(path, options);
    EXPECT_TRUE(file.ok() && file->read(buffer, sizeof buffer).ok());
    struct stat after {};
    EXPECT_EQ(::stat(path.c_str(), &after), 0);
    return after.st_atim.tv_sec;
  };
  if (read_with({.read = true}) == 1'000) GTEST_SKIP() << "this file system keeps no access times";
  EXPECT_EQ(read_with({.read = true, .keep_access_time = true}), 1'000);
}

TEST(File, MovesOwnershipOfTheDescriptor) {
  TempDir dir;
  auto opened = File::create_new(dir / "a");
  ASSERT_TRUE(opened.ok());
  File first = std::move(*opened);
  int fd = first.fd();
  File second = std::move(first);
  EXPECT_FALSE(first.is_open());
  EXPECT_EQ(second.fd(), fd);
  second = File();
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed by the assignment
}

TEST(Sync, FlushesFilesAndFolders) {
  TempDir dir;
  dir.write("sub/a.txt", "data");
  EXPECT_TRUE(sync_folder(dir.path()).ok());
  EXPECT_TRUE(sync_folder(dir / "sub").ok());
  EXPECT_TRUE(sync_folder("/dev/shm").ok() || ::access("/dev/shm", F_OK) != 0);
  auto file = File::open(dir / "sub/a.txt", {.read = true});
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(file->sync().ok());

  EXPECT_TRUE(sync_folder(dir / "missing").error().not_found());
  EXPECT_EQ(sync_folder(dir / "sub/a.txt").error().code, ENOTDIR);
}

TEST(ReadFile, ReadsAWholeFile) {
  TempDir dir;
  std::string content("line\0with nul\n", 14);
  dir.write("a.json", content);
  EXPECT_EQ(*read_file(dir / "a.json"), content);
  EXPECT_EQ(*read_file(dir.write("empty", "")), "");
  EXPECT_TRUE(read_file(dir / "missing").error().not_found());
  EXPECT_EQ(read_file(dir.path()).error().code, EISDIR);
}

// Nothing the system opens by name may be anything but a regular file: a pipe would hold its
// open (or its first read) for ever, waiting for a writer, and a device or socket is no file of
// this system's. Each is refused at once, however the file is opened.
TEST(File, OpensOnlyRegularFilesAndNeverWaitsForAPipe) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "socket").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  dir.mkdir("folder");
  dir.write("file", "data");

  const struct {
    const char* name;
    OpenOptions options;
  } ways[] = {
      {"read", {.read = true}},
      {"write", {.write = true}},
      {"read and write", {.read = true, .write = true}},
      {"create", {.write = true, .create = true, .truncate = true}},
      {"append", {.write = true, .create = true, .append = true}},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    for (const std::filesystem::path& other :
         {dir / "pipe", dir / "socket", std::filesystem::path("/dev/null")}) {
      auto opened = File::open(other, way.options);
      ASSERT_FALSE(opened) << other;
      EXPECT_EQ(opened.error().message, not_regular_file().message) << other;
    }
    auto folder = File::open(dir / "folder", way.options);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, EISDIR);

    // A regular file opens as before, its reads and writes blocking as usual.
    auto file = File::open(dir / "file", way.options);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_NONBLOCK, 0);
  }
  EXPECT_EQ(read_file(dir / "pipe").error().message, "Not a regular file");
  ::close(listener);
}

TEST(ReadFile, ReadsPastWhatTheLengthAnnounces) {
  TempDir dir;
  // Lengths around the first buffer and its doubling, and a file of several megabytes.
  for (std::size_t size : {std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
                           std::size_t{8193}, std::size_t{3} << 20}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
      content[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(*read_file(dir.write("sized", content)), content) << size;
  }
  // A kernel file reports a length of zero and still has content.
  auto status = read_file("/proc/self/status");
  ASSERT_TRUE(status.ok());
  EXPECT_NE(status->find("Name:"), std::string::npos);
  EXPECT_EQ(status->back(), '\n');
}

}  // namespace
}  // namespace halcyonbay::platform::fs
