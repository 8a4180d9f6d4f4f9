// Making new entries: a transfer for a chosen time (create) and a send through the queue
// (enqueue). Both scan the selection before taking any lock.

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <filesystem>

#include "common/format.hpp"
#include "network/peer_presence.hpp"
#include "platform/crypto/uuid.hpp"
#include "platform/fs/metadata.hpp"
#include "scheduler/schedule_store.hpp"
#include "scheduler/schedule_sync.hpp"
#include "scheduler/store.hpp"
#include "state/clock.hpp"
#include "transfer/local_copy/local_copy.hpp"
#include "transfer/shared/selection_summary.hpp"

namespace halcyonbay::scheduler {

namespace {

namespace status = models::schedule_status;

constexpr std::string_view kNoFiles = "The selection contains no files";
constexpr std::string_view kNoDevice = "Select a paired destination device";

// The paired device's display name, or why this device cannot send to it.
Result<std::string> sending_peer_name(const state::KeelwayState& state, std::string_view peer_id) {
  // Lookup and mode check share one read, so both judge the same peer record. The name is returned
  // as a string of its own and stays usable after the read ends.
  return state->persisted.with_read(
      [&](const state::PersistedState& persisted) -> Result<std::string> {
        auto peer = std::find_if(persisted.peers.begin(), persisted.peers.end(),
                                 [&](const auto& p) { return p.id == peer_id; });
        if (peer == persisted.peers.end()) return fail(std::string(kNoDevice));
        if (peer->connection_mode == models::ConnectionMode::ReceiveOnly) {
          return fail(std::string(RECEIVE_ONLY_CONNECTION));
        }
        return peer->display_name;
      });
}

// Passes on a scan error unchanged and refuses a file count of zero, so callers can rely on a
// summary with at least one file.
Result<models::SelectionSummary> scanned(const std::vector<std::string>& paths) {
  auto summary = transfer::inspect_paths(paths);
  if (!summary) return summary.take_error();
  if (summary->file_count == 0) return fail(std::string(kNoFiles));
  return summary;
}

// What the new entry says of its device: online (discovered or connected a moment ago), not
// visible because this session has no discovery, or offline.
std::string queued_detail(const state::KeelwayState& state, std::string_view peer_id,
                          std::string_view name) {
  if (network::is_online(state, peer_id)) return format("Queued for automatic retry to {}", name);
  const auto sharing = state->network_safety.status();
  // The stored status keeps its discovery sentence after the session's time has run out. enabled()
  // also compares the expiry with the clock, so an expired session falls through to the offline
  // wording.
  if (state->network_safety.enabled() && sharing.discovery_unavailable) {
    return format("Queued for {}; without nearby discovery it is tried at its last known address",
                  name);
  }
  return format("Waiting for {} to come online", name);
}

// Appends the new entry, keeps the list within its limits, saves and emits.
Status append(EventSink& events, const state::KeelwayState& state,
              const models::ScheduledTransfer& entry) {
  // Adding and pruning happen in one write, so the list is back within its limits before it is
  // saved and emitted.
  HB_TRY(state->persisted.with_write([&](state::PersistedState& persisted) {
    persisted.schedules.push_back(entry);
    state::prune_schedules(persisted);
  }));
  return save_and_emit(state, events);
}

}  // namespace

// Checks everything that can refuse the request before building the entry, so a refusal leaves the
// stored schedules untouched. Having a peer_id or not decides between a network send and a local
// copy, and with it which destination fields are filled.
Result<models::ScheduledTransfer> create(asio::any_io_executor background, EventSink& events,
                                         const state::KeelwayState& state, NewSchedule request) {
  // Read once, before the scan, and used again as created_at. The due time must be strictly later:
  // 1,000 is refused when now is 1,000. A long scan cannot turn an accepted time into a refusal.
  const std::int64_t now = state::now_unix();
  if (request.due_at <= now) return fail("Choose a time in the future");
  auto summary = scanned(request.paths);
  if (!summary) return summary.take_error();

  std::string name;
  if (!request.peer_id) {
    if (!request.destination) return fail("Choose a local destination folder");
    auto folder = platform::fs::metadata(*request.destination);
    // Covers both a failed lookup and a path that exists but is not a folder.
    if (!folder || !folder->is_folder()) {
      return fail("The local destination folder is no longer available");
    }
    name = transfer::local_folder_name(*request.destination);
  } else {
    auto peer_name = sending_peer_name(state, *request.peer_id);
    if (!peer_name) return peer_name.take_error();
    name = std::move(*peer_name);
  }

  auto id = platform::crypto::new_uuid_v4();
  if (!id) return id.take_error();
  models::ScheduledTransfer entry;
  entry.id = std::move(*id);
  entry.direction = std::string(models::schedule_direction::Outgoing);
  entry.kind = std::string(models::transfer_kind::Scheduled);
  // Moved only now, as the scan above needed the paths; the counts below come from its summary.
  entry.paths = std::move(request.paths);
  // Copied rather than moved, because the branch below still tests request.peer_id.
  entry.peer_id = request.peer_id;
  entry.peer_name = name;
  entry.destination_name = name;
  if (request.peer_id) {
    // An absent choice falls back to the default destination's id and name. The two fall back
    // separately, so an id given without a name is paired with the default name.
    entry.remote_destination_id =
        request.remote_destination_id.value_or(std::string(DEFAULT_DESTINATION_ID));
    entry.remote_destination_name =
        request.remote_destination_name.value_or(std::string(DEFAULT_DESTINATION_NAME));
    entry.remote_destination_path = std::move(request.remote_destination_path);
  } else {
    // Only local copies carry a destination folder and the verify choice. The move is possible
    // here because the folder's display name was taken from it earlier.
    entry.destination = std::move(request.destination);
    entry.verify_destination = request.verify_destination;
  }
  entry.source_name = summary->source_name;
  entry.file_count = summary->file_count;
  entry.total_bytes = summary->total_bytes;
  entry.due_at = request.due_at;
  entry.created_at = now;
  // Starts equal to due_at, so the first attempt is not set before the chosen time.
  entry.next_attempt_at = request.due_at;
  entry.status = std::string(status::Scheduled);
  entry.detail = "Ready to run at the scheduled time";
  entry.conflict_policy = request.conflict_policy;

  HB_TRY(append(events, state, entry));
  // Comes after append has succeeded, so an entry that could not be saved is not announced. Local
  // copies have no peer to tell. The announcement runs detached on a strand of its own, and create
  // returns without waiting for its outcome.
  if (entry.peer_id) {
    auto announce = announce_new_entry(state, events, entry);
    asio::co_spawn(asio::make_strand(background), std::move(announce), asio::detached);
  }
  return entry;
}

// Unlike create, this needs a peer and has no due time to check: the entry is due at once and
// starts as Waiting. It starts no announcement, so it takes no background executor.
Result<models::ScheduledTransfer> enqueue(EventSink& events, const state::KeelwayState& state,
                                          NewQueuedSend request) {
  auto summary = scanned(request.paths);
  if (!summary) return summary.take_error();
  auto name = sending_peer_name(state, request.peer_id);
  if (!name) return name.take_error();
  // Must be built before the entry, because peer_id and name are moved from further down.
  std::string detail = queued_detail(state, request.peer_id, *name);

  auto id = platform::crypto::new_uuid_v4();
  if (!id) return id.take_error();
  // Read after the scan, so the time spent scanning does not count as waiting; due, created and
  // next attempt all get this same second.
  const std::int64_t now = state::now_unix();
  models::ScheduledTransfer entry;
  entry.id = std::move(*id);
  entry.direction = std::string(models::schedule_direction::Outgoing);
  entry.kind = std::string(models::transfer_kind::Queued);
  entry.paths = std::move(request.paths);
  entry.peer_id = std::move(request.peer_id);
  // Copied first and moved on the next line; the other order would leave peer_name with a
  // moved-from string.
  entry.peer_name = *name;
  entry.destination_name = std::move(*name);
  entry.remote_destination_id =
      request.remote_destination_id.value_or(std::string(DEFAULT_DESTINATION_ID));
  entry.remote_destination_name =
      request.remote_destination_name.value_or(std::string(DEFAULT_DESTINATION_NAME));
  entry.remote_destination_path = std::move(request.remote_destination_path);
  entry.source_name = summary->source_name;
  entry.file_count = summary->file_count;
  entry.total_bytes = summary->total_bytes;
  entry.due_at = now;
  entry.created_at = now;
  entry.next_attempt_at = now;
  entry.status = std::string(status::Waiting);
  entry.detail = std::move(detail);
  entry.conflict_policy = request.conflict_policy;

  HB_TRY(append(events, state, entry));
  return entry;
}

}  // namespace halcyonbay::scheduler
