#pragma once

// The receive job: everything a receive does once the sender was admitted, the transfer allowed
// and the checkpoint prepared. It checks the sender's whole manifest against the receive folder
// before any file moves, tells the sender what is already saved, serves the per-entry controls
// (receive_entry.hpp) until Finish, proves every committed file, and handles a cancel from the
// sender. The session around it (receive_session.hpp) writes the receipt.
//
// On the wire, from this side: PreflightBatchAck per manifest batch, PreflightResult,
// ResumeState, ResumeEntries batches, then per entry EntryReady / EntryReused / FileAck, and
// after Finish only heartbeats. PreparationProgress may come between any two of them.

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/manifest.hpp"
#include "models/paired_device.hpp"
#include "platform/async/runtime.hpp"
#include "preflight/preflight.hpp"
#include "state/keelway_state.hpp"
#include "transfer/connection/transfer_connection.hpp"
#include "transfer/receiver/checkpoint_journal.hpp"
#include "transfer/receiver/receive_admission.hpp"
#include "transfer/receiver/receive_checkpoint.hpp"
#include "transfer/receiver/receive_services.hpp"
#include "transfer/receiver/receive_slot.hpp"
#include "transfer/receiver/still_saving.hpp"
#include "transfer/shared/blocking_task.hpp"
#include "transfer/shared/progress.hpp"

namespace halcyonbay::transfer {

// What one manifest may hold; together they bound what a sender can make the receiver remember.
// A million entries whose paths average 134 bytes fit both, far beyond any real selection.
struct ManifestLimits {
  std::size_t batch_entries = 256;
  std::uint64_t entries = 1'000'000;
  std::uint64_t path_bytes = 134'217'728;  // 128 MiB, the paths of all entries together
};

// The checkpoint of a running receive and everything that writes it. Disk work holds it too, so
// a receive that stops waiting (a guard abandoned it) never pulls it from under that work; the
// lock on the job's journal goes with the last holder.
struct ReceiveDisk {
  ReceiveCheckpoint checkpoint;
  CheckpointJournal journal;
  std::optional<JournalLock> lock;
  // Set once the receive ended with its disk work still under way.
  std::unique_ptr<StillSaving> still_saving = nullptr;
};

// One admitted receive, owned by the session for the job's whole run.
struct ReceiveJob {
  platform::async::Runtime& runtime;
  TransferConnection& connection;
  state::KeelwayState state;
  EventSink& events;
  models::TransferStart start;  // its renames are the inventory that was read
  models::PairedDevice peer;
  ReceiveSlot& slot;  // the session's, which holds what the job reads
  std::filesystem::path receive_root;
  std::string destination_name;  // what the sender is told instead of a local path
  std::shared_ptr<ReceiveDisk> disk;
  ReceiveServices services;
  ManifestLimits limits;
  AdmissionGrounds grounds;  // on which the admission let the receive in
  // False once the admission answered the job as already complete: then no entry takes data.
  bool takes_data = true;

  // Bytes and files safe at the receiver; the session reports them when the job ends.
  std::uint64_t bytes_done = 0;
  std::uint64_t files_done = 0;
  // The checks of the manifest, which also hold the one copy of it; none until it arrived. Disk
  // work reads it too, so it lives as long as the last of them.
  std::shared_ptr<const preflight::Preflight> preflight = nullptr;
  std::string manifest_digest = {};  // of the approved manifest, once it was checked
  // Nothing more goes to the sender: a refusal naming why the job ended went to it already, or a
  // heartbeat to it could not be written. The session adds nothing.
  bool sender_told = false;
  // Every piece of the job's disk work joins it. A change to the sending device ends the job's
  // task where it waits, while the work it waited for runs on (a block being written, a commit);
  // the receive waits for that work before it says that it ended, so that nothing is written
  // under its folder afterwards.
  std::shared_ptr<WorkInFlight> disk_work = std::make_shared<WorkInFlight>();
  // While the job waits for a file's commit: set by that disk work once the file is committed, so
  // that a receive ended meanwhile still counts the file as its journal does.
  std::shared_ptr<const std::atomic<bool>> committing = nullptr;

  // The manifest the preflight approved; empty until the manifest was checked.
  const preflight::ApprovedManifest& approved() const;
  ProgressLabels labels() const;
  // A progress event of this job (direction "Received").
  void emit(std::string status, std::string current_file, std::string message) const;
  // `text` as the sender may see it: this device's receive folder shows as its display name, and
  // a path in its application data as that data (without_data_paths).
  std::string for_peer(std::string text) const;
};

// How the sender is told of this device's own data (its state, its checkpoints): the sender has
// nothing to do with their paths, but must know that it is the receiving device whose data
// folder is full or failing, not its own disk nor the destination.
inline constexpr std::string_view RECEIVING_DEVICE_DATA = "the receiving device's application data";

// `text` with every path in `data_folder`, the folder itself included, as RECEIVING_DEVICE_DATA:
// "Could not write /data/state.json: …" becomes "Could not write the receiving device's
// application data: …".
std::string without_data_paths(std::string text, const std::filesystem::path& data_folder);

enum class ReceiveOutcome {
  completed,  // Finish was answered by a successful final verification
  cancelled,  // the sender's Cancel was recorded
  // The manifest is not the one the user accepted: the request waits for the user again, and
  // nothing was received.
  awaiting_approval,
};

asio::awaitable<Result<ReceiveOutcome>> run_receive_job(ReceiveJob& job);

}  // namespace halcyonbay::transfer
