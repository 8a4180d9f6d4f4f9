/*
 * Builds folders of reproducible test files and compares a received copy with its original.
 * tree_difference() first compares the sorted listings, which catches missing, extra and wrongly
 * sized entries, and reads file contents only when these agree.
 */
#include "file_trees.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>

namespace halcyonbay::window_testing {

namespace fs = std::filesystem;

void write_tree(const fs::path& root, const std::vector<TestFile>& files) {
  for (const TestFile& file : files) {
    const fs::path path = root / fs::u8path(file.relative);
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The seed depends on name and size, so equal-sized files with different names normally differ
    // and a mix-up shows. std::hash promises equal results only within one run of the program.
    std::mt19937_64 bytes(std::hash<std::string>{}(file.relative) ^ file.size);
    std::vector<char> block(1 << 16);
    for (std::uint64_t left = file.size; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      // Random words of 8 bytes fill the block, the last one cut to fit: a file of 65541 bytes
      // takes a full block of 65536, then 5 bytes of one word. An empty file skips the loop but is
      // still created.
      for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t word = bytes();
        std::copy_n(reinterpret_cast<const char*>(&word), std::min<std::size_t>(8, n - i),
                    block.data() + i);
      }
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    if (!out) throw std::runtime_error("could not write " + path.string());
  }
}

std::vector<std::string> tree_listing(const fs::path& root) {
  std::vector<std::string> listing;
  if (!fs::is_directory(root)) return listing;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory())
      listing.push_back(relative + "/");
    else
      listing.push_back(relative + " (" + std::to_string(entry.file_size()) + ")");
  }
  std::sort(listing.begin(), listing.end());
  return listing;
}

namespace {

// Reads both files in blocks of 65536 bytes until both reads return nothing: files of 65546 bytes
// compare 65536, then 10, then 0.
bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream left(a, std::ios::binary);
  std::ifstream right(b, std::ios::binary);
  std::vector<char> one(1 << 16);
  std::vector<char> two(1 << 16);
  for (;;) {
    left.read(one.data(), static_cast<std::streamsize>(one.size()));
    right.read(two.data(), static_cast<std::streamsize>(two.size()));
    if (left.gcount() != right.gcount()) return false;
    if (!std::equal(one.begin(), one.begin() + left.gcount(), two.begin())) return false;
    if (left.gcount() == 0) return true;
  }
}

}  // namespace

std::string tree_difference(const fs::path& original, const fs::path& copy) {
  const auto sent = tree_listing(original);
  const auto arrived = tree_listing(copy);
  if (sent != arrived) {
    std::string text = "the folders differ: sent";
    for (const auto& entry : sent)
      text += " [" + entry + "]";
    text += ", arrived";
    for (const auto& entry : arrived)
      text += " [" + entry + "]";
    return text;
  }
  // The listings agree here, so each file of the original has a counterpart of the same size in
  // the copy.
  for (const auto& entry : fs::recursive_directory_iterator(original)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), original);
    if (!same_bytes(entry.path(), copy / relative))
      return "the content of " + relative.generic_string() + " differs";
  }
  return "";
}

}  // namespace halcyonbay::window_testing
