#pragma once

// Test files whose content never repeats: no two 8-byte words at different offsets are equal, so
// data written at a wrong offset never reads back right by chance.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace halcyonbay::test_support {

inline constexpr std::uint64_t kMiB = 1'048'576;

// Writes `size` bytes; a different `seed` gives different content.
inline void write_unique(const std::filesystem::path& path, std::uint64_t size,
                         std::uint64_t seed) {
  constexpr std::uint64_t kBlock = kMiB;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  // No larger than the file: a small file needs neither a mebibyte of memory nor its words.
  std::vector<std::uint64_t> block((std::min(size, kBlock) + 7) / 8);
  std::uint64_t word = 0;
  while (size > 0) {
    for (auto& value : block) {
      std::uint64_t z = (seed << 48) + word++ * 0x9e3779b97f4a7c15u;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
      value = z ^ (z >> 31);
    }
    const std::uint64_t n = std::min<std::uint64_t>(size, kBlock);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    size -= n;
  }
}

}  // namespace halcyonbay::test_support
