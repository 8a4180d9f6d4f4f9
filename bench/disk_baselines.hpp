#pragma once

// What the disk itself allows, for benchmarks that print their figures beside it: files written
// for a benchmark to read, and the bare loop that bounds crash-safe small files.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace halcyonbay::bench {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "benchmark: %s\n", what.c_str());
  std::exit(1);
}

// Writes `size` bytes of a pattern that differs by `seed`.
inline void write_file(const std::filesystem::path& path, std::uint64_t size, std::uint8_t seed) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die("cannot create " + path.string());
  std::vector<std::uint8_t> block(std::min<std::uint64_t>(size, 4 << 20));
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = std::uint8_t((i * 131 + seed) ^ (i >> 9));
  while (size > 0) {
    auto n = std::min<std::uint64_t>(size, block.size());
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) die("write failed");
    size -= n;
  }
  ::close(fd);
}

// The disk's own bound for crash-safe small files: per file a new temporary written and synced,
// renamed into place, and the folder synced. Returns the seconds it took.
inline double bare_commit_loop(const std::filesystem::path& folder, int count, std::size_t size) {
  std::filesystem::create_directories(folder);
  std::vector<std::uint8_t> data(size, 7);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    const std::string number = std::to_string(i);
    auto temporary = folder / ".tmp-";
    temporary += number;
    auto final = folder / "f";
    final += number;
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || ::write(fd, data.data(), size) != static_cast<ssize_t>(size) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), final.c_str()) != 0 ||
        ::fsync(dir) != 0)
      die("bare commit loop failed");
  }
  double elapsed = seconds_since(start);
  ::close(dir);
  return elapsed;
}

// A fresh folder of the benchmark's own inside `base`; the caller removes it.
inline std::filesystem::path scratch_folder(const std::filesystem::path& base) {
  std::string pattern = (base / "halcyonbay-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) die("cannot make a folder in " + base.string());
  return pattern;
}

inline void run_shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) die("failed: " + command);
}

inline std::string quoted(const std::filesystem::path& path) {
  std::string out = "'";
  out += path.string();
  out += '\'';
  return out;
}

}  // namespace halcyonbay::bench
