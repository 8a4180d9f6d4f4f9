#include "platform/fs/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>

namespace halcyonbay::platform::fs {
namespace {

// Linux moves at most this much in one read or write call.
constexpr std::size_t kMaxIo = 0x7ffff000;

FsResult<off_t> to_offset(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return os_error(EOVERFLOW);
  }
  return static_cast<off_t>(offset);
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

int File::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

FsResult<File> File::open(const std::filesystem::path& path, const OpenOptions& options) {
  auto c = detail::c_path(path);
  if (!c) return c.take_error();
  int flags = O_CLOEXEC;
  if (options.read && options.write) {
    flags |= O_RDWR;
  } else if (options.write) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  if (options.create_new) {
    flags |= O_CREAT | O_EXCL;
  } else if (options.create) {
    flags |= O_CREAT;
  }
  if (options.truncate) flags |= O_TRUNC;
  if (options.append) flags |= O_APPEND;
  if (options.nofollow) flags |= O_NOFOLLOW;
  if (options.folder) flags |= O_DIRECTORY;
  if (options.keep_access_time) flags |= O_NOATIME;
  // A name can hold a pipe, whose open waits for its other end for ever, or a device: without
  // waiting, the open descriptor tells what it is. A file this open creates is regular already.
  const bool check_regular = !options.folder && !options.create_new;
  if (check_regular) flags |= O_NONBLOCK;
  for (;;) {
    int fd = ::open(*c, flags, options.mode);
    if (fd < 0) {
      // Only the file's owner (or a privileged process) may keep its access time.
      if (errno == EPERM && (flags & O_NOATIME)) {
        flags &= ~O_NOATIME;
        continue;
      }
      if (errno == EINTR) continue;
      // A pipe opened for writing without a reader, or a device without its hardware.
      if (errno == ENXIO && check_regular) return not_regular_file();
      return last_error();
    }
    File file(fd);
    if (!check_regular) return file;
    auto meta = file.metadata();
    if (!meta) return meta.take_error();
    if (meta->is_folder()) return os_error(EISDIR);
    if (!meta->is_file()) return not_regular_file();
    // Reads and writes of this file then block as usual.
    if (::fcntl(fd, F_SETFL, flags & (O_APPEND | O_NOATIME)) != 0) return last_error();
    return file;
  }
}

FsResult<File> File::create_new(const std::filesystem::path& path, mode_t mode) {
  return open(path, {.write = true, .create_new = true, .mode = mode});
}

FsResult<File> File::open_read_nofollow(const std::filesystem::path& path) {
  return open(path, {.read = true, .nofollow = true});
}

FsResult<File> File::open_dir_nofollow(const std::filesystem::path& path) {
  return open(path, {.read = true, .nofollow = true, .folder = true});
}

FsResult<std::size_t> File::read(void* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, std::min(size, kMaxIo));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

FsResult<std::size_t> File::read_at(void* buffer, std::size_t size, std::uint64_t offset) {
  auto at = to_offset(offset);
  if (!at) return at.take_error();
  for (;;) {
    ssize_t n = ::pread(fd_, buffer, std::min(size, kMaxIo), *at);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

FsResult<std::size_t> File::read_vectored_at(std::span<const iovec> buffers, std::uint64_t offset) {
  auto at = to_offset(offset);
  if (!at) return at.take_error();
  const int count = static_cast<int>(std::min<std::size_t>(buffers.size(), IOV_MAX));
  for (;;) {
    ssize_t n = ::preadv(fd_, buffers.data(), count, *at);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

FsResult<std::size_t> File::read_full(void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    auto n = read(bytes + done, size - done);
    if (!n) return n.take_error();
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

FsResult<std::string> File::read_to_end() {
  // A regular file's length sizes the string at once (one byte more, so the end shows without
  // regrowing): the whole file then comes in a single read, straight into place. The string still
  // grows for whatever the length did not announce (a file that grew meanwhile).
  std::size_t expected = 0;
  if (auto meta = metadata(); meta && meta->is_file()) expected = meta->size;
  std::string out(std::max<std::size_t>(expected + 1, 4096), '\0');
  std::size_t done = 0;
  for (;;) {
    if (done == out.size()) out.resize(out.size() * 2);
    auto n = read(out.data() + done, out.size() - done);
    if (!n) return n.take_error();
    if (*n == 0) break;
    done += *n;
  }
  out.resize(done);
  return out;
}

FsStatus File::write_all(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_, bytes, std::min(size, kMaxIo));
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A regular file never accepts zero bytes of a non-empty write except when it is full.
    if (n == 0) return os_error(ENOSPC);
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

FsStatus File::write_all_at(const void* data, std::size_t size, std::uint64_t offset) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    auto at = to_offset(offset);
    if (!at) return at.take_error();
    ssize_t n = ::pwrite(fd_, bytes, std::min(size, kMaxIo), *at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return os_error(ENOSPC);
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

FsResult<std::uint64_t> File::seek(std::uint64_t offset) {
  auto at = to_offset(offset);
  if (!at) return at.take_error();
  off_t now = ::lseek(fd_, *at, SEEK_SET);
  if (now < 0) return last_error();
  return static_cast<std::uint64_t>(now);
}

FsStatus File::set_len(std::uint64_t size) {
  auto length = to_offset(size);
  if (!length) return length.take_error();
  for (;;) {
    if (::ftruncate(fd_, *length) == 0) return {};
    if (errno != EINTR) return last_error();
  }
}

FsStatus File::sync() {
  return sync_fd(fd_);
}

FsResult<Metadata> File::metadata() const {
  return metadata_of(fd_);
}

FsStatus File::close() {
  int fd = release();
  if (fd < 0) return {};
  // Linux releases the descriptor even when close fails, so it is never retried.
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

int open_at(int parent, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(parent, name, flags | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

FsStatus sync_fd(int fd) {
  for (;;) {
    if (::fsync(fd) == 0) return {};
    if (errno != EINTR) return last_error();
  }
}

FsStatus sync_folder(const std::filesystem::path& path) {
  auto folder = File::open(path, {.read = true, .folder = true});
  if (!folder) return folder.take_error();
  auto synced = folder->sync();
  if (!synced && synced.error().code == EINVAL) return {};
  return synced;
}

FsResult<std::string> read_file(const std::filesystem::path& path) {
  auto file = File::open(path, {.read = true});
  if (!file) return file.take_error();
  return file->read_to_end();
}

}  // namespace halcyonbay::platform::fs
