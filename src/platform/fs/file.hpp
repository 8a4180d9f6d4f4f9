#pragma once

// An owned file descriptor with the few operations the system needs, each retried when a signal
// interrupts it and each reporting the system's own error.

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/fs/error.hpp"
#include "platform/fs/metadata.hpp"

namespace halcyonbay::platform::fs {

// The permission bits of a file only this user may read: everything the application writes in
// its data folder. Received files keep the user's umask, like any download.
inline constexpr mode_t PRIVATE_FILE_MODE = 0600;

struct OpenOptions {
  bool read = false;
  bool write = false;
  bool create = false;      // create the file when it is missing
  bool create_new = false;  // create it, failing with EEXIST when the name exists (even as a link)
  bool truncate = false;
  bool append = false;
  bool nofollow = false;  // refuse a symbolic link as the last component (ELOOP)
  // The path must name a folder (ENOTDIR otherwise). Without it the path must name a regular
  // file: a folder fails with EISDIR and a pipe, socket or device with not_regular_file(), at
  // once (a pipe's open never waits for its other end).
  bool folder = false;
  // Reading leaves the file's access time as it was, where the file's owner may ask for that;
  // elsewhere the file is opened as usual. Spares a copy an inode write per file read.
  bool keep_access_time = false;
  mode_t mode = 0666;  // permission bits of a created file, before the process's umask
};

class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static FsResult<File> open(const std::filesystem::path& path, const OpenOptions& options);
  // A new file for writing with permission bits `mode` (before the umask); fails with EEXIST
  // when anything has the name already.
  static FsResult<File> create_new(const std::filesystem::path& path, mode_t mode = 0666);
  // An existing file for reading; fails with ELOOP when the path itself is a symbolic link.
  static FsResult<File> open_read_nofollow(const std::filesystem::path& path);
  // A folder for reading (to flush it or to list it); a symbolic link is refused (ENOTDIR, as
  // the link itself is no folder).
  static FsResult<File> open_dir_nofollow(const std::filesystem::path& path);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Gives the descriptor up to the caller, who closes it.
  int release();

  // Reads up to `size` bytes at the current position; 0 means the end of the file.
  FsResult<std::size_t> read(void* buffer, std::size_t size);
  // Reads up to `size` bytes at `offset`, leaving the position alone; 0 means the end.
  FsResult<std::size_t> read_at(void* buffer, std::size_t size, std::uint64_t offset);
  // Reads up to the buffers' total size at `offset` into the buffers in order (one system call),
  // leaving the position alone; 0 means the end.
  FsResult<std::size_t> read_vectored_at(std::span<const iovec> buffers, std::uint64_t offset);
  // Reads until the buffer is full or the file ends; returns how many bytes were read.
  FsResult<std::size_t> read_full(void* buffer, std::size_t size);
  // Reads from the current position to the end.
  FsResult<std::string> read_to_end();

  // Writes every byte, continuing after short writes.
  FsStatus write_all(const void* data, std::size_t size);
  FsStatus write_all(std::string_view data) { return write_all(data.data(), data.size()); }
  FsStatus write_all(std::span<const std::uint8_t> data) {
    return write_all(data.data(), data.size());
  }
  // Writes every byte at `offset`, leaving the position alone.
  FsStatus write_all_at(const void* data, std::size_t size, std::uint64_t offset);

  FsResult<std::uint64_t> seek(std::uint64_t offset);
  FsStatus set_len(std::uint64_t size);
  // Forces the file's data and metadata to stable storage.
  FsStatus sync();
  FsResult<Metadata> metadata() const;

  // Closes now and reports what close said (some file systems report write errors only here).
  FsStatus close();

 private:
  int fd_ = -1;
};

// openat(2) of `name` in the folder open at `parent`, close-on-exec and never becoming the
// controlling terminal, retried when interrupted: a descriptor, or -1 with errno set.
int open_at(int parent, const char* name, int flags);

// Forces a descriptor's data and metadata to stable storage, retried when interrupted.
FsStatus sync_fd(int fd);
// Forces a folder's entries to stable storage, so that a rename or link in it survives a crash. A
// file system that cannot flush folders (EINVAL) counts as done: nothing more can be had there.
FsStatus sync_folder(const std::filesystem::path& path);

// The whole content of a small file, following links.
FsResult<std::string> read_file(const std::filesystem::path& path);

}  // namespace halcyonbay::platform::fs
