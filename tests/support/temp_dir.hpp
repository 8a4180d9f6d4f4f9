#pragma once

// A fresh, private folder for one test, removed with everything in it when the test ends.
//
//   TempDir dir;
//   dir.write("notes/a.txt", "hello");       // creates "notes" as needed
//   EXPECT_EQ(dir.read("notes/a.txt"), "hello");
//   auto p = dir / "notes";                  // a std::filesystem::path inside it

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace halcyonbay::test_support {

// The whole content of the file at `path` (following links), read in bulk: an unoptimised build
// reads character by character many times slower.
inline std::string file_content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

class TempDir {
 public:
  // `tag` names the folder for whoever finds one left behind by a crashed run; `base` is the
  // folder to make it in (the system's temporary folder when empty).
  explicit TempDir(std::string_view tag = "test", std::filesystem::path base = {}) {
    std::error_code ec;
    if (base.empty()) base = std::filesystem::temp_directory_path(ec);
    if (ec || base.empty()) base = "/tmp";
    std::string pattern = (base / ("halcyonbay-" + std::string(tag) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    }
    path_ = pattern;
  }

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  ~TempDir() {
    std::error_code ec;
    // A test may have taken write permission away from a folder inside; give it back first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
      }
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

  // Writes `content` to the relative path, creating the folders on the way; returns the path.
  std::filesystem::path write(const std::filesystem::path& relative,
                              std::string_view content) const {
    auto target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + target.string());
    return target;
  }

  // The whole content of the relative path (following links).
  std::string read(const std::filesystem::path& relative) const {
    return file_content(path_ / relative);
  }

  // Creates the folder (and its ancestors) at the relative path; returns the path.
  std::filesystem::path mkdir(const std::filesystem::path& relative) const {
    auto target = path_ / relative;
    std::filesystem::create_directories(target);
    return target;
  }

  // Creates a symbolic link at the relative path `link` holding `target` as it is.
  std::filesystem::path symlink(const std::filesystem::path& target,
                                const std::filesystem::path& link) const {
    auto at = path_ / link;
    std::filesystem::create_directories(at.parent_path());
    std::filesystem::create_symlink(target, at);
    return at;
  }

  bool exists(const std::filesystem::path& relative) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path_ / relative, ec));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace halcyonbay::test_support
