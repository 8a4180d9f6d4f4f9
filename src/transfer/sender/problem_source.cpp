/*
 * Finds the local file behind a blocked schedule entry. The name is cut out of the entry's detail
 * text and matched against the relative paths of a new scan; where that yields nothing, the first
 * selected path stands in.
 */
#include "transfer/sender/problem_source.hpp"

#include <algorithm>

#include "models/scheduled_transfer.hpp"
#include "transfer/shared/source_scan.hpp"

namespace halcyonbay::transfer {
namespace {

constexpr std::string_view kIncompatible = "Windows-incompatible filename: ";
constexpr std::string_view kRename = ". Rename it";

}  // namespace

// "Windows-incompatible filename: a?.txt. Rename it" gives "a?.txt". The result is a view into
// `detail`, so it is valid only as long as that text.
std::optional<std::string_view> incompatible_name_in(std::string_view detail) {
  const auto start = detail.find(kIncompatible);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view named = detail.substr(start + kIncompatible.size());
  // The first name only, when the text repeats.
  named = named.substr(0, named.find(kIncompatible));
  // Searched only up to a repeated prefix, so a first name without its own ending gives none
  // rather than borrowing the next one's.
  const auto end = named.find(kRename);
  if (end == std::string_view::npos) return std::nullopt;
  return named.substr(0, end);
}

Result<std::optional<std::filesystem::path>> problem_source_path(const state::KeelwayState& state,
                                                                 std::string_view schedule_id) {
  auto entry = state->persisted.with_read(
      [&](const state::PersistedState& persisted) -> Result<models::ScheduledTransfer> {
        auto found = std::find_if(persisted.schedules.begin(), persisted.schedules.end(),
                                  [&](const auto& e) { return e.id == schedule_id; });
        if (found == persisted.schedules.end()) return fail("That transfer no longer exists");
        // Returned as a copy, so the scan below can work on the paths after the read lock is gone.
        return *found;
      });
  if (!entry) return entry.take_error();
  if (entry->paths.empty()) return std::optional<std::filesystem::path>{};
  const std::filesystem::path first(entry->paths.front());

  const auto named = incompatible_name_in(entry->detail);
  if (!named) return std::optional(first);
  auto scan = scan_sources_with_report(entry->paths);
  // A failed scan is not reported: the user still gets a path to look at.
  if (!scan) return std::optional(first);
  for (const SourceEntry& source : scan->entries) {
    if (source.relative_path == *named) return std::optional(source.source_path);
  }
  return std::optional(first);
}

}  // namespace halcyonbay::transfer
