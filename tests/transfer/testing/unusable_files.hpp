#pragma once

// Things that can stand where the receiver expects a file of its own and cannot be opened as one:
// a file it may not read, a folder, a pipe, a socket, a link to a device. Reading a pipe waits
// for ever and reading the device never ends, so the receiver must never try.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace halcyonbay::transfer::testing {

enum class Unusable { no_permission, folder, fifo, socket, link_to_device };

inline constexpr Unusable UNUSABLE_KINDS[] = {Unusable::no_permission, Unusable::folder,
                                              Unusable::fifo, Unusable::socket,
                                              Unusable::link_to_device};

inline const char* name_of(Unusable kind) {
  switch (kind) {
    case Unusable::no_permission:
      return "a file without permission";
    case Unusable::folder:
      return "a folder";
    case Unusable::fifo:
      return "a pipe";
    case Unusable::socket:
      return "a socket";
    case Unusable::link_to_device:
      return "a link to /dev/zero";
  }
  return "?";
}

// Replaces whatever is at `path` with `kind`; a file without permission holds `content`, a folder
// a file of its own.
inline void put_unusable(const std::filesystem::path& path, Unusable kind,
                         const std::string& content = "") {
  std::filesystem::remove_all(path);
  switch (kind) {
    case Unusable::no_permission:
      std::ofstream(path, std::ios::binary) << content;
      std::filesystem::permissions(path, std::filesystem::perms::none);
      break;
    case Unusable::folder:
      std::filesystem::create_directory(path);
      std::ofstream(path / "inside", std::ios::binary) << "kept";
      break;
    case Unusable::fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
      break;
    case Unusable::socket: {
      // A socket's name is short; its folder is named through a descriptor of its own.
      const int folder = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(folder, 0) << path;
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof(address.sun_path), "/proc/self/fd/%d/%s", folder,
                    path.filename().c_str());
      const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int bound =
          ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
      const int error = errno;
      ::close(listener);
      ::close(folder);
      ASSERT_EQ(bound, 0) << path << ": " << std::strerror(error);
      break;
    }
    case Unusable::link_to_device:
      std::filesystem::create_symlink("/dev/zero", path);
      break;
  }
}

// Whether `path` itself (a link is not followed) holds `kind`.
inline bool holds(const std::filesystem::path& path, Unusable kind) {
  std::error_code ignored;
  const auto status = std::filesystem::symlink_status(path, ignored);
  switch (kind) {
    case Unusable::no_permission:
      return status.type() == std::filesystem::file_type::regular &&
             status.permissions() == std::filesystem::perms::none;
    case Unusable::folder:
      return status.type() == std::filesystem::file_type::directory &&
             std::filesystem::exists(path / "inside");
    case Unusable::fifo:
      return status.type() == std::filesystem::file_type::fifo;
    case Unusable::socket:
      return status.type() == std::filesystem::file_type::socket;
    case Unusable::link_to_device:
      return status.type() == std::filesystem::file_type::symlink;
  }
  return false;
}

}  // namespace halcyonbay::transfer::testing
