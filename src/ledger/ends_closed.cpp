/*
 * Reads a window at the end of the log, cuts it down to the last non-empty line and parses that
 * line alone, so the cost does not grow with the log.
 */
#include "ledger/ends_closed.hpp"

#include <string>
#include <string_view>

#include "ledger/records.hpp"
#include "models/codec/codec.hpp"
#include "platform/fs/file.hpp"

namespace halcyonbay::ledger {

namespace fs = platform::fs;

bool ends_closed(const std::filesystem::path& path) {
  constexpr std::uint64_t kTail = 8192;
  auto file = fs::File::open(path, {.read = true});
  if (!file) return false;
  auto metadata = file->metadata();
  if (!metadata || metadata->size == 0) return false;

  std::uint64_t size = metadata->size;
  // A 10,000-byte log gives start 1,808 and a full window; a 500-byte log is read whole from 0.
  std::uint64_t start = size > kTail ? size - kTail : 0;
  std::string tail(size - start, '\0');
  std::size_t filled = 0;
  while (filled < tail.size()) {
    auto got = file->read_at(tail.data() + filled, tail.size() - filled, start + filled);
    if (!got) return false;
    if (*got == 0) break;  // the file shrank meanwhile
    filled += *got;
  }
  tail.resize(filled);

  std::string_view text = tail;
  if (start > 0) {
    // The window starts inside a line; that partial line cannot be judged.
    std::size_t first = text.find('\n');
    if (first == std::string_view::npos) return false;
    text.remove_prefix(first + 1);
  }
  while (!text.empty() && text.back() == '\n')
    text.remove_suffix(1);
  // Nothing is left when the window held only line feeds, or when its one line feed ended a line
  // longer than the window.
  if (text.empty()) return false;
  std::size_t last = text.rfind('\n');
  if (last != std::string_view::npos) text.remove_prefix(last + 1);

  auto record = models::codec::from_json<LedgerRecord>(text);
  return record && std::holds_alternative<LedgerTrailer>(*record);
}

}  // namespace halcyonbay::ledger
