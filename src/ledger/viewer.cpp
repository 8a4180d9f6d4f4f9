/*
 * Reads a ledger log in two passes over the same file. The first walks every record to build the
 * attempts, the totals and whether the log ends closed; the second walks it again to collect one
 * page of entries. A read error in either pass fails the whole call, so no partial view is
 * returned.
 */
#include "ledger/viewer.hpp"

#include <algorithm>

#include "ledger/line_reader.hpp"
#include "ledger/location.hpp"
#include "state/keelway_state.hpp"

namespace halcyonbay::ledger {

// Returns a reference, so the case without attempts needs an empty value that outlives the call.
// Otherwise the reference points into attempts and is valid only while they stay in place.
const std::optional<LedgerTrailer>& LedgerShape::final_trailer() const {
  static const std::optional<LedgerTrailer> kNone;
  return attempts.empty() ? kNone : attempts.back().trailer;
}

Result<LedgerShape> shape(const std::filesystem::path& log) {
  auto reader = LedgerLineReader::open(log);
  if (!reader) return reader.take_error();
  LedgerShape shape;
  while (true) {
    auto next = reader->next();
    if (!next) return next.take_error();
    if (!*next) break;
    LedgerRecord& record = **next;
    if (auto* header = std::get_if<LedgerHeader>(&record)) {
      // Header, two entries, trailer, header, entry gives attempt 1 with 2 entries and a trailer,
      // and attempt 2 with 1 entry and none; the total is 3 and the shape is not closed.
      shape.attempts.push_back({.attempt = static_cast<std::uint32_t>(shape.attempts.size() + 1),
                                .started_at = header->started_at,
                                .entries = 0,
                                .trailer = std::nullopt});
      if (!shape.header) shape.header = std::move(*header);
      shape.closed = false;
    } else if (std::holds_alternative<LedgerEntry>(record)) {
      shape.total_entries += 1;
      if (!shape.attempts.empty()) shape.attempts.back().entries += 1;
      shape.closed = false;
    } else {
      // A trailer before any header has no attempt to belong to and is dropped, yet it still
      // closes the log.
      if (!shape.attempts.empty()) {
        shape.attempts.back().trailer = std::move(std::get<LedgerTrailer>(record));
      }
      shape.closed = true;
    }
  }
  return shape;
}

Result<LedgerView> read(const std::filesystem::path& data_folder, std::string_view direction,
                        std::string_view job_id, std::uint64_t offset, std::uint64_t limit) {
  auto path = ledger_path(data_folder, ledger_id(direction, job_id));
  if (!path) return path.take_error();
  auto summary = shape(*path);
  if (!summary) return summary.take_error();
  if (!summary->header) return fail("This transfer log is unreadable");

  // A limit of 5000 becomes 2000; a limit of 0 gives no entries but still the rest of the view.
  const std::uint64_t page_size = std::min(limit, kMaxPageEntries);
  LedgerView view;
  auto reader = LedgerLineReader::open(*path);
  if (!reader) return reader.take_error();
  std::uint64_t number = 0;
  // The second pass reads to its stopping point even after the page is full, so a read failure
  // anywhere is reported the same way as in the first pass.
  while (true) {
    auto next = reader->next();
    if (!next) return next.take_error();
    if (!*next) break;
    auto* entry = std::get_if<LedgerEntry>(&**next);
    if (!entry) continue;
    // With five entries, offset 1 and limit 2 yield numbers 1 and 2. An offset past the end yields
    // an empty page, not an error.
    if (number >= offset && view.entries.size() < page_size) {
      view.entries.push_back(std::move(*entry));
    }
    number += 1;
  }

  // Must come before the attempts are moved out below, because the final trailer is read from the
  // last of them.
  view.trailer = summary->final_trailer();
  view.header = std::move(*summary->header);
  view.attempts = std::move(summary->attempts);
  view.total_entries = summary->total_entries;
  view.truncated = !summary->closed;
  return view;
}

Result<LedgerView> read(const state::KeelwayState& state, std::string_view direction,
                        std::string_view job_id, std::uint64_t offset, std::uint64_t limit) {
  return read(data_folder_of(state), direction, job_id, offset, limit);
}

}  // namespace halcyonbay::ledger
