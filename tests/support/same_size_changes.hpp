#pragma once

// The ways a file can change under a reader while keeping its size, each of which a reader that
// promises one stable version must notice: written in place; written in place with its
// modification time put back; replaced by another file under its name. Every change flips the
// first and the last byte, so that bytes read before and after it come from two versions.

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace halcyonbay::test_support {

namespace same_size_detail {

inline bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Waits until a change made now is stamped later than `file`'s last change, so that the change
// shows in its times also where the file system keeps coarse ones.
inline void wait_for_a_later_stamp(const std::filesystem::path& file) {
  struct stat before {};
  ::stat(file.c_str(), &before);
  const auto probe = file.parent_path() / ".stamp-probe";
  for (struct stat now{}; !later(now.st_ctim, before.st_ctim);) {
    std::ofstream(probe, std::ios::trunc) << 'x';
    ::stat(probe.c_str(), &now);
  }
  std::filesystem::remove(probe);
}

inline void flip_ends(std::fstream& file, std::uint64_t size) {
  for (std::uint64_t at : {std::uint64_t{0}, size - 1}) {
    file.seekg(static_cast<std::streamoff>(at));
    const char was = static_cast<char>(file.get());
    file.seekp(static_cast<std::streamoff>(at));
    file.put(static_cast<char>(was ^ 0x5a));
  }
}

}  // namespace same_size_detail

struct SameSizeChange {
  const char* name;
  void (*apply)(const std::filesystem::path&);
};

inline std::vector<SameSizeChange> same_size_changes() {
  using namespace same_size_detail;
  return {
      {"written in place",
       [](const std::filesystem::path& p) {
         wait_for_a_later_stamp(p);
         std::fstream file(p, std::ios::in | std::ios::out | std::ios::binary);
         flip_ends(file, std::filesystem::file_size(p));
       }},
      {"written in place, its modification time put back",
       [](const std::filesystem::path& p) {
         struct stat before {};
         ::stat(p.c_str(), &before);
         wait_for_a_later_stamp(p);
         {
           std::fstream file(p, std::ios::in | std::ios::out | std::ios::binary);
           flip_ends(file, std::filesystem::file_size(p));
         }
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ::utimensat(AT_FDCWD, p.c_str(), times, 0);
       }},
      {"replaced by another file under its name",
       [](const std::filesystem::path& p) {
         const auto other = p.parent_path() / (p.filename().string() + ".new");
         std::filesystem::copy_file(p, other);
         {
           std::fstream file(other, std::ios::in | std::ios::out | std::ios::binary);
           flip_ends(file, std::filesystem::file_size(other));
         }
         std::filesystem::rename(other, p);
       }},
  };
}

}  // namespace halcyonbay::test_support
