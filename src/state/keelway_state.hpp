#pragma once

// The one shared application state: the persisted part (the content of "state.json"), this
// device's identity, the power manager, the sharing state and the in-memory registries, each
// behind its own lock with its own poisoned-lock sentence, plus the signals that wake background
// work. KeelwayState is a cheap handle; every copy shares one KeelwayStateInner.
//
// Every change of persisted data follows one order: take the write lock of `persisted`, change,
// release, then persist(). No lock is ever held across waiting, disk work or a save (persist()
// itself holds only `persistence_lock` while it writes).
//
// Where the definitions live: load, persist, take_startup_notices and KeelwayStateInner's
// constructor in state_file.cpp; identity and identity_status in identity.cpp; add_history,
// add_peer, remove_peer, configure_peer, set_peer_enabled, persist_device_change and
// prune_schedules in bookkeeping.cpp; reset_identity in identity_reset.cpp.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "models/command_results.hpp"
#include "models/paired_device.hpp"
#include "models/policies.hpp"
#include "models/transfer_record.hpp"
#include "platform/async/notify.hpp"
#include "platform/async/watch.hpp"
#include "platform/credentials/credential_store.hpp"
#include "power/power_manager.hpp"
#include "safety/network_safety.hpp"
#include "state/local_identity.hpp"
#include "state/persisted_state.hpp"
#include "state/poisonable_lock.hpp"
#include "state/registries.hpp"

namespace halcyonbay::state {

struct KeelwayStateInner {
  // What load() found: the state read (or the defaults), filled in, and the identity built.
  struct Loaded {
    std::filesystem::path state_path;
    PersistedState persisted;
    LocalIdentity identity;
    std::optional<std::string> identity_problem;
    std::shared_ptr<platform::credentials::CredentialStore> credentials;
    std::vector<std::string> startup_notices;
  };
  explicit KeelwayStateInner(Loaded loaded);

  std::shared_ptr<power::PowerManager> power_manager;
  safety::NetworkSafety network_safety;
  PoisonableMutex<std::map<std::string, PairingAttemptWindow>> pairing_attempts{
      "Pairing attempt lock poisoned"};
  const std::filesystem::path state_path;
  PoisonableRwLock<LocalIdentity> identity{"Identity lock poisoned"};
  PoisonableRwLock<std::optional<std::string>> identity_status{"Identity status lock poisoned"};
  PoisonableRwLock<PersistedState> persisted{"State lock poisoned"};
  PoisonableRwLock<std::map<std::string, models::DiscoveredDevice>> discovered_devices{
      "Device list lock poisoned"};
  // Paired devices with an authenticated connection now or a moment ago (network/peer_presence).
  PoisonableMutex<PresenceRegistry> presence{"Presence lock poisoned"};
  // The connection dispatcher's pairing path reports "Pairing lock poisoned" for this lock.
  PoisonableRwLock<std::optional<models::PairingCode>> pairing_code{"Pairing code lock poisoned"};
  // Wrong claims against the current code. Read and changed only under the write lock of
  // `pairing_code`; every new code starts again from 0.
  std::uint32_t wrong_pairing_claims = 0;
  PoisonableRwLock<std::map<std::string, PendingPairing>> pending_pairings{
      "Pending pairing lock poisoned"};
  // A request is recorded while the read lock of `persisted` shows its device paired: that lock
  // first, then this one, never the other way round.
  PoisonableRwLock<std::map<std::string, PendingDestinationRequest>> pending_destination_requests{
      "Destination request lock poisoned"};
  PoisonableRwLock<std::uint16_t> listen_port{"Listen port lock poisoned"};
  PoisonableRwLock<std::map<std::string, JobControl>> jobs{"Job lock poisoned"};
  // Sends the user paused whose attempt has ended, by entry id, each with the control that `jobs`
  // keeps registered for it: the run loop sets them aside and runs other work until the user
  // resumes or cancels one (scheduler/paused_send.hpp).
  PoisonableMutex<std::map<std::string, JobControl>> held_sends{"Held send lock poisoned"};
  // Receive sessions each paired device holds right now, and what they read.
  PoisonableMutex<ReceiveHoldings> receive_sessions{"Receive session lock poisoned"};
  // How many attempts in a row of each outgoing entry the receiving device turned away for room.
  PoisonableMutex<std::map<std::string, std::uint32_t>> turned_away{"Retry count lock poisoned"};
  // How many attempts in a row of each outgoing entry the receiving device refused while it still
  // held the entry's last attempt (the scheduler waits longer after each).
  PoisonableMutex<std::map<std::string, std::uint32_t>> refused_while_held{
      "Retry count lock poisoned"};
  // The journals of receives whose connection ended while their disk work still saves what they
  // received (transfer/receiver/still_saving.hpp).
  PoisonableMutex<std::set<std::filesystem::path>> receives_still_saving{
      "Receive session lock poisoned"};
  // Serialises saves of the state file. It holds the text of the last save: keeping its capacity
  // spares every save regrowing a string of the file's size in freshly mapped memory, which costs
  // several times the serialising itself.
  PoisonableMutex<std::string> persistence_lock{"Persistence lock poisoned"};
  // Wakes the cancellation-receipt loop.
  platform::async::Notify cancellation_wakeup;
  // Signalled after every successful save, when sharing is turned on or off, and when the user
  // pauses, resumes or cancels a job: each may make an entry ready for the run loop.
  platform::async::Notify state_saved;
  // Signalled after an incoming cancellation was recorded; each guarded receive subscribes.
  platform::async::Watch cancellation_watch;
  // Signalled after the user changed a paired device (paired, forgot, configured, turned on or
  // off, set its incoming policy); every running transfer with a device subscribes and checks
  // whether it may still go on.
  platform::async::Watch device_changes;
  // The source last chosen, until the page's inspection of it succeeds and it becomes
  // `approved_sources`: the page shows a source only once it is inspected.
  PoisonableRwLock<std::vector<std::filesystem::path>> picked_sources{"Selection lock poisoned"};
  PoisonableRwLock<std::vector<std::filesystem::path>> approved_sources{"Selection lock poisoned"};
  PoisonableRwLock<std::optional<std::filesystem::path>> approved_local_destination{
      "Selection lock poisoned"};
  // The receiving folder last chosen in a connection's settings, approved only when that
  // connection is saved with it.
  PoisonableMutex<std::optional<ConnectionFolderChoice>> connection_folder_choice{
      "Selection lock poisoned"};
  // What load had to mend that the user should hear of once (a state restored from its backup).
  PoisonableMutex<std::vector<std::string>> startup_notices{"Start-up notice lock poisoned"};

  // Where the device's private key lives (the desktop's secret service; memory in tests).
  const std::shared_ptr<platform::credentials::CredentialStore> credentials;
};

class KeelwayState {
 public:
  // Reads "state.json" from `data_dir` (recovering from its backup when it is missing or
  // damaged), fills in what a fresh installation lacks, establishes the device identity with the
  // key kept in `credentials`, saves once and returns the shared state. Fails with one sentence,
  // which aborts start-up.
  static Result<KeelwayState> load(
      const std::filesystem::path& data_dir, const std::filesystem::path& default_receive_folder,
      std::shared_ptr<platform::credentials::CredentialStore> credentials);

  explicit KeelwayState(std::shared_ptr<KeelwayStateInner> inner) : inner_(std::move(inner)) {}

  KeelwayStateInner& operator*() const { return *inner_; }
  KeelwayStateInner* operator->() const { return inner_.get(); }

  // Writes the current persisted state to `state_path` crash-safely, keeping the previous content
  // as the backup, and signals `state_saved`. Saves are serialised.
  Status persist() const;

  // A copy of this device's identity, or the sentence that says why it is unusable.
  Result<LocalIdentity> identity() const;
  // The identity problem found at start-up, if any.
  Result<std::optional<std::string>> identity_status() const;
  // The start-up notices not yet handed out, each one sentence; later calls get none of them.
  Result<std::vector<std::string>> take_startup_notices() const;

  // Adds a history record at the front (keep_history_record) and saves.
  Status add_history(models::TransferRecord record) const;
  // Stores a confirmed pairing (a re-pairing of the same key keeps the user's settings) and saves.
  Status add_peer(models::PairedDevice device) const;
  // Forgets a paired device, its incoming transfer requests, its cancellation receipts, its place
  // among every approved folder's devices and its requests for a folder, and saves.
  Status remove_peer(std::string_view device_id) const;
  // Sets how this device works with a paired device (configure_peer_in), and saves.
  Status configure_peer(std::string_view device_id, models::ConnectionMode mode,
                        models::IncomingPolicy policy,
                        std::optional<std::string> receive_destination_id,
                        bool allow_folder_access) const;
  // Enables or disables a paired device, and saves.
  Status set_peer_enabled(std::string_view device_id, bool enabled) const;
  // Saves a change the user made to a paired device (persist), then signals `device_changes`,
  // also when the save failed: the change holds in memory either way. Every change to the paired
  // devices goes through here, so that no running transfer outlasts what the user decided.
  Status persist_device_change() const;

  // Gives this device a new id and key pair, ending every pairing; `confirmation` must be
  // "RESET". Rolled back when the save fails.
  Result<LocalIdentity> reset_identity(std::string_view confirmation) const;

  const std::shared_ptr<KeelwayStateInner>& inner() const { return inner_; }

 private:
  std::shared_ptr<KeelwayStateInner> inner_;
};

// The target of this module's diagnostics.
inline constexpr std::string_view LOG_TARGET = "state";

// What one source may make this device keep: this device's own transfers are one source, each
// peer's transfers to this device another, and each has its own share, so that no peer's records
// push out the user's own or another peer's.
inline constexpr std::size_t HISTORY_LIMIT = 500;             // records per source
inline constexpr std::size_t FINISHED_SCHEDULES_LIMIT = 500;  // finished entries per source

// Puts `record` first in the history, its texts kept_text-bounded, and drops the oldest records
// of any source beyond HISTORY_LIMIT. A "Received" record counts against the peer whose id it
// carries (by name in a record that predates the id), every other against this device. Runs
// under its caller's write lock.
void keep_history_record(PersistedState& state, models::TransferRecord record);

// Keeps the schedule list within its limits: per source the last 500 finished entries (this
// device's own, and each peer's mirrors), and per peer the last 64 unfinished incoming ones. Runs
// under its caller's write lock and takes no lock itself.
void prune_schedules(PersistedState& state);

}  // namespace halcyonbay::state
