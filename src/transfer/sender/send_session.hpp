#pragma once

// What the two stages of one send share: the request, the connection once it is open, the
// receiver's protocol version, and how the stages talk to the page and to the receiver.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "models/transfer_control.hpp"
#include "network/peer_presence.hpp"
#include "platform/async/detached_work.hpp"
#include "platform/async/runtime.hpp"
#include "state/keelway_state.hpp"
#include "transfer/connection/connect_transfer.hpp"
#include "transfer/connection/control.hpp"
#include "transfer/connection/transfer_connection.hpp"
#include "transfer/sender/sender.hpp"
#include "transfer/shared/progress.hpp"

namespace halcyonbay::transfer {

// The four numbers of a progress event.
struct ProgressFigures {
  std::uint64_t bytes_done = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t files_done = 0;
  std::uint64_t total_files = 0;
};

class SendSession {
 public:
  SendSession(platform::async::Runtime& runtime, EventSink& events, state::KeelwayState state,
              SendRequest request, SendTimings timings);

  // One "transfer-progress" status event of this job (direction "Sent").
  void status(std::string_view status, std::string current_file, std::string message,
              const ProgressFigures& figures) const;

  // The connection opened by the negotiation; only used once it is.
  TransferConnection& connection() { return *connection_; }
  bool connected() const { return connection_.has_value(); }
  void open(OpenedTransfer opened);
  std::uint16_t peer_version() const { return peer_version_; }

  // One control to the receiver, under the message deadline.
  asio::awaitable<Status> write(const models::TransferControl& control);
  // The receiver's next answer: heartbeats skipped (each restarts the deadline), the text of each
  // PreparationProgress handed to `relay`, PreflightBlocked turned into the blocked error; a
  // cancel ends it with "Transfer cancelled" at the next heartbeat.
  asio::awaitable<Result<models::TransferControl>> answer(ProgressRelay relay);
  // Returns at once unless the user paused the job; fails with "Transfer cancelled".
  asio::awaitable<Status> wait_while_paused();

  bool cancelled() const { return is_cancelled(request.control); }
  // "Transfer cancelled" once the user cancelled the job, for waits that hear heartbeats.
  WaitCheck cancel_check() const;

  // How a wait on a source's disk judges it: the disk named by `disk` (a chosen folder or file on
  // it). A disk that stopped may answer again: it ends the attempt retryably ("The disk of
  // /home/ann/Photos/a.jpg has not answered for 30 s"), and the receiver is to hear that the
  // sending device's disk stopped while reading `what` (an entry's path, or the selection).
  platform::async::DiskWatch source_disk(std::string disk, std::string what);
  // What the receiver is to hear once a source's disk stopped; none before.
  const std::optional<std::string>& source_stopped() const { return source_stopped_; }

  platform::async::Runtime& runtime;
  EventSink& events;
  const state::KeelwayState state;
  const SendRequest request;
  const SendTimings timings;
  const ProgressLabels labels;

 private:
  std::optional<TransferConnection> connection_;
  std::uint16_t peer_version_ = 0;
  network::PresenceLease presence_;
  std::optional<std::string> source_stopped_;
};

}  // namespace halcyonbay::transfer
