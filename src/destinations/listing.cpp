/*
 * Lists the subfolders of a destination in two stages: the destination id and relative path are
 * resolved to a real folder, then that folder is read entry by entry, filtered, capped and sorted.
 * The local and the peer entry points differ only in the first stage, where the peer's goes
 * through extra refusals before any folder is read. Both hand the original id and relative path to
 * the shared reader, which uses them for the echo and for building each entry's path.
 */
#include "destinations/listing.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/format.hpp"
#include "destinations/approved_destinations.hpp"
#include "destinations/lookup.hpp"
#include "destinations/roots.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/resolve.hpp"
#include "platform/unicode/case_mapping.hpp"
#include "platform/unicode/utf8.hpp"
#include "preflight/validate_relative.hpp"

namespace halcyonbay::destinations {

namespace {

using models::DestinationFolderEntry;
using models::DestinationFolderListing;

// Turns the empty string, which stands for the destination's root, into no path at all for
// resolve_relative. The view points into the caller's string, so that string must outlive its use.
std::optional<std::string_view> as_relative(std::string_view relative) {
  if (relative.empty()) return std::nullopt;
  return relative;
}

// Sorted by the lower-case form of the name, compared as UTF-8 bytes; equal keys keep the file
// system's order.
void sort_by_name(std::vector<DestinationFolderEntry>& entries) {
  // Each key is worked out once and kept beside its entry, instead of being made again at every
  // comparison. Names read as beta, Alpha, alpha come out as Alpha, alpha, beta: the two equal
  // keys stay in the order read.
  std::vector<std::pair<std::string, DestinationFolderEntry>> keyed;
  keyed.reserve(entries.size());
  for (auto& entry : entries) {
    // The key is taken before the entry is moved from, because the move may leave its name empty.
    std::string key = platform::unicode::to_lower(entry.name);
    keyed.emplace_back(std::move(key), std::move(entry));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i)
    entries[i] = std::move(keyed[i].second);
}

Status refuse_send_only(const state::KeelwayState& state, std::string_view peer_id) {
  return state->persisted.with_read([&](const state::PersistedState& persisted) -> Status {
    const models::PairedDevice* device = detail::find_peer(persisted, peer_id);
    // An unknown device passes this check, so success does not prove that the device is paired.
    if (device != nullptr && device->connection_mode == models::ConnectionMode::SendOnly) {
      return fail(std::string(SEND_ONLY_CONNECTION));
    }
    return {};
  });
}

}  // namespace

Result<DestinationFolderListing> list_children_at(const std::filesystem::path& folder,
                                                  std::string_view destination_id,
                                                  std::string_view relative) {
  // The root of a destination may itself be reached through a link; subfolders never are.
  auto real = platform::fs::canonical(folder);
  if (!real) return fail(format("Could not read the approved folder: {}", real.error().message));
  auto reader = platform::fs::FolderReader::open(*real);
  if (!reader)
    return fail(format("Could not read the approved folder: {}", reader.error().message));

  DestinationFolderListing listing{std::string(destination_id), std::string(relative), {}, false};
  // Entry paths are relative to the destination's root, not to the folder being read. With
  // relative "photos/2024", a subfolder trip becomes "photos/2024/trip"; at the root it is just
  // "trip", with no leading slash that would make it look absolute.
  const std::string prefix = relative.empty() ? std::string() : format("{}/", relative);
  for (;;) {
    auto next = reader->next();
    // There are two layers to the result: an error here, and an empty value below at the end of
    // the folder. An error discards the entries gathered so far, so a partial listing is not
    // passed off as a complete one.
    if (!next) {
      return fail(format("Could not read an approved folder entry: {}", next.error().message));
    }
    if (!*next) break;
    const platform::fs::FolderEntry& entry = **next;
    // The kind is the entry's own: a link to a folder is a link.
    if (entry.kind != platform::fs::FileKind::folder) continue;
    std::string name = platform::unicode::path_to_utf8_lossy(entry.name);
    if (name.empty()) continue;
    std::string entry_path = prefix + name;
    // The whole path is checked, not just the name, since the whole path is what a peer would send
    // back. A folder dropped here does not set truncated.
    if (!preflight::validate_relative(entry_path, false)) continue;
    // Tested before adding, and only for a folder that passed the filters. Exactly 500 usable
    // folders therefore leave truncated false; it takes a 501st to set it.
    if (listing.entries.size() == MAX_LISTING_ENTRIES) {
      listing.truncated = true;
      break;
    }
    listing.entries.push_back({std::move(name), std::move(entry_path)});
  }
  // Sorting comes after the cap, so a truncated listing is not necessarily the first 500 names of
  // the alphabet.
  sort_by_name(listing.entries);
  return listing;
}

Result<DestinationFolderListing> local_children(const state::KeelwayState& state,
                                                std::string_view destination_id,
                                                std::string_view relative) {
  // No peer id is given, as the request is this device's own.
  auto root = approved_root(state, std::nullopt, destination_id);
  if (!root) return root.take_error();
  auto folder = resolve_relative(root->folder, root->display_name, root->browse,
                                 as_relative(relative), false);
  if (!folder) return folder.take_error();
  return list_children_at(folder->folder, destination_id, relative);
}

Result<DestinationFolderListing> peer_children(const state::KeelwayState& state,
                                               std::string_view peer_id,
                                               std::string_view destination_id,
                                               std::string_view relative) {
  // A device this one only sends to has no business looking into its folders.
  HB_TRY(refuse_send_only(state, peer_id));
  auto root = approved_root(state, peer_id, destination_id);
  if (!root) return root.take_error();
  // Checked before resolving, so that with browsing off even the destination's root is not listed.
  // local_children has no such test.
  if (!root->browse) {
    return fail(
        "This approved destination is receive-only. The recipient can enable browsing in "
        "Settings.");
  }
  auto folder =
      resolve_relative(root->folder, root->display_name, root->browse, as_relative(relative), true);
  if (!folder) return folder.take_error();
  return list_children_at(folder->folder, destination_id, relative);
}

}  // namespace halcyonbay::destinations
