#include "transfer/receiver/received_renames.hpp"

#include <string>
#include <unordered_map>

#include "json/writer.hpp"

namespace halcyonbay::transfer {

void keep_manifest_renames(std::vector<models::DestinationRename>& renames,
                           const preflight::ApprovedManifest& approved) {
  // Keyed by the manifest's own copy of the path, which stays put while the map lives.
  std::unordered_map<const std::string*, std::size_t> kept_at;
  std::vector<models::DestinationRename> kept;
  for (auto& rename : renames) {
    auto entry = approved.find(rename.destination);
    if (entry == approved.end()) continue;
    auto [at, added] = kept_at.try_emplace(&entry->first, kept.size());
    if (added) {
      kept.push_back(std::move(rename));
    } else {
      kept[at->second].source = std::move(rename.source);
    }
  }
  renames = std::move(kept);
}

void record_renames(models::TransferRecord& record,
                    const std::vector<models::DestinationRename>& renames) {
  record.renamed_file_count = renames.size();
  record.renamed_files.clear();
  std::size_t bytes = 0;
  std::string written;
  for (const auto& rename : renames) {
    if (record.renamed_files.size() == HISTORY_RENAMES) break;
    // As the state file writes them: a name of control characters takes six bytes for each.
    written.clear();
    json::append_string(written, rename.source);
    json::append_string(written, rename.destination);
    bytes += written.size();
    if (bytes > HISTORY_RENAME_BYTES) break;
    record.renamed_files.push_back(rename);
  }
}

}  // namespace halcyonbay::transfer
