/*
 * Turns a log into records through a byte buffer, a line and a parser: read_line joins buffered
 * bytes into line_, and next parses them. Once next meets the end or a bad line, stopped_ keeps it
 * from reading on, even if the log has grown since.
 */
#include "ledger/line_reader.hpp"

#include <cstring>
#include <string_view>

#include "common/format.hpp"
#include "models/codec/codec.hpp"

namespace halcyonbay::ledger {

namespace fs = platform::fs;

namespace {
constexpr std::size_t kReadBuffer = 8192;
}

Result<LedgerLineReader> LedgerLineReader::open(const std::filesystem::path& path) {
  auto file = fs::File::open(path, {.read = true});
  if (!file) return fail("No file-by-file log was kept for this transfer");
  return LedgerLineReader(std::move(*file));
}

Result<bool> LedgerLineReader::read_line() {
  line_.clear();
  while (line_.size() < kMaxLineBytes) {
    if (position_ == buffer_.size()) {
      buffer_.resize(kReadBuffer);
      auto got = file_.read(buffer_.data(), buffer_.size());
      if (!got) {
        // The buffer was enlarged for the read and holds no log bytes; emptied, it makes a later
        // call read again.
        buffer_.clear();
        position_ = 0;
        return fail(format("Could not read the transfer log: {}", got.error().message));
      }
      buffer_.resize(*got);
      position_ = 0;
      if (*got == 0) break;
    }
    std::string_view available(buffer_.data() + position_, buffer_.size() - position_);
    std::size_t room = kMaxLineBytes - line_.size();
    // Searches only what the line may still take, so a line over the limit stops at kMaxLineBytes
    // without a line feed, which next takes as the end.
    std::size_t feed = available.substr(0, room).find('\n');
    std::size_t take = feed == std::string_view::npos ? std::min(room, available.size()) : feed + 1;
    line_.append(available.substr(0, take));
    position_ += take;
    if (feed != std::string_view::npos) break;
  }
  return !line_.empty();
}

Result<std::optional<LedgerRecord>> LedgerLineReader::next() {
  while (!stopped_) {
    auto got = read_line();
    if (!got) return got.take_error();
    // The end of the file, or an unfinished or over-long last line.
    if (!*got || line_.back() != '\n') break;
    if (line_.size() == 1) continue;
    std::string_view text(line_.data(), line_.size() - 1);
    auto record = models::codec::from_json<LedgerRecord>(text);
    if (!record) break;
    return std::optional<LedgerRecord>(std::move(*record));
  }
  stopped_ = true;
  return std::optional<LedgerRecord>();
}

}  // namespace halcyonbay::ledger
