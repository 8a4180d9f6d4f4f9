/*
 * Strips a proposed name down to one path component, then probes the folder for a spelling nothing
 * occupies, numbering the cleaned name rather than the raw one.
 */
#include "lib/download_name.hpp"

#include <system_error>

#include "common/format.hpp"

namespace halcyonbay::lib {

std::string plain_download_name(std::string_view proposed) {
  const auto cut = proposed.find_last_of("/\\");
  if (cut != std::string_view::npos) proposed.remove_prefix(cut + 1);
  std::string name;
  for (char c : proposed) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative, compare below 0x20 and be
    // dropped; the cast keeps them.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) name.push_back(c);
  }
  const auto first = name.find_first_not_of(' ');
  if (first == std::string::npos) return "download";
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  // Neither holds a separator, so both survive the cut above, yet joined to a folder they would
  // name the folder itself or its parent.
  if (name == "." || name == "..") return "download";
  return name;
}

std::filesystem::path free_download_path(const std::filesystem::path& folder,
                                         std::string_view proposed) {
  const std::filesystem::path name = plain_download_name(proposed);
  auto taken = [](const std::filesystem::path& path) {
    std::error_code error;
    // A dangling link still occupies its name.
    return std::filesystem::symlink_status(path, error).type() !=
           std::filesystem::file_type::not_found;
  };
  std::filesystem::path candidate = folder / name;
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  // Only the last extension moves behind the number: with "a.tar.gz" taken, the next candidate is
  // "a.tar (1).gz".
  for (unsigned n = 1; taken(candidate); ++n)
    candidate = folder / format("{} ({}){}", stem, n, extension);
  return candidate;
}

}  // namespace halcyonbay::lib
