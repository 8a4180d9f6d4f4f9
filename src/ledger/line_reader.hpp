#pragma once

// Reads a ledger log line by line, the way every reader of logs does: a log may be appended to
// while it is read, so an unfinished, over-long or broken line ends the reading quietly, and what
// follows it is not looked at.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "ledger/records.hpp"
#include "platform/fs/file.hpp"

namespace halcyonbay::ledger {

// The longest line read, its line feed included.
inline constexpr std::size_t kMaxLineBytes = 1'048'576;

class LedgerLineReader {
 public:
  // "No file-by-file log was kept for this transfer" when the log cannot be opened.
  static Result<LedgerLineReader> open(const std::filesystem::path& path);

  // The next record, or none where reading stops. A read failure gives "Could not read the
  // transfer log: {}".
  Result<std::optional<LedgerRecord>> next();

 private:
  explicit LedgerLineReader(platform::fs::File file) : file_(std::move(file)) {}
  // Takes bytes up to and including the next line feed into `line_`, never more than
  // kMaxLineBytes; false at the end of the file.
  Result<bool> read_line();

  platform::fs::File file_;
  std::string buffer_;
  std::size_t position_ = 0;
  std::string line_;
  bool stopped_ = false;
};

}  // namespace halcyonbay::ledger
