#pragma once

// The sending device's side of one transfer to a paired device, from opening the connection to
// the receiver's verified save receipt. Negotiation (send_negotiation.hpp): connect, version
// gates, source scan, Start, the recipient's decision, renames, the manifest for the receiver's
// checks, and the receiver's resume checkpoint. Per-file stage (send_files.hpp): each entry
// skipped, compared, announced, resumed or sent whole, then Finish and Complete, with the
// attempt's ledger.

#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/command_results.hpp"
#include "models/paired_device.hpp"
#include "platform/async/runtime.hpp"
#include "state/keelway_state.hpp"
#include "state/registries.hpp"
#include "transfer/connection/connect_transfer.hpp"
#include "transfer/connection/control.hpp"
#include "transfer/connection/job_wait.hpp"

namespace halcyonbay::transfer {

// The transfer protocol version this device speaks, announced in Start.
inline constexpr std::uint16_t PROTOCOL_VERSION = 12;

// Runs on the blocking pool before each step on a source's disk (the scan, with each chosen path;
// a file's opening, with its first block, and each later block read, with the file's path).
using SourceGate = std::function<void(const std::filesystem::path&)>;

// How long the sender waits; only tests shorten them.
struct SendTimings {
  ConnectDeadlines connect;
  // One control read (restarted by every heartbeat), one control write, one batch of file data.
  std::chrono::steady_clock::duration message = CONTROL_DEADLINE;
  // How often a paused job tells the receiver that it is still there.
  std::chrono::steady_clock::duration pause_step = REMOTE_PAUSE_STEP;
  // How often long work on this side (a scan, a hash, skipping saved files) sends a heartbeat.
  std::chrono::steady_clock::duration heartbeat = std::chrono::seconds(1);
  // How often re-reading a resumed file's saved prefix sends a heartbeat.
  std::chrono::steady_clock::duration prefix_heartbeat = std::chrono::seconds(3);
  // How long a read for an answer goes on hearing only that the receiver waits for its disk, and
  // how long any wait on a source's disk (the scan, a hash, an opening, a read) goes on while the
  // disk makes no progress.
  std::chrono::steady_clock::duration disk_wait = DISK_WAIT_LIMIT;
  // None in the system's own; tests hold a source's disk there as one that stopped would.
  SourceGate source_disk = {};
};

// What the send job hands the sender.
struct SendRequest {
  std::vector<std::string> paths;  // as the user chose them, in order
  models::PairedDevice device;     // a copy of the paired record
  std::string job_id;              // the id of this device's schedule entry
  std::string source_name;         // the selection's label
  state::JobControl control;
  bool scheduled = false;
  std::optional<std::string> schedule_id;
};

// Runs one attempt: the result of a completed transfer, or the sentence that ended it (markers
// and the blocked prefix tell the scheduler what comes next). Runs inside the sharing guard of
// the send job, which abandons it when the sharing session ends.
asio::awaitable<Result<models::TransferResult>> send_inner(platform::async::Runtime& runtime,
                                                           EventSink& events,
                                                           state::KeelwayState state,
                                                           SendRequest request,
                                                           SendTimings timings = {});

}  // namespace halcyonbay::transfer
