// Approving a folder: the disk work first, then one hold of the write lock for the duplicate
// check and the change, then the save.

#include <algorithm>
#include <utility>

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

// The folder as approving it records it: made when missing, its canonical path and name, and the
// receive folder to tell it apart from.
struct ApprovalCandidate {
  fs::path canonical;
  std::string path_text;
  std::string name;
  ReceiveFolder receive;
};

Result<ApprovalCandidate> approval_candidate(const state::KeelwayState& state,
                                             const fs::path& folder) {
  if (auto made = platform::fs::create_folders(folder); !made) return fail(made.error().message);
  auto canonical = platform::fs::canonical(folder);
  if (!canonical) return fail(canonical.error().message);
  std::string path_text = as_text(*canonical);
  std::string name =
      canonical->has_filename() ? as_text(canonical->filename()) : std::string(UNNAMED_FOLDER);
  auto receive = receive_folder(state);
  if (!receive) return receive.take_error();
  return ApprovalCandidate{std::move(*canonical), std::move(path_text), std::move(name),
                           std::move(*receive)};
}

// What approving the candidate makes of the stored folders: the receive folder's default entry
// (nothing stored), or the stored entry as approving leaves it, with its place in the list (none
// for a new entry, which gets `fresh_id`).
struct ApprovalOutcome {
  std::optional<ApprovedDestination> default_entry;
  StoredDestination entry;
  std::optional<std::size_t> index;
};

ApprovalOutcome approval_outcome(const PersistedState& persisted,
                                 const ApprovalCandidate& candidate,
                                 const std::optional<std::string>& allowed_peer, bool browse,
                                 std::string fresh_id) {
  if (candidate.receive.is(candidate.canonical)) {
    std::vector<std::string> everyone;
    for (const auto& peer : persisted.peers)
      everyone.push_back(peer.id);
    return {default_destination(std::move(everyone), false), {}, std::nullopt};
  }
  const auto& list = persisted.approved_destinations;
  auto existing = std::find_if(list.begin(), list.end(), [&](const StoredDestination& d) {
    return same_path(d.path, candidate.path_text);
  });
  if (existing != list.end()) {
    StoredDestination entry = *existing;
    entry.enabled = true;
    entry.browse_enabled = entry.browse_enabled || browse;
    if (allowed_peer && !detail::allows(entry, *allowed_peer)) {
      entry.allowed_peer_ids.push_back(*allowed_peer);
    }
    return {std::nullopt, std::move(entry), static_cast<std::size_t>(existing - list.begin())};
  }
  StoredDestination added{.id = std::move(fresh_id),
                          .name = candidate.name,
                          .path = candidate.path_text,
                          .enabled = true,
                          .allowed_peer_ids = {},
                          .browse_enabled = browse,
                          .created_at = state::now_unix()};
  if (allowed_peer) added.allowed_peer_ids.push_back(*allowed_peer);
  return {std::nullopt, std::move(added), std::nullopt};
}

}  // namespace

Result<ApprovedDestination> add(const state::KeelwayState& state, const fs::path& folder,
                                std::optional<std::string> allowed_peer, bool browse,
                                const ApprovalAlong& along) {
  auto candidate = approval_candidate(state, folder);
  if (!candidate) return candidate.take_error();
  auto fresh_id = platform::crypto::new_uuid_v4();
  if (!fresh_id) return fresh_id.take_error();

  struct Outcome {
    ApprovedDestination entry;
    bool stored = false;
  };
  auto outcome = state->persisted.with_write([&](PersistedState& persisted) -> Result<Outcome> {
    // Checked in the same step as the change: a device forgotten meanwhile is never approved.
    if (allowed_peer && std::none_of(persisted.peers.begin(), persisted.peers.end(),
                                     [&](const auto& peer) { return peer.id == *allowed_peer; })) {
      return fail(std::string(PAIRED_DEVICE_GONE));
    }
    ApprovalOutcome approval =
        approval_outcome(persisted, *candidate, allowed_peer, browse, std::move(*fresh_id));
    if (approval.default_entry) {
      if (along) HB_TRY(along(persisted, *approval.default_entry));
      return Outcome{std::move(*approval.default_entry), false};
    }
    auto& list = persisted.approved_destinations;
    std::optional<StoredDestination> before;
    if (approval.index) {
      before = std::exchange(list[*approval.index], std::move(approval.entry));
    } else {
      list.push_back(std::move(approval.entry));
    }
    StoredDestination& stored = approval.index ? list[*approval.index] : list.back();
    Outcome approved{local_form(stored), true};
    if (along) {
      if (Status belongs = along(persisted, approved.entry); !belongs) {
        if (before) {
          stored = std::move(*before);
        } else {
          list.pop_back();
        }
        return belongs.take_error();
      }
    }
    return approved;
  });
  if (!outcome) return outcome.take_error();
  if (along) {
    HB_TRY(state.persist_device_change());
  } else if (outcome->stored) {
    HB_TRY(state.persist());
  }
  return std::move(outcome->entry);
}

Result<ApprovedDestination> preview_add(const state::KeelwayState& state, const fs::path& folder,
                                        std::optional<std::string> allowed_peer,
                                        std::string new_id) {
  auto candidate = approval_candidate(state, folder);
  if (!candidate) return candidate.take_error();
  return state->persisted.with_read([&](const PersistedState& persisted) {
    ApprovalOutcome approval =
        approval_outcome(persisted, *candidate, allowed_peer, false, std::move(new_id));
    if (approval.default_entry) return std::move(*approval.default_entry);
    return local_form(approval.entry);
  });
}

}  // namespace halcyonbay::destinations
