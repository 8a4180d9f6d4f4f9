#pragma once

// The part of a receive session after admission: the sender is authenticated, the transfer is
// allowed into `destination_root`. Takes the job's checkpoint (one session per job and sender at
// a time), prepares it with heartbeats, runs the receive job, and turns its outcome into the
// receipt, the ledger, the history record, the sender's mirror and the progress events.
//
// A completed job keeps its journal, marked completed with the digest of its manifest: a retry
// after a lost receipt that sends that same manifest finds every file committed, verifies, moves
// no data, adds no second history record and gets its receipt. Anything else under that job id is
// refused before any data (ALREADY_FINISHED).

#include <asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/manifest.hpp"
#include "models/paired_device.hpp"
#include "platform/async/runtime.hpp"
#include "state/keelway_state.hpp"
#include "transfer/connection/transfer_connection.hpp"
#include "transfer/receiver/receive_checkpoint.hpp"
#include "transfer/receiver/receive_job.hpp"
#include "transfer/receiver/receive_services.hpp"

namespace halcyonbay::transfer {

inline constexpr std::string_view ALREADY_RECEIVING =
    "This transfer is already being received over another connection";
inline constexpr std::string_view COMPLETE_MESSAGE = "Receiver committed and verified every file";
inline constexpr std::string_view COMPLETED_RECORD_GONE =
    "The receiving device's record of this finished transfer was removed meanwhile";

struct AdmittedReceive {
  platform::async::Runtime& runtime;
  TransferConnection& connection;
  state::KeelwayState state;
  EventSink& events;
  models::TransferStart start;  // its renames are the inventory that was read
  models::PairedDevice peer;
  std::filesystem::path destination_root;
  std::string destination_name;
  ReceiveServices services;
  ManifestLimits limits = {};
  // Let in without asking because the job completed here before (see completed_receive): only
  // its own manifest gets the receipt again.
  bool completed_before = false;
  // Let in by the user's acceptance of its request, which covers the first manifest it sees.
  bool bind_approval = false;
};

// Nothing when the job completed (receipt written) or the sender cancelled it; else the sentence
// it ended with. The sender hears it first (PreflightBlocked) unless it was about the connection
// or the sender said it: retryable ones leave the checkpoint for the next connection.
asio::awaitable<Status> receive_admitted(AdmittedReceive receive);

// The header of this job's journal when the job from this sender completed here before (its
// journal is kept, marked completed); none otherwise.
std::optional<CheckpointJournalHeader> completed_receive(const state::KeelwayState& state,
                                                         std::string_view job_id,
                                                         std::string_view peer_id);

// Whether `start`, received into `receive_root`, announces the completed job itself: the same
// source, totals and folder. Its manifest is compared once it arrived.
bool same_completed_job(const CheckpointJournalHeader& completed,
                        const models::TransferStart& start,
                        const std::filesystem::path& receive_root);

}  // namespace halcyonbay::transfer
