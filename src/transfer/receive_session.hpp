#pragma once

// The part of a receive session after admission: the sender is authenticated, the transfer is
// allowed into `destination_root`. Takes the job's checkpoint (one session per job and sender at
// a time), prepares it with heartbeats, runs the receive job, and turns its outcome into the
// receipt, the ledger, the history record, the sender's mirror and the progress events.
//
// A completed job keeps its journal, marked completed: a retry after a lost receipt finds every
// file committed, verifies, moves no data, adds no second history record and gets its receipt.

#include <asio/awaitable.hpp>
#include <filesystem>
#include <string>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/manifest.hpp"
#include "models/paired_device.hpp"
#include "platform/async/runtime.hpp"
#include "state/keelway_state.hpp"
#include "transfer/receive_job.hpp"
#include "transfer/receive_services.hpp"
#include "transfer/transfer_connection.hpp"

namespace halcyonbay::transfer {

inline constexpr std::string_view ALREADY_RECEIVING =
    "This transfer is already being received over another connection";
inline constexpr std::string_view COMPLETE_MESSAGE = "Receiver committed and verified every file";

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
  // Let in by the user's acceptance of its request, which covers the first manifest it sees.
  bool bind_approval = false;
};

// Nothing when the job completed (receipt written) or the sender cancelled it; else the sentence
// it ended with: blocked ones were also written to the sender, retryable ones leave the
// checkpoint for the next connection.
asio::awaitable<Status> receive_admitted(AdmittedReceive receive);

// Whether this job from this sender completed here before (its journal is kept, marked
// completed).
bool receive_completed_before(const state::KeelwayState& state, std::string_view job_id,
                              std::string_view peer_id);

}  // namespace halcyonbay::transfer
