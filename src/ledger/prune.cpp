#include "ledger/prune.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "ledger/ends_closed.hpp"
#include "ledger/location.hpp"
#include "ledger/log_claim.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/metadata.hpp"
#include "platform/fs/rename.hpp"

namespace halcyonbay::ledger {

namespace fs = platform::fs;

namespace {

struct Candidate {
  std::int64_t modified_ns;
  std::uint64_t size;
  std::filesystem::path path;
  bool prunable;
};

}  // namespace

void prune_ledgers(const std::filesystem::path& data_folder, std::string_view protected_id) {
  auto folder = ledger_directory(data_folder);
  if (!folder) return;
  auto listing = fs::list_folder(*folder);
  if (!listing) return;

  std::vector<Candidate> logs;
  std::uint64_t total = 0;
  for (const fs::FolderEntry& entry : *listing) {
    if (entry.kind != fs::FileKind::file) continue;
    std::string_view stem = ledger_stem(entry.name);
    if (stem.empty()) continue;
    std::filesystem::path path = *folder / entry.name;
    auto metadata = fs::metadata_nofollow(path);
    if (!metadata || !metadata->is_file()) continue;
    logs.push_back({metadata->modified_ns, metadata->size, std::move(path), stem != protected_id});
    total += metadata->size;
  }
  if (total <= kLedgerFolderLimit) return;

  std::stable_sort(logs.begin(), logs.end(), [](const Candidate& a, const Candidate& b) {
    return a.modified_ns < b.modified_ns;
  });
  // The newest log is never removed: it may be one that another job has only just begun.
  for (std::size_t i = 0; i + 1 < logs.size() && total > kLedgerFolderLimit; ++i) {
    const Candidate& log = logs[i];
    if (!log.prunable) continue;
    // A log a writer holds may still look closed: a retry that has reopened it has not yet
    // flushed its new header.
    const bool removed = remove_unless_claimed(
        log.path, [&] { return ends_closed(log.path) && fs::remove_file(log.path).ok(); });
    if (removed) total -= std::min(total, log.size);
  }
}

}  // namespace halcyonbay::ledger
