#pragma once

// The folders the two-desktop test sends, and the comparison of what arrived with what was sent.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halcyonbay::window_testing {

struct TestFile {
  std::string relative;  // below the folder, "/" between components
  std::uint64_t size;
};

// Writes each file below `root` with content of its own (the same for the same name and size).
void write_tree(const std::filesystem::path& root, const std::vector<TestFile>& files);

// Every file and folder below `root`, sorted, as "relative" for folders + "/" and
// "relative (size)" for files.
std::vector<std::string> tree_listing(const std::filesystem::path& root);

// Empty when `copy` holds exactly the files and folders of `original` with the same bytes;
// otherwise the first difference, in words.
std::string tree_difference(const std::filesystem::path& original,
                            const std::filesystem::path& copy);

}  // namespace halcyonbay::window_testing
