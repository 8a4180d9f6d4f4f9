/*
 * Reduces a source scan to a summary: folders are passed over, file sizes are added up, and file
 * names are tested against fixed credential patterns. The label comes from the selected paths
 * alone, without looking at the disk.
 */
#include "transfer/shared/selection_summary.hpp"

#include <cstdint>

#include "common/format.hpp"
#include "common/saturating.hpp"
#include "platform/unicode/case_mapping.hpp"
#include "platform/unicode/utf8.hpp"
#include "transfer/shared/source_scan.hpp"

namespace halcyonbay::transfer {
namespace {}  // namespace

// Lowering first makes "ID_RSA" match. Exact names stay exact, so "id_rsa.pub" does not match;
// ".env.local" does, but ".envrc" does not, because the prefix includes the second dot.
// "private_key" counts anywhere in the name.
bool looks_sensitive(std::string_view file_name) {
  const std::string name = platform::unicode::to_lower(file_name);
  const std::string_view n(name);
  return n == ".env" || n.starts_with(".env.") || n == ".npmrc" || n == "id_rsa" ||
         n.ends_with(".pem") || n.ends_with(".key") || n.find("private_key") != std::string::npos;
}

std::string source_label(const std::vector<std::string>& paths) {
  if (paths.size() != 1) return format("{} selected items", paths.size());
  std::string name = last_component(paths.front());
  if (name.empty()) return "Selected items";
  return platform::unicode::path_to_utf8_lossy(name);
}

Result<models::SelectionSummary> inspect_paths(const std::vector<std::string>& paths) {
  auto scan = scan_sources_with_report(paths);
  if (!scan) return scan.take_error();
  models::SelectionSummary summary;
  summary.source_name = source_label(paths);
  for (const auto& entry : scan->entries) {
    if (entry.directory) continue;
    ++summary.file_count;
    // Stops at the largest value instead of wrapping round to a small total.
    summary.total_bytes = saturating_add(summary.total_bytes, entry.size);
    // A followed link is judged by its target's name, and reported under its own.
    if (looks_sensitive(entry.source_path.filename().native())) {
      summary.sensitive_files.push_back(entry.relative_path);
    }
  }
  summary.linked_file_count = scan->linked_files;
  summary.skipped_links = std::move(scan->skipped_links);
  return summary;
}

}  // namespace halcyonbay::transfer
