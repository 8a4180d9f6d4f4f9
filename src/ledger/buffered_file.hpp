#pragma once

// A file written through a fixed buffer: small writes are gathered and written together, a write
// that does not fit first writes out what is gathered, and one as large as the buffer goes
// straight to the file.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/fs/error.hpp"
#include "platform/fs/file.hpp"

namespace halcyonbay::ledger {

class BufferedFile {
 public:
  static constexpr std::size_t kCapacity = 8192;

  explicit BufferedFile(platform::fs::File file);
  BufferedFile(BufferedFile&&) = default;
  // Writes out what this file still gathers, as a drop does, before taking the other one's.
  BufferedFile& operator=(BufferedFile&& other) noexcept;
  // Writes out what is still gathered, once, ignoring errors.
  ~BufferedFile();

  platform::fs::FsStatus write(std::string_view data);
  platform::fs::FsStatus flush();
  // Writes out what is gathered and hands the file back; on failure the file is dropped.
  platform::fs::FsResult<platform::fs::File> into_inner() &&;

  const platform::fs::File& file() const { return file_; }

 private:
  platform::fs::File file_;
  std::string buffer_;
};

}  // namespace halcyonbay::ledger
