#pragma once

// The part of a receive session after admission: the sender is authenticated, the transfer is
// allowed into `destination_root`. Takes the job's checkpoint (one session per job and sender at
// a time), prepares it with heartbeats, runs the receive job, and turns its outcome into the
// receipt, the ledger, the history record, the sender's mirror and the progress events.
//
// A completed job keeps its journal, marked completed with the digest of its manifest and the time
// it completed: a retry after a lost receipt that sends that same manifest, every file still as
// committed, moves no data, adds no second history record, leaves the journal's time as it was
// and gets its receipt. Anything else under that job id is refused before any data
// (ALREADY_FINISHED, receive_admission.hpp).

#include <asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/manifest.hpp"
#include "models/paired_device.hpp"
#include "platform/async/runtime.hpp"
#include "state/keelway_state.hpp"
#include "transfer/connection/transfer_connection.hpp"
#include "transfer/receiver/receive_admission.hpp"
#include "transfer/receiver/receive_checkpoint.hpp"
#include "transfer/receiver/receive_job.hpp"
#include "transfer/receiver/receive_services.hpp"
#include "transfer/receiver/receive_slot.hpp"

namespace halcyonbay::transfer {

inline constexpr std::string_view ALREADY_RECEIVING =
    "This transfer is already being received over another connection";
inline constexpr std::string_view COMPLETE_MESSAGE = "Receiver committed and verified every file";

// Whether `error` is a new attempt refused while this device still held the job's last one:
// ALREADY_RECEIVING, or RECEIVER_STILL_SAVING once that one's connection ended (retryable both).
bool is_held_by_last_attempt(std::string_view error);

struct AdmittedReceive {
  platform::async::Runtime& runtime;
  TransferConnection& connection;
  state::KeelwayState state;
  EventSink& events;
  models::TransferStart start;  // its renames are the inventory that was read
  models::PairedDevice peer;
  ReceiveSlot& slot;  // the connection's, which holds what the receive reads
  std::filesystem::path destination_root;
  std::string destination_name;
  ReceiveServices services;
  ManifestLimits limits = {};
  AdmissionGrounds grounds = {};  // on which the admission let it in
};

// Nothing when the job completed (receipt written) or the sender cancelled it; else the sentence
// it ended with. The sender hears it first (PreflightBlocked) unless it was about the connection
// or the sender said it: retryable ones leave the checkpoint for the next connection.
asio::awaitable<Status> receive_admitted(AdmittedReceive receive);

}  // namespace halcyonbay::transfer
