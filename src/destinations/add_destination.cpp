// Approving a folder: the disk work first, then one hold of the write lock for the duplicate
// check and the change, then the save.

#include <algorithm>

#include "destinations/approved_destinations.hpp"
#include "destinations/default_destination.hpp"
#include "destinations/lookup.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/fs/folders.hpp"
#include "platform/fs/resolve.hpp"
#include "platform/unicode/utf8.hpp"
#include "state/clock.hpp"

namespace halcyonbay::destinations {

namespace {

namespace fs = std::filesystem;
using models::ApprovedDestination;
using state::PersistedState;
using state::StoredDestination;

std::string as_text(const fs::path& path) {
  return platform::unicode::path_to_utf8_lossy(path.native());
}

// Component-wise equality that ignores a trailing separator ("/a/b/" is "/a/b").
bool same_path(const fs::path& a, const fs::path& b) {
  auto plain = [](const fs::path& p) {
    fs::path normal = p.lexically_normal();
    return normal.has_filename() || !normal.has_relative_path() ? normal : normal.parent_path();
  };
  return plain(a) == plain(b);
}

// The receive folder as stored and, when it exists, as its links resolve: a receive folder below
// a linked Downloads folder is the same folder as its canonical path.
struct ReceiveFolder {
  fs::path stored;
  std::optional<fs::path> canonical;

  bool is(const fs::path& folder) const {
    return same_path(stored, folder) || (canonical && *canonical == folder);
  }
};

Result<ReceiveFolder> receive_folder(const state::KeelwayState& state) {
  auto stored = state->persisted.with_read(
      [](const PersistedState& persisted) { return fs::path(persisted.receive_folder); });
  if (!stored) return stored.take_error();
  ReceiveFolder folder{*stored, std::nullopt};
  if (auto canonical = platform::fs::canonical(*stored)) folder.canonical = std::move(*canonical);
  return folder;
}

}  // namespace

Result<ApprovedDestination> add(const state::KeelwayState& state, const fs::path& folder,
                                std::optional<std::string> allowed_peer, bool browse) {
  if (auto made = platform::fs::create_folders(folder); !made) return fail(made.error().message);
  auto canonical = platform::fs::canonical(folder);
  if (!canonical) return fail(canonical.error().message);
  const std::string path_text = as_text(*canonical);
  const std::string name =
      canonical->has_filename() ? as_text(canonical->filename()) : std::string(UNNAMED_FOLDER);
  auto receive = receive_folder(state);
  if (!receive) return receive.take_error();
  auto fresh_id = platform::crypto::new_uuid_v4();
  if (!fresh_id) return fresh_id.take_error();

  struct Outcome {
    ApprovedDestination entry;
    bool stored = false;
  };
  auto outcome = state->persisted.with_write([&](PersistedState& persisted) -> Outcome {
    if (receive->is(*canonical)) {
      std::vector<std::string> everyone;
      for (const auto& peer : persisted.peers)
        everyone.push_back(peer.id);
      return {default_destination(std::move(everyone), false), false};
    }
    auto& list = persisted.approved_destinations;
    auto existing = std::find_if(list.begin(), list.end(), [&](const StoredDestination& d) {
      return same_path(d.path, path_text);
    });
    if (existing != list.end()) {
      existing->enabled = true;
      existing->browse_enabled = existing->browse_enabled || browse;
      if (allowed_peer && !detail::allows(*existing, *allowed_peer)) {
        existing->allowed_peer_ids.push_back(*allowed_peer);
      }
      return {local_form(*existing), true};
    }
    StoredDestination added{.id = std::move(*fresh_id),
                            .name = name,
                            .path = path_text,
                            .enabled = true,
                            .allowed_peer_ids = {},
                            .browse_enabled = browse,
                            .created_at = state::now_unix()};
    if (allowed_peer) added.allowed_peer_ids.push_back(std::move(*allowed_peer));
    list.push_back(std::move(added));
    return {local_form(list.back()), true};
  });
  if (!outcome) return outcome.take_error();
  if (outcome->stored) HB_TRY(state.persist());
  return std::move(outcome->entry);
}

}  // namespace halcyonbay::destinations
